// Printed pages whose every word is known with the box of its ink: drawn
// with PangoCairo in several typefaces and sizes (two columns, a ruled
// table, a photo), then laid on the glass skewed or sideways, for tests of
// where the searchable PDF puts its words.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "scanner/image/image.h"
#include "support/test_pages.h"

namespace scanner::test {

// One printed word together with the pixel box of its ink, as found by KnownSheet::scan.
struct KnownWord {
  std::string text;
  Box ink;  // in the page image's pixels
  // Set to lround of the word's top in sheet points, so two words share a row only when their tops
  // round to the same point.
  int row;  // words printed on one line of the sheet share it (across columns too)
};

struct KnownPage {
  std::string name;
  ImagePtr image;  // as scanned, with grain
  std::vector<KnownWord> words;
  // Photo areas (corners in order, in pixels): no text there.
  std::vector<std::array<std::pair<double, double>, 4>> pictures;

  // Convex point-in-quad test that sums the sign of each edge's cross product; the point is inside
  // when all four agree, for either winding. Example: square (0,0),(10,0),(10,10),(0,10) with
  // point (5,5) gives +50 on every edge, so sides is 4.
  bool on_picture(double x, double y) const {
    for (const auto& quad : pictures) {
      int sides = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const auto [x0, y0] = quad[i];
        const auto [x1, y1] = quad[(i + 1) % 4];
        sides += (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0) > 0 ? 1 : -1;
      }
      if (sides == 4 || sides == -4) return true;
    }
    return false;
  }
};

// A4 in points.
inline constexpr double kSheetWidth = 595.0, kSheetHeight = 842.0;

// One sheet: text blocks, rules and photos in points, drawn on a page
// image that shows the sheet turned clockwise by `turn` (a multiple of 90)
// plus `skew` degrees about its centre.
class KnownSheet {
 public:
  // Text in `font` (a Pango description such as "DejaVu Serif Bold 14")
  // wrapped to `width` points (0: one line) with its top-left at (x, y).
  // Returns the height it takes.
  double text(double x, double y, const std::string& font, const std::string& words, double width = 0) {
    // The block is stored first and then measured on a 1x1 scratch surface with the same
    // make_layout used for drawing, so the returned height matches what scan draws.
    texts_.push_back({x, y, font, words, width});
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    PangoLayout* layout = make_layout(cr, texts_.back());
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return static_cast<double>(h) / PANGO_SCALE;
  }
  void rule(double x0, double y0, double x1, double y1) { rules_.push_back({x0, y0, x1, y1}); }
  void photo(double x, double y, double w, double h) { photos_.push_back({x, y, w, h}); }

