// Blank-page detection. A kept blank page costs the user a click, a lost
// page costs the document, so everything here leans towards "not blank".
//
// The page without a strip of a few millimetres along its edges (what
// scanners add: the paper's edge and its shadow) is shrunk to about 150 dpi
// by block means, which also quiets scanner noise. The paper level is the
// median; a page whose paper is dark (a cover, white on black, a dark photo)
// has content. Ink is whatever differs from the paper in either direction,
// dark on light and light on dark, by more than a floor that grows with the
// measured noise. Marks of ink are gathered as 8-connected runs, and a mark
// counts when it is at least about 1 mm across and
// - it is clearly darker or lighter than the paper, or
// - it is faint (faded print, pencil) but its edges are sharp: show-through
//   from the back, uneven lighting and stains fade in softly;
// and it is none of the marks scanners and offices leave: a shadow along the
// page's edge, a punched hole (a round blob of 4 to 9 mm near an edge) or a
// staple (a short straight line near a corner). The page is blank when what
// counts covers less than a tiny share of it; one digit of a page number is
// above that.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "scanner/image/analysis.h"
#include "scanner/image/cleanup.h"

namespace scanner {

namespace {

// What scanners add along the edges, millimetres: never looked at.
constexpr double kMarginMm = 3.0;
// Marks reaching into the page from its edge by no more than this
// (millimetres, beyond the margin) are the edge's shadow or a dark wedge.
constexpr double kEdgeShadowMm = 3.0;
// Without a resolution, the longer side is taken for 11.3 inches: between
// Letter (11) and A4 (11.69), so 1 mm is right within a few per cent on both.
constexpr double kAssumedLongSideInches = 11.3;
constexpr double kWorkingDpi = 150.0;
constexpr double kSpeckMm = 1.0;
// Paper darker than this (grey level) is no paper but a cover, a photo or
// white on black: content.
constexpr int kDarkPaper = 150;
// Differing from the paper by this much counts as ink outright (grey
// levels); show-through of black print at 8 % contrast is about 20 off.
constexpr int kStrongContrast = 48;
// ... and by this much when the mark's edges are sharp: faded print 40
// below the paper keeps about 30 after the shrinking.
constexpr int kFaintContrast = 24;
// The floors in noise deviations.
constexpr double kStrongDeviations = 6.0;
constexpr double kFaintDeviations = 5.0;
// A faint mark is sharp when the step from the paper beside it to its edge
// is, on average, at least this many grey levels and this share of the
// mark's contrast; blurred show-through steps by a third or less.
constexpr double kSharpStep = 12.0;
constexpr double kSharpShare = 0.45;
// Blank below this share of ink; a 10 pt digit covers about three times more.
constexpr double kMaxBlankShare = 1e-5;
// Punched holes: about 6 mm across, centres about 12 mm from the edge.
constexpr double kHoleMinMm = 4.0, kHoleMaxMm = 9.0, kHoleReachMm = 25.0;
// Staples: about 12 mm long and under a millimetre wide, near a corner.
constexpr double kStapleMinMm = 8.0, kStapleMaxMm = 16.0, kStapleWidthMm = 1.2, kStapleReachMm = 35.0;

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

struct Mark : analysis::Extent {
  long deep = 0;                    // pixels further from the looked-at area's edges than a shadow reaches
  int peak = 0;                     // largest difference from the paper
  double steps = 0;                 // sum of the steps at its left and right edges
  int edges = 0;                    // how many steps
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;  // moments of its pixels
};

// Sums of x and x * x over [begin, end).
double sum_to(double n) { return n * (n - 1) / 2; }
double squares_to(double n) { return (n - 1) * n * (2 * n - 1) / 6; }

class Marks {
 public:
  Marks(const analysis::GrayPlane& plane, int paper, int shadow)
      : plane_(plane), paper_(paper), shadow_(shadow) {}

