// Every accelerator of the program in one table, and the shortcuts window
// that lists them with the keys that belong to no action.
#include "scanner/ui/accels.h"

#include <vector>

#include "scanner/base/i18n.h"
#include "scanner/ui/compat.h"
#include "scanner/ui/gobject_util.h"

namespace scanner {

namespace {

struct Accel {
  const char* action;
  const char* keys[2];  // null-terminated
};

// Every accelerator of the program, in one place.
constexpr Accel kAccels[] = {
    {"scan.start", {"<Control><Shift>s"}},  {"export.save", {"<Control>s"}},
    {"import.open", {"<Control>o"}},
    {"export.print", {"<Control>p"}},       {"win.preferences", {"<Control>comma"}},
    {"win.show-help-overlay", {"<Control>question"}},
    {"win.close", {"<Control>w"}},          {"app.quit", {"<Control>q"}},
    {"page.rename", {"F2"}},                {"page.delete", {"Delete"}},
    {"page.undo", {"<Control>z"}},          {"page.redo", {"<Control><Shift>z"}},
    {"page.rotate-cw", {"<Control>r"}},     {"page.rotate-ccw", {"<Control><Shift>r"}},
    {"page.move-left", {"<Alt>Left"}},      {"page.move-right", {"<Alt>Right"}},
    {"page.move-to-start", {"<Alt>Home"}},  {"page.move-to-end", {"<Alt>End"}},
    {"cleanup.straighten", {"<Control>l"}},  // "level"
    // Single letters: the page commands turn them off while a text field
    // has the focus, so typing reaches the field.
    {"page.crop", {"c"}},                   {"page.autocrop", {"<Shift>c"}},
    {"page.contrast", {"b"}},               {"cleanup.fine-rotate", {"r"}},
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
        {N_("Import pages from files"), "import.open", nullptr},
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
        {N_("Open the page menu"), nullptr, "<Shift>F10 Menu"},
        {N_("Clear the selection"), nullptr, "Escape"}}},
      {N_("Editing"),
       {{N_("Undo"), "page.undo", nullptr},
        {N_("Redo"), "page.redo", nullptr},
        {N_("Rotate clockwise"), "page.rotate-cw", nullptr},
        {N_("Rotate counter-clockwise"), "page.rotate-ccw", nullptr},
        {N_("Rotate by a few degrees"), "cleanup.fine-rotate", nullptr},
        {N_("Straighten"), "cleanup.straighten", nullptr},
        {N_("Adjust contrast"), "page.contrast", nullptr},
        {N_("Auto-crop borders"), "page.autocrop", nullptr},
        {N_("Crop manually"), "page.crop", nullptr}}},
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

// A section spreads its groups over pages as it is laid out, with a
// switcher GTK 4.8 names after its class and whose buttons it reads as
// "_1", "_2": they are named once the window is on screen.
void name_section_pages(GtkWidget* window) {
  for (GtkWidget* switcher : descendants_of_type(window, GTK_TYPE_STACK_SWITCHER)) {
    label_accessible(switcher, _("Keyboard Shortcuts"));
    int page = 0;
    for (GtkWidget* tab = gtk_widget_get_first_child(switcher); tab; tab = gtk_widget_get_next_sibling(tab))
      if (GTK_IS_BUTTON(tab)) label_accessible(tab, format_message(_("Page %1$d"), ++page).c_str());
  }
}

}  // namespace

void set_accels(GtkApplication* app) {
  for (const Accel& accel : kAccels) gtk_application_set_accels_for_action(app, accel.action, accel.keys);
}

GtkWidget* build_shortcuts_window() {
  // Untitled, GTK 4.8 reads the window and its section by their class names.
  GtkWidget* window = GTK_WIDGET(
      g_object_new(GTK_TYPE_SHORTCUTS_WINDOW, "modal", TRUE, "title", _("Keyboard Shortcuts"), nullptr));
  GtkWidget* section = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION, "section-name", "shortcuts", "title",
                                               _("Keyboard Shortcuts"), nullptr));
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
  g_signal_connect_after(window, "map", G_CALLBACK(+[](GtkWidget* shown, gpointer) { name_section_pages(shown); }),
                         nullptr);
  return window;
}

}  // namespace scanner
