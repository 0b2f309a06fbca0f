// The main window: the frame that composes the controllers (scanning,
// page commands, clean-up, export, the session) with the widgets that show
// them. Its methods are spread over window*.cpp by the part they bind.
//
// The C++ object lives exactly as long as its AdwApplicationWindow: it is
// made by create() and deletes itself when that GtkWindow is finalized.
// Destroying the window cuts its lifeline: every late callback is dropped.
// Tests reach inside only through tests/support/window_probe.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scanner/base/main_loop.h"
#include "scanner/controllers/workspace.h"
#include "scanner/device/backend.h"
#include "scanner/ui/compat.h"
#include "scanner/ui/gobject_util.h"

namespace testing_gui {
class WindowProbe;
}

namespace scanner {

class ActionGroup;
class Banner;
class CleanupController;
class PageBar;
class PageController;
class PageList;
class PreviewArea;
class ExportController;
class ImportController;
class ScanController;
class SessionController;
class SessionDialogs;
struct Box;
struct PageSnapshot;
struct Question;
struct ScanProgress;
struct TextQuestion;

// How the window asks for scanners; get_devices in the program, a fake in tests.
using DeviceLister = std::function<std::vector<Device>(bool allow_mock)>;

class ScannerWindow {
  friend class testing_gui::WindowProbe;

 public:
  // Builds the window; it deletes itself when its GtkWindow is finalized.
  static ScannerWindow* create(GtkApplication* app, bool mock = false,
                               DeviceLister list_devices = get_devices);
  ScannerWindow(const ScannerWindow&) = delete;
  ScannerWindow& operator=(const ScannerWindow&) = delete;

  GtkWindow* window() const { return _window; }
  // Expires when the window is destroyed (this object goes soon after).
  AliveWeak alive() const { return _lifeline.weak(); }

 private:
  ScannerWindow(GtkApplication* app, bool mock, DeviceLister list_devices);
  ~ScannerWindow();

  // ---- widgets owned (through the GtkWindow's tree) ----
  GtkWindow* _window = nullptr;  // the AdwApplicationWindow
  // Owned reference to the window's content: the tree outlives the window's
  // dispose until the C++ side has let go of it (see ~ScannerWindow).
  GtkWidget* _content = nullptr;
  AdwToastOverlay* _toasts = nullptr;
  // Failures stay on show here until dismissed or the next scan.
  std::unique_ptr<Banner> _banner;
  GtkWidget* _announcer = nullptr;  // what a screen reader hears of toasts and failures (compat: announce)
  GListStore* _device_model = nullptr;  // owned reference
  GtkDropDown* _device_dropdown = nullptr;
  GtkLabel* _scanner_status = nullptr;  // "Looking for scanners…" / "No scanner" in the dropdown's place
  GtkWidget* _print_button = nullptr;
  GtkPaned* _paned = nullptr;
  std::unique_ptr<PageList> _pagelist;
  GtkWidget* _right_pane = nullptr;
  GtkStack* _stack = nullptr;
  AdwStatusPage* _empty_page = nullptr;  // the stack's "empty" child
  std::unique_ptr<PreviewArea> _preview;
  // Actions live in the window's action map; these are borrowed.

  // ---- state (main loop only, except where noted) ----
  // What the controllers share: the pages, settings, selection, messages.
  Workspace _workspace;
  // The pages; the grid, saving, printing and export are its views.
  Batch& batch() { return *_workspace.batch; }
  bool _syncing_dropdown = false;
  GObjectPtr<AdwToast> _current_toast;  // the toast on show; the next one replaces it
  gint64 _toast_frame = -1;             // the frame in which it was put on show
  gint64 _toast_hidden_at = 0;          // when the last dismissed toast is gone (monotonic µs)
  // How long a dismissed toast takes to slide away, with a margin.
  static constexpr gint64 kToastHideTime = 700'000;
  GWeakRef _last_focus;                 // the window's focus widget before the latest change
  gulong _focus_handler = 0;
  bool _moving_focus = false;
  bool _preview_wants_focus = false;  // it lost the focus to a passing "no page"
  // A text field has the focus: keys it uses itself (Delete, Ctrl+Z) stay its own.
  bool _text_has_focus = false;

  // The batch kept on disk and the close rule (window_session.cpp); the
  // dialogs hold on to the controller, so they go first.
  std::unique_ptr<SessionController> _session;
  std::unique_ptr<SessionDialogs> _session_dialogs;

  // ---- page commands and clean-up (window_pages.cpp) ----
  std::unique_ptr<PageController> _page;
  std::unique_ptr<CleanupController> _cleanup;
  std::unique_ptr<PageBar> _page_bar;  // the action bar under the preview
  // Builds both controllers and binds the window to them.
  void _add_page_commands();
  // The page commands' states changed: the preview's name, the focus.
  void _on_page_state();
  // Makes these pages the chosen ones (none: empty), keeping the page on
  // show when it stays the first.
  void _choose_pages(const std::vector<int>& pages);
  void _ask(const Question& question);
  void _ask_text(const TextQuestion& question);
  // For the window's other parts: the selected page shown again.
  void _show_selected_page();

  // ---- background work ----
  Lifeline _lifeline;  // cut on destroy

