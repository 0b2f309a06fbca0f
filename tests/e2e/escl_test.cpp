// The built program against a network scanner of our own (the eSCL test
// scanner in tests/escl/) through Debian's sane-airscan backend, on a
// private X screen with a window manager, driven from the keyboard: a
// duplex feeder batch in page order, Escape in the middle of a batch, and
// a resolution the scanner does not have. The scanner's request log shows
// which jobs the program started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scanner/config/settings.h"
#include "support/escl_server.h"
#include "support/process_util.h"
#include "support/scanner_process.h"
#include "unit/png_read.h"

namespace {

using namespace scanner::test;
namespace fs = std::filesystem;

constexpr const char* kName = "Paperloom eSCL";
constexpr const char* kDevice = "airscan:e0:Paperloom eSCL";

class Escl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shell("command -v xdotool").empty()) << "xdotool is missing (scripts/install-deps.sh)";
    ASSERT_TRUE(fs::exists("/usr/lib/x86_64-linux-gnu/sane/libsane-airscan.so.1") ||
                !shell("ls /usr/lib/*/sane/libsane-airscan.so.1 2>/dev/null").empty())
        << "sane-airscan is missing (scripts/install-deps.sh)";
    sane_ = temp_dir("paperloom-e2e-escl");
    home_ = temp_dir("paperloom-e2e-home");
    fs::create_directories(home_ / ".config" / "scanner");
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(sane_, ec);
    fs::remove_all(home_, ec);
  }

  // Grey pages at `resolution` from `source`, saved as a PDF with lossless
  // images, so that the page images come back out byte for byte.
  void settings(int resolution, const std::string& source) {
    scanner::Settings s;
    s.save_dir = (home_ / "Documents" / "Scanned").string();
    s.resolution = resolution;
    s.mode = "Gray";
    s.save_format = "pdf";
    s.lossless_images = true;
    if (!source.empty()) s.sources[kDevice] = source;
    std::ofstream(home_ / ".config" / "scanner" / "config.json", std::ios::trunc) << scanner::settings_to_json(s);
  }

  // Scan is off until the scanner has been listed: press it until the
  // scanner sees a job.
  static bool start_scan(XSession& screen, const XWindow& win, const EsclServer& server) {
    for (int attempt = 0; attempt < 24; ++attempt) {
      if (!screen.key(win, "ctrl+shift+s")) return false;
      if (eventually([&] { return server.jobs() > 0; }, 5s)) return true;
    }
    return false;
  }


  // Saves the batch as `name`.pdf, closes the program and returns the file.
  fs::path save_and_close(XSession& screen, ScannerProcess& app, const XWindow& win, const std::string& name) {
    const XWindow dialog = app.press_until_dialog(win, "ctrl+s", 180s);
    if (!dialog) return {};
    std::string keys = "ctrl+a";
    for (char c : name) keys += std::string(" ") + c;
    screen.key(dialog, keys + " Return");
    const fs::path file = home_ / "Documents" / "Scanned" / (name + ".pdf");
    if (!eventually([&] { return fs::exists(file); }, 60s)) return {};
    eventually([&] { return app.windows().size() == 1; }, 10s);
    screen.click(win, screen.size(win).first - 30, 27);
    EXPECT_EQ(app.wait_exit(60s), 0);
    return file;
  }

  // The page images of a PDF, in page order, as pdfimages writes them.
  std::vector<PngData> images_of(const fs::path& pdf) {
    const fs::path out = sane_ / "images";
    fs::create_directories(out);
    shell("pdfimages -png '" + pdf.string() + "' '" + (out / "page").string() + "'");
    std::vector<fs::path> files = files_in(out, ".png");
    std::sort(files.begin(), files.end());
    std::vector<PngData> images;
    for (const fs::path& f : files) images.push_back(read_png(f.string()));
    return images;
  }

  // The grey level of the block the test scanner prints one inch right of
  // its black square: 10 x sheet, plus 5 on a back.
  static int sheet_mark(const PngData& page, int dpi) { return page.pixel(dpi * 7 / 2, dpi * 3 / 2)[0]; }

  fs::path sane_, home_;
};

// Also in German number formatting, as every test that writes a file.
class EsclLocale : public Escl, public ::testing::WithParamInterface<const char*> {};

