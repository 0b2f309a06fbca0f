#include "scanner/ui/compat.h"

#include <memory>

#include "scanner/base/i18n.h"
#include "scanner/ui/gobject_util.h"

namespace scanner {

std::string markup_escape(std::string_view text) {
  char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

void label_accessible(GtkWidget* widget, const char* label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  if (!GTK_IS_MENU_BUTTON(widget) && !GTK_IS_DROP_DOWN(widget)) return;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_BUTTON(child))
      gtk_accessible_update_property(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
}

namespace {

void name_close_buttons(GtkWidget* widget) {
  if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(widget)), "window-close-symbolic") == 0)
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Dismiss"), -1);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    name_close_buttons(child);
}

}  // namespace

void name_toast_buttons(GtkWidget* root) {
  if (ADW_IS_TOAST_OVERLAY(root)) {
    // The overlay's children besides its content are the toasts.
    GtkWidget* content = adw_toast_overlay_get_child(ADW_TOAST_OVERLAY(root));
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
      if (child != content) name_close_buttons(child);
    return;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
    name_toast_buttons(child);
}

void name_search_controls(GtkWidget* root) {
  if (GTK_IS_SEARCH_ENTRY(root))
    label_accessible(root, _("Search"));
  else if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(root)), "edit-find-symbolic") == 0)
    label_accessible(root, _("Search"));
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
    name_search_controls(child);
}

// ---- alert dialog ----

AlertDialog* alert_dialog_new(GtkWindow* parent, const std::string& heading, const std::string& body) {
  auto* dialog = ADW_MESSAGE_DIALOG(adw_message_dialog_new(parent, heading.c_str(), body.c_str()));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

void alert_dialog_add_response(AlertDialog* dialog, const char* id, const char* label) {
  adw_message_dialog_add_response(dialog, id, label);
}

void alert_dialog_set_default_response(AlertDialog* dialog, const char* id) {
  adw_message_dialog_set_default_response(dialog, id);
}

void alert_dialog_set_close_response(AlertDialog* dialog, const char* id) {
  adw_message_dialog_set_close_response(dialog, id);
}

void alert_dialog_set_response_appearance(AlertDialog* dialog, const char* id, AdwResponseAppearance appearance) {
  adw_message_dialog_set_response_appearance(dialog, id, appearance);
}

void alert_dialog_set_extra_child(AlertDialog* dialog, GtkWidget* child) {
  adw_message_dialog_set_extra_child(dialog, child);
}

void alert_dialog_present(AlertDialog* dialog) { gtk_window_present(GTK_WINDOW(dialog)); }

void alert_dialog_respond(AlertDialog* dialog, const char* id) {
  // Emits "response" only: on libadwaita 1.2 the dialog stays open (a click
  // on one of its buttons is what closes it), so callers close it themselves.
  adw_message_dialog_response(dialog, id);
}

// ---- preferences dialog ----

PreferencesDialog* preferences_dialog_new(GtkWindow* parent) {
  auto* dialog = ADW_PREFERENCES_WINDOW(adw_preferences_window_new());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // Without a search there is nothing to find in four rows.
  adw_preferences_window_set_search_enabled(dialog, FALSE);
  name_search_controls(GTK_WIDGET(dialog));
  return dialog;
}

void preferences_dialog_add(PreferencesDialog* dialog, AdwPreferencesPage* page) {
  adw_preferences_window_add(dialog, page);
}

void preferences_dialog_present(PreferencesDialog* dialog) { gtk_window_present(GTK_WINDOW(dialog)); }

void preferences_dialog_toast(PreferencesDialog* dialog, const std::string& message) {
  AdwToast* toast = adw_toast_new(markup_escape(message).c_str());
  adw_preferences_window_add_toast(dialog, toast);
  name_toast_buttons(GTK_WIDGET(dialog));
}

// ---- switch row ----

SwitchRow switch_row_new(const std::string& title, const std::string& subtitle, bool active) {
  auto* row = ADW_ACTION_ROW(adw_action_row_new());
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  if (!subtitle.empty()) adw_action_row_set_subtitle(row, subtitle.c_str());
  auto* toggle = GTK_SWITCH(gtk_switch_new());
  gtk_switch_set_active(toggle, active);
  gtk_widget_set_valign(GTK_WIDGET(toggle), GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(row, GTK_WIDGET(toggle));
  adw_action_row_set_activatable_widget(row, GTK_WIDGET(toggle));
  return SwitchRow{row, toggle};
}

// ---- toolbar view ----

GtkWidget* toolbar_view_new(GtkWidget* top_bar, GtkWidget* content) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), top_bar);
  gtk_widget_set_vexpand(content, TRUE);
  gtk_box_append(GTK_BOX(box), content);
  return box;
}

// ---- about ----

bool about_is_window() {
#if ADW_CHECK_VERSION(1, 5, 0)
  return false;
#else
  return true;
#endif
}

GObject* about_new() {
#if ADW_CHECK_VERSION(1, 5, 0)
  return G_OBJECT(adw_about_dialog_new());
#else
  return G_OBJECT(adw_about_window_new());
#endif
}

void about_present(GObject* about, GtkWindow* main_window) {
#if ADW_CHECK_VERSION(1, 5, 0)
  adw_dialog_present(ADW_DIALOG(about), main_window ? GTK_WIDGET(main_window) : nullptr);
#else
  // Over the main window, and gone with it.
  if (main_window) {
    gtk_window_set_transient_for(GTK_WINDOW(about), main_window);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
  }
  gtk_window_present(GTK_WINDOW(about));
#endif
}

// ---- folder chooser ----

namespace {
struct FolderRequest {
  GObjectPtr<GtkFileChooserNative> native;
  std::function<void(std::optional<std::string>)> done;

  void on_response(GtkNativeDialog* dialog, int response) {
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
      GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
      if (file) {
        char* path = g_file_get_path(file);
        if (path) folder = path;
        g_free(path);
        g_object_unref(file);
      }
    }
    auto callback = std::move(done);
    delete this;  // drops the last reference to the native dialog
    if (callback) callback(std::move(folder));
  }
};
}  // namespace

void choose_folder(GtkWindow* parent, const std::string& title, const std::string& initial_folder,
                   std::function<void(std::optional<std::string>)> done) {
  auto* request = new FolderRequest;
  request->native = GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, _("_Select"), _("_Cancel")));
  request->done = std::move(done);
  auto* dialog = GTK_NATIVE_DIALOG(request->native.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  if (!initial_folder.empty() && g_file_test(initial_folder.c_str(), G_FILE_TEST_IS_DIR)) {
    GFile* start = g_file_new_for_path(initial_folder.c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start, nullptr);
    g_object_unref(start);
  }
  connect<&FolderRequest::on_response>(dialog, "response", request);
  gtk_native_dialog_show(dialog);
}

}  // namespace scanner
