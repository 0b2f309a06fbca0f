// A private X screen for tests that drive windows through the X server.
//
// Every test program that shows windows gets a screen of its own, so that no
// other test's window can take its clicks, keys or focus:
//
//   scanner::test::XSession screen;                // Xvfb + metacity (+ a bus)
//   scanner::test::ScannerProcess app(screen, {.args = {"--mock"}});
//   XWindow win = app.wait_for_window();           // mapped AND first frame drawn
//   screen.key(win, "ctrl+shift+s");               // focus via the WM, then type
//   screen.click(win, x, y);                       // content coordinates
//   ImagePtr shot = screen.capture(win);           // what the window shows
//   app.wait_exit(30s);                            // exit status, or nullopt
//
// XSession starts Xvfb on a display number it picks itself (-displayfd, so
// parallel runs never race for a number), optionally a private D-Bus session
// bus, then metacity, and returns once the window manager has taken the
// screen. Its destructor tears everything down; the servers also die with
// the test process (parent-death signal), so a crashed or killed test
// leaves nothing running. Constructors throw std::runtime_error with the
// servers' logs when something cannot start.
//
// Every wait polls a condition against a deadline; nothing sleeps for a
// fixed time. scanner_process.h starts the built program on a session.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scanner/image/image.h"

typedef struct _XDisplay Display;

namespace scanner::test {

using namespace std::chrono_literals;

// Polls `done` until it returns true or `timeout` passes; its last value.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s);
// Waits until `path` exists.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout = 30s);

// A top-level client window on the screen.
struct XWindow {
  unsigned long id = 0;
  std::string title;
  explicit operator bool() const { return id != 0; }
};

class XSession {
 public:
  struct Options {
    bool window_manager = true;  // metacity, as on every desktop
    bool compositing = true;     // GTK then draws client-side shadows
    bool dbus = false;           // a private session bus (AT-SPI, portals)
    int width = 1400, height = 900;
  };

  XSession() : XSession(Options{}) {}
  explicit XSession(Options options);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& display() const { return display_; }
  // The X server's process.
  pid_t server_pid() const { return xvfb_; }
  const std::string& bus_address() const { return bus_; }
  // The test's environment with this screen (and bus) in it, as
  // "NAME=value" entries for a child process.
  std::vector<std::string> environment() const;
  // Runs `command` with /bin/sh in environment(); its standard output
  // without the trailing line feed.
  std::string shell(const std::string& command) const;

  // Called over and over while the session waits for something: a test
  // that runs GTK in its own process passes its main-loop pump here, so
  // that its windows answer while xdotool or the window manager works.
  void set_idle(std::function<void()> idle) { idle_ = std::move(idle); }

  // Viewable client windows of process `pid`, bottom to top.
  std::vector<XWindow> windows(pid_t pid);
  // Its viewable pop-ups (menus, popovers): windows the manager does not manage.
  std::vector<XWindow> popups(pid_t pid);
  // Viewable, and GTK has finished drawing a frame on it (for windows
  // without GTK's frame counter: its pixels are not one flat colour).
  bool drawn(const XWindow& window);
  // The first window of `pid` titled `title` (any title if empty) once it
  // is drawn; an empty XWindow after `timeout`.
  XWindow wait_for_window(pid_t pid, const std::string& title = "", std::chrono::milliseconds timeout = 60s);
  // Asks the window manager to focus `window` and waits until it has.
  bool activate(const XWindow& window, std::chrono::milliseconds timeout = 10s);
  // Keys as xdotool names them ("ctrl+s Return"), typed on the real
  // keyboard into `window` after focusing it. xdotool's --window would
  // send synthetic events, which toolkits may treat differently.
  bool key(const XWindow& window, const std::string& keys);
  // Brings the window to the front, moves the real pointer to (x, y) of its
  // content (client-side shadows excluded) and runs xdotool `actions`
  // there, e.g. "click 1", "keydown ctrl click 1 keyup ctrl" or
  // "click --repeat 2 --delay 60 1".
  bool pointer(const XWindow& window, int x, int y, const std::string& actions);
  bool click(const XWindow& window, int x, int y, int button = 1) {
    return pointer(window, x, y, "click " + std::to_string(button));
  }
  // (x, y) of the window's content in screen coordinates, as xdotool's
  // mousemove takes them; nullopt when the window is gone.
  std::optional<std::pair<int, int>> on_screen(const XWindow& window, int x, int y);
  // Width and height of the content; {0, 0} when the window is gone.
  std::pair<int, int> size(const XWindow& window);
  // The content's pixels as RGB, or null when the window is gone.
  ImagePtr capture(const XWindow& window);
  // The whole screen as RGB.
  ImagePtr capture_screen();

 private:
  void teardown();
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  bool xdotool(const std::string& arguments);
  void start_xvfb(const Options& options);
  void start_bus();
  void start_window_manager(bool compositing);
  std::string logs() const;
  [[noreturn]] void fail(const std::string& what);

  std::filesystem::path dir_;  // logs of the servers
  std::string display_, bus_;
  pid_t xvfb_ = 0, bus_pid_ = 0, wm_ = 0;
  Display* x_ = nullptr;
  std::function<void()> idle_;
};

// Environment helpers shared with scanner_process.cpp.
// `changes` holds "NAME=value" to set and "NAME" to unset.
std::vector<std::string> with_changes(std::vector<std::string> env, const std::vector<std::string>& changes);

// Starts `argv` (searched in PATH) with `env`, standard output and error to
// the given files (empty: /dev/null). With `own_group` it leads a process
// group, so that what it starts can be ended with it. The child dies with
// the test process. Throws std::runtime_error when it cannot start.
pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::filesystem::path& out, const std::filesystem::path& err, bool own_group = false);
// Ends a child: SIGTERM, then SIGKILL when it has not ended within
// `grace`; always reaps it.
void end_child(pid_t pid, std::chrono::milliseconds grace = 5s, bool group = false);

}  // namespace scanner::test
