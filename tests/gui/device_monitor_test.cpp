// The scanner monitor and the device choice against a listing the test
// controls.
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

using namespace testing_gui;
using scanner::Device;
using scanner::ScannerWindow;

std::vector<std::string> dropdown_texts(ScannerWindow* w) {
  std::vector<std::string> texts;
  GListModel* model = gtk_drop_down_get_model(GTK_DROP_DOWN(WindowProbe(w).widget("scanner-choice")));
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
    GObject* item = G_OBJECT(g_list_model_get_item(model, i));
    char* display = nullptr;
    g_object_get(item, "display", &display, nullptr);
    texts.emplace_back(display);
    g_free(display);
    g_object_unref(item);
  }
  return texts;
}

std::string current(ScannerWindow* w) {
  const std::optional<Device>& device = WindowProbe(w).scan().device();
  return device ? device->name : "(none)";
}

class DeviceMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The constructor's immediate listing (empty) has been applied.
    ASSERT_TRUE(fx.scanners->wait_for_calls(1));
    pump();
  }
  WindowFixture fx;
  ScannerWindow* w = fx.win;
};

TEST_F(DeviceMonitor, ListingsThroughTheThreadsReachTheWindow) {
  EXPECT_EQ(scanner_shown(w), "Looking for scanners…");
  fx.scanners->set({device("a", "Alpha")});
  WindowProbe(w).scan().poll_now();
  ASSERT_TRUE(wait_until([&] { return WindowProbe(w).scan().device().has_value(); }));
  EXPECT_EQ(scanner_shown(w), "Alpha");
  // The monitor itself lists again after its interval.
  const int before = fx.scanners->calls();
  EXPECT_TRUE(fx.scanners->wait_for_calls(before + 1));
}

TEST_F(DeviceMonitor, WithoutScannersNothingChanges) {
  WindowProbe(w).scan().apply_devices({});
  WindowProbe(w).scan().apply_devices({});
  EXPECT_EQ(scanner_shown(w), "Looking for scanners…");
  EXPECT_FALSE(visible(WindowProbe(w).widget("scanner-choice")));
  EXPECT_FALSE(WindowProbe(w).action_enabled("scan.start"));
  EXPECT_FALSE(WindowProbe(w).scan().devices_loaded());
  EXPECT_TRUE(fx.toasts.empty());
}

// A page in the batch: Print is on.
void add_a_page(ScannerWindow* w) {
  const std::uint8_t grey = 200;
  add_page(w, "page", scanner::Image::filled(8, 8, scanner::PixelKind::Gray8, &grey));
}

TEST_F(DeviceMonitor, ScannersComeAndGo) {
  add_a_page(w);

  // One appears.
  WindowProbe(w).scan().apply_devices({device("a", "Alpha")});
  EXPECT_EQ(current(w), "a");
  EXPECT_TRUE(WindowProbe(w).scan().devices_loaded());
  EXPECT_EQ(dropdown_texts(w), (std::vector<std::string>{"Alpha"}));
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(WindowProbe(w).widget("scanner-choice"))), 0u);
  EXPECT_TRUE(visible(WindowProbe(w).widget("scanner-choice")));
  EXPECT_EQ(scanner_shown(w), "Alpha");
  EXPECT_TRUE(WindowProbe(w).action_enabled("scan.start"));

  // A second appears in front of it: the current one stays, and stays
  // selected; the refill is no pick (Print untouched).
  WindowProbe(w).scan().apply_devices({device("b"), device("a", "Alpha")});
  EXPECT_EQ(current(w), "a");
  EXPECT_EQ(dropdown_texts(w), (std::vector<std::string>{"b", "Alpha"}));
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(WindowProbe(w).widget("scanner-choice"))), 1u);
  EXPECT_EQ(scanner_shown(w), "Alpha");
  EXPECT_TRUE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));

  // The current one goes away while another remains: no toast.
  WindowProbe(w).scan().apply_devices({device("b")});
  EXPECT_EQ(current(w), "b");
  EXPECT_EQ(scanner_shown(w), "b");
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(WindowProbe(w).widget("scanner-choice"))), 0u);
  EXPECT_TRUE(fx.toasts.empty());

  // All go away: one toast, "No scanner", hidden and empty, Scan off.
  WindowProbe(w).scan().apply_devices({});
  WindowProbe(w).scan().apply_devices({});
  EXPECT_EQ(fx.toasts, (std::vector<std::string>{"Scanner disconnected"}));
  EXPECT_EQ(current(w), "(none)");
  EXPECT_EQ(scanner_shown(w), "No scanner");
  EXPECT_FALSE(visible(WindowProbe(w).widget("scanner-choice")));
  EXPECT_TRUE(dropdown_texts(w).empty());
  EXPECT_FALSE(WindowProbe(w).action_enabled("scan.start"));
  EXPECT_TRUE(WindowProbe(w).scan().devices_loaded());
  EXPECT_TRUE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
}

TEST_F(DeviceMonitor, SameNamesInAnotherOrderChangeNothing) {
  WindowProbe(w).scan().apply_devices({device("a", "Alpha"), device("b", "Beta")});
  WindowProbe(w).scan().apply_devices({device("b", "Beta 2"), device("a", "Alpha 2")});
  ASSERT_EQ(WindowProbe(w).scan().devices().size(), 2u);
  EXPECT_EQ(WindowProbe(w).scan().devices()[0].name, "a");
  EXPECT_EQ(WindowProbe(w).scan().device()->model, "Alpha");
  EXPECT_EQ(dropdown_texts(w), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(scanner_shown(w), "Alpha");
}

TEST_F(DeviceMonitor, APickMakesItCurrentAndLeavesPrintToThePages) {
  WindowProbe(w).scan().apply_devices({device("a", "Alpha"), device("b", "Beta")});
  add_a_page(w);
  gtk_drop_down_set_selected(GTK_DROP_DOWN(WindowProbe(w).widget("scanner-choice")), 1);
  EXPECT_EQ(current(w), "b");
  EXPECT_EQ(scanner_shown(w), "Beta");
  EXPECT_TRUE(WindowProbe(w).action_enabled("scan.start"));
  // Printing has nothing to do with the scanner: the pages can still be printed.
  EXPECT_TRUE(WindowProbe(w).action_enabled("export.print"));
  // No valid position: the current scanner stays.
  gtk_drop_down_set_selected(GTK_DROP_DOWN(WindowProbe(w).widget("scanner-choice")), GTK_INVALID_LIST_POSITION);
  EXPECT_EQ(current(w), "b");
}

// Busy and overlapping listings: unit/scan_controller_test.

TEST_F(DeviceMonitor, AResultArrivingAfterDestructionIsDropped) {
  const int start = fx.scanners->calls();
  fx.scanners->hold();
  fx.scanners->set({device("late")});
  WindowProbe(w).scan().poll_now();
  ASSERT_TRUE(fx.scanners->wait_for_calls(start + 1));
  fx.destroy();
  fx.scanners->release();
  run_for(std::chrono::milliseconds(100));
  pump();
  EXPECT_TRUE(fx.toasts.empty());
}

}  // namespace
