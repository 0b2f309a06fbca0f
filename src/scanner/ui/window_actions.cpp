// The window's commands as actions: one enabled state for the button, the
// menu entry and the key of each. Also their accelerators, the shortcuts
// window, and the rule that keeps the keyboard focus inside the window.
#include <string>
#include <vector>

#include "scanner/base/i18n.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

struct Accel {
  const char* action;
  const char* keys[2];  // null-terminated
};

// Every accelerator of the program, in one place.
constexpr Accel kAccels[] = {
    {"scan.start", {"<Control><Shift>s"}},  {"export.save", {"<Control>s"}},
    {"export.print", {"<Control>p"}},       {"win.preferences", {"<Control>comma"}},
    {"win.show-help-overlay", {"<Control>question"}},
    {"win.close", {"<Control>w"}},          {"app.quit", {"<Control>q"}},
    {"page.rename", {"F2"}},                {"page.delete", {"Delete"}},
    {"page.undo", {"<Control>z"}},          {"page.redo", {"<Control><Shift>z"}},
    {"page.rotate-cw", {"<Control>r"}},     {"page.rotate-ccw", {"<Control><Shift>r"}},
    {"page.move-left", {"<Alt>Left"}},      {"page.move-right", {"<Alt>Right"}},
    {"page.move-to-start", {"<Alt>Home"}},  {"page.move-to-end", {"<Alt>End"}},
    {"cleanup.straighten", {"<Control>l"}},  // "level"
};

// One line of the shortcuts window: an action (whose accelerators GTK looks
// up) or, for keys that belong to no action, the keys themselves.
struct ShortcutLine {
  const char* title;
  const char* action;
  const char* keys;
};

struct ShortcutGroup {
  const char* title;
  std::vector<ShortcutLine> lines;
};

const std::vector<ShortcutGroup>& shortcut_groups() {
  static const std::vector<ShortcutGroup> groups = {
      {N_("General"),
       {{N_("Scan a page"), "scan.start", nullptr},
        {N_("Stop the scan"), nullptr, "Escape"},
        {N_("Save the pages"), "export.save", nullptr},
        {N_("Print"), "export.print", nullptr},
        {N_("Preferences"), "win.preferences", nullptr},
        {N_("Main menu"), nullptr, "F10"},
        {N_("Keyboard shortcuts"), "win.show-help-overlay", nullptr},
        {N_("Close the window"), "win.close", nullptr},
        {N_("Quit"), "app.quit", nullptr}}},
      {N_("Pages"),
       {{N_("Rename the selected page"), "page.rename", nullptr},
        {N_("Delete the selected pages"), "page.delete", nullptr},
        {N_("Move the selected pages left"), "page.move-left", nullptr},
        {N_("Move the selected pages right"), "page.move-right", nullptr},
        {N_("Move to start"), "page.move-to-start", nullptr},
        {N_("Move to end"), "page.move-to-end", nullptr},
        {N_("Clear the selection"), nullptr, "Escape"}}},
      {N_("Editing"),
       {{N_("Undo"), "page.undo", nullptr},
        {N_("Redo"), "page.redo", nullptr},
        {N_("Rotate clockwise"), "page.rotate-cw", nullptr},
        {N_("Rotate counter-clockwise"), "page.rotate-ccw", nullptr},
        {N_("Straighten"), "cleanup.straighten", nullptr}}},
      {N_("Cropping"),
       {{N_("Move the selection"), nullptr, "Left Right Up Down"},
        {N_("Move the bottom-right corner"), nullptr, "<Shift>Left <Shift>Right <Shift>Up <Shift>Down"},
        {N_("Move in finer steps"), nullptr, "<Control>Left <Control>Right <Control>Up <Control>Down"},
        {N_("Crop to the selection"), nullptr, "Return"},
        {N_("Leave crop mode"), nullptr, "Escape"}}},
  };
  return groups;
}

// GTK 4.8 has no call to fill a shortcuts window from code (4.14 adds one);
// the buildable interface that GtkBuilder itself uses does the same.
void add_child(GObject* parent, GtkWidget* child) {
  GObjectPtr<GtkBuilder> builder(gtk_builder_new());
  GTK_BUILDABLE_GET_IFACE(parent)->add_child(GTK_BUILDABLE(parent), builder.get(), G_OBJECT(child), nullptr);
}

std::vector<GtkWidget*> descendants_of_type(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> found;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(child, type)) found.push_back(child);
    for (GtkWidget* deeper : descendants_of_type(child, type)) found.push_back(deeper);
  }
  return found;
}

// A command action bound to a member that takes the clicked button.
struct Command {
  ScannerWindow* self;
  void (ScannerWindow::*run)(GtkButton*);

