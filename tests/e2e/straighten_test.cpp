// Straightening from the keyboard, end to end: the built program, on its own
// X screen with a window manager, scans a mock page turned by 4 degrees from
// the fake libsane (FAKE_SANE_PAGE), Ctrl+L straightens it, Ctrl+S saves it.
// The preview is measured on screen until its bars are level, then the
// saved file is measured.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scanner/image/cleanup.h"
#include "scanner/image/ops.h"
#include "scanner/mock_scanner.h"
#include "support/process_util.h"
#include "support/test_pages.h"
#include "unit/png_read.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scanner::ImagePtr;

constexpr double kSkew = 4.0;

std::string shell(const std::string& command) {
  std::string out = scanner::test::shell(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(200ms);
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

void stop(GPid& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

ImagePtr as_image(const scanner::test::PngData& png) {
  const auto kind = png.channels() == 1 ? scanner::PixelKind::Gray8
                    : png.channels() == 3 ? scanner::PixelKind::RGB8
                                          : scanner::PixelKind::RGBA8;
  scanner::PixelBuffer pixels = scanner::alloc_pixels(png.bytes.size());
  std::copy(png.bytes.begin(), png.bytes.end(), pixels.get());
  return scanner::Image::wrap(static_cast<int>(png.width), static_cast<int>(png.height), kind, std::move(pixels));
}

// The mock page's grey bars and rules, in colour or grey: light grey, not paper.
bool bar_pixel(const std::uint8_t* p, int channels) {
  const int g = channels == 1 ? p[0] : (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
  if (channels >= 3 && (std::abs(p[0] - p[1]) > 12 || std::abs(p[1] - p[2]) > 12)) return false;
  return g >= 140 && g <= 222;
}

// Its own X screen with metacity, a private HOME, and the fake libsane in
// place of the real one.
class Straighten : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shell("command -v Xvfb").empty()) << "Xvfb is missing (scripts/install-deps.sh)";
    ASSERT_FALSE(shell("command -v metacity").empty()) << "metacity is missing (scripts/install-deps.sh)";
    ASSERT_FALSE(shell("command -v xdotool").empty()) << "xdotool is missing (scripts/install-deps.sh)";
    ASSERT_FALSE(shell("command -v import").empty()) << "ImageMagick's import is missing (scripts/install-deps.sh)";
    std::string templ = (fs::temp_directory_path() / "straighten-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    fs::create_directories(root_ / "home" / ".config");
    fs::create_directories(root_ / "lib");
    fs::create_symlink(FAKE_SANE_LIBRARY, root_ / "lib" / "libsane.so.1");

    // A number taken by another run at the same moment makes that Xvfb
    // exit at once: try the next.
    for (int n = 250; n < 350 && display_.empty(); ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists(socket)) continue;
      xvfb_ = spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, nullptr);
      bool exited = false;
      eventually([&] { return fs::exists(socket) || (exited = waitpid(xvfb_, nullptr, WNOHANG) == xvfb_); }, 20s);
      if (!exited && fs::exists(socket)) {
        display_ = ":" + std::to_string(n);
      } else {
        if (!exited) stop(xvfb_);
        xvfb_ = 0;
      }
    }
    ASSERT_FALSE(display_.empty()) << "no X server could be started";
    char** env = g_environ_setenv(g_get_environ(), "DISPLAY", display_.c_str(), TRUE);
    metacity_ = spawn({"metacity", "--sm-disable", "--replace"}, env);
    g_strfreev(env);
  }

  void TearDown() override {
    stop(app_);
    stop(metacity_);
    stop(xvfb_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start_program(const fs::path& page) {
    char** env = g_get_environ();
    const std::string home = (root_ / "home").string();
    for (auto [key, value] : std::vector<std::pair<const char*, std::string>>{
             {"HOME", home},
             {"XDG_CONFIG_HOME", home + "/.config"},
             {"XDG_DATA_HOME", home + "/.local/share"},
             {"XDG_CACHE_HOME", home + "/.cache"},
             {"DISPLAY", display_},
             {"GDK_BACKEND", "x11"},
             {"GSK_RENDERER", "cairo"},
             {"GTK_A11Y", "none"},
             {"NO_AT_BRIDGE", "1"},
             {"LD_LIBRARY_PATH", (root_ / "lib").string()},
             {"FAKE_SANE_PAGE", page.string()}})
      env = g_environ_setenv(env, key, value.c_str(), TRUE);
    app_ = spawn({SCANNER_BIN}, env);
    g_strfreev(env);
  }

  std::string xdotool(const std::string& args) { return shell("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null"); }
  void key(const std::string& keys) { xdotool("key --clearmodifiers " + keys); }
  int windows() {
    const std::string ids = xdotool("search --onlyvisible --pid " + std::to_string(app_));
    return ids.empty() ? 0 : static_cast<int>(std::count(ids.begin(), ids.end(), '\n')) + 1;
  }

  // The skew of the bars the preview shows now, and how many bar pixels it
  // saw; nothing while it shows no page.
  std::optional<double> preview_skew() {
    const fs::path shot = root_ / "shot.png";
    shell("DISPLAY=" + display_ + " import -window root " + shot.string() + " 2>/dev/null");
    const auto png = scanner::test::read_png(shot.string());
    if (!png.ok) return std::nullopt;
    const ImagePtr screen = as_image(png);
    // The preview fills the right half between the header bar and the action bar.
    const std::string geometry = xdotool("getwindowgeometry --shell " + window_);
    auto field = [&](const char* name) {
      const std::size_t at = geometry.find(std::string(name) + "=");
      return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + std::strlen(name) + 1);
    };
    const int x = field("X"), y = field("Y"), w = field("WIDTH"), h = field("HEIGHT");
    const scanner::Box region{std::max(0, x + w * 55 / 100), std::max(0, y + h * 15 / 100),
                              std::min(screen->width(), x + w * 97 / 100), std::min(screen->height(), y + h * 85 / 100)};
    if (region.width() <= 0 || region.height() <= 0) return std::nullopt;
    const int ch = screen->channels();
    long bars = 0;
    for (int py = region.top; py < region.bottom; ++py)
      for (int px = region.left; px < region.right; ++px) bars += bar_pixel(screen->pixel(px, py), ch);
    // The empty state's icon has a few thousand such pixels, a page tens of thousands.
    if (bars < 20000) return std::nullopt;
    return scanner::test::measure_skew(
        screen, [ch](const std::uint8_t* p) { return bar_pixel(p, ch); }, 8.0, 0.1, region);
  }

  fs::path root_;
  std::string display_, window_;
  GPid xvfb_ = 0, metacity_ = 0, app_ = 0;
};

TEST_F(Straighten, CtrlLLevelsAScannedPageTurnedByFourDegrees) {
  // The mock page turned by 4 degrees, as a feeder would skew it.
  const ImagePtr skewed = scanner::rotate_angle(scanner::_mock_scan(300, "Color"), kSkew);
  const fs::path page = root_ / "page.ppm";
  {
    std::ofstream out(page, std::ios::binary);
    out << "P6\n" << skewed->width() << " " << skewed->height() << "\n255\n";
    out.write(reinterpret_cast<const char*>(skewed->data()), static_cast<std::streamsize>(skewed->size_bytes()));
  }
  start_program(page);
  window_ = shell("DISPLAY=" + display_ + " timeout 60 xdotool search --sync --onlyvisible --name '^Paperloom$' | head -n 1");
  ASSERT_FALSE(window_.empty()) << "the window never showed";
  xdotool("windowactivate --sync " + window_);

  // Scan is on once the fake scanner is listed; each press waits for the page.
  std::optional<double> before;
  for (int attempt = 0; attempt < 6 && !before; ++attempt) {
    key("ctrl+shift+s");
    eventually([&] { return (before = preview_skew()).has_value(); }, 15s);
  }
  ASSERT_TRUE(before.has_value()) << "no page arrived";
  EXPECT_NEAR(*before, kSkew, 0.5) << "the measure must see the skew first";

  key("ctrl+l");
  std::optional<double> after;
  ASSERT_TRUE(eventually([&] { return (after = preview_skew()) && std::abs(*after) <= 0.3; }, 60s))
      << "the preview still shows " << (after ? *after : -99.0) << " degrees";

  // Saved, the page itself is level to a fifth of a degree, with paper in its corners.
  ASSERT_TRUE(eventually(
      [&] {
        key("ctrl+s");
        return eventually([&] { return windows() == 2; }, 2s);
      },
      60s));
  key("Return");
  const fs::path folder = root_ / "home" / "Documents" / "Scanned";
  auto saved = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
      if (e.path().extension() == ".png") return e.path();
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return saved().has_value(); }, 60s)) << folder;
  const auto png = scanner::test::read_png(saved()->string());
  ASSERT_TRUE(png.ok);
  const ImagePtr result = as_image(png);
  EXPECT_GT(result->width(), skewed->width());  // turned back into a larger box
  const int ch = result->channels();
  const scanner::Box inner{result->width() / 10, result->height() / 10, result->width() * 9 / 10,
                           result->height() * 9 / 10};
  const double level =
      scanner::test::measure_skew(result, [ch](const std::uint8_t* p) { return bar_pixel(p, ch); }, 1.0, 0.02, inner);
  EXPECT_NEAR(level, 0.0, 0.2);
  for (int k = 0; k < std::min(ch, 3); ++k) EXPECT_GT(result->pixel(1, 1)[k], 200) << "corner channel " << k;
}

}  // namespace
