// The GUI tests' one door into the window: the controllers it composes,
// its named widgets and its actions. Tests go through here, never through
// the window's fields, so the window can change inside without them.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include <memory>
#include <string>
#include <vector>

#include "scanner/controllers/export_controller.h"
#include "scanner/controllers/workspace.h"
#include "scanner/ui/window.h"
#include "scanner/ui/gobject_util.h"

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
  // The window's own key handling (before its widgets), as a key press would
  // reach it: true when the window used the key.
  bool press_key(guint keyval) const;
  // The grid reported page `index` as the one selected (-1: none).
  void page_selected(int index) const;
  // Sees every toast text before it is shown.
  void observe_toasts(std::function<void(const std::string&)> observer) const;
  // What the window's workers hold to reach it (cut once it is gone).
  scanner::Handoff handoff() const;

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
  // ---- export: saving, PDF, printing ----
  scanner::ExportController& exporter() const;
  // The GTK print job the window would run for these pages.
  static scanner::GObjectPtr<GtkPrintOperation> print_operation(std::vector<scanner::PageSnapshot> pages);
  // Selects these pages in the grid, as clicks would (empty: none).
  void select(const std::vector<int>& pages) const;
  // Answers the save dialog the way the user would: a real save starts.
  void save(const std::string& name, scanner::SaveFormat format = scanner::SaveFormat::Png,
            bool selected_only = false) const;

 private:
  // The action group and name of "prefix.name" as seen from the window.
  GActionGroup* group_of(const char* action, const char** name) const;

  scanner::ScannerWindow* window_;
};

// A real PNG save of the whole batch (a page is added when it has none)
// into the test's data folder, held on its worker until release() or the
// end of this object: a save under way, for as long as a test needs one.
class HeldSave {
 public:
  explicit HeldSave(const WindowProbe& probe);
  ~HeldSave();
  HeldSave(const HeldSave&) = delete;
  HeldSave& operator=(const HeldSave&) = delete;
  void release();

 private:
  struct Gate;
  std::shared_ptr<Gate> gate_;
};

}  // namespace testing_gui
