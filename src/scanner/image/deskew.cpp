// Skew of text lines, table rules and form lines by projection profiles.
//
// The page is shrunk to about 150 dpi and thresholded against its paper.
// The ink is gathered into 8-connected marks, and marks that are no lines
// are left out: whatever touches the image's edge (a black lid or backing
// around a smaller sheet, dark wedges in the corners, a dark band along the
// bed, all of which would otherwise draw the angle to the scanner's axes
// rather than the page's) and large dense blobs with everything inside their
// bounds (photos). The rest is counted per row in narrow vertical strips;
// for a trial angle each strip is shifted by the drift of a line at that
// angle over the strip's distance from the centre, and the strips are
// summed into a profile across the lines. At the true angle the lines stack
// and the profile alternates sharply between rows of ink and gaps, which
// the sum of squared differences of neighbouring rows rewards. A coarse
// sweep over the whole range finds the peak, a finer sweep with narrower
// strips refines it, and a parabola through the best three places it
// between the steps.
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

namespace scanner {

namespace {

// Longer side of the working copy, in pixels (about 150 dpi on A4).
constexpr int kWorkingSide = 1754;
// Darker than the paper by at least this much counts as ink.
constexpr int kMinInkContrast = 40;
// The paper: this share of the page is darker (a sheet on a black backing
// may cover less than half of the scan).
constexpr double kPaperShare = 0.9;
// Marks at least this large both ways (working pixels, about 10 mm) and
// this dense are pictures, not lines.
constexpr int kPictureSide = 60;
constexpr double kPictureFill = 0.3;
// Cells (working pixels) of the grid that marks where pictures lie.
constexpr int kCell = 8;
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

// Ink counts per row of `width`-pixel strips from the runs that count.
Strips count_strips(const analysis::GrayPlane& plane, const std::vector<analysis::Run>& runs,
                    const std::vector<bool>& keep, int width) {
  Strips s;
  s.width = width;
  s.count = plane.width / width;
  s.rows = plane.height;
  s.centre = plane.width / 2.0;
  s.ink.assign(static_cast<std::size_t>(s.count) * s.rows, 0);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!keep[i]) continue;
    const analysis::Run& r = runs[i];
    const int last = std::min(r.end, s.count * width);
    for (int x = r.begin; x < last;) {
      const int strip = x / width;
      const int next = std::min(last, (strip + 1) * width);
      s.ink[static_cast<std::size_t>(strip) * s.rows + r.row] += static_cast<std::uint16_t>(next - x);
      x = next;
    }
  }
  return s;
}

// Which runs belong to lines: not to marks touching the image's edge, nor
// to pictures or anything inside a picture's bounds. Returns their pixels.
std::uint64_t line_runs(const analysis::GrayPlane& plane, const std::vector<analysis::Run>& runs,
                        std::vector<bool>& keep) {
  std::vector<int> mark_of;
  std::vector<analysis::Extent> marks(static_cast<std::size_t>(analysis::join_runs(runs, mark_of)));
  for (std::size_t i = 0; i < runs.size(); ++i) marks[static_cast<std::size_t>(mark_of[i])].add(runs[i]);
  const int cells_x = (plane.width + kCell - 1) / kCell, cells_y = (plane.height + kCell - 1) / kCell;
  std::vector<bool> dropped(marks.size(), false);
  std::vector<int> pictures;  // mark numbers
  for (std::size_t k = 0; k < marks.size(); ++k) {
    const analysis::Extent& m = marks[k];
    const int w = m.right - m.left, h = m.bottom - m.top;
    if (m.left == 0 || m.top == 0 || m.right == plane.width || m.bottom == plane.height) {
      dropped[k] = true;
    } else if (w >= kPictureSide && h >= kPictureSide && m.pixels >= kPictureFill * w * h) {
      dropped[k] = true;
      pictures.push_back(static_cast<int>(k));
    }
  }
  // A picture covers, in each row of cells, the cells from its leftmost to
  // its rightmost ink: exactly its area when it is a turned rectangle, so a
  // caption beside it stays.
  std::vector<bool> picture(static_cast<std::size_t>(cells_x) * cells_y, false);
  if (!pictures.empty()) {
    std::vector<int> slot(marks.size(), -1);
    for (std::size_t p = 0; p < pictures.size(); ++p) slot[static_cast<std::size_t>(pictures[p])] = static_cast<int>(p);
    std::vector<std::pair<int, int>> spans(pictures.size() * static_cast<std::size_t>(cells_y), {cells_x, -1});
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const int p = slot[static_cast<std::size_t>(mark_of[i])];
      if (p < 0) continue;
      auto& span = spans[static_cast<std::size_t>(p) * cells_y + runs[i].row / kCell];
      span.first = std::min(span.first, runs[i].begin / kCell);
      span.second = std::max(span.second, (runs[i].end - 1) / kCell);
    }
    for (std::size_t p = 0; p < pictures.size(); ++p)
      for (int cy = 0; cy < cells_y; ++cy) {
        const auto& span = spans[p * cells_y + static_cast<std::size_t>(cy)];
        for (int cx = span.first; cx <= span.second; ++cx) picture[static_cast<std::size_t>(cy) * cells_x + cx] = true;
      }
  }
  keep.assign(runs.size(), false);
  std::uint64_t pixels = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const analysis::Run& r = runs[i];
    if (dropped[static_cast<std::size_t>(mark_of[i])]) continue;
    if (!pictures.empty() && picture[static_cast<std::size_t>(r.row / kCell) * cells_x + (r.begin + r.end) / 2 / kCell]) continue;
    keep[i] = true;
    pixels += static_cast<std::uint64_t>(r.end - r.begin);
  }
  return pixels;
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

  const int paper = analysis::percentile(plane.histogram, kPaperShare);
  const int dark = analysis::percentile(plane.histogram, 0.02);
  const int threshold = paper - std::max(kMinInkContrast, (paper - dark) / 2);
  if (threshold <= 0) return std::nullopt;
  const std::vector<analysis::Run> runs = analysis::find_runs(plane, threshold, 255);
  std::vector<bool> keep;
  const std::uint64_t ink = line_runs(plane, runs, keep);
  const double share = static_cast<double>(ink) / (static_cast<double>(plane.width) * plane.height);
  if (share < kMinInkShare || share > kMaxInkShare) return std::nullopt;

  const Strips fine = count_strips(plane, runs, keep, kFineStrip);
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
