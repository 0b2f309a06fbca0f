// PDF/A-2b files checked rule by rule, as no validator is at hand offline:
// header, cross-references (qpdf), sRGB output intent with the installed
// profile's bytes, XMP metadata that says what the information dictionary
// says, every font embedded, no encryption, no transparency, an identifier.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scanner/export/export_error.h"
#include "scanner/export/pdf_export.h"
#include "scanner/export/pdf_writer.h"
#include "support/pdf_check.h"
#include "support/process_util.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::noise_image;
using test::noise_mono;
using test::shell;

// 2024-05-31 14:05:09 UTC: 16:05:09 in Berlin's summer time.
constexpr std::time_t kCreated = 1717164309;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// failed stream yields no characters.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's objects as qpdf reads them, streams decoded.
class PdfObjects {
 public:
  explicit PdfObjects(const fs::path& file) {
    // Asks qpdf for its version 2 JSON with only the "qpdf" key. Stream data is inlined and
    // generalized filters are decoded, so streams come back as their plain bytes. Stderr is
    // dropped so warnings cannot mix into the JSON.
    const std::string out = shell("qpdf --json=2 --json-key=qpdf --json-stream-data=inline --decode-level=generalized " +
                                  test::quoted(file) + " 2>/dev/null");
    // Parsing is done without exceptions. In this layout element 1 of the "qpdf" array maps keys
    // such as "obj:5 0 R" and "trailer" to each object's JSON.
    objects_ = json::parse(out, nullptr, false)["qpdf"][1];
  }
  // Holds only when an object map was found; each test checks it before reading anything else.
  bool ok() const { return objects_.is_object(); }
  const json& trailer() const { return objects_["trailer"]["value"]; }
  // The value of a reference ("5 0 R") or a direct object; streams give their dictionary.
  const json& get(const json& value) const {
    // Non-strings, and strings without " R" (names such as "/GTS_PDFA1" or "u:" text), are already
    // direct values and come back unchanged.
    if (!value.is_string() || value.get<std::string>().find(" R") == std::string::npos) return value;
    // The reference text itself forms the key, e.g. "5 0 R" gives "obj:5 0 R".
    const json& object = objects_["obj:" + value.get<std::string>()];
    // A stream answers with its dictionary so callers can read keys such as /N or /Type; its bytes
    // come from stream_data instead.
    return object.contains("stream") ? object["stream"]["dict"] : object["value"];
  }
  // Takes the reference, not the dictionary, because the data sits beside the dictionary under the
  // object's "stream" entry.
  std::string stream_data(const json& reference) const {
    const std::string base64 = objects_["obj:" + reference.get<std::string>()]["stream"]["data"];
    gsize size = 0;
    // g_base64_decode allocates the decoded bytes; they are copied into the string and then
    // released with g_free.
    guchar* bytes = g_base64_decode(base64.c_str(), &size);
    std::string out(reinterpret_cast<char*>(bytes), size);
    g_free(bytes);
    return out;
  }
  const json& all() const { return objects_; }

 private:
  json objects_;
};

// "D:20240531160509+02'00'" as XMP writes it: "2024-05-31T16:05:09+02:00".
std::string xmp_of_pdf_date(const std::string& d) {
  // Picks fixed positions after "D:". Traced on "D:20240531160509+02'00'": 2,4 gives "2024", 6
  // gives "05", 8 gives "31", then 10, 12 and 14 give "16", "05" and "09".
  std::string out = d.substr(2, 4) + "-" + d.substr(6, 2) + "-" + d.substr(8, 2) + "T" + d.substr(10, 2) + ":" +
                    d.substr(12, 2) + ":" + d.substr(14, 2);
  // Position 16 holds either 'Z' or the offset sign. For "+02'00'", substr(16,3) is "+02" and
  // substr(20,2) is "00", skipping the apostrophe at 19, so the result ends in "+02:00".
  return d.size() > 16 && d[16] == 'Z' ? out + "Z" : out + d.substr(16, 3) + ":" + d.substr(20, 2);
}

// The text between <tag> and </tag>, or "".
std::string element(const std::string& xml, const std::string& tag) {
  // Only the first occurrence counts, and a tag written with attributes does not match, so it
  // gives "".
  const std::size_t start = xml.find("<" + tag + ">");
  const std::size_t end = xml.find("</" + tag + ">");
  if (start == std::string::npos || end == std::string::npos) return {};
  // The text starts after "<" + tag + ">", which is tag.size() + 2 characters. For "<a>x</a>":
  // start 0, end 4, so substr(3, 1) gives "x".
  return xml.substr(start + tag.size() + 2, end - start - tag.size() - 2);
}

class PdfArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A POSIX zone rule with summer time from the last Sunday of March to the last Sunday of
    // October. With it, the writer's local time for kCreated carries the +02'00' offset checked
    // below. tzset makes the C library read the new value.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed and then becomes
    // the folder.
    std::string templ = (fs::temp_directory_path() / "pdfa-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    auto text = std::make_shared<PageText>();
    text->width = 200, text->height = 100;
    // The single word gives the text layer something to draw, which is why exactly one embedded
    // font is expected below.
    text->words.push_back({"Rechnung", {20, 20, 120, 50}, {20, 45}, {120, 45}, 25});
    const StoredImagePtr colour = test::stored(noise_image(200, 100, PixelKind::RGB8));
    pages_ = {PageSnapshot{.name = "colour", .image = colour, .resolution = 150,
                           .text = std::make_shared<KeptText>(KeptText{0, colour->id(), 0.0, 150, "eng", text})},
              PageSnapshot{.name = "grey", .image = test::stored(noise_image(80, 60, PixelKind::Gray8)), .resolution = 150},
              PageSnapshot{.name = "mono", .image = test::stored(noise_mono(160, 90).mono), .resolution = 300}};
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The title mixes a non-ASCII letter with &, < and >, so escaping is checked both in the
  // information dictionary and in the XMP packet.
  PdfOptions options(bool archive) {
    PdfOptions o;
    o.archive = archive;
    o.title = "Rechnung Ä & <Mai>";
    o.created = kCreated;
    return o;
  }
  fs::path dir_;
  std::vector<PageSnapshot> pages_;
};

TEST_F(PdfArchiveTest, EveryRuleHoldsOnTheWrittenFile) {
  const fs::path file = write_pdf_new(dir_.string(), "archive", pages_, options(true)).path;
  test::expect_qpdf_clean(file);
  const std::string bytes = read_text(file);
  // Header, then a comment of at least four bytes above 127.
  ASSERT_EQ(bytes.compare(0, 10, "%PDF-1.4\n%"), 0);
  for (int i = 10; i < 14; ++i) EXPECT_GT(static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]), 127);

  const PdfObjects pdf(file);
  ASSERT_TRUE(pdf.ok());
  const json& trailer = pdf.trailer();
  EXPECT_FALSE(trailer.contains("/Encrypt"));
  // The file identifier must be an array of two strings; only the first is checked to have real
  // length.
  ASSERT_TRUE(trailer["/ID"].is_array());
  ASSERT_EQ(trailer["/ID"].size(), 2u);
  EXPECT_GT(trailer["/ID"][0].get<std::string>().size(), 10u);

  // Output intent: sRGB with the very profile Debian installs.
  const json& catalog = pdf.get(trailer["/Root"]);
  ASSERT_TRUE(catalog["/OutputIntents"].is_array());
  const json& intent = pdf.get(catalog["/OutputIntents"][0]);
  EXPECT_EQ(intent["/S"], "/GTS_PDFA1");
  // /N of 3 is the number of colour components, as an RGB profile needs.
  EXPECT_EQ(pdf.get(intent["/DestOutputProfile"])["/N"], 3);
  // The embedded profile must be byte for byte the file at kDefaultSrgbProfile.
  EXPECT_EQ(pdf.stream_data(intent["/DestOutputProfile"]), read_text(kDefaultSrgbProfile));

  // XMP: unfiltered, PDF/A-2b, the same title, producer and dates as the
  // information dictionary.
  const json& metadata = pdf.get(catalog["/Metadata"]);
  EXPECT_EQ(metadata["/Type"], "/Metadata");
  EXPECT_EQ(metadata["/Subtype"], "/XML");
  // Without /Filter the packet is stored as plain bytes, so tools that do not decode streams can
  // still read it.
  EXPECT_FALSE(metadata.contains("/Filter"));
  const std::string xmp = pdf.stream_data(catalog["/Metadata"]);
  EXPECT_EQ(element(xmp, "pdfaid:part"), "2");
  EXPECT_EQ(element(xmp, "pdfaid:conformance"), "B");
  const json& info = pdf.get(trailer["/Info"]);
  // qpdf writes Unicode text strings with a "u:" prefix, so the expected value carries it.
  EXPECT_EQ(info["/Title"], "u:Rechnung Ä & <Mai>");
  EXPECT_NE(xmp.find("<rdf:li xml:lang=\"x-default\">Rechnung Ä &amp; &lt;Mai&gt;</rdf:li>"), std::string::npos) << xmp;
  EXPECT_EQ("u:" + element(xmp, "pdf:Producer"), info["/Producer"].get<std::string>());
  // substr(2) drops the "u:" prefix, leaving the PDF date itself.
  const std::string created = info["/CreationDate"].get<std::string>().substr(2);
  EXPECT_EQ(created, "D:20240531160509+02'00'");
  EXPECT_EQ(element(xmp, "xmp:CreateDate"), xmp_of_pdf_date(created));
  EXPECT_EQ(element(xmp, "xmp:ModifyDate"), xmp_of_pdf_date(info["/ModDate"].get<std::string>().substr(2)));
  // pdfinfo reads the same packet back.
  EXPECT_NE(shell("pdfinfo -meta " + test::quoted(file)).find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);

  // Every font embedded (the text layer's is), none transparent anywhere.
  int fonts = 0;
  // Visits every entry of the object map, the trailer included. It rejects soft masks,
  // transparency groups and constant alpha in any dictionary.
  for (const auto& [key, object] : pdf.all().items()) {
    // Stream objects are checked through their dictionary. Arrays and numbers are skipped on the
    // next line, as they cannot carry these keys.
    const json& dict = object.contains("stream") ? object["stream"]["dict"] : object["value"];
    if (!dict.is_object()) continue;
    EXPECT_FALSE(dict.contains("/SMask")) << key;
    EXPECT_FALSE(dict.contains("/Group")) << key;
    EXPECT_FALSE(dict.contains("/CA") || dict.contains("/ca")) << key;
    // Only font dictionaries with a descriptor are counted. /FontFile2 in the descriptor means a
    // TrueType program is embedded.
    if (dict.contains("/FontDescriptor")) {
      ++fonts;
      EXPECT_TRUE(pdf.get(dict["/FontDescriptor"]).contains("/FontFile2")) << key;
    }
  }
  // The colour page's one word is the only text, so its font is the only one.
  EXPECT_EQ(fonts, 1);
  const std::string listed = shell("pdffonts " + test::quoted(file));
  EXPECT_NE(listed.find("GlyphLessFont"), std::string::npos) << listed;
  // Each font's line ends in its emb, sub and uni columns and object number.
  static const std::regex line_re(R"((yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$)");
  int lines = 0;
  std::istringstream rows(listed);
  for (std::string row; std::getline(rows, row);) {
    std::smatch m;
    if (!std::regex_search(row, m, line_re)) continue;
    ++lines;
    EXPECT_EQ(m[1].str(), "yes") << row;
  }
  // pdffonts must list exactly the one font, agreeing with the count from the objects.
  EXPECT_EQ(lines, 1) << listed;
}