  // Marks of `runs`, with the contrast and edge steps of each.
  std::vector<Mark> gather(const std::vector<analysis::Run>& runs) const {
    std::vector<int> mark_of;
    std::vector<Mark> marks(static_cast<std::size_t>(analysis::join_runs(runs, mark_of)));
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const analysis::Run& r = runs[i];
      Mark& m = marks[static_cast<std::size_t>(mark_of[i])];
      m.add(r);
      const double n = r.end - r.begin;
      if (r.row >= shadow_ && r.row < plane_.height - shadow_)
        m.deep += std::max(0, std::min(r.end, plane_.width - shadow_) - std::max(r.begin, shadow_));
      const double xs = sum_to(r.end) - sum_to(r.begin);
      m.sx += xs;
      m.sxx += squares_to(r.end) - squares_to(r.begin);
      m.sy += n * r.row;
      m.syy += n * r.row * r.row;
      m.sxy += xs * r.row;
      const std::uint8_t* row = plane_.row(r.row);
      for (int x = r.begin; x < r.end; ++x) m.peak = std::max(m.peak, contrast(row[x]));
      // The step from the paper beside the run to the stronger of its first
      // two pixels: thin print may cover its edge pixel only in part.
      if (r.begin > 0) add_step(m, contrast(row[r.begin - 1]), row[r.begin], r.end - r.begin > 1 ? row[r.begin + 1] : row[r.begin]);
      if (r.end < plane_.width) add_step(m, contrast(row[r.end]), row[r.end - 1], r.end - r.begin > 1 ? row[r.end - 2] : row[r.end - 1]);
    }
    return marks;
  }

 private:
  int contrast(std::uint8_t v) const { return std::abs(static_cast<int>(v) - paper_); }
  void add_step(Mark& m, int outside, std::uint8_t edge, std::uint8_t next) const {
    m.steps += std::max(contrast(edge), contrast(next)) - outside;
    ++m.edges;
  }

  const analysis::GrayPlane& plane_;
  int paper_;
  int shadow_;  // plane pixels
};

// Where the plane lies in the image, and how long a millimetre is on it.
struct Geometry {
  Box inner;        // the plane's area in the image
  int factor = 1;   // image pixels per plane pixel
  double mm = 1.0;  // plane pixels per millimetre
  int image_width = 0, image_height = 0;

  // Distances (mm) from a plane box to the image's edges.
  double left_gap(const Mark& m) const { return (inner.left + m.left * factor) / (mm * factor); }
  double top_gap(const Mark& m) const { return (inner.top + m.top * factor) / (mm * factor); }
  double right_gap(const Mark& m) const { return (image_width - inner.left - m.right * factor) / (mm * factor); }
  double bottom_gap(const Mark& m) const { return (image_height - inner.top - m.bottom * factor) / (mm * factor); }
};

// A mark along the looked-at area's edge that reaches no further in than a
// shadow does (a frame all round or a wedge along two sides included).
bool edge_shadow(const Mark& m, int width, int height) {
  const bool at_edge = m.left == 0 || m.top == 0 || m.right == width || m.bottom == height;
  return at_edge && m.deep == 0;
}

// A round, filled blob of a punched hole's size near an edge.
bool punched_hole(const Mark& m, const Geometry& g) {
  const double w = (m.right - m.left) / g.mm, h = (m.bottom - m.top) / g.mm;
  if (std::min(w, h) < kHoleMinMm || std::max(w, h) > kHoleMaxMm || std::max(w, h) > 1.35 * std::min(w, h)) return false;
  const double fill = static_cast<double>(m.pixels) / ((m.right - m.left) * static_cast<double>(m.bottom - m.top));
  if (fill < 0.6) return false;
  const double centre_gap = std::min({g.left_gap(m) + w / 2, g.right_gap(m) + w / 2, g.top_gap(m) + h / 2, g.bottom_gap(m) + h / 2});
  return centre_gap <= kHoleReachMm;
}

// A short, thin, straight line near a corner.
bool staple(const Mark& m, const Geometry& g) {
  const double near_side = std::min(g.left_gap(m), g.right_gap(m));
  const double near_end = std::min(g.top_gap(m), g.bottom_gap(m));
  if (near_side > kStapleReachMm || near_end > kStapleReachMm) return false;
  // The spread of its pixels along and across its main axis.
  const double n = static_cast<double>(m.pixels);
  const double mx = m.sx / n, my = m.sy / n;
  const double a = m.sxx / n - mx * mx, b = m.sxy / n - mx * my, c = m.syy / n - my * my;
  const double middle = (a + c) / 2, spread = std::sqrt(std::max(0.0, (a - c) * (a - c) / 4 + b * b));
  // A line of length l and width w: deviations l / sqrt(12) and w / sqrt(12).
  const double length = std::sqrt(12 * (middle + spread)) / g.mm;
  const double width = std::sqrt(12 * std::max(0.0, middle - spread)) / g.mm;
  return length >= kStapleMinMm && length <= kStapleMaxMm && width <= kStapleWidthMm;
}

}  // namespace

