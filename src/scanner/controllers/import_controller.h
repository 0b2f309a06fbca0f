// Bringing pages in from files, without widgets: "import.open" asks the
// window for files, "import.cancel" stops a running import. Files are read
// on a worker one after the other; their pages go into the batch in order
// before the page they were dropped on (or at the end), each with its
// resolution, and from there to the session like scanned pages. A file
// comes in whole or not at all: one that cannot be read is named in the
// closing message and the others go on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scanner/base/cancel.h"
#include "scanner/base/main_loop.h"
#include "scanner/base/signal.h"
#include "scanner/controllers/action_group.h"
#include "scanner/controllers/workspace.h"
#include "scanner/document/import.h"

namespace scanner {

// What an import brought in and what it refused, for its closing message.
struct ImportReport {
  std::vector<std::string> files;    // display names of the files that came in
  int pages = 0;                     // their pages
  std::vector<std::string> refused;  // one sentence per refused file, naming it
  bool cancelled = false;
};
// "Imported 12 pages from contract.pdf", the refusals after it, one a line.
std::string import_report_text(const ImportReport& report);

// The name of a page of `path` (`page` counts from 1; 0: the file's only page).
std::string imported_page_name(const std::string& path, int page);

struct ImportProgress {
  int file = 0;        // the file being read, from 0
  int files = 0;
  std::string name;    // its display name
  double fraction = 0; // of the whole import
};
// "Importing contract.pdf (2 of 3)".
std::string import_progress_text(const ImportProgress& progress);

class ImportController {
 public:
  explicit ImportController(Workspace& workspace);
  // A running import is cancelled; its late pages are dropped.
  ~ImportController();
  ImportController(const ImportController&) = delete;
  ImportController& operator=(const ImportController&) = delete;

  // "import.open" (asks for files, then imports them at the end) and
  // "import.cancel".
  ActionGroup& actions() { return actions_; }
  const ActionGroup& actions() const { return actions_; }

  bool busy() const { return running_ != nullptr; }
  bool cancelling() const;
  const ImportProgress& progress() const { return progress_; }

  // Imports `paths` in order before the page at `position` (outside the
  // batch: at the end). False, and nothing done, while an import runs or
  // without files.
  bool import_files(std::vector<std::string> paths, int position = -1);
  // As "import.cancel"; true when a running import was told to stop.
  bool cancel();

  // ---- signals (main loop) ----
  // Ask the user for files; the window calls back with the chosen paths
  // (none: the dialog was dismissed).
  Signal<const std::function<void(std::vector<std::string>)>&> ask_files;
  // Busy or cancelling changed.
  Signal<> state_changed;
  Signal<> progress_changed;
  // The import ended; these are the positions of the pages it brought in.
  Signal<const std::vector<int>&> imported;

  // The pixel limit of each page (tests lower it).
  void set_max_pixels(std::uint64_t pixels) { max_pixels_ = pixels; }

 private:
  struct Run;
  void arrived(const std::shared_ptr<Run>& run, int file, ImportedPage page);
  // `stopped`: a cancel came before the file was read whole.
  void file_done(const std::shared_ptr<Run>& run, int file, bool stopped, std::string refusal);
  void finished(const std::shared_ptr<Run>& run);
  void update();

  Workspace& ws_;
  ActionGroup actions_{"import"};
  Lifeline lifeline_;
  std::shared_ptr<Run> running_;
  ImportProgress progress_;
  std::uint64_t max_pixels_ = kDefaultMaxImportPixels;
};

}  // namespace scanner
