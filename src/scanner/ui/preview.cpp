// The preview area: shows the current image scaled into the widget, makes
// the scaled-down preview on a background thread per image, and draws the
// crop selection. The pointer handling lives in crop_interaction.cpp.
#include "scanner/ui/preview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <thread>

#include "scanner/base/i18n.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/ui/preview_impl.h"
#include "scanner/ui/pixbuf.h"
#include "scanner/image/autocrop.h"

namespace scanner {

// The build fails if HIT_MARGIN and kHitMargin differ, so code using either name sees the same
// margin.
static_assert(HIT_MARGIN == kHitMargin, "the hit test uses HIT_MARGIN");

namespace {

constexpr double kBackground[3] = {0.12, 0.12, 0.13};
// N_ only marks the string for extraction; _draw translates it each time it paints.
constexpr const char* kLoadingText = N_("Loading\u2026");

}  // namespace

// ---- pixel work ----

GdkPixbuf* generate_preview(const ImagePtr& image) {
  // A null or empty image has no preview: the caller gets null, and _set_preview_pixbuf then
  // installs nothing.
  if (!image || image->width() <= 0 || image->height() <= 0) return nullptr;
  const SizeI size = preview_size(image->width(), image->height(), PREVIEW_MAX_DIM);
  // When preview_size leaves the size unchanged, the image is converted as it is and the Lanczos
  // pass is skipped.
  const ImagePtr small =
      size == SizeI{image->width(), image->height()} ? image : resize_lanczos(image, size.width, size.height);
  return image_to_pixbuf(small);
}

namespace {

// Packed RGB(A) rows to cairo's native 32-bit pixels (alpha premultiplied).
void rgb_row_to_cairo(std::uint32_t* out, const std::uint8_t* in, int width) {
  // Each pixel becomes one native 32-bit word with alpha 0xff, red in bits 16 to 23, green in 8 to
  // 15 and blue in 0 to 7. Because it is stored as an integer, it matches cairo's layout on either
  // byte order.
  for (int x = 0; x < width; ++x, in += 3)
    out[x] = 0xff000000u | (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
}
// Cairo's ARGB32 wants premultiplied colour, and (c*a+127)/255 rounds to the nearest value: for
// example, c=200 and a=128 give 25727/255 = 100.
void rgba_row_to_cairo(std::uint32_t* out, const std::uint8_t* in, int width) {
  for (int x = 0; x < width; ++x, in += 4) {
    const std::uint32_t a = in[3];
    const auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    out[x] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
  }
}

}  // namespace

// Scales the pixbuf to exactly width×height and copies the result into a new cairo image surface.
// Both passes split the rows with parallel_rows, which is given a byte count as the amount of
// work; each band writes only rows y0 to y1.
ScaledFrame scale_for_frame(GdkPixbuf* pixbuf, int width, int height) {
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int sw = gdk_pixbuf_get_width(pixbuf);
  const int sh = gdk_pixbuf_get_height(pixbuf);
  // A failed allocation is reported by throwing std::bad_alloc rather than by returning an empty
  // frame.
  GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
  if (!scaled) throw std::bad_alloc();
  // The same mapping as gdk_pixbuf_scale_simple, rendered in row bands: each
  // band computes its own rows only, so the result is the same.
  const double sx = static_cast<double>(width) / sw;
  const double sy = static_cast<double>(height) / sh;
  const std::size_t work = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)) * sh;
  parallel_rows(height, work, [&](int y0, int y1) {
    if (y1 > y0)
      gdk_pixbuf_scale(pixbuf, scaled.get(), 0, y0, width, y1 - y0, 0, 0, sx, sy, GDK_INTERP_BILINEAR);
  });

  cairo_surface_t* surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
  // Wrapped before the status check, so the surface is destroyed even when the check throws.
  ScaledFrame frame{std::shared_ptr<cairo_surface_t>(surface, SurfaceDeleter{}), width, height};
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
  // Cairo needs a flush before its pixel data is written directly, and mark_dirty afterwards.
  cairo_surface_flush(surface);
  std::uint8_t* out = cairo_image_surface_get_data(surface);
  const int out_stride = cairo_image_surface_get_stride(surface);
  const std::uint8_t* in = gdk_pixbuf_read_pixels(scaled.get());
  const int in_stride = gdk_pixbuf_get_rowstride(scaled.get());
  const std::size_t bytes = static_cast<std::size_t>(out_stride) * height;
  parallel_rows(height, bytes, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      // Rows are addressed through each side's own stride, because cairo pads rows to its stride
      // and a pixbuf rowstride can exceed width times channels.
      auto* row = reinterpret_cast<std::uint32_t*>(out + static_cast<std::size_t>(out_stride) * y);
      const std::uint8_t* src = in + static_cast<std::size_t>(in_stride) * y;
      alpha ? rgba_row_to_cairo(row, src, width) : rgb_row_to_cairo(row, src, width);
    }
  });
  cairo_surface_mark_dirty(surface);
  return frame;
}

