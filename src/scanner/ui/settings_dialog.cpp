#include "scanner/ui/settings_dialog.h"

#include "scanner/ui/pdf_preferences.h"

#include <glib/gi18n.h>

#include <exception>

#include "scanner/backend.h"
#include "scanner/i18n.h"

namespace scanner {

namespace {

constexpr const char* kDataKey = "scanner-settings-dialog";

AdwPreferencesGroup* group_new(const char* title) {
  auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
  adw_preferences_group_set_title(group, title);
  return group;
}

AdwComboRow* combo_row_new(const char* title, GtkStringList* labels, guint selected) {
  auto* row = ADW_COMBO_ROW(adw_combo_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  adw_combo_row_set_model(row, G_LIST_MODEL(labels));
  g_object_unref(labels);  // the row keeps it
  adw_combo_row_set_selected(row, selected);
  return row;
}

}  // namespace

SettingsDialog* SettingsDialog::create(GtkWindow* parent, Settings& settings) {
  return new SettingsDialog(parent, settings);
}

SettingsDialog* SettingsDialog::from_window(GtkWindow* window) {
  return window ? static_cast<SettingsDialog*>(g_object_get_data(G_OBJECT(window), kDataKey)) : nullptr;
}

SettingsDialog::SettingsDialog(GtkWindow* parent, Settings& settings) : _parent(parent), _settings(settings) {
  _dialog = preferences_dialog_new(parent);
  // The record belongs to the parent: never outlive it.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(_dialog), TRUE);
  g_object_set_data(G_OBJECT(_dialog), kDataKey, this);
  g_object_weak_ref(
      G_OBJECT(_dialog), [](gpointer self, GObject*) { delete static_cast<SettingsDialog*>(self); }, this);

  AdwPreferencesGroup* saving = group_new(_("Saving"));
  _row = ADW_ACTION_ROW(adw_action_row_new());
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(_row), _("Default save directory"));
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
  for (guint i = 0; i < RESOLUTIONS.size(); ++i) {
    gtk_string_list_append(resolutions, format_message(_("%1$d DPI"), RESOLUTIONS[i]).c_str());
    if (RESOLUTIONS[i] == _settings.resolution) resolution_pos = i;
  }
  _resolution_row = combo_row_new(_("Scan resolution"), resolutions, resolution_pos);
  connect<&SettingsDialog::_on_resolution_changed>(_resolution_row, "notify::selected", this);
  adw_preferences_group_add(scanning, GTK_WIDGET(_resolution_row));

  GtkStringList* modes = gtk_string_list_new(nullptr);
  guint mode_pos = 0;
  bool mode_found = false;
  for (guint i = 0; i < SCAN_MODES.size(); ++i) {
    gtk_string_list_append(modes, _(SCAN_MODES[i].second));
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
  adw_preferences_page_add(page, saving);
  adw_preferences_page_add(page, scanning);
  adw_preferences_page_add(page, processing);
  adw_preferences_page_add(page, pdf_preferences_group(_settings, [this] { _save(); }));
  preferences_dialog_add(_dialog, page);
}

void SettingsDialog::present() { preferences_dialog_present(_dialog); }

void SettingsDialog::_save() {
  // A failed write changes nothing visible; the record keeps the new value
  // and the next successful save writes it.
  try {
    save(_settings);
  } catch (const std::exception&) {
  }
}

void SettingsDialog::_on_resolution_changed(GObject*, GParamSpec*) {
  const guint position = adw_combo_row_get_selected(_resolution_row);
  if (position >= RESOLUTIONS.size()) return;  // also GTK_INVALID_LIST_POSITION
  _settings.resolution = RESOLUTIONS[position];
  _save();
}

void SettingsDialog::_on_mode_changed(GObject*, GParamSpec*) {
  const guint position = adw_combo_row_get_selected(_mode_row);
  if (position >= SCAN_MODES.size()) return;
  _settings.mode = SCAN_MODES[position].first;
  _save();
}

void SettingsDialog::_on_page_size_changed(GObject*, GParamSpec*) {
  const guint position = adw_combo_row_get_selected(_page_size_row);
  if (position >= PAGE_SIZES.size()) return;
  _settings.page_size = PAGE_SIZES[position].name;
  _save();
}

void SettingsDialog::_on_autocrop_bed_changed(GObject*, GParamSpec*) {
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
  AliveWeak alive = _alive;
  choose_folder(_parent, _("Choose default save directory"), _settings.save_dir,
                [this, alive](std::optional<std::string> folder) {
                  if (alive.lock()) _dir_picked(std::move(folder));
                });
}

void SettingsDialog::_dir_picked(std::optional<std::string> folder) {
  // Cancelled, failed, or a place without a local path: nothing changes.
  if (!folder || folder->empty()) return;
  _settings.save_dir = *folder;
  adw_action_row_set_subtitle(_row, markup_escape(_settings.save_dir).c_str());
  _save();
}

}  // namespace scanner