TEST_F(PdfArchiveTest, OffWritesThePlainFile) {
  const fs::path file = write_pdf_new(dir_.string(), "plain", pages_, options(false)).path;
  const PdfObjects pdf(file);
  ASSERT_TRUE(pdf.ok());
  const json& catalog = pdf.get(pdf.trailer()["/Root"]);
  EXPECT_FALSE(catalog.contains("/Metadata"));
  EXPECT_FALSE(catalog.contains("/OutputIntents"));
  PdfOptions untitled = options(false);
  untitled.title.clear();
  // A plain file keeps its (empty) title; an archive leaves it out of both places.
  const PdfObjects plain(write_pdf_new(dir_.string(), "untitled", pages_, untitled).path);
  EXPECT_TRUE(plain.get(plain.trailer()["/Info"]).contains("/Title"));
  untitled.archive = true;
  const fs::path archived = write_pdf_new(dir_.string(), "untitled-archive", pages_, untitled).path;
  const PdfObjects archive(archived);
  EXPECT_FALSE(archive.get(archive.trailer()["/Info"]).contains("/Title"));
  EXPECT_EQ(archive.stream_data(archive.get(archive.trailer()["/Root"])["/Metadata"]).find("dc:title"),
            std::string::npos);
}

TEST_F(PdfArchiveTest, WhatAnArchiveNeedsMissingFailsTheFile) {
  const struct {
    const char* name;
    std::string profile, font;
    ArchiveUnavailable::Need need;
  } cases[] = {
      {"no profile", (dir_ / "missing.icc").string(), "", ArchiveUnavailable::Need::Profile},
      {"font that cannot be embedded", "", (dir_ / "missing.ttf").string(), ArchiveUnavailable::Need::Font},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfOptions o = options(true);
    o.srgb_profile_path = c.profile;
    o.font_path = c.font;
    try {
      write_pdf_new(dir_.string(), "failed", pages_, o);
      ADD_FAILURE() << "written";
    } catch (const ArchiveUnavailable& e) {
      EXPECT_EQ(e.need, c.need);
      EXPECT_EQ(e.path, c.profile.empty() ? c.font : c.profile);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  // Without the option a font that cannot be read is only left out.
  PdfOptions plain = options(false);
  plain.font_path = (dir_ / "missing.ttf").string();
  EXPECT_NO_THROW(write_pdf_new(dir_.string(), "plain", pages_, plain));
}

}  // namespace
}  // namespace scanner
