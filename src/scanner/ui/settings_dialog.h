// The preferences dialog: edits the window's own Settings record in place
// and writes the settings file after every single change.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scanner/base/i18n.h"
#include "scanner/config/settings.h"
#include "scanner/ui/compat.h"
#include "scanner/ui/gobject_util.h"

namespace scanner {

// The folder itself when it exists, else its nearest existing parent;
// empty when there is none (a relative path without one).
std::string nearest_existing_folder(const std::string& path);

// Entries of a combo row with their whole text (libadwaita 1.2 cuts its
// own at 20 characters), each read out by its text.
GtkListItemFactory* combo_list_factory();

// A combo row titled `title` over `labels` (taken), `selected` chosen,
// opening on its current entry and telling it to a screen reader.
AdwComboRow* combo_row_new(const char* title, GtkStringList* labels, guint selected);

// The C++ side lives exactly as long as its dialog window.
class SettingsDialog {
 public:
  // Builds the dialog, modal over `parent`; it deletes itself when the
  // dialog is finalized. `settings` must outlive the dialog (the dialog is
  // destroyed with its parent). `resolutions`: what the current scanner
  // offers, ascending (empty: RESOLUTIONS); the entry nearest to the
  // setting is selected, and the setting changes only when the user picks.
  static SettingsDialog* create(GtkWindow* parent, Settings& settings, std::vector<int> resolutions = {});
  // The SettingsDialog behind a dialog window, or null.
  static SettingsDialog* from_window(GtkWindow* window);

  SettingsDialog(const SettingsDialog&) = delete;
  SettingsDialog& operator=(const SettingsDialog&) = delete;

  PreferencesDialog* dialog() const { return _dialog; }
  void present();

  // ---- widgets (owned by the dialog's tree) ----
  PreferencesDialog* _dialog = nullptr;
  AdwActionRow* _row = nullptr;  // the save-folder row
  AdwComboRow* _resolution_row = nullptr;
  AdwComboRow* _mode_row = nullptr;
  AdwComboRow* _page_size_row = nullptr;
  SwitchRow _autocrop_row{};
  SwitchRow _straighten_row{};
  SwitchRow _skip_blank_row{};

  // ---- test hooks ----
  // Sees every message the dialog shows (tests record them).
  std::function<void(const std::string&)> _toast_observer;

  // ---- state ----
  GtkWindow* _parent;
  Settings& _settings;
  std::vector<int> _resolutions;  // the entries of the resolution row
  AliveToken _alive = make_alive_token();

  // ---- handlers ----
  void _on_resolution_changed(GObject* row, GParamSpec* pspec);
  void _on_mode_changed(GObject* row, GParamSpec* pspec);
  void _on_page_size_changed(GObject* row, GParamSpec* pspec);
  void _on_autocrop_bed_changed(GObject* toggle, GParamSpec* pspec);
  void _on_straighten_changed(GObject* toggle, GParamSpec* pspec);
  void _on_skip_blank_changed(GObject* toggle, GParamSpec* pspec);
  void _on_pick_dir(AdwActionRow* row);
  // The folder chooser's result: a local folder, or nothing when cancelled.
  void _dir_picked(std::optional<std::string> folder);

 private:
  SettingsDialog(GtkWindow* parent, Settings& settings, std::vector<int> resolutions);
  ~SettingsDialog() = default;
  void _save();
  void _report(const std::string& message);
};

}  // namespace scanner