BlankReport blank_report(const ImagePtr& image, int dpi) {
  BlankReport report;
  const Image& in = *image;
  const int w = in.width(), h = in.height();
  if (w == 0 || h == 0) {
    report.blank = true;
    return report;
  }
  const double page_dpi = dpi > 0 ? dpi : std::max(w, h) / kAssumedLongSideInches;
  const int factor = std::clamp(static_cast<int>(std::lround(page_dpi / kWorkingDpi)), 1, 16);
  // A page too small for the margin is looked at whole.
  int margin = static_cast<int>(std::lround(kMarginMm / 25.4 * page_dpi));
  if (std::min(w, h) - 2 * margin < 4 * factor) margin = 0;
  const Box inner{margin, margin, w - margin, h - margin};
  const analysis::GrayPlane plane = analysis::reduce_gray(in, inner, factor, factor);
  Geometry g{inner, factor, page_dpi / 25.4 / factor, w, h};
  if (plane.width == 0 || plane.height == 0) {
    // Too small to shrink: its mean decides like a paper level.
    const analysis::GrayPlane whole = analysis::reduce_gray(in, {0, 0, w, h}, 1, 1);
    report.blank = analysis::percentile(whole.histogram, 0.5) >= kDarkPaper;
    return report;
  }

  const int paper = analysis::percentile(plane.histogram, 0.5);
  if (paper < kDarkPaper) {
    report.ink_share = 1.0;
    report.marks = 1;
    return report;
  }
  const double noise = noise_deviation(plane);
  const int strong = std::max(kStrongContrast, static_cast<int>(std::ceil(kStrongDeviations * noise)));
  const int faint = std::max(kFaintContrast, static_cast<int>(std::ceil(kFaintDeviations * noise)));
  const double sharp_step = std::max(kSharpStep, 2.5 * noise);

  const std::vector<analysis::Run> runs = analysis::find_runs(plane, paper - faint, paper + faint);
  const std::vector<Mark> marks = Marks(plane, paper, static_cast<int>(std::ceil(kEdgeShadowMm * g.mm))).gather(runs);
  const double speck = kSpeckMm * g.mm;
  long ink = 0;
  for (const Mark& m : marks) {
    if (std::max(m.right - m.left, m.bottom - m.top) < speck) continue;
    if (m.peak < strong) {
      const double step = m.edges > 0 ? m.steps / m.edges : 0.0;
      if (step < sharp_step || step < kSharpShare * m.peak) continue;
    }
    if (edge_shadow(m, plane.width, plane.height) || punched_hole(m, g) || staple(m, g)) continue;
    ink += m.pixels;
    ++report.marks;
  }
  report.ink_share = static_cast<double>(ink) / (static_cast<double>(plane.width) * plane.height);
  report.blank = report.ink_share < kMaxBlankShare;
  return report;
}

}  // namespace scanner
