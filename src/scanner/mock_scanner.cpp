// The synthetic test page of the mock scanner.
#include "scanner/mock_scanner.h"

#include <algorithm>
#include <cstdint>
#include <random>

#include "scanner/image/canvas.h"
#include "scanner/image/ops.h"

namespace scanner {

namespace {

// The page is always drawn at this size and resolution, then scaled.
constexpr int kPageWidth = 1700;
constexpr int kPageHeight = 2200;
constexpr int kBaseResolution = 300;

constexpr Rgb kPaper{252, 250, 246};
constexpr Rgb kFrame{190, 190, 190};
constexpr Rgb kHeaderFill{225, 220, 212};
constexpr Rgb kHeaderOutline{200, 198, 194};
constexpr Rgb kCaption{60, 60, 60};
constexpr Rgb kBodyFill{250, 248, 244};
constexpr Rgb kBodyOutline{205, 203, 199};
constexpr Rgb kBar{185, 185, 185};
constexpr Rgb kDarkBar{160, 160, 160};
constexpr Rgb kSquare{120, 160, 200};

// A whole number uniform in [lo, hi]. The mapping is our own (rejection
// sampling over the raw 32-bit output, whose sequence the C++ standard fixes
// for std::mt19937), so every build draws the same page; the standard
// distributions are implementation-defined.
int uniform_int(std::mt19937& rng, int lo, int hi) {
  const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
  const std::uint64_t range = std::uint64_t{1} << 32;
  const std::uint64_t limit = range - range % span;
  std::uint64_t v;
  do {
    v = rng();
  } while (v >= limit);
  return lo + static_cast<int>(v % span);
}

}  // namespace

ImagePtr _mock_scan(int resolution, const std::string& mode) {
  Canvas page(kPageWidth, kPageHeight, kPaper);
  page.outline_rect(60, 60, 1640, 2140, kFrame, 2);

  page.fill_rect(140, 140, 1560, 320, kHeaderFill);
  page.outline_rect(140, 140, 1560, 320, kHeaderOutline, 2);
  page.draw_text(170, 170, "Scan test page \u2014 " + std::to_string(resolution) + " dpi", kCaption);

  const int body_left = 140, body_top = 360, body_right = 1560, body_bottom = 2060;
  page.fill_rect(body_left, body_top, body_right, body_bottom, kBodyFill);
  page.outline_rect(body_left, body_top, body_right, body_bottom, kBodyOutline, 2);

  // Grey bars stand in for lines of text; a fresh generator keeps the page
  // the same on every call.
  std::mt19937 rng(42);
  const int left = body_left + 40;
  int i = 0;
  for (int y = body_top + 40; y < body_bottom - 20; y += 46, ++i) {
    int length = uniform_int(rng, 300, 900);
    page.fill_rect(left, y, left + length, y + 16, kBar);
    if (i % 4 == 3) page.fill_rect(left + 60, y, left + 520, y + 16, kDarkBar);
  }

  if (resolution >= kBaseResolution) page.fill_rect(body_left + 60, body_top + 100, body_left + 160, body_top + 200, kSquare);

  ImagePtr image = page.freeze();
  if (resolution != kBaseResolution) {
    double scale = static_cast<double>(resolution) / kBaseResolution;
    // At least one pixel, so that a nonsensical resolution still gives a page.
    int width = std::max(1, static_cast<int>(kPageWidth * scale));
    int height = std::max(1, static_cast<int>(kPageHeight * scale));
    image = resize_lanczos(image, width, height);
  }
  if (mode != "Color") image = to_gray(image);
  return image;
}

}  // namespace scanner
