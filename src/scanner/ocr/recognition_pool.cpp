// The recognition pool: a queue of wanted jobs, workers that take the first
// queued one, and results matched to the very image they were made from.
#include "scanner/ocr/recognition_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <map>

#include "scanner/document/page.h"
#include "scanner/ocr/recognizer.h"

namespace scanner {

struct RecognitionPool::Entry {
  enum class State { Queued, Running, Done };
  PageSnapshot page;  // its image is let go once done
  std::string language;
  // The key: this very image (ids are never reused, not even across runs).
  std::uint64_t key = 0;
  State state = State::Queued;
  std::atomic<bool> cancel{false};
  int waiters = 0;
  bool wanted = true;
  RecognitionResult result;

  bool matches(const PageSnapshot& other, const std::string& other_language) const {
    return other.image && key == other.image->id() && page.contrast == other.contrast &&
           page.dpi() == other.dpi() && language == other_language;
  }
};

namespace {

std::shared_ptr<RecognitionPool::Entry> make_entry(const PageSnapshot& page, const std::string& language) {
  auto e = std::make_shared<RecognitionPool::Entry>();
  e->page = page;
  e->page.text.reset();
  e->page.saved.reset();
  e->language = language;
  e->key = page.image->id();
  if (PageTextPtr known = page.words_for(language)) {
    e->state = RecognitionPool::Entry::State::Done;
    e->result.text = std::move(known);
    e->page.image.reset();
  }
  return e;
}

}  // namespace

RecognitionPool::RecognitionPool(int threads, RecognizeFn recognize) : recognize_(std::move(recognize)) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

RecognitionPool::~RecognitionPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const EntryPtr& e : entries_) e->cancel = true;
  }
  work_cv_.notify_all();
  done_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void RecognitionPool::set_on_result(std::function<void()> on_result) {
  std::lock_guard lock(mutex_);
  on_result_ = std::move(on_result);
}

RecognitionPool::EntryPtr RecognitionPool::find_locked(const PageSnapshot& page, const std::string& language) const {
  for (const EntryPtr& e : entries_)
    if (e->matches(page, language)) return e;
  return nullptr;
}

void RecognitionPool::want(const std::vector<PageSnapshot>& pages, const std::string& language) {
  bool added = false;
  {
    std::lock_guard lock(mutex_);
    for (const EntryPtr& e : entries_) e->wanted = false;
    std::vector<EntryPtr> kept;
    for (const PageSnapshot& page : pages) {
      if (!page.image) continue;
      EntryPtr e = find_locked(page, language);
      if (e && e->wanted) continue;  // listed twice
      if (!e) {
        e = make_entry(page, language);
        entries_.push_back(e);
        added = added || e->state == Entry::State::Queued;
      }
      e->wanted = true;
      kept.push_back(e);
    }
    for (const EntryPtr& e : entries_) {
      if (e->wanted) continue;
      if (e->waiters > 0) {
        kept.push_back(e);
      } else if (e->state == Entry::State::Running) {
        e->cancel = true;  // the worker drops it when Tesseract gives up
      }
    }
    // Queue order: what someone waits for, then the order of `pages`.
    std::stable_partition(kept.begin(), kept.end(), [](const EntryPtr& e) { return e->waiters > 0; });
    entries_ = std::move(kept);
  }
  if (added) work_cv_.notify_all();
}

std::optional<RecognitionResult> RecognitionPool::result(const PageSnapshot& page,
                                                        const std::string& language) const {
  std::lock_guard lock(mutex_);
  EntryPtr e = find_locked(page, language);
  if (!e || e->state != Entry::State::Done) return std::nullopt;
  return e->result;
}

