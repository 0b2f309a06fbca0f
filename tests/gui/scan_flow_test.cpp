// The scan flow on a real window: the mock scanner, a scripted fake libsane
// for failures and the retry, and the retry rule on its own.
#include <gtest/gtest.h>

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
  w->_settings.resolution = 150;
  w->_settings.mode = "Gray";
  ASSERT_TRUE(action_enabled(w, "scan"));

  const std::time_t before = std::time(nullptr);
  g_action_group_activate_action(G_ACTION_GROUP(w->window()), "scan", nullptr);
  // Busy at once: everything that would touch the batch is off.
  EXPECT_TRUE(w->_busy);
  EXPECT_FALSE(action_enabled(w, "scan"));
  EXPECT_FALSE(action_enabled(w, "export.save"));
  EXPECT_FALSE(sensitive(w->_print_button));
  EXPECT_EQ(fx.toasts, (std::vector<std::string>{"Scanning at 150 DPI, Monochrome (grayscale)"}));

  // The page arrives, then the scan ends.
  ASSERT_TRUE(wait_until([&] { return w->_batch->size() == 1 && !w->_busy; }));
  const std::time_t after = std::time(nullptr);
  const scanner::Page& page = w->_batch->page(0);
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

  EXPECT_FALSE(w->_busy);
  EXPECT_EQ(w->_selected, 0);
  EXPECT_EQ(w->_pagelist->get_selected_indices(), std::vector<int>{0});
  EXPECT_EQ(w->_pagelist->count(), 1);
  EXPECT_EQ(stack_child(w), "preview");
  EXPECT_EQ(page.resolution, 150);
  EXPECT_EQ(w->_preview->get_image(), w->_batch->image(0));  // contrast 0 shows the stored image
  EXPECT_TRUE(wait_until([&] { return w->_preview->has_preview(); }));
  EXPECT_TRUE(action_enabled(w, "scan"));
  EXPECT_TRUE(action_enabled(w, "export.save"));
  EXPECT_TRUE(sensitive(w->_print_button));
  EXPECT_EQ(fx.toasts, (std::vector<std::string>{"Scanning at 150 DPI, Monochrome (grayscale)", "Added " + page.name}));
  EXPECT_TRUE(fake.log().empty());  // the mock never touches SANE
}

TEST(ScanFlow, ScanDoesNothingWhileBusyOrWithoutAScanner) {
  {
    WindowFixture fx;  // no scanner listed
    ASSERT_FALSE(fx.win->_device.has_value());
    fx.win->on_scan(nullptr, nullptr);
    EXPECT_FALSE(fx.win->_busy);
    run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fx.toasts.empty());
    EXPECT_TRUE(fx.win->_batch->empty());
  }
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  w->_settings.resolution = 75;
  w->on_scan(nullptr, nullptr);
  w->on_scan(nullptr, nullptr);  // still busy: ignored
  ASSERT_TRUE(wait_until([&] { return !w->_busy; }));
  run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(w->_batch->size(), 1);
  EXPECT_EQ(std::count(fx.toasts.begin(), fx.toasts.end(), "Scanning at 75 DPI, Color"), 1);
}

TEST(ScanFlow, SecondScanAppendsAndSelectsTheNewPage) {
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  w->_settings.resolution = 75;
  for (int i = 0; i < 2; ++i) {
    w->on_scan(nullptr, nullptr);
    ASSERT_TRUE(wait_until([&] { return !w->_busy; }));
  }
  ASSERT_EQ(w->_batch->size(), 2);
  EXPECT_EQ(w->_pagelist->count(), 2);
  EXPECT_EQ(w->_selected, 1);
  EXPECT_EQ(w->_pagelist->get_selected_indices(), std::vector<int>{1});
  EXPECT_EQ(w->_preview->get_image(), w->_batch->image(1));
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
      std::unique_lock<std::mutex> free(fx.win->_poll_lock, std::try_to_lock);
      return free.owns_lock();
    }));
    pump();
    fx.scanners->set({device(kDevice, "Flatbed One")});
    fx.win->_apply_devices({device(kDevice, "Flatbed One")});
    ASSERT_TRUE(action_enabled(fx.win, "scan"));
    fake.clear_log();
  }

  // Starts a scan and waits for its result on the main loop.
  void scan() {
    fx.win->on_scan(nullptr, nullptr);
    ASSERT_TRUE(wait_until([&] { return !fx.win->_busy; }));
  }

  FakeSane& fake = FakeSane::load();
  WindowFixture fx;
};

