/*
 * PageBar builds the action bar of page commands, plus a contrast popover and a fine rotation
 * popover that each hold a slider, and Cancel, Apply and a hint that stand in for the commands
 * during crop mode. Controller signals come in through connections stored in page_handlers_ and
 * cleanup_handlers_. A "changed" signal reruns update(), which swaps the commands and the crop
 * widgets. A value signal sets a slider while syncing_ is raised, so that the slider's own handler
 * does not send the value back. Slider moves go out to pages_.contrast_moved and
 * cleanup_.fine_moved. detach() cuts every one of these links once, and after that update() does
 * nothing.
 */
#include "scanner/ui/page_bar.h"

#include "scanner/base/i18n.h"
#include "scanner/controllers/cleanup_controller.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/compat.h"
#include "scanner/ui/preview.h"

namespace scanner {

namespace {

// An icon button named for tests and assistive technology, bound to `action`.
GtkWidget* icon_button(const char* icon, const char* tooltip, const char* action) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(button, tooltip);
  label_accessible(button, tooltip);
  gtk_actionable_set_action_name(GTK_ACTIONABLE(button), action);
  // "page.rotate-cw" → "page-rotate-cw"
  std::string name = action;
  name[name.find('.')] = '-';
  gtk_widget_set_name(button, name.c_str());
  return button;
}

// Both popovers use this vertical box, with 12 px spacing and 12 px margins on all four sides.
GtkWidget* padded_box() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 12);
  gtk_widget_set_margin_bottom(box, 12);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  return box;
}

// The contrast popover also names its scale after this label, through a labelled-by relation.
GtkWidget* heading(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_add_css_class(label, "heading");
  return label;
}

// The popover's Reset button, which sets `adjustment` back to 0.
GtkWidget* reset_row(GtkAdjustment* adjustment) {
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* reset = gtk_button_new_with_label(_("Reset"));
  // Setting the value to 0 emits the scale's value-changed signal while syncing_ is false, so
  // Reset reaches the controller the same way a drag does.
  g_signal_connect_swapped(reset, "clicked", G_CALLBACK(+[](GtkAdjustment* adj) {
                             gtk_adjustment_set_value(adj, 0.0);
                           }),
                           adjustment);
  gtk_box_append(GTK_BOX(buttons), reset);
  return buttons;
}

}  // namespace

