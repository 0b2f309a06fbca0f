/*
 * Wraps GTK and libadwaita calls in small helpers: accessible names and descriptions,
 * announcements, alert and preferences dialogs, switch rows, the about dialog, and a folder
 * chooser. Many helpers walk a widget's descendants and rename parts left unnamed or named twice,
 * so they only reach parts that exist when they run: after a response, page or toast is added, or
 * when a popover or parent is mapped. Announcements go through one invisible alert label that is
 * hidden, relabelled and shown again for each message. The folder chooser keeps a heap request
 * alive until the dialog responds; the request frees itself before calling back.
 */
#include "scanner/ui/compat.h"

#include <memory>

#include "scanner/base/i18n.h"
#include "scanner/ui/gobject_util.h"

namespace scanner {

// The explicit length means text needs no terminating NUL. The escaped copy is freed once it has
// been copied into out.
std::string markup_escape(std::string_view text) {
  char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(escaped);
  g_free(escaped);
  return out;
}

void label_accessible(GtkWidget* widget, const char* label) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  // A tooltip that says the name again would be read out twice.
  if (g_strcmp0(gtk_widget_get_tooltip_text(widget), label) == 0)
    gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
  // A menu button's own button is labelled by the menu button already: a
  // name of its own would be read after that one ("Main Menu Main Menu").
  if (!GTK_IS_DROP_DOWN(widget)) return;
  // Only direct button children of a drop-down get the same label; buttons further down keep their
  // names.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (GTK_IS_BUTTON(child))
      gtk_accessible_update_property(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
}

namespace {

// This recurses through the whole subtree and names "Dismiss" every button whose icon is
// window-close-symbolic.
void name_close_buttons(GtkWidget* widget) {
  if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(widget)), "window-close-symbolic") == 0)
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Dismiss"), -1);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    name_close_buttons(child);
}

}  // namespace

// The walk stops at the first toast overlay on each branch. The toasts' close buttons are named,
// while the overlay's content, and any overlay nested inside it, is left untouched.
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

// Every search entry, and every button showing edit-find-symbolic, is named "Search". The walk
// continues into the children of matched widgets too.
void name_search_controls(GtkWidget* root) {
  if (GTK_IS_SEARCH_ENTRY(root))
    label_accessible(root, _("Search"));
  else if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(root)), "edit-find-symbolic") == 0)
    label_accessible(root, _("Search"));
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
    name_search_controls(child);
}

// ---- drop-downs ----

namespace {

// A depth-first walk that skips root itself. A match is still searched for matches nested inside
// it.
template <typename Visit>
void each_descendant(GtkWidget* root, GType type, const Visit& visit) {
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(child, type)) visit(child);
    each_descendant(child, type, visit);
  }
}

// This covers both GtkDropDown and AdwComboRow. Any other widget gives GTK_INVALID_LIST_POSITION,
// which on_list_shown treats as nothing to focus.
guint selected_of(GtkWidget* dropdown) {
  if (GTK_IS_DROP_DOWN(dropdown)) return gtk_drop_down_get_selected(GTK_DROP_DOWN(dropdown));
  if (ADW_IS_COMBO_ROW(dropdown)) return adw_combo_row_get_selected(ADW_COMBO_ROW(dropdown));
  return GTK_INVALID_LIST_POSITION;
}

// The list's row of the current entry takes the focus; false while the
// list has not made it yet.
bool focus_current(GtkWidget* list, guint position) {
  // Scrolling first makes the list create the row for that position. Only direct children are
  // checked for the selected state, and the result of grabbing focus is what is returned.
  gtk_widget_activate_action(list, "list.scroll-to-item", "u", position);
  for (GtkWidget* row = gtk_widget_get_first_child(list); row; row = gtk_widget_get_next_sibling(row))
    if (gtk_widget_get_state_flags(row) & GTK_STATE_FLAG_SELECTED) return gtk_widget_grab_focus(row);
  return false;
}

// This runs after the popover maps, so position is the selection at the moment the list opens.
void on_list_shown(GtkWidget* popover, GtkWidget* dropdown) {
  const guint position = selected_of(dropdown);
  if (position == GTK_INVALID_LIST_POSITION) return;
  each_descendant(popover, GTK_TYPE_LIST_VIEW, [&](GtkWidget* list) {
    if (focus_current(list, position)) return;
    // Its rows come with the first layout.
    gtk_widget_add_tick_callback(
        list,
        [](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
          // This runs once, on the next frame, when the first layout has made the rows. If focus
          // still fails, focus stays where GTK put it.
          focus_current(widget, GPOINTER_TO_UINT(data));
          return G_SOURCE_REMOVE;
        },
        GUINT_TO_POINTER(position), nullptr);
  });
}

}  // namespace