TEST_F(FakeScan, AScannerThatFailsOnceAndIsStillListedIsScannedAgain) {
  fake.fail("sane_start", kDevice, SANE_STATUS_IO_ERROR, 1);
  scan();
  ASSERT_EQ(fx.win->_batch->size(), 1);
  EXPECT_EQ(fx.win->_batch->image(0)->width(), 64);
  EXPECT_FALSE(has_prefix(fx.toasts, "Scan failed"));
  EXPECT_EQ(fx.toasts.back(), "Added " + fx.win->_batch->page(0).name);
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
  EXPECT_TRUE(fx.win->_batch->empty());
  EXPECT_EQ(fx.toasts.back(), "Scan failed: Could not open scanner fake:one: Fake: device busy");
  const auto log = fake.log();
  EXPECT_EQ(count_of(log, std::string("sane_open ") + kDevice), 1);
  EXPECT_EQ(count_of(log, "sane_exit"), 1);
  // Empty batch: Save and Print stay off; Scan comes back.
  EXPECT_FALSE(action_enabled(fx.win, "export.save"));
  EXPECT_FALSE(sensitive(fx.win->_print_button));
  EXPECT_TRUE(action_enabled(fx.win, "scan"));
  EXPECT_EQ(stack_child(fx.win), "empty");
  // A listing follows at once, without waiting for the monitor.
  EXPECT_TRUE(fx.scanners->wait_for_calls(listings + 1, 2000));
}

TEST_F(FakeScan, TheToastCarriesTheFirstFailureEvenWhenTheRetryFailsOtherwise) {
  scan();  // one page in the batch first
  ASSERT_EQ(fx.win->_batch->size(), 1);
  const ImagePtr kept = fx.win->_batch->image(0);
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
  ASSERT_EQ(fx.win->_batch->size(), 1);
  EXPECT_EQ(fx.win->_batch->image(0), kept);
  EXPECT_EQ(fx.win->_selected, 0);
  EXPECT_EQ(fx.win->_preview->get_image(), kept);
  EXPECT_TRUE(action_enabled(fx.win, "export.save"));
  EXPECT_TRUE(sensitive(fx.win->_print_button));
}

TEST_F(FakeScan, ResolutionAndModeAreReadAtTheStartAndTheBedCropOnArrival) {
  // A white page on a dark bed, so that the bed crop has something to do.
  constexpr int kW = 100, kH = 80;
  std::vector<unsigned char> pixels(kW * kH, 40);
  for (int y = 20; y < 60; ++y)
    for (int x = 30; x < 70; ++x) pixels[y * kW + x] = 240;
  fake.clear_frames(kDevice);
  fake.add_frame(kDevice, SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, kW, kW, kH, 8}, pixels);

  fx.win->_settings.resolution = 150;
  fx.win->_settings.mode = "Gray";
  fx.win->_settings.autocrop_bed = false;
  fx.win->on_scan(nullptr, nullptr);
  fx.win->_settings.resolution = 600;
  fx.win->_settings.mode = "Color";
  fx.win->_settings.autocrop_bed = true;
  // The changes happen before the result can reach the main loop.
  ASSERT_TRUE(wait_until([&] { return !fx.win->_busy; }));

  const auto log = fake.log();
  EXPECT_EQ(count_of(log, "set mode Gray"), 1);
  EXPECT_EQ(count_of(log, "set resolution 150"), 1);
  ASSERT_EQ(fx.win->_batch->size(), 1);
  // Box (30, 20, 70, 60) widened by trunc(80 * 0.02) = 1 on every side.
  EXPECT_EQ(fx.win->_batch->image(0)->width(), 42);
  EXPECT_EQ(fx.win->_batch->image(0)->height(), 42);
  EXPECT_EQ(fx.toasts.front(), "Scanning at 150 DPI, Monochrome (grayscale)");
}

