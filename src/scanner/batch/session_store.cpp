// Session folders: finding, locking, restoring, writing and removing them.
#include "scanner/batch/session_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include "scanner/batch/image_file.h"
#include "scanner/i18n.h"
#include "scanner/batch/text_file.h"

namespace scanner {

namespace {

// The index file. `open` reads it, and `_write_index` replaces it through a temporary file.
constexpr const char* kIndex = "index.json";
constexpr const char* kLock = "lock";
// Only folders with this prefix are considered as sessions. A damaged one is renamed with
// `kDamagedPrefix` in front, which takes it out of later scans.
constexpr const char* kSessionPrefix = "session-";
constexpr const char* kDamagedPrefix = "damaged-";
// A write that failed (a full disk, say) is tried again after this long.
constexpr std::chrono::milliseconds kRetryDelay{2000};

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// An errno of 0 becomes EIO, so a thrown error never reads as success. The writer classifies the
// code as disk full or failed.
[[noreturn]] void throw_errno(int error, const char* what) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(), what);
}

// An unreadable folder lists as empty. Names are sorted, so candidates with equal times keep name
// order in `open`.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Makes the renames in a folder durable. Failures are ignored.
void fsync_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes only the files directly inside, ignoring failures. The rmdir then fails quietly if
// anything is left.
void remove_folder(const std::string& dir) {
  for (const std::string& name : list_dir(dir)) g_unlink(join(dir, name).c_str());
  g_rmdir(dir.c_str());
}

// The lock of a session folder, or -1 when another program holds it (or the
// folder went away meanwhile).
int try_lock(const std::string& dir) {
  // The lock is an exclusive, non-blocking flock on "lock" inside the folder. The returned
  // descriptor must stay open for as long as the session is held, since closing it releases the
  // lock.
  const std::string path = join(dir, kLock);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  // Another program may have removed the folder between our open and lock.
  struct stat held {}, now {};
  // If the path now names a different file than the one locked, the lock protects nothing and is
  // given up.
  if (fstat(fd, &held) != 0 || ::stat(path.c_str(), &now) != 0 || held.st_ino != now.st_ino ||
      held.st_dev != now.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_text(const std::string& path, std::string& out) {
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &text, &size, nullptr)) return false;
  out.assign(text, size);
  g_free(text);
  return true;
}

// Files are named "<id>.img" and "<id>.txt". `open` parses the id back out of these names with
// strtoull.
std::string image_file(const std::string& folder, std::uint64_t id) { return join(folder, std::to_string(id) + ".img"); }
std::string text_file(const std::string& folder, std::uint64_t id) { return join(folder, std::to_string(id) + ".txt"); }

// `text` into `path` through a temporary file: synced, then renamed.
void write_file_synced(const std::string& path, const std::string& text) {
  // The temporary name is fixed as path + ".tmp". On a write or fsync error it is removed before
  // throwing. Leftover ".tmp" files are deleted when `open` restores the folder.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno(errno, "open");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      g_unlink(temp.c_str());
      throw_errno(error, "write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    g_unlink(temp.c_str());
    throw_errno(error, "fsync");
  }
  ::close(fd);
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw_errno(errno, "rename");
}

// Image handles of a restored session, one per id: two states naming the
// same image share it.
class Restorer {
 public:
  Restorer(std::shared_ptr<SessionStore> store) : store_(std::move(store)) {}

  // Memoises by id, failures included. A null handle is cached too, so an unreadable file is tried
  // only once, and every later state naming it also gets null.
  StoredImagePtr image(std::uint64_t id) {
    if (auto it = images_.find(id); it != images_.end()) return it->second;
    StoredImagePtr handle;
    try {
      const ImageFileInfo info = read_image_file_info(store_->image_path(id));
      handle = StoredImage::on_disk(id, info.width, info.height, info.kind, store_);
    } catch (const std::exception&) {
    }
    images_[id] = handle;
    return handle;
  }

