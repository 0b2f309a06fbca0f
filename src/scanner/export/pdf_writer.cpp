// The PDF syntax of the writer: objects, streams, fonts, cross-references.
#include "scanner/export/pdf_writer.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include "scanner/export/export_error.h"
#include "scanner/export/file_number.h"
#include "scanner/export/text_layer.h"

namespace scanner {

namespace {

// Small puts collect in the buffer up to 1 MiB. A put that would overflow it flushes the buffer
// and goes straight to the file.
constexpr std::size_t kBufferBytes = 1 << 20;
// Used when a page's dpi is 0 or negative.
constexpr int kDefaultDpi = 300;

// Page sizes and the image's placement, in points.
std::string number(double v) { return file_number(v, 4); }

// An indirect reference; every object here has generation 0.
std::string ref(int number) { return std::to_string(number) + " 0 R"; }

// The glyphless font's ToUnicode map: every 2-byte code is its own UTF-16
// unit. Ranges may not cross a change of the first byte.
std::string to_unicode_cmap() {
  // Each range line is 21 characters plus the terminator, well within 40.
  char line[40];
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // At most 100 ranges per block, as the CMap syntax asks.
  for (int start = 0; start < 256; start += 100) {
    // The 256 first bytes are split into blocks of 100, 100 and 56 ranges.
    const int end = std::min(start + 100, 256);
    out += std::to_string(end - start) + " beginbfrange\n";
    for (int high = start; high < end; ++high) {
      // For high 0x41 the line reads <4100> <41FF> <4100>: codes 0x4100 to 0x41FF map to U+4100
      // upward, one to one.
      std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", high, high, high);
      out += line;
    }
    out += "endbfrange\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

// Retries partial writes and EINTR. Any other errno is thrown as std::system_error, which
// export_error_of sorts by errno, for example ENOSPC into DiskFull.
void write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Two 64-bit random values as 32 hex digits. finish uses the same value for both halves of /ID.
std::string hex_id() {
  std::random_device seed;
  std::mt19937_64 rng(seed());
  char text[40];
  std::snprintf(text, sizeof text, "%016llX%016llX", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return text;
}

}  // namespace

// At 300 dpi, 2480 pixels give 2480 × 72 / 300 = 595.2 points.
double points_from_pixels(int pixels, int dpi) {
  return pixels * 72.0 / static_cast<double>(dpi > 0 ? dpi : kDefaultDpi);
}

std::string pdf_text_string(const std::string& utf8) {
  bool plain = true;
  for (unsigned char c : utf8) plain = plain && c >= 0x20 && c < 0x7F;
  if (plain) {
    std::string out = "(";
    for (char c : utf8) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ")";
  }
  return "<FEFF" + utf16be_hex(utf8) + ">";
}

namespace {

// `when` in local time as `format` says, followed by its offset from UTC
// ("Z", or the sign, hours, `separator`, minutes and `end`).
std::string local_time(std::time_t when, const char* format, const char* separator, const char* end) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  // tm_gmtoff is seconds east of UTC, so this is in minutes. For 330 minutes behind UTC, the PDF
  // form writes -05'30' and the XMP form writes -05:30.
  const long offset = local.tm_gmtoff / 60;
  if (offset == 0) return std::string(text) + "Z";
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld%s%02ld%s", offset < 0 ? '-' : '+', std::labs(offset) / 60, separator,
                std::labs(offset) % 60, end);
  return std::string(text) + zone;
}

}  // namespace

// The PDF date form, e.g. D:20240101120000+01'00', with Z instead when local time is UTC.
std::string pdf_date(std::time_t when) { return local_time(when, "D:%Y%m%d%H%M%S", "'", "'"); }

// The same moment in the XMP form: colon-separated, with no closing apostrophe.
std::string xmp_date(std::time_t when) { return local_time(when, "%Y-%m-%dT%H:%M:%S", ":", ""); }

namespace {

// Escapes the five XML-special characters except the apostrophe. Control characters other than
// tab, newline and carriage return are dropped, not escaped.
std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // XML 1.0 has no place for most control characters.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
    }
  }
  return out;
}

}  // namespace

// Declares PDF/A part 2, conformance B. It uses the same created time for both dates and the same
// producer and title that finish writes into the Info dictionary, so the two agree.
std::string pdfa_xmp(const PdfMetadata& metadata) {
  const std::string date = xmp_date(metadata.created);
  std::string out =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
      "<pdfaid:part>2</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n</rdf:Description>\n"
      "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
      "<pdf:Producer>" + xml_escaped(metadata.producer) + "</pdf:Producer>\n</rdf:Description>\n"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "<xmp:CreateDate>" + date + "</xmp:CreateDate>\n<xmp:ModifyDate>" + date + "</xmp:ModifyDate>\n"
      "</rdf:Description>\n";
  // No dc:title for an empty title, which is why finish also leaves /Title out of an archive's
  // Info.
  if (!metadata.title.empty())
    out += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xml_escaped(metadata.title) +
           "</rdf:li></rdf:Alt></dc:title>\n</rdf:Description>\n";
  // Padding, so that editors can rewrite the packet in place.
  out += "</rdf:RDF>\n</x:xmpmeta>\n" + std::string(1024, ' ') + "\n<?xpacket end=\"w\"?>";
  return out;
}

