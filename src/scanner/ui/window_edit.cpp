// Page editing: undo and redo, rotations, crops, the contrast popover.
#include "scanner/base/i18n.h"
#include "scanner/image/ops.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/image/thumbnail.h"
#include "scanner/image/autocrop.h"
#include "scanner/ui/window.h"
#include "scanner/ui/window_cleanup.h"

namespace scanner {

namespace {

// Slider stillness before preview and thumbnail are refreshed, in ms.
constexpr guint kContrastDebounceMs = 150;

}  // namespace

bool ScannerWindow::_has_selected_page() const { return _batch->valid(_selected); }

void ScannerWindow::_push_undo() {
  if (!_has_selected_page()) return;
  _batch->push_undo(_selected);
  // Slider moves after another edit make an entry of their own.
  _contrast_entry_pending = true;
  _update_undo_sensitivity();
}

void ScannerWindow::_update_undo_sensitivity() { _update_edit_actions(); }

void ScannerWindow::_with_selected_image(std::function<void(int, const ImagePtr&)> fn) {
  if (!_has_selected_page()) return;
  const PageId id = _batch->page(_selected).id;
  // A damaged page shows nothing, not the page shown before it.
  auto unreadable = [this] {
    _preview->set_image(nullptr);
    _toast(format_message(_("Page “%1$s” could not be read"), _batch->page(_selected).name.c_str()));
  };
  if (_batch->unreadable(_selected)) {
    unreadable();
    return;
  }
  _batch->with_image(id, [this, id, unreadable, alive = AliveWeak(_alive), fn = std::move(fn)](ImagePtr image) {
    if (!alive.lock() || !_has_selected_page() || _batch->page(_selected).id != id) return;
    if (!image) {
      if (_batch->unreadable(_selected)) {
        unreadable();
      } else {
        _toast(_("This page could not be read back from disk"));
      }
      return;
    }
    fn(_selected, image);
  });
}

void ScannerWindow::_show_selected_page() {
  _with_selected_image([this](int position, const ImagePtr& image) {
    try {
      // One display image serves preview and thumbnail: it is the costly part.
      ImagePtr shown = display_image(image, _batch->page(position).contrast);
      _preview->set_image(shown);
      _batch->set_thumbnail(position, thumbnail_image(shown, THUMB_WIDTH));
    } catch (const std::bad_alloc&) {
      _toast(_("Not enough memory to show this page"));
    }
  });
}

void ScannerWindow::_edit_selected(const char* no_memory, std::function<ImagePtr(const ImagePtr&)> op) {
  _with_selected_image([this, no_memory, op = std::move(op)](int position, const ImagePtr& image) {
    ImagePtr edited;
    try {
      edited = op(image);
    } catch (const std::bad_alloc&) {
      _toast(no_memory);
      return;
    }
    _batch->edit(position, std::move(edited));
    _contrast_entry_pending = true;
    _update_undo_sensitivity();
    _show_selected_page();
  });
}

void ScannerWindow::on_undo(GtkButton*) {
  if (!_has_selected_page() || !_batch->undo(_selected)) return;
  _show_selected_page();
  _sync_contrast_slider();
  _update_undo_sensitivity();
}

void ScannerWindow::on_redo(GtkButton*) {
  if (!_has_selected_page() || !_batch->redo(_selected)) return;
  _show_selected_page();
  _sync_contrast_slider();
  _update_undo_sensitivity();
}

void ScannerWindow::on_rotate(GtkButton*) {
  _edit_selected(_("Not enough memory to rotate this page"), [](const ImagePtr& image) { return rotate_cw(image); });
}

void ScannerWindow::on_rotate_ccw(GtkButton*) {
  _edit_selected(_("Not enough memory to rotate this page"), [](const ImagePtr& image) { return rotate_ccw(image); });
}

void ScannerWindow::on_autocrop(GtkButton*) {
  // The entry is pushed even when there is nothing to trim.
  _edit_selected(_("Not enough memory to crop this page"), [](const ImagePtr& image) { return autocrop(image); });
}

void ScannerWindow::on_crop(GtkButton*) {
  // Starts from a selection, so that the keys have something to move.
  _preview->begin_crop();
  _update_crop_buttons();
  gtk_widget_grab_focus(_preview->widget());
}

void ScannerWindow::_set_crop_mode(bool active) {
  _preview->set_crop_mode(active);
  _update_crop_buttons();
}

void ScannerWindow::_update_crop_buttons() {
  const bool active = _preview->is_crop_mode();
  const bool has_selection = _preview->crop_selection().has_value();
  for (GtkWidget* button : {_btn_undo, _btn_redo, _btn_rotate, _btn_rotate_ccw, _cleanup->fine_rotate_button(),
                            _cleanup->straighten_button(), _btn_autocrop, _btn_crop, _btn_contrast, _btn_delete}) {
    gtk_widget_set_visible(button, !active);
  }
  gtk_widget_set_visible(_btn_apply, active && has_selection);
  gtk_widget_set_visible(_btn_cancel, active);
  _update_edit_actions();
}

void ScannerWindow::on_apply_crop(GtkButton*) {
  // The preview shows the display image, which has the stored image's
  // size, so its box fits the stored image as it is.
  const std::optional<Box> box = _preview->apply_crop();
  // A selection of the whole page crops nothing: no history entry.
  const bool whole = box && _has_selected_page() &&
                     *box == Box{0, 0, _batch->page(_selected).image->width(), _batch->page(_selected).image->height()};
  if (box && !whole && _has_selected_page()) {
    _edit_selected(_("Not enough memory to crop this page"),
                   [box = *box](const ImagePtr& image) { return crop(image, box); });
  }
  _set_crop_mode(false);
}

void ScannerWindow::_on_cancel_crop(GtkButton*) { _set_crop_mode(false); }

std::pair<GtkPopover*, GtkAdjustment*> ScannerWindow::_build_contrast_popover() {
  GtkWidget* popover = gtk_popover_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 12);
  gtk_widget_set_margin_bottom(box, 12);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);

  GtkWidget* label = gtk_label_new(_("Contrast"));
  gtk_widget_add_css_class(label, "heading");

  GtkAdjustment* adjustment = gtk_adjustment_new(0.0, -2.0, 2.0, 0.05, 0.25, 0.0);
  GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adjustment);
  gtk_accessible_update_relation(GTK_ACCESSIBLE(scale), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr, -1);
  gtk_scale_set_draw_value(GTK_SCALE(scale), TRUE);
  gtk_range_set_show_fill_level(GTK_RANGE(scale), TRUE);
  gtk_scale_set_digits(GTK_SCALE(scale), 2);
  gtk_widget_set_size_request(scale, 200, -1);
  gtk_scale_add_mark(GTK_SCALE(scale), 0.0, GTK_POS_BOTTOM, "0");
  connect<&ScannerWindow::_on_contrast_changed>(scale, "value-changed", this);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* reset = gtk_button_new_with_label(_("Reset"));
  g_signal_connect_swapped(reset, "clicked", G_CALLBACK(+[](GtkAdjustment* adj) {
                             gtk_adjustment_set_value(adj, 0.0);
                           }),
                           adjustment);
  gtk_box_append(GTK_BOX(buttons), reset);

  gtk_box_append(GTK_BOX(box), label);
  gtk_box_append(GTK_BOX(box), scale);
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_popover_set_child(GTK_POPOVER(popover), box);
  g_signal_connect_swapped(popover, "closed", G_CALLBACK(+[](ScannerWindow* self) {
                             self->_contrast_entry_pending = false;
                           }),
                           this);
  return {GTK_POPOVER(popover), adjustment};
}

