// A whole session of the built program, as a user drives it from the
// keyboard: two scans with the mock scanner, Save with the proposed folder,
// then the files on disk and a clean exit.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "unit/png_read.h"
#include "support/process_util.h"

namespace {

using scanner::test::today;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A command's output without its trailing line feed.
std::string shell(const std::string& command) {
  std::string out = scanner::test::shell(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Waits for `pid` to end; its exit status, or -1 after `timeout`.
int wait_exit(GPid pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(100ms);
  }
  return -1;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A private X screen, a private HOME, and the program started on them.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shell("command -v Xvfb").empty()) << "Xvfb is missing (scripts/install-deps.sh)";
    ASSERT_FALSE(shell("command -v xdotool").empty()) << "xdotool is missing (scripts/install-deps.sh)";
    std::string templ = (fs::temp_directory_path() / "session-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    home_ = templ;

    // Nothing else on this screen can take the keyboard focus. A number
    // taken by another run at the same moment makes that Xvfb exit: try the next.
    for (int n = 150; n < 250 && display_.empty(); ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists(socket)) continue;
      std::vector<std::string> xvfb = {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1400x900x24",
                                       "-nolisten", "tcp"};
      xvfb_ = spawn(xvfb, nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL));
      bool exited = false;
      eventually([&] { return fs::exists(socket) || (exited = waitpid(xvfb_, nullptr, WNOHANG) == xvfb_); }, 20s);
      if (!exited && waitpid(xvfb_, nullptr, WNOHANG) == 0 && fs::exists(socket)) {
        display_ = ":" + std::to_string(n);
      } else if (!exited) {
        kill(xvfb_, SIGKILL);
        waitpid(xvfb_, nullptr, 0);
      }
      if (display_.empty()) xvfb_ = 0;
    }
    ASSERT_FALSE(display_.empty()) << "no X server could be started";
  }

  void TearDown() override {
    for (GPid pid : {app_, xvfb_}) {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  GPid spawn(std::vector<std::string> args, char** envp, GSpawnFlags flags) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), envp, GSpawnFlags(flags | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                       &pid, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    return pid;
  }

  void start_program() {
    char** env = g_get_environ();
    const std::string h = home_.string();
    for (auto [key, value] : std::vector<std::pair<const char*, std::string>>{
             {"HOME", h},
             {"XDG_CONFIG_HOME", h + "/.config"},
             {"XDG_DATA_HOME", h + "/.local/share"},
             {"XDG_CACHE_HOME", h + "/.cache"},
             {"DISPLAY", display_},
             {"GDK_BACKEND", "x11"},
             {"GSK_RENDERER", "cairo"},
             {"GTK_A11Y", "none"},
             {"NO_AT_BRIDGE", "1"}})
      env = g_environ_setenv(env, key, value.c_str(), TRUE);
    app_ = spawn({SCANNER_BIN, "--mock"}, env, G_SPAWN_DEFAULT);
    g_strfreev(env);
  }

  std::string xdotool(const std::string& args) { return shell("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null"); }
  void key(const std::string& keys) { xdotool("key --clearmodifiers " + keys); }

  // Number of the program's windows on screen (the main window, dialogs).
  int windows() {
    const std::string ids = xdotool("search --onlyvisible --pid " + std::to_string(app_));
    return ids.empty() ? 0 : static_cast<int>(std::count(ids.begin(), ids.end(), '\n')) + 1;
  }

  // Ctrl+S opens the save dialog only once a scan has finished (Save is off
  // while one runs), so pressing it until the dialog shows is how a user
  // waits for the scan.
  bool ctrl_s_until_the_dialog_shows() {
    for (int attempt = 0; attempt < 120; ++attempt) {
      key("ctrl+s");
      if (eventually([&] { return windows() == 2; }, 1s)) return true;
    }
    return false;
  }

  fs::path home_;
  std::string display_;
  GPid xvfb_ = 0, app_ = 0;
};

