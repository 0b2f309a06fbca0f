// Lanczos-3 resampling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "scanner/image/ops.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

using test::bytes_of;
using test::image_of;
using test::noise_image;

struct Size {
  int w, h;
};

TEST(Resample, SameSizeReturnsTheInput) {
  ImagePtr img = noise_image(7, 9, PixelKind::RGB8);
  EXPECT_EQ(resize_lanczos(img, 7, 9), img);
}

TEST(Resample, ConstantStaysConstantAtExactSize) {
  const Size cases[][2] = {
      {{7, 5}, {1, 1}},   {{1, 1}, {13, 4}},   {{40, 30}, {9, 70}},  {{40, 30}, {40, 11}},
      {{40, 30}, {97, 30}}, {{100, 3}, {3, 100}}, {{900, 700}, {1700, 1300}}, {{1500, 1100}, {311, 227}},
  };
  const std::uint8_t value[4] = {0, 255, 37, 201};
  for (PixelKind kind : {PixelKind::Gray8, PixelKind::RGB8, PixelKind::RGBA8}) {
    for (const auto& c : cases) {
      ImagePtr img = Image::filled(c[0].w, c[0].h, kind, value);
      ImagePtr out = resize_lanczos(img, c[1].w, c[1].h);
      ASSERT_EQ(out->width(), c[1].w);
      ASSERT_EQ(out->height(), c[1].h);
      ASSERT_EQ(out->kind(), kind);
      const int ch = channels_of(kind);
      for (std::size_t i = 0; i < out->size_bytes(); ++i)
        ASSERT_EQ(out->data()[i], value[i % static_cast<std::size_t>(ch)])
            << c[0].w << "x" << c[0].h << " -> " << c[1].w << "x" << c[1].h << " byte " << i;
    }
  }
}

TEST(Resample, SmallExactCases) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<std::uint8_t> in;
    int ow, oh;
    std::vector<std::uint8_t> out;
  } cases[] = {
      {"two pixels average", 2, 1, {0, 255}, 1, 1, {128}},
      {"four pixels average", 2, 2, {0, 100, 100, 200}, 1, 1, {100}},
      {"one pixel spreads", 1, 1, {77}, 3, 2, {77, 77, 77, 77, 77, 77}},
      {"rows stay apart", 4, 2, {10, 10, 10, 10, 200, 200, 200, 200}, 2, 2, {10, 10, 200, 200}},
  };
  for (const Case& c : cases) {
    ImagePtr out = resize_lanczos(image_of(c.w, c.h, PixelKind::Gray8, c.in), c.ow, c.oh);
    EXPECT_EQ(bytes_of(out), c.out) << c.name;
  }
}

// Lanczos interpolates: tripling the size puts every third output centre on
// an input centre, where the kernel is 1 there and 0 at the other pixels.
TEST(Resample, IntegerUpscaleKeepsInputSamples) {
  for (Size s : {Size{11, 7}, Size{400, 300}}) {
    for (PixelKind kind : {PixelKind::Gray8, PixelKind::RGB8, PixelKind::RGBA8}) {
      ImagePtr img = noise_image(s.w, s.h, kind);
      ImagePtr out = resize_lanczos(img, s.w * 3, s.h * 3);
      const auto ch = static_cast<std::size_t>(img->channels());
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
          ASSERT_EQ(0, std::memcmp(out->pixel(3 * x + 1, 3 * y + 1), img->pixel(x, y), ch)) << x << "," << y;
    }
  }
}

TEST(Resample, OneDirectionLeavesTheOtherAlone) {
  // Each row one grey: a width change keeps every row's grey, and a height
  // change of the turned image keeps every column's.
  const int w = 50, h = 40;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bytes[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(y * 6);
  ImagePtr rows = image_of(w, h, PixelKind::Gray8, bytes);
  for (int ow : {13, 170}) {
    ImagePtr out = resize_lanczos(rows, ow, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < ow; ++x) ASSERT_EQ(out->pixel(x, y)[0], y * 6) << ow << ": " << x << "," << y;
    ImagePtr cols = resize_lanczos(rotate_cw(rows), h, ow);
    for (int y = 0; y < ow; ++y)
      for (int x = 0; x < h; ++x) ASSERT_EQ(cols->pixel(x, y)[0], (h - 1 - x) * 6) << ow << ": " << x << "," << y;
  }
}

// Turning the image half round before or after resampling gives the same
// pixels: the sample positions are centred, not shifted towards one edge.
TEST(Resample, CommutesWithAHalfTurn) {
  const Size cases[][2] = {{{60, 45}, {23, 100}}, {{60, 45}, {181, 17}}, {{1200, 900}, {500, 1700}}};
  for (const auto& c : cases) {
    ImagePtr img = noise_image(c[0].w, c[0].h, PixelKind::RGB8);
    ImagePtr a = resize_lanczos(rotate_cw(rotate_cw(img)), c[1].w, c[1].h);
    ImagePtr b = rotate_cw(rotate_cw(resize_lanczos(img, c[1].w, c[1].h)));
    int worst = 0;
    for (std::size_t i = 0; i < a->size_bytes(); ++i) worst = std::max(worst, std::abs(a->data()[i] - b->data()[i]));
    EXPECT_LE(worst, 2) << c[1].w << "x" << c[1].h;  // each pass rounds once
  }
}

// Shrinking a one-pixel checkerboard must average it to mid-grey rather than
// pick samples from it (which would alias into stripes).
TEST(Resample, ShrinkingIsAntialiased) {
  const int n = 1200;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) bytes[static_cast<std::size_t>(y * n + x)] = ((x + y) % 2) ? 255 : 0;
  ImagePtr board = image_of(n, n, PixelKind::Gray8, bytes);
  for (int out_size : {300, 277}) {
    ImagePtr out = resize_lanczos(board, out_size, out_size);
    int lo = 255, hi = 0;
    // Away from the edges, where the clamped filter is lopsided.
    for (int y = 3; y < out_size - 3; ++y)
      for (int x = 3; x < out_size - 3; ++x) {
        lo = std::min<int>(lo, out->pixel(x, y)[0]);
        hi = std::max<int>(hi, out->pixel(x, y)[0]);
      }
    EXPECT_GE(lo, 124) << out_size;
    EXPECT_LE(hi, 131) << out_size;
  }
}

TEST(Resample, RejectsEmptyTargets) {
  ImagePtr img = noise_image(4, 4, PixelKind::Gray8);
  EXPECT_THROW(resize_lanczos(img, 0, 4), std::invalid_argument);
  EXPECT_THROW(resize_lanczos(img, 4, -1), std::invalid_argument);
}

}  // namespace
}  // namespace scanner
