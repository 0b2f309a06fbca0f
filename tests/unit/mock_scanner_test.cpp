/*
 * Checks the synthetic page that _mock_scan draws: its size at each resolution, the exact colours
 * of the frame, header and body boxes, the caption, the 36 grey text bars with their darker
 * overlays, and the blue square. The MockPage fixture scans one 300 dpi colour page per suite, and
 * every test of that fixture reads that same shared image, so none of them may change it. Pixel
 * checks go through at() and runs_down(), which read three channel bytes per pixel and so expect
 * colour pages. The MockScan tests make their own pages to compare resolutions and modes.
 */
#include "scanner/device/mock_scanner.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "scanner/image/ops.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

// Compared with == in the expectations; the defaulted operator compares r, g and b in turn.
struct Colour {
  int r, g, b;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// Prints a colour as (r, g, b) so that a failed EXPECT_EQ shows both colours.
std::ostream& operator<<(std::ostream& os, const Colour& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Reads the first three bytes at (x, y) as red, green and blue; every caller passes a colour scan.
Colour at(const ImagePtr& image, int x, int y) {
  const std::uint8_t* p = image->pixel(x, y);
  return {p[0], p[1], p[2]};
}

// Expected colours of the 300 dpi colour page; each check compares all three channels exactly, so
// a one-step change in any drawing colour fails.
constexpr Colour kPaper{252, 250, 246};
constexpr Colour kFrame{190, 190, 190};
constexpr Colour kHeaderFill{225, 220, 212};
constexpr Colour kHeaderOutline{200, 198, 194};
constexpr Colour kBodyFill{250, 248, 244};
constexpr Colour kBodyOutline{205, 203, 199};
constexpr Colour kBar{185, 185, 185};
constexpr Colour kDarkBar{160, 160, 160};
constexpr Colour kBlue{120, 160, 200};

// Runs of `colour` down column x between rows y0 and y1, as (first row, length).
std::vector<std::pair<int, int>> runs_down(const ImagePtr& image, int x, int y0, int y1, Colour colour) {
  // Example: if rows 400 to 416 match and row 417 does not, the result holds one run (400, 17);
  // any gap starts a new run.
  std::vector<std::pair<int, int>> runs;
  for (int y = y0; y < y1; ++y) {
    if (!(at(image, x, y) == colour)) continue;
    // A matching row extends the last run only when it follows directly on that run's last row,
    // that is first + length == y.
    if (!runs.empty() && runs.back().first + runs.back().second == y)
      ++runs.back().second;
    else
      runs.push_back({y, 1});
  }
  return runs;
}

class MockPage : public ::testing::Test {
 protected:
  // Scans once for the whole suite rather than once per test, since each test only reads the page.
  static void SetUpTestSuite() { page_ = _mock_scan(300, "Color"); }
  // Releases the shared page so that it does not outlive the suite.
  static void TearDownTestSuite() { page_.reset(); }
  static inline ImagePtr page_;
};

// Each point sits one pixel to either side of an edge, so a frame or box moved or widened by a
// single pixel fails. They show a frame two pixels wide (60 and 61, 1639 and 1640), a header
// outline at 140 and 141 with its fill from 142, and a header that ends at 1560, 320.
TEST_F(MockPage, FrameAndBoxes) {
  ASSERT_EQ(page_->kind(), PixelKind::RGB8);
  ASSERT_EQ(page_->width(), 1700);
  ASSERT_EQ(page_->height(), 2200);
  const struct {
    int x, y;
    Colour colour;
  } points[] = {
      {0, 0, kPaper},           {59, 59, kPaper},          {60, 60, kFrame},          {61, 61, kFrame},
      {62, 62, kPaper},         {1640, 2140, kFrame},      {1639, 1000, kFrame},      {1638, 1000, kPaper},
      {1641, 2141, kPaper},     {1699, 2199, kPaper},      {140, 140, kHeaderOutline}, {141, 300, kHeaderOutline},
      {142, 142, kHeaderFill},  {1558, 318, kHeaderFill},  {1560, 320, kHeaderOutline}, {1561, 321, kPaper},
      {140, 360, kBodyOutline}, {1560, 2060, kBodyOutline}, {145, 380, kBodyFill},    {1558, 2058, kBodyFill},
  };
  // The streamed message names the failing point, which the array index alone would not.
  for (const auto& p : points) EXPECT_EQ(at(page_, p.x, p.y), p.colour) << "at " << p.x << ", " << p.y;
}

TEST_F(MockPage, CaptionInTheHeader) {
  // Ink of the caption colour inside the header, starting at (170, 170).
  int ink = 0, left = 1700, top = 2200;
  // Scans the header's inside from (150, 150) to (1549, 309). Pixels darker than grey 120 count as
  // caption ink, and left and top keep the smallest x and y of that ink.
  for (int y = 150; y < 310; ++y)
    for (int x = 150; x < 1550; ++x)
      if (gray_of(page_->pixel(x, y)[0], page_->pixel(x, y)[1], page_->pixel(x, y)[2]) < 120) {
        ++ink;
        left = std::min(left, x);
        top = std::min(top, y);
      }
  // More than 50 dark pixels rule out stray specks; the bounds then place the caption's top-left
  // corner inside a window 10 pixels wide and 20 pixels tall.
  EXPECT_GT(ink, 50);
  EXPECT_GE(left, 170);
  EXPECT_LT(left, 180);
  EXPECT_GE(top, 170);
  EXPECT_LT(top, 190);
}

TEST_F(MockPage, TextBars) {
  // Column 190 crosses every grey bar and nothing else.
  const auto bars = runs_down(page_, 190, 362, 2058, kBar);
  // There are 36 runs, 17 rows each, starting 46 rows apart: bar i starts at 400 + 46 i, so bar 35
  // covers rows 2010 to 2026.
  ASSERT_EQ(bars.size(), 36u);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i].first, 400 + 46 * static_cast<int>(i));
    EXPECT_EQ(bars[i].second, 17);
  }
  // Column 650 crosses every darker overlay (bars 3, 7, ..., 35).
  const auto dark = runs_down(page_, 650, 362, 2058, kDarkBar);
  ASSERT_EQ(dark.size(), 9u);
  // k from 0 to 8 gives bars 3, 7, ..., 35, every fourth bar; for k = 0 the first row is 400 + 46
  // × 3 = 538.
  for (std::size_t k = 0; k < dark.size(); ++k) EXPECT_EQ(dark[k].first, 400 + 46 * (4 * static_cast<int>(k) + 3));
  // These three pixels fix the overlay's extent. It covers bar 7 from its top row at x 240 to its
  // bottom row (offset 16) at x 700, while bar 11 is still plain grey at x 239.
  EXPECT_EQ(at(page_, 240, 400 + 46 * 7), kDarkBar);
  EXPECT_EQ(at(page_, 700, 400 + 46 * 7 + 16), kDarkBar);
  EXPECT_EQ(at(page_, 239, 400 + 46 * 11), kBar);
}

