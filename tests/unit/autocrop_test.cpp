/*
 * Checks the two automatic crops, autocrop and autocrop_bed, against boxes worked out by hand and
 * against step-by-step references built from the plain image operations. Sheet draws flat grey
 * pages with filled rectangles and hands them out as Gray8, or as RGB8 with three equal channels,
 * so one drawing exercises both pixel kinds. expect_crop_of requires a new image whose bytes equal
 * the library's crop of the expected box. Plain pointer comparisons cover the cases where the
 * input must come back untouched. The two reference functions spell out each rule (reference
 * colour, strict threshold, minimum size, frame median, margin), so the noise and scattered-mark
 * tests can compare the results byte for byte.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "scanner/image/ops.h"
#include "scanner/image/autocrop.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

// A grey canvas for building test pages.
struct Sheet {
  // Every pixel starts at value. w * h is computed in size_t, so the 2000-pixel test pages are
  // sized without int arithmetic.
  Sheet(int w, int h, std::uint8_t value) : w(w), h(h), bytes(static_cast<std::size_t>(w) * h, value) {}
  // Fills columns [x0, x1) of rows [y0, y1).
  Sheet& fill(int x0, int y0, int x1, int y1, std::uint8_t value) {
    // Nothing is clamped here, so callers keep x0..x1 and y0..y1 inside the sheet. Returning *this
    // lets fills be chained, as the bed tests do.
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) bytes[static_cast<std::size_t>(y) * w + x] = value;
    return *this;
  }
  ImagePtr gray() const { return test::image_of(w, h, PixelKind::Gray8, bytes); }
  ImagePtr rgb() const {
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size() * 3);
    // Each grey byte becomes an R, G, B triple of the same value, so the colour and grey versions
    // of one sheet carry the same drawing.
    for (std::uint8_t v : bytes) out.insert(out.end(), {v, v, v});
    return test::image_of(w, h, PixelKind::RGB8, out);
  }
  int w, h;
  std::vector<std::uint8_t> bytes;
};

void expect_crop_of(const ImagePtr& result, const ImagePtr& source, const Box& box) {
  // The pointer must differ: a real crop is a new image, not the input handed back.
  ASSERT_NE(result, source);
  EXPECT_EQ(result->kind(), source->kind());
  ASSERT_EQ(result->width(), box.width());
  ASSERT_EQ(result->height(), box.height());
  // The bytes are compared with crop() over the same box, so only the choice of box is under test
  // here.
  EXPECT_EQ(test::bytes_of(result), test::bytes_of(crop(source, box)));
}

// The crops step by step with the image operations, to compare with the
// single pass of the real ones.
ImagePtr reference_autocrop(const ImagePtr& image, int threshold) {
  const ImagePtr g = to_gray(image);
  // The top-left pixel of the grey copy is the background that every other pixel is measured
  // against.
  const int background = g->data()[0];
  std::array<std::uint8_t, 256> lut{};
  // A pixel counts as content only when it differs from the background by strictly more than
  // threshold, in either direction. With threshold -1 every pixel counts, because no difference is
  // below 0.
  for (int p = 0; p < 256; ++p) lut[p] = std::abs(p - background) > threshold ? 255 : 0;
  const auto box = bbox_nonzero(map_lut(g, lut));
  // With no content, or a box only one pixel wide or tall, the image is returned as it is. A 1 x
  // 27 line is dropped, while a 2 x 2 block is cropped.
  if (!box || box->width() < 2 || box->height() < 2) return image;
  return crop(image, *box);
}

ImagePtr reference_autocrop_bed(const ImagePtr& image, int threshold) {
  const ImagePtr g = to_gray(image);
  const int w = g->width(), h = g->height();
  // The frame is a twentieth of each side, capped at 50 pixels. A 1700 x 2200 scan gets 50 on both
  // axes; a 19 x 20 image gets bw 0 and bh 1.
  const int bw = std::min(w / 20, 50), bh = std::min(h / 20, 50);
  std::vector<std::uint8_t> frame;
  // The top and bottom bands span the full width. The side strips run only between them, so no
  // corner pixel is sampled twice.
  for (const Box& b : {Box{0, 0, w, bh}, Box{0, h - bh, w, h}, Box{0, bh, bw, h - bh}, Box{w - bw, bh, w, h - bh}}) {
    // Strips of zero size add nothing. An image under 20 pixels on both sides has no frame at all
    // and comes back unchanged.
    if (b.width() <= 0 || b.height() <= 0) continue;
    const auto v = region_values(g, b);
    frame.insert(frame.end(), v.begin(), v.end());
  }
  if (frame.empty()) return image;
  std::sort(frame.begin(), frame.end());
  // frame[size / 2] is the upper of the two middle values when the count is even, which the median
  // test relies on.
  const int bed = frame[frame.size() / 2];
  std::array<std::uint8_t, 256> lut{};
  // Only pixels brighter than the bed by more than threshold count. Marks darker than the bed
  // never widen the box, and unlike the plain crop there is no minimum box size.
  for (int p = 0; p < 256; ++p) lut[p] = p > bed + threshold ? 255 : 0;
  const auto box = bbox_nonzero(map_lut(g, lut));
  if (!box) return image;
  // The margin is 2% of the shorter side, truncated: 1700 gives 34, 50 gives 1 and 49 gives 0. The
  // box grows by the margin on every side and is clamped to the image.
  const int m = static_cast<int>(std::min(w, h) * 0.02);
  return crop(image, {std::max(0, box->left - m), std::max(0, box->top - m), std::min(w, box->right + m),
                      std::min(h, box->bottom + m)});
}

TEST(Autocrop, UniformImageIsReturnedAsItIs) {
  // No pixel differs from the corner, so there is no content box and the very same pointer comes
  // back, even at 1 x 1.
  for (const ImagePtr& image : {Sheet(40, 30, 250).rgb(), Sheet(40, 30, 0).gray(), Sheet(1, 1, 9).gray()})
    EXPECT_EQ(autocrop(image), image);
}

TEST(Autocrop, CropsToTheContent) {
  Sheet page(500, 600, 250);
  // The top-left pixel is 250, so the black block is the only content and the box is exactly its
  // fill rectangle.
  page.fill(100, 200, 300, 400, 0);
  for (const ImagePtr& image : {page.rgb(), page.gray()}) expect_crop_of(autocrop(image), image, {100, 200, 300, 400});
}

TEST(Autocrop, ThresholdIsStrict) {
  // On a 150 page with the default threshold, which these cases pin at 20: 129 and 171 differ by
  // 21 and count, while 130 and 170 differ by exactly 20 and do not.
  const struct {
    int value;
    bool counts;
  } cases[] = {{129, true}, {130, false}, {170, false}, {171, true}, {255, true}, {0, true}};
  for (const auto& c : cases) {
    Sheet page(50, 40, 150);
    page.fill(10, 5, 20, 15, static_cast<std::uint8_t>(c.value));
    const ImagePtr image = page.rgb();
    if (c.counts)
      expect_crop_of(autocrop(image), image, {10, 5, 20, 15});
    else
      EXPECT_EQ(autocrop(image), image) << c.value;
  }
  // A wider threshold ignores what the default counts.
  Sheet page(50, 40, 150);
  page.fill(10, 5, 20, 15, 100);
  const ImagePtr image = page.gray();
  // The block differs from the page by 50: a threshold of 50 ignores it and 49 keeps it.
  EXPECT_EQ(autocrop(image, 50), image);
  expect_crop_of(autocrop(image, 49), image, {10, 5, 20, 15});
}

TEST(Autocrop, ThinContentIsNotCropped) {
  // Each line is one pixel thick in at least one direction, below the two-pixel minimum, so no
  // crop happens.
  const Box lines[] = {{20, 3, 21, 30}, {2, 17, 45, 18}, {7, 7, 8, 8}};
  for (const Box& b : lines) {
    Sheet page(50, 40, 255);
    page.fill(b.left, b.top, b.right, b.bottom, 0);
    const ImagePtr image = page.rgb();
    EXPECT_EQ(autocrop(image), image);
  }
  Sheet two(50, 40, 255);
  // A 2 x 2 block is the smallest content that gets cropped.
  two.fill(20, 3, 22, 5, 0);
  const ImagePtr image = two.gray();
  expect_crop_of(autocrop(image), image, {20, 3, 22, 5});
}

TEST(Autocrop, TopLeftPixelIsTheReference) {
  // A dark top-left corner makes the whole light page content.
  Sheet page(60, 50, 240);
  // With the corner at 0, every 240 pixel differs by 240 and counts. The box then covers the whole
  // image, and autocrop returns its input rather than a full-size copy.
  page.fill(0, 0, 1, 1, 0);
  page.fill(30, 30, 40, 40, 100);
  const ImagePtr image = page.gray();
  EXPECT_EQ(autocrop(image), image);  // box (0, 0, 60, 50) is the whole image

  // A speck near the edge widens the box.
  Sheet specked(60, 50, 240);
  specked.fill(30, 30, 40, 40, 100);
  // The speck at (58, 2) pulls the right edge to 59 and the top to 2, while the block supplies the
  // left edge 30 and the bottom 40.
  specked.fill(58, 2, 59, 3, 0);
  const ImagePtr with_speck = specked.rgb();
  expect_crop_of(autocrop(with_speck), with_speck, {30, 2, 59, 40});
}

TEST(Autocrop, MatchesTheStepByStepCrop) {
  // Sizes around the band and thread limits, colour and grey, noisy content
  // on a noisy background.
  const struct {
    int w, h;
    PixelKind kind;
  } cases[] = {{1, 1, PixelKind::RGB8},     {3, 2, PixelKind::Gray8},      {63, 17, PixelKind::RGB8},
               {65, 129, PixelKind::RGB8},  {700, 900, PixelKind::RGB8},  {1301, 1000, PixelKind::Gray8},
               {97, 31, PixelKind::RGBA8}};
  std::uint32_t seed = 11;
  for (const auto& c : cases) {
    const ImagePtr noise = test::noise_image(c.w, c.h, c.kind, seed++);
    // Threshold -1 marks every pixel, so the box is the whole image. This checks that both sides
    // treat a full-image box the same way.
    for (int threshold : {20, 100, 200, -1}) {
      const ImagePtr expected = reference_autocrop(noise, threshold);
      const ImagePtr actual = autocrop(noise, threshold);
      // Besides equal pixels, both must agree on whether the input itself was returned.
      EXPECT_EQ(actual == noise, expected == noise) << c.w << "x" << c.h << " t" << threshold;
      EXPECT_EQ(test::bytes_of(actual), test::bytes_of(expected)) << c.w << "x" << c.h << " t" << threshold;
    }
    // Structured content: a block and a speck on a flat page.
    Sheet page(c.w, c.h, 230);
    // The +1 on the far edges keeps the block non-empty even at 1 x 1 and 3 x 2, where the third
    // and the half round down to 0 or 1.
    page.fill(c.w / 3, c.h / 4, c.w / 2 + 1, c.h / 2 + 1, 30);
    // The dark speck in the bottom-right corner stretches the box to the far edges.
    page.fill(c.w - 1, c.h - 1, c.w, c.h, 0);
    // Any kind other than Gray8, RGBA8 included, draws its structured page as RGB8.
    const ImagePtr image = c.kind == PixelKind::Gray8 ? page.gray() : page.rgb();
    EXPECT_EQ(test::bytes_of(autocrop(image)), test::bytes_of(reference_autocrop(image, 20))) << c.w << "x" << c.h;
  }
}

// Small marks scattered on a flat page, in every corner and side, for both
// crops: wherever the outermost mark lies, the box must be the same.
TEST(Autocrop, ScatteredMarksMatchTheStepByStepCrop) {
  std::uint32_t seed = 99;
  // A linear congruential generator. next(n) drops the low 8 bits and reduces the rest into [0,
  // n).
  auto next = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  const struct {
    int w, h;
  } sizes[] = {{40, 30}, {301, 257}, {900, 700}, {2000, 64}, {64, 2000}};
  for (const auto& size : sizes) {
    for (int trial = 0; trial < 12; ++trial) {
      Sheet page(size.w, size.h, 40);
      page.fill(0, 0, 1, 1, 40);
      const int marks = 1 + next(6);
      for (int m = 0; m < marks; ++m) {
        const int x = next(size.w), y = next(size.h);
        // Each mark is 1 to 4 pixels on a side, clipped at the far edges, with a value from 90 to
        // 249. That is 50 to 209 above the 40 page, enough for the plain crop's 20 and for a bed
        // of 40 plus 40.
        page.fill(x, y, std::min(size.w, x + 1 + next(4)), std::min(size.h, y + 1 + next(4)),
                  static_cast<std::uint8_t>(90 + next(160)));
      }
      for (const ImagePtr& image : {page.rgb(), page.gray()}) {
        const ImagePtr expected = reference_autocrop(image, 20);
        const ImagePtr actual = autocrop(image);
        EXPECT_EQ(actual == image, expected == image) << size.w << "x" << size.h << " trial " << trial;
        EXPECT_EQ(test::bytes_of(actual), test::bytes_of(expected)) << size.w << "x" << size.h << " trial " << trial;
        // autocrop_bed at its default arguments is compared with the reference at threshold 40.
        EXPECT_EQ(test::bytes_of(autocrop_bed(image)), test::bytes_of(reference_autocrop_bed(image, 40)))
            << size.w << "x" << size.h << " trial " << trial;
      }
    }
  }
}

TEST(AutocropBed, PageOnTheBed) {
  Sheet scan(1700, 2200, 40);
  scan.fill(100, 150, 1600, 2100, 255);
  // The bed is 40 and the page 255. The 2% margin of the 1700 side is 34, so the page box (100,
  // 150, 1600, 2100) grows to (66, 116, 1634, 2134).
  for (const ImagePtr& image : {scan.rgb(), scan.gray()}) expect_crop_of(autocrop_bed(image), image, {66, 116, 1634, 2134});
}

TEST(AutocropBed, SmallImages) {
  const ImagePtr tiny = test::noise_image(19, 19, PixelKind::RGB8);
  // 19 / 20 is 0 on both axes, so there is no frame to take a bed from and the input comes back.
  EXPECT_EQ(autocrop_bed(tiny), tiny);

  // 19 x 20: the frame is the top and the bottom row; a dark frame makes
  // the rows between them the page.
  Sheet tall(19, 20, 200);
  tall.fill(0, 0, 19, 1, 10).fill(0, 19, 19, 20, 10);
  const ImagePtr image = tall.gray();
  // The page margin is int(19 * 0.02) = 0, so the box is just the rows brighter than the 10 frame.
  expect_crop_of(autocrop_bed(image), image, {0, 1, 19, 19});

  // 20 x 19 has the left and right columns as its frame.
  Sheet wide(20, 19, 200);
  wide.fill(0, 0, 1, 19, 10).fill(19, 0, 20, 19, 10);
  const ImagePtr wide_image = wide.rgb();
  expect_crop_of(autocrop_bed(wide_image), wide_image, {1, 0, 19, 19});
}

TEST(AutocropBed, MedianTakesTheUpperMiddleValue) {
  // 20 x 20: 76 frame values, 38 of 10 (top row, left strip) and 38 of 100
  // (bottom row, right strip). The bed is 100, so only the 150 block counts.
  Sheet scan(20, 20, 100);
  scan.fill(0, 0, 20, 1, 10).fill(0, 1, 1, 19, 10);
  scan.fill(5, 5, 15, 15, 150);
  const ImagePtr image = scan.gray();
  expect_crop_of(autocrop_bed(image), image, {5, 5, 15, 15});
}

TEST(AutocropBed, ThresholdIsStrict) {
  const struct {
    int value;
    bool counts;
  } cases[] = {{80, false}, {81, true}};
  for (const auto& c : cases) {
    Sheet scan(100, 100, 40);
    // The bed of 40 plus the threshold of 40 is 80: a block at 80 is not brighter by more than
    // that, but 81 is. The 2-pixel margin of a 100 side widens (30, 40, 60, 70) to (28, 38, 62,
    // 72).
    scan.fill(30, 40, 60, 70, static_cast<std::uint8_t>(c.value));
    const ImagePtr image = scan.rgb();
    if (c.counts)
      expect_crop_of(autocrop_bed(image), image, {28, 38, 62, 72});
    else
      EXPECT_EQ(autocrop_bed(image), image);
  }
  // A bright bed leaves nothing brighter by more than the threshold.
  Sheet bright(100, 100, 220);
  bright.fill(30, 40, 60, 70, 255);
  const ImagePtr image = bright.gray();
  // 255 is only 35 above the 220 bed: the default of 40 finds nothing, while 34 finds the block.
  EXPECT_EQ(autocrop_bed(image), image);
  expect_crop_of(autocrop_bed(image, 34), image, {28, 38, 62, 72});
}

TEST(AutocropBed, MarginAndEdges) {
  // Content at 250 on a bed of 30. At 400 x 400 the margin is 8, so content from x 3 to 396
  // reaches past both edges and is clamped to 0 and 400.
  const struct {
    int w, h;
    std::vector<Box> content;
    Box expected;
  } cases[] = {
      {49, 200, {{10, 20, 30, 40}}, {10, 20, 30, 40}},  // margin 0
      {50, 200, {{10, 20, 30, 40}}, {9, 19, 31, 41}},   // margin 1
      {300, 100, {{10, 20, 30, 40}}, {8, 18, 32, 42}},  // margin 2
      {400, 400, {{3, 100, 396, 300}}, {0, 92, 400, 308}},
      {400, 400, {{0, 100, 200, 400}}, {0, 92, 208, 400}},  // an edge stays an edge
      {400, 400, {{3, 3, 4, 4}, {396, 396, 397, 397}}, {0, 0, 400, 400}},  // clamped to the whole image
  };
  for (const auto& c : cases) {
    Sheet scan(c.w, c.h, 30);
    for (const Box& b : c.content) scan.fill(b.left, b.top, b.right, b.bottom, 250);
    const ImagePtr image = scan.rgb();
    const ImagePtr result = autocrop_bed(image);
    // When the expected box covers the whole image, the same pointer must come back, not a
    // full-size copy.
    if (c.expected == Box{0, 0, c.w, c.h}) {
      EXPECT_EQ(result, image);
    } else {
      expect_crop_of(result, image, c.expected);
    }
  }
}

TEST(AutocropBed, MatchesTheStepByStepCrop) {
  const struct {
    int w, h;
    PixelKind kind;
  } cases[] = {{20, 20, PixelKind::RGB8},    {19, 20, PixelKind::Gray8},   {20, 19, PixelKind::RGB8},
               {333, 77, PixelKind::RGB8},   {1200, 1500, PixelKind::RGB8}, {1111, 1010, PixelKind::Gray8},
               {64, 48, PixelKind::RGBA8}};
  std::uint32_t seed = 5;
  for (const auto& c : cases) {
    const ImagePtr noise = test::noise_image(c.w, c.h, c.kind, seed++);
    // Every pixel is at least 0 and the bed is at most 255, so bed - 300 is below every pixel:
    // -300 makes the box the whole image.
    for (int threshold : {40, 100, 0, -300}) {
      const ImagePtr expected = reference_autocrop_bed(noise, threshold);
      const ImagePtr actual = autocrop_bed(noise, threshold);
      EXPECT_EQ(actual == noise, expected == noise) << c.w << "x" << c.h << " t" << threshold;
      EXPECT_EQ(test::bytes_of(actual), test::bytes_of(expected)) << c.w << "x" << c.h << " t" << threshold;
    }
    Sheet scan(c.w, c.h, 35);
    scan.fill(c.w / 5, c.h / 6, c.w * 3 / 4, c.h * 4 / 5, 240);
    // The black line runs from the block's middle to two rows above the bottom, past the block's
    // lower edge and onto the bed. Being darker than the bed, it must not widen the box.
    scan.fill(c.w / 2, c.h / 2, c.w / 2 + 1, c.h - 2, 0);
    const ImagePtr image = c.kind == PixelKind::Gray8 ? scan.gray() : scan.rgb();
    EXPECT_EQ(test::bytes_of(autocrop_bed(image)), test::bytes_of(reference_autocrop_bed(image, 40))) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace scanner