TEST_F(Session, TwoScansSavedFromTheKeyboardThenAQuietExit) {
  const std::string date = today();
  start_program();
  const std::string win =
      shell("DISPLAY=" + display_ + " timeout 60 xdotool search --sync --onlyvisible --name '^Paperloom$' | head -n 1");
  ASSERT_FALSE(win.empty()) << "the window never showed";
  xdotool("windowfocus --sync " + win);

  key("ctrl+shift+s");
  // Wait for the first page, and leave the dialog again with Escape.
  ASSERT_TRUE(ctrl_s_until_the_dialog_shows());
  key("Escape");
  ASSERT_TRUE(eventually([&] { return windows() == 1; }, 10s));

  key("ctrl+shift+s");
  ASSERT_TRUE(ctrl_s_until_the_dialog_shows());
  key("Return");  // the proposed folder: today's date

  fs::path folder = home_ / "Documents" / "Scanned" / date;
  if (!fs::exists(folder)) folder = home_ / "Documents" / "Scanned" / today();  // past midnight
  auto pngs = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".png") found.push_back(e.path());
    return found;
  };
  // Files appear under their names only when complete.
  ASSERT_TRUE(eventually([&] { return pngs().size() == 2; }, 60s)) << folder;
  for (const fs::path& file : pngs()) {
    SCOPED_TRACE(file.filename().string());
    auto png = scanner::test::read_png(file.string());
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 1700u);
    EXPECT_EQ(png.height, 2200u);
    EXPECT_EQ(png.colour_type, SPNG_COLOR_TYPE_TRUECOLOR);
  }

  // The close button sits at the right end of the header bar.
  const int width = std::stoi(xdotool("getwindowgeometry --shell " + win + " | sed -n 's/^WIDTH=//p'"));
  xdotool("mousemove --window " + win + " " + std::to_string(width - 30) + " 27 click 1");
  const int status = wait_exit(app_, 30s);
  if (status != -1) app_ = 0;
  EXPECT_EQ(status, 0);
}

TEST_F(Session, ThreeScansSavedAsASearchablePdfFromTheKeyboard) {
  start_program();
  const std::string win =
      shell("DISPLAY=" + display_ + " timeout 60 xdotool search --sync --onlyvisible --name '^Paperloom$' | head -n 1");
  ASSERT_FALSE(win.empty()) << "the window never showed";
  xdotool("windowfocus --sync " + win);

  for (int scan = 0; scan < 3; ++scan) {
    key("ctrl+shift+s");
    ASSERT_TRUE(ctrl_s_until_the_dialog_shows());
    if (scan < 2) {
      key("Escape");
      ASSERT_TRUE(eventually([&] { return windows() == 1; }, 10s));
    }
  }
  // From the name to the formats, down to the searchable one, choose it,
  // back to the name, and save.
  key("Tab");
  key("Down");
  key("Down");
  key("space");
  key("shift+Tab");
  key("Return");

  const fs::path folder = home_ / "Documents" / "Scanned";
  auto pdfs = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".pdf") found.push_back(e.path());
    return found;
  };
  ASSERT_TRUE(eventually([&] { return pdfs().size() == 1; }, 120s)) << folder;
  const std::string file = "'" + pdfs().front().string() + "'";
  const std::string info = shell("pdfinfo -f 1 -l 3 " + file);
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  // The mock page at 300 dpi: 1700 x 2200 pixels, 408 x 528 points.
  std::size_t sized = 0;
  for (std::size_t at = info.find(" 408 x 528 pts"); at != std::string::npos; at = info.find(" 408 x 528 pts", at + 1))
    ++sized;
  EXPECT_EQ(sized, 3u) << info;
  EXPECT_NE(shell("qpdf --check " + file + " 2>&1").find("No syntax or stream encoding errors"), std::string::npos);
  // The mock page's caption is recognised text now.
  EXPECT_NE(shell("pdftotext " + file + " -").find("Scan test page"), std::string::npos);
  EXPECT_NE(shell("cat '" + (home_ / ".config" / "scanner" / "config.json").string() + "'").find("searchable-pdf"),
            std::string::npos);
}

}  // namespace
