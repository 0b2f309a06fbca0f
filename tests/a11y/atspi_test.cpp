// The running program as a screen reader meets it: every button, slider and
// entry in every state the user can reach has a real name. Runs under its
// own session bus (dbus-run-session) with the accessibility bridge on.
// Also a real click on Crop, found through the same tree, and one real
// Escape after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/private_screen.h"
#include "support/process_util.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scanner::test::eventually;
using scanner::test::shell;

class Accessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_TRUE(screen_.ok()) << screen_.error();
    std::string templ = (fs::temp_directory_path() / "atspi-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    home_ = templ;
    // The tests' environment turns accessibility off; this test needs it on.
    program_ = std::make_unique<scanner::test::Program>(screen_, home_,
                                                       std::vector<std::string>{"GTK_A11Y", "NO_AT_BRIDGE"});
    window_ = program_->wait_for_window();
    ASSERT_FALSE(window_.empty()) << "the window never showed";
  }
  void TearDown() override {
    program_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::string walk(const std::string& args) {
    return shell("env -u NO_AT_BRIDGE -u GTK_A11Y /usr/bin/python3 " ATSPI_WALK " " + std::to_string(program_->pid()) +
                 " " + args + " 2>&1");
  }
  // Problems in the tree as it is now, with `what` in front of each.
  void expect_all_named(const std::string& what) {
    const std::string problems = walk("check");
    EXPECT_EQ(problems, "") << what;
  }
  void key(const std::string& keys) { screen_.xdotool("key --clearmodifiers --delay 60 " + keys); }
  bool until_windows(int n) {
    return eventually([&] { return program_->windows() == n; }, 10s);
  }
  // A real click in the middle of the control called `name`.
  void click(const std::string& name) {
    std::istringstream box(walk("find '" + name + "'"));
    int x = -1, y = -1, w = 0, h = 0;
    box >> x >> y >> w >> h;
    ASSERT_TRUE(w > 0 && h > 0) << name << ": " << box.str();
    screen_.xdotool("mousemove --window " + window_ + " " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2) +
                    " click 1");
  }
  bool showing(const std::string& name) { return walk("showing '" + name + "'").rfind("yes", 0) == 0; }

  scanner::test::PrivateScreen screen_;
  fs::path home_;
  std::unique_ptr<scanner::test::Program> program_;
  std::string window_;
};

TEST_F(Accessibility, EveryControlHasANameInEveryState) {
  expect_all_named("empty window");

  // Two pages; waited for through the Save dialog.
  for (int scan = 0; scan < 2; ++scan) {
    key("ctrl+shift+s");
    ASSERT_TRUE(eventually(
        [&] {
          key("ctrl+s");
          return until_windows(2);
        },
        120s));
    key("Escape");
    ASSERT_TRUE(until_windows(1));
  }
  expect_all_named("window with pages");

  // A real click on Crop, then one real Escape leaves crop mode.
  click("Crop manually");
  ASSERT_TRUE(eventually([&] { return showing("Apply"); }, 10s));
  expect_all_named("crop mode");
  key("Escape");
  EXPECT_TRUE(eventually([&] { return showing("Crop manually") && !showing("Cancel"); }, 10s))
      << "the first Escape after the click was lost";

  click("Adjust contrast");
  ASSERT_TRUE(eventually([&] { return showing("Reset"); }, 10s));
  expect_all_named("contrast popover");
  key("Escape");
  ASSERT_TRUE(eventually([&] { return !showing("Reset"); }, 10s));

  for (const char* keys : {"F2", "ctrl+s", "ctrl+comma", "ctrl+question"}) {
    key(keys);
    ASSERT_TRUE(until_windows(2)) << keys;
    expect_all_named(std::string("window opened by ") + keys);
    key("Escape");
    ASSERT_TRUE(until_windows(1)) << keys;
  }

  key("F10");  // the main menu
  ASSERT_TRUE(eventually([&] { return showing("Keyboard Shortcuts"); }, 10s));
  expect_all_named("main menu");
  key("Escape");
}

}  // namespace
