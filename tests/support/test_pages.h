// Generated document pages for the clean-up tests and benchmarks: text,
// tables and forms drawn with PangoCairo at a given resolution, blank sheets
// with the blemishes of real scans, and a photo-like picture.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "scanner/image/image.h"

namespace scanner::test {

// A4 in pixels at `dpi`.
inline int a4_width(int dpi) { return static_cast<int>(std::lround(8.27 * dpi)); }
inline int a4_height(int dpi) { return static_cast<int>(std::lround(11.69 * dpi)); }

// Draws on a white RGB page with cairo in points (1/72 inch) and returns
// it as an RGB image.
inline ImagePtr draw_page(int dpi, const std::function<void(cairo_t*)>& draw, int width = 0, int height = 0) {
  const int w = width > 0 ? width : a4_width(dpi), h = height > 0 ? height : a4_height(dpi);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, dpi / 72.0, dpi / 72.0);
  cairo_set_source_rgb(cr, 0, 0, 0);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  PixelBuffer pixels = alloc_pixels(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    std::uint8_t* out = pixels.get() + static_cast<std::size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      out[3 * x] = static_cast<std::uint8_t>(in[x] >> 16);
      out[3 * x + 1] = static_cast<std::uint8_t>(in[x] >> 8);
      out[3 * x + 2] = static_cast<std::uint8_t>(in[x]);
    }
  }
  cairo_surface_destroy(surface);
  return Image::wrap(w, h, PixelKind::RGB8, std::move(pixels));
}

// Text at (x, y) points, wrapped to `width` points (0: one line), in a
// sans font of `size` points; returns the height it took in points.
inline double draw_text(cairo_t* cr, double x, double y, const std::string& text, double size, double width = 0) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Points are the user unit here: 72 "dpi" makes one Pango point one unit.
  pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
  pango_layout_context_changed(layout);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_size(font, static_cast<int>(size * PANGO_SCALE));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  if (width > 0) {
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  }
  pango_layout_set_text(layout, text.c_str(), -1);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  g_object_unref(layout);
  return static_cast<double>(h) / PANGO_SCALE;
}

inline const char* kParagraph =
    "The committee met on the third of the month to review the accounts of the previous year. "
    "Income from subscriptions rose slightly, while the costs of printing and postage fell after "
    "the newsletter moved to a shorter format. Members asked for the annual report to be sent out "
    "earlier, so that questions can be raised before the general meeting rather than during it. "
    "The treasurer will prepare a summary of the reserves and the budget for the coming season.";

// Paragraphs of 11 pt text between 1 inch margins, with a heading.
inline ImagePtr text_page(int dpi) {
  return draw_page(dpi, [](cairo_t* cr) {
    double y = 72;
    y += draw_text(cr, 72, y, "Minutes of the annual review", 16) + 14;
    for (int i = 0; i < 6; ++i) y += draw_text(cr, 72, y, kParagraph, 11, 451) + 11;
  });
}

// A table of 4 columns and 14 rows with ruled cells and short entries.
inline ImagePtr table_page(int dpi) {
  return draw_page(dpi, [](cairo_t* cr) {
    draw_text(cr, 72, 72, "Stock list, second quarter", 14);
    const double left = 72, top = 110, col = 112, row = 24;
    cairo_set_line_width(cr, 0.8);
    for (int r = 0; r <= 14; ++r) {
      cairo_move_to(cr, left, top + r * row);
      cairo_line_to(cr, left + 4 * col, top + r * row);
    }
    for (int c = 0; c <= 4; ++c) {
      cairo_move_to(cr, left + c * col, top);
      cairo_line_to(cr, left + c * col, top + 14 * row);
    }
    cairo_stroke(cr);
    const char* items[] = {"Item", "Shelf", "Count", "Price"};
    for (int r = 0; r < 14; ++r)
      for (int c = 0; c < 4; ++c) {
        const std::string cell = r == 0 ? items[c] : (c == 0 ? "Part " + std::to_string(100 + r * 7) : std::to_string((r * 37 + c * 11) % 500));
        draw_text(cr, left + c * col + 6, top + r * row + 5, cell, 10);
      }
  });
}

