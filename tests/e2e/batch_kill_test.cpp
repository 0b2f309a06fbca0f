// The batch survives kill -9: the real program on its own X screen (with a
// window manager), driven by keys, killed at several moments and started
// again; the pages it brings back are checked pixel for pixel against the
// session folder and what it saves.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scanner/batch/image_file.h"
#include "scanner/batch/session_index.h"
#include "scanner/image/ops.h"
#include "scanner/mock_scanner.h"
#include "support/process_util.h"
#include "unit/png_read.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scanner::ImagePtr;

std::string trimmed(std::string out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}
std::string shell(const std::string& command) { return trimmed(scanner::test::shell(command)); }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

GPid spawn(std::vector<std::string> args, char** envp) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                 G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv.data(), envp, flags, nullptr, nullptr, &pid, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return pid;
}

void kill_and_reap(GPid& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// An X screen with a window manager, a private HOME, and the program.
class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shell("command -v Xvfb").empty()) << "Xvfb is missing (scripts/install-deps.sh)";
    ASSERT_FALSE(shell("command -v xdotool").empty()) << "xdotool is missing (scripts/install-deps.sh)";
    ASSERT_FALSE(shell("command -v metacity").empty()) << "metacity is missing (scripts/install-deps.sh)";
    std::string templ = (fs::temp_directory_path() / "kill-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    home_ = templ;
    // A display number another run holds makes that Xvfb exit: try the next.
    for (int n = 260; n < 400 && display_.empty(); ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists(socket)) continue;
      xvfb_ = spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, nullptr);
      bool exited = false;
      eventually([&] { return fs::exists(socket) || (exited = waitpid(xvfb_, nullptr, WNOHANG) == xvfb_); }, 20s);
      if (!exited && fs::exists(socket)) {
        display_ = ":" + std::to_string(n);
      } else {
        if (!exited) kill_and_reap(xvfb_);
        xvfb_ = 0;
      }
    }
    ASSERT_FALSE(display_.empty()) << "no X server could be started";
    char** env = g_environ_setenv(g_get_environ(), "DISPLAY", display_.c_str(), TRUE);
    wm_ = spawn({"metacity", "--sm-disable"}, env);
    g_strfreev(env);
    ASSERT_TRUE(eventually([&] { return !xdotool("search --name . getwindowname").empty() || true; }, 1s));
    mock_ = scanner::_mock_scan(300, "Color");
    turned_ = scanner::rotate_cw(mock_);
  }

  void TearDown() override {
    kill_and_reap(app_);
    kill_and_reap(wm_);
    kill_and_reap(xvfb_);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void start() {
    char** env = g_get_environ();
    const std::string h = home_.string();
    for (auto [key, value] : std::vector<std::pair<const char*, std::string>>{
             {"HOME", h}, {"XDG_CONFIG_HOME", h + "/.config"}, {"XDG_DATA_HOME", h + "/.local/share"},
             {"XDG_CACHE_HOME", h + "/.cache"}, {"DISPLAY", display_}, {"GDK_BACKEND", "x11"},
             {"GSK_RENDERER", "cairo"}, {"GTK_A11Y", "none"}, {"NO_AT_BRIDGE", "1"}})
      env = g_environ_setenv(env, key, value.c_str(), TRUE);
    // The default place: ~/.local/state/paperloom.
    env = g_environ_unsetenv(env, "XDG_STATE_HOME");
    app_ = spawn({SCANNER_BIN, "--mock"}, env);
    g_strfreev(env);
    win_ = shell("DISPLAY=" + display_ + " timeout 60 xdotool search --sync --onlyvisible --pid " +
                 std::to_string(app_) + " --name '^Paperloom$' | head -n 1");
    ASSERT_FALSE(win_.empty()) << "the window never showed";
    xdotool("windowactivate --sync " + win_);
    xdotool("windowfocus --sync " + win_);
  }

  void kill_program() {
    kill_and_reap(app_);
  }

  std::string xdotool(const std::string& args) {
    return shell("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null");
  }
  void key(const std::string& keys) { xdotool("key --clearmodifiers " + keys); }
  // The action bar's buttons, where the window lays them out: an 1100 x 720
  // window split in half, the button row 23 pixels above its bottom, 40
  // pixels apart. The X window may carry the client-side shadow around
  // that (67 of its extra height below).
  void click_button(int index) {
    const std::string geometry = xdotool("getwindowgeometry --shell " + win_);
    const auto value = [&](const char* name) {
      const auto at = geometry.find(std::string(name) + "=");
      return std::stoi(geometry.substr(at + std::string(name).size() + 1));
    };
    const int width = value("WIDTH"), height = value("HEIGHT");
    const int left = std::max(0, width - 1100) / 2, below = std::max(0, height - 720) * 67 / 122;
    const int x = left + 550 + 28 + 40 * index, y = height - below - 23;
    xdotool("mousemove --window " + win_ + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  void click_rotate() { click_button(2); }
  bool click_until(int button, const std::function<bool()>& done) {
    // Long enough per try that a slow edit is never clicked twice.
    for (int attempt = 0; attempt < 4; ++attempt) {
      click_button(button);
      if (eventually(done, 20s)) return true;
    }
    if (const char* dir = g_getenv("PAPERLOOM_SCREENSHOT_DIR"))
      shell("DISPLAY=" + display_ + " import -window root " + std::string(dir) + "/kill-test.png");
    return false;
  }

  fs::path state_root() const { return home_ / ".local" / "state" / "paperloom"; }
  // The session folder the running program (or the last one) uses.
  std::optional<fs::path> session() const {
    std::error_code ec;
    std::optional<fs::path> newest;
    fs::file_time_type when{};
    for (const auto& e : fs::directory_iterator(state_root(), ec)) {
      if (e.path().filename().string().rfind("session-", 0) != 0) continue;
      const auto t = fs::last_write_time(e.path() / "index.json", ec);
      if (ec) continue;
      if (!newest || t > when) newest = e.path(), when = t;
    }
    return newest;
  }
  std::optional<scanner::SessionIndex> index() const {
    auto folder = session();
    if (!folder) return std::nullopt;
    std::ifstream in(*folder / "index.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    try {
      return scanner::index_from_json(text).index;
    } catch (...) {
      return std::nullopt;
    }
  }
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    if (auto i = index())
      for (const auto& p : i->pages) out.push_back(p.id);
    return out;
  }
  // The folder is someone's while its lock is held.
  bool owned() const {
    auto folder = session();
    if (!folder) return false;
    const int fd = open((*folder / "lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held) flock(fd, LOCK_UN);
    close(fd);
    return held;
  }

  ImagePtr pixels(std::uint64_t image) const {
    return scanner::read_image_file((*session() / (std::to_string(image) + ".img")).string());
  }
  bool same(const ImagePtr& a, const ImagePtr& b) const {
    return a->width() == b->width() && a->height() == b->height() && a->kind() == b->kind() &&
           std::equal(a->data(), a->data() + a->size_bytes(), b->data());
  }
  // Every image the index names reads back as the scanned page or a turn of it.
  void expect_all_pages_intact() {
    auto i = index();
    ASSERT_TRUE(i);
    for (const auto& page : i->pages) {
      SCOPED_TRACE(page.name);
      std::vector<std::uint64_t> images{page.current.image};
      for (const auto& s : page.undo) images.push_back(s.image);
      for (const auto& s : page.redo) images.push_back(s.image);
      for (std::uint64_t id : images) {
        ImagePtr image;
        ASSERT_NO_THROW(image = pixels(id));
        EXPECT_TRUE(same(image, mock_) || same(image, turned_) || same(image, scanner::rotate_cw(turned_)));
      }
    }
  }
  // Scans once by keys and waits until the page is safe on disk.
  void scan_one() {
    const std::size_t before = ids().size();
    key("ctrl+shift+s");
    ASSERT_TRUE(eventually([&] { return ids().size() == before + 1; }, 60s));
  }
  void restart() {
    kill_program();
    start();
    // The new program owns the session it restored.
    ASSERT_TRUE(eventually([&] { return owned(); }, 30s));
  }

  fs::path home_;
  std::string display_, win_;
  GPid xvfb_ = 0, wm_ = 0, app_ = 0;
  ImagePtr mock_, turned_;
};

TEST_F(KillTest, FivePagesMovedAndRotatedComeBackAfterKill9) {
  start();
  for (int i = 0; i < 5; ++i) scan_one();
  const std::vector<std::uint64_t> scanned = ids();
  // The last page (selected after its scan) to the front.
  key("alt+Home");
  const std::vector<std::uint64_t> moved{scanned[4], scanned[0], scanned[1], scanned[2], scanned[3]};
  ASSERT_TRUE(eventually([&] { return ids() == moved; }, 20s));
  // A toast over the button row may take the first click: click until it took.
  ASSERT_TRUE(click_until(2, [&] { return index() && index()->pages[0].undo.size() == 1; }));

  kill_program();
  start();
  ASSERT_TRUE(eventually([&] { return owned(); }, 30s));
  EXPECT_EQ(ids(), moved);
  auto i = index();
  ASSERT_TRUE(i);
  ASSERT_EQ(i->pages[0].undo.size(), 1u);
  EXPECT_TRUE(same(pixels(i->pages[0].current.image), turned_));
  EXPECT_TRUE(same(pixels(i->pages[0].undo[0].image), mock_));
  for (std::size_t p = 1; p < 5; ++p) EXPECT_TRUE(same(pixels(i->pages[p].current.image), mock_));

  // What the program holds: Save writes the five pages, the first turned.
  key("ctrl+s");
  ASSERT_TRUE(eventually([&] { return shell("DISPLAY=" + display_ + " xdotool search --onlyvisible --pid " +
                                            std::to_string(app_) + " | wc -l") == "2"; }, 30s));
  key("Return");
  const fs::path folder = home_ / "Documents" / "Scanned" / scanner::test::today();
  auto pngs = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".png") found.push_back(e.path());
    return found;
  };
  ASSERT_TRUE(eventually([&] { return pngs().size() == 5; }, 60s)) << folder;
  // The first page has its own name's first file.
  auto first = scanner::test::read_png((folder / (i->pages[0].name + ".png")).string());
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.width, 2200u);
  EXPECT_EQ(first.height, 1700u);
  EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.end(), turned_->data()));

  // And its undo step came back too.
  ASSERT_TRUE(click_until(0, [&] { return index() && index()->pages[0].redo.size() == 1; }));
  EXPECT_TRUE(same(pixels(index()->pages[0].current.image), mock_));
}

