// Page clean-up commands: Straighten, rotation by a few degrees, Remove
// blank pages, and the clean-up of arriving pages.
#include "scanner/ui/window_cleanup.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/image/cleanup.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/image/thumbnail.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

GtkWidget* labelled(GtkWidget* widget, const char* name) {
  gtk_widget_set_tooltip_text(widget, name);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  return widget;
}

Rgb as_rgb(const PixelValue& value, PixelKind kind) {
  if (kind == PixelKind::Gray8) return {value[0], value[0], value[0]};
  return {value[0], value[1], value[2]};
}

}  // namespace

CleanupCommands::CleanupCommands(ScannerWindow& window) : _w(window) {
  connect<&CleanupCommands::_on_window_destroy>(_w._window, "destroy", this);
}

CleanupCommands::~CleanupCommands() {
  if (_fine_debounce) g_source_remove(_fine_debounce);
}

void CleanupCommands::_on_window_destroy(GtkWidget*) {
  if (_fine_debounce) {
    g_source_remove(_fine_debounce);
    _fine_debounce = 0;
  }
  _fine.reset();
  if (_fine_popover) g_signal_handlers_disconnect_by_data(_fine_popover, this);
}

void CleanupCommands::add_actions() {
  _act_straighten = add_action<&CleanupCommands::on_straighten>("straighten");
  _act_remove_blank = add_action<&CleanupCommands::on_remove_blank_pages>("remove-blank-pages");
}

template <auto Method>
GSimpleAction* CleanupCommands::add_action(const char* name) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  connect<Method>(action, "activate", this);
  g_action_map_add_action(G_ACTION_MAP(_w._window), G_ACTION(action));
  g_object_unref(action);  // the window's action map keeps it
  return action;
}

GtkWidget* CleanupCommands::straighten_button() {
  if (!_straighten_button) {
    _straighten_button = labelled(gtk_button_new_from_icon_name("straighten-symbolic"), _("Straighten"));
    gtk_actionable_set_action_name(GTK_ACTIONABLE(_straighten_button), "win.straighten");
  }
  return _straighten_button;
}

GtkWidget* CleanupCommands::fine_rotate_button() {
  if (_fine_button) return _fine_button;
  _fine_button = labelled(gtk_menu_button_new(), _("Rotate by a few degrees"));
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(_fine_button), "rotate-fine-symbolic");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 12);
  gtk_widget_set_margin_bottom(box, 12);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  GtkWidget* label = gtk_label_new(_("Rotation"));
  gtk_widget_add_css_class(label, "heading");

  _fine_adjustment = gtk_adjustment_new(0.0, -kFineRotateLimit, kFineRotateLimit, kFineRotateStep, 1.0, 0.0);
  GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, _fine_adjustment);
  gtk_scale_set_draw_value(GTK_SCALE(scale), TRUE);
  gtk_scale_set_digits(GTK_SCALE(scale), 1);
  gtk_scale_set_format_value_func(
      GTK_SCALE(scale), [](GtkScale*, double value, gpointer) { return g_strdup_printf("%.1f°", value); }, nullptr,
      nullptr);
  gtk_widget_set_size_request(scale, 260, -1);
  gtk_scale_add_mark(GTK_SCALE(scale), 0.0, GTK_POS_BOTTOM, "0°");
  gtk_accessible_update_property(GTK_ACCESSIBLE(scale), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Rotation angle"), -1);
  connect<&CleanupCommands::_on_fine_angle_changed>(scale, "value-changed", this);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* reset = gtk_button_new_with_label(_("Reset"));
  connect<&CleanupCommands::_on_fine_reset>(reset, "clicked", this);
  gtk_box_append(GTK_BOX(buttons), reset);

  gtk_box_append(GTK_BOX(box), label);
  gtk_box_append(GTK_BOX(box), scale);
  gtk_box_append(GTK_BOX(box), buttons);
  _fine_popover = GTK_POPOVER(gtk_popover_new());
  gtk_popover_set_child(_fine_popover, box);
  connect<&CleanupCommands::_on_fine_shown>(_fine_popover, "show", this);
  connect<&CleanupCommands::_on_fine_closed>(_fine_popover, "closed", this);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(_fine_button), GTK_WIDGET(_fine_popover));
  return _fine_button;
}

int CleanupCommands::_page_of(const StoredImagePtr& image) const {
  for (int i = 0; i < _w._batch->size(); ++i)
    if (_w._batch->page(i).image == image) return i;
  return -1;
}

void CleanupCommands::_set_page_image(int index, ImagePtr image, bool push) {
  Batch& batch = *_w._batch;
  if (push) {
    batch.edit(index, image);
  } else {
    batch.replace(index, image);
  }
  try {
    const ImagePtr shown = display_image(image, batch.page(index).contrast);
    batch.set_thumbnail(index, thumbnail_image(shown, THUMB_WIDTH));
    // While the popover is open the preview shows its own turned stand-in.
    if (index == _w._selected && !(_fine && _fine->open)) _w._preview->set_image(shown);
  } catch (const std::bad_alloc&) {
    // The page changed; only its pictures are behind until it is shown again.
  }
  _w._update_undo_sensitivity();
}