  // s is pixels per point, and a sideways turn swaps the image axes. Example: dpi 300 gives s ≈
  // 4.1667 and a 2479 x 3508 image (lround of 595·s and 842·s).
  KnownPage scan(const std::string& name, int dpi, int turn, double skew, double grain = 6.0) const {
    const double s = dpi / 72.0;
    const bool sideways = turn % 180 != 0;
    const int width = static_cast<int>(std::lround((sideways ? kSheetHeight : kSheetWidth) * s));
    const int height = static_cast<int>(std::lround((sideways ? kSheetWidth : kSheetHeight) * s));
    // Skew adds to the quarter turns, and a positive angle turns clockwise on screen because image
    // y grows downward.
    const double angle = (turn + skew) * M_PI / 180.0, c = std::cos(angle), sn = std::sin(angle);
    // Sheet points to image pixels, as the cairo matrix below does it.
    auto to_image = [&](double px, double py) {
      const double x = (px - kSheetWidth / 2) * s, y = (py - kSheetHeight / 2) * s;
      return std::pair{x * c - y * sn + width / 2.0, x * sn + y * c + height / 2.0};
    };
    auto to_sheet = [&](double ix, double iy) {
      const double x = ix - width / 2.0, y = iy - height / 2.0;
      return std::pair{(x * c + y * sn) / s + kSheetWidth / 2, (-x * sn + y * c) / s + kSheetHeight / 2};
    };

    struct Logical {
      std::string text;
      double left, top, right, bottom;
      int row;
    };
    std::vector<Logical> logical;
    const ImagePtr clean = draw_page(
        dpi,
        [&](cairo_t* cr) {
          // The lambda replaces whatever matrix it gets, so all drawing below is in sheet points
          // with the rotation applied.
          cairo_identity_matrix(cr);
          cairo_translate(cr, width / 2.0, height / 2.0);
          cairo_rotate(cr, angle);
          cairo_scale(cr, s, s);
          cairo_translate(cr, -kSheetWidth / 2, -kSheetHeight / 2);
          // Photos are painted first so that rules and text lie on top of them; all rules go into
          // one path and are stroked once.
          for (const auto& p : photos_) draw_photo(cr, p);
          cairo_set_source_rgb(cr, 0, 0, 0);
          cairo_set_line_width(cr, 0.8);
          for (const auto& r : rules_) {
            cairo_move_to(cr, r[0], r[1]);
            cairo_line_to(cr, r[2], r[3]);
          }
          cairo_stroke(cr);
          for (const auto& t : texts_) {
            PangoLayout* layout = make_layout(cr, t);
            cairo_move_to(cr, t.x, t.y);
            pango_cairo_show_layout(cr, layout);
            // Each word's logical box from its first and last letter.
            const char* all = pango_layout_get_text(layout);
            const int n = static_cast<int>(std::string(all).size());
            for (int at = 0; at < n;) {
              while (at < n && all[at] == ' ') ++at;
              int end = at;
              while (end < n && all[end] != ' ') ++end;
              // Reached when only trailing spaces remain.
              if (end == at) break;
              PangoRectangle first, last;
              pango_layout_index_to_pos(layout, at, &first);
              // The box runs from the first letter's left edge to the last letter's right edge,
              // and its top and height come from the first letter.
              pango_layout_index_to_pos(layout, end - 1, &last);
              const double top = t.y + first.y / double(PANGO_SCALE);
              logical.push_back({std::string(all + at, all + end), t.x + first.x / double(PANGO_SCALE), top,
                                 t.x + (last.x + last.width) / double(PANGO_SCALE),
                                 top + first.height / double(PANGO_SCALE), static_cast<int>(std::lround(top))});
              at = end;
            }
            g_object_unref(layout);
          }
        },
        width, height);

    KnownPage page;
    page.name = name;
    // The ink of each word: dark pixels whose place on the sheet lies in
    // the word's logical box.
    for (const Logical& l : logical) {
      // The four corners of the logical box, rotated into the image, give an axis-aligned search
      // area that is larger than the word whenever the page is skewed.
      double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
      for (double px : {l.left, l.right})
        for (double py : {l.top, l.bottom}) {
          const auto [ix, iy] = to_image(px, py);
          x0 = std::min(x0, ix), x1 = std::max(x1, ix), y0 = std::min(y0, iy), y1 = std::max(y1, iy);
        }
      // The box starts inverted so it stays empty until a pixel is found; words with no ink in the
      // image, such as ones rotated off the edges, are dropped at the push_back below.
      Box ink{width, height, 0, 0};
      for (int y = std::max(0, static_cast<int>(y0)); y < std::min(height, static_cast<int>(y1) + 1); ++y)
        for (int x = std::max(0, static_cast<int>(x0)); x < std::min(width, static_cast<int>(x1) + 1); ++x) {
          const auto [px, py] = to_sheet(x + 0.5, y + 0.5);
          // Each pixel centre is mapped back to the sheet, so ink from neighbouring words inside
          // the skewed search area is excluded; only pixels whose second sample is below 128 count
          // as ink.
          if (px < l.left || px > l.right || py < l.top || py > l.bottom || clean->pixel(x, y)[1] >= 128) continue;
          ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1), std::max(ink.bottom, y + 1)};
        }
      if (ink.width() > 0) page.words.push_back({l.text, ink, l.row});
    }
    // Corners go in order top-left, top-right, bottom-right, bottom-left of the photo, which gives
    // on_picture a convex quad with consistent winding.
    for (const auto& p : photos_)
      page.pictures.push_back({to_image(p[0], p[1]), to_image(p[0] + p[2], p[1]), to_image(p[0] + p[2], p[1] + p[3]),
                               to_image(p[0], p[1] + p[3])});
    // The noise seed is the name's length, so a page gets the same add_noise arguments on every
    // run. Names of equal length, such as "table" and "photo", share a seed. A grain of 0 or less
    // keeps the clean image.
    page.image = grain > 0 ? add_noise(clean, grain, static_cast<unsigned>(name.size())) : clean;
    return page;
  }

 private:
  struct Text {
    double x, y;
    std::string font, words;
    double width;
  };

  static PangoLayout* make_layout(cairo_t* cr, const Text& t) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // At resolution 72 a font point is one user-space unit, and scan's matrix makes that unit a
    // sheet point. The context change must be announced so the layout measures again.
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
    pango_layout_context_changed(layout);
    PangoFontDescription* font = pango_font_description_from_string(t.font.c_str());
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // A width of 0 leaves the layout unwrapped, giving a single line.
    if (t.width > 0) {
      pango_layout_set_width(layout, static_cast<int>(t.width * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    }
    pango_layout_set_text(layout, t.words.c_str(), -1);
    return layout;
  }

  // Soft coloured blobs over a gradient, like a photograph.
  static void draw_photo(cairo_t* cr, const std::array<double, 4>& p) {
    cairo_save(cr);
    cairo_rectangle(cr, p[0], p[1], p[2], p[3]);
    // The clip keeps gradient and blobs inside the photo rectangle.
    cairo_clip(cr);
    cairo_pattern_t* sky = cairo_pattern_create_linear(p[0], p[1], p[0] + p[2] / 3, p[1] + p[3]);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.55, 0.7, 0.9);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.25, 0.4, 0.2);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    // The fixed seed gives every photo the same blob pattern relative to its rectangle; unit
    // returns values in [0, 0.9999].
    std::mt19937 rng(11);
    auto unit = [&] { return static_cast<double>(rng() % 10000) / 10000.0; };
    for (int i = 0; i < 30; ++i) {
      // Blob radius is 10 points plus up to a third of the photo height; each blob fades from 0.9
      // opacity at its centre to transparent at its rim.
      const double x = p[0] + unit() * p[2], y = p[1] + unit() * p[3], r = 10 + unit() * p[3] / 3;
      cairo_pattern_t* blob = cairo_pattern_create_radial(x, y, 0, x, y, r);
      cairo_pattern_add_color_stop_rgba(blob, 0, unit() * 0.5, unit() * 0.5, unit() * 0.4, 0.9);
      cairo_pattern_add_color_stop_rgba(blob, 1, unit(), unit(), unit(), 0);
      cairo_set_source(cr, blob);
      cairo_arc(cr, x, y, r, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_pattern_destroy(blob);
    }
    cairo_restore(cr);
  }

  // Text blocks in the order added; rules hold x0, y0, x1, y1 and photos hold x, y, width, height,
  // all in sheet points.
  std::vector<Text> texts_;
  std::vector<std::array<double, 4>> rules_;
  std::vector<std::array<double, 4>> photos_;
};

