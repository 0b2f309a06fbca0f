// The batch survives kill -9: the real program on its own X screen (with a
// window manager), driven by keys, killed at several moments and started
// again; the pages it brings back are checked pixel for pixel against the
// session folder and what it saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scanner/document/image_file.h"
#include "scanner/document/session_index.h"
#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "support/process_util.h"
#include "support/scanner_process.h"
#include "support/x_session.h"
#include "unit/png_read.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scanner::ImagePtr;
using scanner::test::eventually;
using scanner::test::ScannerProcess;
using scanner::test::XSession;
using scanner::test::XWindow;

// One X screen with a window manager; the program started, killed and
// started again on it with the same HOME.
class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "kill-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    home_ = templ;
    mock_ = scanner::_mock_scan(300, "Color");
    turned_ = scanner::rotate_cw(mock_);
  }

  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void start() {
    // Without XDG_STATE_HOME: the default place, ~/.local/state/paperloom.
    app_.emplace(screen_, ScannerProcess::Options{.args = {"--mock"}, .env = {"XDG_STATE_HOME"}, .home = home_});
    win_ = app_->wait_for_window();
    ASSERT_TRUE(win_) << "the window never showed";
  }

  void kill_program() {
    if (!app_) return;
    app_->signal(SIGKILL);
    EXPECT_TRUE(app_->wait_exit(30s).has_value());
    app_.reset();
  }

  void key(const std::string& keys) { ASSERT_TRUE(screen_.key(win_, keys)) << keys; }
  // The program's window other than the main one (the save dialog), once drawn.
  XWindow dialog() {
    for (const XWindow& w : app_->windows())
      if (w.id != win_.id && screen_.drawn(w)) return w;
    return {};
  }
  void save_by_keys() {
    key("ctrl+s");
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(dialog()); })) << "no save dialog";
    ASSERT_TRUE(screen_.key(dialog(), "Return"));
  }
  // The action bar's buttons, where the window lays them out: the panes
  // split in half, the button row 23 pixels above the bottom, 40 pixels
  // apart (0 Undo, 1 Redo, 2 Rotate clockwise).
  void click_button(int index) {
    const auto [width, height] = screen_.size(win_);
    screen_.click(win_, width / 2 + 28 + 40 * index, height - 23);
  }
  void click_rotate() { click_button(2); }
  bool click_until(int button, const std::function<bool()>& done) {
    // Long enough per try that a slow edit is never clicked twice.
    for (int attempt = 0; attempt < 4; ++attempt) {
      click_button(button);
      if (eventually(done, 20s)) return true;
    }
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
  // The folder is someone's while the lock on the folder itself is held.
  bool owned() const {
    auto folder = session();
    if (!folder) return false;
    const int fd = open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

  XSession screen_;
  fs::path home_;
  std::optional<ScannerProcess> app_;
  XWindow win_;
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
  save_by_keys();
  const fs::path folder = home_ / "Documents" / "Scanned" / scanner::test::today();
  auto pngs = [&] { return scanner::test::files_in(folder, ".png"); };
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

// What the user is promised: a kill loses at most the page being scanned
// and a page that arrived less than kSafeWithin ago. Nothing else: no page
// that was there before, and no page that arrived earlier.
constexpr auto kSafeWithin = 1s;

TEST_F(KillTest, AKillAtAnyMomentLosesAtMostThePageBeingScanned) {
  start();
  scan_one();
  scan_one();
  // The file of a new page on its way to the disk: the page has arrived.
  auto page_arrived = [&] {
    return eventually([&] {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(*session(), ec))
        if (e.path().extension() == ".tmp") return true;
      return false;
    }, 30s);
  };
  struct Moment {
    const char* what;
    std::function<void()> act;  // starts the work; the kill follows at once
    int new_pages_at_least, new_pages_at_most;
  };
  const std::vector<Moment> moments = {
      {"during a scan", [&] { key("ctrl+shift+s"); std::this_thread::sleep_for(150ms); }, 0, 1},
      {"while a page that just arrived is being written",
       [&] {
         key("ctrl+shift+s");
         ASSERT_TRUE(page_arrived());
       },
       0, 1},
      {"a moment after a page arrived",
       [&] {
         key("ctrl+shift+s");
         ASSERT_TRUE(page_arrived());
         std::this_thread::sleep_for(kSafeWithin);
       },
       1, 1},
      {"during an edit", [&] { click_rotate(); std::this_thread::sleep_for(30ms); }, 0, 0},
      {"during a move", [&] { key("alt+Home"); }, 0, 0},
      {"during a save",
       [&] {
         save_by_keys();
         std::this_thread::sleep_for(100ms);
       },
       0, 0},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    const std::vector<std::uint64_t> before = ids();
    ASSERT_FALSE(before.empty());
    m.act();
    restart();
    const std::vector<std::uint64_t> after = ids();
    // Every page that was there is back, and only as many new ones as promised.
    for (std::uint64_t id : before) EXPECT_NE(std::find(after.begin(), after.end(), id), after.end()) << id;
    EXPECT_GE(after.size(), before.size() + static_cast<std::size_t>(m.new_pages_at_least));
    EXPECT_LE(after.size(), before.size() + static_cast<std::size_t>(m.new_pages_at_most));
    expect_all_pages_intact();
    scan_one();  // the program works on after its restart
  }
  // A save killed half-way left a partial file: the next save removes it.
  const fs::path folder = home_ / "Documents" / "Scanned" / scanner::test::today();
  save_by_keys();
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
