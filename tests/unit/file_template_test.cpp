// File-name templates: fields, problems, the live example and safe names.
#include "scanner/document/file_template.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace scanner {
namespace {

// 2024-05-31 14:05:09 UTC; the tests run in UTC.
constexpr std::time_t kWhen = 1717164309;

// Fixes the clock value and the time zone, so {date} and {time} expand to the same digits on every
// machine.
class FileTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset makes the C library read TZ again, so the later local-time conversion of kWhen gives
    // UTC fields.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Default fields are counter 7, barcode INV-42 and name Invoice. A test overrides only what it
  // varies, for example fields(12345) for a counter wider than its width.
  TemplateFields fields(long long counter = 7, std::string barcode = "INV-42", std::string name = "Invoice") {
    return TemplateFields{kWhen, counter, std::move(barcode), std::move(name)};
  }
};

// Each case maps a template to the expected stem, with no extension. For example, {counter:3} pads
// 7 to 007, and doubled braces give one literal brace.
TEST_F(FileTemplateTest, FieldsAreFilledIn) {
  const struct {
    const char* text;
    const char* stem;
  } cases[] = {
      {"{date} {name} {counter:3}", "2024-05-31 Invoice 007"},
      {"{date}_{time}", "2024-05-31_14-05-09"},
      {"{barcode}", "INV-42"},
      {"scan {counter}", "scan 7"},
      {"{counter:1}", "7"},
      {"{{literal}} {name}", "{literal} Invoice"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_file_template(c.text, fields()), c.stem) << c.text;
  // A width is a minimum, not a cap: 12345 at width 4 keeps all five digits.
  EXPECT_EQ(expand_file_template("{counter:4}", fields(12345)), "12345");
}

// A bad template must report its kind and the byte offset where the problem starts, and it must
// give no parts.
TEST_F(FileTemplateTest, ProblemsAreFoundWithTheirPlace) {
  const struct {
    const char* text;
    TemplateProblem::Kind kind;
    std::size_t offset;
  } cases[] = {
      {"", TemplateProblem::Kind::Empty, 0},
      {"{nme}", TemplateProblem::Kind::UnknownField, 0},
      {"a {date", TemplateProblem::Kind::Unclosed, 2},
      {"a } b", TemplateProblem::Kind::Unclosed, 2},
      {"{da{te}", TemplateProblem::Kind::Unclosed, 0},
      {"{counter:0}", TemplateProblem::Kind::BadWidth, 0},
      {"{counter:12}", TemplateProblem::Kind::BadWidth, 0},
      {"{counter:}", TemplateProblem::Kind::BadWidth, 0},
      {"{date:3}", TemplateProblem::Kind::BadWidth, 0},
  };
  // Offsets point at the brace that opens the bad field. In "a {date" that brace is byte 2, and a
  // lone closing brace is reported at its own place. Widths 0, 12 and empty are refused, as is any
  // width on {date}.
  for (const auto& c : cases) {
    const ParsedTemplate parsed = parse_file_template(c.text);
    ASSERT_TRUE(parsed.problem) << c.text;
    EXPECT_EQ(parsed.problem->kind, c.kind) << c.text;
    EXPECT_EQ(parsed.problem->offset, c.offset) << c.text;
    EXPECT_TRUE(parsed.parts.empty()) << c.text;
    // Expansion checks the template in the same way, so a caller that never calls
    // parse_file_template still gets an exception instead of a partial name.
    EXPECT_THROW(expand_file_template(c.text, fields()), std::invalid_argument) << c.text;
  }
}

// A valid template gives "Example: " plus the stem plus the extension. A bad one gives a message
// that names the problem.
TEST_F(FileTemplateTest, ExampleShowsTheNameOrTheProblem) {
  EXPECT_EQ(file_template_example("{date} {name}", fields(), ".pdf"), "Example: 2024-05-31 Invoice.pdf");
  // The message quotes the unknown field, counts places from 1 (offset 0 reads "character 1"), and
  // for an empty template suggests {date}.
  EXPECT_NE(file_template_example("{nme}", fields(), ".pdf").find("“nme”"), std::string::npos);
  EXPECT_NE(file_template_example("{date", fields(), ".pdf").find("character 1"), std::string::npos);
  EXPECT_NE(file_template_example("", fields(), ".pdf").find("{date}"), std::string::npos);
}

// What a barcode or a typed name holds must never leave the folder, hide the
// file or make a name the file system refuses.
TEST_F(FileTemplateTest, FieldTextCannotEscapeOrOverflow) {
  // 10000 one-byte characters, far more than one field may hold.
  const std::string long_text(10000, 'x');
  // Each ü is two bytes in UTF-8, so a cut made only by byte count could split a character. The
  // g_utf8_validate checks below catch that.
  const std::string long_umlauts = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "ü";
    return s;
  }();
  const struct {
    std::string barcode;
    std::string stem;
  } cases[] = {
      {"../x", "-x"},
      {"../../etc/passwd", "-..-etc-passwd"},
      {"/abs/path", "-abs-path"},
      {"..", "document"},
      {".hidden", "hidden"},
      {"a\\b:c*d?e\"f<g>h|i", "a-b-c-d-e-f-g-h-i"},
      {std::string("nul\0byte", 8), "nul-byte"},
      {"tab\tand\nnewline", "tab and newline"},
      {"  spaced   out  ", "spaced out"},
      {"\xff\xfe bad utf8", "-- bad utf8"},
      {"Grüße 日本", "Grüße 日本"},
      {"", "document"},
  };
  // Traced rules: separators and reserved characters become '-'. A leading "../" becomes "-". A
  // leading dot is dropped. Tabs and newlines become spaces, runs of spaces collapse and the ends
  // are trimmed. Each invalid UTF-8 byte becomes '-'. An empty or all-dot result falls back to
  // "document".
  for (const auto& c : cases) {
    const std::string stem = expand_file_template("{barcode}", fields(1, c.barcode));
    EXPECT_EQ(stem, c.stem) << c.barcode;
    // Every case is also checked for '/', so any case added later cannot produce a subfolder
    // either.
    EXPECT_EQ(stem.find('/'), std::string::npos);
  }
  // Each field is capped at kMaxFieldBytes, and a template with four long fields is capped at
  // kMaxStemBytes. Both results must stay valid UTF-8 after the cut.
  for (const std::string& text : {long_text, long_umlauts}) {
    const std::string stem = expand_file_template("{barcode}", fields(1, text));
    EXPECT_LE(stem.size(), kMaxFieldBytes);
    EXPECT_TRUE(g_utf8_validate(stem.data(), static_cast<gssize>(stem.size()), nullptr));
    // fields(1, text, text) puts the long text into both barcode and name.
    const std::string whole = expand_file_template("{barcode} {name} {barcode} {name} x", fields(1, text, text));
    EXPECT_LE(whole.size(), kMaxStemBytes);
    EXPECT_TRUE(g_utf8_validate(whole.data(), static_cast<gssize>(whole.size()), nullptr));
  }
}

TEST_F(FileTemplateTest, LiteralTextIsMadeSafeToo) {
  // The template's literal text is cleaned too, not only the field values: "a/b" becomes "a-b",
  // and "../" becomes "-".
  EXPECT_EQ(expand_file_template("a/b {name}", fields()), "a-b Invoice");
  EXPECT_EQ(expand_file_template("../{name}", fields()), "-Invoice");
  // An empty name with nothing else in the template falls back to "document".
  EXPECT_EQ(expand_file_template("{name}", fields(1, "", "")), "document");
}

}  // namespace
}  // namespace scanner