// Six paragraphs shared by the pages below, some used on more than one page.
inline const char* const kKnownText[] = {
    "Thank you for your letter about the garden chairs which arrived broken and late. We have checked the order "
    "with our warehouse and found that the parcel was damaged during transport.",
    "A replacement set will be delivered next Tuesday morning between eight and twelve. The driver will collect "
    "the broken chairs at the same time, so there is nothing you need to return by post.",
    "We have also refunded the delivery charge to your account and added a voucher for your next purchase. "
    "Should you have any further questions, our office is open every day except Sunday.",
    "The committee met on the third of the month to review the accounts of the previous year. Income from "
    "subscriptions rose slightly, while the costs of printing and postage fell after the newsletter moved to a "
    "shorter format.",
    "Members asked for the annual report to be sent out earlier, so that questions can be raised before the "
    "general meeting rather than during it. The treasurer will prepare a summary of the reserves.",
    "Walkers should keep to the marked paths across the northern meadow, where young birds nest between April and "
    "July. Dogs must be kept on a short lead near the water and the grazing cattle.",
};

// The page set: a letter in several typefaces and sizes, two columns, a
// ruled table, a photo with its caption, and a sideways page; skewed by
// 0.5 to 3 degrees.
inline std::vector<std::function<KnownPage()>> known_page_set(int dpi) {
  std::vector<std::function<KnownPage()>> pages;
  // Each page is a lambda, so nothing is drawn at this dpi until a test calls it.
  pages.push_back([dpi] {
    KnownSheet sheet;
    // y advances by each block's measured height plus a gap, which stacks the blocks down the
    // sheet.
    double y = 60;
    y += sheet.text(60, y, "DejaVu Serif Bold 20", "Delivery of your order") + 16;
    y += sheet.text(60, y, "DejaVu Sans 11", kKnownText[0], 470) + 12;
    y += sheet.text(60, y, "DejaVu Serif 14", kKnownText[1], 470) + 12;
    y += sheet.text(60, y, "DejaVu Sans Mono 10", "Order number 48213 placed on Monday", 0) + 12;
    y += sheet.text(60, y, "DejaVu Serif Italic 12", kKnownText[2], 470) + 12;
    sheet.text(60, y, "DejaVu Sans 8", kKnownText[5], 470);
    return sheet.scan("letter", dpi, 0, 0.0);
  });
  pages.push_back([dpi] {
    KnownSheet sheet;
    sheet.text(60, 60, "DejaVu Sans Bold 16", "Notes from the annual meeting");
    // Two columns 225 points wide at x 60 and 310, each with its own running top; the left takes
    // paragraphs 3 to 5 and the right takes 0 to 2.
    double left = 100, right = 100;
    for (int i = 0; i < 3; ++i) {
      left += sheet.text(60, left, "DejaVu Serif 10", kKnownText[3 + i], 225) + 10;
      right += sheet.text(310, right, "DejaVu Serif 10", kKnownText[i], 225) + 10;
    }
    return sheet.scan("columns", dpi, 0, 1.5);
  });
  pages.push_back([dpi] {
    KnownSheet sheet;
    sheet.text(60, 60, "DejaVu Sans Bold 14", "Stock list for the second quarter");
    // 11 horizontal and 5 vertical rules make 10 rows of 24 points by 4 columns of 118 points.
    const double left = 60, top = 100, col = 118, row = 24;
    const int rows = 10;
    for (int r = 0; r <= rows; ++r) sheet.rule(left, top + r * row, left + 4 * col, top + r * row);
    for (int c = 0; c <= 4; ++c) sheet.rule(left + c * col, top, left + c * col, top + rows * row);
    const char* items[] = {"Hammer", "Ladder", "Bucket", "Rake", "Shovel", "Hose", "Gloves", "Trowel", "Sieve"};
    const char* shelves[] = {"North", "South", "East", "West"};
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 4; ++c) {
        // Row 0 holds headers, and rows 1 to 9 hold an item, a shelf cycling by r % 4, and numbers
        // from (r·37 + c·11) % 500; for example r = 1, c = 2 gives 59.
        const std::string cell = r == 0 ? std::string(c == 0 ? "Item" : c == 1 ? "Shelf" : c == 2 ? "Count" : "Price")
                                 : c == 0 ? items[r - 1]
                                 : c == 1 ? shelves[r % 4]
                                          : std::to_string((r * 37 + c * 11) % 500);
        sheet.text(left + c * col + 8, top + r * row + 6, "DejaVu Sans 10", cell);
      }
    sheet.text(60, top + rows * row + 30, "DejaVu Serif 11", kKnownText[4], 470);
    return sheet.scan("table", dpi, 0, -2.2);
  });
  pages.push_back([dpi] {
    KnownSheet sheet;
    sheet.text(60, 60, "DejaVu Sans Bold 18", "A walk along the river");
    // A 470 x 220 point photo sits under the title, and its caption starts at 330, ten points
    // below it.
    sheet.photo(60, 100, 470, 220);
    double y = 330;
    y += sheet.text(60, y, "DejaVu Sans Oblique 9", "The old mill seen from the southern bank in early spring") + 14;
    y += sheet.text(60, y, "DejaVu Sans 11", kKnownText[5], 470) + 12;
    sheet.text(60, y, "DejaVu Serif 12", kKnownText[3], 470);
    return sheet.scan("photo", dpi, 0, 3.0);
  });
  pages.push_back([dpi] {
    KnownSheet sheet;
    double y = 70;
    y += sheet.text(60, y, "DejaVu Serif Bold 16", "Minutes of the spring meeting") + 14;
    for (int i = 0; i < 3; ++i) y += sheet.text(60, y, "DejaVu Sans 12", kKnownText[i * 2], 470) + 12;
    // Turn 90 makes the image landscape, 842 by 595 points scaled, with a further half-degree
    // skew.
    return sheet.scan("sideways", dpi, 90, 0.5);
  });
  return pages;
}

}  // namespace scanner::test
