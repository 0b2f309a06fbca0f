// The main window: one class whose methods are spread over window*.cpp by
// concern (frame, devices, scan, edit, pages, save, print, preferences).
//
// The C++ object owns its AdwApplicationWindow in spirit: it is created with
// `new` (see create) and deletes itself when that GtkWindow is finalized.
// Destroying the window sets the stop event and drops every late callback.
//
// Fields and methods are public on purpose: the GUI tests drive the real
// window through them.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scanner/device/backend.h"
#include "scanner/document/batch.h"
#include "scanner/document/page.h"
#include "scanner/image/page_cleanup.h"
#include "scanner/export/save_files.h"
#include "scanner/config/settings.h"
#include "scanner/controllers/workspace.h"
#include "scanner/ui/compat.h"
#include "scanner/ui/gobject_util.h"

namespace testing_gui {
class WindowProbe;
}

namespace scanner {

class ActionGroup;
class CleanupCommands;
class PageList;
class PreviewArea;
class ExportController;
class ScannerWindow;

// Seconds between two listings of the scanner monitor.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{3000};

// A one-way event with a timed wait (set once, never cleared).
class StopEvent {
 public:
  void set();
  bool is_set() const { return set_.load(); }
  // True when the event is set, at once or before `timeout` passes.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

// The toast for a failed scan: "Scan failed: " and the message, said once.
std::string scan_failure_text(const std::string& message);

// How the window asks for scanners; get_devices in the program, a fake in tests.
using DeviceLister = std::function<std::vector<Device>(bool allow_mock)>;

// A handle that background threads use to reach the window: post() runs a
// callable with the window on the main loop, or drops it once the window is
// destroyed.
struct WindowRef {
  ScannerWindow* window = nullptr;
  AliveWeak alive;

  template <typename Fn>
  void post(Fn&& fn) const {
    run_on_main([w = window, a = alive, f = std::forward<Fn>(fn)]() mutable {
      if (a.lock()) f(*w);
    });
  }
};

// Connects a dialog's "response" to `fn(dialog, response)`; the callable is
// freed with the handler and does nothing once the window is gone.
template <typename Fn>
void on_response(AlertDialog* dialog, AliveWeak alive, Fn fn) {
  struct Closure {
    AliveWeak alive;
    Fn fn;
    static void call(AlertDialog* d, const char* response, gpointer data) {
      auto* self = static_cast<Closure*>(data);
      if (self->alive.lock()) self->fn(d, response);
    }
    static void destroy(gpointer data, GClosure*) { delete static_cast<Closure*>(data); }
  };
  g_signal_connect_data(dialog, "response", G_CALLBACK(&Closure::call), new Closure{std::move(alive), std::move(fn)},
                        &Closure::destroy, GConnectFlags(0));
}

// What the listing threads share with the window. Threads are detached and
// may outlive the window object, so they hold this by shared_ptr.
struct PollState {
  StopEvent stop;
  std::mutex lock;
  std::atomic<bool> busy{false};
  bool mock = false;
  DeviceLister list_devices;
  WindowRef window;
};

class ScannerWindow {
  friend class testing_gui::WindowProbe;

 public:
  // Builds the window; it deletes itself when its GtkWindow is finalized.
  static ScannerWindow* create(GtkApplication* app, bool mock = false,
                               DeviceLister list_devices = get_devices);
  ScannerWindow(GtkApplication* app, bool mock, DeviceLister list_devices);
  ~ScannerWindow();
  ScannerWindow(const ScannerWindow&) = delete;
  ScannerWindow& operator=(const ScannerWindow&) = delete;

  GtkWindow* window() const { return _window; }
  WindowRef _ref() const { return WindowRef{const_cast<ScannerWindow*>(this), _alive}; }

