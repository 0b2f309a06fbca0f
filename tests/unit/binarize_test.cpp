// Two-scale Sauvola binarisation: the formula against a plain reference,
// text that survives shaded paper and faint print (read back by Tesseract),
// and filled areas that stay filled.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "scanner/image/binarize.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/ocr/recognizer.h"
#include "support/test_pages.h"
#include "support/text_page.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

using test::bytes_of;
using test::image_of;
using test::noise_image;

// Window sums the slow way, in double precision: an integral image.
struct Integral {
  int w, h;
  std::vector<double> s, q;  // (w + 1) x (h + 1)
  explicit Integral(const ImagePtr& grey) : w(grey->width()), h(grey->height()) {
    s.assign(static_cast<std::size_t>(w + 1) * (h + 1), 0.0);
    q = s;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double v = grey->pixel(x, y)[0];
        const std::size_t at = static_cast<std::size_t>(y + 1) * (w + 1) + x + 1;
        s[at] = v + s[at - 1] + s[at - (w + 1)] - s[at - (w + 1) - 1];
        q[at] = v * v + q[at - 1] + q[at - (w + 1)] - q[at - (w + 1) - 1];
      }
  }
  // Sauvola's threshold of the window of radius r around (x, y).
  double threshold(int x, int y, int r, double k) const {
    const int x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1), y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
    auto box = [&](const std::vector<double>& t) {
      auto at = [&](int i, int j) { return t[static_cast<std::size_t>(j) * (w + 1) + i]; };
      return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
    };
    const double n = static_cast<double>(x1 - x0) * (y1 - y0);
    const double m = box(s) / n;
    const double sd = std::sqrt(std::max(0.0, box(q) / n - m * m));
    return m * (1 + k * (sd / 128 - 1));
  }
};

// The rule per pixel: white above both windows' thresholds. -1 marks a
// pixel too close to its threshold for float rounding to decide.
std::vector<int> reference(const ImagePtr& grey, int r, double k) {
  const int w = grey->width(), h = grey->height();
  const Integral sums(grey);
  std::vector<int> out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double t = std::max(sums.threshold(x, y, r, k),
                                sums.threshold(x, y, r * kBinarizeLargeWindow, kBinarizeLargeK));
      const double p = grey->pixel(x, y)[0];
      out[static_cast<std::size_t>(y) * w + x] = std::abs(p - t) < 1e-3 * std::max(1.0, t) ? -1 : p > t;
    }
  return out;
}

int mismatches(const ImagePtr& mono, const std::vector<int>& expected) {
  int bad = 0;
  for (int y = 0; y < mono->height(); ++y)
    for (int x = 0; x < mono->width(); ++x) {
      const int want = expected[static_cast<std::size_t>(y) * mono->width() + x];
      if (want >= 0 && mono->white(x, y) != (want == 1)) ++bad;
    }
  return bad;
}

TEST(Binarize, FollowsTheRuleAtBothScales) {
  struct Case {
    int w, h, r;
    double k;
  } cases[] = {{37, 23, 4, 0.34}, {9, 5, 20, 0.34}, {64, 3, 2, 0.2}, {1, 1, 3, 0.34}, {1501, 1203, 3, 0.34},
                {700, 500, 15, kBinarizeK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " r=" + std::to_string(c.r));
    ImagePtr grey = noise_image(c.w, c.h, PixelKind::Gray8, 3);
    ImagePtr mono = binarize(grey, c.r, c.k);
    ASSERT_EQ(mono->kind(), PixelKind::Mono1);
    ASSERT_EQ(mono->width(), c.w);
    ASSERT_EQ(mono->height(), c.h);
    EXPECT_EQ(mismatches(mono, reference(grey, c.r, c.k)), 0);
    // Padding bits stay clear.
    for (int y = 0; y < c.h; ++y) EXPECT_EQ(mono->row(y)[mono->stride() - 1] & ~mono_tail_mask(c.w), 0);
  }
  // Blocks of ink larger than the small window, where the large one decides.
  const int w = 900, h = 600;
  std::vector<std::uint8_t> g(static_cast<std::size_t>(w) * h);
  std::uint32_t seed = 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const bool block = (x / 150 + y / 120) % 3 == 0 && x % 150 > 30 && y % 120 > 20;
      g[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((block ? 40 : 220) + (seed >> 28));
    }
  const ImagePtr blocks = image_of(w, h, PixelKind::Gray8, g);
  EXPECT_EQ(mismatches(binarize(blocks, 8), reference(blocks, 8, kBinarizeK)), 0) << "blocks";
}

