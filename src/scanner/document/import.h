// Pages brought in from files: PNG, JPEG (turned as its EXIF orientation
// says), TIFF (every page) and PDF (every page rendered by poppler). The
// kind is told by the content, never by the name. Each page keeps the
// resolution its file records. What cannot be read is refused with a
// typed error that names the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scanner/base/cancel.h"
#include "scanner/image/image.h"

namespace scanner {

enum class ImportFormat { Png, Jpeg, Tiff, Pdf, Unknown };

// The format of a file from its first bytes (a PDF header may follow up to
// 1024 bytes of other data, as readers allow).
ImportFormat sniff_import_format(const std::uint8_t* bytes, std::size_t size);

enum class ImportErrorKind {
  Unreadable,   // missing, damaged or truncated
  Encrypted,    // a PDF that needs a password
  TooLarge,     // more pixels than the limit (checked before decoding)
  Empty,        // an empty file, or a document without pages
  Unsupported,  // not an image or PDF this program reads
};

// what() is the sentence a user reads, naming the file.
class ImportError : public std::runtime_error {
 public:
  ImportError(ImportErrorKind kind, const std::string& path, const std::string& message)
      : std::runtime_error(message), kind_(kind), path_(path) {}
  ImportErrorKind kind() const { return kind_; }
  const std::string& path() const { return path_; }

 private:
  ImportErrorKind kind_;
  std::string path_;
};

struct ImportCancelled : std::runtime_error {
  ImportCancelled() : std::runtime_error("Import cancelled") {}
};

struct ImportedPage {
  ImagePtr image;      // Gray8, RGB8 or Mono1 (alpha is laid on white)
  int resolution = 0;  // dots per inch; 0 when the file does not say
};

// About 1200 dpi on A3, more than any scanner page: a decompression bomb
// is refused before any pixel memory is taken.
inline constexpr std::uint64_t kDefaultMaxImportPixels = 300'000'000;

struct ImportOptions {
  std::uint64_t max_pixels = kDefaultMaxImportPixels;
  const CancelToken* cancel = nullptr;  // looked at between pages
  // After every page, on the calling thread: pages done, pages in the file.
  std::function<void(int done, int total)> progress;
  // When set, each page goes here in order as soon as it is read (before
  // its progress), on the calling thread, instead of into the result: a
  // long document need not be held whole.
  std::function<void(ImportedPage page)> page;
  // Vector pages of a PDF, and pages whose images say nothing, are rendered
  // at this resolution.
  int pdf_default_dpi = 300;
};

// Every page of the file at `path`, in order. Throws ImportError or
// ImportCancelled (the pages read until then are dropped).
std::vector<ImportedPage> import_file(const std::string& path, const ImportOptions& options = {});

}  // namespace scanner
