// Skew of text lines, table rules and form lines by projection profiles.
//
// The page is shrunk to about 150 dpi and thresholded against its paper. Ink
// is counted per row in narrow vertical strips; for a trial angle each strip
// is shifted by the drift of a line at that angle over the strip's distance
// from the centre, and the strips are summed into a profile across the
// lines. At the true angle the lines stack and the profile alternates
// sharply between rows of ink and gaps, which the sum of squared differences
// of neighbouring rows rewards. A coarse sweep over the whole range finds
// the peak, a finer sweep with narrower strips refines it, and a parabola
// through the best three places it between the steps.
//
// No answer: too little ink to hold a line, so much that it is no document
// (a photo, a dark page), or a sweep without a clear peak (a picture whose
// profile hardly changes with the angle).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scanner/image/analysis.h"
#include "scanner/image/cleanup.h"
#include "scanner/image/parallel.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace scanner {

namespace {

// Longer side of the working copy, in pixels (about 150 dpi on A4).
constexpr int kWorkingSide = 1754;
// Darker than the paper by at least this much counts as ink.
constexpr int kMinInkContrast = 40;
// Shares of the page that can carry lines of text.
constexpr double kMinInkShare = 0.0005;
constexpr double kMaxInkShare = 0.35;
// The sweeps: degrees, and strip widths in working pixels.
constexpr double kCoarseStep = 0.5;
constexpr double kCoarseReach = kMaxSkewDegrees + 1.0;
constexpr int kCoarseStrip = 16;
constexpr double kFineStep = 0.05;
constexpr double kFineReach = 0.4;
constexpr int kFineStrip = 4;
// The coarse peak must stand this far above the median of the sweep. Lines
// of text give 25 and more (one line alone about 30), pictures 1.1 to 2.
constexpr double kMinPeakRatio = 4.0;

// Ink counts per row of each strip of the working copy.
struct Strips {
  int width = 0;    // strip width, working pixels
  int count = 0;    // number of strips
  int rows = 0;
  double centre = 0;  // centre column of the copy
  std::vector<std::uint16_t> ink;  // [strip][row]
  const std::uint16_t* strip(int s) const { return ink.data() + static_cast<std::size_t>(s) * rows; }
};

Strips count_strips(const analysis::GrayPlane& plane, int threshold, int width) {
  Strips s;
  s.width = width;
  s.count = plane.width / width;
  s.rows = plane.height;
  s.centre = plane.width / 2.0;
  s.ink.assign(static_cast<std::size_t>(s.count) * s.rows, 0);
  const std::size_t work = static_cast<std::size_t>(plane.width) * plane.height;
  parallel_rows(plane.height, work, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = plane.row(y);
      std::uint16_t* column = s.ink.data() + y;
      int k = 0;
#ifdef __SSE2__
      if (width == 4) {
        // Sixteen pixels, four strips per step: ink bytes are 1, summed
        // pairwise into 16-bit and then 32-bit lanes.
        const __m128i floor = _mm_set1_epi8(static_cast<char>(threshold));
        const __m128i one = _mm_set1_epi8(1);
        for (; k + 4 <= s.count; k += 4) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k * 4));
          // v < threshold exactly where max(v, threshold) != v.
          const __m128i ink = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, floor), v), one);
          const __m128i pairs = _mm_add_epi16(_mm_and_si128(ink, _mm_set1_epi16(0xff)), _mm_srli_epi16(ink, 8));
          const __m128i quads = _mm_add_epi32(_mm_and_si128(pairs, _mm_set1_epi32(0xffff)), _mm_srli_epi32(pairs, 16));
          alignas(16) std::uint32_t n[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(n), quads);
          for (int j = 0; j < 4; ++j) column[static_cast<std::size_t>(k + j) * s.rows] = static_cast<std::uint16_t>(n[j]);
        }
      }
#endif
      for (; k < s.count; ++k) {
        int n = 0;
        for (int i = 0; i < width; ++i) n += row[k * width + i] < threshold;
        column[static_cast<std::size_t>(k) * s.rows] = static_cast<std::uint16_t>(n);
      }
    }
  });
  return s;
}

// Adds neighbouring strips into strips `factor` times as wide.
Strips widen(const Strips& narrow, int factor) {
  Strips s;
  s.width = narrow.width * factor;
  s.count = narrow.count / factor;
  s.rows = narrow.rows;
  s.centre = narrow.centre;
  s.ink.assign(static_cast<std::size_t>(s.count) * s.rows, 0);
  for (int k = 0; k < s.count; ++k) {
    std::uint16_t* out = s.ink.data() + static_cast<std::size_t>(k) * s.rows;
    for (int j = 0; j < factor; ++j) analysis::add_u16(out, narrow.strip(k * factor + j), s.rows);
  }
  return s;
}

