// What the controllers share: the batch, the user's settings, which pages
// are chosen, and the messages for the user. The window owns one and hands
// it to every controller; no controller knows another.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "scanner/base/signal.h"
#include "scanner/config/settings.h"
#include "scanner/document/batch.h"

namespace scanner {

// A message for the user. News passes as a toast; a failure stays on
// show until the user dismisses it or starts the next scan.
struct Notice {
  enum class Severity {
    Info,
    Failure,
    Recovery,  // what a failure on show said is over
  };
  std::string text;
  // An optional button and the detailed action it activates ("export.open-folder").
  std::string button;
  std::string action;
  // A message about the page that just arrived: a batch of pages keeps one
  // such toast and renames it, instead of queueing one per sheet.
  bool page_arrival = false;
  Severity severity = Severity::Info;
};

// The user's sentence for a failure to write the settings file.
std::string settings_error_text(const std::exception& error);

class Workspace {
 public:
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // ---- the pages ----
  std::shared_ptr<Batch> batch = std::make_shared<Batch>();

  // ---- the user's preferences (main loop only) ----
  Settings settings;
  // After a change to `settings` (the caller has saved them).
  Signal<> settings_changed;
  // Writes `settings` to the settings file; on failure tells the user why
  // and returns false (the settings stay in effect for this run).
  bool save_settings();

  // ---- what is chosen ----
  // The page on show (-1: none) and every chosen page, ascending (the grid
  // is their view). select() keeps them consistent and tells the others.
  int selected() const { return selected_; }
  const std::vector<int>& chosen() const { return chosen_; }
  void select(int page, std::vector<int> chosen);
  Signal<> selection_changed;

  // ---- scanning ----
  // A scan run ended, after its last page; how many pages it added.
  Signal<int> scan_run_ended;

  // ---- messages ----
  void tell(Notice notice) const { notices.emit(notice); }
  void tell(std::string text) const { tell(Notice{std::move(text)}); }
  // Something went wrong: the message stays until dismissed.
  void fail(std::string text) const { tell(Notice{std::move(text), {}, {}, false, Notice::Severity::Failure}); }
  Signal<const Notice&> notices;

 private:
  int selected_ = -1;
  std::vector<int> chosen_;
};

}  // namespace scanner
