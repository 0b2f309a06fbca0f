/*
 * Gives tests their way into a ScannerWindow by reading its underscored fields, so only this file
 * follows the window's insides. Action names are split at the first dot and routed to the window,
 * the application or one of the window's own action groups. Several helpers call the window's
 * handlers directly or drain the main context so that the work they start is done on return.
 * HeldSave swaps the exporter's PNG writer for one that waits on a shared gate, starts a save and
 * restores the writer and save folder, leaving that save's worker blocked until release().
 */
#include "support/window_probe.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "scanner/controllers/scan_controller.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/controllers/export_controller.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/print_job.h"
#include "scanner/ui/window.h"

namespace testing_gui {

namespace {

GtkWidget* find_named(GtkWidget* root, const char* name) {
  // A widget with no name set reports its type name, so a search only finds widgets whose name was
  // set to `name`.
  if (std::strcmp(gtk_widget_get_name(root), name) == 0) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
    if (GtkWidget* found = find_named(child, name)) return found;
  return nullptr;
}

}  // namespace

// The action group and name of "prefix.name" as seen from the window.
GActionGroup* WindowProbe::group_of(const char* action, const char** name) const {
  const char* dot = std::strchr(action, '.');
  // Without a dot there is no group, and action_enabled then reads false.
  if (!dot) return nullptr;
  *name = dot + 1;
  const std::string prefix(action, dot);
  if (prefix == "win") return G_ACTION_GROUP(window_->_window);
  if (prefix == "app") return G_ACTION_GROUP(gtk_window_get_application(window_->_window));
  const auto it = window_->_action_groups.find(prefix);
  // An unknown prefix gives null; `name` points into the caller's string.
  return it == window_->_action_groups.end() ? nullptr : it->second;
}

GtkWindow* WindowProbe::window() const { return window_->_window; }

scanner::Workspace& WindowProbe::workspace() const { return window_->_workspace; }

// ---- scanning ----
scanner::ScanController& WindowProbe::scan() const { return *window_->_scan; }

// The timer id is non-zero only while the pulse timer runs.
bool WindowProbe::scan_pulsing() const { return window_->_pulse_timer != 0; }

GtkWidget* WindowProbe::widget(const char* name) const { return find_named(GTK_WIDGET(window_->_window), name); }

bool WindowProbe::action_enabled(const char* action) const {
  const char* name = nullptr;
  if (GActionGroup* group = group_of(action, &name))
    return g_action_group_has_action(group, name) && g_action_group_get_action_enabled(group, name);
  return false;
}

bool WindowProbe::press_key(guint keyval) const {
  // No event controller and no modifiers are passed, so only bare key presses are reproduced.
  return window_->_on_key_pressed(nullptr, keyval, 0, GdkModifierType(0));
}

scanner::Handoff WindowProbe::handoff() const { return window_->_lifeline.handoff(); }

void WindowProbe::page_selected(int index) const { window_->_on_page_selected(index); }

void WindowProbe::observe_toasts(std::function<void(const std::string&)> observer) const {
  window_->_toast_observer = std::move(observer);
}

bool WindowProbe::activate(const char* action, GVariant* parameter) const {
  // The enabled check comes first, so a disabled action returns false instead of being activated.
  if (!action_enabled(action)) return false;
  return gtk_widget_activate_action_variant(GTK_WIDGET(window_->_window), action, parameter);
}

// ---- the batch kept on disk and closing ----
scanner::SessionController& WindowProbe::session() const { return *window_->_session; }

// ---- pages ----

scanner::PageController& WindowProbe::page() const { return *window_->_page; }

scanner::CleanupController& WindowProbe::cleanup() const { return *window_->_cleanup; }

scanner::PageBar& WindowProbe::page_bar() const { return *window_->_page_bar; }

scanner::PageList& WindowProbe::pagelist() const { return *window_->_pagelist; }

scanner::PreviewArea& WindowProbe::preview() const { return *window_->_preview; }

void WindowProbe::select_page(int index) const {
  window_->_pagelist->select(index);
  // What the selection set off (the preview, the page commands) runs now.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// ---- export ----

scanner::ExportController& WindowProbe::exporter() const { return *window_->_export; }

scanner::GObjectPtr<GtkPrintOperation> WindowProbe::print_operation(std::vector<scanner::PageSnapshot> pages) {
  return scanner::print_operation(std::move(pages));
}

void WindowProbe::select(const std::vector<int>& pages) const {
  // No pages clears the selection, one selects it as a single click would, and several go through
  // select_all_of.
  if (pages.empty()) return window_->_pagelist->clear_selection();
  if (pages.size() == 1) return window_->_pagelist->select(pages.front());
  window_->_pagelist->select_all_of(pages);
}

void WindowProbe::save(const std::string& name, scanner::SaveFormat format, bool selected_only) const {
  // The save dialog is skipped: the request goes straight to the exporter.
  exporter().save(scanner::SaveRequest{name, format, selected_only});
}

struct HeldSave::Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
};

HeldSave::HeldSave(const WindowProbe& probe) : gate_(std::make_shared<Gate>()) {
  scanner::Workspace& workspace = probe.workspace();
  // An empty batch gets an 8 by 8 grey page, so the save has something to write.
  if (workspace.batch->empty()) {
    const std::uint8_t grey = 128;
    workspace.batch->append("held", scanner::Image::filled(8, 8, scanner::PixelKind::Gray8, &grey));
  }
  scanner::ExportController& exporter = probe.exporter();
  // The lambda owns a reference to the gate, so the gate stays valid for a worker still waiting
  // after this object is gone.
  exporter.write_pngs = [gate = gate_](const std::string& target, const std::vector<scanner::PageSnapshot>& pages) {
    {
      std::unique_lock lock(gate->mutex);
      // The worker blocks until released, then writes for real with save_snapshot.
      gate->cv.wait(lock, [&] { return gate->released; });
    }
    return scanner::save_snapshot(target, pages);
  };
  // The save folder is redirected only around the save() call and put back right after it.
  const std::string saved_dir = workspace.settings.save_dir;
  workspace.settings.save_dir = std::string(g_get_user_data_dir()) + "/held-save";
  exporter.save(scanner::SaveRequest{"held", scanner::SaveFormat::Png, false});
  workspace.settings.save_dir = saved_dir;
  // The normal writer is restored, so saves started later are not held.
  exporter.write_pngs = scanner::save_snapshot;
}

// The destructor releases, so no worker is left blocked once the test ends.
HeldSave::~HeldSave() { release(); }

void HeldSave::release() {
  {
    std::lock_guard lock(gate_->mutex);
    // The flag is set under the lock so a waiter cannot miss it; the notify follows once the lock
    // is dropped.
    gate_->released = true;
  }
  gate_->cv.notify_all();
}

}  // namespace testing_gui
