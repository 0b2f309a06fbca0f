/*
 * Imports files into the batch on a worker thread, while every change to the batch happens on the
 * main loop. The worker reads each path in turn and posts each page, progress updates, a per-file
 * outcome and a final finish back through a Handoff. A shared Run holds the state both sides use,
 * so the worker can keep going after the controller is gone. Pages are inserted as they arrive and
 * tracked per file; file_done then keeps or removes each file whole, and finished reports the
 * result. A mutex-guarded counter limits how many posted pages are waiting to be inserted.
 */
#include "scanner/controllers/import_controller.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "scanner/base/i18n.h"
#include "scanner/base/worker.h"

namespace scanner {

namespace {

// Pages read but not yet in the batch: the reader waits beyond this, so a
// long document never sits in memory whole.
constexpr int kPagesInFlight = 3;
// Refusals named one by one in the closing message; the rest are counted.
constexpr std::size_t kRefusalsNamed = 5;

std::string display_name(const std::string& path) {
  // g_filename_display_basename turns a file-system path into its UTF-8 display form, which has to
  // be released with g_free.
  gchar* name = g_filename_display_basename(path.c_str());
  std::string out = name;
  g_free(name);
  return out;
}

}  // namespace

std::string imported_page_name(const std::string& path, int page) {
  std::string stem = display_name(path);
  const std::size_t dot = stem.rfind('.');
  // Only the last extension is dropped, and dot > 0 keeps a leading-dot name such as ".scan"
  // whole. For example, "scan.tar.gz" becomes "scan.tar".
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  // For example, page 2 gives "scan 2", while page 0 gives the bare stem.
  return page > 0 ? stem + " " + std::to_string(page) : stem;
}

std::string import_report_text(const ImportReport& report) {
  std::vector<std::string> lines;
  // The order is the cancel line, then the import summary, then the refusals. An import with no
  // cancel, no pages and no refusals yields "", which finished does not show.
  if (report.cancelled) lines.push_back(_("Import cancelled"));
  // With one file, that file is named; with several, only the number of files is given.
  if (report.pages > 0 && report.files.size() == 1)
    lines.push_back(format_message(ngettext("Imported %1$d page from %2$s", "Imported %1$d pages from %2$s",
                                            static_cast<unsigned long>(report.pages)),
                                   report.pages, report.files.front().c_str()));
  else if (report.pages > 0)
    lines.push_back(format_message(ngettext("Imported %1$d page from %2$d files", "Imported %1$d pages from %2$d files",
                                            static_cast<unsigned long>(report.pages)),
                                   report.pages, static_cast<int>(report.files.size())));
  // At most kRefusalsNamed lines go to refusals. Up to five refusals are all named. With more,
  // four are named and one line counts the rest; for example, 8 refusals give 4 names and "4 more
  // files could not be imported".
  const std::size_t named = report.refused.size() > kRefusalsNamed ? kRefusalsNamed - 1 : report.refused.size();
  for (std::size_t i = 0; i < named; ++i) lines.push_back(report.refused[i]);
  if (const std::size_t rest = report.refused.size() - named; rest > 0)
    lines.push_back(format_message(ngettext("%1$d more file could not be imported",
                                            "%1$d more files could not be imported", static_cast<unsigned long>(rest)),
                                   static_cast<int>(rest)));
  std::string text;
  // A newline goes before every line except the first.
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::string import_progress_text(const ImportProgress& progress) {
  // A single-file import shows no "n of m". file counts from 0, so one is added.
  if (progress.files <= 1) return format_message(_("Importing %1$s"), progress.name.c_str());
  return format_message(_("Importing %1$s (%2$d of %3$d)"), progress.name.c_str(), progress.file + 1, progress.files);
}

// One import: shared with its reader, which may outlive the controller.
struct ImportController::Run {
  std::vector<std::string> paths;
  CancelToken cancel;
  PageId anchor = 0;            // pages go before this page; 0: at the end
  std::vector<PageId> added;    // pages of the files that came in whole
  std::vector<PageId> current;  // pages of the file being read
  std::string failed;           // the current file could not be kept (memory)
  ImportReport report;
  // Pages handed to the main loop and not yet in the batch.
  std::mutex mutex;
  std::condition_variable cv;
  // The worker increments this before posting a page, and arrived decrements it on the main loop.
  // The worker waits while it is at kPagesInFlight or more.
  int in_flight = 0;
};

ImportController::ImportController(Workspace& workspace) : ws_(workspace) {
  actions_.add("open", [this] {
    // The dialog may answer after the controller is gone, so the callback checks the lifeline's
    // weak token before importing.
    ask_files.emit([this, alive = lifeline_.weak()](std::vector<std::string> paths) {
      if (alive.lock()) import_files(std::move(paths));
    });
  });
  actions_.add("cancel", [this] { cancel(); });
  update();
}

ImportController::~ImportController() {
  // The Run is shared with the worker, so stopping it here only sets its cancel token. The worker
  // keeps its own reference to the Run until it returns.
  lifeline_.cut();
  if (running_) running_->cancel.cancel();
}

bool ImportController::cancelling() const { return running_ && running_->cancel.cancelled(); }

bool ImportController::cancel() {
  // Returns false when nothing is running or a cancel has already been requested.
  if (!running_ || running_->cancel.cancelled()) return false;
  running_->cancel.cancel();
  // This wakes a worker that is waiting for room in in_flight, so it sees the cancel now rather
  // than at its next 50 ms timeout.
  running_->cv.notify_all();
  update();
  state_changed.emit();
  return true;
}

bool ImportController::import_files(std::vector<std::string> paths, int position) {
  // Returns false, doing nothing, while an import runs or when paths is empty.
  if (running_ || paths.empty()) return false;
  auto run = std::make_shared<Run>();
  run->paths = std::move(paths);
  // The anchor is held as a PageId, because positions shift while pages come in. An invalid
  // position, such as the default -1, leaves the anchor at 0, which means the end of the batch.
  if (ws_.batch->valid(position)) run->anchor = ws_.batch->page(position).id;
  running_ = run;
  progress_ = {0, static_cast<int>(run->paths.size()), display_name(run->paths.front()), 0.0};
  update();
  state_changed.emit();
  progress_changed.emit();

  Handoff back = lifeline_.handoff();
  ImportController* self = this;  // reached only through `back`
  // The limit is copied so that the worker never reads the controller's field.
  const std::uint64_t max_pixels = max_pixels_;
  run_in_thread("import", [run, back, self, max_pixels] {
    const int files = static_cast<int>(run->paths.size());
    // Cancellation is checked between files here; inside a file, import_file sees it through
    // options.cancel.
    for (int f = 0; f < files && !run->cancel.cancelled(); ++f) {
      const std::string& path = run->paths[static_cast<std::size_t>(f)];
      ImportOptions options;
      options.max_pixels = max_pixels;
      options.cancel = &run->cancel;
      // This runs on the worker for each page. It blocks while kPagesInFlight pages are posted but
      // not yet inserted, rechecking every 50 ms or when notified, and stops waiting once the
      // import is cancelled.
      options.page = [&](ImportedPage page) {
        {
          std::unique_lock lock(run->mutex);
          while (run->in_flight >= kPagesInFlight && !run->cancel.cancelled())
            run->cv.wait_for(lock, std::chrono::milliseconds(50));
          ++run->in_flight;
        }
        back.post([self, run, f, page = std::move(page)]() mutable { self->arrived(run, f, std::move(page)); });
      };
      options.progress = [&](int done, int total) {
        // This is the share of the whole import done so far: finished files plus the part of the
        // current one. For example, f = 1 of 3 files at page 2 of 4 gives (1 + 0.5) / 3 = 0.5. A
        // total of 0 is treated as 1.
        const double fraction = (f + static_cast<double>(done) / std::max(total, 1)) / files;
        back.post([self, run, f, files, fraction] {
          // A post from an earlier run that arrives after a newer run started is ignored.
          if (self->running_ != run) return;
          self->progress_ = {f, files, display_name(run->paths[static_cast<std::size_t>(f)]), fraction};
          self->progress_changed.emit();
        });
      };
      std::string refusal;
      bool stopped = false;  // cancelled before the file was read whole
      // A cancel is not a refusal. ImportError messages are used as they are, while memory and
      // other exceptions become a sentence that names the file.
      try {
        import_file(path, options);
      } catch (const ImportCancelled&) {
        stopped = true;
      } catch (const ImportError& e) {
        refusal = e.what();
      } catch (const std::bad_alloc&) {
        refusal = format_message(_("“%1$s” is too large for the memory left"), display_name(path).c_str());
      } catch (const std::exception& e) {
        refusal = format_message(_("“%1$s” cannot be imported: %2$s"), display_name(path).c_str(), e.what());
      }
      // This is posted after every file, whatever happened, so the main loop can keep or remove
      // the pages that arrived for it.
      back.post([self, run, f, stopped, refusal = std::move(refusal)]() mutable {
        self->file_done(run, f, stopped, std::move(refusal));
      });
    }
    // This is posted once the loop ends, either because of a cancel or after the last file.
    back.post([self, run] { self->finished(run); });
  });
  return true;
}

void ImportController::arrived(const std::shared_ptr<Run>& run, int file, ImportedPage page) {
  {
    std::lock_guard lock(run->mutex);
    // The slot is freed and the worker woken before the failed check, so the worker is never left
    // waiting on a page that will be dropped.
    --run->in_flight;
  }
  run->cv.notify_all();
  // A file that already failed is dropped whole anyway.
  if (!run->failed.empty()) return;
  Batch& batch = *ws_.batch;
  // After the last page this import brought in, else before the page they
  // were dropped on, else at the end.
  const std::vector<PageId>& last = run->current.empty() ? run->added : run->current;
  // For example, with the anchor at position 4 and nothing imported yet, the first page goes to 4
  // and the next ones to 5, 6, and so on. With no anchor, each page goes to batch.size().
  int position = last.empty() ? -1 : batch.position_of(last.back());
  if (position >= 0)
    ++position;
  else if (run->anchor && batch.position_of(run->anchor) >= 0)
    position = batch.position_of(run->anchor);
  else
    position = batch.size();
  const std::string& path = run->paths[static_cast<std::size_t>(file)];
  try {
    // The number in the page's name is its place within the current file, counting from 1. A
    // bad_alloc marks the file as failed, so its later pages are dropped at the check above.
    run->current.push_back(batch.insert(position, imported_page_name(path, static_cast<int>(run->current.size()) + 1),
                                        std::move(page.image), page.resolution));
  } catch (const std::bad_alloc&) {
    run->failed = format_message(_("“%1$s” is too large for the memory left"), display_name(path).c_str());
  }
}

void ImportController::file_done(const std::shared_ptr<Run>& run, int file, bool stopped, std::string refusal) {
  Batch& batch = *ws_.batch;
  // A memory failure recorded by arrived becomes the refusal when the worker reported none.
  if (refusal.empty()) refusal = std::move(run->failed);
  run->failed.clear();
  // A file is kept only if it was neither refused nor stopped by a cancel.
  const bool whole = refusal.empty() && !stopped;
  if (!whole) {
    // A file comes in whole or not at all.
    std::vector<int> positions;
    for (PageId id : run->current) positions.push_back(batch.position_of(id));
    batch.remove(positions);
    if (!refusal.empty()) run->report.refused.push_back(std::move(refusal));
  } else {
    const std::string& path = run->paths[static_cast<std::size_t>(file)];
    // A file with a single page gets the plain stem, without " 1".
    if (run->current.size() == 1) {
      const int position = batch.position_of(run->current.front());
      if (position >= 0) batch.rename(position, imported_page_name(path, 0));
    }
    run->report.files.push_back(display_name(path));
    run->report.pages += static_cast<int>(run->current.size());
    // The kept pages join added, and the last of them is where arrived places the next file's
    // first page.
    run->added.insert(run->added.end(), run->current.begin(), run->current.end());
  }
  // This is cleared either way, ready for the next file.
  run->current.clear();
}

void ImportController::finished(const std::shared_ptr<Run>& run) {
  // This is ignored unless this run is still the one running.
  if (running_ != run) return;
  running_.reset();
  run->report.cancelled = run->cancel.cancelled();
  std::vector<int> positions;
  // Pages the user removed in the meantime have no position and are skipped. The rest are sorted
  // before being emitted.
  for (PageId id : run->added)
    if (const int position = ws_.batch->position_of(id); position >= 0) positions.push_back(position);
  std::sort(positions.begin(), positions.end());
  update();
  state_changed.emit();
  if (!positions.empty()) imported.emit(positions);
  const std::string text = import_report_text(run->report);
  if (!text.empty()) ws_.tell(text);
}

void ImportController::update() {
  actions_.set_enabled("open", !running_);
  // Open is enabled only when idle, and cancel only while a run is going and has not yet been
  // cancelled.
  actions_.set_enabled("cancel", running_ && !running_->cancel.cancelled());
}

}  // namespace scanner
