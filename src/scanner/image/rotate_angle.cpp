// Rotation by any angle, bilinear, into the bounding box of the turned page.
// Each output row splits into spans: pixels whose source lies wholly outside
// take the fill colour, pixels along the page's edge blend source and fill
// tap by tap, and the interior (all four taps inside) runs the row kernel.
// Positions are exact fixed-point walks, so a quarter turn reads every
// source pixel at a whole position and reproduces it byte for byte.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "scanner/image/cleanup.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/image/rotate_angle_kernels.h"

namespace scanner {

namespace {

using rotation::kFractionBits;
using rotation::kOne;
using rotation::Walk;

constexpr double kUnit = 4294967296.0;  // 2^32, the walk's fixed point

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

struct Span {
  int begin = 0, end = 0;
  bool empty() const { return begin >= end; }
};

Span intersect(Span a, Span b) { return {std::max(a.begin, b.begin), std::min(a.end, b.end)}; }

// The pixels x of [0, width) whose whole source index floor((p0 + x d) / 2^32)
// lies in [lo, hi].
Span span_within(std::int64_t p0, std::int64_t d, int lo, int hi, int width) {
  if (lo > hi) return {};
  const std::int64_t low = static_cast<std::int64_t>(lo) << 32;
  const std::int64_t high = (static_cast<std::int64_t>(hi) << 32) + 0xffffffffLL;
  std::int64_t first = 0, last = width - 1;
  if (d == 0) {
    if (p0 < low || p0 > high) return {};
  } else if (d > 0) {
    first = std::max(first, ceil_div(low - p0, d));
    last = std::min(last, floor_div(high - p0, d));
  } else {
    first = std::max(first, ceil_div(high - p0, d));
    last = std::min(last, floor_div(low - p0, d));
  }
  if (first > last) return {};
  return {static_cast<int>(first), static_cast<int>(last + 1)};
}

// Bilinear sample where taps outside the source take the fill colour; the
// same arithmetic as the interior kernels.
template <int C>
void edge_pixels(std::uint8_t* out, const Image& in, const Walk& walk, int from, int to, const PixelValue& fill) {
  const int w = in.width(), h = in.height();
  for (int x = from; x < to; ++x) {
    const std::int64_t sx = walk.x0 + walk.dx * x, sy = walk.y0 + walk.dy * x;
    const int ix = static_cast<int>(sx >> 32), iy = static_cast<int>(sy >> 32);
    const int fx = static_cast<int>(sx >> (32 - kFractionBits)) & (kOne - 1);
    const int fy = static_cast<int>(sy >> (32 - kFractionBits)) & (kOne - 1);
    auto tap = [&](int tx, int ty) -> const std::uint8_t* {
      return tx >= 0 && tx < w && ty >= 0 && ty < h ? in.pixel(tx, ty) : fill.data();
    };
    const std::uint8_t *a = tap(ix, iy), *b = tap(ix + 1, iy), *c = tap(ix, iy + 1), *d = tap(ix + 1, iy + 1);
    std::uint8_t* o = out + static_cast<std::size_t>(x) * C;
    for (int k = 0; k < C; ++k) {
      const int left = a[k] * kOne + (c[k] - a[k]) * fy;
      const int right = b[k] * kOne + (d[k] - b[k]) * fy;
      o[k] = static_cast<std::uint8_t>((left * (kOne - fx) + right * fx + (1 << (2 * kFractionBits - 1))) >>
                                       (2 * kFractionBits));
    }
  }
}

using EdgeRow = void (*)(std::uint8_t*, const Image&, const Walk&, int, int, const PixelValue&);

EdgeRow edge_row(int channels) {
  switch (channels) {
    case 1: return &edge_pixels<1>;
    case 3: return &edge_pixels<3>;
    default: return &edge_pixels<4>;
  }
}

// cos and sin, exact at the quarter turns (so those stay lossless).
std::pair<double, double> cos_sin(double degrees) {
  const double quarters = degrees / 90.0;
  const double nearest = std::round(quarters);
  if (std::abs(quarters - nearest) < 1e-9) {
    switch (((static_cast<long long>(nearest) % 4) + 4) % 4) {
      case 0: return {1.0, 0.0};
      case 1: return {0.0, 1.0};
      case 2: return {-1.0, 0.0};
      default: return {0.0, -1.0};
    }
  }
  const double radians = degrees * M_PI / 180.0;
  return {std::cos(radians), std::sin(radians)};
}

// Side of the bounding box; the tolerance keeps exact products whole.
int box_side(double extent) { return std::max(1, static_cast<int>(std::ceil(extent - 1e-7))); }

}  // namespace

ImagePtr rotate_angle(const ImagePtr& image, double degrees, const PixelValue& fill) {
  const double turned = std::fmod(degrees, 360.0);
  const auto [c, s] = cos_sin(turned);
  if (c == 1.0 || image->width() == 0 || image->height() == 0) return image;
  // Black and white turns as grey and is thresholded again: the blend
  // along the edges becomes a clean edge, and the page stays 1-bit.
  if (image->is_mono()) return threshold_mono(rotate_angle(to_gray(image), degrees, fill));

  const Image& in = *image;
  const int w = in.width(), h = in.height(), ch = in.channels();
  const int out_w = box_side(w * std::abs(c) + h * std::abs(s));
  const int out_h = box_side(w * std::abs(s) + h * std::abs(c));
  const std::size_t out_stride = static_cast<std::size_t>(out_w) * ch;
  PixelBuffer pixels = alloc_pixels(out_stride * static_cast<std::size_t>(out_h));
  std::uint8_t* out = pixels.get();

  // One row of fill colour to copy the outside spans from.
  std::vector<std::uint8_t> fill_row(out_stride);
  for (std::size_t i = 0; i < out_stride; ++i) fill_row[i] = fill[i % static_cast<std::size_t>(ch)];

  const rotation::InteriorRow fast = rotation::avx2_interior(ch);
  const rotation::InteriorRow interior = fast ? fast : rotation::plain_interior(ch);
  const EdgeRow edge = edge_row(ch);
  const int last_column = rotation::interior_last_column(w, ch);

  // Output pixel centre (x + 1/2, y + 1/2) turned back about the centres
  // gives the source point; source pixel i has its centre at i + 1/2.
  const double ocx = out_w / 2.0, ocy = out_h / 2.0, icx = w / 2.0, icy = h / 2.0;
  const std::int64_t dx = std::llround(c * kUnit), dy = std::llround(-s * kUnit);
  // The kernels keep 7 bits of each position: half a step added here makes
  // that rounding instead of truncation (whole positions stay whole).
  const double half_step = 0.5 / kOne;

  parallel_rows(out_h, out_stride * static_cast<std::size_t>(out_h), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const double ry = y + 0.5 - ocy, rx = 0.5 - ocx;
      const Walk walk{std::llround((c * rx + s * ry + icx - 0.5 + half_step) * kUnit),
                      std::llround((-s * rx + c * ry + icy - 0.5 + half_step) * kUnit), dx, dy};
      std::uint8_t* row = out + out_stride * static_cast<std::size_t>(y);
      const Span touched = intersect(span_within(walk.x0, walk.dx, -1, w - 1, out_w),
                                     span_within(walk.y0, walk.dy, -1, h - 1, out_w));
      if (touched.empty()) {
        std::memcpy(row, fill_row.data(), out_stride);
        continue;
      }
      Span inside = intersect(span_within(walk.x0, walk.dx, 0, last_column, out_w),
                              span_within(walk.y0, walk.dy, 0, h - 2, out_w));
      inside = intersect(inside, touched);
      if (inside.empty()) inside = {touched.end, touched.end};
      const std::size_t cb = static_cast<std::size_t>(ch);
      std::memcpy(row, fill_row.data(), static_cast<std::size_t>(touched.begin) * cb);
      edge(row, in, walk, touched.begin, inside.begin, fill);
      interior(row, in, walk, inside.begin, inside.end);
      edge(row, in, walk, inside.end, touched.end, fill);
      std::memcpy(row + static_cast<std::size_t>(touched.end) * cb, fill_row.data(),
                  static_cast<std::size_t>(out_w - touched.end) * cb);
    }
  });
  return Image::wrap(out_w, out_h, in.kind(), std::move(pixels));
}

ImagePtr rotate_angle(const ImagePtr& image, double degrees) {
  return rotate_angle(image, degrees, paper_colour(image));
}

}  // namespace scanner