PageBar::PageBar(PageController& pages, CleanupController& cleanup, PreviewArea& preview)
    : pages_(pages), cleanup_(cleanup), preview_(preview) {
  // Buttons, menu and keys share each command's action and so its state.
  GtkWidget* undo = icon_button("edit-undo-symbolic", _("Undo"), "page.undo");
  GtkWidget* redo = icon_button("edit-redo-symbolic", _("Redo"), "page.redo");
  GtkWidget* rotate = icon_button("object-rotate-right-symbolic", _("Rotate 90° clockwise"), "page.rotate-cw");
  GtkWidget* rotate_ccw =
      icon_button("object-rotate-left-symbolic", _("Rotate 90° counter-clockwise"), "page.rotate-ccw");
  // This creates fine_button_, which must exist before commands_ lists it below.
  build_fine_popover();
  GtkWidget* straighten = icon_button("straighten-symbolic", _("Straighten"), "cleanup.straighten");
  GtkWidget* autocrop = icon_button("zoom-fit-best-symbolic", _("Auto-crop borders"), "page.autocrop");
  GtkWidget* crop = icon_button("crop-symbolic", _("Crop manually"), "page.crop");
  // Kept as a field because update() rewrites its tooltip and the contrast popover is parented to
  // it when opened.
  contrast_button_ = icon_button("display-brightness-symbolic", _("Adjust contrast"), "page.contrast");
  // Delete stands apart from the editing tools, at the far end.
  GtkWidget* remove = icon_button("user-trash-symbolic", _("Delete page"), "page.delete");
  // Apply and Cancel stay out of commands_, so update() can show them while the commands are
  // hidden.
  apply_ = gtk_button_new_with_label(_("Apply"));
  gtk_actionable_set_action_name(GTK_ACTIONABLE(apply_), "page.apply-crop");
  gtk_widget_set_name(apply_, "page-apply-crop");
  gtk_widget_add_css_class(apply_, "suggested-action");
  cancel_ = gtk_button_new_with_label(_("Cancel"));
  gtk_actionable_set_action_name(GTK_ACTIONABLE(cancel_), "page.cancel-crop");
  gtk_widget_set_name(cancel_, "page-cancel-crop");

  // What crop mode asks of the user, in place of the tools.
  crop_hint_ = gtk_label_new(_("Drag over the part of the page to keep"));
  gtk_widget_set_name(crop_hint_, "page-crop-hint");
  gtk_label_set_wrap(GTK_LABEL(crop_hint_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(crop_hint_), 0.0f);
  gtk_widget_set_hexpand(crop_hint_, TRUE);

  // The order here is the packing order from the start of the bar. The loop below skips remove and
  // packs it at the end instead.
  commands_ = {undo, redo, rotate, rotate_ccw, fine_button_, straighten, autocrop, crop, contrast_button_, remove};
  bar_ = gtk_action_bar_new();
  for (GtkWidget* button : commands_)
    if (button != remove) gtk_action_bar_pack_start(GTK_ACTION_BAR(bar_), button);
  gtk_action_bar_pack_start(GTK_ACTION_BAR(bar_), crop_hint_);
  // Each pack_end call places its widget left of those packed before it, so the end of the bar
  // reads Cancel, Apply, Delete.
  gtk_action_bar_pack_end(GTK_ACTION_BAR(bar_), remove);
  // Cancel before Apply, as in every dialog.
  gtk_action_bar_pack_end(GTK_ACTION_BAR(bar_), apply_);
  gtk_action_bar_pack_end(GTK_ACTION_BAR(bar_), cancel_);

  // The contrast popover stays unparented here and is attached only when contrast_opened fires.
  build_contrast_popover();
  // The popover is parented to the Contrast button once opened; a button
  // must not be disposed with it still attached.
  g_signal_connect(contrast_button_, "destroy", G_CALLBACK(+[](GtkWidget* button, gpointer) {
                     // The next sibling is fetched before unparenting, because an unparented child
                     // no longer links to its siblings.
                     for (GtkWidget* child = gtk_widget_get_first_child(button); child;) {
                       GtkWidget* next = gtk_widget_get_next_sibling(child);
                       if (GTK_IS_POPOVER(child)) gtk_widget_unparent(child);
                       child = next;
                     }
                   }),
                   nullptr);

  // detach() disconnects these ids by index, so the order of this list must match the indices used
  // there.
  page_handlers_ = {
      pages_.changed.connect([this] { update(); }),
      pages_.contrast_value.connect([this](double value) {
        // Without this flag, the scale's value-changed handler would report the controller's own
        // value back to it as a user move.
        syncing_ = true;
        gtk_adjustment_set_value(contrast_adjustment_, value);
        syncing_ = false;
      }),
      pages_.contrast_opened.connect([this] {
        GtkWidget* popover = GTK_WIDGET(contrast_popover_);
        if (gtk_widget_get_parent(popover) != contrast_button_) {
          // GTK will not set a parent on a widget that already has one, so any other parent is
          // removed first.
          if (gtk_widget_get_parent(popover)) gtk_widget_unparent(popover);
          gtk_widget_set_parent(popover, contrast_button_);
        }
        gtk_popover_popup(contrast_popover_);
      }),
  };
  cleanup_handlers_ = {
      cleanup_.changed.connect([this] { update(); }),
      cleanup_.fine_angle.connect([this](double angle) {
        syncing_ = true;
        gtk_adjustment_set_value(fine_adjustment_, angle);
        syncing_ = false;
      }),
      cleanup_.fine_close.connect([this] {
        if (gtk_widget_get_visible(GTK_WIDGET(fine_popover_))) gtk_popover_popdown(fine_popover_);
      }),
      cleanup_.fine_open.connect([this] {
        // The popover opens only when the button can actually be used. If fine rotation is
        // disabled, or the button is hidden in crop mode, the request is ignored.
        if (gtk_widget_is_sensitive(fine_button_) && gtk_widget_get_mapped(fine_button_))
          gtk_menu_button_popup(GTK_MENU_BUTTON(fine_button_));
      }),
      cleanup_.view_rotation.connect([this](double angle, Rgb paper) { preview_.set_view_rotation(angle, paper); }),
      // Swap the turned stand-in for the page itself.
      cleanup_.fine_ended.connect([this] {
        if (preview_.view_rotation() == 0.0) return;
        if (pages_.has_page())
          pages_.show();
        else
          preview_.set_view_rotation(0.0, {});
      }),
  };
  gtk_widget_set_visible(apply_, FALSE);
  gtk_widget_set_visible(cancel_, FALSE);
  gtk_widget_set_visible(crop_hint_, FALSE);
  update();
}

// detach() runs first, so no handler can reach this object during teardown. Only the contrast
// popover and adjustment hold references sunk here. The fine popover belongs to its menu button.
PageBar::~PageBar() {
  detach();
  if (contrast_popover_) g_object_unref(contrast_popover_);
  if (contrast_adjustment_) g_object_unref(contrast_adjustment_);
}

void PageBar::detach() {
  // Repeat calls do nothing, and the flag also stops update() from touching the widgets.
  if (detached_) return;
  detached_ = true;
  // This removes every GTK handler connected with this object as its data: both scales, the
  // contrast popover's "closed", and the fine popover's "show" and "closed".
  for (GObject* object : handlers_) g_signal_handlers_disconnect_by_data(object, this);
  pages_.changed.disconnect(page_handlers_[0]);
  pages_.contrast_value.disconnect(page_handlers_[1]);
  pages_.contrast_opened.disconnect(page_handlers_[2]);
  cleanup_.changed.disconnect(cleanup_handlers_[0]);
  cleanup_.fine_angle.disconnect(cleanup_handlers_[1]);
  cleanup_.fine_close.disconnect(cleanup_handlers_[2]);
  cleanup_.fine_open.disconnect(cleanup_handlers_[3]);
  cleanup_.view_rotation.disconnect(cleanup_handlers_[4]);
  cleanup_.fine_ended.disconnect(cleanup_handlers_[5]);
}

void PageBar::update() {
  if (detached_) return;
  const bool cropping = pages_.cropping();
  for (GtkWidget* button : commands_) gtk_widget_set_visible(button, !cropping);
  // Apply follows its own state instead of the cropping flag, so it can stay hidden during crop
  // mode until the controller allows it.
  gtk_widget_set_visible(apply_, pages_.states().apply_crop);
  gtk_widget_set_visible(cancel_, cropping);
  gtk_widget_set_visible(crop_hint_, cropping);
  // A menu button cannot follow an action; it follows the same rule.
  gtk_widget_set_sensitive(fine_button_, cleanup_.fine_enabled());
  // Contrast does not apply to black and white pages; the tooltip says so.
  const bool mono = pages_.has_page() && !pages_.states().contrast && !cropping;
  gtk_widget_set_tooltip_text(contrast_button_, mono ? _("Contrast does not apply to black and white pages")
                                                     : _("Adjust contrast"));
  // The accessible name stays the same whichever tooltip is shown.
  label_accessible(contrast_button_, _("Adjust contrast"));
}

void PageBar::build_contrast_popover() {
  GtkWidget* popover = gtk_popover_new();
  GtkWidget* box = padded_box();
  GtkWidget* label = heading(_("Contrast"));

  // The range is −2 to 2, with steps of 0.05 and pages of 0.25. A page size of 0 lets the slider
  // reach the upper bound, and the two digits shown match the 0.05 step.
  GtkAdjustment* adjustment = gtk_adjustment_new(0.0, -2.0, 2.0, 0.05, 0.25, 0.0);
  GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adjustment);
  gtk_accessible_update_relation(GTK_ACCESSIBLE(scale), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr, -1);
  gtk_scale_set_draw_value(GTK_SCALE(scale), TRUE);
  gtk_range_set_show_fill_level(GTK_RANGE(scale), TRUE);
  gtk_scale_set_digits(GTK_SCALE(scale), 2);
  gtk_widget_set_size_request(scale, 200, -1);
  gtk_scale_add_mark(GTK_SCALE(scale), 0.0, GTK_POS_BOTTOM, "0");
  g_signal_connect(scale, "value-changed", G_CALLBACK(+[](GtkRange* range, PageBar* self) {
                     if (!self->syncing_) self->pages_.contrast_moved(gtk_range_get_value(range));
                   }),
                   this);
  // Recorded so that detach() can disconnect this handler by its data.
  handlers_.push_back(G_OBJECT(scale));

  gtk_box_append(GTK_BOX(box), label);
  gtk_box_append(GTK_BOX(box), scale);
  gtk_box_append(GTK_BOX(box), reset_row(adjustment));
  gtk_popover_set_child(GTK_POPOVER(popover), box);
  g_signal_connect_swapped(popover, "closed", G_CALLBACK(+[](PageBar* self) { self->pages_.contrast_closed(); }),
                           this);
  handlers_.push_back(G_OBJECT(popover));
  // Sinking makes PageBar hold one reference to each object. The popover has no parent until it is
  // first opened, and the destructor releases both references.
  contrast_popover_ = GTK_POPOVER(g_object_ref_sink(popover));
  contrast_adjustment_ = GTK_ADJUSTMENT(g_object_ref_sink(adjustment));
}