  // A thumbnail is read fully into memory and marked written, so that `keep` never queues it
  // again. Id 0 means none.
  StoredImagePtr thumbnail(std::uint64_t id) {
    if (id == 0) return nullptr;
    try {
      StoredImagePtr handle = StoredImage::in_memory(read_image_file(store_->image_path(id)), id);
      handle->adopt(store_);
      handle->written();
      handle->keep_in_memory();
      return handle;
    } catch (const std::exception&) {
      return nullptr;  // made again from the page
    }
  }

  // The history as far back (or forward) as its files reach.
  std::vector<HistoryEntry> history(const std::vector<StateRecord>& states) {
    // Walks from the newest state, at the vector's back, and stops at the first unreadable image.
    // Everything beyond a gap is dropped. Example: undo [A, B, C] with B's file missing yields
    // [C].
    std::vector<HistoryEntry> out;
    for (auto it = states.rbegin(); it != states.rend(); ++it) {
      StoredImagePtr handle = image(it->image);
      if (!handle) break;
      out.push_back({handle, it->contrast});
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  std::shared_ptr<SessionStore> store_;
  std::map<std::uint64_t, StoredImagePtr> images_;
};

// The page's recognised words when they belong to its current state; a
// missing or damaged file only means recognising the page again.
KeptTextPtr restored_text(const SessionStore& store, const PageRecord& record) {
  // The words are kept only when both the image id and the contrast equal the current state
  // exactly. Any other text is left for recognition again.
  if (!record.text || record.text->image != record.current.image || record.text->contrast != record.current.contrast)
    return nullptr;
  std::string json;
  if (!read_text(store.text_path(record.text->file), json)) return nullptr;
  try {
    KeptText text{record.text->file,       record.text->image, record.text->contrast, record.text->resolution,
                  record.text->language, std::make_shared<const PageText>(page_text_from_json(json))};
    return std::make_shared<const KeptText>(std::move(text));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// `lost` counts pages the index could not parse plus pages whose current image cannot be read. Ids
// go to `reserve_batch_id` for every page and then for every image the index names, including
// images of pages dropped here.
RestoredPages restore(const std::shared_ptr<SessionStore>& store, const ParsedIndex& parsed) {
  RestoredPages out;
  out.lost = parsed.bad_pages;
  Restorer restorer(store);
  for (const PageRecord& record : parsed.index.pages) {
    reserve_batch_id(record.id);
    StoredImagePtr image = restorer.image(record.current.image);
    if (!image) {
      ++out.lost;
      continue;
    }
    Page page(record.name, image);
    page.id = record.id;
    page.contrast = record.current.contrast;
    page.resolution = record.resolution;
    page.version = record.version;
    page.undo_stack = restorer.history(record.undo);
    // Redo runs the other way: its top is the next state.
    page.redo_stack = restorer.history(record.redo);
    page.thumbnail = restorer.thumbnail(record.thumbnail);
    page.saved = record.saved;
    page.text = restored_text(*store, record);
    out.pages.push_back(std::move(page));
  }
  for (std::uint64_t id : referenced_images(parsed.index)) reserve_batch_id(id);
  return out;
}

// When nonzero, every write job fails with this errno before touching the disk.
std::atomic<int> g_injected_errno{0};

}  // namespace

struct SessionStore::Private {};

void inject_store_write_error_for_testing(int error) { g_injected_errno = error; }

// XDG_STATE_HOME counts only when absolute. A relative or empty value falls through to HOME, and
// an empty HOME falls through to GLib's home directory.
std::string session_root() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return join(state, "paperloom");
  const char* home = std::getenv("HOME");
  const std::string base = home && home[0] ? home : g_get_home_dir();
  return join(base, ".local/state/paperloom");
}

// First scans unowned session folders and restores the newest one. Only when there is none does it
// create a fresh folder. The returned store owns the lock descriptor in both cases.
SessionStore::Opened SessionStore::open(const std::string& root, std::size_t cache_bytes) {
  Opened out;
  if (g_mkdir_with_parents(root.c_str(), 0700) != 0) {
    out.error = std::system_category().message(errno);
    return out;
  }

  // Sessions no running program owns: restore the newest with pages; those
  // without pages (saved, emptied) are removed.
  struct Candidate {
    std::string dir;
    int fd;
    ParsedIndex parsed;
    std::int64_t mtime;
  };
  std::vector<Candidate> candidates;
  for (const std::string& name : list_dir(root)) {
    if (!starts_with(name, kSessionPrefix)) continue;
    const std::string dir = join(root, name);
    const int fd = try_lock(dir);
    if (fd < 0) continue;
    std::string text;
    struct stat st {};
    // Without a readable index there is nothing to restore, and the folder is deleted.
    if (!read_text(join(dir, kIndex), text)) {
      remove_folder(dir);
      ::close(fd);
      continue;
    }
    try {
      ParsedIndex parsed = index_from_json(text);
      // An index whose pages all failed to parse is still a candidate, so its loss can be
      // reported.
      if (parsed.index.saved || (parsed.index.pages.empty() && parsed.bad_pages == 0)) {
        remove_folder(dir);
        ::close(fd);
        continue;
      }
      ::stat(join(dir, kIndex).c_str(), &st);
      candidates.push_back({dir, fd, std::move(parsed), static_cast<std::int64_t>(st.st_mtime)});
    } catch (const std::exception&) {
      // Kept aside rather than deleted: the pixels are still in there.
      out.restored.damaged_index = true;
      g_rename(dir.c_str(), join(root, kDamagedPrefix + name).c_str());
      ::close(fd);
    }
  }
  // Newest first. The sort is stable, so equal times keep the sorted name order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  // Closing these descriptors releases their locks. Those folders stay on disk untouched.
  for (std::size_t i = 1; i < candidates.size(); ++i) ::close(candidates[i].fd);  // left for a later start

  if (!candidates.empty()) {
    Candidate& chosen = candidates.front();
    out.store = std::make_shared<SessionStore>(Private{}, chosen.dir, chosen.fd, cache_bytes);
    // Restoring needs the store to exist, because image handles refer to it. `damaged_index`, set
    // while scanning, is carried into the fresh result.
    out.restored = [&] {
      RestoredPages r = restore(out.store, chosen.parsed);
      r.damaged_index = out.restored.damaged_index;
      return r;
    }();
    // Files no page names any more (a kill between an index and the clean-up).
    std::set<std::uint64_t> referenced = referenced_images(chosen.parsed.index);
    const std::set<std::uint64_t> texts = referenced_texts(chosen.parsed.index);
    for (const std::string& name : list_dir(chosen.dir)) {
      // A name that is not numeric yields 0. "lock" and "index.json" match none of the suffixes
      // below and are kept.
      const std::uint64_t id = std::strtoull(name.c_str(), nullptr, 10);
      if (ends_with(name, ".tmp")) {
        g_unlink(join(chosen.dir, name).c_str());
      } else if (ends_with(name, ".img")) {
        if (!referenced.count(id)) g_unlink(join(chosen.dir, name).c_str());
      } else if (ends_with(name, ".txt")) {
        if (texts.count(id)) {
          // Known text files go into `texts_`, so the writer can delete them once a later index
          // stops naming them.
          out.store->texts_.insert(id);
        } else {
          g_unlink(join(chosen.dir, name).c_str());
        }
      }
    }
    // `committed_` starts as the restored index's images, as if that index had just been written.
    out.store->committed_ = std::move(referenced);
    return out;
  }

  // Up to five fresh folders. A failed mkdtemp ends the attempt at once, while a folder another
  // program locked first is left and a new name is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string templ = join(root, std::string(kSessionPrefix) + "XXXXXX");
    if (!g_mkdtemp_full(templ.data(), 0700)) {
      out.error = std::system_category().message(errno);
      return out;
    }
    const int fd = try_lock(templ);
    if (fd < 0) continue;  // taken away by another starting program
    out.store = std::make_shared<SessionStore>(Private{}, templ, fd, cache_bytes);
    out.error.clear();
    return out;
  }
  // Reached only when all five lock attempts failed.
  if (out.error.empty()) out.error = _("could not lock a session folder");
  return out;
}

// The writer thread starts at once and runs `_run` until `close`. The `Private` tag limits
// construction to `open`.
SessionStore::SessionStore(const Private&, std::string folder, int lock_fd, std::size_t cache_bytes)
    : folder_(std::move(folder)), lock_fd_(lock_fd), cache_(cache_bytes) {
  writer_ = std::thread(&SessionStore::_run, this);
}

// With a zero timeout, the flush inside `close` does not wait. A job the writer has already taken
// is finished, but jobs still queued are not written.
SessionStore::~SessionStore() { close(false, std::chrono::milliseconds(0)); }

void SessionStore::set_on_event(std::function<void(const StoreEvent&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_event_ = std::move(callback);
}

std::string SessionStore::image_path(std::uint64_t id) const { return image_file(folder_, id); }

std::string SessionStore::text_path(std::uint64_t id) const { return text_file(folder_, id); }

// The queue holds the image only weakly (`job.image.lock()` in `_run`). An image dropped before
// the writer reaches it is never written. Images already written, or arriving after `close` began,
// are ignored.
void SessionStore::keep(const StoredImagePtr& image) {
  if (!image) return;
  image->adopt(shared_from_this());
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || stopping_ || image->is_written()) return;
  queue_.push_back(Job{image, false, {}});
  cv_.notify_all();
}

// An id of 0 or missing words are ignored, as is anything arriving after `close`.
void SessionStore::keep_text(std::uint64_t id, PageTextPtr words) {
  if (id == 0 || !words) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || stopping_) return;
  Job job;
  job.text_id = id;
  job.text = std::move(words);
  queue_.push_back(std::move(job));
  cv_.notify_all();
}