// ---- Impl ----

PreviewArea::Impl::Impl() {
  // ref_sink takes ownership of the floating widget, so the area stays alive as long as this Impl,
  // even after a parent drops it.
  area = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(
      g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_IMG, nullptr))));
  // Focusable, so that the crop selection can be moved with the keyboard.
  gtk_widget_set_focusable(area.get(), TRUE);
  gtk_widget_add_css_class(area.get(), "preview-area");
  gtk_widget_set_hexpand(area.get(), TRUE);
  gtk_widget_set_vexpand(area.get(), TRUE);
  // The draw function gets this Impl as data with no destroy notify; the destructor clears it.
  gtk_drawing_area_set_draw_func(
      GTK_DRAWING_AREA(area.get()),
      [](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self) {
        static_cast<Impl*>(self)->_draw(cr, width, height);
      },
      this, nullptr);

  GtkGesture* drag = gtk_gesture_drag_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
  connect<&Impl::_drag_begin>(drag, "drag-begin", this);
  connect<&Impl::_drag_update>(drag, "drag-update", this);
  connect<&Impl::_drag_end>(drag, "drag-end", this);
  gtk_widget_add_controller(area.get(), GTK_EVENT_CONTROLLER(drag));
  // These raw pointers are kept only so the destructor can disconnect this Impl's handlers; the
  // widget owns the controllers.
  drag_gesture = GTK_GESTURE_DRAG(drag);

  GtkEventController* motion = gtk_event_controller_motion_new();
  connect<&Impl::_on_motion>(motion, "motion", this);
  connect<&Impl::_on_motion_leave>(motion, "leave", this);
  gtk_widget_add_controller(area.get(), motion);
  motion_controller = motion;

  GtkEventController* keys = gtk_event_controller_key_new();
  connect<&Impl::_on_key_pressed>(keys, "key-pressed", this);
  gtk_widget_add_controller(area.get(), keys);
  key_controller = keys;
}

// alive is reset first, so preview results already queued to the main loop find their weak
// reference expired and skip self.
PreviewArea::Impl::~Impl() {
  // The widget may outlive this object inside a parent: nothing may call back.
  alive.reset();
  g_signal_handlers_disconnect_by_data(drag_gesture, this);
  g_signal_handlers_disconnect_by_data(motion_controller, this);
  g_signal_handlers_disconnect_by_data(key_controller, this);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area.get()), nullptr, nullptr, nullptr);
}

// Clears everything derived from the previous image (the preview, the scaled frame, the view
// rotation and any crop) before starting a new preview.
void PreviewArea::Impl::set_image(ImagePtr image) {
  _image = std::move(image);
  _pixbuf = {};
  _scaled = {};
  _view_degrees = 0.0;
  _reset_crop();
  // Each call takes a new generation, and only the thread started with the latest one may install
  // its pixbuf. For example, after two quick calls numbered 4 and 5, the result for 4 is counted
  // in stale_dropped.
  const unsigned gen = ++_preview_gen;
  gtk_widget_queue_draw(area.get());
  if (!_image) return;
  // One detached thread per image; a stale result is dropped on arrival.
  std::thread([image = _image, gen, self = this, weak = AliveWeak(alive)] {
    GObjectPtr<GdkPixbuf> pixbuf;
    try {
      pixbuf = GObjectPtr<GdkPixbuf>(generate_preview(image));
    } catch (const std::exception&) {
      // Out of memory and the like: the area keeps showing "Loading…".
    }
    // GTK objects are used only on the main thread, so the result is handed back there before it
    // touches the Impl.
    run_on_main([self, weak, gen, pixbuf = std::move(pixbuf)] {
      // self is used only while alive still exists, which means while this Impl exists.
      if (weak.lock()) self->_set_preview_pixbuf(pixbuf, gen);
    });
  }).detach();
}

void PreviewArea::Impl::_set_preview_pixbuf(const GObjectPtr<GdkPixbuf>& pixbuf, unsigned gen) {
  if (gen != _preview_gen) {
    ++stale_dropped;
    return;
  }
  // A failed preview leaves _pixbuf empty, so the area keeps drawing the loading text.
  if (!pixbuf) return;
  _pixbuf = pixbuf;
  _scaled = {};
  // A crop requested before the preview existed starts now that pw() and ph() are known.
  if (_crop_start_pending && _crop_mode) _start_selection();
  gtk_widget_queue_draw(area.get());
}

