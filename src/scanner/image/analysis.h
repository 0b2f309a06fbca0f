// Shared steps of the page analyses (internal to the image module): a small
// grey copy of a page and the thresholds read from its histogram.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scanner/image/image.h"

namespace scanner::analysis {

using Histogram = std::array<std::uint32_t, 256>;

// Grey (ITU-R 601 luma) of `box` shrunk by `factor` (1..16): each value is
// the mean of `factor` columns of the first `rows` (1..factor) rows of its
// block. Blocks that do not fit wholly in the box are left out. The
// histogram counts every fourth row (all rows of small planes).
struct GrayPlane {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  Histogram histogram{};
  const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
};
GrayPlane reduce_gray(const Image& image, const Box& box, int factor, int rows);

// out[i] += in[i] for i < n, with wrap-around (callers keep sums small).
void add_u16(std::uint16_t* out, const std::uint16_t* in, int n);

// The grey value below which `share` (0..1) of the counted pixels lie.
int percentile(const Histogram& histogram, double share);

// A stretch of ink in one row of a plane: columns [begin, end).
struct Run {
  int row, begin, end;
};

// The runs of pixels below `low` or above `high` (ink darker or lighter
// than the paper), row by row and in row order, found on both cores.
std::vector<Run> find_runs(const GrayPlane& plane, int low, int high);

// The bounds and pixel count of a mark, grown run by run (plane pixels,
// right and bottom exclusive).
struct Extent {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  long pixels = 0;
  void add(const Run& r) {
    if (r.begin < left) left = r.begin;
    if (r.end > right) right = r.end;
    if (r.row < top) top = r.row;
    if (r.row + 1 > bottom) bottom = r.row + 1;
    pixels += r.end - r.begin;
  }
};

// Joins runs into 8-connected marks: runs in neighbouring rows belong to
// one mark when they overlap or touch at a corner. Gives each run's mark
// number (0 .. count - 1) and returns the count.
int join_runs(const std::vector<Run>& runs, std::vector<int>& mark_of);

}  // namespace scanner::analysis