// The index is queued by value. Of several indexes waiting at the front, only the newest gets
// written.
void SessionStore::commit(SessionIndex index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || stopping_) return;
  queue_.push_back(Job{{}, true, std::move(index)});
  cv_.notify_all();
}

// True once the queue is empty and the writer is idle. A failing job is put back at the front, so
// during a disk error this waits the full timeout and returns false.
bool SessionStore::flush(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return queue_.empty() && !busy_; });
}

// Order matters here. The writer is stopped and joined before the folder is removed and the lock
// released, so no write races the removal and no other program takes the folder while it is still
// being written.
void SessionStore::close(bool discard, std::chrono::milliseconds timeout) {
  if (!discard) flush(timeout);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    stopping_ = true;
    if (discard) queue_.clear();
  }
  cv_.notify_all();
  if (writer_.joinable()) {
    // The writer itself may hold the last reference: it cannot wait for itself.
    if (writer_.get_id() == std::this_thread::get_id()) {
      writer_.detach();
    } else {
      writer_.join();
    }
  }
  if (discard) remove_folder(folder_);
  // Closing the descriptor releases the flock, letting a later start take the folder.
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

ImagePtr SessionStore::read(std::uint64_t id) { return read_image_file(image_path(id)); }

// The image file is not deleted here. It goes only after the next successful index write that no
// longer names this id.
void SessionStore::forget(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  orphans_.insert(id);
}

