// Contrast enhancement around the mean grey.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "scanner/image/ops.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

using test::bytes_of;
using test::image_of;
using test::noise_image;

// Standard deviation over all bytes, with channels mixed, computed as the square root of E[x²] −
// E[x]².
double spread(const ImagePtr& img) {
  double sum = 0, sq = 0;
  const std::size_t n = img->size_bytes();
  for (std::size_t i = 0; i < n; ++i) {
    sum += img->data()[i];
    sq += double(img->data()[i]) * img->data()[i];
  }
  return std::sqrt(sq / n - (sum / n) * (sum / n));
}

TEST(Contrast, FactorOneReturnsTheInput) {
  ImagePtr img = noise_image(6, 5, PixelKind::RGB8);
  // Factor 1 returns the same pointer, not a copy.
  EXPECT_EQ(enhance_contrast(img, 1.0), img);
}

// Each byte becomes round(mean + factor·(v − mean)), clamped to 0..255. With {0, 100, 200} and
// factor 2 the mean is 100, so 200 goes to 300, clamped to 255, and 0 goes to −100, clamped to 0.
TEST(Contrast, ExactValuesAroundTheMean) {
  struct Case {
    std::vector<std::uint8_t> in;
    double factor;
    std::vector<std::uint8_t> out;
  } cases[] = {
      {{0, 100, 200}, 2.0, {0, 100, 255}},     // mean 100, clipped at both ends
      {{0, 100, 200}, 0.5, {50, 100, 150}},
      {{10, 11}, 0.5, {11, 11}},               // mean 10.5 rounds to 11; 10.5 rounds up
      {{10, 11}, 3.0, {8, 11}},
      {{0, 255, 255, 255}, 0.0, {191, 191, 191, 191}},  // 191.25
  };
  for (const Case& c : cases) {
    ImagePtr img = image_of(static_cast<int>(c.in.size()), 1, PixelKind::Gray8, c.in);
    ImagePtr out = enhance_contrast(img, c.factor);
    EXPECT_EQ(out->kind(), PixelKind::Gray8);
    EXPECT_EQ(bytes_of(out), c.out) << "factor " << c.factor;
  }
}

// Every grey level through the curve, long enough for the vector loop and
// its tail; the factors are exact in the curve's 1/8192 steps.
TEST(Contrast, EveryLevelFollowsTheCurve) {
  // Each level appears three times, 768 pixels in all.
  std::vector<std::uint8_t> levels(256 * 3);
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(i % 256);
  ImagePtr img = image_of(static_cast<int>(levels.size()), 1, PixelKind::Gray8, levels);
  const int mean = 128;  // 127.5 rounds up
  for (double f : {0.0, 0.25, 0.5, 0.75, 1.25, 1.5, 1.75, 2.0, -0.5, 5.0}) {
    ImagePtr out = enhance_contrast(img, f);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      // The expected value uses the mean already rounded to 128, so the curve must pivot on the
      // integer mean and not on 127.5.
      const double want = std::clamp(std::round(mean + f * (levels[i] - mean)), 0.0, 255.0);
      ASSERT_EQ(out->data()[i], want) << "factor " << f << " level " << int(levels[i]);
    }
  }
}

TEST(Contrast, MeanIsTheMeanOfThePixelGreys) {
  for (PixelKind kind : {PixelKind::RGB8, PixelKind::RGBA8}) {
    // An odd width and a fixed seed; the mean is taken over gray_of of each pixel and rounded half
    // up by (sum + n/2) / n.
    ImagePtr img = noise_image(1013, 7, kind, 5);
    std::uint64_t sum = 0;
    for (int y = 0; y < img->height(); ++y)
      for (int x = 0; x < img->width(); ++x) {
        const std::uint8_t* p = img->pixel(x, y);
        sum += gray_of(p[0], p[1], p[2]);
      }
    const std::uint64_t n = 1013 * 7;
    const int mean = static_cast<int>((sum + n / 2) / n);
    ImagePtr flat = enhance_contrast(img, 0.0);
    EXPECT_EQ(flat->data()[0], mean);
    // size_bytes() − 2 is a colour channel in both layouts, while the last RGBA byte is alpha.
    EXPECT_EQ(flat->data()[flat->size_bytes() - 2], mean);
  }
}

TEST(Contrast, ColourPivotsOnTheMeanGrey) {
  // Greys 76 and 29: mean 52.5 rounds to 53.
  ImagePtr img = image_of(2, 1, PixelKind::RGB8, {255, 0, 0, 0, 0, 255});
  // Factor 0 sets every channel to 53. At factor 0.5, 255 gives 53 + 101 = 154, and 0 gives 26.5,
  // which rounds up to 27.
  EXPECT_EQ(bytes_of(enhance_contrast(img, 0.0)), (std::vector<std::uint8_t>(6, 53)));
  // Each channel moves away from 53 on its own.
  EXPECT_EQ(bytes_of(enhance_contrast(img, 0.5)), (std::vector<std::uint8_t>{154, 27, 27, 27, 27, 154}));
}

TEST(Contrast, AlphaIsKept) {
  // The greys 200 and 0 have mean 100. The alpha bytes 7 and 250 stay as they were at factor 0.
  ImagePtr img = image_of(2, 1, PixelKind::RGBA8, {200, 200, 200, 7, 0, 0, 0, 250});
  ImagePtr out = enhance_contrast(img, 0.0);
  EXPECT_EQ(bytes_of(out), (std::vector<std::uint8_t>{100, 100, 100, 7, 100, 100, 100, 250}));
}

TEST(Contrast, LargeImageUsesTheWholeImageMean) {
  // Top half dark, bottom half light, split unevenly between thread bands.
  const int w = 1000, h = 1001;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) bytes[static_cast<std::size_t>(y) * w * 3 + x] = y < 300 ? 20 : 220;
  ImagePtr img = image_of(w, h, PixelKind::RGB8, bytes);
  // Mean grey = (300 * 20 + 701 * 220) / 1001 = 160.06 -> 160.
  ImagePtr flat = enhance_contrast(img, 0.0);
  // Means taken per band would leave some rows at 20 or 220. A single 160 at both ends shows that
  // the whole image's mean was used.
  EXPECT_EQ(flat->data()[0], 160);
  EXPECT_EQ(flat->data()[flat->size_bytes() - 1], 160);
}

TEST(Contrast, LargerFactorMeansMoreContrast) {
  // The spread must rise strictly with the factor, and factor 0 must give a spread of exactly
  // zero.
  ImagePtr img = noise_image(300, 200, PixelKind::RGB8);
  double previous = -1.0;
  for (double f : {0.0, 0.25, 0.5, 1.0, 1.5, 2.0}) {
    ImagePtr out = enhance_contrast(img, f);
    EXPECT_EQ(out->width(), 300);
    EXPECT_EQ(out->kind(), PixelKind::RGB8);
    const double s = spread(out);
    EXPECT_GT(s, previous) << "factor " << f;
    previous = s;
  }
  EXPECT_EQ(spread(enhance_contrast(img, 0.0)), 0.0);
}

}  // namespace
}  // namespace scanner