std::optional<RecognitionResult> RecognitionPool::wait(const PageSnapshot& page, const std::string& language,
                                                      const CancelToken& cancel) {
  if (!page.image) return std::nullopt;
  std::unique_lock lock(mutex_);
  EntryPtr e = find_locked(page, language);
  if (!e) {
    e = make_entry(page, language);
    e->wanted = false;  // only for this waiter
    entries_.insert(entries_.begin(), e);
    work_cv_.notify_one();
  } else if (e->state == Entry::State::Queued) {
    // The page someone waits for goes first.
    entries_.erase(std::find(entries_.begin(), entries_.end(), e));
    entries_.insert(entries_.begin(), e);
  }
  ++e->waiters;
  // The cancel token is polled: it belongs to the caller and does not
  // wake this condition variable.
  while (e->state != Entry::State::Done && !cancel.cancelled() && !stopping_)
    done_cv_.wait_for(lock, std::chrono::milliseconds(50));
  --e->waiters;
  std::optional<RecognitionResult> out;
  if (e->state == Entry::State::Done) out = e->result;
  if (!e->wanted && e->waiters == 0) {
    auto it = std::find(entries_.begin(), entries_.end(), e);
    if (it != entries_.end()) entries_.erase(it);
    e->cancel = true;
  }
  return out;
}

std::size_t RecognitionPool::pending() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(), [](const EntryPtr& e) { return e->state != Entry::State::Done; }));
}

std::size_t RecognitionPool::waiting() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const EntryPtr& e : entries_) n += static_cast<std::size_t>(e->waiters);
  return n;
}

PageText RecognitionPool::run(const Entry& entry) {
  if (recognize_) return recognize_(entry.page, entry.language, entry.cancel);
  // One engine per language on this thread: loading one takes a while.
  thread_local std::map<std::string, std::unique_ptr<Recognizer>> engines;
  std::unique_ptr<Recognizer>& engine = engines[entry.language];
  if (!engine) engine = std::make_unique<Recognizer>(entry.language);
  return engine->recognize(display_image(entry.page.image->load(), entry.page.contrast), entry.page.dpi(),
                           &entry.cancel);
}

namespace {
constexpr int kWorkerNice = 4;
}  // namespace

void RecognitionPool::worker() {
  // Batch scheduling, so that threads that wake up, such as the main loop,
  // are not kept waiting, and a slightly lower weight, so that the main loop
  // gets most of a core while both workers run. Only slightly: a high nice
  // value starves recognition whenever anything else runs, and the user may
  // be waiting for it in a save. Linux applies the nice value per thread.
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), getpriority(PRIO_PROCESS, 0) + kWorkerNice);
  std::unique_lock lock(mutex_);
  for (;;) {
    EntryPtr e;
    work_cv_.wait(lock, [&] {
      if (stopping_) return true;
      for (const EntryPtr& c : entries_)
        if (c->state == Entry::State::Queued) return true;
      return false;
    });
    if (stopping_) break;
    for (const EntryPtr& c : entries_)
      if (c->state == Entry::State::Queued) {
        e = c;
        break;
      }
    e->state = Entry::State::Running;
    lock.unlock();

    RecognitionResult result;
    bool cancelled = false;
    try {
      result.text = std::make_shared<PageText>(run(*e));
    } catch (const RecognitionCancelled&) {
      cancelled = true;
    } catch (const std::exception& ex) {
      result.error = ex.what();
    } catch (...) {
      result.error = "Text recognition failed";
    }

    lock.lock();
    std::function<void()> notify;
    if (cancelled && e->waiters == 0) {
      auto it = std::find(entries_.begin(), entries_.end(), e);
      if (it != entries_.end()) entries_.erase(it);
      continue;
    }
    if (cancelled) {
      // Cancelled by want() while someone waits: run it again.
      e->cancel = false;
      e->state = Entry::State::Queued;
      work_cv_.notify_one();
      continue;
    }
    e->result = std::move(result);
    e->state = Entry::State::Done;
    e->page.image.reset();  // the key is enough from now on
    done_cv_.notify_all();
    notify = on_result_;
    if (notify) {
      lock.unlock();
      notify();
      lock.lock();
    }
  }
}

}  // namespace scanner
