// The GUI tests' one door into the window: the controllers it composes,
// its named widgets and its actions. Tests go through here, never through
// the window's fields, so the window can change inside without them.
#pragma once

#include <gtk/gtk.h>

#include "scanner/controllers/workspace.h"

namespace scanner {
class ScanController;
class CleanupController;
class PageBar;
class PageController;
class PageList;
class PreviewArea;
class ScannerWindow;
class SessionController;
class PageList;
class PreviewArea;
}

namespace testing_gui {

class WindowProbe {
 public:
  explicit WindowProbe(scanner::ScannerWindow* window) : window_(window) {}

  GtkWindow* window() const;
  scanner::Workspace& workspace() const;
  scanner::Batch& batch() const { return *workspace().batch; }

  // ---- scanning ----
  scanner::ScanController& scan() const;
  // The progress bar pulses: the page's height is not known.
  bool scan_pulsing() const;

  // The window's widget of that name (gtk_widget_set_name), or null.
  GtkWidget* widget(const char* name) const;
  // A detailed action as the window's widgets see it ("scan.start", "win.undo").
  bool action_enabled(const char* action) const;
  // Activates it as a button would; false when it is missing or disabled.
  bool activate(const char* action, GVariant* parameter = nullptr) const;

  // ---- the batch kept on disk and closing ----
  scanner::SessionController& session() const;

  // ---- pages: commands, clean-up, the grid and the preview ----
  scanner::PageController& page() const;
  scanner::CleanupController& cleanup() const;
  scanner::PageBar& page_bar() const;
  scanner::PageList& pagelist() const;
  scanner::PreviewArea& preview() const;
  // Selects page `index` in the grid alone and lets the window follow.
  void select_page(int index) const;

 private:
  scanner::ScannerWindow* window_;
};

}  // namespace testing_gui
