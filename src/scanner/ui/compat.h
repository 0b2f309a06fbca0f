// The one home of every adaptation to GTK 4.8 and libadwaita 1.2: newer
// classes the program is designed around are built here from what exists.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scanner {

// libadwaita 1.2 treats toast titles and row titles as Pango markup: every
// name, path or device text goes through this first.
std::string markup_escape(std::string_view text);

// GTK 4.8 reads a tooltip out as the description, never as the name: a
// widget without a text of its own gets its name here. Drop-downs pass it
// on to the button inside them, which is what is read (a menu button's is
// labelled by the menu button itself).
// Call it after setting the tooltip: a tooltip that repeats the name is
// then not read out again as the description.
void label_accessible(GtkWidget* widget, const char* label);
// libadwaita 1.2 leaves a toast's close button without a name (it is read
// out as "GtkImage"): names those of the toasts now on show under `root`.
void name_toast_buttons(GtkWidget* root);
// Neither do GTK 4.8's shortcuts window and libadwaita 1.2's preferences
// window name their search entry and search button: names those under `root`.
void name_search_controls(GtkWidget* root);

// ---- drop-downs (GtkDropDown, AdwComboRow) ----
// GTK 4.8's drop-downs open their list with the keyboard on the first
// entry, so Down picks the second one whatever was chosen: this one's list
// opens scrolled to the current entry, with the focus on it.
// Its list is read out as `name`.
void open_on_current(GtkWidget* dropdown, const char* name);
// A drop-down is read by its name alone, not by the entry it shows: this
// one (GtkDropDown or AdwComboRow) tells its current entry as its
// description.
void tell_current_value(GtkWidget* dropdown);

// ---- announcements: GTK 4.14's gtk_accessible_announce, built from 4.8 ----
// GTK 4.8 has no live regions and no announcements: a screen reader hears
// of a change only through events on an object. The announcer is a label
// no one sees (transparent, takes no clicks) with the role of an alert;
// each announcement gives it the text and shows it afresh, which the
// AT-SPI bridge reports as a notification coming into view. Put it in an
// overlay of the window.
GtkWidget* announcer_new();
void announce(GtkWidget* announcer, const std::string& text);

// ---- alert dialog: AdwMessageDialog, modal and transient for `parent` ----
using AlertDialog = AdwMessageDialog;
// libadwaita 1.2 gives the dialog no role of its own: an alert that asks
// (the default), or GTK_ACCESSIBLE_ROLE_DIALOG for one the user fills in.
AlertDialog* alert_dialog_new(GtkWindow* parent, const std::string& heading, const std::string& body,
                              GtkAccessibleRole role = GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
void alert_dialog_add_response(AlertDialog* dialog, const char* id, const char* label);
void alert_dialog_set_default_response(AlertDialog* dialog, const char* id);
void alert_dialog_set_close_response(AlertDialog* dialog, const char* id);
void alert_dialog_set_response_appearance(AlertDialog* dialog, const char* id, AdwResponseAppearance appearance);
void alert_dialog_set_extra_child(AlertDialog* dialog, GtkWidget* child);
void alert_dialog_present(AlertDialog* dialog);
// Emits the response `id` (tests use it); the dialog stays open.
void alert_dialog_respond(AlertDialog* dialog, const char* id);

// ---- preferences dialog: AdwPreferencesWindow, modal, transient ----
using PreferencesDialog = AdwPreferencesWindow;
PreferencesDialog* preferences_dialog_new(GtkWindow* parent);
void preferences_dialog_add(PreferencesDialog* dialog, AdwPreferencesPage* page);
void preferences_dialog_present(PreferencesDialog* dialog);
// A toast over the dialog's content (shown literally, not as markup).
void preferences_dialog_toast(PreferencesDialog* dialog, const std::string& message);

// ---- switch row: AdwActionRow with a GtkSwitch suffix ----
struct SwitchRow {
  AdwActionRow* row;
  GtkSwitch* toggle;  // "notify::active" reports changes
};
SwitchRow switch_row_new(const std::string& title, const std::string& subtitle, bool active);

// ---- toolbar view: a vertical box with the top bar above the content ----
GtkWidget* toolbar_view_new(GtkWidget* top_bar, GtkWidget* content);

// ---- about: AdwAboutDialog where it exists, else AdwAboutWindow ----
// Returns the new dialog (a GObject with the About setters as properties).
GObject* about_new();
// The dialog is presented over `main_window` (transient for it, when a window).
void about_present(GObject* about, GtkWindow* main_window);
// True when about_new gives a separate window (libadwaita < 1.5).
bool about_is_window();

// ---- folder chooser: GtkFileChooserNative, SELECT_FOLDER, modal ----
// `done` receives the chosen folder, or nothing when the user cancelled.
void choose_folder(GtkWindow* parent, const std::string& title, const std::string& initial_folder,
                   std::function<void(std::optional<std::string>)> done);

}  // namespace scanner