// The header is put first. Object 1 is reserved for the pages tree, so each page can name its
// /Parent long before that tree is written in finish.
PdfWriter::PdfWriter(int fd, std::string font_path, std::vector<std::uint8_t> srgb_profile)
    : fd_(fd), font_path_(std::move(font_path)), srgb_profile_(std::move(srgb_profile)) {
  buffer_.reserve(kBufferBytes);
  // The binary comment tells transfer tools the file is not text.
  put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  pages_root_ = new_object();
}

// Object numbers start at 1 and index offsets_ at number − 1. The 0 placeholder is filled in when
// begin_object writes the object.
int PdfWriter::new_object() {
  offsets_.push_back(0);
  return static_cast<int>(offsets_.size());
}

void PdfWriter::begin_object(int number) {
  // offset_ counts every byte put, including bytes still buffered, so it is the object's position
  // in the file.
  offsets_[static_cast<std::size_t>(number - 1)] = offset_;
  put(std::to_string(number) + " 0 obj\n");
}

// /Length is the size of the data as given, already compressed when a filter is named.
void PdfWriter::write_stream_object(int number, const std::string& dictionary, const std::uint8_t* data,
                                    std::size_t size) {
  begin_object(number);
  put("<< " + dictionary + " /Length " + std::to_string(size) + " >>\nstream\n");
  put(data, size);
  put("\nendstream\nendobj\n");
}

int PdfWriter::font() {
  // The font objects are written once, on the first page that has text, and later pages reuse
  // them. A save without text never writes a font.
  if (font_ != 0) return font_;
  // Type 0 font over a CID font whose every code shows glyph 1 of the
  // glyphless font: nothing is ever painted, any Unicode text fits.
  font_ = new_object();
  const int cid_font = new_object();
  const int descriptor = new_object();
  const int to_unicode = new_object();

  begin_object(font_);
  put("<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H /DescendantFonts [" +
      ref(cid_font) + "] /ToUnicode " + ref(to_unicode) + " >>\nendobj\n");

  gchar* font_data = nullptr;
  gsize font_size = 0;
  // Without an archive, a font file that cannot be read only means no embedding: Identity stands
  // in for the CIDToGIDMap, and /FontFile2 is left out.
  const bool embedded = g_file_get_contents(font_path_.c_str(), &font_data, &font_size, nullptr) && font_size > 0;
  // PDF/A wants every font embedded.
  if (!embedded && !srgb_profile_.empty())
    throw ArchiveUnavailable(ArchiveUnavailable::Need::Font, font_path_);
  // map and file get object numbers only when there is a font to embed.
  int map = 0, file = 0;
  if (embedded) {
    map = new_object();
    file = new_object();
  }
  begin_object(cid_font);
  put("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor " +
      ref(descriptor) + " /DW 500 /CIDToGIDMap " + (embedded ? ref(map) : "/Identity") + " >>\nendobj\n");
  begin_object(descriptor);
  // A real descent: without one (0) readers assume one of their own.
  const std::string ascent = std::to_string(kGlyphlessAscent), descent = std::to_string(kGlyphlessDescent);
  put("<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 " + descent + " 500 " + ascent +
      "] /ItalicAngle 0 /Ascent " + ascent + " /Descent " + descent + " /CapHeight " + ascent + " /StemV 80" +
      (embedded ? " /FontFile2 " + ref(file) : std::string()) + " >>\nendobj\n");
  const std::string cmap = to_unicode_cmap();
  const auto cmap_z = deflate_bytes(reinterpret_cast<const std::uint8_t*>(cmap.data()), cmap.size());
  write_stream_object(to_unicode, "/Filter /FlateDecode", cmap_z.data(), cmap_z.size());
  if (embedded) {
    // The CIDToGIDMap stream holds two big-endian bytes per CID. Every pair is 00 01, which maps
    // all 65536 CIDs to glyph 1.
    std::vector<std::uint8_t> gids(2 * 65536);
    for (std::size_t i = 1; i < gids.size(); i += 2) gids[i] = 1;
    const auto gids_z = deflate_bytes(gids.data(), gids.size());
    write_stream_object(map, "/Filter /FlateDecode", gids_z.data(), gids_z.size());
    const auto file_z = deflate_bytes(reinterpret_cast<const std::uint8_t*>(font_data), font_size);
    // /Length1 is the font's size before compression, as a FontFile2 stream needs.
    write_stream_object(file, "/Filter /FlateDecode /Length1 " + std::to_string(font_size), file_z.data(),
                        file_z.size());
  }
  g_free(font_data);
  return font_;
}

