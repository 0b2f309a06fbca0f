// The small grey copy the page analyses work on, with its histogram, in one
// pass over the page on both cores.
#include "scanner/image/analysis.h"

#include <algorithm>
#include <mutex>

#include "scanner/image/parallel.h"
#include "scanner/image/pixel_kernels.h"

namespace scanner::analysis {

namespace {

// Sums of `factor` neighbours: the common small factors get loops the
// compiler can unroll and vectorise.
template <int F>
void add_blocks(std::uint16_t* acc, const std::uint8_t* grey, int width) {
  for (int u = 0; u < width; ++u) {
    unsigned sum = 0;
    for (int k = 0; k < F; ++k) sum += grey[u * F + k];
    acc[u] = static_cast<std::uint16_t>(acc[u] + sum);
  }
}

void add_blocks_any(std::uint16_t* acc, const std::uint8_t* grey, int width, int factor) {
  switch (factor) {
    case 1: return add_blocks<1>(acc, grey, width);
    case 2: return add_blocks<2>(acc, grey, width);
    case 3: return add_blocks<3>(acc, grey, width);
    case 4: return add_blocks<4>(acc, grey, width);
  }
  for (int u = 0; u < width; ++u) {
    unsigned sum = 0;
    for (int k = 0; k < factor; ++k) sum += grey[u * factor + k];
    acc[u] = static_cast<std::uint16_t>(acc[u] + sum);
  }
}

}  // namespace

GrayPlane reduce_gray(const Image& image, const Box& box, int factor, int rows) {
  GrayPlane plane;
  factor = std::clamp(factor, 1, 16);
  rows = std::clamp(rows, 1, factor);
  plane.width = std::max(0, box.width() / factor);
  plane.height = std::max(0, box.height() / factor);
  if (plane.width == 0 || plane.height == 0) return plane;
  plane.pixels.resize(static_cast<std::size_t>(plane.width) * plane.height);

  const int ch = image.channels();
  const int span = plane.width * factor;  // source columns read per row
  const unsigned count = static_cast<unsigned>(factor * rows);
  // acc <= 255 * count, so acc * reciprocal stays below 2^24 * 255 / 256.
  const std::uint32_t reciprocal = (65536u + count / 2) / count;
  std::mutex lock;
  const std::size_t work = static_cast<std::size_t>(span) * ch * static_cast<std::size_t>(plane.height) * rows;
  parallel_rows(plane.height, work, [&](int y0, int y1) {
    std::vector<std::uint8_t> grey(ch == 1 ? 0 : static_cast<std::size_t>(span));
    std::vector<std::uint16_t> acc(static_cast<std::size_t>(plane.width));
    Histogram histogram{};
    for (int y = y0; y < y1; ++y) {
      std::fill(acc.begin(), acc.end(), std::uint16_t{0});
      for (int r = 0; r < rows; ++r) {
        const std::uint8_t* src = image.pixel(box.left, box.top + y * factor + r);
        if (ch != 1) {
          kernels::luma_row(grey.data(), src, span, ch);
          src = grey.data();
        }
        add_blocks_any(acc.data(), src, plane.width, factor);
      }
      std::uint8_t* out = plane.pixels.data() + static_cast<std::size_t>(y) * plane.width;
      for (int u = 0; u < plane.width; ++u) out[u] = static_cast<std::uint8_t>((acc[u] * reciprocal + 32768u) >> 16);
      for (int u = 0; u < plane.width; ++u) ++histogram[out[u]];
    }
    std::lock_guard guard(lock);
    for (int v = 0; v < 256; ++v) plane.histogram[v] += histogram[v];
  });
  return plane;
}

int percentile(const Histogram& histogram, double share) {
  std::uint64_t total = 0;
  for (std::uint32_t n : histogram) total += n;
  const double wanted = share * static_cast<double>(total);
  std::uint64_t seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += histogram[v];
    if (static_cast<double>(seen) > wanted) return v;
  }
  return 255;
}

}  // namespace scanner::analysis
