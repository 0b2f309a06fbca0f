// The running program as a screen reader meets it: every control in every
// state the user can reach has a real name (not empty, not its class's
// name, not said twice), every window a window's role, each drop-down tells
// its value, and the news a sighted user reads in toasts is announced. The
// program runs on a private X screen with its own session bus, with the
// accessibility bridge on; atspi_walk.py reads its tree and listens to its
// events through AT-SPI. Also a real click on Crop, found through the same
// tree, and one real Escape after it.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scanner/document/batch.h"
#include "scanner/document/session_store.h"
#include "support/scanner_process.h"
#include "support/x_session.h"
#include "unit/image_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace scanner::test;

// A batch of `pages` pages left in `root` (the program's state folder) as a
// program killed while it held them leaves it.
void leave_batch(const fs::path& root, int pages) {
  const fs::path own = root.parent_path() / "elsewhere";
  auto batch = std::make_shared<scanner::Batch>();
  scanner::SessionStore::Opened opened = scanner::SessionStore::open(own.string());
  ASSERT_TRUE(opened.store);
  batch->attach_store(opened.store, {});
  for (int i = 0; i < pages; ++i)
    batch->append("left " + std::to_string(i + 1),
                  scanner::test::noise_image(30, 40, scanner::PixelKind::RGB8, static_cast<std::uint32_t>(i + 1)));
  const std::string name = opened.store->name();
  batch->close_store();
  batch.reset();
  opened.store.reset();
  fs::create_directories(root);
  fs::rename(own / name, root / name);
  fs::remove_all(own);
}

// The program on its own screen and bus, read and driven as a screen
// reader user would: through the accessibility tree and real keys.
class Reader {
 public:
  explicit Reader(std::vector<std::string> args, std::vector<std::string> env = {}, fs::path home = {})
      : app_(screen_, {.args = std::move(args), .env = with_bridge(std::move(env)), .home = std::move(home)}) {}
  ~Reader() {
    if (listener_ > 0) kill(listener_, SIGTERM);
  }

  // Waits for the window and for the program on the accessibility bus.
  void start() {
    win_ = app_.wait_for_window();
    ASSERT_TRUE(win_) << "the window never showed";
    // The bridge registers the program on the accessibility bus a moment
    // after the window shows.
    ASSERT_TRUE(eventually([&] { return showing("Main Menu"); }, 60s)) << walk("showing 'Main Menu'");
  }

  std::string walk(const std::string& args) {
    return screen_.shell(python() + std::to_string(app_.pid()) + " " + args + " 2>&1");
  }
  bool showing(const std::string& name) { return walk("showing '" + name + "'") == "yes"; }
  // Every problem in the tree as it is now, under the name of the state.
  void expect_all_named(const std::string& state) { EXPECT_EQ(walk("check"), "") << state; }
  // "role: name" of the control with the keyboard focus.
  std::string focus() { return walk("focus"); }

