// The synthetic test page of the mock scanner.
#include "scanner/device/mock_scanner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>

#include "scanner/base/i18n.h"
#include "scanner/image/binarize.h"
#include "scanner/image/canvas.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"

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
constexpr Rgb kSheetNumber{30, 30, 30};

constexpr const char* kFlatbed = "Flatbed";
constexpr const char* kFeeder = "Automatic Document Feeder";
constexpr const char* kDuplex = "ADF Duplex";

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

// `image` (RGB) cut or padded with paper to width x height, from the top-left.
ImagePtr fit_page(const ImagePtr& image, int width, int height) {
  if (image->width() == width && image->height() == height) return image;
  const std::size_t stride = 3 * static_cast<std::size_t>(width);
  const int kept_rows = std::min(height, image->height());
  const std::size_t kept = 3 * static_cast<std::size_t>(std::min(width, image->width()));
  PixelBuffer pixels = alloc_pixels(stride * static_cast<std::size_t>(height));
  std::uint8_t* base = pixels.get();
  parallel_rows(height, stride * static_cast<std::size_t>(height), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* out = base + stride * static_cast<std::size_t>(y);
      const std::size_t from = y < kept_rows ? kept : 0;
      if (from > 0) std::memcpy(out, image->row(y), from);
      for (std::size_t i = from; i < stride; i += 3) {
        out[i] = kPaper.r;
        out[i + 1] = kPaper.g;
        out[i + 2] = kPaper.b;
      }
    }
  });
  return Image::wrap(width, height, PixelKind::RGB8, std::move(pixels));
}

// Paper with a faint grain and a few specks of dust: the back of a sheet
// that has nothing printed on it.
ImagePtr blank_back(int width, int height, int sheet) {
  PixelBuffer pixels = alloc_pixels(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::uint8_t* base = pixels.get();
  const std::size_t stride = 3 * static_cast<std::size_t>(width);
  parallel_rows(height, stride * static_cast<std::size_t>(height), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      // A generator per row keeps the grain the same however rows are shared out.
      std::uint32_t state = static_cast<std::uint32_t>(sheet) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
      std::uint8_t* out = base + stride * static_cast<std::size_t>(y);
      for (int x = 0; x < width; ++x) {
        state = state * 1664525u + 1013904223u;
        const int grain = static_cast<int>(state >> 29) - 3;  // -3 .. 4
        out[3 * x] = static_cast<std::uint8_t>(std::clamp(kPaper.r + grain, 0, 255));
        out[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(kPaper.g + grain, 0, 255));
        out[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(kPaper.b + grain, 0, 255));
      }
    }
  });
  std::mt19937 rng(static_cast<std::uint32_t>(sheet));
  const int speck = std::max(1, width / 600);
  for (int i = 0; i < 12; ++i) {
    const int x0 = uniform_int(rng, 0, std::max(0, width - speck)), y0 = uniform_int(rng, 0, std::max(0, height - speck));
    for (int y = y0; y < std::min(height, y0 + speck); ++y)
      for (int x = x0; x < std::min(width, x0 + speck); ++x) std::memset(base + stride * y + 3 * x, 205, 3);
  }
  return Image::wrap(width, height, PixelKind::RGB8, std::move(pixels));
}

ImagePtr draw_front(int resolution, int sheet_number);

// The finished page in the asked-for mode.
ImagePtr in_mode(ImagePtr image, int resolution, const std::string& mode) {
  if (mode == "Color") return image;
  image = to_gray(image);
  if (mode == MODE_LINEART) image = binarize(image, binarize_window(resolution));
  return image;
}

}  // namespace

