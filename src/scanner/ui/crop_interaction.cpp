// Pointer handling of the crop rectangle: what a press would do (and the
// cursor that says so), and the drag that draws, resizes or moves it.
#include "scanner/ui/preview_impl.h"

namespace scanner {

Hit PreviewArea::Impl::_hit_test(double mx, double my) {
  if (!_crop_sel || !_ensure_fit()) return {};
  return hit_test(_widget_rect(), mx, my);
}

void PreviewArea::Impl::_update_cursor(double x, double y) {
  if (!_crop_mode) return;
  set_cursor(hit_cursor(_hit_test(x, y)));
}

void PreviewArea::Impl::_on_motion(GtkEventControllerMotion*, double x, double y) { _update_cursor(x, y); }

void PreviewArea::Impl::_on_motion_leave(GtkEventControllerMotion*) {
  if (_crop_mode) set_cursor("crosshair");
}

void PreviewArea::Impl::_drag_begin(GtkGestureDrag*, double x, double y) {
  // No preview yet (the area shows "Loading…") or no size: the whole gesture is ignored.
  if (!_crop_mode || !_ensure_fit()) return;
  // The keys go on from where the pointer left the selection.
  gtk_widget_grab_focus(area.get());
  const PointD press = _to_image(x, y);
  const Hit hit = _crop_sel ? _hit_test(x, y) : Hit{};
  _drag = begin_drag(_crop_sel, hit, {x, y}, press);
  if (_drag->mode == DragMode::New) _notify_crop();
}

void PreviewArea::Impl::_drag_to(double ox, double oy) {
  const PointD p = _to_image(_drag->origin.x + ox, _drag->origin.y + oy);
  _crop_sel = drag_selection(*_drag, p, pw(), ph());
}

void PreviewArea::Impl::_drag_update(GtkGestureDrag*, double ox, double oy) {
  if (!_crop_mode || !_drag) return;
  _drag_to(ox, oy);
  gtk_widget_queue_draw(area.get());
}

void PreviewArea::Impl::_drag_end(GtkGestureDrag*, double ox, double oy) {
  if (!_crop_mode || !_drag) return;
  _drag_to(ox, oy);
  const PointD release{_drag->origin.x + ox, _drag->origin.y + oy};
  _drag.reset();
  if (_crop_sel && selection_too_small(*_crop_sel)) _crop_sel.reset();
  gtk_widget_queue_draw(area.get());
  _notify_crop();
  if (_crop_sel)
    _update_cursor(release.x, release.y);
  else
    set_cursor("crosshair");
}

gboolean PreviewArea::Impl::_on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state) {
  if (!_crop_mode || !_crop_sel || !_pixbuf || _drag) return FALSE;
  int dx = 0, dy = 0;
  switch (keyval) {
    case GDK_KEY_Left: case GDK_KEY_KP_Left: dx = -1; break;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: dx = 1; break;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: dy = -1; break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: dy = 1; break;
    default: return FALSE;
  }
  const bool resize = (state & GDK_SHIFT_MASK) != 0;
  const bool fine = (state & GDK_CONTROL_MASK) != 0;
  _crop_sel = nudge_selection(*_crop_sel, dx, dy, resize, fine, pw(), ph());
  gtk_widget_queue_draw(area.get());
  _notify_crop();
  return TRUE;
}

}  // namespace scanner