  // From now on, what the program announces is kept (heard()).
  void listen() {
    heard_file_ = fs::path(app_.home()) / "heard.txt";
    const std::string pid = screen_.shell(python() + std::to_string(app_.pid()) + " listen 600 > '" +
                                          heard_file_.string() + "' 2>&1 & echo $!");
    listener_ = std::atoi(pid.c_str());
    ASSERT_GT(listener_, 0);
    ASSERT_TRUE(eventually([&] { return heard().find("listening") != std::string::npos; }, 30s)) << heard();
  }
  std::string heard() const {
    std::ifstream in(heard_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool announced(const std::string& part) {
    return eventually([&] { return heard().find(part) != std::string::npos; }, 60s);
  }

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

  XSession& screen() { return screen_; }
  ScannerProcess& app() { return app_; }
  const XWindow& win() const { return win_; }

 private:
  static std::string python() { return "env -u NO_AT_BRIDGE -u GTK_A11Y " SYSTEM_PYTHON3 " " ATSPI_WALK " "; }
  // The tests' environment turns accessibility off; here it must be on.
  static std::vector<std::string> with_bridge(std::vector<std::string> env) {
    env.insert(env.begin(), {"GTK_A11Y", "NO_AT_BRIDGE"});
    return env;
  }

  XSession screen_{XSession::Options{.dbus = true}};
  ScannerProcess app_;
  XWindow win_;
  fs::path heard_file_;
  pid_t listener_ = 0;
};

TEST(Accessibility, EveryControlHasANameInEveryState) {
  Reader reader({"--mock"});
  ASSERT_NO_FATAL_FAILURE(reader.start());
  XSession& screen = reader.screen();
  ScannerProcess& app = reader.app();
  const XWindow& win = reader.win();
  reader.expect_all_named("empty window");
  // The keyboard starts on Scan, not on a menu button.
  EXPECT_TRUE(eventually([&] { return reader.focus() == "push button: Scan"; }, 20s)) << reader.focus();

  for (int scan = 0; scan < 2; ++scan) {
    ASSERT_TRUE(screen.key(win, "ctrl+shift+s"));
    ASSERT_TRUE(app.press_until_dialog(win, "ctrl+s")) << "no page from scan " << scan + 1;
    if (scan == 1) reader.expect_all_named("save dialog");
    reader.key("Escape");
    ASSERT_TRUE(reader.windows_become(1));
  }
  // The new page is selected; each thumbnail tells its place.
  EXPECT_TRUE(reader.showing("Page 2 of 2, *"));
  reader.expect_all_named("window with pages, the last one selected");

  // A real click on Crop, then one real Escape leaves crop mode.
  reader.click("Crop manually");
  ASSERT_TRUE(eventually([&] { return reader.showing("Apply"); }, 20s));
  reader.expect_all_named("crop mode");
  reader.key("Escape");
  EXPECT_TRUE(eventually([&] { return reader.showing("Crop manually") && !reader.showing("Cancel"); }, 20s))
      << "the first Escape after the click was lost";

  for (const char* button : {"Adjust contrast", "Rotate by a few degrees"}) {
    reader.click(button);
    ASSERT_TRUE(eventually([&] { return reader.showing("Reset"); }, 20s)) << button;
    reader.expect_all_named(std::string("popover of ") + button);
    reader.key("Escape");
    ASSERT_TRUE(eventually([&] { return !reader.showing("Reset"); }, 20s)) << button;
  }

  // Rename, delete, preferences, shortcuts.
  for (const char* keys : {"F2", "Delete", "ctrl+comma", "ctrl+question"}) {
    reader.key(keys);
    ASSERT_TRUE(reader.windows_become(2)) << keys;
    reader.expect_all_named(std::string("window opened by ") + keys);
    reader.key("Escape");
    ASSERT_TRUE(reader.windows_become(1)) << keys;
  }

  // The page menu, opened from the keyboard on a page of the grid.
  reader.click("Page 1 of 2, *");
  reader.key("shift+F10");
  ASSERT_TRUE(eventually([&] { return reader.showing("Move to end"); }, 20s));
  reader.expect_all_named("page menu");
  reader.key("Escape");
  ASSERT_TRUE(eventually([&] { return !reader.showing("Move to end"); }, 20s));

  reader.key("F10");
  ASSERT_TRUE(eventually([&] { return reader.showing("Keyboard Shortcuts"); }, 20s));
  reader.expect_all_named("main menu");
  reader.key("Escape");
}

TEST(Accessibility, WithoutAScannerEveryControlIsNamedAndTheKeysStartOnThePages) {
  const fs::path sane = temp_dir("paperloom-a11y-sane");  // no backend at all
  Reader reader({}, {"SANE_CONFIG_DIR=" + sane.string()});
  ASSERT_NO_FATAL_FAILURE(reader.start());
  ASSERT_TRUE(eventually([&] { return reader.showing("No scanner found"); }, 60s));
  reader.expect_all_named("no scanner");
  // Scan cannot act: the keys start in the grid, not on a menu button.
  EXPECT_EQ(reader.focus(), "table: Pages");
  fs::remove_all(sane);
}

// Two batches left behind: the newest comes back, the question about the
// other is read as an alert with named answers.
TEST(Accessibility, TheQuestionAboutBatchesLeftBehindIsNamed) {
  const fs::path home = temp_dir("paperloom-a11y-home");
  const fs::path root = home / ".local" / "state" / "paperloom";
  ASSERT_NO_FATAL_FAILURE(leave_batch(root, 2));
  ASSERT_NO_FATAL_FAILURE(leave_batch(root, 1));
  {
    Reader reader({"--mock"}, {}, home);
    ASSERT_NO_FATAL_FAILURE(reader.start());
    ASSERT_TRUE(eventually([&] { return reader.showing("Bring Back"); }, 60s));
    ASSERT_TRUE(reader.windows_become(2));
    reader.expect_all_named("question about a batch left behind");
    reader.key("Escape");
    ASSERT_TRUE(reader.windows_become(1));
    reader.expect_all_named("window with a restored batch");
  }
  fs::remove_all(home);
}

// A real scanner (SANE's test backend) that takes its time, so that the
// window can be read while it scans; what happens is announced.
TEST(Accessibility, WhileScanningEveryControlIsNamedAndTheNewsIsAnnounced) {
  const fs::path sane = temp_dir("paperloom-a11y-sane");
  std::ofstream(sane / "dll.conf") << "test\n";
  std::ofstream(sane / "test.conf") << "read-limit true\nread-limit-size 262144\nread-delay true\n"
                                       "read-delay-duration 150000\n";
  Reader reader({}, {"SANE_CONFIG_DIR=" + sane.string()});
  ASSERT_NO_FATAL_FAILURE(reader.start());
  ASSERT_TRUE(eventually([&] { return reader.focus() == "push button: Scan"; }, 60s)) << reader.focus();
  ASSERT_NO_FATAL_FAILURE(reader.listen());

  reader.key("ctrl+shift+s");
  ASSERT_TRUE(eventually([&] { return reader.showing("Cancel"); }, 30s));
  reader.expect_all_named("scanning");
  EXPECT_TRUE(reader.announced("Scanning at ")) << reader.heard();
  EXPECT_TRUE(reader.announced("Added ")) << reader.heard();

  ASSERT_TRUE(reader.app().press_until_dialog(reader.win(), "ctrl+s"));
  reader.key("Return");
  EXPECT_TRUE(reader.announced("Saved 1 page to ")) << reader.heard();
  fs::remove_all(sane);
}

}  // namespace
