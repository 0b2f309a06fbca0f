// Encoding pages ahead on worker threads while one thread writes them in
// order: at most a few encoded pages are held at any time.
#include "scanner/export/pdf_export.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "scanner/document/page.h"
#include "scanner/ocr/recognizer.h"
#include "scanner/export/export_error.h"
#include "scanner/export/pdf_writer.h"
#include "scanner/export/save_files.h"
#include "scanner/base/version.h"

namespace scanner {

namespace {

// Pages encoded ahead of the one being written, on worker threads.
class EncodeAhead {
 public:
  // The worker count is the number of cores, but never more than there are pages. window_ bounds
  // how far encoding may run ahead of the writer: with 4 cores and 10 pages, 4 threads start and
  // window_ is 5, so pages 0 to 4 may be encoded before the writer takes page 0. With no pages, no
  // thread starts.
  EncodeAhead(const std::vector<PageSnapshot>& pages, const ImageOptions& options, CancelToken cancel)
      : pages_(pages), options_(options), cancel_(cancel) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>(cores, pages.size());
    window_ = threads + 1;
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  // Sets stop_ under the lock, wakes every worker and joins them all. It also runs when write_pdf
  // throws, so no worker outlives pages_ or this object.
  ~EncodeAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Page `index`'s image, waiting for it; pages must be taken in order.
  EncodedImage take(std::size_t index) {
    std::unique_lock lock(mutex_);
    // Cancel wins even when the page is already done.
    cv_.wait(lock, [&] { return done_.count(index) > 0 || cancelled(); });
    if (cancelled()) throw PdfCancelled();
    Slot slot = std::move(done_.at(index));
    done_.erase(index);
    // Advancing taken_ opens one more place in the window. The notify wakes a worker waiting for
    // that place.
    taken_ = index + 1;
    cv_.notify_all();
    // An encoding failure reaches the writer only at its own page, so every page before it is
    // still written first.
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(slot.image);
  }

 private:
  struct Slot {
    EncodedImage image;
    std::exception_ptr error;
  };

  bool cancelled() const { return cancel_.cancelled(); }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Polled: the cancel flag has no condition variable of its own.
      cv_.wait_for(lock, std::chrono::milliseconds(50),
                   [&] { return stop_ || cancelled() || (next_ < pages_.size() && next_ < taken_ + window_); });
      // A worker leaves once no page is left to claim, while other workers may still be encoding
      // theirs.
      if (stop_ || cancelled() || next_ >= pages_.size()) {
        // The writer may be waiting for a page no thread will encode now:
        // let it see the cancel.
        cv_.notify_all();
        return;
      }
      // wait_for also returns after its 50 ms timeout with the predicate false, so the window is
      // checked again here.
      if (next_ >= taken_ + window_) continue;
      // The index is claimed under the lock, so no two workers encode the same page.
      const std::size_t index = next_++;
      // Encoding runs without the lock, which lets the workers encode in parallel.
      lock.unlock();
      Slot slot;
      try {
        const PageSnapshot& page = pages_[index];
        slot.image = encode_image(display_image(load_page_image(*page.image, page.name), page.contrast), options_);
      } catch (...) {
        slot.error = std::current_exception();
      }
      lock.lock();
      // Pages finish out of order, so they are kept by index until the writer asks for each in
      // turn.
      done_.emplace(index, std::move(slot));
      cv_.notify_all();
    }
  }

  // A reference: the caller's pages must outlive this object. In write_pdf they do.
  const std::vector<PageSnapshot>& pages_;
  ImageOptions options_;
  CancelToken cancel_;
  std::size_t window_ = 1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t next_ = 0;   // next page to encode
  std::size_t taken_ = 0;  // pages handed to the writer
  std::map<std::size_t, Slot> done_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

PdfResult write_pdf(int fd, const std::vector<PageSnapshot>& pages, const PdfOptions& options, const PdfHooks& hooks) {
  auto check_cancel = [&] {
    if (hooks.cancel.cancelled()) throw PdfCancelled();
  };
  check_cancel();
  PdfResult result;
  std::vector<std::uint8_t> profile;
  // The profile is read in full before the writer is built. An unreadable or empty file therefore
  // throws ArchiveUnavailable before a single byte reaches fd.
  if (options.archive) {
    const std::string path = options.srgb_profile_path.empty() ? kDefaultSrgbProfile : options.srgb_profile_path;
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &data, &size, nullptr) || size == 0) {
      g_free(data);
      throw ArchiveUnavailable(ArchiveUnavailable::Need::Profile, path);
    }
    profile.assign(reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + size);
    g_free(data);
  }
  PdfWriter writer(fd, options.font_path.empty() ? glyphless_font_path() : options.font_path, std::move(profile));
  // Declared after the writer, so it is destroyed first and its threads are joined before the
  // writer goes away.
  EncodeAhead encoder(pages, options.images, hooks.cancel);
  const int total = static_cast<int>(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageSnapshot& page = pages[i];
    PageTextPtr text = page.text ? page.text->words : nullptr;
    if (hooks.text) {
      // The hook may block until recognition ends, so a cancel made meanwhile is checked right
      // after it returns.
      PageTextOutcome outcome = hooks.text(i);
      check_cancel();
      if (outcome.failed) result.pages_without_text.push_back(static_cast<int>(i));
      text = std::move(outcome.text);
    }
    EncodedImage image = encoder.take(i);
    // Words found on another image than the one shown would be misplaced.
    if (text && (text->width != image.width || text->height != image.height)) text = nullptr;
    // Page size in points comes from the pixel count and the page's dpi: 2480 pixels at 300 dpi
    // give 595.2 points.
    writer.add_page(image, points_from_pixels(image.width, page.dpi()),
                    points_from_pixels(image.height, page.dpi()), text.get());
    check_cancel();
    if (hooks.progress) hooks.progress(static_cast<int>(i) + 1, total);
  }
  PdfMetadata metadata;
  metadata.title = options.title;
  metadata.producer = options.producer.empty() ? std::string("Paperloom ") + VERSION : options.producer;
  // A created time of 0 means the moment of writing.
  metadata.created = options.created != 0 ? options.created : std::time(nullptr);
  writer.finish(metadata);
  result.pages = total;
  return result;
}

PdfResult write_pdf_new(const std::string& folder, const std::string& stem, const std::vector<PageSnapshot>& pages,
                        const PdfOptions& options, const PdfHooks& hooks) {
  PdfResult result;
  result.path = write_new_file(folder, stem, ".pdf", [&](const std::string& temp) {
    // Opened without O_CREAT, so this relies on the temporary file already existing.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    try {
      PdfResult written = write_pdf(fd, pages, options, hooks);
      result.pages = written.pages;
      result.pages_without_text = std::move(written.pages_without_text);
    } catch (...) {
      ::close(fd);
      throw;
    }
    // close can report a write error that surfaced late, so its result counts as a failure of the
    // save.
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category());
  });
  return result;
}

}  // namespace scanner