ImagePtr _mock_scan(int resolution, const std::string& mode, const std::string& page_size, MockSheet sheet) {
  const double scale = static_cast<double>(resolution) / kBaseResolution;
  // At least one pixel, so that a nonsensical resolution still gives a page.
  int width = std::max(1, static_cast<int>(kPageWidth * scale));
  int height = std::max(1, static_cast<int>(kPageHeight * scale));
  const PageSize& size = page_size_named(page_size);
  if (size.width_mm > 0) {
    width = std::max(1, static_cast<int>(size.width_mm / 25.4 * resolution));
    height = std::max(1, static_cast<int>(size.height_mm / 25.4 * resolution));
  }
  if (sheet.back) return in_mode(blank_back(width, height, sheet.number), resolution, mode);
  return in_mode(fit_page(draw_front(resolution, sheet.number), width, height), resolution, mode);
}

std::vector<std::string> _mock_sources() { return {kFlatbed, kFeeder, kDuplex}; }

Device mock_device() { return Device{"mock", "Mock", _("Mock Scanner (no SANE backend)"), true}; }

std::vector<std::vector<int>> mock_feeder_runs(const std::string& spec) {
  std::vector<std::vector<int>> runs(1);
  std::string number;
  auto take = [&] {
    const int n = std::atoi(number.c_str());
    if (n > 0 && n < 10000) runs.back().push_back(n);
    number.clear();
  };
  for (char c : spec + ";") {
    if (c == ',' || c == ';') take();
    if (c == ';' && !runs.back().empty()) runs.emplace_back();
    if (c >= '0' && c <= '9') number += c;
  }
  runs.pop_back();
  return runs;
}

void _mock_scan_batch(const ScanRequest& request, const ScanCallbacks& callbacks, const CancelToken& cancel) {
  // A scanner with a fixed list: the nearest resolution it has.
  const int resolution = nearest_resolution(request.resolution, {RESOLUTIONS.begin(), RESOLUTIONS.end()});
  std::vector<MockSheet> pages;
  const bool duplex = request.source == kDuplex;
  // Tests that need distinct runs (fronts, then backs) say so.
  static const std::vector<std::vector<int>> runs = [] {
    const char* spec = std::getenv("PAPERLOOM_MOCK_FEEDER");
    return spec ? mock_feeder_runs(spec) : std::vector<std::vector<int>>{};
  }();
  static std::atomic<std::size_t> run{0};
  if (request.source == kFeeder && !runs.empty()) {
    for (int n : runs[run++ % runs.size()]) pages.push_back({n, false});
  } else if (duplex || request.source == kFeeder) {
    for (int n = 1; n <= MOCK_FEEDER_SHEETS; ++n) {
      pages.push_back({n, false});
      if (duplex) pages.push_back({n, true});
    }
  } else {
    pages.push_back({});
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const int page = static_cast<int>(i) + 1;
    if (cancel.cancelled()) throw ScanCancelled();
    if (callbacks.progress) callbacks.progress({page, 0.0});
    ImagePtr image = _mock_scan(resolution, request.mode, request.page_size, pages[i]);
    // The page in progress when cancel came is dropped, as from a scanner.
    if (cancel.cancelled()) throw ScanCancelled();
    if (callbacks.progress) callbacks.progress({page, 1.0});
    if (callbacks.page) callbacks.page(ScannedPage{std::move(image), resolution});
  }
}

namespace {

// The front of a sheet in RGB at the full area's size for `resolution`.
ImagePtr draw_front(int resolution, int sheet_number) {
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
  // Large and dark, so that it reads in every mode and thumbnail.
  if (sheet_number > 0) page.draw_text(1080, 168, "Sheet " + std::to_string(sheet_number), kSheetNumber, 96);

  ImagePtr image = page.freeze();
  if (resolution != kBaseResolution) {
    double scale = static_cast<double>(resolution) / kBaseResolution;
    // At least one pixel, so that a nonsensical resolution still gives a page.
    int width = std::max(1, static_cast<int>(kPageWidth * scale));
    int height = std::max(1, static_cast<int>(kPageHeight * scale));
    image = resize_lanczos(image, width, height);
  }
  return image;
}

}  // namespace

}  // namespace scanner