// A form: labelled fields on lines, tick boxes and a signature line.
inline ImagePtr form_page(int dpi) {
  return draw_page(dpi, [](cairo_t* cr) {
    draw_text(cr, 72, 72, "Application for a library card", 16);
    const char* labels[] = {"Surname", "First names", "Street", "Town", "Postcode", "Telephone", "E-mail", "Date of birth"};
    cairo_set_line_width(cr, 0.7);
    double y = 130;
    for (const char* label : labels) {
      draw_text(cr, 72, y, label, 11);
      cairo_move_to(cr, 190, y + 14);
      cairo_line_to(cr, 523, y + 14);
      cairo_stroke(cr);
      y += 40;
    }
    for (int i = 0; i < 3; ++i) {
      cairo_rectangle(cr, 72, y + i * 28, 12, 12);
      cairo_stroke(cr);
      draw_text(cr, 92, y + i * 28 - 1, i == 0 ? "Adult" : i == 1 ? "Student" : "Child", 11);
    }
    y += 110;
    draw_text(cr, 72, y, "Signature", 11);
    cairo_move_to(cr, 190, y + 14);
    cairo_line_to(cr, 400, y + 14);
    cairo_stroke(cr);
  });
}

// A4 blank paper of grey `paper`.
inline ImagePtr blank_page(int dpi, int paper = 246) {
  return draw_page(dpi, [paper](cairo_t* cr) {
    cairo_set_source_rgb(cr, paper / 255.0, paper / 255.0, paper / 255.0);
    cairo_paint(cr);
  });
}

// Applies fn(x, y, rgb) to every pixel of a copy of `image`.
inline ImagePtr map_pixels(const ImagePtr& image, const std::function<void(int, int, std::uint8_t*)>& fn) {
  PixelBuffer pixels = alloc_pixels(image->size_bytes());
  std::memcpy(pixels.get(), image->data(), image->size_bytes());
  const int ch = image->channels();
  for (int y = 0; y < image->height(); ++y)
    for (int x = 0; x < image->width(); ++x)
      fn(x, y, pixels.get() + (static_cast<std::size_t>(y) * image->width() + x) * ch);
  return Image::wrap(image->width(), image->height(), image->kind(), std::move(pixels));
}

// The same pixels as RGBA, opaque.
inline ImagePtr with_alpha(const ImagePtr& rgb) {
  PixelBuffer pixels = alloc_pixels(static_cast<std::size_t>(rgb->width()) * rgb->height() * 4);
  for (std::size_t i = 0, n = static_cast<std::size_t>(rgb->width()) * rgb->height(); i < n; ++i) {
    std::memcpy(pixels.get() + 4 * i, rgb->data() + 3 * i, 3);
    pixels[4 * i + 3] = 255;
  }
  return Image::wrap(rgb->width(), rgb->height(), PixelKind::RGBA8, std::move(pixels));
}

inline std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Gaussian noise of deviation `sigma` on every channel (drawn from a table
// of normal deviates: fast enough for whole pages).
inline ImagePtr add_noise(const ImagePtr& image, double sigma, unsigned seed = 5) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, sigma);
  std::vector<float> table(1 << 16);
  for (float& v : table) v = static_cast<float>(normal(rng));
  PixelBuffer pixels = alloc_pixels(image->size_bytes());
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < image->size_bytes(); ++i) {
    state = state * 1664525u + 1013904223u;
    pixels[i] = clamp_byte(image->data()[i] + table[state >> 16]);
  }
  return Image::wrap(image->width(), image->height(), image->kind(), std::move(pixels));
}

