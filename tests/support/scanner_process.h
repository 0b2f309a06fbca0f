// The built `scanner` program running on a private X screen (x_session.h),
// with a private HOME and XDG folders, as a user starts it.
//
//   XSession screen;
//   ScannerProcess app(screen, {.args = {"--mock"}});
//   XWindow win = app.wait_for_window();   // "Paperloom", mapped and drawn
//   ...
//   EXPECT_EQ(app.wait_exit(30s), 0);
//
// A second ScannerProcess given the first one's home() sees the same
// settings and files, as after a restart. The destructor kills a program
// that still runs. When the test has failed by then, it keeps a picture of
// the screen in test-failures/ of the build folder and prints the
// program's standard error, so that a flaky failure can be read afterwards.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/x_session.h"

namespace scanner::test {

class ScannerProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    // Applied last: "NAME=value" sets, "NAME" unsets (e.g. GTK_A11Y).
    std::vector<std::string> env;
    // Empty: a fresh home, removed with this object; else this one, kept.
    std::filesystem::path home;
  };

  ScannerProcess(XSession& screen, Options options);
  explicit ScannerProcess(XSession& screen) : ScannerProcess(screen, Options{}) {}
  ~ScannerProcess();
  ScannerProcess(const ScannerProcess&) = delete;
  ScannerProcess& operator=(const ScannerProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }
  bool running();

  // The window titled `title` once it is mapped and has drawn its first
  // frame; an empty XWindow after `timeout`.
  XWindow wait_for_window(const std::string& title = "Paperloom", std::chrono::milliseconds timeout = 60s);
  // Its windows on screen now (main window, dialogs), bottom to top.
  std::vector<XWindow> windows();
  // Its pop-ups on screen now (menus, popovers).
  std::vector<XWindow> popups() { return screen_.popups(pid_); }
  // Its topmost window other than `main` (a dialog), or an empty XWindow.
  XWindow dialog(const XWindow& main);
  // Presses `keys` in `main` until a dialog shows, and returns it once
  // drawn. Save and Rename open theirs only once a scan has finished (they
  // are off while one runs), so this is how a user waits for a scan. A
  // further press only when no dialog came up within a while, so that a
  // slow dialog is not asked for twice.
  XWindow press_until_dialog(const XWindow& main, const std::string& keys,
                             std::chrono::milliseconds timeout = 120s);

  void signal(int signal_number);
  // Its exit status (128 + the signal when a signal ended it), or nullopt
  // when it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s);

  // What it wrote to standard output and standard error so far.
  std::string output() const;
  std::string errors() const;

 private:
  XSession& screen_;
  std::filesystem::path run_dir_, home_;
  bool own_home_ = false;
  pid_t pid_ = 0;
  std::optional<int> status_;
};

// The files in `folder` with `extension` (".png"); none when it is missing.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder, const std::string& extension);

// A new empty folder under the system's temporary folder, named
// `prefix`-XXXXXX; throws when none can be made.
std::filesystem::path temp_dir(const char* prefix);

}  // namespace scanner::test
