// Rotation by any angle: quarter turns through the angle path match the
// lossless turns byte for byte, every pixel follows the bilinear rule
// (checked against a plain floating-point sampler), the fill colour covers
// the corners, and the vector kernels agree with the plain ones.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "scanner/image/cleanup.h"
#include "scanner/image/ops.h"
#include "scanner/image/rotate_angle_kernels.h"
#include "scanner/device/mock_scanner.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

using test::bytes_of;
using test::noise_image;

constexpr PixelKind kKinds[] = {PixelKind::Gray8, PixelKind::RGB8, PixelKind::RGBA8};
const PixelValue kFill{10, 200, 30, 128};

struct Size {
  int w, h;
};
constexpr Size kOddSizes[] = {{1, 1}, {2, 3}, {7, 5}, {33, 17}, {64, 3}};

TEST(RotateAngle, QuarterTurnsAreTheLosslessTurns) {
  for (PixelKind kind : kKinds)
    for (Size s : kOddSizes) {
      const ImagePtr image = noise_image(s.w, s.h, kind, static_cast<std::uint32_t>(s.w * 31 + s.h));
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " channels " << channels_of(kind));
      EXPECT_EQ(bytes_of(rotate_angle(image, 90, kFill)), bytes_of(rotate_cw(image)));
      EXPECT_EQ(bytes_of(rotate_angle(image, -90, kFill)), bytes_of(rotate_ccw(image)));
      EXPECT_EQ(bytes_of(rotate_angle(image, 450, kFill)), bytes_of(rotate_cw(image)));
      EXPECT_EQ(bytes_of(rotate_angle(image, 180, kFill)), bytes_of(rotate_cw(rotate_cw(image))));
      const ImagePtr turned = rotate_angle(image, 270, kFill);
      EXPECT_EQ(turned->width(), s.h);
      EXPECT_EQ(turned->height(), s.w);
      EXPECT_EQ(bytes_of(turned), bytes_of(rotate_ccw(image)));
    }
}

TEST(RotateAngle, WholeTurnsReturnTheInput) {
  const ImagePtr image = noise_image(9, 4, PixelKind::RGB8);
  EXPECT_EQ(rotate_angle(image, 0.0, kFill), image);
  EXPECT_EQ(rotate_angle(image, 360.0, kFill), image);
  EXPECT_EQ(rotate_angle(image, -720.0), image);
}

TEST(RotateAngle, OutputIsTheBoundingBoxOfTheTurnedPage) {
  const ImagePtr image = noise_image(100, 50, PixelKind::Gray8);
  const ImagePtr turned = rotate_angle(image, 30, kFill);
  EXPECT_EQ(turned->width(), 112);   // ceil(100 cos 30 + 50 sin 30) = ceil(111.6)
  EXPECT_EQ(turned->height(), 94);   // ceil(100 sin 30 + 50 cos 30) = ceil(93.3)
  const ImagePtr back = rotate_angle(image, -30, kFill);
  EXPECT_EQ(back->width(), 112);
  EXPECT_EQ(back->height(), 94);
  EXPECT_EQ(turned->kind(), PixelKind::Gray8);
}

// Bilinear sampling in doubles with the same geometry: source pixel i has
// its centre at i + 1/2, the output is turned about the centres.
std::vector<double> reference(const Image& in, double degrees, const PixelValue& fill, int out_w, int out_h) {
  const double r = degrees * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
  const int ch = in.channels();
  std::vector<double> out;
  for (int y = 0; y < out_h; ++y)
    for (int x = 0; x < out_w; ++x) {
      const double dx = x + 0.5 - out_w / 2.0, dy = y + 0.5 - out_h / 2.0;
      const double sx = c * dx + s * dy + in.width() / 2.0 - 0.5;
      const double sy = -s * dx + c * dy + in.height() / 2.0 - 0.5;
      const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
      const double fx = sx - ix, fy = sy - iy;
      for (int k = 0; k < ch; ++k) {
        auto tap = [&](int tx, int ty) -> double {
          if (tx < 0 || ty < 0 || tx >= in.width() || ty >= in.height()) return fill[k];
          return in.pixel(tx, ty)[k];
        };
        const double top = tap(ix, iy) * (1 - fx) + tap(ix + 1, iy) * fx;
        const double bottom = tap(ix, iy + 1) * (1 - fx) + tap(ix + 1, iy + 1) * fx;
        out.push_back(top * (1 - fy) + bottom * fy);
      }
    }
  return out;
}

TEST(RotateAngle, EveryPixelFollowsTheBilinearRule) {
  // Smooth content (a triangle wave, steps of at most 7 levels): on noise,
  // the 1/256 pixel the fixed point may miss would move values by more than
  // rounding does. The step to the fill colour at the page's edge is large,
  // hence two levels.
  for (PixelKind kind : kKinds) {
    const int ch = channels_of(kind);
    for (Size s : {Size{61, 47}, Size{8, 30}, Size{3, 2}}) {
      std::vector<std::uint8_t> bytes;
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
          for (int k = 0; k < ch; ++k) bytes.push_back(static_cast<std::uint8_t>(std::abs((x * 4 + y * 3 + k * 50) % 510 - 255)));
      const ImagePtr image = test::image_of(s.w, s.h, kind, bytes);
      for (double degrees : {3.7, -0.3, 15.0, -12.25, 44.0, 133.0}) {
        const ImagePtr turned = rotate_angle(image, degrees, kFill);
        const std::vector<double> want = reference(*image, degrees, kFill, turned->width(), turned->height());
        const std::vector<std::uint8_t> got = bytes_of(turned);
        ASSERT_EQ(got.size(), want.size());
        int worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
          worst = std::max(worst, static_cast<int>(std::lround(std::abs(got[i] - want[i]))));
        EXPECT_LE(worst, 2) << s.w << "x" << s.h << " channels " << ch << " at " << degrees;
      }
    }
  }
}

