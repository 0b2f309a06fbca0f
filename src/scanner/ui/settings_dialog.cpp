/*
 * Builds the preferences dialog over one Settings record: a save-folder row, combo rows for
 * resolution, mode and page size, three switches, and the groups from document_preferences_group
 * and pdf_preferences_group. Each row gets its initial value before its handler is connected. Each
 * handler then writes one field into the shared record and calls _save, which shows any failure as
 * a toast. The SettingsDialog object is deleted by a weak ref when its window is finalized, and
 * from_window finds it through object data stored under kDataKey. combo_list_factory gives combo
 * rows full-text entries, and nearest_existing_folder picks where the folder chooser opens.
 */
#include "scanner/ui/settings_dialog.h"

#include "scanner/ui/document_preferences.h"
#include "scanner/ui/pdf_preferences.h"

#include <glib/gi18n.h>

#include <exception>
#include <filesystem>

#include "scanner/device/backend.h"
#include "scanner/base/i18n.h"
#include "scanner/controllers/workspace.h"

namespace scanner {

namespace {

// The dialog window holds this under the key, and from_window reads it back.
constexpr const char* kDataKey = "scanner-settings-dialog";

AdwPreferencesGroup* group_new(const char* title) {
  auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  adw_preferences_group_set_title(group, title);
  return group;
}


}  // namespace

// The check mark of the chosen entry, shown only in the drop-down list.
static void show_check(GtkListItem* item, GParamSpec*, GtkWidget* check) {
  // One factory draws both the closed row and its drop-down list, so the check is shown only
  // inside a popover. An unselected entry uses opacity 0 rather than hiding the check, which keeps
  // its space so the labels line up.
  gtk_widget_set_visible(check, gtk_widget_get_ancestor(gtk_list_item_get_child(item), GTK_TYPE_POPOVER) != nullptr);
  gtk_widget_set_opacity(check, gtk_list_item_get_selected(item) ? 1 : 0);
}

// Entries of a combo row with their whole text: libadwaita 1.2's own cut
// theirs at 20 characters ("Monochrome (graysca…") however wide the row is.
GtkListItemFactory* combo_list_factory() {
  // Setup builds a label followed by a check once per list widget. Bind relies on that order: the
  // label is the first child and the check is its next sibling.
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item, gpointer) {
                     GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
                     GtkWidget* label = gtk_label_new(nullptr);
                     gtk_label_set_xalign(GTK_LABEL(label), 0);
                     gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
                     gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
                     GtkWidget* check = gtk_image_new_from_icon_name("object-select-symbolic");
                     gtk_box_append(GTK_BOX(box), label);
                     gtk_box_append(GTK_BOX(box), check);
                     gtk_list_item_set_child(item, box);
                     // Keeps the check in step when the selection moves without a rebind.
                     g_signal_connect(item, "notify::selected", G_CALLBACK(show_check), check);
                   }),
                   nullptr);
  g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item, gpointer) {
                     GtkWidget* label = gtk_widget_get_first_child(gtk_list_item_get_child(item));
                     auto* text = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
                     // An entry with no string object shows an empty text.
                     const char* shown = text ? gtk_string_object_get_string(text) : "";
                     gtk_label_set_text(GTK_LABEL(label), shown);
                     show_check(item, nullptr, gtk_widget_get_next_sibling(label));
                     // The list's row (the widget around ours) is read by its entry.
                     GtkWidget* row = gtk_widget_get_parent(gtk_list_item_get_child(item));
                     // The widget may not be placed in a list row yet, in which case there is no
                     // row to label.
                     if (row)
                       gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL, shown, -1);
                   }),
                   nullptr);
  return factory;
}