void PreviewArea::Impl::_reset_crop() {
  _crop_sel.reset();
  _drag.reset();
  _crop_start_pending = false;
  _notify_crop();
}

void PreviewArea::Impl::_start_selection() {
  _crop_start_pending = false;
  if (!_image || !_pixbuf) return;
  // The first selection is built by initial_selection from autocrop_box of the full image, the
  // image size and the preview size.
  _crop_sel = initial_selection(autocrop_box(_image), _image->width(), _image->height(), pw(), ph());
  _notify_crop();
  gtk_widget_queue_draw(area.get());
}

void PreviewArea::Impl::_notify_crop() {
  if (_on_crop_changed) _on_crop_changed();
}

// Recomputes _fit from the current widget size. Returns false, leaving _fit unchanged, when no
// preview is loaded or the widget has no size yet.
bool PreviewArea::Impl::_ensure_fit() {
  if (!_pixbuf) return false;
  const int w = gtk_widget_get_width(area.get());
  const int h = gtk_widget_get_height(area.get());
  if (w <= 0 || h <= 0) return false;
  _fit = compute_fit(pw(), ph(), w, h);
  return true;
}

void PreviewArea::Impl::set_cursor(const char* name) {
  GObjectPtr<GdkCursor> cursor(gdk_cursor_new_from_name(name, nullptr));
  gtk_widget_set_cursor(area.get(), cursor.get());
}

void PreviewArea::Impl::set_crop_mode(bool active) {
  _crop_mode = active;
  if (!active) _reset_crop();
  set_cursor(active ? "crosshair" : "default");
  gtk_widget_queue_draw(area.get());
}

// Without a preview yet, starting the selection is deferred to _set_preview_pixbuf; with no image
// at all, nothing is pending.
void PreviewArea::Impl::begin_crop() {
  set_crop_mode(true);
  if (_pixbuf)
    _start_selection();
  else
    _crop_start_pending = static_cast<bool>(_image);
}

std::optional<Box> PreviewArea::Impl::crop_selection() const {
  if (!_crop_sel) return std::nullopt;
  return selection_box(*_crop_sel);
}

std::optional<Box> PreviewArea::Impl::apply_crop() {
  const std::optional<Box> box = crop_selection();
  if (!box || !_image || !_pixbuf) return std::nullopt;
  // The selection is in preview pixels, so it is scaled to full-image pixels before cropping.
  const Box mapped = preview_box_to_image(*box, pw(), ph(), _image->width(), _image->height());
  // A selection still being started is empty; cropping to it would fail.
  if (mapped.width() <= 0 || mapped.height() <= 0) return std::nullopt;
  // The cropped image goes through set_image, which clears the selection and starts a new preview
  // for it.
  set_image(crop(_image, mapped));
  return mapped;
}

// ---- drawing ----

void PreviewArea::Impl::_draw(cairo_t* cr, int width, int height) {
  cairo_set_source_rgb(cr, kBackground[0], kBackground[1], kBackground[2]);
  cairo_paint(cr);

  // An image whose preview is still being made shows centred loading text; with no image, only the
  // background is painted.
  if (!_pixbuf) {
    if (!_image) return;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, _(kLoadingText), &ext);
    cairo_move_to(cr, (width - ext.width) / 2, (height - ext.height) / 2);
    cairo_show_text(cr, _(kLoadingText));
    return;
  }

  // A non-zero view rotation draws the turned preview, with no crop overlay.
  if (_view_degrees != 0.0) return _draw_turned(cr, width, height);

  _fit = compute_fit(pw(), ph(), width, height);
  const FitRect fit = _fit;
  // The scaled frame is cached and rebuilt only when the fitted size changes; each rebuild is
  // counted in scaled_builds.
  if (!_scaled || _scaled.width != fit.width || _scaled.height != fit.height) {
    _scaled = scale_for_frame(_pixbuf.get(), fit.width, fit.height);
    ++scaled_builds;
  }
  // Only the fitted rectangle is composited; the rest is background.
  cairo_set_source_surface(cr, _scaled.surface.get(), fit.x, fit.y);
  cairo_rectangle(cr, fit.x, fit.y, fit.width, fit.height);
  cairo_fill(cr);

  if (!_crop_mode || !_crop_sel) return;
  const Box r = _widget_rect();
  cairo_save(cr);
  cairo_rectangle(cr, fit.x, fit.y, fit.width, fit.height);
  cairo_clip(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
  // The area outside the selection is dimmed, clipped to the image, so the background around it
  // stays untouched.
  const std::vector<RectD> bands = dim_bands(fit, r);
  for (const RectD& b : bands) cairo_rectangle(cr, b.x, b.y, b.width, b.height);
  if (!bands.empty()) cairo_fill(cr);
  cairo_restore(cr);

  // Two tones, so that the outline shows on white paper and on dark pages:
  // a dark band with a light line down its middle.
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_set_line_width(cr, 4);
  cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.85);
  cairo_stroke_preserve(cr);
  cairo_set_line_width(cr, 2);
  cairo_set_source_rgba(cr, 0.95, 0.95, 0.95, 0.95);
  cairo_stroke(cr);
}