  // ---- widgets owned (through the GtkWindow's tree) ----
  GtkWindow* _window = nullptr;  // the AdwApplicationWindow
  // Owned reference to the window's content: the tree outlives the window's
  // dispose until the C++ side has let go of it (see ~ScannerWindow).
  GtkWidget* _content = nullptr;
  AdwToastOverlay* _toasts = nullptr;
  AdwWindowTitle* _title = nullptr;
  GListStore* _device_model = nullptr;  // owned reference
  GtkDropDown* _device_dropdown = nullptr;
  GtkWidget* _print_button = nullptr;
  GtkPaned* _paned = nullptr;
  std::unique_ptr<PageList> _pagelist;
  GtkWidget* _right_pane = nullptr;
  GtkStack* _stack = nullptr;
  AdwStatusPage* _empty_page = nullptr;  // the stack's "empty" child
  std::unique_ptr<PreviewArea> _preview;
  GtkWidget* _btn_undo = nullptr;
  GtkWidget* _btn_redo = nullptr;
  GtkWidget* _btn_rotate = nullptr;
  GtkWidget* _btn_rotate_ccw = nullptr;
  GtkWidget* _btn_autocrop = nullptr;
  GtkWidget* _btn_crop = nullptr;
  GtkWidget* _btn_contrast = nullptr;
  GtkWidget* _btn_delete = nullptr;
  GtkWidget* _btn_apply = nullptr;
  GtkWidget* _btn_cancel = nullptr;
  GtkPopover* _contrast_popover = nullptr;      // owned reference until attached
  GtkAdjustment* _contrast_adjustment = nullptr;  // owned reference
  // Actions live in the window's action map; these are borrowed.
  GSimpleAction* _act_scan = nullptr;
  GSimpleAction* _act_cancel_scan = nullptr;

  // ---- state (main loop only, except where noted) ----
  // What the controllers share: the pages, settings, selection, messages.
  Workspace _workspace;
  // The pages; the grid, saving, printing and export are its views.
  std::shared_ptr<Batch>& _batch = _workspace.batch;
  int _selected = -1;  // position of the page on show in _batch
  const bool _mock;
  std::vector<Device> _devices;
  std::optional<Device> _device;
  bool _devices_loaded = false;
  bool _devices_listed = false;  // a listing has been applied, found or not
  Settings& _settings = _workspace.settings;
  bool _close_after_save = false;
  // Closing the window with pages not yet on disk (window_session.cpp).
  bool _close_confirmed = false;   // the user chose to close anyway, or all is on disk
  bool _close_waiting = false;     // the user chose to wait
  guint _close_timer = 0;          // watches the writer while closing, 0 when none
  gint64 _close_started = 0;       // monotonic µs
  int _close_jobs = 0;             // queued when the close began
  AlertDialog* _close_dialog = nullptr;  // borrowed, while open
  GtkProgressBar* _close_progress = nullptr;
  std::string _restore_message;          // the toast of the restore
  std::vector<OtherSession> _other_sessions;
  guint _contrast_debounce = 0;  // timer source id, 0 when none
  bool _syncing_dropdown = false;
  // The contrast popover is open and no slider change has left its undo
  // entry yet; the first real change does.
  bool _contrast_entry_pending = false;
  bool _syncing_contrast = false;  // the slider is being set, not moved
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

  // Straighten, fine rotation, blank pages (window_cleanup.cpp).
  std::unique_ptr<CleanupCommands> _cleanup;

  // ---- background work ----
  AliveToken _alive = make_alive_token();  // reset on destroy
  std::shared_ptr<PollState> _poll_state;
  // Read by listing threads; they live in _poll_state so that a thread
  // outliving the window never touches freed memory.
  std::atomic<bool>& _busy;
  StopEvent& _poll_stop;
  std::mutex& _poll_lock;
  std::thread::id _monitor_thread;  // the detached monitor; empty with --mock