AdwComboRow* combo_row_new(const char* title, GtkStringList* labels, guint selected) {
  auto* row = ADW_COMBO_ROW(adw_combo_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  GtkListItemFactory* factory = combo_list_factory();
  adw_combo_row_set_factory(row, factory);
  // The row holds its own reference to the factory, so ours is dropped.
  g_object_unref(factory);
  adw_combo_row_set_model(row, G_LIST_MODEL(labels));
  g_object_unref(labels);  // the row keeps it
  adw_combo_row_set_selected(row, selected);
  open_on_current(GTK_WIDGET(row), title);
  tell_current_value(GTK_WIDGET(row));
  return row;
}

std::string nearest_existing_folder(const std::string& path) {
  namespace fs = std::filesystem;
  // Walks up through the parents. For example, "/home/u/Scans/new" with only "/home/u" existing
  // gives "/home/u". A relative "a/b" with neither part existing goes to "a" and then to an empty
  // path, so it returns empty.
  for (fs::path folder(path); !folder.empty(); folder = folder.parent_path()) {
    // The error_code form turns an unreadable path into "not a directory" instead of an exception.
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return folder.string();
    // The root is its own parent, so without this break the loop would never end.
    if (folder == folder.parent_path()) break;  // the root itself is missing
  }
  return {};
}

SettingsDialog* SettingsDialog::create(GtkWindow* parent, Settings& settings, std::vector<int> resolutions) {
  // A scanner that offers no list falls back to RESOLUTIONS.
  if (resolutions.empty()) resolutions.assign(RESOLUTIONS.begin(), RESOLUTIONS.end());
  // The destructor is private: only the weak ref connected in the constructor frees this object.
  return new SettingsDialog(parent, settings, std::move(resolutions));
}

SettingsDialog* SettingsDialog::from_window(GtkWindow* window) {
  // A null window, or one without the data, gives null.
  return window ? static_cast<SettingsDialog*>(g_object_get_data(G_OBJECT(window), kDataKey)) : nullptr;
}

SettingsDialog::SettingsDialog(GtkWindow* parent, Settings& settings, std::vector<int> offered)
    : _parent(parent), _settings(settings), _resolutions(std::move(offered)) {
  _dialog = preferences_dialog_new(parent);
  // The record belongs to the parent: never outlive it.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(_dialog), TRUE);
  g_object_set_data(G_OBJECT(_dialog), kDataKey, this);
  // Deletes this object when the window is finalized. The rows and handlers below all point into
  // it and live no longer than the window.
  g_object_weak_ref(
      G_OBJECT(_dialog), [](gpointer self, GObject*) { delete static_cast<SettingsDialog*>(self); }, this);

  AdwPreferencesGroup* saving = group_new(_("Saving"));
  _row = ADW_ACTION_ROW(adw_action_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(_row), _("Default save folder"));
  // Row texts are markup here: a path must show literally.
  adw_action_row_set_subtitle(_row, markup_escape(_settings.save_dir).c_str());
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(_row), TRUE);
  connect<&SettingsDialog::_on_pick_dir>(_row, "activated", this);
  adw_preferences_group_add(saving, GTK_WIDGET(_row));

  // Every initial value is set before its handler is connected, so opening
  // the dialog writes nothing.
  AdwPreferencesGroup* scanning = group_new(_("Scanning"));
  GtkStringList* resolutions = gtk_string_list_new(nullptr);
  guint resolution_pos = 0;
  // The entry that nearest_resolution picks is selected, but _settings.resolution is left as it is
  // until the user chooses. If no entry matches, the first is selected.
  const int shown = nearest_resolution(_settings.resolution, _resolutions);
  for (guint i = 0; i < _resolutions.size(); ++i) {
    // The positional %1$d lets a translation move the number.
    gtk_string_list_append(resolutions, format_message(_("%1$d DPI"), _resolutions[i]).c_str());
    if (_resolutions[i] == shown) resolution_pos = i;
  }
  _resolution_row = combo_row_new(_("Scan resolution"), resolutions, resolution_pos);
  connect<&SettingsDialog::_on_resolution_changed>(_resolution_row, "notify::selected", this);
  adw_preferences_group_add(scanning, GTK_WIDGET(_resolution_row));

  GtkStringList* modes = gtk_string_list_new(nullptr);
  guint mode_pos = 0;
  bool mode_found = false;
  for (guint i = 0; i < SCAN_MODES.size(); ++i) {
    gtk_string_list_append(modes, _(SCAN_MODES[i].second));
    // If a mode id appears twice, the first match wins. A mode not in SCAN_MODES selects the first
    // entry.
    if (!mode_found && _settings.mode == SCAN_MODES[i].first) {
      mode_pos = i;
      mode_found = true;
    }
  }
  _mode_row = combo_row_new(_("Scan mode"), modes, mode_pos);
  connect<&SettingsDialog::_on_mode_changed>(_mode_row, "notify::selected", this);
  adw_preferences_group_add(scanning, GTK_WIDGET(_mode_row));

  GtkStringList* sizes = gtk_string_list_new(nullptr);
  guint size_pos = 0;
  for (guint i = 0; i < PAGE_SIZES.size(); ++i) {
    gtk_string_list_append(sizes, _(PAGE_SIZES[i].name));
    // The comparison uses the untranslated name. If the size is unknown, the first entry is
    // selected.
    if (_settings.page_size == PAGE_SIZES[i].name) size_pos = i;
  }
  _page_size_row = combo_row_new(_("Page size"), sizes, size_pos);
  connect<&SettingsDialog::_on_page_size_changed>(_page_size_row, "notify::selected", this);
  adw_preferences_group_add(scanning, GTK_WIDGET(_page_size_row));

  AdwPreferencesGroup* processing = group_new(_("Processing"));
  _autocrop_row = switch_row_new(_("Crop scanner bed automatically"), "", _settings.autocrop_bed);
  connect<&SettingsDialog::_on_autocrop_bed_changed>(_autocrop_row.toggle, "notify::active", this);
  adw_preferences_group_add(processing, GTK_WIDGET(_autocrop_row.row));
  _straighten_row = switch_row_new(_("Straighten pages automatically"), "", _settings.straighten_automatically);
  connect<&SettingsDialog::_on_straighten_changed>(_straighten_row.toggle, "notify::active", this);
  adw_preferences_group_add(processing, GTK_WIDGET(_straighten_row.row));
  _skip_blank_row = switch_row_new(_("Skip blank pages"), "", _settings.skip_blank_pages);
  connect<&SettingsDialog::_on_skip_blank_changed>(_skip_blank_row.toggle, "notify::active", this);
  adw_preferences_group_add(processing, GTK_WIDGET(_skip_blank_row.row));

  auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
  adw_preferences_page_set_title(page, _("General"));
  adw_preferences_page_add(page, saving);
  adw_preferences_page_add(page, scanning);
  adw_preferences_page_add(page, processing);
  // These groups write their own fields and call back here, so they too save after each change.
  adw_preferences_page_add(page, document_preferences_group(_settings, [this] { _save(); }));
  adw_preferences_page_add(page, pdf_preferences_group(_settings, [this] { _save(); }));
  preferences_dialog_add(_dialog, page);
}