// An event of the same kind as the last one reported is dropped. A failure retried every two
// seconds is therefore reported once. The callback is called outside the mutex, so it may call
// back into the store.
void SessionStore::_report(StoreEvent event) {
  std::function<void(const StoreEvent&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event.kind == last_kind_) return;
    last_kind_ = event.kind;
    callback = on_event_;
  }
  if (callback) callback(event);
}

// The index is written only after every job queued before it. The directory sync then makes the
// earlier image renames durable together with the index.
void SessionStore::_write_index(const SessionIndex& index) {
  if (const int injected = g_injected_errno.load()) throw_errno(injected, "write");
  write_file_synced(join(folder_, kIndex), index_to_json(index));
  // The renames of the image files before it reach the disk with this.
  fsync_dir(folder_);
}

namespace {

// Removes the files of those `ids` that `named` does not hold.
template <typename PathOf>
void remove_unnamed(std::set<std::uint64_t>& ids, const std::set<std::uint64_t>& named, PathOf path_of) {
  // Erases while iterating: `erase` returns the next valid iterator.
  for (auto it = ids.begin(); it != ids.end();) {
    if (named.count(*it)) {
      ++it;
      continue;
    }
    g_unlink(path_of(*it).c_str());
    it = ids.erase(it);
  }
}

}  // namespace

