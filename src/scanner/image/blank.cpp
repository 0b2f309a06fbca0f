// Blank-page detection. The inner page (without the outer 5 % on every
// side, where edges, shadows and punched holes live) is shrunk to about
// 150 dpi by block means, which also quiets scanner noise. Ink is what is
// clearly darker than the paper: the margin grows with the measured noise
// and stays above faint show-through from the back. Marks of ink are
// gathered as connected runs; marks smaller than about 1 mm (dust, paper
// fibres, noise) are ignored, and the page is blank when what is left covers
// less than a tiny share of it. One digit of a page number is above it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "scanner/image/analysis.h"
#include "scanner/image/cleanup.h"
#include "scanner/image/parallel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace scanner {

namespace {

constexpr double kMarginShare = 0.05;
// Without a resolution, the longer side is taken for 11.3 inches: between
// Letter (11) and A4 (11.69), so 1 mm is right within a few per cent on both.
constexpr double kAssumedLongSideInches = 11.3;
constexpr double kWorkingDpi = 150.0;
constexpr double kSpeckMillimetres = 1.0;
// Darker than the paper by this much at least counts as ink (grey levels);
// show-through of black print at 8 % contrast is about 20 below the paper.
constexpr int kMinInkContrast = 48;
// ... and by this many noise deviations.
constexpr double kNoiseDeviations = 6.0;
// Blank below this share of ink; a 10 pt digit covers about three times more.
constexpr double kMaxBlankShare = 1e-5;

struct Run {
  int row, begin, end;  // columns [begin, end)
};

// The first x' >= x from which a byte may be below `threshold` (1..255),
// sixteen at a time: most of a page is paper.
int skip_paper(const std::uint8_t* row, int x, int width, int threshold) {
#ifdef __SSE2__
  const __m128i floor = _mm_set1_epi8(static_cast<char>(threshold));
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    // v >= threshold exactly where max(v, threshold) == v.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, floor), v)) != 0xffff) break;
  }
#endif
  return x;
}

// Runs of ink of rows [y0, y1), row by row.
void find_runs(const analysis::GrayPlane& plane, int threshold, int y0, int y1, std::vector<Run>& runs) {
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = plane.row(y);
    int x = 0;
    while (x < plane.width) {
      x = skip_paper(row, x, plane.width, threshold);
      while (x < plane.width && row[x] >= threshold) ++x;
      if (x == plane.width) break;
      const int begin = x;
      while (x < plane.width && row[x] < threshold) ++x;
      runs.push_back({y, begin, x});
    }
  }
}

int find_root(std::vector<int>& parent, int i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// Noise deviation of the plane from the median difference of horizontal
// neighbours on every 8th row: edges of print hardly move a median.
double noise_deviation(const analysis::GrayPlane& plane) {
  std::array<std::uint32_t, 256> differences{};
  std::uint64_t count = 0;
  for (int y = 0; y < plane.height; y += 8) {
    const std::uint8_t* row = plane.row(y);
    for (int x = 1; x < plane.width; ++x) ++differences[std::abs(row[x] - row[x - 1])];
    count += static_cast<std::uint64_t>(std::max(0, plane.width - 1));
  }
  if (count == 0) return 0.0;
  std::uint64_t seen = 0;
  int median = 0;
  while (median < 255 && (seen += differences[median]) * 2 < count) ++median;
  // For Gaussian noise of deviation s the difference of two samples has
  // deviation s * sqrt(2), and its absolute value a median of 0.674 of that.
  return median / (0.6745 * std::sqrt(2.0));
}

}  // namespace

BlankReport blank_report(const ImagePtr& image, int dpi) {
  BlankReport report;
  const Image& in = *image;
  const int w = in.width(), h = in.height();
  const int mx = static_cast<int>(w * kMarginShare), my = static_cast<int>(h * kMarginShare);
  const Box inner{mx, my, w - mx, h - my};
  if (inner.width() <= 0 || inner.height() <= 0) return report;

  const double page_dpi = dpi > 0 ? dpi : std::max(w, h) / kAssumedLongSideInches;
  const int factor = std::clamp(static_cast<int>(std::lround(page_dpi / kWorkingDpi)), 1, 16);
  const analysis::GrayPlane plane = analysis::reduce_gray(in, inner, factor, factor);
  if (plane.width == 0 || plane.height == 0) return report;

  const int paper = analysis::percentile(plane.histogram, 0.5);
  const double noise = noise_deviation(plane);
  const int contrast = std::max(kMinInkContrast, static_cast<int>(std::ceil(kNoiseDeviations * noise)));
  const int threshold = paper - contrast;
  if (threshold <= 0) return report;

  // Runs per band on both cores, joined into marks in row order.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::vector<Run>> bands(std::min<unsigned>(cores, 8));
  const int band_rows = (plane.height + static_cast<int>(bands.size()) - 1) / static_cast<int>(bands.size());
  parallel_rows(static_cast<int>(bands.size()), plane.pixels.size(), [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b)
      find_runs(plane, threshold, b * band_rows, std::min(plane.height, (b + 1) * band_rows), bands[b]);
  });
  std::vector<Run> runs;
  for (auto& band : bands) runs.insert(runs.end(), band.begin(), band.end());

  // Eight-connected: runs in neighbouring rows join when they overlap or
  // touch at a corner.
  std::vector<int> parent(runs.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::size_t above = 0;  // first run of the previous row still worth comparing
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    while (above < i && runs[above].row < r.row - 1) ++above;
    for (std::size_t j = above; j < i && runs[j].row == r.row - 1; ++j) {
      if (runs[j].begin <= r.end && runs[j].end >= r.begin) {
        const int a = find_root(parent, static_cast<int>(i)), b = find_root(parent, static_cast<int>(j));
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }

  struct Mark {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    long pixels = 0;
  };
  std::vector<Mark> marks(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Mark& m = marks[find_root(parent, static_cast<int>(i))];
    const Run& r = runs[i];
    m.left = std::min(m.left, r.begin);
    m.right = std::max(m.right, r.end);
    m.top = std::min(m.top, r.row);
    m.bottom = std::max(m.bottom, r.row + 1);
    m.pixels += r.end - r.begin;
  }
  const double speck = kSpeckMillimetres / 25.4 * page_dpi / factor;
  long ink = 0;
  for (const Mark& m : marks) {
    if (m.pixels == 0 || std::max(m.right - m.left, m.bottom - m.top) < speck) continue;
    ink += m.pixels;
    ++report.marks;
  }
  report.ink_share = static_cast<double>(ink) / (static_cast<double>(plane.width) * plane.height);
  report.blank = report.ink_share < kMaxBlankShare;
  return report;
}

}  // namespace scanner
