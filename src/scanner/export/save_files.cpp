// Saving the batch as PNG files.
#include "scanner/export/save_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <system_error>

#include "scanner/export/export_error.h"
#include "scanner/export/image_encoding.h"
#include "scanner/image/ops.h"
#include "scanner/document/page.h"

namespace scanner {

namespace {

// An errno of 0 becomes EIO, so the thrown error never reads as success.
[[noreturn]] void throw_errno(int error) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category());
}

// Only ASCII white space, without locale, for text that is not valid UTF-8.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Moves `from` to `to` unless `to` exists. Returns 0, EEXIST, or another
// errno value.
int move_no_replace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE the rename fails with EEXIST when `to` exists, checking and moving in
  // one step.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  // Only errors meaning "not supported here" fall back; EEXIST and real failures are returned.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // The file system cannot refuse to replace on rename: a hard link can.
  if (link(from.c_str(), to.c_str()) == 0) {
    // link fails with EEXIST when `to` exists; once it succeeds both names share the file, so
    // removing `from` completes the move.
    unlink(from.c_str());
    return 0;
  }
  error = errno;
  if (error != EPERM && error != ENOTSUP && error != ENOSYS) return error;
  // Neither (FAT and the like): check first, the best these offer.
  struct stat st {};
  // lstat, so even a dangling symbolic link at `to` counts as taken.
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Temporary names are ".paperloom-<pid>-XXXXXX"; remove_stale_temp_files parses the pid back out
// of them.
constexpr const char* kTempPrefix = ".paperloom-";

