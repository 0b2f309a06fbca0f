// Saving the batch as PNG files.
#include "scanner/save_files.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <exception>
#include <system_error>

#include "scanner/i18n.h"
#include "scanner/image/ops.h"
#include "scanner/model.h"

namespace scanner {

namespace {

// A zero error, as when the failing call left errno unset, becomes EIO, so the thrown code never
// reads as success.
[[noreturn]] void throw_errno(int error) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category());
}

// Only the six ASCII whitespace bytes count here, whatever the locale. trim_space uses this for
// text that is not valid UTF-8, where multi-byte spaces cannot be decoded.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Moves `from` to `to` unless `to` exists. Returns 0, EEXIST, or another
// errno value.
int move_no_replace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE checks and moves in one step. EINVAL, ENOSYS and ENOTSUP mean the kernel or
  // file system lacks the flag. Any other error, EEXIST among them, goes straight back to the
  // caller.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // The file system cannot refuse to replace on rename: a hard link can.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return 0;
  }
  error = errno;
  // EPERM, ENOTSUP or ENOSYS from link mean the file system has no hard links. Other errors,
  // EEXIST included, are returned as they are.
  if (error != EPERM && error != ENOTSUP && error != ENOSYS) return error;
  // Neither (FAT and the like): check first, the best these offer.
  struct stat st {};
  // lstat rather than stat, so a dangling symbolic link at `to` still counts as taken.
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Removes the temporary file unless it was moved into place.
class TempFile {
 public:
  // g_mkstemp_full replaces XXXXXX inside path_ itself, which is why the template is built into
  // the member first. Creating it in the target folder keeps the later move on one file system,
  // and the leading dot keeps the unfinished file hidden.
  explicit TempFile(const std::string& folder) : path_(path_join(folder, ".paperloom-XXXXXX")) {
    // 0666: the finished file gets the permissions of any new file (umask).
    const int fd = g_mkstemp_full(path_.data(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) throw_errno(errno);
    // Only the name is kept. The writer opens the path again itself.
    close(fd);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // The destructor removes the file on any early exit, such as a throwing writer or a failed move,
  // unless moved() has cleared path_.
  ~TempFile() {
    if (!path_.empty()) g_unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void moved() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

std::string trim_space(std::string_view text) {
  std::string s(text);
  // Invalid UTF-8 cannot be walked character by character, so only ASCII whitespace is stripped,
  // byte by byte.
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    std::size_t begin = 0, end = s.size();
    while (begin < end && ascii_space(s[begin])) ++begin;
    while (end > begin && ascii_space(s[end - 1])) --end;
    return s.substr(begin, end - begin);
  }
  // Valid text loses any Unicode space at either end, such as a no-break space U+00A0 pasted
  // around a name. g_utf8_prev_char steps back one whole character from the end.
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_prev_char(end);
    if (!g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

std::string path_join(const std::string& dir, const std::string& name) {
  // An absolute name ignores dir: ("/a", "/b") gives "/b". Also ("/a/", "b") gives "/a/b" without
  // doubling the slash.
  if (!name.empty() && name.front() == '/') return name;
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string save_target(const std::string& save_dir, std::string_view entry_text) {
  const std::string name = trim_space(entry_text);
  // An entry that is empty or all spaces saves into the folder itself.
  return name.empty() ? save_dir : path_join(save_dir, name);
}

// Slashes and NUL bytes become "-", so the stem stays a single name inside the folder: "a/b"
// becomes "a-b". An empty stem, ".", or ".." falls back to "page".
std::string safe_file_stem(std::string_view name) {
  std::string stem(name);
  for (char& c : stem)
    if (c == '/' || c == '\0') c = '-';
  if (stem.empty() || stem == "." || stem == "..") return "page";
  return stem;
}

std::string numbered_png_name(const std::string& stem, int n) { return numbered_name(stem, n, ".png"); }

std::string numbered_name(const std::string& stem, int n, const std::string& extension) {
  // n of 1 or less gives the plain name. For example ("scan", 1, ".png") gives "scan.png", and
  // ("scan", 3, ".png") gives "scan (3).png".
  return n <= 1 ? stem + extension : stem + " (" + std::to_string(n) + ")" + extension;
}

std::string write_png_new(const ImagePtr& image, const std::string& folder, const std::string& stem) {
  return write_new_file(folder, stem, ".png", [&](const std::string& path) { write_png(image, path); });
}

std::string write_new_file(const std::string& folder, const std::string& stem, const std::string& extension,
                           const std::function<void(const std::string& temp_path)>& write) {
  // The content is written once, to the temporary file. Only the final name is then retried.
  TempFile temp(folder);
  write(temp.path());
  // This tries "stem.ext", then "stem (2).ext", and so on. Only EEXIST moves on to the next
  // number, and reaching INT_MAX throws instead of overflowing n.
  for (int n = 1;; ++n) {
    std::string path = path_join(folder, numbered_name(stem, n, extension));
    const int error = move_no_replace(temp.path(), path);
    if (error == 0) {
      temp.moved();
      return path;
    }
    if (error != EEXIST || n == std::numeric_limits<int>::max()) throw_errno(error);
  }
}

std::string saved_message(std::size_t count, const std::string& directory) {
  return format_message(ngettext("Saved %1$zu document to %2$s", "Saved %1$zu documents to %2$s", count), count,
                        directory.c_str());
}

SaveResult save_snapshot(const std::string& target, const std::vector<SaveEntry>& snapshot) {
  try {
    // This creates the folder and any missing parents; a folder that already exists is accepted.
    if (g_mkdir_with_parents(target.c_str(), 0777) != 0) throw_errno(errno);
    for (const SaveEntry& entry : snapshot)
      write_png_new(display_image(entry.image, entry.contrast), target, safe_file_stem(entry.name));
    return {true, saved_message(snapshot.size(), target)};
  } catch (const std::system_error& e) {
    // std::system_error is caught first so its errno text reaches the message. Either way, failure
    // comes back as a result rather than an exception.
    return {false, format_message(_("Save failed — %1$s"), e.code().message().c_str())};
  } catch (const std::exception& e) {
    return {false, format_message(_("Save failed — %1$s"), e.what())};
  }
}

}  // namespace scanner