// The bar lengths are part of the page: every build and every run draws the
// same ones. The right ends (180 + length; at least 700 under a darker bar)
// were worked out apart from this code, from the Mersenne Twister's
// definition seeded with 42 and mapped to 300..900 by rejection sampling.
TEST_F(MockPage, BarLengthsAreFixed) {
  const int expected_right[36] = {
      821, 758, 802,  802, 608, 1057, 1067, 700, 864, 508, 664, 837,  1004, 873, 898, 848, 606, 997,
      700, 898, 725, 1019, 1021, 700, 838,  650, 768, 700, 579, 590, 576, 700, 528, 911, 911, 746,
  };
  for (int i = 0; i < 36; ++i) {
    // The middle row of bar i, 8 rows into its 17.
    const int y = 400 + 46 * i + 8;
    int right = 0;
    // right ends on the last column in the body whose colour differs from the body fill, so
    // anything drawn on that row to the right of the bar would move it.
    for (int x = 180; x < 1558; ++x)
      if (!(at(page_, x, y) == kBodyFill)) right = x;
    EXPECT_EQ(right, expected_right[i]) << "bar " << i;
  }
}

// The square spans x 200 to 300 and y 460 to 560 inclusive. The EXPECT_EQ lines hit its corners,
// and the EXPECT_NE lines hit the pixel just outside each side.
TEST_F(MockPage, BlueSquareOverTheBars) {
  EXPECT_EQ(at(page_, 200, 460), kBlue);
  EXPECT_EQ(at(page_, 300, 560), kBlue);
  EXPECT_EQ(at(page_, 250, 400 + 46 * 3), kBlue);  // covers the darker bar
  EXPECT_NE(at(page_, 199, 500), kBlue);
  EXPECT_NE(at(page_, 301, 500), kBlue);
  EXPECT_NE(at(page_, 250, 459), kBlue);
  EXPECT_NE(at(page_, 250, 561), kBlue);
}