// The profile's sharpness for lines turned by `degrees`: strip k is moved
// up by its drift, so that ink of one line lands in one row.
double sharpness(const Strips& s, double degrees, std::vector<std::uint16_t>& profile) {
  const double slope = std::tan(degrees * M_PI / 180.0);
  const int pad = static_cast<int>(std::ceil(std::abs(slope) * (s.centre + s.width))) + 1;
  profile.assign(static_cast<std::size_t>(s.rows + 2 * pad), 0);
  for (int k = 0; k < s.count; ++k) {
    const double x = (k + 0.5) * s.width - s.centre;
    const int shift = static_cast<int>(std::lround(x * slope));
    analysis::add_u16(profile.data() + pad - shift, s.strip(k), s.rows);
  }
  std::int64_t sum = 0;
  for (std::size_t i = 1; i < profile.size(); ++i) {
    const std::int64_t d = static_cast<std::int64_t>(profile[i]) - profile[i - 1];
    sum += d * d;
  }
  return static_cast<double>(sum);
}

struct Sweep {
  std::vector<double> angles, scores;
  int best = 0;
};

Sweep sweep(const Strips& s, double from, double step, int steps) {
  Sweep out;
  std::vector<std::uint16_t> profile;
  for (int i = 0; i < steps; ++i) {
    const double angle = from + i * step;
    out.angles.push_back(angle);
    out.scores.push_back(sharpness(s, angle, profile));
    if (out.scores[i] > out.scores[out.best]) out.best = i;
  }
  return out;
}

// The vertex of the parabola through the best score and its neighbours.
double refine(const Sweep& sw, double step) {
  const int i = sw.best;
  if (i == 0 || i + 1 >= static_cast<int>(sw.scores.size())) return sw.angles[i];
  const double a = sw.scores[i - 1], b = sw.scores[i], c = sw.scores[i + 1];
  const double denominator = a - 2 * b + c;
  if (denominator >= 0) return sw.angles[i];
  return sw.angles[i] + 0.5 * step * (a - c) / denominator;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

std::optional<double> detect_skew(const ImagePtr& image) {
  const Image& in = *image;
  const int longer = std::max(in.width(), in.height());
  const int factor = std::max(1, (longer + kWorkingSide / 2) / kWorkingSide);
  // One row per block is enough to see lines; it halves what is read.
  const analysis::GrayPlane plane = analysis::reduce_gray(in, {0, 0, in.width(), in.height()}, factor, 1);
  if (plane.width < 4 * kCoarseStrip || plane.height < 4 * kCoarseStrip) return std::nullopt;

  const int paper = analysis::percentile(plane.histogram, 0.5);
  const int dark = analysis::percentile(plane.histogram, 0.02);
  const int threshold = paper - std::max(kMinInkContrast, (paper - dark) / 2);
  if (threshold <= 0) return std::nullopt;
  std::uint64_t ink = 0, all = 0;
  for (int v = 0; v < 256; ++v) (v < threshold ? ink : all) += plane.histogram[v];
  const double share = static_cast<double>(ink) / static_cast<double>(ink + all);
  if (share < kMinInkShare || share > kMaxInkShare) return std::nullopt;

  const Strips fine = count_strips(plane, threshold, kFineStrip);
  const Strips coarse = widen(fine, kCoarseStrip / kFineStrip);

  const int coarse_steps = static_cast<int>(std::lround(2 * kCoarseReach / kCoarseStep)) + 1;
  const Sweep wide = sweep(coarse, -kCoarseReach, kCoarseStep, coarse_steps);
  const double base = median(wide.scores);
  if (base <= 0 || wide.scores[wide.best] < kMinPeakRatio * base) return std::nullopt;
  if (std::abs(wide.angles[wide.best]) > kMaxSkewDegrees + kCoarseStep / 2) return std::nullopt;

  const int fine_steps = static_cast<int>(std::lround(2 * kFineReach / kFineStep)) + 1;
  const Sweep close = sweep(fine, wide.angles[wide.best] - kFineReach, kFineStep, fine_steps);
  const double angle = refine(close, kFineStep);
  if (std::abs(angle) > kMaxSkewDegrees) return std::nullopt;
  return angle;
}

}  // namespace scanner