// The preview turned about the area's centre, scaled so that its bounding
// box fits; cairo turns the scaled copy while painting, so a new angle costs
// one frame and no pixel work.
void PreviewArea::Impl::_draw_turned(cairo_t* cr, int width, int height) {
  const double radians = _view_degrees * M_PI / 180.0;
  const double c = std::abs(std::cos(radians)), s = std::abs(std::sin(radians));
  // This is the bounding box of the turned rectangle. For example, 600×800 at 30° is
  // 600·0.866+800·0.5 = 919.6 wide and 600·0.5+800·0.866 = 992.8 high; scale then fits that box
  // into the area.
  const double box_w = pw() * c + ph() * s, box_h = pw() * s + ph() * c;
  const double scale = std::min(width / box_w, height / box_h);
  // Each side is kept at least 1, so a tiny area still asks scale_for_frame for a real frame.
  const int sw = std::max(1, static_cast<int>(pw() * scale)), sh = std::max(1, static_cast<int>(ph() * scale));
  if (!_scaled || _scaled.width != sw || _scaled.height != sh) {
    _scaled = scale_for_frame(_pixbuf.get(), sw, sh);
    ++scaled_builds;
  }
  cairo_save(cr);
  cairo_translate(cr, width / 2.0, height / 2.0);
  // The whole turned bounding box is filled with _view_fill, so the corners the turned page leaves
  // uncovered show that colour instead of the background.
  cairo_rectangle(cr, -box_w * scale / 2, -box_h * scale / 2, box_w * scale, box_h * scale);
  cairo_set_source_rgb(cr, _view_fill.r / 255.0, _view_fill.g / 255.0, _view_fill.b / 255.0);
  cairo_fill(cr);
  // The rotation follows the translation to the centre, so the page turns about the area's centre.
  cairo_rotate(cr, radians);
  cairo_set_source_surface(cr, _scaled.surface.get(), -sw / 2.0, -sh / 2.0);
  cairo_rectangle(cr, -sw / 2.0, -sh / 2.0, sw, sh);
  cairo_fill(cr);
  cairo_restore(cr);
}

// ---- PreviewArea ----

PreviewArea::PreviewArea() : impl_(std::make_unique<Impl>()) {}
PreviewArea::~PreviewArea() = default;

GtkWidget* PreviewArea::widget() const { return impl_->area.get(); }
void PreviewArea::set_on_crop_changed(std::function<void()> callback) {
  impl_->_on_crop_changed = std::move(callback);
}
void PreviewArea::set_image(ImagePtr image) { impl_->set_image(std::move(image)); }
ImagePtr PreviewArea::get_image() const { return impl_->_image; }
void PreviewArea::set_crop_mode(bool active) { impl_->set_crop_mode(active); }
void PreviewArea::begin_crop() { impl_->begin_crop(); }
void PreviewArea::set_accessible_text(const std::string& label, const std::string& description) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(impl_->area.get()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(),
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description.c_str(), -1);
}
bool PreviewArea::is_crop_mode() const { return impl_->_crop_mode; }
std::optional<Box> PreviewArea::crop_selection() const { return impl_->crop_selection(); }
std::optional<Box> PreviewArea::apply_crop() { return impl_->apply_crop(); }
// No new preview is made; the next paint rebuilds the scaled frame only if its size changes.
void PreviewArea::set_view_rotation(double degrees, Rgb fill) {
  impl_->_view_degrees = degrees;
  impl_->_view_fill = fill;
  gtk_widget_queue_draw(impl_->area.get());
}
double PreviewArea::view_rotation() const { return impl_->_view_degrees; }
unsigned PreviewArea::preview_generation() const { return impl_->_preview_gen; }
bool PreviewArea::has_preview() const { return static_cast<bool>(impl_->_pixbuf); }
// Paints into any cairo context the way the draw function does, which also updates _fit and the
// cached frame.
void PreviewArea::draw(cairo_t* cr, int width, int height) { impl_->_draw(cr, width, height); }
PreviewArea::Impl& PreviewArea::impl_for_testing() const { return *impl_; }

}  // namespace scanner
