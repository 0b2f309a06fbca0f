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

#include "scanner/document/stored_image.h"
#include "scanner/document/page_text.h"

namespace scanner {

// One page to recognise: the stored image and contrast of a page (read
// back and made into the display image on the worker), its resolution and
// the language.
struct RecognitionJob {
  StoredImagePtr image;
  double contrast = 0.0;
  int resolution = 300;
  std::string language;
  // Words already found on this very image (kept with the batch): the job
  // is done from the start.
  PageTextPtr known;
};

// A finished job: the words, or a failure message (text is null then).
struct RecognitionResult {
  PageTextPtr text;
  std::string error;
};

// Recognises one job's display image; the pool's workers call it (tests and
// benchmarks may replace it). Throws RecognitionCancelled when `cancel` is set.
using RecognizeFn = std::function<PageText(const RecognitionJob& job, const std::atomic<bool>& cancel)>;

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

  // Keeps exactly these jobs: missing ones are queued in this order (or
  // done at once when their words are known), queued
  // or running jobs not among them are dropped or cancelled, and so are the
  // results of other jobs. A job that someone waits for is kept until then.
  void want(const std::vector<RecognitionJob>& jobs);

  // The result of a finished job that is still wanted.
  std::optional<RecognitionResult> result(const RecognitionJob& job) const;

  // Waits for the job (queued first, in front of the others, when it is not
  // known yet). Nothing when `cancel` became true first.
  std::optional<RecognitionResult> wait(const RecognitionJob& job, const std::atomic<bool>& cancel);

  // Jobs queued or running.
  std::size_t pending() const;
  // Callers inside wait().
  std::size_t waiting() const;

  struct Entry;

 private:
  using EntryPtr = std::shared_ptr<Entry>;

  EntryPtr find_locked(const RecognitionJob& job) const;
  void worker();
  PageText run(const RecognitionJob& job, const std::atomic<bool>& cancel);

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
