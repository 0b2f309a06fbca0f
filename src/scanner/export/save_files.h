// Writing the batch as image files, one a page (PNG or JPEG): the target
// folder, file names that stay inside it, and files that never replace one
// already there.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/document/stored_image.h"
#include "scanner/image/image.h"
#include "scanner/document/page.h"
#include "scanner/document/page_snapshot.h"
#include "scanner/export/export_error.h"

namespace scanner {

// `text` without leading and trailing white space (Unicode white space when
// the text is UTF-8, else ASCII).
std::string trim_space(std::string_view text);

// `dir` and `name` joined as a path: an absolute name replaces `dir`, and no
// second separator is added when `dir` ends with one.
std::string path_join(const std::string& dir, const std::string& name);

// The folder a save writes into: `save_dir` itself for a blank entry, else
// the trimmed entry joined to it (separators in the entry nest folders).
std::string save_target(const std::string& save_dir, std::string_view entry_text);

// A page name made fit to be a file-name stem: every '/' (and NUL) becomes
// '-', and "", "." and ".." become "page". The file always lands directly
// in the target folder.
std::string safe_file_stem(std::string_view name);

// "{stem}.png" for n == 1, else "{stem} ({n}).png".
std::string numbered_png_name(const std::string& stem, int n);
// The same for any extension (".pdf").
std::string numbered_name(const std::string& stem, int n, const std::string& extension);
// The same, with the stem shortened at a UTF-8 character boundary so that
// the whole name takes at most `max_bytes` bytes.
std::string numbered_name(const std::string& stem, int n, const std::string& extension, std::size_t max_bytes);
std::string numbered_png_name(const std::string& stem, int n, std::size_t max_bytes);

// Temporary files of a save carry the writing program's id: a later save
// removes those of programs that are gone (killed in the middle of a save).
// Returns how many it removed.
int remove_stale_temp_files(const std::string& folder);

// Flushes a file or a folder to the disk (fsync). Returns 0 or an errno
// value; a file system that cannot sync (EINVAL) counts as done.
int sync_to_disk(const std::string& path);
// Tests put a stand-in for sync_to_disk here (nullptr: the real one) to see
// what a save syncs and to make syncing fail.
using SyncFunction = int (*)(const std::string& path);
void set_sync_function_for_testing(SyncFunction sync);

// Calls `write` with the path of a new temporary file in `folder`, syncs it,
// moves it to the first free name of "{stem}{extension}",
// "{stem} (2){extension}", ... (shortened to what the file system allows)
// without replacing anything, and syncs the folder: once this returns, a
// power cut can no longer cost the file or its name. When `write` throws,
// or the move or a sync fails, no file is left behind. Returns the path.
std::string write_new_file(const std::string& folder, const std::string& stem, const std::string& extension,
                           const std::function<void(const std::string& temp_path)>& write);

// Writes `image` as PNG into `folder` under the first free name of
// "{stem}.png", "{stem} (2).png", ... through write_new_file (a name taken
// meanwhile moves on to the next number), recording `dpi` in the file when
// positive. A failure leaves no file behind. Returns the path written;
// throws std::system_error (with the system's error) or std::runtime_error.
std::string write_png_new(const ImagePtr& image, const std::string& folder, const std::string& stem, int dpi = 0);

// Writes `image` as a JPEG file the same way (".jpg"), at `quality`
// (1..100), recording `dpi` when positive. 1-bit pages become grey.
std::string write_jpeg_new(const ImagePtr& image, const std::string& folder, const std::string& stem, int quality,
                           int dpi = 0);

// The kinds of file a save writes one a page.
enum class PageFileFormat { Png, Jpeg };
struct PageFileOptions {
  PageFileFormat format = PageFileFormat::Png;
  int jpeg_quality = 85;  // 1..100
};
// ".png" or ".jpg".
const char* page_file_extension(PageFileFormat format);

// The pixels of the page named `name`; a damaged or unreadable file is
// reported by the page's name (PageUnreadable), never by the file that holds it.
ImagePtr load_page_image(const StoredImage& image, const std::string& name);

// A page that is on disk after the save, written now or by an earlier save.
struct SavedPage {
  PageId id = 0;
  std::uint64_t version = 0;
  std::string name;
  std::string file;  // name inside the folder
};

struct SaveResult {
  bool ok = false;  // every page is on disk
  std::string folder;
  std::vector<SavedPage> saved;
  std::size_t total = 0;   // pages in the save
  std::size_t failed = 0;  // pages not written
  std::optional<ExportError> error;  // the first failure
};

// The whole save, for the save thread: creates `target` with its parents,
// then writes the display image of every entry in order, as files of
// `options.format`. A page that cannot be written is reported and the
// others are still written; a page that an earlier save of the batch
// already put into this folder as a file of that format, unchanged since,
// is not written again.
SaveResult save_page_files(const std::string& target, const std::vector<PageSnapshot>& snapshot,
                           const PageFileOptions& options);
// The same as PNG files.
SaveResult save_snapshot(const std::string& target, const std::vector<PageSnapshot>& snapshot);

}  // namespace scanner
