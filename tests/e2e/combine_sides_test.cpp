// Manual duplex with a simplex feeder, as a user does it with the built
// program: one run of the fronts, the stack turned over, one run of the
// backs (last sheet first), then "Combine sides (backs reversed)" from the
// main menu. Each page's pixels must be the sheet that belongs there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scanner/config/settings.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/document/image_file.h"
#include "support/process_util.h"
#include "support/scanner_process.h"
#include "support/session_pages.h"

namespace {

using namespace scanner::test;
namespace fs = std::filesystem;

// Which mock sheet (1..6) the page shows: the one whose drawing it is, byte
// for byte; 0 when none.
int sheet_of(const SessionPage& page) {
  const scanner::ImagePtr image = scanner::read_image_file(page.image.string());
  for (int n = 1; n <= 6; ++n) {
    const scanner::ImagePtr sheet = scanner::_mock_scan(page.resolution, "Gray", "Full scanner area", {n, false});
    if (sheet->width() == image->width() && sheet->height() == image->height() &&
        std::equal(image->data(), image->data() + image->size_bytes(), sheet->data()))
      return n;
  }
  return 0;
}

std::vector<int> sheets(const std::vector<SessionPage>& pages) {
  std::vector<int> out;
  for (const SessionPage& page : pages) out.push_back(sheet_of(page));
  return out;
}

TEST(CombineSides, FrontsAndReversedBacksOfTwoRunsComeInSheetOrder) {
  ASSERT_FALSE(shell("command -v xdotool").empty()) << "xdotool is missing (scripts/install-deps.sh)";
  const fs::path home = temp_dir("paperloom-e2e-home");
  scanner::Settings settings;
  settings.resolution = 75;
  settings.mode = "Gray";
  settings.sources["mock"] = "Automatic Document Feeder";
  fs::create_directories(home / ".config" / "scanner");
  std::ofstream(home / ".config" / "scanner" / "config.json") << scanner::settings_to_json(settings);

  XSession screen;
  // Three sheets: fronts 1 3 5, then the turned stack's backs 6 4 2.
  ScannerProcess app(screen, {.args = {"--mock"}, .env = {"PAPERLOOM_MOCK_FEEDER=1,3,5;6,4,2"}, .home = home});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";

  std::vector<SessionPage> pages;
  for (std::size_t count : {3u, 6u}) {
    // Scan is off while a run goes on: pressing again only starts the next.
    bool done = false;
    for (int attempt = 0; attempt < 10 && !done; ++attempt) {
      ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
      done = eventually([&] { return (pages = session_pages(home)).size() >= count; }, 30s);
    }
    ASSERT_EQ(pages.size(), count);
  }
  ASSERT_EQ(sheets(pages), (std::vector<int>{1, 3, 5, 6, 4, 2}));

  // The main menu (F10) opens on its first item: Import…, then Rename…,
  // Remove blank pages, Combine sides, Combine sides (backs reversed).
  ASSERT_TRUE(screen.key(win, "F10"));
  ASSERT_TRUE(eventually([&] { return !app.popups().empty(); }, 10s)) << "the main menu never opened";
  ASSERT_TRUE(screen.key(win, "Down Down Down Down Return"));
  EXPECT_TRUE(eventually([&] { return sheets(pages = session_pages(home)) == std::vector<int>{1, 2, 3, 4, 5, 6}; },
                         30s))
      << [&] {
           std::string got;
           for (int n : sheets(pages)) got += " " + std::to_string(n);
           return "sheets in the session:" + got;
         }();
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