TEST(Binarize, PlainPagesStayPlainAndOtherKindsGoThroughGrey) {
  const std::uint8_t paper = 200, ink = 0;
  ImagePtr white = binarize(Image::filled(50, 30, PixelKind::Gray8, &paper), 5);
  EXPECT_FALSE(bbox_nonzero(to_gray(binarize(Image::filled(50, 30, PixelKind::Gray8, &ink), 5))));
  EXPECT_EQ(bbox_nonzero(white), (Box{0, 0, 50, 30}));

  ImagePtr colour = noise_image(41, 17, PixelKind::RGB8, 9);
  EXPECT_EQ(bytes_of(binarize(colour, 4)), bytes_of(binarize(to_gray(colour), 4)));
  ImagePtr mono = binarize(colour, 4);
  EXPECT_EQ(binarize(mono, 4), mono);
}

TEST(Binarize, KeepsTextOnShadedAndUnevenPaper) {
  // A 300 dpi strip of "text": 3-pixel strokes, 40 % darker than the paper
  // under them. The paper darkens from 245 to 100 left to right, with a
  // shadow along the bottom edge, as a page near a book's spine does.
  const int w = 1200, h = 400;
  std::vector<std::uint8_t> g(static_cast<std::size_t>(w) * h);
  std::vector<bool> stroke(g.size(), false);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double paper = 245 - 145.0 * x / w - (y > 300 ? (y - 300) * 0.6 : 0);
      // Letters: a vertical and a horizontal bar every 24 pixels on lines of 40.
      const int lx = x % 24, ly = y % 40;
      const bool ink = ly >= 8 && ly < 30 && (lx < 3 || (lx < 16 && ly >= 17 && ly < 20));
      stroke[static_cast<std::size_t>(y) * w + x] = ink;
      g[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(std::lround(ink ? paper * 0.6 : paper));
    }
  ImagePtr page = image_of(w, h, PixelKind::Gray8, g);
  ImagePtr mono = binarize(page, binarize_window(300));

  int ink_kept = 0, ink_total = 0, paper_white = 0, paper_total = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (stroke[static_cast<std::size_t>(y) * w + x]) {
        ++ink_total;
        ink_kept += !mono->white(x, y);
      } else {
        ++paper_total;
        paper_white += mono->white(x, y);
      }
    }
  EXPECT_GT(ink_kept, ink_total * 98 / 100);
  EXPECT_GT(paper_white, paper_total * 99 / 100);

  // The page is hard: no single threshold keeps the ink and the paper.
  int best = 0;
  for (int t = 0; t < 255; ++t) {
    int right = 0;
    for (std::size_t i = 0; i < g.size(); ++i) right += (g[i] > t) != stroke[i];
    best = std::max(best, right);
  }
  EXPECT_LT(best, static_cast<int>(g.size()) * 95 / 100);
}

// Share of the pixels in `box` that are black.
double black_share(const ImagePtr& mono, Box box) {
  long black = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) black += !mono->white(x, y);
  return static_cast<double>(black) / (static_cast<double>(box.width()) * box.height());
}

