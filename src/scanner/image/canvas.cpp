// Drawing on an RGB buffer: fills, rectangles and PangoCairo text. Drawing is
// small and single-threaded; the result is frozen into an Image once.
#include "scanner/image/canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace scanner {

// Rejects negative sizes but accepts zero. The buffer holds rows packed with no padding, 3 bytes
// per pixel, so a row's stride is width * 3. The product is formed in size_t so it does not
// overflow int on large canvases.
Canvas::Canvas(int width, int height, Rgb background) : width_(width), height_(height) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative canvas size");
  pixels_ = alloc_pixels(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
  fill(background);
}

// The corners are inclusive, so (0, 0)-(width - 1, height - 1) covers every pixel. On a 0-wide or
// 0-high canvas, clipping leaves x0 > x1 or y0 > y1, and fill_rect returns without writing.
void Canvas::fill(Rgb colour) { fill_rect(0, 0, width_ - 1, height_ - 1, colour); }

// Corners may come in either order and are swapped first. After clipping, only the first row of
// the span is painted pixel by pixel, and every later row copies it. For example, (2, 1)-(4, 3) on
// a 10-wide canvas has stride 30: the first pixel is at byte 36, the span is 9 bytes, and rows 2
// and 3 are copied from row 1.
void Canvas::fill_rect(int x0, int y0, int x1, int y1, Rgb colour) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width_ - 1);
  y1 = std::min(y1, height_ - 1);
  if (x0 > x1 || y0 > y1) return;
  const std::size_t stride = static_cast<std::size_t>(width_) * 3;
  std::uint8_t* first = pixels_.get() + stride * static_cast<std::size_t>(y0) + static_cast<std::size_t>(x0) * 3;
  const std::size_t span = static_cast<std::size_t>(x1 - x0 + 1) * 3;
  for (std::size_t i = 0; i < span; i += 3) {
    first[i] = colour.r;
    first[i + 1] = colour.g;
    first[i + 2] = colour.b;
  }
  // Each target row is stride bytes further from the painted row. The source and destination never
  // overlap.
  for (int y = y0 + 1; y <= y1; ++y) std::memcpy(first + stride * static_cast<std::size_t>(y - y0), first, span);
}

// Each band is line_width pixels deep and clamped to the rectangle, so a thick line never reaches
// past the opposite edge. For (0, 0)-(9, 9) with width 2, the bands are rows 0-1 and 8-9 and
// columns 0-1 and 8-9. A width of half the side or more fills the rectangle solid. Corners are
// painted twice with the same colour.
void Canvas::outline_rect(int x0, int y0, int x1, int y1, Rgb colour, int line_width) {
  if (line_width <= 0) return;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  const int t = line_width - 1;
  fill_rect(x0, y0, x1, std::min(y0 + t, y1), colour);  // top
  fill_rect(x0, std::max(y1 - t, y0), x1, y1, colour);  // bottom
  fill_rect(x0, y0, std::min(x0 + t, x1), y1, colour);  // left
  fill_rect(std::max(x1 - t, x0), y0, x1, y1, colour);  // right
}