void PdfWriter::add_page(const EncodedImage& image, double width, double height, const PageText* text) {
  // An empty layer, whether there is no text or no words, leaves the page without a font resource.
  const std::string layer = text ? text_layer_operators(*text, width, height, "F1") : std::string();
  const int font_object = layer.empty() ? 0 : font();

  const int xobject = new_object();
  write_stream_object(xobject,
                      "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                          std::to_string(image.height) + " /ColorSpace " +
                          (image.gray ? "/DeviceGray" : "/DeviceRGB") + " /BitsPerComponent " +
                          (image.encoding == ImageEncoding::CcittG4 ? "1 " : "8 ") + image.filter_entries(),
                      image.data.data(), image.data.size());

  // cm scales the image's unit square to the whole page. The text layer follows outside q…Q, so it
  // starts from the page's default state.
  const std::string content = "q " + number(width) + " 0 0 " + number(height) + " 0 0 cm /Im0 Do Q\n" + layer;
  const auto content_z = deflate_bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  const int contents = new_object();
  write_stream_object(contents, "/Filter /FlateDecode", content_z.data(), content_z.size());

  const int page = new_object();
  begin_object(page);
  put("<< /Type /Page /Parent " + ref(pages_root_) + " /MediaBox [0 0 " + number(width) + " " + number(height) +
      "] /Resources << /XObject << /Im0 " + ref(xobject) + " >>" +
      (font_object ? " /Font << /F1 " + ref(font_object) + " >>" : std::string()) + " >> /Contents " +
      ref(contents) + " >>\nendobj\n");
  pages_.push_back(page);
  // Writing out each page as soon as it is added keeps at most one page's objects in the buffer.
  flush();
}

void PdfWriter::finish(const PdfMetadata& metadata) {
  // The pages tree goes into the object reserved in the constructor, written last because only now
  // are all its kids known.
  begin_object(pages_root_);
  std::string kids;
  for (int page : pages_) kids += ref(page) + " ";
  put("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>\nendobj\n");

  const bool archive = !srgb_profile_.empty();
  std::string archive_entries;
  if (archive) {
    const int profile = new_object();
    const auto profile_z = deflate_bytes(srgb_profile_.data(), srgb_profile_.size());
    // /N 3: the profile has three components, as an RGB profile does.
    write_stream_object(profile, "/N 3 /Filter /FlateDecode", profile_z.data(), profile_z.size());
    // Metadata stays unfiltered, so that tools find it without PDF.
    const int xmp = new_object();
    const std::string packet = pdfa_xmp(metadata);
    write_stream_object(xmp, "/Type /Metadata /Subtype /XML", reinterpret_cast<const std::uint8_t*>(packet.data()),
                        packet.size());
    archive_entries = " /Metadata " + ref(xmp) +
                      " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier "
                      "(sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1) /DestOutputProfile " +
                      ref(profile) + " >>]";
  }
  const int catalog = new_object();
  begin_object(catalog);
  put("<< /Type /Catalog /Pages " + ref(pages_root_) + archive_entries + " >>\nendobj\n");

  const int info = new_object();
  begin_object(info);
  const std::string date = pdf_text_string(pdf_date(metadata.created));
  // An archive's information must match its XMP, which has no empty title.
  const std::string title =
      archive && metadata.title.empty() ? std::string() : "/Title " + pdf_text_string(metadata.title) + " ";
  put("<< " + title + "/Producer " + pdf_text_string(metadata.producer) + " /CreationDate " + date + " /ModDate " +
      date + " >>\nendobj\n");

  // The cross-reference table starts at the current byte count, which startxref must give.
  const std::uint64_t xref = offset_;
  // The count is the number of objects plus entry 0, the head of the free list.
  put("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
  char entry[24];
  for (std::uint64_t at : offsets_) {
    // Each entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, n, a space and a
    // newline.
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(at));
    put(entry);
  }
  const std::string id = "<" + hex_id() + ">";
  put("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + ref(catalog) + " /Info " + ref(info) +
      " /ID [" + id + " " + id + "] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  flush();
}

void PdfWriter::put(std::string_view bytes) {
  put(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void PdfWriter::put(const std::uint8_t* bytes, std::size_t size) {
  // The offset grows before the bytes are placed, whether they are buffered or written. If 900 KiB
  // are buffered and 200 KiB arrive, the 900 KiB are flushed and the 200 KiB written directly.
  offset_ += size;
  if (buffer_.size() + size <= kBufferBytes) {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return;
  }
  flush();
  // Large data (an image) goes straight to the file.
  write_all(fd_, bytes, size);
}

void PdfWriter::flush() {
  // An empty buffer writes nothing.
  write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
}

}  // namespace scanner