// `count` dark dust specks of 1 to 3 pixels across, anywhere on the page.
inline ImagePtr add_dust(const ImagePtr& image, int count, unsigned seed = 9) {
  std::mt19937 rng(seed);
  PixelBuffer pixels = alloc_pixels(image->size_bytes());
  std::memcpy(pixels.get(), image->data(), image->size_bytes());
  for (int i = 0; i < count; ++i) {
    const int size = 1 + static_cast<int>(rng() % 3);
    const int x0 = static_cast<int>(rng() % static_cast<unsigned>(image->width() - 3));
    const int y0 = static_cast<int>(rng() % static_cast<unsigned>(image->height() - 3));
    const std::uint8_t v = static_cast<std::uint8_t>(rng() % 60);
    for (int y = y0; y < y0 + size; ++y)
      for (int x = x0; x < x0 + size; ++x) std::memset(pixels.get() + (static_cast<std::size_t>(y) * image->width() + x) * 3, v, 3);
  }
  return Image::wrap(image->width(), image->height(), image->kind(), std::move(pixels));
}

// The back of a text page showing through at `contrast` (0..1): its mirror
// image blended faintly into `page`.
inline ImagePtr add_bleed_through(const ImagePtr& page, const ImagePtr& back, double contrast) {
  return map_pixels(page, [&](int x, int y, std::uint8_t* p) {
    const std::uint8_t* b = back->pixel(back->width() - 1 - x, y);
    for (int c = 0; c < 3; ++c) p[c] = clamp_byte(p[c] - contrast * (255 - b[c]));
  });
}

// A blank sheet with one thing on it, drawn in dark blue ink.
inline ImagePtr sheet_with(int dpi, const std::function<void(cairo_t*)>& draw) {
  return draw_page(dpi, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.95);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.12, 0.35);
    draw(cr);
  });
}

inline ImagePtr signature_page(int dpi) {
  return sheet_with(dpi, [](cairo_t* cr) {
    cairo_set_line_width(cr, 0.9);
    cairo_move_to(cr, 330, 700);
    cairo_curve_to(cr, 350, 660, 370, 720, 390, 690);
    cairo_curve_to(cr, 405, 665, 420, 715, 445, 695);
    cairo_curve_to(cr, 460, 680, 470, 700, 500, 690);
    cairo_stroke(cr);
  });
}

inline ImagePtr one_line_page(int dpi) {
  return sheet_with(dpi, [](cairo_t* cr) { draw_text(cr, 72, 300, "Please return this form by the end of the month.", 10); });
}

inline ImagePtr page_number_page(int dpi) {
  return sheet_with(dpi, [](cairo_t* cr) { draw_text(cr, 290, 790, "7", 10); });
}

// A smooth random field in [0, 1] of `width` x `height` pixels: values on a
// grid of `cell` pixels, blended bilinearly (clouds, mottled paper, a soft
// photo).
inline std::vector<float> smooth_field(int width, int height, int cell, unsigned seed) {
  std::mt19937 rng(seed);
  const int gw = width / cell + 2, gh = height / cell + 2;
  std::vector<float> grid(static_cast<std::size_t>(gw) * gh);
  for (float& v : grid) v = static_cast<float>(rng() % 10000) / 9999.0f;
  std::vector<float> out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const int gy = y / cell;
    const float fy = static_cast<float>(y % cell) / cell;
    for (int x = 0; x < width; ++x) {
      const int gx = x / cell;
      const float fx = static_cast<float>(x % cell) / cell;
      auto at = [&](int i, int j) { return grid[static_cast<std::size_t>(j) * gw + i]; };
      const float top = at(gx, gy) + (at(gx + 1, gy) - at(gx, gy)) * fx;
      const float bottom = at(gx, gy + 1) + (at(gx + 1, gy + 1) - at(gx, gy + 1)) * fx;
      out[static_cast<std::size_t>(y) * width + x] = top + (bottom - top) * fy;
    }
  }
  return out;
}

