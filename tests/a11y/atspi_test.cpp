// The running program as a screen reader meets it: every button, slider and
// entry in every state the user can reach has a real name. The program runs
// on a private X screen with its own session bus, with the accessibility
// bridge on; atspi_walk.py reads its tree through AT-SPI. Also a real click
// on Crop, found through the same tree, and one real Escape after it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/scanner_process.h"
#include "support/x_session.h"

namespace {

using namespace scanner::test;

class Accessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    win_ = app_.wait_for_window();
    ASSERT_TRUE(win_) << "the window never showed";
    // The bridge registers the program on the accessibility bus a moment
    // after the window shows.
    ASSERT_TRUE(eventually([&] { return showing("Main Menu"); }, 60s)) << walk("showing 'Main Menu'");
  }

  std::string walk(const std::string& args) {
    return screen_.shell("env -u NO_AT_BRIDGE -u GTK_A11Y " SYSTEM_PYTHON3 " " ATSPI_WALK " " +
                         std::to_string(app_.pid()) + " " + args + " 2>&1");
  }
  bool showing(const std::string& name) { return walk("showing '" + name + "'") == "yes"; }
  // Every problem in the tree as it is now, under the name of the state.
  void expect_all_named(const std::string& state) { EXPECT_EQ(walk("check"), "") << state; }

  // Keys into the program's topmost window: the main window or its dialog.
  void key(const std::string& keys) {
    const std::vector<XWindow> windows = app_.windows();
    ASSERT_FALSE(windows.empty());
    ASSERT_TRUE(screen_.key(windows.back(), keys)) << keys;
  }
  bool windows_become(std::size_t n) {
    return eventually([&] { return app_.windows().size() == n; }, 20s);
  }
  // A real click in the middle of the showing control called `name`.
  void click(const std::string& name) {
    const std::string where = walk("find '" + name + "'");
    std::istringstream box(where);
    int x = -1, y = -1, w = 0, h = 0;
    box >> x >> y >> w >> h;
    ASSERT_TRUE(w > 0 && h > 0) << name << ": " << where;
    ASSERT_TRUE(screen_.click(win_, x + w / 2, y + h / 2)) << name;
  }

  XSession screen_{XSession::Options{.dbus = true}};
  // The tests' environment turns accessibility off; here it must be on.
  ScannerProcess app_{screen_, {.args = {"--mock"}, .env = {"GTK_A11Y", "NO_AT_BRIDGE"}}};
  XWindow win_;
};

TEST_F(Accessibility, EveryControlHasANameInEveryState) {
  expect_all_named("empty window");

  for (int scan = 0; scan < 2; ++scan) {
    ASSERT_TRUE(screen_.key(win_, "ctrl+shift+s"));
    ASSERT_TRUE(app_.press_until_dialog(win_, "ctrl+s")) << "no page from scan " << scan + 1;
    if (scan == 1) expect_all_named("save dialog");
    key("Escape");
    ASSERT_TRUE(windows_become(1));
  }
  expect_all_named("window with pages");

  // A real click on Crop, then one real Escape leaves crop mode.
  click("Crop manually");
  ASSERT_TRUE(eventually([&] { return showing("Apply"); }, 20s));
  expect_all_named("crop mode");
  key("Escape");
  EXPECT_TRUE(eventually([&] { return showing("Crop manually") && !showing("Cancel"); }, 20s))
      << "the first Escape after the click was lost";

  for (const char* button : {"Adjust contrast", "Rotate by a few degrees"}) {
    click(button);
    ASSERT_TRUE(eventually([&] { return showing("Reset"); }, 20s)) << button;
    expect_all_named(std::string("popover of ") + button);
    key("Escape");
    ASSERT_TRUE(eventually([&] { return !showing("Reset"); }, 20s)) << button;
  }

  for (const char* keys : {"F2", "Delete", "ctrl+comma", "ctrl+question"}) {
    key(keys);
    ASSERT_TRUE(windows_become(2)) << keys;
    expect_all_named(std::string("window opened by ") + keys);
    key("Escape");
    ASSERT_TRUE(windows_become(1)) << keys;
  }

  key("F10");
  ASSERT_TRUE(eventually([&] { return showing("Keyboard Shortcuts"); }, 20s));
  expect_all_named("main menu");
  key("Escape");
}

}  // namespace