  // ---- sources, progress and cancel (window_feeder.cpp, window_progress.cpp) ----
  GtkWidget* _scan_button = nullptr;  // borrowed: the header's Scan, "Cancel" while scanning
  GtkDropDown* _source_dropdown = nullptr;  // borrowed
  GtkProgressBar* _progress = nullptr;      // borrowed
  std::string _sources_device;       // the device whose sources the dropdown shows
  std::vector<std::string> _sources;  // its "source" choices; empty: no choice
  std::vector<int> _resolutions;      // the resolutions it declares; empty: not known
  std::optional<ResolutionRange> _resolution_range;  // its range, when it declares one
  bool _syncing_sources = false;
  guint _pulse_timer = 0;  // timer source id while the height is unknown, 0 when none
  std::shared_ptr<ScanControl> _scan_control;  // of the running scan
  GObjectPtr<AdwToast> _page_toast;  // the "Added" toast while it shows
  // How the window asks a scanner for its sources and resolutions; tests replace it.
  std::function<ScannerChoices(const Device&)> _list_choices = get_choices;

  // ---- test hooks ----
  // Sees every toast text before it is shown (tests record them).
  std::function<void(const std::string&)> _toast_observer;

  // ---- frame (window.cpp) ----
  // Inserts a controller's actions under its prefix ("scan.start").
  void _insert_actions(const ActionGroup& actions);
  std::map<std::string, GActionGroup*> _action_groups;  // by prefix, borrowed from the controllers
  GSimpleAction* _add_action(const char* name, void (ScannerWindow::*callback)(GSimpleAction*, GVariant*));
  // Shows `message` at once, in place of the toast before it. With a
  // button, the button activates the window action `action`.
  // Returns the toast that shows it.
  AdwToast* _toast(const std::string& message, const char* button = nullptr, const char* action = nullptr);
  // The empty pane's texts: no scanner, nothing scanned, or nothing selected.
  void _update_empty_page();
  void _update_header_subtitle();
  void _update_scan_enabled();
  void _on_page_selected(int index);
  void _refresh_preview();
  gboolean _on_close_request(GtkWindow* window);
  void _on_destroy(GtkWidget* widget);
  gboolean _on_key_pressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                           GdkModifierType state);
  void _add_key_controller();
  GtkWidget* _build_content();
  void _build_preview();
  GtkWidget* _build_action_bar();
  GtkWidget* _build_headerbar();
  GtkWidget* _icon_button(const char* icon_name, const char* tooltip, void (ScannerWindow::*callback)(GtkButton*));
  // An icon button for the window action `action` ("win.undo").
  GtkWidget* _icon_button(const char* icon_name, const char* tooltip, const char* action);
  GtkWidget* _label_button(const char* label, void (ScannerWindow::*callback)(GtkButton*));
  void _on_realize(GtkWidget* widget);
  void _set_initial_split();

  // ---- commands, keys and focus (window_actions.cpp) ----
  // The accelerators of every window and application action.
  static void set_accels(GtkApplication* app);
  void _add_commands();
  // An action that runs a button command with no button.
  GSimpleAction* _add_command(const char* name, void (ScannerWindow::*command)(GtkButton*));
  void _set_action_enabled(const char* name, bool enabled);
  // Enables the page commands from the selection, the crop mode and the history.
  void _update_edit_actions();
  GtkWidget* _build_shortcuts_window();
  void on_rename(GtkButton* button);
  void on_close(GtkButton* button);
  // Keeps the keyboard focus in the window when its widget goes away.
  void _on_focus_changed(GObject* window, GParamSpec* pspec);
  // Focus to the preview when it shows a page, else to the grid's selected
  // page. `from_preview`: the preview is what lost it.
  void _focus_page(bool from_preview = false);
  // Moves the focus on when its widget can no longer hold it.
  void _keep_focus();

  // ---- scanner monitor and device choice (window_devices.cpp) ----
  void _start_monitor();
  static void _poll_loop(const std::shared_ptr<PollState>& state);
  void _poll_now();
  static void _poll_once(PollState& state);
  void _apply_devices(std::vector<Device> devices);
  void _on_dropdown_selected(GObject* dropdown, GParamSpec* pspec);

