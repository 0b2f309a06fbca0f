// The scan flow on a real window: the mock scanner, and a scripted fake
// libsane for failures and the retry (the retry rule on its own is in
// unit/scan_controller_test).
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "scanner/image/ops.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "support/fake_sane_control.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

using namespace testing_gui;
using scanner::AlertDialog;
using scanner::Device;
using scanner::ImagePtr;
using scanner::ScannerWindow;

std::string local_stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d%H%M%S", &local);
  return text;
}

int count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

bool has_prefix(const std::vector<std::string>& texts, const std::string& prefix) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

// ---------------------------------------------------------------- mock

TEST(ScanFlow, MockScanAddsSelectsAndShowsAGreyPage) {
  FakeSane& fake = FakeSane::load();
  fake.reset();
  WindowFixture fx(/*mock=*/true);
  ScannerWindow* w = fx.win;
  WindowProbe(w).workspace().settings.resolution = 150;
  WindowProbe(w).workspace().settings.mode = "Gray";
  ASSERT_TRUE(WindowProbe(w).action_enabled("scan.start"));

  const std::time_t before = std::time(nullptr);
  WindowProbe(w).activate("scan.start");
  // Busy at once: everything that would touch the batch is off.
  EXPECT_TRUE(WindowProbe(w).scan().busy());
  EXPECT_FALSE(WindowProbe(w).action_enabled("scan.start"));
  EXPECT_FALSE(action_enabled(w, "export.save"));
  EXPECT_FALSE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
  EXPECT_EQ(fx.toasts, (std::vector<std::string>{"Scanning at 150 DPI, Monochrome (grayscale)"}));

  // The page arrives, then the scan ends.
  ASSERT_TRUE(wait_until([&] { return WindowProbe(w).batch().size() == 1 && !WindowProbe(w).scan().busy(); }));
  const std::time_t after = std::time(nullptr);
  const scanner::Page& page = WindowProbe(w).batch().page(0);
  EXPECT_EQ(page.image->width(), 850);
  EXPECT_EQ(page.image->height(), 1100);
  EXPECT_EQ(page.image->kind(), scanner::PixelKind::Gray8);
  ASSERT_EQ(page.name.size(), 12u);
  EXPECT_TRUE(std::all_of(page.name.begin(), page.name.end(), ::isdigit)) << page.name;
  EXPECT_GE(page.name, local_stamp(before));
  EXPECT_LE(page.name, local_stamp(after));
  EXPECT_EQ(page.contrast, 0.0);
  EXPECT_TRUE(page.undo_stack.empty());
  EXPECT_TRUE(page.redo_stack.empty());

  EXPECT_FALSE(WindowProbe(w).scan().busy());
  EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), 0);
  EXPECT_EQ(testing_gui::WindowProbe(w).pagelist().get_selected_indices(), std::vector<int>{0});
  EXPECT_EQ(testing_gui::WindowProbe(w).pagelist().count(), 1);
  EXPECT_EQ(stack_child(w), "preview");
  EXPECT_EQ(page.resolution, 150);
  EXPECT_EQ(testing_gui::WindowProbe(w).preview().get_image(), WindowProbe(w).batch().image(0));  // contrast 0 shows the stored image
  EXPECT_TRUE(wait_until([&] { return testing_gui::WindowProbe(w).preview().has_preview(); }));
  EXPECT_TRUE(WindowProbe(w).action_enabled("scan.start"));
  EXPECT_TRUE(action_enabled(w, "export.save"));
  EXPECT_TRUE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
  EXPECT_EQ(fx.toasts, (std::vector<std::string>{"Scanning at 150 DPI, Monochrome (grayscale)", "Added " + page.name}));
  EXPECT_TRUE(fake.log().empty());  // the mock never touches SANE
}

TEST(ScanFlow, ScanDoesNothingWhileBusyOrWithoutAScanner) {
  {
    WindowFixture fx;  // no scanner listed
    ASSERT_FALSE(WindowProbe(fx.win).scan().device().has_value());
    WindowProbe(fx.win).scan().start_scan();
    EXPECT_FALSE(WindowProbe(fx.win).scan().busy());
    run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fx.toasts.empty());
    EXPECT_TRUE(WindowProbe(fx.win).batch().empty());
  }
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  WindowProbe(w).workspace().settings.resolution = 75;
  WindowProbe(w).scan().start_scan();
  WindowProbe(w).scan().start_scan();  // still busy: ignored
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }));
  run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(WindowProbe(w).batch().size(), 1);
  EXPECT_EQ(std::count(fx.toasts.begin(), fx.toasts.end(), "Scanning at 75 DPI, Color"), 1);
}

