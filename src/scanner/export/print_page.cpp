/*
 * Paints a page image onto a cairo sheet, scaled to fit and anchored at the origin. surface_of
 * copies the pixels into a new cairo image surface in cairo's premultiplied native-endian layout,
 * fit_scale picks the scale, and draw_page_image joins the two. The scale and source are set
 * between cairo_save and cairo_restore, so the caller's transform and source are back as they were
 * afterwards.
 */
#include "scanner/export/print_page.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "scanner/image/ops.h"

namespace scanner {

namespace {

// The surface is destroyed when the pointer goes out of scope, including when an exception leaves
// surface_of after it was created.
struct SurfaceUnref {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceUnref>;

// Cairo's own pixels (native-endian 0xAARRGGBB, alpha premultiplied).
SurfacePtr surface_of(const ImagePtr& image) {
  // Only RGB8 and RGBA8 are copied as they are; every other kind goes through to_rgb first.
  const ImagePtr rgb =
      image->kind() == PixelKind::RGB8 || image->kind() == PixelKind::RGBA8 ? image : to_rgb(image);
  const bool alpha = rgb->kind() == PixelKind::RGBA8;
  SurfacePtr surface(cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, rgb->width(),
                                                rgb->height()));
  // A failed create gives an error surface rather than null, so the status has to be checked.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
  // Cairo requires flush before its data is written directly and mark_dirty after.
  cairo_surface_flush(surface.get());
  unsigned char* out = cairo_image_surface_get_data(surface.get());
  // The stride can be larger than width * 4, so each row is addressed through it.
  const int out_stride = cairo_image_surface_get_stride(surface.get());
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < rgb->height(); ++y) {
    const std::uint8_t* in = rgb->row(y);
    auto* row = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * out_stride);
    for (int x = 0; x < rgb->width(); ++x, in += channels) {
      std::uint32_t a = alpha ? in[3] : 255;
      // Premultiplies with rounding: c = 200 and a = 128 give (25600 + 127) / 255 = 100.
      auto pre = [a](std::uint32_t c) { return a == 255 ? c : (c * a + 127) / 255; };
      // Written as one 32-bit value, so the byte order matches cairo's native-endian format;
      // without alpha the top byte is 255.
      row[x] = a << 24 | pre(in[0]) << 16 | pre(in[1]) << 8 | pre(in[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

}  // namespace

double fit_scale(double sheet_width, double sheet_height, double image_width, double image_height) {
  // A non-positive image size gives scale 1.
  if (image_width <= 0 || image_height <= 0) return 1.0;
  // The smaller ratio wins, so both sides fit: a 595 x 842 sheet and a 2480 x 3508 image give
  // min(0.23992, 0.24002) = 0.23992.
  return std::min(sheet_width / image_width, sheet_height / image_height);
}

void draw_page_image(cairo_t* cr, double sheet_width, double sheet_height, const ImagePtr& shown) {
  if (!shown || shown->width() <= 0 || shown->height() <= 0) return;
  const SurfacePtr surface = surface_of(shown);
  const double scale = fit_scale(sheet_width, sheet_height, shown->width(), shown->height());
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace scanner
