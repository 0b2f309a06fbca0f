// Scanning without widgets: the scanners there are and the one chosen, its
// sources, the scan itself with its retry, the pages it brings into the
// batch, progress and cancel. Its actions are "scan.start" and
// "scan.cancel"; the window's header, progress bar and toasts follow its
// signals.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scanner/base/cancel.h"
#include "scanner/base/main_loop.h"
#include "scanner/base/signal.h"
#include "scanner/controllers/action_group.h"
#include "scanner/controllers/workspace.h"
#include "scanner/device/device_source.h"
#include "scanner/document/separator.h"
#include "scanner/image/page_cleanup.h"

namespace scanner {

// Time between two listings of the scanner monitor.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{3000};

// How a scan ended; its pages went to the callbacks as they came.
struct ScanOutcome {
  enum class End {
    Done,          // every page read (a feeder until it was empty)
    Failed,        // nothing arrived; `failure` is the first failure
    Stopped,       // a failure after `pages` pages
    Disconnected,  // the same, and the scanner is no longer listed
    Cancelled,
    FeederEmpty,
  };
  End end = End::Done;
  int pages = 0;
  ScanFailure failure;  // what the user hears, for every end but Done
};

// One batch, retried once for a real scanner that is still listed after
// re-initialising the scanner library, as long as no page has arrived.
ScanOutcome scan_with_retry(const Device& device, const ScanRequest& request, const DeviceSource& devices,
                            const ScanCallbacks& callbacks, const CancelToken& cancel);

// What the user hears when a scan ends; empty when all went well.
std::string outcome_text(const ScanOutcome& outcome);

// The separator rule of the settings.
SeparatorRule separator_rule(const Settings& settings);

// "Scanning at 300 DPI, Color".
std::string scanning_text(const ScanRequest& request);
// What the window says while a scan runs: "Scanning page 3…", and how many
// pages of this scan are in the batch so far ("2 pages added"; "" for none).
std::string scanning_status_text(const ScanProgress& progress, bool cancelling);
std::string pages_added_text(int pages);

class ScanController {
 public:
  // `monitor` lists for the scanner monitor (a test's fake); by default
  // `devices.list`. The retry always asks `devices`.
  ScanController(Workspace& workspace, bool mock, DeviceSource devices,
                 std::function<std::vector<Device>()> monitor = {});
  ~ScanController();
  ScanController(const ScanController&) = delete;
  ScanController& operator=(const ScanController&) = delete;

  ActionGroup& actions() { return actions_; }
  // Scanning with the mock scanner alone (no monitor).
  bool mock() const { return mock_; }

  // Lists the scanners: with the mock scanner at once; else a monitor thread
  // lists them now and every POLL_INTERVAL until stop().
  void start();
  // The monitor stops and late results are dropped; a running scan is left
  // to end on its own.
  void stop();

  // ---- scanners ----
  const std::vector<Device>& devices() const { return devices_; }
  const std::optional<Device>& device() const { return device_; }
  // A listing has arrived, found or not.
  bool devices_listed() const { return devices_listed_; }
  // Some listing found a scanner ("No scanner" rather than "Looking for scanners…").
  bool devices_loaded() const { return devices_loaded_; }
  // A listing's result: the list, and the current scanner kept while listed.
  void apply_devices(std::vector<Device> devices);
  // The user picked the scanner at `position` of devices().
  void choose_device(std::size_t position);
  // Lists once more on a worker, unless a listing is under way or a scan runs.
  void poll_now();
  // The mutex a listing holds while it runs (tests wait for it to be free).
  std::mutex& listing_lock() { return poll_->lock; }
  // One listing on this thread, as the monitor's (dropped when busy or taken).
  void poll_once() { poll_once(*poll_); }