TEST(ScanFlow, SecondScanAppendsAndSelectsTheNewPage) {
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  WindowProbe(w).workspace().settings.resolution = 75;
  for (int i = 0; i < 2; ++i) {
    WindowProbe(w).scan().start_scan();
    ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }));
  }
  ASSERT_EQ(WindowProbe(w).batch().size(), 2);
  EXPECT_EQ(testing_gui::WindowProbe(w).pagelist().count(), 2);
  EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), 1);
  EXPECT_EQ(testing_gui::WindowProbe(w).pagelist().get_selected_indices(), std::vector<int>{1});
  EXPECT_EQ(testing_gui::WindowProbe(w).preview().get_image(), WindowProbe(w).batch().image(1));
}

// ---------------------------------------------------------------- fake libsane

constexpr const char* kDevice = "fake:one";

class FakeScan : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    fake.add_device(kDevice, "Acme", "Flatbed One");
    // The constructor's own listing (empty) must land first, or it would
    // take the scanner away again.
    // Its thread posts the result before it lets go of the poll lock; the
    // main loop then delivers it.
    ASSERT_TRUE(fx.scanners->wait_for_calls(1));
    ASSERT_TRUE(wait_until([&] {
      std::unique_lock<std::mutex> free(WindowProbe(fx.win).scan().listing_lock(), std::try_to_lock);
      return free.owns_lock();
    }));
    pump();
    fx.scanners->set({device(kDevice, "Flatbed One")});
    WindowProbe(fx.win).scan().apply_devices({device(kDevice, "Flatbed One")});
    ASSERT_TRUE(WindowProbe(fx.win).action_enabled("scan.start"));
    fake.clear_log();
  }

  // Starts a scan and waits for its result on the main loop.
  void scan() {
    WindowProbe(fx.win).scan().start_scan();
    ASSERT_TRUE(wait_until([&] { return !WindowProbe(fx.win).scan().busy(); }));
  }

  FakeSane& fake = FakeSane::load();
  WindowFixture fx;
};

TEST_F(FakeScan, AScannerThatFailsOnceAndIsStillListedIsScannedAgain) {
  fake.fail("sane_start", kDevice, SANE_STATUS_IO_ERROR, 1);
  scan();
  ASSERT_EQ(WindowProbe(fx.win).batch().size(), 1);
  EXPECT_EQ(WindowProbe(fx.win).batch().image(0)->width(), 64);
  EXPECT_FALSE(has_prefix(fx.toasts, "Scan failed"));
  EXPECT_EQ(fx.toasts.back(), "Added " + WindowProbe(fx.win).batch().page(0).name);
  const auto log = fake.log();
  EXPECT_EQ(count_of(log, std::string("sane_open ") + kDevice), 2);
  EXPECT_EQ(count_of(log, "sane_exit"), 1);  // re-initialised in between
  EXPECT_EQ(count_of(log, "sane_get_devices local_only=0"), 1);
  EXPECT_EQ(fake.stats().open_handles, 0);
}

TEST_F(FakeScan, AVanishedScannerIsNotRetriedAndTheFirstFailureIsShown) {
  fake.fail("sane_open", kDevice, SANE_STATUS_DEVICE_BUSY, 1);
  fake.vanish_on_failure(kDevice);
  const int listings = fx.scanners->calls();
  scan();
  EXPECT_TRUE(WindowProbe(fx.win).batch().empty());
  EXPECT_EQ(fx.toasts.back(), "Scan failed: Could not open scanner fake:one: Fake: device busy");
  const auto log = fake.log();
  EXPECT_EQ(count_of(log, std::string("sane_open ") + kDevice), 1);
  EXPECT_EQ(count_of(log, "sane_exit"), 1);
  // Empty batch: Save and Print stay off; Scan comes back.
  EXPECT_FALSE(action_enabled(fx.win, "export.save"));
  EXPECT_FALSE(sensitive(testing_gui::WindowProbe(fx.win).widget("print-button")));
  EXPECT_TRUE(WindowProbe(fx.win).action_enabled("scan.start"));
  EXPECT_EQ(stack_child(fx.win), "empty");
  // A listing follows at once, without waiting for the monitor.
  EXPECT_TRUE(fx.scanners->wait_for_calls(listings + 1, 2000));
}

