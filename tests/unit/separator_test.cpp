// Separator sheets and the split of a stack into documents: barcodes read
// from real pages, blank sheets, every N pages, splits by hand, and barcode
// text that must not make a dangerous or over-long file name.
#include "scanner/document/separator.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scanner/document/file_template.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "support/test_pages.h"

namespace scanner {
namespace {

using Kind = PageRole::Kind;

// `page` (grey) with a code of `format` holding `text`, `size` pixels wide,
// drawn at (x, y).
ImagePtr with_code(const ImagePtr& page, ZXing::BarcodeFormat format, const std::string& text, int size, int x,
                   int y) {
  // Asks ZXing for a matrix `size` wide: square for QR, a third as tall for linear codes, so Code
  // 128 at 1200 asks for 1200 by 400 pixels.
  const ZXing::BitMatrix code = ZXing::MultiFormatWriter(format).encode(text, size, format == ZXing::BarcodeFormat::QRCode ? size : size / 3);
  // The code is drawn on a copy, so a shared source page such as `blank` stays clean for the cases
  // that reuse it.
  PixelBuffer pixels = alloc_pixels(page->size_bytes());
  std::memcpy(pixels.get(), page->data(), page->size_bytes());
  // Writes one byte per pixel at row y + cy, column x + cx, so the page must be Gray8 and the
  // whole code must fit inside it. Modules become 0 and the rest 250.
  for (int cy = 0; cy < code.height(); ++cy)
    for (int cx = 0; cx < code.width(); ++cx)
      pixels[static_cast<std::size_t>(y + cy) * page->stride() + x + cx] = code.get(cx, cy) ? 0 : 250;
  return Image::wrap(page->width(), page->height(), PixelKind::Gray8, std::move(pixels));
}

// find_barcode(page, dpi) gives the code's text or nullopt. The cases span QR, Code 39 and Code
// 128; grey, colour and 1-bit pages; turns either way; 300, 600 and unknown (0) resolution.
TEST(Separator, CodesAreReadFromAReducedPage) {
  // Made grey because with_code writes single bytes.
  const ImagePtr blank = to_gray(test::blank_page(300));
  const ImagePtr text = to_gray(test::text_page(300));
  const struct {
    const char* name;
    ImagePtr page;
    int dpi;
    std::optional<std::string> expected;
  } cases[] = {
      {"qr on a blank sheet", with_code(blank, ZXing::BarcodeFormat::QRCode, "INVOICE-7", 600, 900, 1200), 300,
       "INVOICE-7"},
      {"code 128 in colour", to_rgb(with_code(blank, ZXing::BarcodeFormat::Code128, "Batch 12", 1200, 600, 400)), 300,
       "Batch 12"},
      {"qr turned sideways", rotate_cw(with_code(blank, ZXing::BarcodeFormat::QRCode, "side", 500, 200, 200)), 300,
       "side"},
      {"qr, resolution unknown", with_code(blank, ZXing::BarcodeFormat::QRCode, "nodpi", 600, 100, 100), 0, "nodpi"},
      {"path characters", with_code(blank, ZXing::BarcodeFormat::QRCode, "../x", 600, 900, 1200), 300, "../x"},
      // The look at a reduced copy keeps the smallest codes a separator
      // sheet carries (modules of 0.6 mm: 7 pixels at 300 dpi, about 2 at
      // the reduced size), and each kind of code on each path.
      {"small qr, 0.6 mm modules", with_code(blank, ZXing::BarcodeFormat::QRCode, "S1", 203, 1500, 2800), 300, "S1"},
      {"code 39 near the bottom", with_code(blank, ZXing::BarcodeFormat::Code39, "SEP-3", 900, 1000, 3200), 300,
       "SEP-3"},
      {"code 128 turned sideways", rotate_ccw(with_code(blank, ZXing::BarcodeFormat::Code128, "Turned", 1200, 600, 400)),
       300, "Turned"},
      {"qr on a 1-bit page", threshold_mono(with_code(blank, ZXing::BarcodeFormat::QRCode, "mono", 300, 400, 400)), 300,
       "mono"},
      {"qr at 600 dpi, 0.6 mm modules",
       with_code(to_gray(test::blank_page(600)), ZXing::BarcodeFormat::QRCode, "fine", 406, 2000, 3000), 600, "fine"},
      {"blank sheet", blank, 300, std::nullopt},
      {"text page", text, 300, std::nullopt},
  };
  // The case name in each failure tells which row broke.
  for (const auto& c : cases) EXPECT_EQ(find_barcode(c.page, c.dpi), c.expected) << c.name;
}

// classify_page applies one SeparatorRule to one page. It gives back a kind and, for barcode
// separators only, the code's text.
TEST(Separator, PagesAreClassifiedByTheRule) {
  const ImagePtr blank = test::blank_page(300);
  const ImagePtr text = test::text_page(300);
  // The grey copy is what with_code needs, while `blank` and `text` stay in their own form for the
  // other rules.
  const ImagePtr coded = with_code(to_gray(blank), ZXing::BarcodeFormat::QRCode, "Contract", 600, 900, 1200);
  const struct {
    const char* name;
    ImagePtr page;
    SeparatorRule rule;
    Kind kind;
    std::string barcode;
  } cases[] = {
      {"blank by the blank rule", blank, {SeparatorKind::BlankSheet}, Kind::Separator, ""},
      {"text by the blank rule", text, {SeparatorKind::BlankSheet}, Kind::Content, ""},
      {"code by the barcode rule", coded, {SeparatorKind::Barcode}, Kind::Separator, "Contract"},
      {"blank by the barcode rule", blank, {SeparatorKind::Barcode}, Kind::Content, ""},
      {"code without a rule", coded, {SeparatorKind::None}, Kind::Content, ""},
      {"blank when counting pages", blank, {SeparatorKind::EveryPages, 2}, Kind::Content, ""},
  };
  for (const auto& c : cases) {
    // Each case is classified at 300 dpi.
    const PageRole role = classify_page(c.page, 300, c.rule);
    EXPECT_EQ(role.kind, c.kind) << c.name;
    EXPECT_EQ(role.barcode, c.barcode) << c.name;
  }
}

// content() is a default-built PageRole, which split_documents treats as an ordinary page.
PageRole content() { return {}; }
PageRole separator(std::string text = {}) { return {Kind::Separator, std::move(text)}; }
PageRole starts() { return {Kind::StartsDocument, {}}; }

// split_documents drops separator pages and gives each document its page indices plus the text of
// the separator that opened it. In a run of separators the last text wins ("A", "B" gives "B"). A
// trailing or lone separator opens no empty document. `every` counts afresh after a separator:
// with 2, pages 0, X, 2, 3, 4 give {0}, {2, 3}, {4}. A StartsDocument page opens a new document
// yet keeps a text just before it.
TEST(Separator, StacksSplitIntoDocumentsWithoutTheirSeparators) {
  using Docs = std::vector<std::vector<std::size_t>>;
  const struct {
    const char* name;
    std::vector<PageRole> roles;
    int every;
    Docs docs;
    std::vector<std::string> barcodes;
  } cases[] = {
      {"no separators", {content(), content(), content()}, 0, {{0, 1, 2}}, {""}},
      {"one separator", {content(), separator("B"), content(), content()}, 0, {{0}, {2, 3}}, {"", "B"}},
      {"leading separator", {separator("A"), content(), separator("B"), content()}, 0, {{1}, {3}}, {"A", "B"}},
      {"separators in a row", {content(), separator("A"), separator("B"), content()}, 0, {{0}, {3}}, {"", "B"}},
      {"trailing separator", {content(), separator("A")}, 0, {{0}}, {""}},
      {"only separators", {separator(), separator()}, 0, {}, {}},
      {"empty stack", {}, 0, {}, {}},
      {"every two", {content(), content(), content(), content(), content()}, 2, {{0, 1}, {2, 3}, {4}}, {"", "", ""}},
      {"every two restarts at a separator", {content(), separator("X"), content(), content(), content()}, 2,
       {{0}, {2, 3}, {4}}, {"", "X", ""}},
      {"by hand", {content(), content(), starts(), content()}, 0, {{0, 1}, {2, 3}}, {"", ""}},
      {"by hand after a separator keeps its text", {content(), separator("S"), starts(), content()}, 0,
       {{0}, {2, 3}}, {"", "S"}},
      {"by hand at the start", {starts(), content()}, 0, {{0, 1}}, {""}},
  };
  for (const auto& c : cases) {
    const auto docs = split_documents(c.roles, c.every);
    // Asserting first keeps c.docs[i] and c.barcodes[i] in range below.
    ASSERT_EQ(docs.size(), c.docs.size()) << c.name;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      EXPECT_EQ(docs[i].pages, c.docs[i]) << c.name << " document " << i;
      EXPECT_EQ(docs[i].barcode, c.barcodes[i]) << c.name << " document " << i;
    }
  }
}

// A separator's text reaches the file name only through the template's
// safe form: never out of the folder, never longer than a name may be.
TEST(Separator, BarcodeTextMakesSafeFileNames) {
  // Far beyond kMaxFieldBytes, so the field must be cut to that many bytes.
  const std::string long_text(10000, 'A');
  const struct {
    std::string barcode;
    std::string stem;
  } cases[] = {
      {"../x", "scan -x"},
      {"/etc/passwd", "scan -etc-passwd"},
      {"..", "scan"},
      {long_text, "scan " + std::string(kMaxFieldBytes, 'A')},
  };
  for (const auto& c : cases) {
    // A separator then one page gives exactly one document, whose barcode is the separator's text.
    const auto docs = split_documents({separator(c.barcode), content()});
    ASSERT_EQ(docs.size(), 1u);
    // Going by the expected stems: "../x" becomes "scan -x", with the slash turned to a hyphen and
    // the leading dots dropped. ".." leaves nothing, so only "scan" remains with no trailing
    // space.
    const std::string stem = expand_file_template("scan {barcode}", TemplateFields{0, 1, docs[0].barcode, ""});
    EXPECT_EQ(stem, c.stem);
    // A stem with no '/' cannot name a path outside the target folder.
    EXPECT_EQ(stem.find('/'), std::string::npos);
  }
}

}  // namespace
}  // namespace scanner
