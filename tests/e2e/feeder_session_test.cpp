// The built program scanning through a document feeder, driven from the
// keyboard: against the SANE test backend, one press of Scan gives all ten
// sheets and a second batch cancelled with Escape keeps the sheets read so
// far; against the mock's duplex feeder, blank backs are left out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scanner/config/settings.h"
#include "support/process_util.h"
#include "support/scanner_process.h"
#include "unit/png_read.h"

namespace {

using namespace scanner::test;
namespace fs = std::filesystem;

std::vector<fs::path> pngs(const fs::path& folder) { return files_in(folder, ".png"); }

// Share of black pixels in the right pane, where the selected page shows.
// The sheets are solid black; the preview's own background is dark grey
// and the empty pane light, so only a page shown there counts.
double black_in_preview(XSession& screen, const XWindow& win) {
  const scanner::ImagePtr shot = screen.capture(win);
  if (!shot) return 0;
  const int x0 = shot->width() / 2 + 20, x1 = shot->width() - 20, y0 = 80, y1 = shot->height() - 80;
  long black = 0, all = 0;
  for (int y = y0; y < y1; y += 2)
    for (int x = x0; x < x1; x += 2) {
      const std::uint8_t* p = shot->pixel(x, y);
      black += p[0] < 12 && p[1] < 12 && p[2] < 12;
      ++all;
    }
  return all > 0 ? static_cast<double>(black) / static_cast<double>(all) : 0;
}

class FeederSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shell("command -v xdotool").empty()) << "xdotool is missing (scripts/install-deps.sh)";
    sane_ = temp_dir("paperloom-e2e-sane");
    std::ofstream(sane_ / "dll.conf") << "test\n";
    // Solid black sheets that trickle in, about a second each, so that a
    // batch can be stopped half-way.
    std::ofstream(sane_ / "test.conf") << "test-picture \"Solid black\"\nread-limit true\nread-limit-size 8192\n"
                                          "read-delay true\nread-delay-duration 60000\n";
    home_ = temp_dir("paperloom-e2e-home");
    // The user chose the feeder for this scanner before; grey at 75 dpi.
    scanner::Settings settings;
    settings.save_dir = (home_ / "Documents" / "Scanned").string();
    settings.resolution = 75;
    settings.mode = "Gray";
    settings.sources["test:0"] = "Automatic Document Feeder";
    fs::create_directories(home_ / ".config" / "scanner");
    std::ofstream(home_ / ".config" / "scanner" / "config.json") << scanner::settings_to_json(settings);
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(sane_, ec);
    fs::remove_all(home_, ec);
  }


  fs::path sane_, home_;
};