// Runs under `mutex_`. Only forgotten images are candidates for deletion, while any known words
// file may go.
void SessionStore::_collect(const std::set<std::uint64_t>& referenced, const std::set<std::uint64_t>& texts) {
  remove_unnamed(orphans_, referenced, [this](std::uint64_t id) { return image_path(id); });
  // Every words file is written before the index that names it.
  remove_unnamed(texts_, texts, [this](std::uint64_t id) { return text_path(id); });
}

// Takes one job at a time under the mutex and writes it outside the lock. It then records the
// result. A failure puts the job back at the front and waits `kRetryDelay` before the next try.
void SessionStore::_run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      // Stopping leaves any remaining jobs unwritten.
      if (stopping_) break;
      // Only the newest of several queued indexes needs writing.
      while (queue_.front().is_index &&
             std::any_of(queue_.begin() + 1, queue_.end(), [](const Job& j) { return j.is_index; }))
        queue_.pop_front();
      job = std::move(queue_.front());
      queue_.pop_front();
      // `busy_` keeps `flush` from returning while this job is written outside the lock.
      busy_ = true;
    }

    StoreEvent failure;
    bool ok = true;
    std::set<std::uint64_t> referenced, texts;
    try {
      if (job.is_index) {
        _write_index(job.index);
        referenced = referenced_images(job.index);
        texts = referenced_texts(job.index);
      } else if (job.text) {
        if (const int injected = g_injected_errno.load()) throw_errno(injected, "write");
        write_file_synced(text_path(job.text_id), page_text_to_json(*job.text));
      } else if (StoredImagePtr handle = job.image.lock()) {
        if (ImagePtr image = handle->unwritten()) {
          if (const int injected = g_injected_errno.load()) throw_errno(injected, "write");
          const std::string path = image_path(handle->id());
          const std::string temp = path + ".tmp";
          try {
            write_image_file(image, temp);
            if (std::rename(temp.c_str(), path.c_str()) != 0) throw_errno(errno, "rename");
          } catch (...) {
            g_unlink(temp.c_str());
            throw;
          }
        }
        handle->written();
      }
    } catch (const std::system_error& e) {
      ok = false;
      const int code = e.code().value();
      // ENOSPC and EDQUOT count as a full disk; every other system error counts as a failed write.
      failure.kind = code == ENOSPC || code == EDQUOT ? StoreEvent::DiskFull : StoreEvent::WriteFailed;
      failure.message = e.code().message();
    } catch (const std::bad_alloc&) {
      ok = false;
      failure = {StoreEvent::WriteFailed, _("not enough memory")};
    } catch (const std::exception& e) {
      ok = false;
      failure = {StoreEvent::WriteFailed, e.what()};
    }

    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
      // A words file is recorded only once written, so `_collect` removes only files that exist.
      if (ok && job.text) texts_.insert(job.text_id);
      // Collection follows only an index that reached the disk, so files the previous index named
      // stay until the new one is durable.
      if (ok && job.is_index) {
        committed_ = std::move(referenced);
        _collect(committed_, texts);
      } else if (!ok && !stopping_) {
        // Tried again first, before anything queued after it.
        queue_.push_front(std::move(job));
      }
    }
    // Wakes `flush` waiters to re-check the queue and `busy_`.
    cv_.notify_all();
    // Releases the job's references before the callback and the wait. After a failure the job has
    // already been moved back into the queue.
    job = Job{};
    _report(ok ? StoreEvent{} : failure);
    if (!ok) {
      // Everything stays queued (and in memory) until the disk takes it.
      std::unique_lock<std::mutex> lock(mutex_);
      // Waits the full delay unless `close` sets `stopping_`.
      cv_.wait_for(lock, kRetryDelay, [&] { return stopping_; });
      if (stopping_) break;
    }
  }
}

}  // namespace scanner