// Renders through a cairo surface the size of the text's box. The box is seeded with the canvas
// pixels beneath it, so antialiased edges blend with what is already drawn, and the result is
// copied back.
void Canvas::draw_text(int x, int y, const std::string& text, Rgb colour, int pixel_size) {
  if (text.empty() || width_ == 0 || height_ == 0) return;

  // A layout of its own per call: the default PangoCairo font map is per
  // thread, so this is safe on a scan worker.
  using ContextPtr = std::unique_ptr<PangoContext, decltype(&g_object_unref)>;
  using LayoutPtr = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;
  ContextPtr context(pango_font_map_create_context(pango_cairo_font_map_get_default()), g_object_unref);
  cairo_font_options_t* options = cairo_font_options_create();
  // Greyscale antialiasing and no hinting: the same pixels on every screen setup.
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context.get(), options);
  cairo_font_options_destroy(options);

  LayoutPtr layout(pango_layout_new(context.get()), g_object_unref);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  // A size below 1 is raised to 1 pixel. Absolute sizes are in Pango units, PANGO_SCALE per pixel.
  pango_font_description_set_absolute_size(font, static_cast<double>(std::max(pixel_size, 1)) * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));

  // Only the pixels the text can touch go through cairo.
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
  // The box is the union of the ink and logical extents, widened by one pixel on each side for
  // antialiasing spill. It is clipped to the canvas, and right and bottom are exclusive.
  const int left = std::max(0, x + std::min(ink.x, logical.x) - 1);
  const int top = std::max(0, y + std::min(ink.y, logical.y) - 1);
  const int right = std::min(width_, x + std::max(ink.x + ink.width, logical.x + logical.width) + 1);
  const int bottom = std::min(height_, y + std::max(ink.y + ink.height, logical.y + logical.height) + 1);
  // The text lies wholly outside the canvas.
  if (left >= right || top >= bottom) return;
  const int w = right - left;
  const int h = bottom - top;

  // CAIRO_FORMAT_RGB24 keeps each pixel in a 32-bit word: red in bits 16-23, green in bits 8-15,
  // blue in bits 0-7, top byte unused. Rows may be padded, so addressing uses sstride rather than
  // w * 4.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw std::bad_alloc();
  }
  const std::size_t stride = static_cast<std::size_t>(width_) * 3;
  const int sstride = cairo_image_surface_get_stride(surface);
  // Cairo requires a flush before its data is touched directly and mark_dirty after writing to it.
  cairo_surface_flush(surface);
  std::uint8_t* sdata = cairo_image_surface_get_data(surface);
  for (int row = 0; row < h; ++row) {
    const std::uint8_t* src = pixels_.get() + stride * static_cast<std::size_t>(top + row) + static_cast<std::size_t>(left) * 3;
    auto* dst = reinterpret_cast<std::uint32_t*>(sdata + static_cast<std::size_t>(sstride) * row);
    for (int i = 0; i < w; ++i)
      dst[i] = (std::uint32_t{src[3 * i]} << 16) | (std::uint32_t{src[3 * i + 1]} << 8) | src[3 * i + 2];
  }
  cairo_surface_mark_dirty(surface);

  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
  // The layout's top-left corner sits at (x, y) on the canvas, which is (x - left, y - top) on the
  // surface.
  cairo_move_to(cr, x - left, y - top);
  pango_cairo_show_layout(cr, layout.get());
  cairo_destroy(cr);
  // Completes the drawing before the pixel data is read back.
  cairo_surface_flush(surface);

  // Unpacks each 32-bit word back into 3 bytes, dropping the unused top byte.
  for (int row = 0; row < h; ++row) {
    std::uint8_t* dst = pixels_.get() + stride * static_cast<std::size_t>(top + row) + static_cast<std::size_t>(left) * 3;
    const auto* src = reinterpret_cast<const std::uint32_t*>(sdata + static_cast<std::size_t>(sstride) * row);
    for (int i = 0; i < w; ++i) {
      dst[3 * i] = static_cast<std::uint8_t>(src[i] >> 16);
      dst[3 * i + 1] = static_cast<std::uint8_t>(src[i] >> 8);
      dst[3 * i + 2] = static_cast<std::uint8_t>(src[i]);
    }
  }
  cairo_surface_destroy(surface);
}

// Throws for any coordinate outside the canvas, including every coordinate once freeze has emptied
// it.
Rgb Canvas::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("pixel outside the canvas");
  const std::uint8_t* p = pixels_.get() + (static_cast<std::size_t>(y) * width_ + x) * 3;
  return Rgb{p[0], p[1], p[2]};
}

// Moves the buffer into the image without copying, then leaves a 0x0 canvas with an empty buffer.
// Afterwards fill and draw_text write nothing and at always throws.
ImagePtr Canvas::freeze() {
  ImagePtr image = Image::wrap(width_, height_, PixelKind::RGB8, std::move(pixels_));
  width_ = 0;
  height_ = 0;
  pixels_ = alloc_pixels(0);
  return image;
}

}  // namespace scanner
