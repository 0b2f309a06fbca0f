// The built program splitting a scanned stack into documents: the mock
// feeder's stack carries two QR separator sheets, and one save writes
// three searchable PDFs named by the user's template; with "Save after each
// scan" the files are there when the run ends, with no dialog at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scanner/config/settings.h"
#include "support/pdf_check.h"
#include "support/process_util.h"
#include "support/scanner_process.h"

namespace {

using namespace scanner::test;
namespace fs = std::filesystem;

// Sheets 1 2 | 3 | 4 5, the separators carrying "INVOICE 7" and "../x".
constexpr const char* kStack = "PAPERLOOM_MOCK_FEEDER=1,2,code:INVOICE 7,3,code:../x,4,5";

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "paperloom-e2e-documents-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    home_ = templ;
    scanned_ = home_ / "Documents" / "Scanned";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  void write_settings(const scanner::Settings& settings) {
    fs::create_directories(home_ / ".config" / "scanner");
    std::ofstream(home_ / ".config" / "scanner" / "config.json", std::ios::trunc) << scanner::settings_to_json(settings);
  }
  scanner::Settings feeder_settings() const {
    scanner::Settings settings;
    settings.save_dir = scanned_.string();
    settings.resolution = 150;
    settings.mode = "Gray";
    settings.sources["mock"] = "Automatic Document Feeder";
    settings.separator = "barcode";
    return settings;
  }
  std::string listing() const {
    std::string found = scanned_.string() + " holds:";
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(scanned_, ec)) found += " " + e.path().filename().string();
    return found;
  }

  fs::path home_, scanned_;
};

TEST_F(Documents, TwoSeparatorSheetsMakeThreeSearchablePdfsNamedByTheTemplate) {
  scanner::Settings settings = feeder_settings();
  settings.save_format = "searchable-pdf";
  settings.file_template = "{name} {barcode} {counter:2}";
  write_settings(settings);

  XSession screen;
  ScannerProcess app(screen, {.args = {"--mock"}, .env = {kStack}, .home = home_});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";
  ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
  const XWindow dialog = app.press_until_dialog(win, "ctrl+s", 180s);
  ASSERT_TRUE(dialog) << "the scan never ended";
  ASSERT_TRUE(screen.key(dialog, "ctrl+a B o x Return"));

  const std::vector<std::string> names = {"Box 01.pdf", "Box INVOICE 7 02.pdf", "Box -x 03.pdf"};
  // Recognition of five pages on a loaded machine may take minutes.
  ASSERT_TRUE(eventually([&] { return files_in(scanned_, ".pdf").size() == 3; }, 300s)) << listing();
  const struct {
    std::vector<const char*> sheets;
  } expected[] = {{{"Sheet 1", "Sheet 2"}}, {{"Sheet 3"}}, {{"Sheet 4", "Sheet 5"}}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path pdf = scanned_ / names[i];
    ASSERT_TRUE(fs::exists(pdf)) << listing();
    expect_qpdf_clean(pdf);
    EXPECT_EQ(pdf_page_sizes(pdf).size(), expected[i].sheets.size()) << pdf;
    // The separator sheets are gone; each document's own sheets are text.
    const std::string text = shell("pdftotext " + quoted(pdf) + " -");
    for (const char* sheet : expected[i].sheets) EXPECT_NE(text.find(sheet), std::string::npos) << pdf << ": " << text;
  }
  EXPECT_FALSE(fs::exists(home_ / "Documents" / "x")) << "a barcode never leads out of the folder";
  ASSERT_TRUE(eventually([&] { return app.windows().size() == 1; }, 10s));
  ASSERT_TRUE(screen.click(win, screen.size(win).first - 30, 27));
  EXPECT_EQ(app.wait_exit(60s), 0);
}

TEST_F(Documents, SaveAfterEachScanWritesTheDocumentsWhenTheRunEnds) {
  scanner::Settings settings = feeder_settings();
  settings.save_format = "pdf";
  settings.file_template = "{barcode}";
  settings.save_after_scan = true;
  write_settings(settings);

  XSession screen;
  ScannerProcess app(screen, {.args = {"--mock"}, .env = {kStack}, .home = home_});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";
  ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
  ASSERT_TRUE(eventually([&] { return files_in(scanned_, ".pdf").size() == 3; }, 180s)) << listing();
  for (const char* name : {"document.pdf", "INVOICE 7.pdf", "-x.pdf"}) {
    ASSERT_TRUE(fs::exists(scanned_ / name)) << listing();
    expect_qpdf_clean(scanned_ / name);
  }
  // Saved in full: the window closes without asking and nothing is left to restore.
  ASSERT_TRUE(screen.click(win, screen.size(win).first - 30, 27));
  EXPECT_EQ(app.wait_exit(60s), 0);
}

}  // namespace