TEST_F(FeederSession, OnePressGivesTenPagesAndACancelledBatchKeepsWhatWasRead) {
  XSession screen;
  ScannerProcess app(screen, {.env = {"SANE_CONFIG_DIR=" + sane_.string()}, .home = home_});
  const std::string date = today();
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";

  // Scan is off until the scanner has been listed: press it until the first
  // sheet shows in the preview. Each wait is longer than the one before, so
  // that on a slow machine a press does not outrun a batch already under
  // way (a second batch would double the pages).
  bool started = false;
  auto wait = 3s;
  for (int attempt = 0; attempt < 7 && !started; ++attempt, wait *= 2) {
    ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
    started = eventually([&] { return black_in_preview(screen, win) > 0.2; }, wait);
  }
  ASSERT_TRUE(started) << "no sheet arrived";
  XWindow dialog = app.press_until_dialog(win, "ctrl+s", 180s);
  ASSERT_TRUE(dialog) << "the first batch never ended; exit status " << app.wait_exit(0ms).value_or(-1);
  ASSERT_TRUE(screen.key(dialog, "Return"));  // today's folder

  fs::path first = home_ / "Documents" / "Scanned" / date;
  if (!fs::exists(first)) first = home_ / "Documents" / "Scanned" / today();  // past midnight
  ASSERT_TRUE(eventually([&] { return pngs(first).size() == 10; }, 60s)) << pngs(first).size() << " in " << first;
  for (const fs::path& file : pngs(first)) {
    const PngData png = read_png(file.string());
    ASSERT_TRUE(png.ok) << file;
    EXPECT_EQ(png.colour_type, SPNG_COLOR_TYPE_GRAYSCALE);
    // The backend's whole area, 200 x 200 mm, at 75 dpi.
    EXPECT_EQ(png.width, 590u);
    EXPECT_EQ(png.height, 590u);
  }
  ASSERT_TRUE(eventually([&] { return app.windows().size() == 1; }, 10s));

  // Escape with nothing running clears the selection: the pane empties.
  ASSERT_TRUE(screen.key(win, "Escape"));
  ASSERT_TRUE(eventually([&] { return black_in_preview(screen, win) < 0.01; }, 10s));
  // The second batch: its first sheet shows, then Escape cancels it.
  ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
  ASSERT_TRUE(eventually([&] { return black_in_preview(screen, win) > 0.2; }, 60s)) << "the second batch never started";
  ASSERT_TRUE(screen.key(win, "Escape"));

  dialog = app.press_until_dialog(win, "ctrl+s", 180s);
  ASSERT_TRUE(dialog) << "the cancelled batch never ended";
  ASSERT_TRUE(screen.key(dialog, "ctrl+a s e c o n d Return"));
  // Closing waits for the save to finish, then the program ends.
  ASSERT_TRUE(screen.click(win, screen.size(win).first - 30, 27));
  EXPECT_EQ(app.wait_exit(60s), 0);

  // All of the first batch and part of the second.
  const std::size_t saved = pngs(home_ / "Documents" / "Scanned" / "second").size();
  EXPECT_GT(saved, 10u);
  EXPECT_LT(saved, 20u);
}

// With "Skip blank pages" on, the mock's duplex feeder (five sheets, each
// with a blank back) leaves only the five fronts.
TEST_F(FeederSession, DuplexBatchSkippingBlankPagesKeepsTheFronts) {
  scanner::Settings settings;
  settings.save_dir = (home_ / "Documents" / "Scanned").string();
  settings.resolution = 75;
  settings.skip_blank_pages = true;
  settings.sources["mock"] = "ADF Duplex";
  std::ofstream(home_ / ".config" / "scanner" / "config.json", std::ios::trunc) << scanner::settings_to_json(settings);

  XSession screen;
  ScannerProcess app(screen, {.args = {"--mock"}, .home = home_});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";
  // The mock is listed before the window shows.
  ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
  const XWindow dialog = app.press_until_dialog(win, "ctrl+s", 180s);
  ASSERT_TRUE(dialog) << "the batch never ended";
  const std::string date = today();
  ASSERT_TRUE(screen.key(dialog, "Return"));  // today's folder

  const fs::path scanned = home_ / "Documents" / "Scanned";
  fs::path folder = scanned / date;
  auto all_saved = [&] {
    if (!fs::exists(folder)) folder = scanned / today();  // past midnight
    return pngs(folder).size() >= 5;
  };
  ASSERT_TRUE(eventually(all_saved, 60s)) << [&] {
    std::string found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(scanned, ec)) found += " " + e.path().string();
    return "saved:" + found;
  }();
  ASSERT_TRUE(eventually([&] { return app.windows().size() == 1; }, 10s));
  ASSERT_TRUE(screen.click(win, screen.size(win).first - 30, 27));
  EXPECT_EQ(app.wait_exit(60s), 0);

  const std::vector<fs::path> saved = pngs(folder);
  ASSERT_EQ(saved.size(), 5u);
  for (const fs::path& file : saved) {
    const PngData png = read_png(file.string());
    ASSERT_TRUE(png.ok) << file;
    // A front carries grey bars and its number; a back is paper throughout.
    long ink = 0;
    for (std::uint32_t y = 0; y < png.height; ++y)
      for (std::uint32_t x = 0; x < png.width; ++x) ink += png.pixel(int(x), int(y))[0] < 200;
    EXPECT_GT(ink, static_cast<long>(png.width) * png.height / 50) << file;
  }
}

}  // namespace
