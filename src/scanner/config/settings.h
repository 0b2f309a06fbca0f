// The user's preferences and the JSON file that keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "scanner/device/scan_options.h"
#include "scanner/document/file_template.h"

namespace scanner {

// How Save writes the batch: PNG or JPEG files (one a page), a multi-page
// TIFF, a PDF, or a PDF with recognised text.
// Keys as the settings file keeps them; new formats go at the end.
inline constexpr std::array<const char*, 5> SAVE_FORMATS = {"png", "pdf", "searchable-pdf", "jpeg", "tiff"};
inline constexpr int DEFAULT_JPEG_QUALITY = 85;
// What splits a scanned stack into documents (document/separator.h): nothing,
// a blank sheet, a sheet with a barcode or QR code, or every N pages.
inline constexpr std::array<const char*, 4> SEPARATORS = {"none", "blank", "barcode", "every"};
inline constexpr int DEFAULT_SEPARATOR_EVERY = 2;
inline constexpr int MAX_SEPARATOR_EVERY = 999;


// Worked out once per process.
const std::string& DEFAULT_SAVE_DIR();
const std::string& CONFIG_DIR();
const std::string& CONFIG_PATH();

struct Settings {
  std::string save_dir = DEFAULT_SAVE_DIR();
  int resolution = DEFAULT_RESOLUTION;
  std::string mode = MODES[0];
  bool autocrop_bed = false;
  // PDF export. Written to the file only when they differ from these
  // defaults, so the file of a user who never touched them stays as before.
  std::string save_format = SAVE_FORMATS[0];
  int jpeg_quality = DEFAULT_JPEG_QUALITY;  // 1..100
  bool lossless_images = false;  // also TIFF: Deflate, else JPEG
  bool pdf_archive = false;      // PDF/A-2b for the PDF formats
  std::string text_language;  // Tesseract code; empty: English or the first installed
  // Page clean-up as pages arrive; written only when on, like the PDF keys.
  bool straighten_automatically = false;
  bool skip_blank_pages = false;
  // Documents and their names; written only when they differ from these.
  std::string separator = SEPARATORS[0];
  int separator_every = DEFAULT_SEPARATOR_EVERY;  // 1..MAX_SEPARATOR_EVERY
  std::string file_template = DEFAULT_FILE_TEMPLATE;
  // Write the batch (format and folder as above) whenever a scan run ends.
  bool save_after_scan = false;
  // One of PAGE_SIZES (scan_options.h) by name.
  std::string page_size = "Full scanner area";
  // The source last chosen for each scanner, by device name.
  std::map<std::string, std::string> sources;
};

// Never fails: a missing or unusable file gives defaults, and so does
// anything but a regular file of at most kMaxSettingsBytes. Writes nothing.
Settings load();

inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// The contents of `path` when it is a regular file of at most `max_bytes`
// (links followed); nothing otherwise. Never blocks on a FIFO or a device.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes);
// Why the settings file could not be written: a kind, the file or folder
// concerned, and the system's error. what() is an English sentence for
// logs; the window words the kind for the user.
class SettingsError : public std::system_error {
 public:
  enum class Kind {
    InvalidText,  // a text is not valid UTF-8
    Create,       // the folder or the temporary file could not be made
    Write,
    Replace,      // the new file could not take the old one's place
  };
  SettingsError(Kind kind, std::string path, std::error_code code, const std::string& what)
      : std::system_error(code, what), kind_(kind), path_(std::move(path)) {}
  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }

 private:
  Kind kind_;
  std::string path_;
};

// Writes the whole record; throws SettingsError on failure (also when a
// text is not valid UTF-8). The file is replaced atomically so a failed write
// never destroys the stored settings.
void save(const Settings& settings);

// Replaces `path` with `contents` through a temporary file in the same folder
// and a rename; on failure the old file is left as it was and no temporary
// file remains. Throws SettingsError.
void replace_file(const std::string& path, const std::string& contents);

// The exact file text for a record (exposed for tests).
std::string settings_to_json(const Settings& settings);
// Lenient parsing of a file's text (exposed for tests).
Settings settings_from_json(const std::string& text);

}  // namespace scanner