// ---- arriving pages ----

ArrivalCleanup CleanupCommands::arrival_options(int resolution) const {
  return {_w._settings.straighten_automatically, _w._settings.skip_blank_pages, resolution};
}

void CleanupCommands::note_skipped() { ++_skipped; }

void CleanupCommands::report_skipped() {
  if (_skipped == 0) return;
  const char* text = ngettext("Skipped %d blank page", "Skipped %d blank pages", _skipped);
  _w._toast(format_message(text, _skipped));
  _skipped = 0;
}

// ---- straighten ----

void CleanupCommands::on_straighten(GSimpleAction*, GVariant*) {
  if (!_w._has_selected_page()) return;
  _w._set_crop_mode(false);
  // The shortcut works with the popover open: its edit ends first.
  if (_fine_popover && gtk_widget_get_visible(GTK_WIDGET(_fine_popover))) gtk_popover_popdown(_fine_popover);
  // Pixels on disk are read back first; the page must still be on show then.
  _w._with_selected_image([this](int position, const ImagePtr& image) {
    StoredImagePtr original = _w._batch->page(position).image;
    // One at a time: a second press waits for the first result.
    _straightening = true;
    _w._update_edit_actions();
    std::thread([ref = _w._ref(), image = ImagePtr(image), original = std::move(original)]() mutable {
      std::optional<Straightened> result;
      try {
        result = straighten(image);
        // Already level: the page is left as it is.
        if (result && result->image == image) result->image = nullptr;
      } catch (const std::exception&) {
        // Out of memory: handled as a page without an angle; nothing changes.
      }
      image.reset();
      ref.post([original = std::move(original), result = std::move(result)](ScannerWindow& w) mutable {
        w._cleanup->_straighten_done(std::move(original), std::move(result));
      });
    }).detach();
  });
}

void CleanupCommands::_straighten_done(StoredImagePtr original, std::optional<Straightened> result) {
  _straightening = false;
  _w._update_edit_actions();
  if (!result) {
    _w._toast(_("No text lines found to straighten by"));
    return;
  }
  // A page edited or deleted meanwhile keeps what the user did to it.
  const int index = _page_of(original);
  if (index < 0) return;
  if (!result->image) {
    _w._toast(_("The page is already straight"));
    return;
  }
  _set_page_image(index, std::move(result->image), true);
}

// ---- rotation by a few degrees ----

void CleanupCommands::_on_fine_shown(GtkWidget*) {
  const bool have_page = _w._has_selected_page();
  gtk_widget_set_sensitive(gtk_popover_get_child(_fine_popover), have_page);
  if (!have_page) return;
  _w._set_crop_mode(false);
  const Page& page = _w._batch->page(_w._selected);
  // Opened again before the last turn landed: the same edit goes on.
  if (_fine && page.image == _fine->handle) {
    _fine->open = true;
    return;
  }
  _end_fine_session();
  const ImagePtr shown = _w._preview->get_image();
  FineSession session;
  session.id = ++_fine_sessions;
  session.handle = page.image;
  // The page on show is held in memory; until it is back from the disk,
  // the first turn waits for it (see _apply_fine_angle).
  session.base = session.current = page.image->peek();
  if (shown) session.paper = as_rgb(paper_colour(shown), shown->kind());
  _fine = session;
  _syncing_slider = true;
  gtk_adjustment_set_value(_fine_adjustment, 0.0);
  _syncing_slider = false;
}

void CleanupCommands::_on_fine_angle_changed(GtkRange* scale) {
  if (_syncing_slider || !_fine) return;
  // The preview turns at once; the page itself once the slider rests.
  _w._preview->set_view_rotation(gtk_range_get_value(scale), _fine->paper);
  if (_fine_debounce) g_source_remove(_fine_debounce);
  _fine_debounce = g_timeout_add(
      kFineRotateDebounceMs,
      [](gpointer self) -> gboolean { return static_cast<CleanupCommands*>(self)->_apply_fine_angle(); }, this);
}

void CleanupCommands::_on_fine_reset(GtkButton*) { gtk_adjustment_set_value(_fine_adjustment, 0.0); }