// A save may be answered while a scan runs (its dialog was open before).
// Its end must leave Scan off until the scan itself ends.
TEST_F(FakeScan, TheEndOfASaveLeavesScanOffWhileAScanRuns) {
  scan();  // a page to save
  ASSERT_EQ(fx.win->_batch->size(), 1);
  std::string folder = (std::filesystem::temp_directory_path() / "scan-during-save-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  fx.win->_settings.save_dir = folder;

  // Every SANE call of the scan now takes a quarter second: the scan runs
  // for seconds, the save of one small page for milliseconds.
  fake.set_delay_us(250000);
  fx.probe().activate("export.save");
  pump();
  fx.win->on_scan(nullptr, nullptr);
  ASSERT_TRUE(fx.win->_busy);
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
  ASSERT_TRUE(fx.win->_busy) << "the scan ended before the save";
  EXPECT_FALSE(action_enabled(fx.win, "scan"));
  fake.set_delay_us(0);
  ASSERT_TRUE(wait_until([&] { return !fx.win->_busy; }, std::chrono::seconds(60)));
  EXPECT_TRUE(action_enabled(fx.win, "scan"));
  EXPECT_EQ(fx.win->_batch->size(), 2);
  std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------- retry rule

struct RetryCase {
  const char* what;
  bool mock;
  bool listed_after_reinit;
  int failing_attempts;  // leading attempts that throw
  bool retry_throws_other;
  bool textless;  // the first failure carries no text
  bool expect_image;
  int expect_scans;
  int expect_reinits;
  std::string expect_error;
};

class RetryRule : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryRule, FollowsTheCase) {
  const RetryCase& c = GetParam();
  Device scanned{"dev:a", "Acme", "Original", c.mock};
  int scans = 0, reinits = 0, listings = 0;
  std::vector<std::string> models_scanned;
  const ImagePtr result = scanner::Image::filled(2, 2, scanner::PixelKind::Gray8, std::array<std::uint8_t, 1>{9}.data());
  ScannerWindow::ScanOps ops{
      [&](const Device& d, const scanner::ScanRequest& request, const scanner::ScanCallbacks& callbacks,
          scanner::ScanControl*) {
        ++scans;
        models_scanned.push_back(d.model);
        EXPECT_EQ(request.resolution, 600);
        EXPECT_EQ(request.mode, "Gray");
        if (scans <= c.failing_attempts) {
          if (scans == 2 && c.retry_throws_other) throw std::runtime_error("second");
          if (scans == 1 && c.textless) throw 42;
          throw scanner::ScanError("first");
        }
        callbacks.page({result, request.resolution});
      },
      [&] { ++reinits; },
      [&](bool allow_mock) {
        ++listings;
        EXPECT_FALSE(allow_mock);
        // The listed record differs from the scanned one except in its name.
        std::vector<Device> list{Device{"dev:other"}};
        if (c.listed_after_reinit) list.push_back(Device{"dev:a", "Acme", "Listed"});
        return list;
      },
  };
  scanner::ScanRequest request;
  request.resolution = 600;
  request.mode = "Gray";
  std::vector<ImagePtr> delivered;
  const ScannerWindow::ScanOutcome out = ScannerWindow::_scan_with_retry(
      scanned, request, ops, {[&](scanner::ScannedPage page) { delivered.push_back(page.image); }, {}}, nullptr);
  EXPECT_EQ(out.end == ScannerWindow::ScanOutcome::End::Done, c.expect_image);
  if (c.expect_image) {
    EXPECT_EQ(delivered, std::vector<ImagePtr>{result});
    EXPECT_EQ(out.pages, 1);
  } else {
    EXPECT_EQ(out.end, ScannerWindow::ScanOutcome::End::Failed);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(out.error, c.expect_error);
  }
  EXPECT_EQ(scans, c.expect_scans);
  EXPECT_EQ(reinits, c.expect_reinits);
  EXPECT_EQ(listings, c.expect_reinits);
  for (const std::string& model : models_scanned) EXPECT_EQ(model, "Original");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryRule,
    ::testing::Values(RetryCase{"first try works", false, true, 0, false, false, true, 1, 0, ""},
                      RetryCase{"retry works", false, true, 1, false, false, true, 2, 1, ""},
                      RetryCase{"gone after reinit", false, false, 1, false, false, false, 1, 1, "first"},
                      RetryCase{"retry fails too", false, true, 2, true, false, false, 2, 1, "first"},
                      RetryCase{"error without text", false, false, 1, false, true, false, 1, 1, ""},
                      RetryCase{"mock: no retry", true, true, 1, false, false, false, 1, 0, "first"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