TEST_F(FakeScan, TheToastCarriesTheFirstFailureEvenWhenTheRetryFailsOtherwise) {
  scan();  // one page in the batch first
  ASSERT_EQ(WindowProbe(fx.win).batch().size(), 1);
  const ImagePtr kept = WindowProbe(fx.win).batch().image(0);
  fake.clear_log();
  fx.toasts.clear();

  // The first attempt fails to start; the retry gets further and fails reading.
  fake.fail("sane_start", kDevice, SANE_STATUS_IO_ERROR, 1);
  fake.fail("sane_read", kDevice, SANE_STATUS_NO_MEM, 1);
  scan();
  // The reader's message already says "Scan failed": said once.
  EXPECT_EQ(fx.toasts, (std::vector<std::string>{"Scanning at 300 DPI, Color",
                                                 "Scan failed: Fake: error during device I/O"}));
  EXPECT_EQ(count_of(fake.log(), std::string("sane_open ") + kDevice), 2);  // no third attempt
  // The batch, the selection and the preview are untouched; Save and Print come back.
  ASSERT_EQ(WindowProbe(fx.win).batch().size(), 1);
  EXPECT_EQ(WindowProbe(fx.win).batch().image(0), kept);
  EXPECT_EQ(testing_gui::WindowProbe(fx.win).workspace().selected(), 0);
  EXPECT_EQ(testing_gui::WindowProbe(fx.win).preview().get_image(), kept);
  EXPECT_TRUE(action_enabled(fx.win, "export.save"));
  EXPECT_TRUE(sensitive(testing_gui::WindowProbe(fx.win).widget("print-button")));
}

TEST_F(FakeScan, ResolutionAndModeAreReadAtTheStartAndTheBedCropOnArrival) {
  // A white page on a dark bed, so that the bed crop has something to do.
  constexpr int kW = 100, kH = 80;
  std::vector<unsigned char> pixels(kW * kH, 40);
  for (int y = 20; y < 60; ++y)
    for (int x = 30; x < 70; ++x) pixels[y * kW + x] = 240;
  fake.clear_frames(kDevice);
  fake.add_frame(kDevice, SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, kW, kW, kH, 8}, pixels);

  WindowProbe(fx.win).workspace().settings.resolution = 150;
  WindowProbe(fx.win).workspace().settings.mode = "Gray";
  WindowProbe(fx.win).workspace().settings.autocrop_bed = false;
  WindowProbe(fx.win).scan().start_scan();
  WindowProbe(fx.win).workspace().settings.resolution = 600;
  WindowProbe(fx.win).workspace().settings.mode = "Color";
  WindowProbe(fx.win).workspace().settings.autocrop_bed = true;
  // The changes happen before the result can reach the main loop.
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(fx.win).scan().busy(); }));

  const auto log = fake.log();
  EXPECT_EQ(count_of(log, "set mode Gray"), 1);
  EXPECT_EQ(count_of(log, "set resolution 150"), 1);
  ASSERT_EQ(WindowProbe(fx.win).batch().size(), 1);
  // Box (30, 20, 70, 60) widened by trunc(80 * 0.02) = 1 on every side.
  EXPECT_EQ(WindowProbe(fx.win).batch().image(0)->width(), 42);
  EXPECT_EQ(WindowProbe(fx.win).batch().image(0)->height(), 42);
  EXPECT_EQ(fx.toasts.front(), "Scanning at 150 DPI, Monochrome (grayscale)");
}

// A save may be answered while a scan runs (its dialog was open before).
// Its end must leave Scan off until the scan itself ends.
TEST_F(FakeScan, TheEndOfASaveLeavesScanOffWhileAScanRuns) {
  scan();  // a page to save
  ASSERT_EQ(WindowProbe(fx.win).batch().size(), 1);
  std::string folder = (std::filesystem::temp_directory_path() / "scan-during-save-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  WindowProbe(fx.win).workspace().settings.save_dir = folder;

  // Every SANE call of the scan now takes a quarter second: the scan runs
  // for seconds, the save of one small page for milliseconds.
  fake.set_delay_us(250000);
  fx.probe().activate("export.save");
  pump();
  WindowProbe(fx.win).scan().start_scan();
  ASSERT_TRUE(WindowProbe(fx.win).scan().busy());
  AlertDialog* dialog = nullptr;
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    GObject* window = G_OBJECT(g_list_model_get_item(windows, i));
    if (ADW_IS_MESSAGE_DIALOG(window)) dialog = ADW_MESSAGE_DIALOG(window);
    g_object_unref(window);
  }
  ASSERT_NE(dialog, nullptr);
  scanner::alert_dialog_respond(dialog, "save");
  gtk_window_destroy(GTK_WINDOW(dialog));
  ASSERT_TRUE(fx.probe().exporter().saving());

  ASSERT_TRUE(wait_until([&] { return !fx.probe().exporter().saving(); }));
  ASSERT_TRUE(WindowProbe(fx.win).scan().busy()) << "the scan ended before the save";
  EXPECT_FALSE(WindowProbe(fx.win).action_enabled("scan.start"));
  fake.set_delay_us(0);
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(fx.win).scan().busy(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(WindowProbe(fx.win).action_enabled("scan.start"));
  EXPECT_EQ(WindowProbe(fx.win).batch().size(), 2);
  std::filesystem::remove_all(folder);
}

}  // namespace