TEST(RotateAngle, TurnsClockwiseForPositiveAngles) {
  // A dark dot right of the centre goes below it when turned by 90 ... and
  // by 30 it is on the way there.
  std::vector<std::uint8_t> bytes(101 * 101, 255);
  bytes[50 * 101 + 90] = 0;
  const ImagePtr image = test::image_of(101, 101, PixelKind::Gray8, bytes);
  const ImagePtr turned = rotate_angle(image, 30, PixelValue{255, 0, 0, 0});
  int darkest = 255, dx = 0, dy = 0;
  const double ocx = turned->width() / 2.0 - 0.5, ocy = turned->height() / 2.0 - 0.5;
  for (int y = 0; y < turned->height(); ++y)
    for (int x = 0; x < turned->width(); ++x)
      if (*turned->pixel(x, y) < darkest) darkest = *turned->pixel(x, y), dx = x, dy = y;
  EXPECT_NEAR(dx - ocx, 40 * std::cos(M_PI / 6), 1.0);
  EXPECT_NEAR(dy - ocy, 40 * std::sin(M_PI / 6), 1.0);
}

TEST(RotateAngle, CornersTakeTheFillAndUniformPagesStayUniform) {
  for (PixelKind kind : kKinds) {
    const std::uint8_t value[4] = {90, 91, 92, 255};
    const ImagePtr image = Image::filled(70, 40, kind, value);
    const ImagePtr turned = rotate_angle(image, 8.5, kFill);
    const int ch = channels_of(kind);
    for (auto [x, y] : {std::pair{0, 0}, {turned->width() - 1, 0}, {0, turned->height() - 1},
                        {turned->width() - 1, turned->height() - 1}})
      for (int k = 0; k < ch; ++k) EXPECT_EQ(turned->pixel(x, y)[k], kFill[k]) << "corner " << x << "," << y;
    for (int k = 0; k < ch; ++k)
      EXPECT_EQ(turned->pixel(turned->width() / 2, turned->height() / 2)[k], value[k]);
  }
}

TEST(RotateAngle, DefaultFillIsThePaperColour) {
  const ImagePtr mock = _mock_scan(75, "Color");
  const PixelValue paper = paper_colour(mock);
  EXPECT_EQ((std::vector<int>{paper[0], paper[1], paper[2]}), (std::vector<int>{252, 250, 246}));
  const ImagePtr turned = rotate_angle(mock, -4.0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(turned->pixel(0, 0)[k], paper[k]);
}

TEST(PaperColour, MedianOfTheBorderIgnoresMarksAndBed) {
  // Paper (240, 235, 230) with a dark bed strip along the left edge and
  // print that reaches the top edge: both stay a minority of the ring.
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const bool dark = x < 3 || (y < 10 && x > 100 && x < 140);
      for (std::uint8_t v : {240, 235, 230}) bytes.push_back(dark ? 20 : v);
    }
  const PixelValue paper = paper_colour(test::image_of(300, 200, PixelKind::RGB8, bytes));
  EXPECT_EQ(paper[0], 240);
  EXPECT_EQ(paper[1], 235);
  EXPECT_EQ(paper[2], 230);
  const std::uint8_t none = 0;
  EXPECT_EQ(paper_colour(Image::filled(0, 5, PixelKind::Gray8, &none))[0], 255);
}

TEST(RotateAngleKernels, VectorAndPlainAgree) {
  std::mt19937 rng(3);
  for (int ch : {3, 4}) {
    const rotation::InteriorRow fast = rotation::avx2_interior(ch);
    if (!fast) GTEST_SKIP() << "no AVX2 on this processor";
    const rotation::InteriorRow plain = rotation::plain_interior(ch);
    const ImagePtr image = noise_image(160, 41, ch == 3 ? PixelKind::RGB8 : PixelKind::RGBA8, 77);
    for (int trial = 0; trial < 300; ++trial) {
      // Walks that stay inside the interior for all 40 output pixels: whole
      // steps (runs of consecutive source columns), shorter and longer ones.
      const double degrees = static_cast<double>(rng() % 3000) / 100.0 - 15.0;
      const double scale = trial % 3 == 0 ? 1.0 : trial % 3 == 1 ? 0.5 : 1.3;
      const double c = std::cos(degrees * M_PI / 180) * scale, s = std::sin(degrees * M_PI / 180) * scale;
      const double x0 = 30 + rng() % 50 + (rng() % 1000) / 1000.0, y0 = 14 + rng() % 8 + (rng() % 1000) / 1000.0;
      const rotation::Walk walk{std::llround(x0 * 4294967296.0), std::llround(y0 * 4294967296.0),
                                std::llround(c * 4294967296.0), std::llround(-s * 4294967296.0 * 0.5)};
      std::vector<std::uint8_t> a(41 * ch, 0), b(41 * ch, 0);
      const int from = static_cast<int>(rng() % 5), to = 40 - static_cast<int>(rng() % 5);
      fast(a.data(), *image, walk, from, to);
      plain(b.data(), *image, walk, from, to);
      ASSERT_EQ(std::vector<std::uint8_t>(a.begin() + from * ch, a.begin() + to * ch),
                std::vector<std::uint8_t>(b.begin() + from * ch, b.begin() + to * ch))
          << "channels " << ch << " trial " << trial;
    }
  }
}

}  // namespace
}  // namespace scanner