// A box blur of radius `r` pixels, twice (close to a Gaussian of deviation
// about 0.8 r): how paper scatters the print on the back of a sheet.
inline ImagePtr blur(const ImagePtr& image, int r) {
  const int w = image->width(), h = image->height(), ch = image->channels();
  std::vector<float> a(image->data(), image->data() + image->size_bytes()), b(a.size());
  auto pass = [&](std::vector<float>& from, std::vector<float>& to, bool across) {
    const int n = across ? w : h, lines = across ? h : w;
    for (int line = 0; line < lines; ++line)
      for (int c = 0; c < ch; ++c) {
        auto index = [&](int i) {
          const int x = across ? i : line, y = across ? line : i;
          return (static_cast<std::size_t>(y) * w + x) * ch + c;
        };
        double sum = 0;
        int count = 0;
        for (int i = 0; i < std::min(r, n); ++i) sum += from[index(i)], ++count;
        for (int i = 0; i < n; ++i) {
          if (i + r < n) sum += from[index(i + r)], ++count;
          if (i - r - 1 >= 0) sum -= from[index(i - r - 1)], --count;
          to[index(i)] = static_cast<float>(sum / count);
        }
      }
  };
  for (int k = 0; k < 2; ++k) {
    pass(a, b, true);
    pass(b, a, false);
  }
  PixelBuffer pixels = alloc_pixels(image->size_bytes());
  for (std::size_t i = 0; i < a.size(); ++i) pixels[i] = static_cast<std::uint8_t>(std::lround(a[i]));
  return Image::wrap(w, h, image->kind(), std::move(pixels));
}

// A picture without lines: soft overlapping blobs, a sky gradient and grain.
inline ImagePtr photo_page(int dpi, unsigned seed = 3) {
  ImagePtr picture = draw_page(dpi, [seed](cairo_t* cr) {
    std::mt19937 rng(seed);
    auto unit = [&] { return static_cast<double>(rng() % 10000) / 10000.0; };
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 200, 842);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.55, 0.7, 0.9);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.3, 0.45, 0.25);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    for (int i = 0; i < 60; ++i) {
      const double x = unit() * 595, y = unit() * 842, r = 20 + unit() * 90;
      cairo_pattern_t* blob = cairo_pattern_create_radial(x, y, 0, x, y, r);
      cairo_pattern_add_color_stop_rgba(blob, 0, unit() * 0.6, unit() * 0.6, unit() * 0.5, 0.9);
      cairo_pattern_add_color_stop_rgba(blob, 1, unit(), unit(), unit(), 0);
      cairo_set_source(cr, blob);
      cairo_arc(cr, x, y, r, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_pattern_destroy(blob);
    }
  });
  return add_noise(picture, 4, seed);
}

// An independent measure of how level a page is: the angle (degrees,
// clockwise, in steps of `step` within +-limit) at which the pixels that
// `ink(pixel)` picks inside `region` stack into the sharpest rows. Every
// picked pixel is projected exactly; nothing is shrunk or thresholded the
// way the program's own skew finding does it.
template <typename Ink>
double measure_skew(const ImagePtr& image, Ink ink, double limit, double step, Box region = {}) {
  if (region.width() <= 0) region = {0, 0, image->width(), image->height()};
  std::vector<std::pair<float, float>> points;
  const double cx = (region.left + region.right) / 2.0, cy = (region.top + region.bottom) / 2.0;
  for (int y = region.top; y < region.bottom; ++y)
    for (int x = region.left; x < region.right; ++x)
      if (ink(image->pixel(x, y))) points.emplace_back(static_cast<float>(x - cx), static_cast<float>(y - cy));
  const int rows = region.height() * 2;
  std::vector<int> profile(static_cast<std::size_t>(rows));
  double best_angle = 0, best_score = -1;
  const int steps = static_cast<int>(std::lround(limit / step));
  for (int i = -steps; i <= steps; ++i) {
    const double angle = i * step;
    const double slope = std::tan(angle * M_PI / 180.0);
    std::fill(profile.begin(), profile.end(), 0);
    for (auto [x, y] : points) {
      const long row = std::lround(y - x * slope + region.height());
      if (row >= 0 && row < rows) ++profile[static_cast<std::size_t>(row)];
    }
    double score = 0;
    for (int n : profile) score += static_cast<double>(n) * n;
    if (score > best_score) best_score = score, best_angle = angle;
  }
  return best_angle;
}

}  // namespace scanner::test