TEST(MockScan, SizesAndSquarePerResolution) {
  const struct {
    int resolution, width, height;
    bool square;
  } cases[] = {
      {75, 425, 550, false},    {100, 566, 733, false},  {150, 850, 1100, false},   {200, 1133, 1466, false},
      {300, 1700, 2200, true},  {600, 3400, 4400, true}, {1200, 6800, 8800, true},
  };
  // Sizes grow linearly from 1700 × 2200 at 300 dpi and are cut, not rounded: at 200 dpi, 1700 ×
  // 2/3 = 1133.3 gives 1133 and 2200 × 2/3 = 1466.7 gives 1466.
  for (const auto& c : cases) {
    const ImagePtr page = _mock_scan(c.resolution);
    EXPECT_EQ(page->kind(), PixelKind::RGB8);
    ASSERT_EQ(page->width(), c.width) << c.resolution;
    ASSERT_EQ(page->height(), c.height) << c.resolution;
    // The middle of the square, scaled with the page.
    const double scale = c.resolution / 300.0;
    // At 75 dpi the scale is 0.25, so the point is (62, 127) after truncating 62.5 and 127.5.
    const Colour middle = at(page, static_cast<int>(250 * scale), static_cast<int>(510 * scale));
    // kBlue gives 200 − 120 = 80 while the other page colours give 0 or less, so a difference
    // above 60 means the square lies under the sampled point.
    const bool blue = middle.b - middle.r > 60;
    EXPECT_EQ(blue, c.square) << c.resolution << ": " << middle;
  }
}

TEST(MockScan, CaptionIsDrawnBeforeScaling) {
  // The lettering's width in pixels doubles from 300 to 600 dpi.
  auto ink_width = [](const ImagePtr& page, double scale) {
    int left = page->width(), right = 0;
    // Measures the horizontal extent between the leftmost and rightmost pixels darker than grey
    // 150 in the header region, scaled with the page.
    for (int y = static_cast<int>(150 * scale); y < static_cast<int>(310 * scale); ++y)
      for (int x = static_cast<int>(150 * scale); x < static_cast<int>(1550 * scale); ++x) {
        const std::uint8_t* p = page->pixel(x, y);
        if (gray_of(p[0], p[1], p[2]) < 150) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    return right - left;
  };
  const int at300 = ink_width(_mock_scan(300), 1.0);
  const int at600 = ink_width(_mock_scan(600), 2.0);
  EXPECT_GT(at300, 60);
  // Lettering drawn at a fixed pixel size after scaling would keep at600 near at300; a slack of 6
  // pixels is allowed around the doubling.
  EXPECT_NEAR(at600, 2 * at300, 6);
}

TEST(MockScan, SameArgumentsSamePixels) {
  for (const char* mode : {"Color", "Gray"}) {
    const ImagePtr first = _mock_scan(150, mode);
    const ImagePtr second = _mock_scan(150, mode);
    // These are distinct image objects, so the equal bytes below come from drawing the same page
    // twice, not from one shared result.
    EXPECT_NE(first, second);
    EXPECT_EQ(test::bytes_of(first), test::bytes_of(second)) << mode;
  }
  // Leaving out the mode gives the same page as "Color".
  EXPECT_EQ(test::bytes_of(_mock_scan(300)), test::bytes_of(_mock_scan(300, "Color")));
}

TEST(MockScan, GreyIsConvertedAfterScaling) {
  const ImagePtr colour = _mock_scan(200, "Color");
  const std::vector<std::uint8_t> expected = test::bytes_of(to_gray(colour));
  // Only the exact string "Color" keeps colour. Lower-case "color", "lineart" and the empty string
  // all give Gray8 pages equal byte for byte to to_gray of the already scaled colour page.
  for (const char* mode : {"Gray", "color", "lineart", ""}) {
    const ImagePtr page = _mock_scan(200, mode);
    EXPECT_EQ(page->kind(), PixelKind::Gray8) << mode;
    EXPECT_EQ(page->width(), 1133);
    EXPECT_EQ(page->height(), 1466);
    EXPECT_EQ(test::bytes_of(page), expected) << mode;
  }
}

}  // namespace
}  // namespace scanner
