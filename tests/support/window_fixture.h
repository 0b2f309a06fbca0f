// A real ScannerWindow for GUI tests, built inside a registered application
// without running it, with a scanner listing that the test controls.
#pragma once

#include <adwaita.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scanner/device/backend.h"
#include "scanner/ui/window.h"
#include "support/window_probe.h"

namespace testing_gui {

// What the window's listing threads see. Thread-safe; can hold listings in
// progress until released.
class FakeScanners {
 public:
  void set(std::vector<scanner::Device> devices);
  int calls() const;
  // While held, a listing blocks inside the lister.
  void hold();
  void release();
  // Waits (without the main loop) until `n` listings have started.
  bool wait_for_calls(int n, int timeout_ms = 10000);

  std::vector<scanner::Device> list(bool allow_mock);
  // A lister for the window that shares this state.
  static scanner::DeviceLister lister(const std::shared_ptr<FakeScanners>& self);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<scanner::Device> devices_;
  int calls_ = 0;
  bool held_ = false;
};

scanner::Device device(const std::string& name, const std::string& model = "");

class WindowFixture {
 public:
  // Without `mock` the window lists through `scanners` (empty at first);
  // with it, through the same fake, which answers allow_mock with the real
  // mock device (SANE is never touched).
  // `state_home` is the $XDG_STATE_HOME to use (kept afterwards); empty: a
  // fresh one of its own, removed with the fixture.
  explicit WindowFixture(bool mock = false, bool present = false, const std::string& state_home = "");
  ~WindowFixture();
  WindowFixture(const WindowFixture&) = delete;
  WindowFixture& operator=(const WindowFixture&) = delete;

  // Destroys the window now; `win` is gone afterwards.
  void destroy();
  // Waits until the window keeps its batch on disk.
  void wait_for_session();
  // The fixture's own $XDG_STATE_HOME (removed with it).
  std::string state_dir;
  bool window_alive() const { return gtk_window_ != nullptr; }
  WindowProbe probe() const { return WindowProbe(win); }

  GtkApplication* app = nullptr;
  std::shared_ptr<FakeScanners> scanners = std::make_shared<FakeScanners>();
  scanner::ScannerWindow* win = nullptr;
  std::vector<std::string> toasts;

 private:
  GtkWidget* gtk_window_ = nullptr;  // weak pointer, cleared on finalize
};

// Widget helpers.
bool visible(GtkWidget* widget);
bool sensitive(GtkWidget* widget);
bool action_enabled(scanner::ScannerWindow* win, const char* name);
// The scanner row as shown: the chosen scanner's name, or why there is none.
std::string scanner_shown(scanner::ScannerWindow* win);
std::string stack_child(scanner::ScannerWindow* win);
// Texts of every GtkLabel under `root` (as shown, markup removed).
std::vector<std::string> label_texts(GtkWidget* root);
// Toplevel windows of a given type that are currently open.
int count_toplevels(GType type);
// The visible toplevels of a given type, newest last.
std::vector<GtkWindow*> visible_toplevels(GType type);
// Appends a page to batch and grid, as a scan would (without selecting it).
void add_page(scanner::ScannerWindow* win, const std::string& name, scanner::ImagePtr image);
// The window's keyboard focus, or null.
GtkWidget* focus_of(scanner::ScannerWindow* win);
// Widgets of `type` under `root`, in tree order.
std::vector<GtkWidget*> descendants(GtkWidget* root, GType type);
// The alert dialogs on screen.
std::vector<scanner::AlertDialog*> open_dialogs();

}  // namespace testing_gui
