// Background text recognition on a pool of worker threads, one page per
// thread at a time, with results kept for the exact image they came from.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scanner/base/cancel.h"
#include "scanner/document/page_snapshot.h"
#include "scanner/document/page_text.h"

namespace scanner {

// A job is one page of the batch (PageSnapshot) and a language: the page's
// stored image and contrast (read back and made into the display image on
// the worker) at its resolution. Words the page keeps from an earlier run on
// this very image (PageSnapshot::words_for) make it done from the start.

// A finished job: the words, or a failure message (text is null then).
struct RecognitionResult {
  PageTextPtr text;
  std::string error;
};

// Recognises one page's display image; the pool's workers call it (tests and
// benchmarks may replace it). Throws RecognitionCancelled when `cancel` is set.
using RecognizeFn =
    std::function<PageText(const PageSnapshot& page, const std::string& language, const std::atomic<bool>& cancel)>;

class RecognitionPool {
 public:
  // `threads` 0: one per core. Without `recognize`, Tesseract recognises the
  // job's display image, each worker keeping one engine per language.
  explicit RecognitionPool(int threads = 0, RecognizeFn recognize = {});
  // Cancels what runs and waits for the workers (recognition stops within
  // a text line).
  ~RecognitionPool();
  RecognitionPool(const RecognitionPool&) = delete;
  RecognitionPool& operator=(const RecognitionPool&) = delete;

  // Called on a worker thread after every finished job (not for cancelled
  // ones). The window posts it on to its main loop.
  void set_on_result(std::function<void()> on_result);

  // Keeps exactly these pages in `language`: missing ones are queued in this order (or
  // done at once when their words are known), queued
  // or running jobs not among them are dropped or cancelled, and so are the
  // results of other jobs. A job that someone waits for is kept until then.
  void want(const std::vector<PageSnapshot>& pages, const std::string& language);

  // The result of a finished job that is still wanted.
  std::optional<RecognitionResult> result(const PageSnapshot& page, const std::string& language) const;

  // Waits for the job (queued first, in front of the others, when it is not
  // known yet). Nothing when `cancel` was cancelled first.
  std::optional<RecognitionResult> wait(const PageSnapshot& page, const std::string& language,
                                        const CancelToken& cancel);

  // Jobs queued or running.
  std::size_t pending() const;
  // Callers inside wait().
  std::size_t waiting() const;

  struct Entry;

 private:
  using EntryPtr = std::shared_ptr<Entry>;

  EntryPtr find_locked(const PageSnapshot& page, const std::string& language) const;
  void worker();
  PageText run(const Entry& entry);

  RecognizeFn recognize_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;  // workers wait for jobs
  std::condition_variable done_cv_;  // waiters wait for results
  std::vector<EntryPtr> entries_;    // every wanted job, queued, running or done
  std::function<void()> on_result_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace scanner