gboolean CleanupCommands::_apply_fine_angle() {
  _fine_debounce = 0;
  if (!_fine) return G_SOURCE_REMOVE;
  if (!_fine->base) {
    const int index = _page_of(_fine->handle);
    if (index < 0) return G_SOURCE_REMOVE;
    _fine->waiting = true;
    _w._batch->with_image(_w._batch->page(index).id, [this, alive = AliveWeak(_w._alive), session = _fine->id,
                                                      handle = _fine->handle](ImagePtr image) {
      if (!alive.lock() || !_fine || _fine->id != session) return;
      if (!image || _page_of(handle) < 0) {
        _fine->waiting = false;
        _end_fine_session();
        return;
      }
      _fine->base = _fine->current = std::move(image);
      _apply_fine_angle();
    });
    return G_SOURCE_REMOVE;
  }
  const double angle = gtk_adjustment_get_value(_fine_adjustment);
  const unsigned request = ++_fine->requested;
  _fine->waiting = true;
  std::thread([ref = _w._ref(), base = _fine->base, angle, session = _fine->id, request] {
    ImagePtr turned;
    try {
      turned = rotate_angle(base, angle);
    } catch (const std::exception&) {
      // Out of memory: the page stays as it was.
    }
    ref.post([session, request, turned = std::move(turned)](ScannerWindow& w) mutable {
      w._cleanup->_fine_turned(session, request, std::move(turned));
    });
  }).detach();
  return G_SOURCE_REMOVE;
}

void CleanupCommands::_fine_turned(unsigned session, unsigned request, ImagePtr turned) {
  // Only the newest turn of the running edit lands.
  if (!_fine || _fine->id != session || _fine->requested != request) return;
  _fine->waiting = false;
  const int index = _page_of(_fine->handle);
  if (index < 0 || !turned) {
    // The page was edited or deleted meanwhile (or memory ran out).
    _end_fine_session();
    return;
  }
  if (turned != _fine->current) {
    // The first turn of an edit leaves its one undo entry.
    _set_page_image(index, turned, !_fine->pushed);
    _fine->pushed = true;
    _fine->current = std::move(turned);
    _fine->handle = _w._batch->page(index).image;
  }
  if (!_fine->open) _end_fine_session();
}

void CleanupCommands::_on_fine_closed(GtkPopover*) {
  if (!_fine) return;
  _fine->open = false;
  if (_fine_debounce) {
    // The slider's last position still counts.
    g_source_remove(_fine_debounce);
    _apply_fine_angle();
  }
  if (!_fine->waiting) _end_fine_session();
}

void CleanupCommands::_end_fine_session() {
  if (!_fine) return;
  _fine.reset();
  // Swap the turned stand-in for the page itself.
  if (_w._preview->view_rotation() != 0.0) {
    if (_w._has_selected_page())
      _w._refresh_preview();
    else
      _w._preview->set_view_rotation(0.0, {});
  }
}

// ---- blank pages ----

void CleanupCommands::on_remove_blank_pages(GSimpleAction*, GVariant*) {
  if (_w._batch->empty()) {
    _w._toast(_("No blank pages found"));
    return;
  }
  g_simple_action_set_enabled(_act_remove_blank, FALSE);
  // Pages on disk are read back one at a time on the worker.
  std::thread([ref = _w._ref(), pages = _w._batch->snapshot()] {
    std::vector<StoredImagePtr> blank;
    for (const PageSnapshot& page : pages) {
      try {
        if (is_blank(page.image->load(), page.resolution)) blank.push_back(page.image);
      } catch (const std::exception&) {
        // Unreadable or too large for memory now: not offered.
      }
    }
    ref.post([blank = std::move(blank)](ScannerWindow& w) mutable {
      w._cleanup->_blank_pages_found(std::move(blank));
    });
  }).detach();
}

void CleanupCommands::_blank_pages_found(std::vector<StoredImagePtr> blank) {
  g_simple_action_set_enabled(_act_remove_blank, TRUE);
  // Pages edited or deleted meanwhile are not offered.
  blank.erase(std::remove_if(blank.begin(), blank.end(), [&](const StoredImagePtr& i) { return _page_of(i) < 0; }),
              blank.end());
  if (blank.empty()) {
    _w._toast(_("No blank pages found"));
    return;
  }
  const int n = static_cast<int>(blank.size());
  const char* body =
      ngettext("Found %d blank page. Remove it from the batch?", "Found %d blank pages. Remove them from the batch?", n);
  AlertDialog* dialog = alert_dialog_new(_w._window, _("Remove blank pages"), format_message(body, n));
  alert_dialog_add_response(dialog, "cancel", _("Cancel"));
  alert_dialog_add_response(dialog, "remove", _("Remove"));
  alert_dialog_set_default_response(dialog, "cancel");
  alert_dialog_set_close_response(dialog, "cancel");
  alert_dialog_set_response_appearance(dialog, "remove", ADW_RESPONSE_DESTRUCTIVE);
  on_response(dialog, _w._alive, [this, blank = std::move(blank)](AlertDialog* d, const char* response) {
    _remove_blank_response(d, response, blank);
  });
  alert_dialog_present(dialog);
}

void CleanupCommands::_remove_blank_response(AlertDialog*, const char* response,
                                             std::vector<StoredImagePtr> blank) {
  if (g_strcmp0(response, "remove") != 0) return;
  std::vector<int> indices;
  for (const StoredImagePtr& image : blank)
    if (const int index = _page_of(image); index >= 0) indices.push_back(index);
  if (!indices.empty()) _w._delete_response(nullptr, "delete", std::move(indices));
}

}  // namespace scanner