void SettingsDialog::present() { preferences_dialog_present(_dialog); }

void SettingsDialog::_save() {
  // The record keeps the new value either way; the next successful save
  // writes it. The user is told that this one failed.
  try {
    // Failures are caught so a handler never throws into GTK; the in-memory value stays changed.
    save(_settings);
  } catch (const std::exception& e) {
    _report(settings_error_text(e));
  }
}

void SettingsDialog::_report(const std::string& message) {
  // The observer sees the message before the toast is shown.
  if (_toast_observer) _toast_observer(message);
  preferences_dialog_toast(_dialog, message);
}

void SettingsDialog::_on_resolution_changed(GObject*, GParamSpec*) {
  const guint position = adw_combo_row_get_selected(_resolution_row);
  if (position >= _resolutions.size()) return;  // also GTK_INVALID_LIST_POSITION
  // The index maps straight into _resolutions, because the row's entries were built from it in the
  // same order.
  _settings.resolution = _resolutions[position];
  _save();
}

void SettingsDialog::_on_mode_changed(GObject*, GParamSpec*) {
  const guint position = adw_combo_row_get_selected(_mode_row);
  if (position >= SCAN_MODES.size()) return;
  // SCAN_MODES is indexed by position, as the entries were appended in table order.
  _settings.mode = SCAN_MODES[position].first;
  _save();
}

void SettingsDialog::_on_page_size_changed(GObject*, GParamSpec*) {
  const guint position = adw_combo_row_get_selected(_page_size_row);
  if (position >= PAGE_SIZES.size()) return;
  // The untranslated name is stored, not the label shown.
  _settings.page_size = PAGE_SIZES[position].name;
  _save();
}

void SettingsDialog::_on_autocrop_bed_changed(GObject*, GParamSpec*) {
  // The state is read from the switch itself, after the change.
  _settings.autocrop_bed = gtk_switch_get_active(_autocrop_row.toggle);
  _save();
}

void SettingsDialog::_on_straighten_changed(GObject*, GParamSpec*) {
  _settings.straighten_automatically = gtk_switch_get_active(_straighten_row.toggle);
  _save();
}

void SettingsDialog::_on_skip_blank_changed(GObject*, GParamSpec*) {
  _settings.skip_blank_pages = gtk_switch_get_active(_skip_blank_row.toggle);
  _save();
}

void SettingsDialog::_on_pick_dir(AdwActionRow*) {
  // The chooser may finish after the dialog is gone. The weak token's lock() then fails, and the
  // result is dropped.
  AliveWeak alive = _alive;
  // A fresh account has no save folder yet: start where it would be made.
  choose_folder(_parent, _("Choose default save folder"), nearest_existing_folder(_settings.save_dir),
                [this, alive](std::optional<std::string> folder) {
                  if (alive.lock()) _dir_picked(std::move(folder));
                });
}

void SettingsDialog::_dir_picked(std::optional<std::string> folder) {
  // Cancelled, failed, or a place without a local path: nothing changes.
  if (!folder || folder->empty()) return;
  // The settings file holds text: such a name could never be written, and
  // would make every later settings save fail.
  if (!g_utf8_validate(folder->data(), static_cast<gssize>(folder->size()), nullptr)) {
    _report(_("This folder cannot be used: its name is not valid UTF-8 text"));
    return;
  }
  // The folder is stored only after validation, and the subtitle is updated before the save, so it
  // shows the new folder even if the save fails.
  _settings.save_dir = *folder;
  adw_action_row_set_subtitle(_row, markup_escape(_settings.save_dir).c_str());
  _save();
}

}  // namespace scanner
