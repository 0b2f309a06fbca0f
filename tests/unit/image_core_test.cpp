// Image memory, grey and RGB conversion, lookup maps and region reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>

#include "scanner/image/ops.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

using test::bytes_of;
using test::image_of;
using test::noise_image;

TEST(ImageMemory, LargeBuffersAreHugePageAlignedAndWritable) {
  // 1 MiB, and 3 MiB plus 5 bytes; both must start on a 2 MiB boundary.
  for (std::size_t bytes : {std::size_t{1} << 20, (std::size_t{3} << 20) + 5}) {
    PixelBuffer p = alloc_pixels(bytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.get()) % (std::size_t{2} << 20), 0u) << bytes;
    p[0] = 1;
    p[bytes - 1] = 2;  // the whole requested size is ours (checked under ASan)
  }
  PixelBuffer small = alloc_pixels(10);
  small[9] = 3;
  // A zero-byte request still returns a non-null buffer.
  EXPECT_NE(alloc_pixels(0), nullptr);
}

TEST(ImageMemory, FilledRepeatsTheValuePerPixel) {
  const std::uint8_t rgba[4] = {1, 2, 3, 4};
  // Only the first channels_of(kind) bytes of the value are used, so RGB8 repeats 1, 2, 3 out of
  // the four bytes.
  ImagePtr img = Image::filled(3, 2, PixelKind::RGBA8, rgba);
  ASSERT_EQ(img->size_bytes(), 24u);
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(img->data()[i], rgba[i % 4]) << i;
  // A zero width or zero height gives an image of zero bytes.
  EXPECT_EQ(Image::filled(0, 5, PixelKind::Gray8, rgba)->size_bytes(), 0u);
  EXPECT_EQ(Image::filled(5, 0, PixelKind::RGBA8, rgba)->size_bytes(), 0u);
  // Large enough for two thread bands, each repeating the pattern.
  ImagePtr big = Image::filled(1001, 700, PixelKind::RGB8, rgba);
  // The last pixel and one row halfway down must both hold the pattern, whichever band filled
  // them.
  EXPECT_EQ(0, std::memcmp(big->pixel(1000, 699), rgba, 3));
  EXPECT_EQ(0, std::memcmp(big->pixel(0, 350), rgba, 3));
}

TEST(GrayConversion, Rec601WeightsOnKnownColours) {
  struct Case {
    std::uint8_t r, g, b, grey;
  } cases[] = {
      {0, 0, 0, 0},       {255, 255, 255, 255}, {255, 0, 0, 76},    {0, 255, 0, 150},
      {0, 0, 255, 29},    {128, 128, 128, 128}, {252, 250, 246, 250}, {120, 160, 200, 153},
  };
  // Traced weights: pure red gives 76, green 150 and blue 29. These add up to 255, so white stays
  // 255.
  for (const Case& c : cases) {
    EXPECT_EQ(gray_of(c.r, c.g, c.b), c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    ImagePtr rgb = image_of(1, 1, PixelKind::RGB8, {c.r, c.g, c.b});
    ImagePtr grey = to_gray(rgb);
    EXPECT_EQ(grey->kind(), PixelKind::Gray8);
    EXPECT_EQ(grey->data()[0], c.grey);
  }
}

TEST(GrayConversion, WholeImageMatchesGrayOfAndIgnoresAlpha) {
  // Large enough to be split over threads.
  ImagePtr rgb = noise_image(701, 523, PixelKind::RGB8);
  ImagePtr grey = to_gray(rgb);
  ASSERT_EQ(grey->width(), 701);
  ASSERT_EQ(grey->height(), 523);
  for (int y = 0; y < rgb->height(); ++y)
    for (int x = 0; x < rgb->width(); ++x) {
      const std::uint8_t* p = rgb->pixel(x, y);
      ASSERT_EQ(grey->pixel(x, y)[0], gray_of(p[0], p[1], p[2])) << x << "," << y;
    }

  // Alpha has no say; widths around the 16-pixel vector step.
  for (PixelKind kind : {PixelKind::RGB8, PixelKind::RGBA8}) {
    // Widths below, at and just past one 16-pixel step, and past two steps with a tail.
    for (int w : {1, 15, 16, 17, 18, 33, 50}) {
      // The width is used as the seed, so each width gets different noise.
      ImagePtr img = noise_image(w, 2, kind, static_cast<std::uint32_t>(w));
      ImagePtr grey = to_gray(img);
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = img->pixel(x, 1);
        ASSERT_EQ(grey->pixel(x, 1)[0], gray_of(p[0], p[1], p[2])) << w << ": " << x;
      }
    }
  }
}