  // ---- sources and resolutions ----
  // The current scanner's "source" choices; empty: no choice.
  const std::vector<std::string>& sources() const { return sources_; }
  // Position of the chosen source in sources(), or -1.
  int source_index() const { return source_index_; }
  // The user picked a source; remembered for the scanner.
  void choose_source(std::size_t position);
  // The resolutions the current scanner declares; empty: not known.
  const std::vector<int>& resolutions() const { return resolutions_; }
  // What Preferences offers: the current scanner's resolutions, or the
  // common list while they are not known.
  std::vector<int> offered_resolutions() const;
  // What the next scan asks for.
  ScanRequest request() const;
  // How the controller asks a scanner for its choices (tests replace it).
  void set_choices(std::function<ScannerChoices(const Device&)> choices) { source_.choices = std::move(choices); }

  // ---- the scan ----
  bool busy() const { return poll_->busy; }
  // Cancel was asked and the scan has not ended yet.
  bool cancelling() const { return busy() && cancel_.cancelled(); }
  // Another long task (a save) keeps Scan off while it runs.
  void hold(bool held);
  // As "scan.start": nothing when busy or without a scanner.
  void start_scan();
  // As "scan.cancel"; true when a running scan was told to stop.
  bool cancel();
  // The page in progress and its fraction (-1 while its height is unknown).
  const ScanProgress& progress() const { return progress_; }
  // Pages this scan (or the last) put into the batch.
  int pages_added() const { return added_; }

  // ---- signals (main loop) ----
  Signal<> devices_changed;  // the list changed
  Signal<> state_changed;    // scanner, listing, busy or cancelling changed
  Signal<> sources_changed;  // sources() or source_index() changed
  Signal<> scan_started;
  Signal<> progress_changed;
  // A page went into the batch at this position.
  Signal<int> page_added;
  // The arrival clean-up left out a blank page.
  Signal<> blank_skipped;
  // A separator sheet was taken out; the next page starts a document.
  Signal<> separator_found;
  // The scan is over, just before its outcome is told.
  Signal<> scan_ended;

 private:
  // What listing threads share with the controller; they may outlive it.
  struct Poll {
    CancelToken stop;
    std::mutex lock;
    std::atomic<bool> busy{false};
    std::function<std::vector<Device>()> list;
    ScanController* owner = nullptr;  // reached only through `back`
    Handoff back;
  };
  static void poll_once(Poll& poll);
  void load_sources();
  void apply_sources(const std::string& device, ScannerChoices choices);
  bool resolutions_known() const;
  std::string chosen_source() const;
  // A sheet as the scan worker hands it over: a page for the batch, or a
  // separator sheet (with its barcode's text) that starts the next document.
  struct Sheet {
    ArrivedPage page;
    std::optional<std::string> separator;
  };
  void arrived(Sheet sheet);
  // Marks the page just appended at `position` as the start of a document
  // when a separator came before it or the document before is full.
  void mark_document(int position);
  void finished(ScanOutcome outcome);
  // Every enabled state, from the state.
  void update_actions();

  Workspace& ws_;
  const bool mock_;
  DeviceSource source_;
  ActionGroup actions_{"scan"};
  Lifeline lifeline_;
  std::shared_ptr<Poll> poll_ = std::make_shared<Poll>();

  std::vector<Device> devices_;
  std::optional<Device> device_;
  bool devices_listed_ = false;
  bool devices_loaded_ = false;

  std::string sources_device_;  // the scanner whose sources are known or asked for
  std::vector<std::string> sources_;
  int source_index_ = -1;
  std::vector<int> resolutions_;
  std::optional<ResolutionRange> resolution_range_;

  bool held_ = false;
  CancelToken cancel_;  // of the running (or last) scan
  // The run's separator rule, read when it starts; the barcode of the
  // separator the next page follows; what the run did.
  SeparatorRule separators_;
  std::optional<std::string> next_document_;
  int separators_found_ = 0;
  ScanProgress progress_;
  int added_ = 0;
};

}  // namespace scanner