void PageBar::build_fine_popover() {
  fine_button_ = gtk_menu_button_new();
  gtk_widget_set_tooltip_text(fine_button_, _("Rotate by a few degrees"));
  label_accessible(fine_button_, _("Rotate by a few degrees"));
  gtk_widget_set_name(fine_button_, "cleanup-fine-rotate");
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(fine_button_), "rotate-fine-symbolic");

  GtkWidget* box = padded_box();
  GtkWidget* label = heading(_("Rotation"));
  // The range runs from −kFineRotateLimit to +kFineRotateLimit in kFineRotateStep steps, with a
  // page increment of 1.0 degree.
  fine_adjustment_ = gtk_adjustment_new(0.0, -kFineRotateLimit, kFineRotateLimit, kFineRotateStep, 1.0, 0.0);
  GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, fine_adjustment_);
  gtk_scale_set_draw_value(GTK_SCALE(scale), TRUE);
  gtk_scale_set_digits(GTK_SCALE(scale), 1);
  // The label shows one decimal place with a degree sign; GTK frees the string returned by
  // g_strdup_printf.
  gtk_scale_set_format_value_func(
      GTK_SCALE(scale), [](GtkScale*, double value, gpointer) { return g_strdup_printf("%.1f°", value); }, nullptr,
      nullptr);
  gtk_widget_set_size_request(scale, 260, -1);
  gtk_scale_add_mark(GTK_SCALE(scale), 0.0, GTK_POS_BOTTOM, "0°");
  gtk_accessible_update_property(GTK_ACCESSIBLE(scale), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Rotation angle"), -1);
  g_signal_connect(scale, "value-changed", G_CALLBACK(+[](GtkRange* range, PageBar* self) {
                     if (!self->syncing_) self->cleanup_.fine_moved(gtk_range_get_value(range));
                   }),
                   this);
  handlers_.push_back(G_OBJECT(scale));

  gtk_box_append(GTK_BOX(box), label);
  gtk_box_append(GTK_BOX(box), scale);
  gtk_box_append(GTK_BOX(box), reset_row(fine_adjustment_));
  fine_popover_ = GTK_POPOVER(gtk_popover_new());
  gtk_popover_set_child(fine_popover_, box);
  // With no page, the popover's contents are made insensitive and nothing starts. Otherwise any
  // crop is cancelled first, and the cleanup controller gets the preview's current image to turn.
  g_signal_connect_swapped(fine_popover_, "show", G_CALLBACK(+[](PageBar* self) {
                             const bool have_page = self->pages_.has_page();
                             gtk_widget_set_sensitive(gtk_popover_get_child(self->fine_popover_), have_page);
                             if (!have_page) return;
                             self->pages_.cancel_crop();
                             self->cleanup_.fine_opened(self->preview_.get_image());
                           }),
                           this);
  g_signal_connect_swapped(fine_popover_, "closed", G_CALLBACK(+[](PageBar* self) { self->cleanup_.fine_closed(); }),
                           this);
  handlers_.push_back(G_OBJECT(fine_popover_));
  // The menu button takes ownership of the popover, which is why this popover is not ref-sunk like
  // the contrast one.
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(fine_button_), GTK_WIDGET(fine_popover_));
}

}  // namespace scanner
