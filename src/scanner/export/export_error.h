// Why a save, or one page of it, failed: a kind and the detail the system
// or a library gave. The words a user reads are made from these by the
// export controller, in one place.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace scanner {

struct ExportError {
  enum class Kind {
    DiskFull,        // no space (or quota) left
    NotWritable,     // no permission, or a read-only file system
    UnreadablePage,  // a page's image could not be read back; `detail` is its name
    OutOfMemory,
    ArchiveProfile,  // PDF/A: the sRGB profile cannot be read; `detail` is its path
    ArchiveFont,     // PDF/A: the text layer's font cannot be read to embed it; `detail` is its path
    Other,           // any other system or encoder error
  };
  Kind kind = Kind::Other;
  std::string detail;
};

// A page's stored image could not be read; carries the page's name, never
// the file that holds it.
struct PageUnreadable : std::runtime_error {
  explicit PageUnreadable(std::string name) : std::runtime_error("page could not be read: " + name), page(std::move(name)) {}
  std::string page;
};

// A PDF/A file cannot be made: what it needs (the colour profile of its
// output intent, or a font to embed) cannot be read from `path`.
struct ArchiveUnavailable : std::runtime_error {
  enum class Need { Profile, Font };
  ArchiveUnavailable(Need need, std::string path)
      : std::runtime_error((need == Need::Profile ? "PDF/A: cannot read the sRGB profile " : "PDF/A: cannot read the font ") +
                           path),
        need(need),
        path(std::move(path)) {}
  Need need;
  std::string path;
};

// The kind and detail of a caught exception (std::system_error by its
// errno, PageUnreadable, ArchiveUnavailable, std::bad_alloc, anything else
// by its what()).
ExportError export_error_of(const std::exception_ptr& error);

}  // namespace scanner