  // ---- scanning (window_scan.cpp: the widgets of ScanController) ----
  std::unique_ptr<ScanController> _scan;
  GtkWidget* _scan_button = nullptr;  // borrowed: the header's Scan, "Cancel" while scanning
  GtkDropDown* _source_dropdown = nullptr;  // borrowed
  // The bar that says what a running scan does: text, pages so far, progress.
  GtkWidget* _scan_status = nullptr;
  GtkLabel* _scan_status_text = nullptr;
  GtkLabel* _scan_count = nullptr;
  GtkProgressBar* _progress = nullptr;      // borrowed
  bool _syncing_sources = false;
  guint _pulse_timer = 0;  // timer source id while the height is unknown, 0 when none
  GObjectPtr<AdwToast> _page_toast;  // the "Added" toast while it shows
  void _bind_scan();
  // The row above the grid: which scanner, which source.
  GtkWidget* _build_scanner_row();
  GtkWidget* _build_device_choice();
  void _show_devices();
  void _on_dropdown_selected(GObject* dropdown, GParamSpec* pspec);
  GtkWidget* _build_source_choice();
  void _show_sources();
  void _on_source_selected(GObject* dropdown, GParamSpec* pspec);
  GtkWidget* _build_scan_status();
  void _show_scan_status();
  void _show_scan_button(bool scanning, bool cancelling);
  void _show_scan_progress(const ScanProgress& progress);
  void _stop_pulse();
  // The toast of an arriving page. A batch keeps one such toast on show
  // and renames it for each new page, instead of queueing one per sheet.
  void _page_toast_show(const std::string& message);

  // ---- test hooks ----
  // Sees every message (toast or banner) before it is shown (tests record them).
  std::function<void(const std::string&)> _toast_observer;

  // ---- frame (window.cpp) ----
  // Inserts a controller's actions under its prefix ("scan.start").
  void _insert_actions(const ActionGroup& actions);
  std::map<std::string, GActionGroup*> _action_groups;  // by prefix, borrowed from the controllers
  // A "win." action that runs `run`.
  void _add_action(const char* name, std::function<void()> run);
  // Shows `message` at once, in place of the toast before it. With a
  // button, the button activates the window action `action`.
  // Returns the toast that shows it.
  AdwToast* _toast(const std::string& message, const char* button = nullptr, const char* action = nullptr);
  // The empty pane's texts: no scanner, nothing scanned, or nothing selected.
  void _update_empty_page();
  // The scanner row's state: looking, none, or the scanners to choose from.
  void _update_scanner_status();
  // A notice of the workspace: a toast, or the banner for a failure.
  void _show_notice(const Notice& notice);
  void _on_page_selected(int index);
  void _refresh_preview();
  gboolean _on_close_request(GtkWindow* window);
  void _on_destroy(GtkWidget* widget);
  gboolean _on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                           GdkModifierType state);
  void _add_key_controller();
  GtkWidget* _build_content();
  void _build_preview();
  GtkWidget* _build_headerbar();
  void _on_realize(GtkWidget* widget);
  void _set_initial_split();
  // Start-up focus: Scan when it can scan, else the grid (again each time
  // the scanners change while the batch is empty and the focus is there).
  void _focus_start();

  // ---- keyboard focus (window_focus.cpp) ----
  // Keeps the keyboard focus in the window when its widget goes away.
  void _on_focus_changed(GObject* window, GParamSpec* pspec);
  // Focus to the preview when it shows a page, else to the grid's selected
  // page. `from_preview`: the preview is what lost it.
  void _focus_page(bool from_preview = false);
  // Moves the focus on when its widget can no longer hold it.
  void _keep_focus();

  // ---- dialogs (window_pages.cpp) ----
  // A dialog with an entry holding `text`, confirmed by `accept_id` (Enter
  // activates it) and closed with "cancel"; rename and save both use it.
  std::pair<AlertDialog*, GtkEntry*> _build_entry_dialog(const std::string& heading, const std::string& body,
                                                         const std::string& text, const char* accept_id,
                                                         const char* accept_label);
  // Presents the dialog and gives the entry the focus once it is on screen.
  void _present_with_focus(AlertDialog* dialog, GtkEntry* entry);

  // ---- export: saving, PDF, printing (window_save.cpp; the print job is ui/print_job) ----
  std::unique_ptr<ExportController> _export;
  int _follow_selection = 0;  // the batch observer that keeps the workspace's chosen pages
  // The progress bar under the preview during a PDF save, made on the first.
  struct SaveProgressUi {
    GtkWidget* revealer = nullptr;
    GtkProgressBar* bar = nullptr;
  };
  SaveProgressUi _save_progress;
  void _bind_export();
  void _show_save_dialog();
  void _build_save_progress();
  void _show_save_progress(int written, int total);
  void _open_folder(const std::string& folder);

  // ---- importing files (window_import.cpp) ----
  std::unique_ptr<ImportController> _import;
  // The progress bar with Cancel under the grid while an import runs.
  struct ImportUi {
    GtkWidget* revealer = nullptr;
    GtkProgressBar* bar = nullptr;
    GtkWidget* cancel = nullptr;
  };
  ImportUi _import_ui;
  void _add_import();
  // `grid` with the import bar under it; files dropped on the grid import.
  GtkWidget* _with_import_bar(GtkWidget* grid);
  void _show_import_progress();
  // The file chooser for "import.open"; `answer` gets the chosen paths.
  void _ask_import_files(const std::function<void(std::vector<std::string>)>& answer);

  // ---- the batch kept on disk (window_session.cpp) ----
  // Makes the session controller, wires it to the window and opens the session.
  void _add_session();

  // ---- preferences (window_preferences.cpp) ----
  void _show_preferences();
};

}  // namespace scanner