  // ---- scanning (window_scan.cpp) ----
  // The scanner access one scan uses; tests replace the pieces.
  struct ScanOps {
    std::function<void(const Device&, const ScanRequest&, const ScanCallbacks&, ScanControl*)> scan;
    std::function<void()> reinit;
    std::function<std::vector<Device>(bool allow_mock)> list_devices;
  };
  // How a scan ended; its pages went to the callbacks as they came.
  struct ScanOutcome {
    enum class End {
      Done,          // every page read (a feeder until it was empty)
      Failed,        // nothing arrived; `error` is the first failure's text
      Stopped,       // a failure after `pages` pages, at `sheet`
      Disconnected,  // the same, and the scanner is no longer listed
      Cancelled,
      FeederEmpty,
    };
    End end = End::Done;
    int pages = 0;
    int sheet = 0;
    std::string error;
  };
  static ScanOps _real_scan_ops();
  // One batch, retried once for a real scanner that is still listed after
  // re-initialising SANE, as long as no page has arrived.
  static ScanOutcome _scan_with_retry(const Device& device, const ScanRequest& request, const ScanOps& ops,
                                      const ScanCallbacks& callbacks, ScanControl* control);
  void on_scan(GSimpleAction* action, GVariant* parameter);
  static void _scan_worker(WindowRef ref, Device device, ScanRequest request, std::shared_ptr<ScanControl> control,
                           ArrivalCleanup cleanup);
  // One page has arrived (every sheet of a batch comes here on its own);
  // `page.image` null: a blank page left out.
  void _scan_ok(ArrivedPage page);
  void _scan_failed(std::string message);

  // ---- sources (window_feeder.cpp) ----
  GtkWidget* _build_source_choice();
  // Asks the current scanner for its sources and resolutions in the
  // background, once each time it becomes the current one.
  void _load_sources();
  void _apply_sources(const std::string& device, ScannerChoices choices);
  // What Preferences offers: the current scanner's resolutions, or the
  // common list while they are not known.
  std::vector<int> _offered_resolutions() const;
  bool _resolutions_known() const;
  void _on_source_selected(GObject* dropdown, GParamSpec* pspec);
  // The source the next scan asks for: the one shown, or the one remembered.
  std::string _chosen_source() const;
  ScanRequest _scan_request() const;
  // Contrast does not apply to black and white pages.
  void _update_contrast_sensitivity();

  // ---- progress and cancel (window_progress.cpp) ----
  // `content` with the progress bar over its top edge.
  GtkWidget* _with_progress_bar(GtkWidget* content);
  void _scan_started();
  void _scan_progress(ScanProgress progress);
  void _scan_finished(ScanOutcome outcome);
  // The toast of an arriving page. A batch keeps one such toast on show
  // and renames it for each new page, instead of queueing one per sheet.
  void _page_toast_show(const std::string& message);
  void on_cancel_scan(GSimpleAction* action, GVariant* parameter);
  // True when a running scan was told to stop.
  bool _cancel_scan();
  void _show_scan_button(bool scanning);
  void _stop_pulse();

