// A whole session of the built program, as a user drives it from the
// keyboard: two scans with the mock scanner, Save with the proposed folder,
// then the files on disk and a clean exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pdf_check.h"
#include "support/process_util.h"
#include "support/scanner_process.h"
#include "unit/png_read.h"

namespace {

using namespace scanner::test;
using scanner::ImagePtr;
namespace fs = std::filesystem;

XWindow ctrl_s_until_the_dialog_shows(XSession&, ScannerProcess& app, const XWindow& main) {
  return app.press_until_dialog(main, "ctrl+s");
}

TEST(Session, TwoScansSavedFromTheKeyboardThenAQuietExit) {
  XSession screen;
  ScannerProcess app(screen, {.args = {"--mock"}});
  const std::string date = today();
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";

  ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
  // Wait for the first page, and leave the dialog again with Escape.
  XWindow dialog = ctrl_s_until_the_dialog_shows(screen, app, win);
  ASSERT_TRUE(dialog) << "no save dialog after the first scan";
  ASSERT_TRUE(screen.key(dialog, "Escape"));
  ASSERT_TRUE(eventually([&] { return app.windows().size() == 1; }, 10s));

  ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
  dialog = ctrl_s_until_the_dialog_shows(screen, app, win);
  ASSERT_TRUE(dialog) << "no save dialog after the second scan";
  ASSERT_TRUE(screen.key(dialog, "Return"));  // the proposed folder: today's date

  fs::path folder = app.home() / "Documents" / "Scanned" / date;
  if (!fs::exists(folder)) folder = app.home() / "Documents" / "Scanned" / today();  // past midnight
  auto pngs = [&] { return files_in(folder, ".png"); };
  // Files appear under their names only when complete.
  ASSERT_TRUE(eventually([&] { return pngs().size() == 2; }, 60s)) << folder;
  for (const fs::path& file : pngs()) {
    SCOPED_TRACE(file.filename().string());
    auto png = scanner::test::read_png(file.string());
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 1700u);
    EXPECT_EQ(png.height, 2200u);
    EXPECT_EQ(png.colour_type, SPNG_COLOR_TYPE_TRUECOLOR);
    // Scanned at 300 dpi: 11811 pixels per metre.
    ASSERT_TRUE(png.phys.has_value());
    EXPECT_EQ(png.phys->ppu_x, 11811u);
    EXPECT_EQ(png.phys->ppu_y, 11811u);
    EXPECT_EQ(png.phys->unit_specifier, 1);
  }

  // The close button sits at the right end of the header bar.
  ASSERT_TRUE(screen.click(win, screen.size(win).first - 30, 27));
  EXPECT_EQ(app.wait_exit(30s), 0);
}

TEST(Session, ThreeScansSavedAsASearchablePdfFromTheKeyboard) {
  XSession screen;
  ScannerProcess app(screen, {.args = {"--mock"}});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";

  XWindow dialog;
  for (int scan = 0; scan < 3; ++scan) {
    ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
    dialog = ctrl_s_until_the_dialog_shows(screen, app, win);
    ASSERT_TRUE(dialog) << "no save dialog after scan " << scan + 1;
    if (scan < 2) {
      ASSERT_TRUE(screen.key(dialog, "Escape"));
      ASSERT_TRUE(eventually([&] { return app.windows().size() == 1; }, 10s));
    }
  }
  // From the name to the formats, down past JPEG, TIFF and PDF to the
  // searchable one, choose it,
  // back to the name, and save.
  ASSERT_TRUE(screen.key(dialog, "Tab Down Down Down Down space shift+Tab Return"));

  const fs::path folder = app.home() / "Documents" / "Scanned";
  auto pdfs = [&] { return files_in(folder, ".pdf"); };
  // Recognition of three pages on a loaded machine may take minutes.
  ASSERT_TRUE(eventually([&] { return pdfs().size() == 1; }, 300s)) << [&] {
    std::string found = folder.string() + " holds:";
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) found += " " + e.path().string();
    return found;
  }();
  const fs::path pdf = pdfs().front();
  const std::string file = quoted(pdf);
  expect_qpdf_clean(pdf);
  // The mock page at 300 dpi: 1700 x 2200 pixels, 408 x 528 points.
  const std::vector<PdfPageSize> sizes = pdf_page_sizes(pdf);
  ASSERT_EQ(sizes.size(), 3u);
  for (const PdfPageSize& size : sizes) {
    EXPECT_NEAR(size.width, 408, 0.01);
    EXPECT_NEAR(size.height, 528, 0.01);
  }
  // Drawn, not a blank page: the mock page's frame, bars and caption.
  for (int page = 1; page <= 3; ++page) {
    const ImagePtr shown = render_pdf_page(pdf, page, 36, app.home());
    ASSERT_TRUE(shown) << page;
    EXPECT_NEAR(shown->width(), 204, 1);
    EXPECT_LT(mean_grey(shown), 245) << page;
  }
  // The mock page's caption is recognised text now.
  EXPECT_NE(shell("pdftotext " + file + " -").find("Scan test page"), std::string::npos);
  EXPECT_NE(shell("cat '" + (app.home() / ".config" / "scanner" / "config.json").string() + "'").find("searchable-pdf"),
            std::string::npos);
}

}  // namespace
