// The synthetic test page of the mock scanner.
#include "scanner/device/mock_scanner.h"

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstdlib>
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

// Blank paper with a QR code holding `text` in its middle, a third of the
// page wide (modules of a millimetre and more, as separator sheets print them).
ImagePtr code_sheet(int width, int height, const std::string& text) {
  ImagePtr paper = blank_back(width, height, 7);
  const int size = std::max(21, std::min(width, height) / 3);
  const ZXing::BitMatrix code = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, size, size);
  PixelBuffer pixels = alloc_pixels(paper->size_bytes());
  std::memcpy(pixels.get(), paper->data(), paper->size_bytes());
  const int x0 = std::max(0, (width - code.width()) / 2), y0 = std::max(0, (height - code.height()) / 2);
  for (int y = 0; y < code.height() && y0 + y < height; ++y)
    for (int x = 0; x < code.width() && x0 + x < width; ++x)
      if (code.get(x, y)) std::memset(pixels.get() + paper->stride() * (y0 + y) + 3 * (x0 + x), 20, 3);
  return Image::wrap(width, height, PixelKind::RGB8, std::move(pixels));
}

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
  if (sheet.back || sheet.blank) return in_mode(blank_back(width, height, sheet.number), resolution, mode);
  if (!sheet.code.empty()) return in_mode(code_sheet(width, height, sheet.code), resolution, mode);
  return in_mode(fit_page(draw_front(resolution, sheet.number), width, height), resolution, mode);
}

std::vector<MockSheet> parse_mock_stack(const std::string& text) {
  std::vector<MockSheet> stack;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string item = text.substr(start, comma - start);
    start = comma + 1;
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    if (item == "blank") {
      stack.push_back({0, false, true, {}});
    } else if (item.rfind("code:", 0) == 0 && item.size() > 5) {
      stack.push_back({0, false, false, item.substr(5)});
    } else if (!item.empty() && item.size() < 6 && item.find_first_not_of("0123456789") == std::string::npos &&
               std::atoi(item.c_str()) > 0) {
      stack.push_back({std::atoi(item.c_str()), false, false, {}});
    }
  }
  return stack;
}

std::vector<MockSheet> mock_feeder_stack() {
  const char* listed = std::getenv("PAPERLOOM_MOCK_FEEDER");
  const std::vector<std::vector<MockSheet>> runs = listed ? mock_feeder_runs(listed) : std::vector<std::vector<MockSheet>>{};
  if (!runs.empty()) {
    // Each press of Scan takes the next run (after the last, the first again).
    static std::atomic<std::size_t> next{0};
    return runs[next++ % runs.size()];
  }
  std::vector<MockSheet> stack;
  for (int n = 1; n <= MOCK_FEEDER_SHEETS; ++n) stack.push_back({n, false, false, {}});
  return stack;
}

std::vector<std::string> _mock_sources() { return {kFlatbed, kFeeder, kDuplex}; }

Device mock_device() { return Device{"mock", "Mock", _("Mock Scanner (no SANE backend)"), true}; }

std::vector<std::vector<MockSheet>> mock_feeder_runs(const std::string& listed) {
  std::vector<std::vector<MockSheet>> runs;
  std::size_t start = 0;
  while (start <= listed.size()) {
    const std::size_t end = std::min(listed.find(';', start), listed.size());
    std::vector<MockSheet> run = parse_mock_stack(listed.substr(start, end - start));
    if (!run.empty()) runs.push_back(std::move(run));
    start = end + 1;
  }
  return runs;
}

void _mock_scan_batch(const ScanRequest& request, const ScanCallbacks& callbacks, const CancelToken& cancel) {
  // A scanner with a fixed list: the nearest resolution it has.
  const int resolution = nearest_resolution(request.resolution, {RESOLUTIONS.begin(), RESOLUTIONS.end()});
  std::vector<MockSheet> pages;
  const bool duplex = request.source == kDuplex;
  if (duplex || request.source == kFeeder) {
    for (const MockSheet& sheet : mock_feeder_stack()) {
      pages.push_back(sheet);
      if (duplex) pages.push_back({sheet.number, true, false, {}});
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
