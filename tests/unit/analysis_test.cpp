// The runs and marks the page analyses share, against a plain per-pixel
// scan and a flood fill.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "scanner/image/analysis.h"

namespace scanner::analysis {
namespace {

// A plane of patches of paper and ink in both directions, with runs that
// cross the sixteen-pixel steps of the fast scan at every offset.
GrayPlane patchy_plane(int width, int height, unsigned seed) {
  GrayPlane plane;
  plane.width = width;
  plane.height = height;
  std::mt19937 rng(seed);
  for (int i = 0; i < width * height;) {
    const int length = 1 + static_cast<int>(rng() % 40);
    const unsigned kind = rng() % 4;  // paper twice as often as either ink
    const std::uint8_t v = kind == 0 ? 20 : kind == 1 ? 250 : static_cast<std::uint8_t>(150 + rng() % 30);
    for (int k = 0; k < length && i < width * height; ++k, ++i) plane.pixels.push_back(v);
  }
  return plane;
}

TEST(Analysis, RunsAreThePixelsOutsideThePaperRange) {
  for (int width : {1, 15, 16, 17, 333}) {
    const GrayPlane plane = patchy_plane(width, 600, static_cast<unsigned>(width));
    const std::vector<analysis::Run> runs = find_runs(plane, 100, 200);
    std::vector<analysis::Run> expected;
    for (int y = 0; y < plane.height; ++y)
      for (int x = 0; x < width;) {
        auto ink = [&](int at) { return plane.row(y)[at] < 100 || plane.row(y)[at] > 200; };
        if (!ink(x)) {
          ++x;
          continue;
        }
        const int begin = x;
        while (x < width && ink(x)) ++x;
        expected.push_back({y, begin, x});
      }
    ASSERT_EQ(runs.size(), expected.size()) << width;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].row, expected[i].row);
      EXPECT_EQ(runs[i].begin, expected[i].begin);
      EXPECT_EQ(runs[i].end, expected[i].end);
    }
  }
}

TEST(Analysis, MarksAreEightConnected) {
  const GrayPlane plane = patchy_plane(97, 80, 5);
  const std::vector<analysis::Run> runs = find_runs(plane, 100, 255);
  std::vector<int> mark_of;
  const int count = join_runs(runs, mark_of);
  // Each pixel's mark through its run; -1 for paper.
  std::vector<int> label(plane.pixels.size(), -1);
  for (std::size_t i = 0; i < runs.size(); ++i)
    for (int x = runs[i].begin; x < runs[i].end; ++x) label[static_cast<std::size_t>(runs[i].row) * plane.width + x] = mark_of[i];
  // A flood fill from every pixel finds exactly the pixels of its mark.
  std::vector<int> fill(label.size(), -1);
  int fills = 0;
  for (std::size_t start = 0; start < label.size(); ++start) {
    if (label[start] < 0 || fill[start] >= 0) continue;
    std::vector<std::size_t> stack{start};
    fill[start] = fills;
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      EXPECT_EQ(label[at], label[start]);
      const int x = static_cast<int>(at % plane.width), y = static_cast<int>(at / plane.width);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= plane.width || ny >= plane.height) continue;
          const std::size_t next = static_cast<std::size_t>(ny) * plane.width + nx;
          if (label[next] >= 0 && fill[next] < 0) {
            fill[next] = fills;
            stack.push_back(next);
          }
        }
    }
    ++fills;
  }
  EXPECT_EQ(count, fills);
  EXPECT_GT(count, 20);
}

}  // namespace
}  // namespace scanner::analysis