  static void activate(GSimpleAction*, GVariant*, gpointer data) {
    auto* command = static_cast<Command*>(data);
    (command->self->*(command->run))(nullptr);
  }
  static void destroy(gpointer data, GClosure*) { delete static_cast<Command*>(data); }
};

}  // namespace

void ScannerWindow::set_accels(GtkApplication* app) {
  for (const Accel& accel : kAccels) gtk_application_set_accels_for_action(app, accel.action, accel.keys);
}

GSimpleAction* ScannerWindow::_add_command(const char* name, void (ScannerWindow::*command)(GtkButton*)) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(&Command::activate), new Command{this, command},
                        &Command::destroy, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(_window), G_ACTION(action));
  g_object_unref(action);  // the window's action map keeps it
  return action;
}

void ScannerWindow::_add_commands() {
  _add_command("close", &ScannerWindow::on_close);
}

GtkWidget* ScannerWindow::_build_shortcuts_window() {
  GtkWidget* window = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_WINDOW, "modal", TRUE, nullptr));
  GtkWidget* section = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION, "section-name", "shortcuts", nullptr));
  for (const ShortcutGroup& group : shortcut_groups()) {
    GtkWidget* box = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_GROUP, "title", _(group.title), nullptr));
    for (const ShortcutLine& line : group.lines) {
      GtkWidget* shortcut =
          line.action
              ? GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT, "title", _(line.title), "action-name", line.action,
                                        nullptr))
              : GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT, "title", _(line.title), "accelerator", line.keys,
                                        nullptr));
      add_child(G_OBJECT(box), shortcut);
    }
    add_child(G_OBJECT(section), box);
  }
  add_child(G_OBJECT(window), section);
  name_search_controls(window);
  // Its menu of sections (shown when there are several) has no name either.
  for (GtkWidget* menu : descendants_of_type(window, GTK_TYPE_MENU_BUTTON)) label_accessible(menu, _("Sections"));
  return window;
}

void ScannerWindow::on_close(GtkButton*) { gtk_window_close(_window); }


namespace {

// Whether `widget` can still take keys: sensitive, shown, and in `root`.
// A popover's content is left alone: the popover hands the focus back to
// its button as it closes.
bool lost_focus(GtkWidget* widget, GtkRoot* root) {
  if (gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER)) return false;
  return !gtk_widget_is_sensitive(widget) || !gtk_widget_is_visible(widget) || !gtk_widget_get_mapped(widget) ||
         gtk_widget_get_root(widget) != root;
}

}  // namespace

void ScannerWindow::_keep_focus() {
  if (_moving_focus || !gtk_widget_get_mapped(GTK_WIDGET(_window))) return;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(_window));
  if (focus && _preview && lost_focus(focus, GTK_ROOT(_window))) _focus_page(focus == _preview->widget());
}

void ScannerWindow::_on_focus_changed(GObject*, GParamSpec*) {
  GtkWidget* now = gtk_root_get_focus(GTK_ROOT(_window));
  GObjectPtr<GtkWidget> before(static_cast<GtkWidget*>(g_weak_ref_get(&_last_focus)));
  g_weak_ref_set(&_last_focus, now);
  const bool in_text = now && gtk_widget_get_ancestor(now, GTK_TYPE_EDITABLE);
  if (in_text != _text_has_focus) {
    _text_has_focus = in_text;
    _page->set_keys_free(!in_text);
  }
  if (_moving_focus || !before || before.get() == now || !gtk_widget_get_mapped(GTK_WIDGET(_window))) return;
  // Focus that moved because its widget can no longer hold it (turned
  // insensitive, hidden, or gone with a page) would otherwise land on
  // nothing, or on the paned, which eats the next Escape. At once: the
  // next key may already be waiting.
  if (lost_focus(before.get(), GTK_ROOT(_window))) _focus_page(before.get() == _preview->widget());
}

void ScannerWindow::_focus_page(bool from_preview) {
  _moving_focus = true;
  const bool preview_shown = g_strcmp0(gtk_stack_get_visible_child_name(_stack), "preview") == 0;
  if (preview_shown)
    gtk_widget_grab_focus(_preview->widget());
  else
    _pagelist->focus_selected();
  _moving_focus = false;
  g_weak_ref_set(&_last_focus, gtk_root_get_focus(GTK_ROOT(_window)));
  if (!from_preview || preview_shown) return;
  // Selecting a page passes through "nothing selected", which hides the
  // preview for a moment: when a page comes back before the main loop
  // turns, the preview takes its focus back (_on_page_selected).
  _preview_wants_focus = true;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* ref = static_cast<WindowRef*>(data);
        if (ref->alive.lock()) ref->window->_preview_wants_focus = false;
        return G_SOURCE_REMOVE;
      },
      new WindowRef(_ref()), [](gpointer data) { delete static_cast<WindowRef*>(data); });
}

}  // namespace scanner
