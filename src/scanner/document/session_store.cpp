// Session folders: finding, locking, restoring, writing and removing them.
// Every file is reached relative to a descriptor of its folder, opened
// without following links, so nothing outside the state folder is touched.
#include "scanner/document/session_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <utility>

#include "scanner/document/image_file.h"
#include "scanner/base/i18n.h"
#include "scanner/document/text_file.h"

namespace scanner {

namespace {

constexpr const char* kIndex = "index.json";
constexpr const char* kLock = "lock";
constexpr const char* kSessionPrefix = "session-";
constexpr const char* kDamagedPrefix = "damaged-";
// A write that failed (a full disk, say) is tried again after this long.
constexpr std::chrono::milliseconds kRetryDelay{2000};
// An index is a few hundred bytes per page: anything near this is not one.
constexpr off_t kMaxIndexBytes = off_t{64} << 20;
// Folders an older version put aside go after this many days.
constexpr std::int64_t kDamagedKeepSeconds = std::int64_t{30} * 24 * 3600;
// A thumbnail is about 90 pixels wide; a larger "thumbnail" is not decoded.
constexpr int kMaxThumbnailWidth = 512;
constexpr std::int64_t kMaxThumbnailPixels = std::int64_t{1} << 20;

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

[[noreturn]] void throw_errno(int error, const char* what) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(), what);
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> list_dir(int dir_fd) {
  std::vector<std::string> names;
  const int fd = ::dup(dir_fd);
  if (fd < 0) return names;
  DIR* d = fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// "<digits><suffix>": the id, or 0 when `name` is not of that form.
std::uint64_t id_of(const std::string& name, const char* suffix) {
  if (!ends_with(name, suffix)) return 0;
  const std::size_t digits = name.size() - std::strlen(suffix);
  if (digits == 0 || digits > 20) return 0;
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    id = id * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return id <= kMaxBatchId ? id : 0;
}

std::string image_name(std::uint64_t id) { return std::to_string(id) + ".img"; }
std::string text_name(std::uint64_t id) { return std::to_string(id) + ".txt"; }

// The names the store itself makes: only these are ever removed.
bool is_store_name(const std::string& name) {
  const std::string base = ends_with(name, ".tmp") ? name.substr(0, name.size() - 4) : name;
  return base == kIndex || base == kLock || id_of(base, ".img") != 0 || id_of(base, ".txt") != 0;
}

// Removes `name` from the folder when it is a regular file (a link or
// anything else is left alone).
void remove_regular(int dir_fd, const std::string& name) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    unlinkat(dir_fd, name.c_str(), 0);
}

// The store's own files, then the folder itself if nothing else is in it.
void remove_session(int root_fd, const std::string& name, int dir_fd) {
  for (const std::string& file : list_dir(dir_fd))
    if (is_store_name(file)) remove_regular(dir_fd, file);
  unlinkat(root_fd, name.c_str(), AT_REMOVEDIR);
}

// A folder of ours inside `parent_fd`: a real folder (no link) owned by
// this user. -1 otherwise.
int open_own_dir(int parent_fd, const std::string& name) {
  UniqueFd fd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return -1;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return -1;
  return fd.release();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A session folder locked for this program: the folder itself (flock on
// its descriptor, which no unlink can take away) and, for file systems
// without folder locks, a lock file inside.
struct Locked {
  UniqueFd dir, lock;
  explicit operator bool() const { return static_cast<bool>(dir); }
};

Locked lock_session(int root_fd, const std::string& name) {
  Locked out;
  UniqueFd dir(open_own_dir(root_fd, name));
  if (!dir) return out;
  if (flock(dir.get(), LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) return out;
  UniqueFd lock(::openat(dir.get(), kLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return out;
  // Another program may have removed or replaced the folder or the lock
  // file between our open and our lock.
  struct stat held_dir {}, now_dir {}, held_lock {}, now_lock {};
  if (fstat(dir.get(), &held_dir) != 0 || fstatat(root_fd, name.c_str(), &now_dir, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(held_dir, now_dir) || fstat(lock.get(), &held_lock) != 0 || !S_ISREG(held_lock.st_mode) ||
      fstatat(dir.get(), kLock, &now_lock, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(held_lock, now_lock))
    return out;
  out.dir = std::move(dir);
  out.lock = std::move(lock);
  return out;
}

// A small file of the folder, at most `limit` bytes; false when missing,
// not a regular file or too large.
bool read_small_file(int dir_fd, const std::string& name, off_t limit, std::string& out) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

// `text` into `name` through a temporary file: synced, then renamed.
void write_file_synced(int dir_fd, const std::string& name, const std::string& text) {
  const std::string temp = name + ".tmp";
  UniqueFd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw_errno(errno, "open");
  auto fail = [&](const char* what) {
    const int error = errno;
    fd.reset();
    unlinkat(dir_fd, temp.c_str(), 0);
    throw_errno(error, what);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail("fsync");
  fd.reset();
  if (renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) throw_errno(errno, "rename");
}

// What a session folder holds, read before it is adopted.
struct Contents {
  std::optional<ParsedIndex> parsed;  // none: no readable index
  std::vector<std::uint64_t> images;  // page images found without an index, by id
  std::int64_t modified = 0;
  int pages() const {
    return parsed ? static_cast<int>(parsed->index.pages.size()) + parsed->beyond_limit
                  : static_cast<int>(images.size());
  }
  // Nothing anyone would want back.
  bool empty() const {
    if (parsed) return parsed->index.saved || (parsed->index.pages.empty() && parsed->bad_pages == 0);
    return images.empty();
  }
};

// `modified`: the folder's time before it was locked (the lock file's
// creation changes it).
Contents read_contents(int dir_fd, std::int64_t modified) {
  Contents out;
  struct stat st {};
  out.modified = modified;
  std::string text;
  if (read_small_file(dir_fd, kIndex, kMaxIndexBytes, text)) {
    if (fstatat(dir_fd, kIndex, &st, AT_SYMLINK_NOFOLLOW) == 0) out.modified = st.st_mtime;
    try {
      ParsedIndex parsed = index_from_json(text);
      // An index whose every page is unreadable says less than the files.
      if (!parsed.index.pages.empty() || parsed.bad_pages == 0) {
        out.parsed = std::move(parsed);
        return out;
      }
    } catch (const std::exception&) {
      // Torn, not an index, or too big for memory: the image files still
      // hold every page.
    }
  }
  for (const std::string& name : list_dir(dir_fd)) {
    const std::uint64_t id = id_of(name, ".img");
    if (id == 0) continue;
    try {
      if (!read_image_file_info(dir_fd, name).thumbnail) out.images.push_back(id);
    } catch (const std::exception&) {
      // Not a whole image file: nothing to bring back from it.
    }
  }
  std::sort(out.images.begin(), out.images.end());
  if (out.images.size() > kMaxPages) out.images.resize(kMaxPages);
  return out;
}

// Page names as the scan gives them (yymmddHHMMSS), from a file's time.
std::string name_from_time(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d%H%M%S", &local);
  return text;
}

std::atomic<int> g_injected_errno{0};

}  // namespace

struct SessionStore::Private {};

// Image handles of a restored session, one per id: two states naming the
// same image share it, and so do pages naming the same thumbnail.
class SessionOpener {
 public:
  explicit SessionOpener(std::shared_ptr<SessionStore> store) : store_(std::move(store)) {}

  StoredImagePtr image(std::uint64_t id) {
    if (auto it = images_.find(id); it != images_.end()) return it->second;
    StoredImagePtr handle;
    try {
      const ImageFileInfo info = read_image_file_info(store_->dir_fd_, image_name(id));
      handle = StoredImage::on_disk(id, info.width, info.height, info.kind, store_);
    } catch (const std::exception&) {
    }
    images_[id] = handle;
    return handle;
  }

  StoredImagePtr thumbnail(std::uint64_t id) {
    if (id == 0) return nullptr;
    if (auto it = thumbnails_.find(id); it != thumbnails_.end()) return it->second;
    StoredImagePtr& handle = thumbnails_[id];
    try {
      const ImageFileInfo info = read_image_file_info(store_->dir_fd_, image_name(id));
      if (info.width > kMaxThumbnailWidth ||
          static_cast<std::int64_t>(info.width) * info.height > kMaxThumbnailPixels)
        return nullptr;  // not a thumbnail: made again from the page
      handle = StoredImage::in_memory(read_image_file(store_->dir_fd_, image_name(id)), id);
      handle->adopt(store_);
      handle->written();
      handle->keep_in_memory();
    } catch (const std::exception&) {
      // Made again from the page.
    }
    return handle;
  }

  // The history as far back (or forward) as its files reach.
  std::vector<HistoryEntry> history(const std::vector<StateRecord>& states) {
    std::vector<HistoryEntry> out;
    for (auto it = states.rbegin(); it != states.rend(); ++it) {
      StoredImagePtr handle = image(it->image);
      if (!handle) break;
      out.push_back({handle, it->contrast});
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

  // The page's recognised words when they belong to its current state; a
  // missing or damaged file only means recognising the page again.
  KeptTextPtr text(const PageRecord& record) {
    if (!record.text || record.text->image != record.current.image || record.text->contrast != record.current.contrast)
      return nullptr;
    std::string json;
    if (!read_small_file(store_->dir_fd_, text_name(record.text->file), kMaxIndexBytes, json)) return nullptr;
    try {
      KeptText text{record.text->file,       record.text->image, record.text->contrast, record.text->resolution,
                    record.text->language, std::make_shared<const PageText>(page_text_from_json(json))};
      return std::make_shared<const KeptText>(std::move(text));
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  RestoredPages restore(const Contents& contents) {
    RestoredPages out;
    if (contents.parsed) {
      const ParsedIndex& parsed = *contents.parsed;
      out.lost = parsed.bad_pages;
      out.beyond_limit = parsed.beyond_limit;
      for (const PageRecord& record : parsed.index.pages) {
        reserve_batch_id(record.id);
        StoredImagePtr image = this->image(record.current.image);
        if (!image) {
          ++out.lost;
          continue;
        }
        Page page(record.name, image);
        page.id = record.id;
        page.contrast = record.current.contrast;
        page.resolution = record.resolution;
        page.version = record.version;
        page.undo_stack = history(record.undo);
        // Redo runs the other way: its top is the next state.
        page.redo_stack = history(record.redo);
        page.thumbnail = thumbnail(record.thumbnail);
        page.saved = record.saved;
        page.starts_document = record.starts_document;
        page.text = text(record);
        out.pages.push_back(std::move(page));
      }
      for (std::uint64_t id : referenced_images(parsed.index)) reserve_batch_id(id);
      return out;
    }
    out.from_images = true;
    std::set<std::string> names;
    for (std::uint64_t id : contents.images) {
      reserve_batch_id(id);
      StoredImagePtr image = this->image(id);
      if (!image) continue;
      struct stat st {};
      std::string name = fstatat(store_->dir_fd_, image_name(id).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                             ? name_from_time(st.st_mtime)
                             : std::to_string(id);
      for (int n = 2; !names.insert(name).second; ++n) name = name.substr(0, 12) + " (" + std::to_string(n) + ")";
      Page page(name, image);
      out.pages.push_back(std::move(page));
    }
    return out;
  }

  // The ids of every image a restored handle uses.
  std::set<std::uint64_t> used() const {
    std::set<std::uint64_t> ids;
    for (const auto& [id, handle] : images_)
      if (handle) ids.insert(id);
    for (const auto& [id, handle] : thumbnails_)
      if (handle) ids.insert(id);
    return ids;
  }

  // Restores `contents` (of this store's folder) and lets the writer know
  // which files are there: all of them at start, or only `brought` (the
  // files another session's pages brought in), whose unused ones go.
  RestoredPages restore_here(const Contents& contents, const std::set<std::string>* brought = nullptr) {
    RestoredPages out;
    try {
      out = restore(contents);
    } catch (const std::bad_alloc&) {
      out = RestoredPages{};
      out.lost = contents.pages();
    }
    std::set<std::uint64_t> images, texts;
    for (const std::string& name : brought ? std::vector<std::string>(brought->begin(), brought->end())
                                           : list_dir(store_->dir_fd_)) {
      if (const std::uint64_t id = id_of(name, ".img")) images.insert(id);
      if (const std::uint64_t id = id_of(name, ".txt")) texts.insert(id);
    }
    const std::set<std::uint64_t> in_use = used();
    std::lock_guard<std::mutex> lock(store_->mutex_);
    // Every file is taken as named until the first index of this run is on
    // disk; then those nothing uses go (a kill between an index and its
    // clean-up, images the restore could not use, thumbnails of a rebuild).
    for (std::uint64_t id : images)
      if (!in_use.count(id)) store_->orphans_.insert(id);
    for (std::uint64_t id : texts) store_->texts_.insert(id);
    return out;
  }

 private:
  std::shared_ptr<SessionStore> store_;
  std::map<std::uint64_t, StoredImagePtr> images_;
  std::map<std::uint64_t, StoredImagePtr> thumbnails_;
};

void inject_store_write_error_for_testing(int error) { g_injected_errno = error; }

std::string session_root() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return join(state, "paperloom");
  const char* home = std::getenv("HOME");
  const std::string base = home && home[0] ? home : g_get_home_dir();
  return join(base, ".local/state/paperloom");
}

SessionStore::Opened SessionStore::open(const std::string& root, std::size_t cache_bytes) {
  Opened out;
  if (g_mkdir_with_parents(root.c_str(), 0700) != 0) {
    out.error = std::system_category().message(errno);
    return out;
  }
  UniqueFd root_fd(open_own_dir(AT_FDCWD, root));
  if (!root_fd) {
    out.error = format_message(_("%1$s is not a folder of yours"), root.c_str());
    return out;
  }

  // Sessions no running program owns: restore the newest with pages; those
  // without pages (saved, emptied) are removed.
  struct Candidate {
    std::string name;
    Locked locked;
    Contents contents;
  };
  std::vector<Candidate> candidates;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const std::string& name : list_dir(root_fd.get())) {
    const bool damaged = starts_with(name, kDamagedPrefix);
    if (!starts_with(name, kSessionPrefix) && !damaged) continue;
    struct stat before {};
    if (fstatat(root_fd.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) continue;
    Locked locked = lock_session(root_fd.get(), name);
    if (!locked) continue;  // owned by a running program, a link, not ours
    if (damaged) {
      // Put aside by an older version; after a month nobody wants it back.
      if (now - before.st_mtime > kDamagedKeepSeconds) remove_session(root_fd.get(), name, locked.dir.get());
      continue;
    }
    Contents contents = read_contents(locked.dir.get(), before.st_mtime);
    if (contents.empty()) {
      remove_session(root_fd.get(), name, locked.dir.get());
      continue;
    }
    candidates.push_back({name, std::move(locked), std::move(contents)});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.contents.modified > b.contents.modified;
  });
  // The others are left for the user to bring back or discard.
  for (std::size_t i = 1; i < candidates.size(); ++i)
    out.others.push_back({candidates[i].name, candidates[i].contents.modified, candidates[i].contents.pages()});

  if (!candidates.empty()) {
    Candidate& chosen = candidates.front();
    const int dir_fd = chosen.locked.dir.release(), lock_fd = chosen.locked.lock.release();
    out.store = std::make_shared<SessionStore>(Private{}, root_fd.release(), root, chosen.name, dir_fd, lock_fd,
                                               cache_bytes);
    // Temporary files of writes a kill cut short.
    for (const std::string& name : list_dir(dir_fd))
      if (ends_with(name, ".tmp") && is_store_name(name)) remove_regular(dir_fd, name);
    out.restored = SessionOpener(out.store).restore_here(chosen.contents);
    return out;
  }

  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string templ = join(root, std::string(kSessionPrefix) + "XXXXXX");
    if (!g_mkdtemp_full(templ.data(), 0700)) {
      out.error = std::system_category().message(errno);
      return out;
    }
    const std::string name = templ.substr(root.size() + 1);
    Locked locked = lock_session(root_fd.get(), name);
    if (!locked) continue;  // taken away by another starting program
    const int dir_fd = locked.dir.release(), lock_fd = locked.lock.release();
    out.store =
        std::make_shared<SessionStore>(Private{}, root_fd.release(), root, name, dir_fd, lock_fd, cache_bytes);
    out.error.clear();
    return out;
  }
  if (out.error.empty()) out.error = _("could not lock a session folder");
  return out;
}

SessionStore::SessionStore(const Private&, int root_fd, std::string root, std::string name, int dir_fd, int lock_fd,
                           std::size_t cache_bytes)
    : folder_(join(root, name)),
      name_(std::move(name)),
      root_fd_(root_fd),
      dir_fd_(dir_fd),
      lock_fd_(lock_fd),
      cache_(cache_bytes) {
  writer_ = std::thread(&SessionStore::_run, this);
}

SessionStore::~SessionStore() {
  close(false, std::chrono::milliseconds(0));
  for (auto& [name, fds] : adopted_) {
    ::close(fds.first);
    ::close(fds.second);
  }
  if (dir_fd_ >= 0) ::close(dir_fd_);
  if (root_fd_ >= 0) ::close(root_fd_);
}

void SessionStore::set_on_event(std::function<void(const StoreEvent&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_event_ = std::move(callback);
}

std::string SessionStore::image_path(std::uint64_t id) const { return join(folder_, image_name(id)); }

std::string SessionStore::text_path(std::uint64_t id) const { return join(folder_, text_name(id)); }

void SessionStore::keep(const StoredImagePtr& image) {
  if (!image) return;
  image->adopt(shared_from_this());
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || stopping_ || image->is_written()) return;
  queue_.push_back(Job{image, false, {}});
  cv_.notify_all();
}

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

void SessionStore::commit(SessionIndex index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || stopping_) return;
  queue_.push_back(Job{{}, true, std::move(index)});
  cv_.notify_all();
}

bool SessionStore::flush(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return queue_.empty() && !busy_; });
}

StorePending SessionStore::pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  StorePending out;
  out.jobs = static_cast<int>(queue_.size()) + (busy_ ? 1 : 0);
  if (last_kind_ != StoreEvent::Kept) out.problem = last_failure_;
  return out;
}

void SessionStore::close(bool discard, std::chrono::milliseconds timeout) {
  if (!discard && timeout.count() > 0) flush(timeout);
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
  if (discard) remove_session(root_fd_, name_, dir_fd_);
  // The folder stays open for handles that still read from it; only the
  // lock goes, so that the next start may adopt the session.
  if (dir_fd_ >= 0) flock(dir_fd_, LOCK_UN);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

ImagePtr SessionStore::read(std::uint64_t id) { return read_image_file(dir_fd_, image_name(id)); }

bool SessionStore::verify(std::uint64_t id) {
  try {
    verify_image_file(dir_fd_, image_name(id));
    return true;
  } catch (const std::bad_alloc&) {
    return true;  // not known to be damaged
  } catch (const std::exception&) {
    return false;
  }
}

RestoredPages SessionStore::adopt_other(const std::string& name) {
  RestoredPages out;
  if (name == name_ || !starts_with(name, kSessionPrefix)) return out;
  Locked other = lock_session(root_fd_, name);
  if (!other) return out;
  Contents contents = read_contents(other.dir.get(), 0);
  // The files come over under the same names (ids are unique across runs);
  // a link costs nothing, a copy only where links are refused.
  std::set<std::string> names;
  if (contents.parsed) {
    for (std::uint64_t id : referenced_images(contents.parsed->index)) names.insert(image_name(id));
    for (std::uint64_t id : referenced_texts(contents.parsed->index)) names.insert(text_name(id));
  } else {
    for (std::uint64_t id : contents.images) names.insert(image_name(id));
  }
  for (const std::string& file : names) {
    if (linkat(other.dir.get(), file.c_str(), dir_fd_, file.c_str(), 0) == 0 || errno == EEXIST) continue;
    try {
      if (ends_with(file, ".img")) {
        write_image_file(read_image_file(other.dir.get(), file), dir_fd_, file);
      } else {
        std::string text;
        if (read_small_file(other.dir.get(), file, kMaxIndexBytes, text)) write_file_synced(dir_fd_, file, text);
      }
    } catch (const std::exception&) {
      // That image is missing here: its page or step counts as lost.
    }
  }
  fsync(dir_fd_);
  out = SessionOpener(shared_from_this()).restore_here(contents, &names);
  std::lock_guard<std::mutex> lock(mutex_);
  adopted_[name] = {other.dir.release(), other.lock.release()};
  return out;
}

void SessionStore::drop_other(const std::string& name) {
  if (name == name_ || !starts_with(name, kSessionPrefix)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || stopping_) return;
  Job job;
  job.drop = name;
  queue_.push_back(std::move(job));
  cv_.notify_all();
}

void SessionStore::forget(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  orphans_.insert(id);
}

void SessionStore::_report(StoreEvent event) {
  std::function<void(const StoreEvent&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event.kind != StoreEvent::Kept) last_failure_ = event;
    if (event.kind == last_kind_) return;
    last_kind_ = event.kind;
    callback = on_event_;
  }
  if (callback) callback(event);
}

void SessionStore::_write_index(const SessionIndex& index) {
  if (const int injected = g_injected_errno.load()) throw_errno(injected, "write");
  write_file_synced(dir_fd_, kIndex, index_to_json(index));
  // The renames of the image files before it reach the disk with this.
  if (fsync(dir_fd_) != 0) throw_errno(errno, "fsync");
}

void SessionStore::_remove_file(const std::string& name) { remove_regular(dir_fd_, name); }

void SessionStore::_collect(const std::set<std::uint64_t>& referenced, const std::set<std::uint64_t>& texts) {
  // Removes the files of those `ids` that `named` does not hold.
  auto remove_unnamed = [this](std::set<std::uint64_t>& ids, const std::set<std::uint64_t>& named, auto name_of) {
    for (auto it = ids.begin(); it != ids.end();) {
      if (named.count(*it)) {
        ++it;
        continue;
      }
      _remove_file(name_of(*it));
      it = ids.erase(it);
    }
  };
  remove_unnamed(orphans_, referenced, image_name);
  // Every words file is written before the index that names it.
  remove_unnamed(texts_, texts, text_name);
}

void SessionStore::_run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (stopping_) break;
      // An index followed at once by a newer one needs no writing; one with
      // images after it does: it makes the pages before them safe now.
      while (queue_.size() > 1 && queue_[0].is_index && queue_[1].is_index) queue_.pop_front();
      job = std::move(queue_.front());
      queue_.pop_front();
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
      } else if (!job.drop.empty()) {
        std::pair<int, int> fds{-1, -1};
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (auto it = adopted_.find(job.drop); it != adopted_.end()) {
            fds = it->second;
            adopted_.erase(it);
          }
        }
        Locked other;
        if (fds.first >= 0) {
          other.dir = UniqueFd(fds.first);
          other.lock = UniqueFd(fds.second);
        } else {
          other = lock_session(root_fd_, job.drop);
        }
        if (other) remove_session(root_fd_, job.drop, other.dir.get());
      } else if (job.text) {
        if (const int injected = g_injected_errno.load()) throw_errno(injected, "write");
        write_file_synced(dir_fd_, text_name(job.text_id), page_text_to_json(*job.text));
      } else if (StoredImagePtr handle = job.image.lock()) {
        if (ImagePtr image = handle->unwritten()) {
          if (const int injected = g_injected_errno.load()) throw_errno(injected, "write");
          const std::string name = image_name(handle->id());
          const std::string temp = name + ".tmp";
          try {
            write_image_file(image, dir_fd_, temp, handle->is_kept_in_memory());
            if (renameat(dir_fd_, temp.c_str(), dir_fd_, name.c_str()) != 0) throw_errno(errno, "rename");
          } catch (...) {
            unlinkat(dir_fd_, temp.c_str(), 0);
            throw;
          }
        }
        handle->written();
      }
    } catch (const std::system_error& e) {
      ok = false;
      const int code = e.code().value();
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
      if (ok && job.text) texts_.insert(job.text_id);
      if (ok && job.is_index) {
        _collect(referenced, texts);
      } else if (!ok && !stopping_) {
        // Tried again first, before anything queued after it.
        queue_.push_front(std::move(job));
      }
    }
    cv_.notify_all();
    job = Job{};
    _report(ok ? StoreEvent{} : failure);
    if (!ok) {
      // Everything stays queued (and in memory) until the disk takes it.
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, kRetryDelay, [&] { return stopping_; });
      if (stopping_) break;
    }
  }
}

}  // namespace scanner
