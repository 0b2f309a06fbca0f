// The batch kept on disk: one session folder under the state directory,
// owned by one running program at a time (a lock on the folder itself),
// holding one file per kept image and the index. Every file is reached
// through the folder's descriptor, and links are never followed. A writer thread writes images as they arrive and
// the index after them, so a page is safe once both are on disk; the main
// loop only queues work and never waits for the disk.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scanner/document/session_index.h"
#include "scanner/document/stored_image.h"
#include "scanner/document/page.h"

namespace scanner {

// Bytes of recently used page images kept in memory beyond the page on show.
inline constexpr std::size_t kImageCacheBytes = std::size_t{64} << 20;

// Makes every later write of any store fail with `error` (0: none); tests
// use it for a full disk.
void inject_store_write_error_for_testing(int error);

// Where sessions live: $XDG_STATE_HOME/paperloom, else ~/.local/state/paperloom.
std::string session_root();

// How keeping the batch on disk goes, reported from the writer thread.
struct StoreEvent {
  enum Kind { Kept, DiskFull, WriteFailed } kind = Kept;
  std::string message;  // the system's error for WriteFailed
};

// Pages read back from an earlier run.
struct RestoredPages {
  std::vector<Page> pages;
  int lost = 0;  // pages that could not be read back
  // The index could not be read: the pages are the session's image files in
  // the order they were made, without names or history.
  bool from_images = false;
  int beyond_limit = 0;  // pages after the first kMaxPages, left out
};

// An unsaved session that nobody owns, beside the one restored.
struct OtherSession {
  std::string name;       // the folder's name in the state folder
  std::int64_t modified;  // seconds since 1970
  int pages = 0;
};

// What is not on disk yet.
struct StorePending {
  int jobs = 0;  // images, words and indexes still to write
  // Why the writer makes no progress (the last failure), or Kept.
  StoreEvent problem;
};

class SessionStore : public ImageHome, public std::enable_shared_from_this<SessionStore> {
 public:
  struct Opened {
    std::shared_ptr<SessionStore> store;  // null: the batch stays in memory only
    std::string error;                    // why there is no store
    RestoredPages restored;
    std::vector<OtherSession> others;  // newest first
  };
  // Adopts the newest session that no running program owns (restoring its
  // pages) or starts a new one. Blocks on the disk: call off the main loop.
  static Opened open(const std::string& root, std::size_t cache_bytes = kImageCacheBytes);

  ~SessionStore() override;
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  // Called on the writer thread whenever the state of keeping changes.
  void set_on_event(std::function<void(const StoreEvent&)> callback);

  // Takes `image` into the session and queues its file.
  void keep(const StoredImagePtr& image);
  // Queues the file of a page's recognised words; the index that names `id`
  // comes after it. Removed once an index on disk no longer names it.
  void keep_text(std::uint64_t id, PageTextPtr words);
  // Queues the index; written after every image kept before it.
  void commit(SessionIndex index);
  // Waits until everything queued is on disk, at most `timeout`; true when it is.
  bool flush(std::chrono::milliseconds timeout);
  StorePending pending();
  // Ends the writer after flushing (at most `timeout`); with `discard` the
  // session folder is removed. Nothing is written afterwards.
  void close(bool discard, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Reads the image file through and checks its checksum. Blocks: workers only.
  bool verify(std::uint64_t id);

  // Brings the pages of the other session `name` into this one: their files
  // are linked (or copied) here, the other folder stays until an index of
  // this session names them (`drop_other` after the pages are in the batch).
  // Blocks: workers only.
  RestoredPages adopt_other(const std::string& name);
  // Removes the other session `name` once everything queued before is on
  // disk (adopted: after the index that names its pages).
  void drop_other(const std::string& name);

  // ImageHome
  ImagePtr read(std::uint64_t id) override;
  ImageCache& cache() override { return cache_; }
  void forget(std::uint64_t id) override;

  // For tests: the file of an image, of recognised words.
  std::string image_path(std::uint64_t id) const;
  std::string text_path(std::uint64_t id) const;

  struct Private;  // construction goes through open()
  SessionStore(const Private&, int root_fd, std::string root, std::string name, int dir_fd, int lock_fd,
               std::size_t cache_bytes);

 private:
  struct Job {
    std::weak_ptr<StoredImage> image;  // an image job
    bool is_index = false;
    SessionIndex index;
    std::uint64_t text_id = 0;  // a text job
    PageTextPtr text;
    std::string drop;  // another session to remove
  };

  void _run();
  void _write_index(const SessionIndex& index);
  void _collect(const std::set<std::uint64_t>& referenced, const std::set<std::uint64_t>& texts);
  void _report(StoreEvent event);
  void _remove_file(const std::string& name);
  friend class SessionOpener;

  const std::string folder_;
  const std::string name_;
  int root_fd_ = -1;  // the state folder
  int dir_fd_ = -1;   // this session's folder, locked
  int lock_fd_ = -1;  // its lock file, for file systems without folder locks
  ImageCache cache_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  bool busy_ = false;          // the writer holds a job
  bool stopping_ = false;
  bool closed_ = false;
  std::set<std::uint64_t> orphans_;  // handles gone, files not yet removed
  std::set<std::uint64_t> texts_;      // text files on disk
  std::function<void(const StoreEvent&)> on_event_;
  StoreEvent::Kind last_kind_ = StoreEvent::Kept;
  StoreEvent last_failure_;
  // Other sessions adopted, held locked until removed: name -> folder, lock.
  std::map<std::string, std::pair<int, int>> adopted_;
  std::thread writer_;
};

}  // namespace scanner