void ScannerWindow::_sync_contrast_slider() {
  if (!_has_selected_page() || !_contrast_popover) return;
  _syncing_contrast = true;
  gtk_adjustment_set_value(_contrast_adjustment, _batch->page(_selected).contrast);
  _syncing_contrast = false;
  // The next move starts a new entry from the state shown now.
  _contrast_entry_pending = true;
}

void ScannerWindow::_on_contrast(GtkButton* button) {
  if (!_has_selected_page() || _batch->page(_selected).image->kind() == PixelKind::Mono1) return;
  // The entry comes with the first real change: only looking leaves none.
  _sync_contrast_slider();
  GtkWidget* popover = GTK_WIDGET(_contrast_popover);
  GtkWidget* anchor = GTK_WIDGET(button ? button : GTK_BUTTON(_btn_contrast));
  if (gtk_widget_get_parent(popover) != anchor) {
    if (gtk_widget_get_parent(popover)) gtk_widget_unparent(popover);
    gtk_widget_set_parent(popover, anchor);
  }
  gtk_popover_popup(_contrast_popover);
}

void ScannerWindow::_on_contrast_changed(GtkRange* scale) {
  if (_syncing_contrast || !_has_selected_page()) return;
  const double value = gtk_range_get_value(scale);
  if (value == _batch->page(_selected).contrast) return;
  if (_contrast_entry_pending) {
    // One entry for all the moves of one opening: Undo returns to before it.
    _push_undo();
    _contrast_entry_pending = false;
  }
  _batch->set_contrast(_selected, value);
  // The costly refresh waits until the slider has been still for a while.
  if (_contrast_debounce) g_source_remove(_contrast_debounce);
  _contrast_debounce = g_timeout_add(
      kContrastDebounceMs,
      [](gpointer self) -> gboolean { return static_cast<ScannerWindow*>(self)->_apply_contrast_debounced(); },
      this);
}

gboolean ScannerWindow::_apply_contrast_debounced() {
  _contrast_debounce = 0;
  _show_selected_page();
  return G_SOURCE_REMOVE;
}

}  // namespace scanner
