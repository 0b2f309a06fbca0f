// Internals of PreviewArea, shared by preview.cpp, crop_interaction.cpp and
// the tests that look at the state behind the widget.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

#include "scanner/ui/gobject_util.h"
#include "scanner/ui/preview.h"
#include "scanner/ui/preview_geometry.h"

namespace scanner {

// The preview of an image: at most PREVIEW_MAX_DIM on the longer side
// (Lanczos), as a pixel buffer. Runs on any thread; full reference, or null
// for an image without pixels.
GdkPixbuf* generate_preview(const ImagePtr& image);

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// The preview scaled to the fitted size, ready to paint: a cairo image
// surface, so that a frame only composites it.
struct ScaledFrame {
  std::shared_ptr<cairo_surface_t> surface;
  int width = 0, height = 0;
  explicit operator bool() const { return static_cast<bool>(surface); }
};

// Bilinear scaling of `pixbuf` to width x height (as gdk_pixbuf_scale_simple
// does it), converted to a cairo surface. Uses both cores for large frames.
ScaledFrame scale_for_frame(GdkPixbuf* pixbuf, int width, int height);

struct PreviewArea::Impl {
  Impl();
  ~Impl();

  // ---- widgets ----
  GObjectPtr<GtkWidget> area;  // the GtkDrawingArea
  GtkGestureDrag* drag_gesture = nullptr;           // owned by the area
  GtkEventController* motion_controller = nullptr;  // owned by the area
  GtkEventController* key_controller = nullptr;     // owned by the area

  // ---- state ----
  ImagePtr _image;
  GObjectPtr<GdkPixbuf> _pixbuf;
  FitRect _fit;
  ScaledFrame _scaled;
  bool _crop_mode = false;
  std::optional<Selection> _crop_sel;
  // _drag_origin, _drag_mode, _drag_fixed, _drag_axis and _drag_image_origin
  // together; nothing while no drag is under way.
  std::optional<Drag> _drag;
  std::function<void()> _on_crop_changed;
  // A crop begun before the preview arrived: its selection is set on arrival.
  bool _crop_start_pending = false;
  unsigned _preview_gen = 0;
  double _view_degrees = 0.0;  // see PreviewArea::set_view_rotation
  Rgb _view_fill{255, 255, 255};
  // Tests read these two: how often _scaled was made, and how many stale
  // previews arrived and were dropped.
  unsigned scaled_builds = 0;
  unsigned stale_dropped = 0;

  // ---- background work ----
  AliveToken alive = make_alive_token();

  int pw() const { return _pixbuf ? gdk_pixbuf_get_width(_pixbuf.get()) : 0; }
  int ph() const { return _pixbuf ? gdk_pixbuf_get_height(_pixbuf.get()) : 0; }

  void set_image(ImagePtr image);
  void set_crop_mode(bool active);
  void begin_crop();
  std::optional<Box> crop_selection() const;
  std::optional<Box> apply_crop();
  void set_cursor(const char* name);

  void _set_preview_pixbuf(const GObjectPtr<GdkPixbuf>& pixbuf, unsigned gen);
  void _reset_crop();
  // The selection a crop starts with: the automatic crop box, or the page.
  void _start_selection();
  void _notify_crop();
  void _draw(cairo_t* cr, int width, int height);
  void _draw_turned(cairo_t* cr, int width, int height);
  bool _ensure_fit();
  PointD _to_widget(double ix, double iy) const { return to_widget(_fit, pw(), ph(), ix, iy); }
  PointD _to_image(double wx, double wy) const { return to_image(_fit, pw(), ph(), wx, wy); }
  Box _widget_rect() const { return widget_rect(_fit, pw(), ph(), *_crop_sel); }

  // ---- crop interaction (crop_interaction.cpp) ----
  Hit _hit_test(double mx, double my);
  void _update_cursor(double x, double y);
  void _on_motion(GtkEventControllerMotion*, double x, double y);
  void _on_motion_leave(GtkEventControllerMotion*);
  void _drag_begin(GtkGestureDrag*, double x, double y);
  void _drag_update(GtkGestureDrag*, double ox, double oy);
  void _drag_end(GtkGestureDrag*, double ox, double oy);
  // The selection for the pointer at the press point plus (ox, oy).
  void _drag_to(double ox, double oy);
  // Arrow keys in crop mode: move the selection, or its corner with Shift.
  gboolean _on_key_pressed(GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state);
};

}  // namespace scanner