TEST(Conversion, SameKindReturnsTheInput) {
  ImagePtr grey = noise_image(4, 3, PixelKind::Gray8);
  ImagePtr rgb = noise_image(4, 3, PixelKind::RGB8);
  // A conversion to the image's own kind returns the same pointer.
  EXPECT_EQ(to_gray(grey), grey);
  EXPECT_EQ(to_rgb(rgb), rgb);
}

TEST(RgbConversion, GreyIsRepeatedAndAlphaDropped) {
  ImagePtr grey = image_of(3, 2, PixelKind::Gray8, {0, 7, 255, 9, 100, 33});
  ImagePtr rgb = to_rgb(grey);
  EXPECT_EQ(rgb->kind(), PixelKind::RGB8);
  EXPECT_EQ(bytes_of(rgb), (std::vector<std::uint8_t>{0, 0, 0, 7, 7, 7, 255, 255, 255, 9, 9, 9, 100, 100, 100,
                                                     33, 33, 33}));
  ImagePtr rgba = image_of(2, 1, PixelKind::RGBA8, {1, 2, 3, 4, 5, 6, 7, 8});
  // RGBA to RGB drops the alpha bytes 4 and 8.
  EXPECT_EQ(bytes_of(to_rgb(rgba)), (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7}));
}

TEST(LookupMap, AppliesToEveryByte) {
  std::array<std::uint8_t, 256> invert;
  for (int v = 0; v < 256; ++v) invert[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(255 - v);
  ImagePtr src = noise_image(613, 577, PixelKind::RGBA8);
  // The table is applied to every byte, alpha included, so the RGBA8 output is 255 − v throughout.
  ImagePtr out = map_lut(src, invert);
  ASSERT_EQ(out->kind(), PixelKind::RGBA8);
  ASSERT_EQ(out->size_bytes(), src->size_bytes());
  for (std::size_t i = 0; i < src->size_bytes(); ++i) ASSERT_EQ(out->data()[i], 255 - src->data()[i]) << i;
}

TEST(BoundingBox, OfNonZeroPixels) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> lit;  // pixels with a non-zero channel
    // Box is half-open. A single pixel at (3,4) gives {3, 4, 4, 5}, and an image with no lit pixel
    // gives nullopt.
    std::optional<Box> box;
  } cases[] = {
      {"nothing", {}, std::nullopt},
      {"one pixel", {{3, 4}}, Box{3, 4, 4, 5}},
      {"corners", {{0, 0}, {9, 6}}, Box{0, 0, 10, 7}},
      {"scattered", {{5, 1}, {2, 3}, {7, 5}}, Box{2, 1, 8, 6}},
  };
  for (const Case& c : cases) {
    for (PixelKind kind : {PixelKind::Gray8, PixelKind::RGB8}) {
      std::vector<std::uint8_t> bytes(10 * 7 * channels_of(kind), 0);
      // Only the last channel is set: any channel counts.
      for (auto [x, y] : c.lit) bytes[static_cast<std::size_t>((y * 10 + x + 1) * channels_of(kind) - 1)] = 1;
      EXPECT_EQ(bbox_nonzero(image_of(10, 7, kind, bytes)), c.box) << c.name;
    }
  }
}

TEST(BoundingBox, AcrossThreadBands) {
  std::vector<std::uint8_t> bytes(1500 * 1200, 0);
  // Pixels at (700, 3) and (20, 1100), in rows far apart, give the box {20, 3, 701, 1101}.
  bytes[static_cast<std::size_t>(3 * 1500 + 700)] = 9;
  bytes[static_cast<std::size_t>(1100 * 1500 + 20)] = 9;
  EXPECT_EQ(bbox_nonzero(image_of(1500, 1200, PixelKind::Gray8, bytes)), (Box{20, 3, 701, 1101}));
}

TEST(RegionValues, RowOrderAndBounds) {
  ImagePtr grey = image_of(4, 3, PixelKind::Gray8, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
  // The box is half-open, and bytes come row by row. A zero-width box gives nothing.
  EXPECT_EQ(region_values(grey, {1, 1, 3, 3}), (std::vector<std::uint8_t>{11, 12, 21, 22}));
  EXPECT_EQ(region_values(grey, {0, 0, 4, 3}), bytes_of(grey));
  EXPECT_TRUE(region_values(grey, {2, 1, 2, 3}).empty());
  ImagePtr rgb = image_of(2, 1, PixelKind::RGB8, {1, 2, 3, 4, 5, 6});
  // For RGB, every channel of each pixel is returned.
  EXPECT_EQ(region_values(rgb, {1, 0, 2, 1}), (std::vector<std::uint8_t>{4, 5, 6}));
  // Unlike crop, a box past the edge or with a negative corner is not clamped; it throws.
  EXPECT_THROW(region_values(grey, {0, 0, 5, 1}), std::out_of_range);
  EXPECT_THROW(region_values(grey, {-1, 0, 1, 1}), std::out_of_range);
}

}  // namespace
}  // namespace scanner
