// A private X screen for one end-to-end test: its own Xvfb (the server
// picks a free display number itself), a window manager (metacity) on it,
// as on every desktop, and the built program started there with a private
// home. Everything waits on conditions, never on fixed delays.
#pragma once

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace scanner::test {

// Polls `done` every 50 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

class PrivateScreen {
 public:
  // Starts Xvfb and the window manager; check ok() (error() says why not).
  PrivateScreen();
  ~PrivateScreen();
  PrivateScreen(const PrivateScreen&) = delete;
  PrivateScreen& operator=(const PrivateScreen&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

  // Runs xdotool on this screen; its output without the trailing newline.
  std::string xdotool(const std::string& args) const;

 private:
  std::string error_;
  std::string display_;
  GPid xvfb_ = 0, wm_ = 0;
};

// The built program with `--mock`, on a screen, with its own HOME and XDG
// folders under `home`. Extra environment entries ("NAME=value", or "NAME"
// to remove one) come last.
class Program {
 public:
  Program(const PrivateScreen& screen, const std::filesystem::path& home, std::vector<std::string> env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  GPid pid() const { return pid_; }
  // Waits until the main window is mapped and holds the keyboard focus;
  // its X window id, or empty.
  std::string wait_for_window(std::chrono::seconds timeout = std::chrono::seconds(60));
  // Number of the program's windows on screen (main window, dialogs).
  int windows() const;
  // Waits for the program to end: its exit status, or -1 after `timeout`.
  int wait_exit(std::chrono::seconds timeout);

 private:
  const PrivateScreen& screen_;
  GPid pid_ = 0;
};

}  // namespace scanner::test