// Only popovers and lists that exist when this is called are hooked and named. The list gets
// `name` as its accessible label.
void open_on_current(GtkWidget* dropdown, const char* name) {
  each_descendant(dropdown, GTK_TYPE_POPOVER, [&](GtkWidget* popover) {
    g_signal_connect_after(popover, "map", G_CALLBACK(on_list_shown), dropdown);
  });
  each_descendant(dropdown, GTK_TYPE_LIST_VIEW, [&](GtkWidget* list) { label_accessible(list, name); });
}

void tell_current_value(GtkWidget* dropdown) {
  // The unary plus turns the captureless lambda into a plain function pointer, which both
  // G_CALLBACK and the direct call below need.
  auto tell = +[](GtkWidget* self, GParamSpec*, gpointer) {
    const bool row = ADW_IS_COMBO_ROW(self);
    GObject* item = G_OBJECT(row ? adw_combo_row_get_selected_item(ADW_COMBO_ROW(self))
                                 : gtk_drop_down_get_selected_item(GTK_DROP_DOWN(self)));
    std::string value;
    GtkExpression* expression =
        row ? adw_combo_row_get_expression(ADW_COMBO_ROW(self)) : gtk_drop_down_get_expression(GTK_DROP_DOWN(self));
    GValue out = G_VALUE_INIT;
    // The widget's expression is preferred, because it gives the text shown for the item. The
    // GValue is unset only after a successful evaluation, which is when it has been initialised. A
    // result that is not a string leaves value empty.
    if (item && expression && gtk_expression_evaluate(expression, item, &out)) {
      if (G_VALUE_HOLDS_STRING(&out) && g_value_get_string(&out)) value = g_value_get_string(&out);
      g_value_unset(&out);
    } else if (item && GTK_IS_STRING_OBJECT(item)) {
      // Without an expression, a GtkStringObject item's own string is used. Any other item leaves
      // the description empty.
      value = gtk_string_object_get_string(GTK_STRING_OBJECT(item));
    }
    // The value goes into the description rather than the label, so a name set by label_accessible
    // stays and the value is read after it.
    gtk_accessible_update_property(GTK_ACCESSIBLE(self), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, value.c_str(), -1);
    // The `!row` test skips this loop for combo rows; only a drop-down's direct button children
    // get the description.
    for (GtkWidget* child = gtk_widget_get_first_child(self); child && !row; child = gtk_widget_get_next_sibling(child))
      if (GTK_IS_BUTTON(child))
        gtk_accessible_update_property(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, value.c_str(), -1);
  };
  g_signal_connect(dropdown, "notify::selected-item", G_CALLBACK(tell), nullptr);
  // One call now, so the description holds before the first change.
  tell(dropdown, nullptr, nullptr);
}

// ---- announcements ----

GtkWidget* announcer_new() {
  GtkWidget* label =
      GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, "label", "", nullptr));
  gtk_widget_set_name(label, "announcer");
  // Zero opacity and no pointer targeting make the label invisible and inert, yet it stays in the
  // accessible tree once shown.
  gtk_widget_set_opacity(label, 0.0);
  gtk_widget_set_can_target(label, FALSE);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_set_valign(label, GTK_ALIGN_END);
  gtk_widget_set_visible(label, FALSE);
  // GTK's bridge tells nothing of a widget not yet realized, and a hidden
  // one is realized only when asked: the first news would go unheard.
  g_signal_connect(label, "notify::parent", G_CALLBACK(+[](GtkWidget* self, GParamSpec*, gpointer) {
                     GtkWidget* parent = gtk_widget_get_parent(self);
                     if (!parent) return;
                     // This is tied to the announcer through g_signal_connect_object, so the map
                     // handler goes away if the announcer is destroyed. It runs again for each new
                     // parent.
                     g_signal_connect_object(parent, "map", G_CALLBACK(+[](GtkWidget*, gpointer announcer) {
                                               gtk_widget_realize(GTK_WIDGET(announcer));
                                             }),
                                             self, G_CONNECT_DEFAULT);
                   }),
                   nullptr);
  return label;
}

