// A PDF file of scanned pages, written front to back as the pages come:
// each page's image, content and page object go to the file at once, the
// page tree, information and cross-reference table at the end. Only one
// page's data is in memory at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/document/page_text.h"
#include "scanner/export/image_encoding.h"

namespace scanner {

struct PdfMetadata {
  std::string title;     // UTF-8
  std::string producer;  // UTF-8
  std::time_t created = 0;
};

// The sRGB profile Debian's icc-profiles-free installs: PDF/A files carry
// it as their output intent.
inline constexpr const char* kDefaultSrgbProfile = "/usr/share/color/icc/sRGB.icc";

// The XMP packet of a PDF/A-2b file: the same title, producer and dates as
// the information dictionary, and the PDF/A part and conformance.
std::string pdfa_xmp(const PdfMetadata& metadata);

// "YYYY-MM-DDThh:mm:ss+hh:mm" in local time, the instant pdf_date names.
std::string xmp_date(std::time_t when);

// Size in points of `pixels` scanned at `dpi` (300 dpi when unknown).
double points_from_pixels(int pixels, int dpi);

// A PDF text string: a literal for printable ASCII, else UTF-16BE with a
// byte-order mark, in hex.
std::string pdf_text_string(const std::string& utf8);

// "D:YYYYMMDDHHmmSS+HH'mm'" in local time.
std::string pdf_date(std::time_t when);

class PdfWriter {
 public:
  // Writes to `fd` (not closed here). `font_path` is the glyphless
  // TrueType font embedded for invisible text, read only when a page has
  // text; when it cannot be read the font is used without being embedded.
  // With `srgb_profile` (the bytes of an ICC profile) the file is PDF/A-2b:
  // sRGB output intent, XMP metadata, and a font that cannot be embedded
  // fails the file (std::runtime_error).
  PdfWriter(int fd, std::string font_path, std::vector<std::uint8_t> srgb_profile = {});
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // One page of `width` x `height` points showing `image`, with the words
  // of `text` (may be null) as invisible text. Throws std::system_error on
  // write errors.
  void add_page(const EncodedImage& image, double width, double height, const PageText* text);
  // Page tree, catalogue, information, cross-references. Nothing may be
  // added afterwards.
  void finish(const PdfMetadata& metadata);

  int page_count() const { return static_cast<int>(pages_.size()); }
  std::uint64_t bytes_written() const { return offset_; }

 private:
  int new_object();
  void begin_object(int number);
  void write_stream_object(int number, const std::string& dictionary, const std::uint8_t* data, std::size_t size);
  int font();
  void put(std::string_view bytes);
  void put(const std::uint8_t* bytes, std::size_t size);
  void flush();

  int fd_;
  std::string font_path_;
  std::vector<std::uint8_t> srgb_profile_;  // empty: plain PDF
  std::uint64_t offset_ = 0;
  std::vector<std::uint64_t> offsets_;  // [number - 1]
  std::vector<int> pages_;
  int pages_root_ = 0;
  int font_ = 0;  // 0: not written yet
  std::vector<std::uint8_t> buffer_;
};

}  // namespace scanner