TEST_F(KillTest, AKillAtAnyMomentLosesAtMostThePageBeingScanned) {
  start();
  scan_one();
  scan_one();
  struct Moment {
    const char* what;
    std::function<void()> act;  // starts the work; the kill follows at once
    bool may_add_a_page;
  };
  const std::vector<Moment> moments = {
      {"during a scan", [&] { key("ctrl+shift+s"); std::this_thread::sleep_for(150ms); }, true},
      {"while a new page is being written",
       [&] {
         key("ctrl+shift+s");
         // The page has arrived and its file is on its way to the disk.
         eventually([&] {
           std::error_code ec;
           for (const auto& e : fs::directory_iterator(*session(), ec))
             if (e.path().extension() == ".tmp") return true;
           return false;
         }, 30s);
       },
       true},
      {"during an edit", [&] { click_rotate(); std::this_thread::sleep_for(30ms); }, false},
      {"during a move", [&] { key("alt+Home"); }, false},
      {"during a save",
       [&] {
         key("ctrl+s");
         std::this_thread::sleep_for(800ms);
         key("Return");
         std::this_thread::sleep_for(100ms);
       },
       false},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    const std::vector<std::uint64_t> before = ids();
    ASSERT_FALSE(before.empty());
    m.act();
    restart();
    const std::vector<std::uint64_t> after = ids();
    // Every page that was safe is back; at most the one being scanned is not.
    EXPECT_TRUE(std::is_permutation(before.begin(), before.end(), after.begin(),
                                    after.begin() + static_cast<long>(std::min(before.size(), after.size()))) ||
                after.size() == before.size() + 1)
        << before.size() << " -> " << after.size();
    EXPECT_GE(after.size(), before.size());
    EXPECT_LE(after.size(), before.size() + (m.may_add_a_page ? 1 : 0));
    for (std::uint64_t id : before) EXPECT_NE(std::find(after.begin(), after.end(), id), after.end());
    expect_all_pages_intact();
    scan_one();  // the program works on after its restart
  }
  // A save killed half-way left a partial file: the next save removes it.
  const fs::path folder = home_ / "Documents" / "Scanned" / scanner::test::today();
  key("ctrl+s");
  std::this_thread::sleep_for(800ms);
  key("Return");
  auto partials = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind(".paperloom-", 0) == 0) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return partials() == 0; }, 60s));
}

}  // namespace