void announce(GtkWidget* announcer, const std::string& text) {
  // A null announcer or empty text does nothing, so no empty alert is read.
  if (!announcer || text.empty()) return;
  // Hidden, renamed, shown: the bridge tells of an alert that appears.
  gtk_widget_set_visible(announcer, FALSE);
  gtk_label_set_text(GTK_LABEL(announcer), text.c_str());
  // The label property is set along with the text, so the alert's name matches the message.
  gtk_accessible_update_property(GTK_ACCESSIBLE(announcer), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
  gtk_widget_set_visible(announcer, TRUE);
}

// ---- alert dialog ----

AlertDialog* alert_dialog_new(GtkWindow* parent, const std::string& heading, const std::string& body,
                              GtkAccessibleRole role) {
  // The accessible role is passed at construction, together with the parent, heading and body.
  auto* dialog = ADW_MESSAGE_DIALOG(g_object_new(ADW_TYPE_MESSAGE_DIALOG, "accessible-role", role, "transient-for",
                                                 parent, "heading", heading.c_str(), "body", body.c_str(), nullptr));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

void alert_dialog_add_response(AlertDialog* dialog, const char* id, const char* label) {
  adw_message_dialog_add_response(dialog, id, label);
  // libadwaita 1.2 names the response's buttons (one per layout) and lets
  // GTK name them by their label too: read "Cancel Cancel". One name.
  each_descendant(GTK_WIDGET(dialog), GTK_TYPE_BUTTON, [&](GtkWidget* button) {
    // Buttons are matched by label text, so every button bearing that label is renamed, including
    // ones of an earlier response with the same label.
    if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(button)), label) != 0) return;
    // Dropping labelled-by leaves the label property as the button's only name.
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  });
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
  // Modal and transient for parent. name_search_controls then names the search parts built with
  // the window.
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
  // libadwaita 1.2 names each group's list by its title, but leaves its
  // own list of search results (in no group of ours: untitled) and the
  // page switchers unnamed.
  each_descendant(GTK_WIDGET(dialog), GTK_TYPE_LIST_BOX, [&](GtkWidget* list) {
    // A list outside any group, or in a group with no title or an empty one, is taken for the
    // search results list.
    GtkWidget* group = gtk_widget_get_ancestor(list, ADW_TYPE_PREFERENCES_GROUP);
    const char* title = group ? adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group)) : nullptr;
    if (!title || !*title) label_accessible(list, _("Search results"));
  });
  each_descendant(GTK_WIDGET(dialog), ADW_TYPE_VIEW_SWITCHER,
                  [&](GtkWidget* switcher) { label_accessible(switcher, _("Preferences")); });
}

void preferences_dialog_present(PreferencesDialog* dialog) { gtk_window_present(GTK_WINDOW(dialog)); }

void preferences_dialog_toast(PreferencesDialog* dialog, const std::string& message) {
  // The message is escaped, so characters such as "<" or "&" show literally instead of being read
  // as markup.
  AdwToast* toast = adw_toast_new(markup_escape(message).c_str());
  adw_preferences_window_add_toast(dialog, toast);
  // This runs after adding the toast, so the new toast's close button exists to be named.
  name_toast_buttons(GTK_WIDGET(dialog));
}

// ---- switch row ----

SwitchRow switch_row_new(const std::string& title, const std::string& subtitle, bool active) {
  auto* row = ADW_ACTION_ROW(adw_action_row_new());
  // Markup off, so the title and subtitle show exactly as given.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title.c_str());
  if (!subtitle.empty()) adw_action_row_set_subtitle(row, subtitle.c_str());
  auto* toggle = GTK_SWITCH(gtk_switch_new());
  gtk_switch_set_active(toggle, active);
  gtk_widget_set_valign(GTK_WIDGET(toggle), GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(row, GTK_WIDGET(toggle));
  // Activating anywhere on the row toggles the switch.
  adw_action_row_set_activatable_widget(row, GTK_WIDGET(toggle));
  return SwitchRow{row, toggle};
}

// ---- toolbar view ----

GtkWidget* toolbar_view_new(GtkWidget* top_bar, GtkWidget* content) {
  // The content's vertical expand gives it all height left below the top bar.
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
  // From libadwaita 1.5 the about is an AdwDialog rather than a window. about_is_window lets
  // callers tell which one they hold.
  return G_OBJECT(adw_about_dialog_new());
#else
  return G_OBJECT(adw_about_window_new());
#endif
}

void about_present(GObject* about, GtkWindow* main_window) {
#if ADW_CHECK_VERSION(1, 5, 0)
  // A null main_window passes a null parent to adw_dialog_present.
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
// Allocated once per chooser, this request owns the native dialog and the callback until
// on_response deletes it.
struct FolderRequest {
  GObjectPtr<GtkFileChooserNative> native;
  std::function<void(std::optional<std::string>)> done;

  void on_response(GtkNativeDialog* dialog, int response) {
    std::optional<std::string> folder;
    // Any response other than accept, and a chosen file with no local path, give an empty
    // optional.
    if (response == GTK_RESPONSE_ACCEPT) {
      GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
      if (file) {
        char* path = g_file_get_path(file);
        if (path) folder = path;
        g_free(path);
        g_object_unref(file);
      }
    }
    // The callback is moved out before `delete this`, because `done` is a member and would be
    // destroyed with the request.
    auto callback = std::move(done);
    delete this;  // drops the last reference to the native dialog
    // An empty std::function is skipped.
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
  // An initial folder that is missing or is not a directory is ignored, leaving the chooser's own
  // starting folder.
  if (!initial_folder.empty() && g_file_test(initial_folder.c_str(), G_FILE_TEST_IS_DIR)) {
    GFile* start = g_file_new_for_path(initial_folder.c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start, nullptr);
    g_object_unref(start);
  }
  connect<&FolderRequest::on_response>(dialog, "response", request);
  gtk_native_dialog_show(dialog);
}

}  // namespace scanner
