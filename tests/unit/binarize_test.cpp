// Sauvola binarisation: the formula against a plain per-pixel reference,
// and text that survives shaded paper.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scanner/image/binarize.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

using test::bytes_of;
using test::image_of;
using test::noise_image;

// Sauvola's rule computed the slow way, in double precision. -1 marks a
// pixel too close to its threshold for float rounding to decide.
std::vector<int> reference(const ImagePtr& grey, int r, double k) {
  const int w = grey->width(), h = grey->height();
  std::vector<int> out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0, q = 0, n = 0;
      for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
        for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i) {
          const double v = grey->pixel(i, j)[0];
          s += v;
          q += v * v;
          ++n;
        }
      const double m = s / n;
      const double sd = std::sqrt(std::max(0.0, q / n - m * m));
      const double t = m * (1 + k * (sd / 128 - 1));
      const double p = grey->pixel(x, y)[0];
      out[static_cast<std::size_t>(y) * w + x] = std::abs(p - t) < 1e-3 ? -1 : p > t;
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

TEST(Binarize, FollowsSauvolasRule) {
  struct Case {
    int w, h, r;
    double k;
  } cases[] = {{37, 23, 4, 0.34}, {9, 5, 20, 0.34}, {64, 3, 2, 0.2}, {1, 1, 3, 0.34}, {1501, 1203, 3, 0.34}};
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

}  // namespace
}  // namespace scanner
