// The application object, its About dialog, the style sheet and the entry.
#pragma once

#include <adwaita.h>

#include "scanner/ui/gobject_util.h"
#include "scanner/ui/window.h"

namespace scanner {

// Application-wide CSS: the coloured Scan and Save buttons, the grid spacing.
extern const char* const APP_CSS;

// Loads APP_CSS into one provider on the default display, for the process.
void _install_css();

// Applies the About data to an AdwAboutDialog or AdwAboutWindow.
void _configure_about(GObject* about);

class ScannerApp {
 public:
  explicit ScannerApp(bool mock = false, GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS);
  ~ScannerApp();
  ScannerApp(const ScannerApp&) = delete;
  ScannerApp& operator=(const ScannerApp&) = delete;

  AdwApplication* application() const { return _app.get(); }
  // g_application_run with exactly these arguments (no program name added).
  int run(int argc, char** argv);

  // The "activate" handler: the one window, built on the first activation.
  void activate(GApplication* app);
  void _on_about(GSimpleAction* action, GVariant* parameter);
  void _on_quit(GSimpleAction* action, GVariant* parameter);

  GObjectPtr<AdwApplication> _app;
  bool _mock;
  ScannerWindow* _window = nullptr;
  AliveWeak _window_alive;
  // How windows list scanners; tests replace it.
  DeviceLister _list_devices = get_devices;
};

// The process entry after the environment set-up: command line, style
// sheet, application, run. Returns the process status.
int app_main(int argc, char** argv);

}  // namespace scanner
