/*
 * Gives GUI tests a real window whose scanner listings the test steers. FakeScanners sits between
 * the window's listing threads and the test: one mutex and condition variable guard the device
 * list, a count of started listings and a hold flag, so a test can stall a listing and wait for
 * it. WindowFixture points XDG_STATE_HOME at a given or fresh temporary folder, registers an
 * application without running it, and builds the window around the fake's lister while recording
 * toasts. Its destructor destroys the window before dropping the application and the temporary
 * folder. The free helpers read what is on screen by walking widget trees and GTK's toplevel list.
 */
#include "support/window_fixture.h"

#include <functional>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>

#include "scanner/controllers/scan_controller.h"
#include "scanner/ui/pagelist.h"
#include "support/gui_util.h"
#include "support/window_probe.h"

namespace testing_gui {

void FakeScanners::set(std::vector<scanner::Device> devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_ = std::move(devices);
}

int FakeScanners::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void FakeScanners::hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

// The flag is cleared inside the lock but notified after it, and notify_all wakes every listing
// blocked in list(), not just one.
void FakeScanners::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

bool FakeScanners::wait_for_calls(int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate absorbs spurious wakeups; the result is false when the timeout ends with fewer
  // than `n` listings started.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return calls_ >= n; });
}

std::vector<scanner::Device> FakeScanners::list(bool allow_mock) {
  // Mock listings go straight to the real backend, so calls() and hold() only ever see the
  // non-mock ones.
  if (allow_mock) return scanner::get_devices(true);
  std::unique_lock<std::mutex> lock(mutex_);
  // Counting and notifying before blocking lets wait_for_calls see a listing that has started but
  // is still held; cv_.wait gives the mutex up so release() can take it.
  ++calls_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return !held_; });
  // The copy is taken after the hold ends, so a set() made while held is what that listing
  // returns.
  return devices_;
}

scanner::DeviceLister FakeScanners::lister(const std::shared_ptr<FakeScanners>& self) {
  // Capturing the shared_ptr keeps this state alive for as long as the window keeps the lister.
  return [self](bool allow_mock) { return self->list(allow_mock); };
}

scanner::Device device(const std::string& name, const std::string& model) {
  scanner::Device d;
  d.name = name;
  d.vendor = "Test";
  d.model = model;
  return d;
}

WindowFixture::WindowFixture(bool mock, bool present, const std::string& state_home) {
  // Every window keeps its batch in a session folder of its own: nothing
  // from an earlier test is restored.
  if (!state_home.empty()) {
    setenv("XDG_STATE_HOME", state_home.c_str(), 1);
  } else {
    // mkdtemp replaces the trailing XXXXXX in place, hence the writable buffer; on failure
    // state_dir stays empty and the inherited XDG_STATE_HOME is left alone.
    std::string state = (std::filesystem::temp_directory_path() / "paperloom-state-XXXXXX").string();
    if (mkdtemp(state.data())) {
      state_dir = state;
      setenv("XDG_STATE_HOME", state.c_str(), 1);
    }
  }
  // A non-unique application neither looks for nor becomes a single running instance, so fixtures
  // can be built one after another.
  app = GTK_APPLICATION(adw_application_new("dev.orvane.scanner.tests", G_APPLICATION_NON_UNIQUE));
  GError* error = nullptr;
  g_application_register(G_APPLICATION(app), nullptr, &error);
  g_clear_error(&error);
  // The window lists through the shared fake, in both mock and non-mock modes.
  win = scanner::ScannerWindow::create(app, mock, FakeScanners::lister(scanners));
  WindowProbe(win).observe_toasts([this](const std::string& text) { toasts.push_back(text); });
  // Asking a scanner for its sources opens it: tests of the fake libsane
  // count opens, so only the tests that want sources ask (the mock's cost nothing).
  WindowProbe(win).scan().set_choices([](const scanner::Device& d) {
    return d.mock ? scanner::get_choices(d) : scanner::ScannerChoices{};
  });
  gtk_window_ = GTK_WIDGET(win->window());
  // GLib nulls gtk_window_ when the window is finalized; window_alive() and destroy() rely on
  // that.
  g_object_add_weak_pointer(G_OBJECT(gtk_window_), reinterpret_cast<gpointer*>(&gtk_window_));
  if (present) gtk_window_present(win->window());
  pump();
}