TEST(Binarize, FilledAreasStayFilled) {
  // At 300 dpi: squares of two thirds of an inch, bars 6 and 12 mm thick,
  // and a bold heading, dark grey on off-white paper with scanner noise.
  constexpr int kDpi = 300;
  const ImagePtr page = test::add_noise(test::draw_page(kDpi, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.93);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
    cairo_rectangle(cr, 72, 72, 48, 48);
    cairo_rectangle(cr, 200, 72, 48, 48);
    cairo_rectangle(cr, 72, 200, 400, 17);
    cairo_rectangle(cr, 72, 260, 400, 34);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.35, 0.1, 0.1);  // a dark red box
    cairo_rectangle(cr, 330, 72, 48, 48);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), 72);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Bold 60");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, "HEADLINE", -1);
    cairo_move_to(cr, 72, 340);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }, 2480, 1800), 3);
  const ImagePtr mono = binarize(page, binarize_window(kDpi));
  const double px = kDpi / 72.0;
  auto box = [px](double l, double t, double w, double h) {
    return Box{static_cast<int>(std::ceil(l * px)), static_cast<int>(std::ceil(t * px)),
               static_cast<int>((l + w) * px), static_cast<int>((t + h) * px)};
  };
  struct Area {
    const char* name;
    Box box;
  } areas[] = {{"square", box(72, 72, 48, 48)}, {"second square", box(200, 72, 48, 48)},
               {"red square", box(330, 72, 48, 48)}, {"6 mm bar", box(72, 200, 400, 17)},
               {"12 mm bar", box(72, 260, 400, 34)}};
  for (const Area& a : areas) EXPECT_GE(black_share(mono, a.box), 0.95) << a.name;
  // The heading's ink, as a plain threshold of the clean drawing finds it.
  const ImagePtr grey = to_gray(page);
  long ink = 0, kept = 0;
  for (int y = static_cast<int>(340 * px); y < grey->height(); ++y)
    for (int x = 0; x < grey->width(); ++x)
      if (grey->pixel(x, y)[0] < 80) {
        ++ink;
        kept += !mono->white(x, y);
      }
  ASSERT_GT(ink, 20000);
  EXPECT_GE(static_cast<double>(kept) / ink, 0.95) << "heading";
  // The paper stays clean: around the squares and between the bars.
  EXPECT_LT(black_share(mono, box(130, 130, 400, 60)), 0.001);
  EXPECT_LT(black_share(mono, box(500, 72, 80, 250)), 0.001);
}

// The share of the page's words that Tesseract finds on its black and white
// copy.
double word_recall(const test::TextPage& page, const ImagePtr& mono) {
  // The lines of words only: the rest of the page is empty.
  const ImagePtr lines = crop(mono, Box{0, 250, mono->width(), 1700});
  Recognizer recognizer("eng");
  const PageText text = recognizer.recognize(lines, 300);
  std::multiset<std::string> found;
  for (const RecognizedWord& w : text.words) found.insert(w.text);
  int hits = 0;
  for (const std::string& w : page.words) hits += found.count(w) > 0;
  return static_cast<double>(hits) / static_cast<double>(page.words.size());
}

TEST(Binarize, FaintAndUnevenlyLitTextStaysReadable) {
  const test::TextPage page = test::text_page(300, /*gray=*/true);
  const int w = page.image->width();
  struct Lighting {
    const char* name;
    std::function<double(int, int, double)> grey;  // of the page's grey v at (x, y)
  } cases[] = {
      // Grey 185 print on 236 paper.
      {"faint", [](int, int, double v) { return 236 - (255 - v) * (236 - 185) / 255.0; }},
      // Light falling off from 250 to 120 across the page, and a spine
      // shadow down its left side.
      {"uneven", [w](int x, int, double v) {
         const double light = 250 - 130.0 * x / w - (x < 200 ? (200 - x) * 0.5 : 0);
         return v * light / 255;
       }},
      {"faint_and_uneven", [w](int x, int, double v) {
         const double light = 1.0 - 0.35 * x / w;
         return (236 - (255 - v) * (236 - 185) / 255.0) * light;
       }},
  };
  for (const Lighting& lighting : cases) {
    const ImagePtr scanned = test::add_noise(test::map_pixels(page.image, [&](int x, int y, std::uint8_t* p) {
      p[0] = test::clamp_byte(lighting.grey(x, y, p[0]));
    }), 3);
    const ImagePtr mono = binarize(scanned, binarize_window(300));
    const double recall = word_recall(page, mono);
    std::cout << lighting.name << " word recall " << recall << "\n";
    EXPECT_GE(recall, 0.95) << lighting.name;
  }
}

TEST(Binarize, NoisyPaperStaysWhite) {
  for (int paper : {236, 200, 150}) {  // noise 4: flatbeds at 300 dpi have 2 to 3
    const std::uint8_t v = static_cast<std::uint8_t>(paper);
    const ImagePtr sheet = test::add_noise(Image::filled(600, 400, PixelKind::Gray8, &v), 4);
    EXPECT_LT(black_share(binarize(sheet, binarize_window(300)), {0, 0, 600, 400}), 0.0005) << paper;
  }
}

}  // namespace
}  // namespace scanner
