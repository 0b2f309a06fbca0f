// The paper colour of a page, from a ring along its border: per channel the
// median, so marks that reach the edge and a dark line of scanner bed do not
// tint it.
#include <algorithm>
#include <array>
#include <cstdint>

#include "scanner/image/cleanup.h"

namespace scanner {

namespace {

// Ring width as a share of the shorter side, and how many pixels to look
// at in all (the ring is sampled evenly beyond that).
constexpr int kRingDivisor = 50;
constexpr long kMaxSamples = 40000;

}  // namespace

PixelValue paper_colour(const ImagePtr& image) {
  const Image& in = *image;
  const int w = in.width(), h = in.height(), ch = in.channels();
  if (w == 0 || h == 0) return {255, 255, 255, 255};

  const int ring = std::max(1, std::min(w, h) / kRingDivisor);
  const long ring_pixels = 2L * ring * w + 2L * ring * std::max(0, h - 2 * ring);
  const int step = static_cast<int>(std::max(1L, ring_pixels / kMaxSamples));

  std::array<std::array<std::uint32_t, 256>, 4> histograms{};
  long count = 0;
  auto take = [&](int x, int y) {
    if (in.is_mono()) {
      ++histograms[0][in.white(x, y) ? 255 : 0];
    } else {
      const std::uint8_t* p = in.pixel(x, y);
      for (int c = 0; c < ch; ++c) ++histograms[c][p[c]];
    }
    ++count;
  };
  for (int y = 0; y < h; ++y) {
    const bool band = y < ring || y >= h - ring;
    if (band) {
      for (int x = (y * 7) % step; x < w; x += step) take(x, y);
    } else if (y % step == 0) {
      for (int x = 0; x < std::min(ring, w); ++x) take(x, y);
      for (int x = std::max(ring, w - ring); x < w; ++x) take(x, y);
    }
  }

  PixelValue colour{0, 0, 0, 0};
  for (int c = 0; c < ch; ++c) {
    long seen = 0;
    int v = 0;
    while (v < 255 && (seen += histograms[c][v]) * 2 < count) ++v;
    colour[c] = static_cast<std::uint8_t>(v);
  }
  return colour;
}

}  // namespace scanner
