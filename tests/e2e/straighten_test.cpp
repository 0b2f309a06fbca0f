// Straightening from the keyboard, end to end: the built program, on a
// private X screen with a window manager, scans a mock page turned by 4
// degrees from the fake libsane (FAKE_SANE_PAGE), Ctrl+L straightens it,
// Ctrl+S saves it. The preview is measured on screen until its bars are
// level, then the saved file is measured.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scanner/image/cleanup.h"
#include "scanner/device/mock_scanner.h"
#include "support/scanner_process.h"
#include "support/test_pages.h"
#include "support/x_session.h"
#include "unit/png_read.h"

namespace {

namespace fs = std::filesystem;
using namespace scanner::test;
using scanner::ImagePtr;

constexpr double kSkew = 4.0;

ImagePtr as_image(const PngData& png) {
  const auto kind = png.channels() == 1 ? scanner::PixelKind::Gray8
                    : png.channels() == 3 ? scanner::PixelKind::RGB8
                                          : scanner::PixelKind::RGBA8;
  scanner::PixelBuffer pixels = scanner::alloc_pixels(png.bytes.size());
  std::copy(png.bytes.begin(), png.bytes.end(), pixels.get());
  return scanner::Image::wrap(static_cast<int>(png.width), static_cast<int>(png.height), kind, std::move(pixels));
}

// The mock page's grey bars and rules, in colour or grey: light grey, not paper.
bool bar_pixel(const std::uint8_t* p, int channels) {
  const int g = channels == 1 ? p[0] : (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
  if (channels >= 3 && (std::abs(p[0] - p[1]) > 12 || std::abs(p[1] - p[2]) > 12)) return false;
  return g >= 140 && g <= 222;
}

// The skew of the bars the preview shows, measured on the window's pixels;
// nothing while it shows no page.
std::optional<double> preview_skew(XSession& screen, const XWindow& window) {
  const ImagePtr shot = screen.capture(window);
  if (!shot) return std::nullopt;
  // The preview fills the right half between the header bar and the action bar.
  const int w = shot->width(), h = shot->height();
  const scanner::Box region{w * 55 / 100, h * 15 / 100, w * 97 / 100, h * 85 / 100};
  const int ch = shot->channels();
  long bars = 0;
  for (int y = region.top; y < region.bottom; ++y)
    for (int x = region.left; x < region.right; ++x) bars += bar_pixel(shot->pixel(x, y), ch);
  // The empty state's icon has a few thousand such pixels, a page tens of thousands.
  if (bars < 20000) return std::nullopt;
  return measure_skew(shot, [ch](const std::uint8_t* p) { return bar_pixel(p, ch); }, 8.0, 0.1, region);
}

// The fake libsane in place of the real one, serving `page`.
struct FakeScanner {
  explicit FakeScanner(const ImagePtr& page) {
    std::string templ = (fs::temp_directory_path() / "straighten-e2e-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = templ;
    fs::create_symlink(FAKE_SANE_LIBRARY, dir / "libsane.so.1");
    std::ofstream out(dir / "page.ppm", std::ios::binary);
    out << "P6\n" << page->width() << " " << page->height() << "\n255\n";
    out.write(reinterpret_cast<const char*>(page->data()), static_cast<std::streamsize>(page->size_bytes()));
  }
  ~FakeScanner() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<std::string> env() const {
    return {"LD_LIBRARY_PATH=" + dir.string(), "FAKE_SANE_PAGE=" + (dir / "page.ppm").string()};
  }
  fs::path dir;
};

TEST(Straighten, CtrlLLevelsAScannedPageTurnedByFourDegrees) {
  // The mock page turned by 4 degrees, as a feeder would skew it.
  const ImagePtr skewed = scanner::rotate_angle(scanner::_mock_scan(300, "Color"), kSkew);
  const FakeScanner scanner_library(skewed);
  XSession screen;
  ScannerProcess app(screen, {.env = scanner_library.env()});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";

  // Scan is on once the fake scanner is listed; each press waits for the page.
  std::optional<double> before;
  for (int attempt = 0; attempt < 6 && !before; ++attempt) {
    ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
    eventually([&] { return (before = preview_skew(screen, win)).has_value(); }, 15s);
  }
  ASSERT_TRUE(before.has_value()) << "no page arrived";
  EXPECT_NEAR(*before, kSkew, 0.5) << "the measure must see the skew first";

  ASSERT_TRUE(screen.key(win, "ctrl+l"));
  std::optional<double> after;
  ASSERT_TRUE(eventually([&] { return (after = preview_skew(screen, win)) && std::abs(*after) <= 0.3; }, 60s))
      << "the preview still shows " << (after ? *after : -99.0) << " degrees";

  // Saved, the page itself is level to a fifth of a degree, with paper in its corners.
  auto dialog = [&] {
    for (const XWindow& w : app.windows())
      if (w.id != win.id) return w;
    return XWindow{};
  };
  ASSERT_TRUE(screen.key(win, "ctrl+s"));
  ASSERT_TRUE(eventually([&] { return dialog() && screen.drawn(dialog()); }, 30s)) << "no save dialog";
  ASSERT_TRUE(screen.key(dialog(), "Return"));
  const fs::path folder = app.home() / "Documents" / "Scanned";
  auto saved = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
      if (e.path().extension() == ".png") return e.path();
    return std::nullopt;
  };
  // Files appear under their names only when complete.
  ASSERT_TRUE(eventually([&] { return saved().has_value(); }, 60s)) << folder;
  const PngData png = read_png(saved()->string());
  ASSERT_TRUE(png.ok);
  const ImagePtr result = as_image(png);
  EXPECT_GT(result->width(), skewed->width());  // turned back into a larger box
  const int ch = result->channels();
  const scanner::Box inner{result->width() / 10, result->height() / 10, result->width() * 9 / 10,
                           result->height() * 9 / 10};
  EXPECT_NEAR(measure_skew(result, [ch](const std::uint8_t* p) { return bar_pixel(p, ch); }, 1.0, 0.02, inner), 0.0, 0.2);
  for (int k = 0; k < std::min(ch, 3); ++k) EXPECT_GT(result->pixel(1, 1)[k], 200) << "corner channel " << k;
}

}  // namespace
