/*
 * Builds a revealer holding a horizontal bar with a wrapping, selectable label, an optional action
 * button and a close button. show() fills in the label and button and slides the bar down;
 * dismiss() and either button slide it back up. The revealer's visibility follows its animation,
 * so a hidden bar takes no space and no focus. shown() and text() read the revealer's target
 * state, so they turn false and empty as soon as a dismissal starts, before the slide has
 * finished.
 */
#include "scanner/ui/banner.h"

#include "scanner/base/i18n.h"
#include "scanner/ui/compat.h"

namespace scanner {

namespace {

// This only starts the slide up. The notify handler below hides the revealer once the animation
// has ended.
void hide_revealer(GtkRevealer* revealer) { gtk_revealer_set_reveal_child(revealer, FALSE); }

}  // namespace

Banner::Banner() {
  revealer_ = gtk_revealer_new();
  gtk_widget_set_name(revealer_, "banner");
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer_), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);

  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_add_css_class(bar, "paperloom-banner");
  label_ = gtk_label_new("");
  gtk_widget_set_name(label_, "banner-text");
  // Long messages wrap rather than widen the window.
  gtk_label_set_wrap(GTK_LABEL(label_), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
  gtk_label_set_selectable(GTK_LABEL(label_), TRUE);
  gtk_widget_set_hexpand(label_, TRUE);
  gtk_widget_set_valign(label_, GTK_ALIGN_CENTER);

  button_ = gtk_button_new();
  gtk_widget_set_name(button_, "banner-action");
  gtk_widget_set_valign(button_, GTK_ALIGN_CENTER);
  gtk_widget_set_visible(button_, FALSE);
  // Clicking the action button also dismisses the banner, so a message whose action has been taken
  // does not stay on show.
  g_signal_connect_swapped(button_, "clicked", G_CALLBACK(hide_revealer), revealer_);

  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_set_name(close, "banner-dismiss");
  gtk_widget_add_css_class(close, "flat");
  gtk_widget_add_css_class(close, "circular");
  gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(close, _("Dismiss"));
  label_accessible(close, _("Dismiss"));
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(hide_revealer), revealer_);

  gtk_box_append(GTK_BOX(bar), label_);
  gtk_box_append(GTK_BOX(bar), button_);
  gtk_box_append(GTK_BOX(bar), close);
  gtk_revealer_set_child(GTK_REVEALER(revealer_), bar);
  // A hidden banner is no place for the keyboard.
  g_signal_connect(revealer_, "notify::child-revealed", G_CALLBACK(+[](GtkRevealer* revealer, GParamSpec*) {
                     // The revealer stays visible while it is revealing or still sliding out. Once
                     // the child is no longer revealed and no reveal is pending, it is hidden.
                     gtk_widget_set_visible(GTK_WIDGET(revealer), gtk_revealer_get_reveal_child(revealer) ||
                                                                      gtk_revealer_get_child_revealed(revealer));
                   }),
                   nullptr);
  // It starts hidden, so an empty bar neither takes space nor takes focus before the first show().
  gtk_widget_set_visible(revealer_, FALSE);
}

void Banner::show(const std::string& text, const std::string& button, const std::string& action) {
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  // The button needs both a label and an action. With either one empty, the action name is cleared
  // and the button is hidden, so an action left from an earlier message cannot run.
  const bool with_button = !button.empty() && !action.empty();
  gtk_button_set_label(GTK_BUTTON(button_), with_button ? button.c_str() : "");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(button_), with_button ? action.c_str() : nullptr);
  gtk_widget_set_visible(button_, with_button);
  // This is made visible before revealing, because the notify handler hid the revealer after the
  // last dismissal.
  gtk_widget_set_visible(revealer_, TRUE);
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_), TRUE);
}

void Banner::dismiss() { gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_), FALSE); }

bool Banner::shown() const { return gtk_revealer_get_reveal_child(GTK_REVEALER(revealer_)); }

// This is empty while the banner is dismissed, even though the label still holds the last message.
std::string Banner::text() const { return shown() ? gtk_label_get_text(GTK_LABEL(label_)) : ""; }

}  // namespace scanner
