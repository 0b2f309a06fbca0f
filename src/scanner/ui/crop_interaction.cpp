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

}  // namespace scanner