void WindowFixture::destroy() {
  // A second call finds the pointer already null and only clears `win` and pumps.
  if (gtk_window_) {
    gtk_window_destroy(GTK_WINDOW(gtk_window_));
    // Destruction may finish later than this call, so the loop waits up to five seconds for
    // finalize to clear the weak pointer.
    wait_until([&] { return gtk_window_ == nullptr; }, std::chrono::seconds(5));
  }
  win = nullptr;
  pump();
}

WindowFixture::~WindowFixture() {
  destroy();
  g_object_unref(app);
  // Only a folder this fixture made is removed; the error_code overload keeps a failed removal
  // from throwing out of the destructor.
  if (!state_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(state_dir, ec);
  }
}

void WindowFixture::wait_for_session() {
  wait_until([&] { return win && WindowProbe(win).batch().store() != nullptr; });
}

bool visible(GtkWidget* widget) { return gtk_widget_get_visible(widget); }

bool sensitive(GtkWidget* widget) { return gtk_widget_get_sensitive(widget); }

bool action_enabled(scanner::ScannerWindow* win, const char* name) {
  // "export.save": a controller's action; a bare name is the window's.
  if (std::strchr(name, '.')) return WindowProbe(win).action_enabled(name);
  // A bare name is looked up on the window's own action group.
  return g_action_group_get_action_enabled(G_ACTION_GROUP(win->window()), name);
}

std::string scanner_shown(scanner::ScannerWindow* win) {
  const WindowProbe probe(win);
  GtkWidget* status = probe.widget("scanner-status");
  // A visible status label wins over the drop-down and is returned as written.
  if (gtk_widget_get_visible(status)) return gtk_label_get_text(GTK_LABEL(status));
  GtkWidget* choice = probe.widget("scanner-choice");
  if (!gtk_widget_get_visible(choice)) return "";
  // The label on show in the drop-down's button, as the user reads it (its
  // stack also holds a "(None)" page for no selection).
  std::function<std::string(GtkWidget*)> shown = [&](GtkWidget* widget) -> std::string {
    // Hidden widgets, inactive stack pages and popovers are skipped, so the open list and the
    // "(None)" page are never read; the first non-empty label in tree order is the answer.
    if (!gtk_widget_get_visible(widget) || !gtk_widget_get_child_visible(widget) || GTK_IS_POPOVER(widget)) return "";
    if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
      if (std::string text = shown(child); !text.empty()) return text;
    return "";
  };
  return shown(choice);
}

std::string stack_child(scanner::ScannerWindow* win) {
  const char* name = gtk_stack_get_visible_child_name(GTK_STACK(testing_gui::WindowProbe(win).widget("pages-or-empty")));
  // A stack with no visible child reads as "".
  return name ? name : "";
}

std::vector<std::string> label_texts(GtkWidget* root) {
  std::vector<std::string> texts;
  // The screen reader's announcer keeps the last news but is never on show.
  if (g_strcmp0(gtk_widget_get_name(root), "announcer") == 0) return texts;
  if (GTK_IS_LABEL(root)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(root)));
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    auto more = label_texts(child);
    texts.insert(texts.end(), more.begin(), more.end());
  }
  return texts;
}

std::vector<GtkWindow*> visible_toplevels(GType type) {
  std::vector<GtkWindow*> found;
  // The model belongs to GTK and is not unreffed; each item fetched from it is, after the check.
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_visible(GTK_WIDGET(window)))
      found.push_back(GTK_WINDOW(window));
    g_object_unref(window);
  }
  return found;
}

void add_page(scanner::ScannerWindow* win, const std::string& name, scanner::ImagePtr image) {
  WindowProbe(win).batch().append(name, std::move(image));
}

GtkWidget* focus_of(scanner::ScannerWindow* win) { return gtk_root_get_focus(GTK_ROOT(win->window())); }

std::vector<GtkWidget*> descendants(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> found;
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) found.push_back(root);
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    std::vector<GtkWidget*> more = descendants(child, type);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

// Hidden windows are counted too, unlike in visible_toplevels.
int count_toplevels(GType type) {
  GListModel* toplevels = gtk_window_get_toplevels();
  int count = 0;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type)) ++count;
    g_object_unref(window);
  }
  return count;
}

std::vector<scanner::AlertDialog*> open_dialogs() {
  std::vector<scanner::AlertDialog*> dialogs;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
    // Only visible message dialogs among the toplevels count.
    if (ADW_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
      dialogs.push_back(ADW_MESSAGE_DIALOG(window));
    g_object_unref(window);
  }
  return dialogs;
}

}  // namespace testing_gui