TEST_P(EsclLocale, ADuplexFeederBatchArrivesInPageOrderFromOneJob) {
  EsclServer server({"--adf", "--duplex", "--sheets", "3"});
  server.airscan_config(sane_, kName);
  settings(75, "ADF Duplex");
  XSession screen;
  std::vector<std::string> env = {"SANE_CONFIG_DIR=" + sane_.string()};
  if (*GetParam() != '\0') env.insert(env.end(), {std::string("LANG=") + GetParam(), std::string("LC_ALL=") + GetParam()});
  ScannerProcess app(screen, {.env = env, .home = home_});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";
  ASSERT_TRUE(start_scan(screen, win, server)) << server.log_text();
  const fs::path pdf = save_and_close(screen, app, win, "duplex");
  ASSERT_FALSE(pdf.empty()) << server.log_text();

  const std::vector<PngData> pages = images_of(pdf);
  std::vector<int> marks;
  for (const PngData& page : pages) {
    EXPECT_EQ(page.colour_type, SPNG_COLOR_TYPE_GRAYSCALE);
    EXPECT_EQ(page.width, 637u);  // US Letter at 75 dpi
    marks.push_back(sheet_mark(page, 75));
  }
  EXPECT_EQ(marks, (std::vector<int>{10, 15, 20, 25, 30, 35}));
  EXPECT_EQ(server.jobs(), 1) << server.log_text();
  EXPECT_EQ(server.count("POST /eSCL/ScanJobs 201", "source=Feeder duplex=True resolution=75 mode=grey"), 1);
}

INSTANTIATE_TEST_SUITE_P(Locales, EsclLocale, ::testing::Values("", "de_DE.UTF-8"), [](const auto& info) {
  return std::string(*info.param == '\0' ? "C" : "German");
});

TEST_F(Escl, EscapeMidBatchKeepsThePagesAndStartsNoFurtherJob) {
  // Six sheets of which each takes a second to arrive.
  EsclServer server({"--adf", "--sheets", "6", "--page-delay", "1"});
  server.airscan_config(sane_, kName);
  settings(75, "ADF");
  XSession screen;
  ScannerProcess app(screen, {.env = {"SANE_CONFIG_DIR=" + sane_.string()}, .home = home_});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";
  ASSERT_TRUE(start_scan(screen, win, server)) << server.log_text();
  ASSERT_TRUE(eventually([&] { return server.pages_served() >= 2; }, 60s)) << server.log_text();
  ASSERT_TRUE(screen.key(win, "Escape"));
  const fs::path pdf = save_and_close(screen, app, win, "cancelled");
  ASSERT_FALSE(pdf.empty()) << server.log_text();

  // The sheets that arrived before Escape stay; the batch stopped early.
  const std::vector<PngData> pages = images_of(pdf);
  ASSERT_GE(pages.size(), 1u);
  EXPECT_LT(pages.size(), 6u);
  EXPECT_LE(static_cast<int>(pages.size()), server.pages_served());
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(sheet_mark(pages[i], 75), 10 * static_cast<int>(i + 1));
  // One job, ended by the program; none started after the cancel.
  EXPECT_EQ(server.jobs(), 1) << server.log_text();
  EXPECT_EQ(server.count("DELETE /eSCL/ScanJobs/"), 1) << server.log_text();
}

TEST_F(Escl, AResolutionTheScannerLacksScansAtTheNearestAndThePageSaysSo) {
  EsclServer server({"--resolutions", "75,150,300,600"});
  server.airscan_config(sane_, kName);
  settings(200, "");
  XSession screen;
  ScannerProcess app(screen, {.env = {"SANE_CONFIG_DIR=" + sane_.string()}, .home = home_});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";
  ASSERT_TRUE(start_scan(screen, win, server)) << server.log_text();
  const fs::path pdf = save_and_close(screen, app, win, "letter");
  ASSERT_FALSE(pdf.empty()) << server.log_text();

  EXPECT_EQ(server.count("POST /eSCL/ScanJobs 201", "source=Platen duplex=False resolution=150"), 1)
      << server.log_text();
  const std::vector<PngData> pages = images_of(pdf);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, 1275u);  // 8.5 inches at 150 dpi
  EXPECT_EQ(pages[0].height, 1650u);
  // The page is the paper's true size: US Letter, 612 x 792 points.
  const std::string info = shell("pdfinfo '" + pdf.string() + "'");
  EXPECT_NE(info.find(" 612 x 792 pts"), std::string::npos) << info;
  // The setting stays for a scanner that has 200 dpi.
  EXPECT_EQ(scanner::settings_from_json(shell("cat '" + (home_ / ".config" / "scanner" / "config.json").string() + "'"))
                .resolution,
            200);
}

}  // namespace