// Removes the temporary file unless it was moved into place.
class TempFile {
 public:
  // g_mkstemp_full replaces the XXXXXX in path_ in place, so path_ holds the real name; the
  // descriptor is closed because writers reopen the file by path.
  explicit TempFile(const std::string& folder)
      : path_(path_join(folder, kTempPrefix + std::to_string(getpid()) + "-XXXXXX")) {
    // 0666: the finished file gets the permissions of any new file (umask).
    const int fd = g_mkstemp_full(path_.data(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) throw_errno(errno);
    close(fd);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Any exception before moved() deletes the temporary file here.
  ~TempFile() {
    if (!path_.empty()) g_unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // To be called once the file has its final name, so the destructor no longer removes it.
  void moved() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

std::string trim_space(std::string_view text) {
  std::string s(text);
  // Invalid UTF-8 is trimmed byte by byte with ASCII white space only.
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && ascii_space(s[begin])) ++begin;
    while (end > begin && ascii_space(s[end - 1])) --end;
    return s.substr(begin, end - begin);
  }
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Steps back one character from the end and stops at the first that is not white space.
  while (end > begin) {
    const char* prev = g_utf8_prev_char(end);
    if (!g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

std::string path_join(const std::string& dir, const std::string& name) {
  // An absolute name is returned as it stands, so an entry such as "/tmp/x" leaves `dir` out.
  if (!name.empty() && name.front() == '/') return name;
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string save_target(const std::string& save_dir, std::string_view entry_text) {
  const std::string name = trim_space(entry_text);
  // For example, save_dir "Scans" and entry " Bills/Gas " give "Scans/Bills/Gas".
  return name.empty() ? save_dir : path_join(save_dir, name);
}

std::string safe_file_stem(std::string_view name) {
  std::string stem(name);
  // Works on bytes: UTF-8 continuation bytes are never '/' or NUL, so multibyte characters are
  // kept.
  for (char& c : stem)
    if (c == '/' || c == '\0') c = '-';
  if (stem.empty() || stem == "." || stem == "..") return "page";
  return stem;
}

std::string numbered_png_name(const std::string& stem, int n) { return numbered_name(stem, n, ".png"); }

std::string numbered_name(const std::string& stem, int n, const std::string& extension) {
  // n = 1 (or less) has no number: "Scan" with n = 3 gives "Scan (3)" plus the extension.
  return n <= 1 ? stem + extension : stem + " (" + std::to_string(n) + ")" + extension;
}

std::string numbered_name(const std::string& stem, int n, const std::string& extension, std::size_t max_bytes) {
  std::string name = numbered_name(stem, n, extension);
  if (name.size() <= max_bytes) return name;
  // suffix is the bytes of " (n)" and the extension: a 300-byte stem with n = 2 and ".png" gives
  // 308 bytes, suffix 8, and with max 255 keeps 247 stem bytes.
  const std::size_t suffix = name.size() - stem.size();
  if (max_bytes <= suffix) return name;  // nothing sensible fits: the system will say so
  std::size_t keep = max_bytes - suffix;
  // Back to the start of the character that would be cut.
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return numbered_name(stem.substr(0, keep), n, extension);
}

std::string numbered_png_name(const std::string& stem, int n, std::size_t max_bytes) {
  return numbered_name(stem, n, ".png", max_bytes);
}

int remove_stale_temp_files(const std::string& folder) {
  int removed = 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  const std::string prefix = kTempPrefix;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // rfind at position 0 tests only whether the name starts with the prefix.
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string path = path_join(folder, name);
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    bool stale = false;
    if (end && *end == '-' && pid > 0) {
      // Signal 0 tests only whether the process exists; only ESRCH counts as gone, so a process of
      // another user (EPERM) keeps its files. Files of this process are never removed, since one
      // of its saves may still be writing.
      stale = pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    } else {
      // Named before temporary files carried the program's id: stale once
      // no save could still be writing it.
      struct stat st {};
      // Files without an id are removed only when last modified more than an hour ago.
      stale = lstat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime > 3600;
    }
    // Counts only files actually unlinked.
    if (stale && g_unlink(path.c_str()) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

std::string write_png_new(const ImagePtr& image, const std::string& folder, const std::string& stem, int dpi) {
  return write_new_file(folder, stem, ".png", [&](const std::string& path) { write_png(image, path, dpi); });
}

namespace {

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // No O_CREAT: TempFile already created the file, and O_NOFOLLOW refuses a symbolic link at that
  // path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw_errno(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as EIO, so the loop cannot spin forever.
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw_errno(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw_errno(errno);
}

}  // namespace

std::string write_jpeg_new(const ImagePtr& image, const std::string& folder, const std::string& stem, int quality,
                           int dpi) {
  // JPEG has no 1-bit pages; grey keeps them a third of the size of colour.
  const std::vector<std::uint8_t> bytes = encode_jpeg(image->is_mono() ? to_gray(image) : image, quality, dpi);
  return write_new_file(folder, stem, ".jpg", [&](const std::string& path) { write_bytes(path, bytes); });
}

const char* page_file_extension(PageFileFormat format) { return format == PageFileFormat::Jpeg ? ".jpg" : ".png"; }

int sync_to_disk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  if (error == EINVAL) error = 0;  // nothing to sync on this file system
  ::close(fd);
  return error;
}

namespace {
// Atomic, so setting it and reading it from different threads is not a data race.
std::atomic<SyncFunction> sync_function{nullptr};

void sync_or_throw(const std::string& path) {
  const SyncFunction stand_in = sync_function.load();
  if (const int error = stand_in ? stand_in(path) : sync_to_disk(path); error != 0) throw_errno(error);
}
}  // namespace

void set_sync_function_for_testing(SyncFunction sync) { sync_function.store(sync); }

std::string write_new_file(const std::string& folder, const std::string& stem, const std::string& extension,
                           const std::function<void(const std::string& temp_path)>& write) {
  TempFile temp(folder);
  write(temp.path());
  // On disk before it takes its name: a crash must not leave a torn or empty file.
  sync_or_throw(temp.path());
  // The name limit is per file system; 255 is used when pathconf gives none.
  long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = 255;
  // Tries names in turn: when "Scan.jpg" exists the move reports EEXIST and "Scan (2).jpg" is
  // tried next.
  for (int n = 1;; ++n) {
    std::string path = path_join(folder, numbered_name(stem, n, extension, static_cast<std::size_t>(name_max)));
    const int error = move_no_replace(temp.path(), path);
    if (error == 0) {
      temp.moved();
      // The name on disk too, before the caller counts the file as saved
      // (and, say, lets the session drop its copy of the page).
      try {
        sync_or_throw(folder);
      } catch (...) {
        // The temporary file is already marked as moved, so the destructor would not remove it;
        // the named file is removed here instead.
        g_unlink(path.c_str());
        throw;
      }
      return path;
    }
    // Stops at INT_MAX so that n cannot overflow.
    if (error != EEXIST || n == std::numeric_limits<int>::max()) throw_errno(error);
  }
}

ImagePtr load_page_image(const StoredImage& image, const std::string& name) {
  try {
    return image.load();
  } catch (const std::bad_alloc&) {
    // Out of memory is passed on as it is, not reported as a damaged page.
    throw;
  } catch (const std::exception&) {
    throw PageUnreadable(name);
  }
}

namespace {

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An earlier save of this batch already put this very page here, in this format.
bool already_there(const PageSnapshot& entry, const std::string& target, PageFileFormat format) {
  // Reused only if the same folder, page version, page name and file extension as the earlier save
  // all match.
  if (!entry.saved || entry.saved->folder != target || entry.saved->version != entry.version ||
      entry.saved->name != entry.name || !ends_with(entry.saved->file, page_file_extension(format)))
    return false;
  struct stat st {};
  // The earlier file must also still be there, as a regular file.
  return lstat(path_join(target, entry.saved->file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

SaveResult save_snapshot(const std::string& target, const std::vector<PageSnapshot>& snapshot) {
  return save_page_files(target, snapshot, {});
}

SaveResult save_page_files(const std::string& target, const std::vector<PageSnapshot>& snapshot,
                           const PageFileOptions& options) {
  SaveResult result;
  result.folder = target;
  result.total = snapshot.size();
  // When the folder cannot be created, every page counts as failed.
  if (g_mkdir_with_parents(target.c_str(), 0777) != 0) {
    result.failed = result.total;
    result.error = export_error_of(std::make_exception_ptr(std::system_error(errno, std::system_category())));
    return result;
  }
  remove_stale_temp_files(target);
  for (const PageSnapshot& entry : snapshot) {
    if (already_there(entry, target, options.format)) {
      // The earlier file name is reported again, without any writing.
      result.saved.push_back({entry.id, entry.version, entry.name, entry.saved->file});
      continue;
    }
    try {
      ImagePtr shown = display_image(load_page_image(*entry.image, entry.name), entry.contrast);
      const std::string stem = safe_file_stem(entry.name);
      const std::string path = options.format == PageFileFormat::Jpeg
                                   ? write_jpeg_new(shown, target, stem, options.jpeg_quality, entry.resolution)
                                   : write_png_new(shown, target, stem, entry.resolution);
      result.saved.push_back({entry.id, entry.version, entry.name, file_name_of(path)});
    } catch (...) {
      // Post-increment: only the first failure's error is kept, while every failure is counted.
      if (result.failed++ == 0) result.error = export_error_of(std::current_exception());
    }
  }
  result.ok = result.failed == 0;
  return result;
}

}  // namespace scanner