  // ---- page editing (window_edit.cpp) ----
  bool _has_selected_page() const;
  // Shows the selected page's display image in the preview and its thumbnail.
  void _show_selected_page();
  void _push_undo();
  void _update_undo_sensitivity();
  // Runs `fn` with the selected page's image, at once or once it has been
  // read back from disk; nothing when the selection moved on meanwhile.
  void _with_selected_image(std::function<void(int position, const ImagePtr& image)> fn);
  // Replaces the selected page's image by `op` of it (one undo step). When
  // memory runs out the page stays as it was and the toast says `no_memory`
  // ("Not enough memory to rotate this page").
  void _edit_selected(const char* no_memory, std::function<ImagePtr(const ImagePtr&)> op);
  void on_undo(GtkButton* button);
  void on_redo(GtkButton* button);
  void on_rotate(GtkButton* button);
  void on_rotate_ccw(GtkButton* button);
  void on_autocrop(GtkButton* button);
  void on_crop(GtkButton* button);
  void _set_crop_mode(bool active);
  void _update_crop_buttons();
  void on_apply_crop(GtkButton* button);
  void _on_cancel_crop(GtkButton* button);
  std::pair<GtkPopover*, GtkAdjustment*> _build_contrast_popover();
  void _on_contrast(GtkButton* button);
  // Shows the page's contrast on the slider without counting it as a move.
  void _sync_contrast_slider();
  void _on_contrast_changed(GtkRange* scale);
  gboolean _apply_contrast_debounced();

  // ---- deleting and renaming (window_pages.cpp) ----
  void on_delete(GtkButton* button);
  void _delete_response(AlertDialog* dialog, const char* response, std::vector<int> indices);
  void _on_page_rename(int index);
  // A dialog with an entry holding `text`, confirmed by `accept_id` (Enter
  // activates it) and closed with "cancel"; rename and save both use it.
  std::pair<AlertDialog*, GtkEntry*> _build_entry_dialog(const std::string& heading, const std::string& body,
                                                         const std::string& text, const char* accept_id,
                                                         const char* accept_label);
  // Presents the dialog and gives the entry the focus once it is on screen.
  void _present_with_focus(AlertDialog* dialog, GtkEntry* entry);
  void _rename_response(AlertDialog* dialog, const char* response, int index, GtkEntry* entry);

  // ---- export: saving, PDF, printing (window_save.cpp, window_print.cpp) ----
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
  void _print(const std::vector<PageSnapshot>& pages);
  // The print job for these pages; empty when there is none. Kept apart
  // from running it so that tests can export the very same job to a file.
  static GObjectPtr<GtkPrintOperation> print_operation(std::vector<PageSnapshot> pages);
  static void draw_page(GtkPrintOperation* operation, GtkPrintContext* context, int page_nr,
                        const std::vector<PageSnapshot>& pages);

  // ---- the batch kept on disk (window_session.cpp) ----
  // Finds or starts the session on a worker; restored pages arrive later.
  void _open_session();
  void _session_opened(SessionStore::Opened opened);
  // New thumbnails for restored pages that lost theirs.
  void _make_thumbnails(std::vector<PageId> pages);
  void _on_store_event(const StoreEvent& event);
  // Reads every restored page's image through on a worker; damaged ones
  // are marked and named.
  void _check_restored(std::vector<std::pair<PageId, StoredImagePtr>> pages);
  void _restored_checked(std::vector<PageId> damaged);
  // Other unsaved sessions beside the restored one: bring back or discard.
  void _offer_other_sessions();
  void _other_sessions_response(const char* response);
  // Closing while pages are not on disk yet asks first (true: it asked or
  // waits; the window stays).
  bool _hold_close();
  void _ask_before_close();
  gboolean _close_tick();
  void _close_response(const char* response);
  void _finish_close();

  // ---- reordering (window_move.cpp) ----
  void _add_move_actions(GtkApplication* app);
  // Moves these pages so that the first lands at `to`; they end up selected.
  void _move_pages(const std::vector<int>& pages, int to);
  void _move_selected(int to);
  void _on_page_dropped(int page, int before);
  void on_move_left(GSimpleAction* action, GVariant* parameter);
  void on_move_right(GSimpleAction* action, GVariant* parameter);
  void on_move_to_start(GSimpleAction* action, GVariant* parameter);
  void on_move_to_end(GSimpleAction* action, GVariant* parameter);

  // ---- preferences (window_preferences.cpp) ----
  void on_preferences(GSimpleAction* action, GVariant* parameter);
};

}  // namespace scanner
