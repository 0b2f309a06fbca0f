// Importing pages from files: every format with its resolution, and a table
// of files that must be refused by kind, naming the file, without taking
// memory for pixels that are not there.
#include "scanner/document/import.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "scanner/export/image_encoding.h"
#include "scanner/export/pdf_export.h"
#include "scanner/export/tiff_writer.h"
#include "scanner/image/ops.h"
#include "support/process_util.h"
#include "unit/image_test_util.h"
#include "unit/import_samples.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::hand_pdf;
using test::png_header_only;
using test::put32;
using test::read_bytes;
using test::tiff_header_only;
using test::write_bytes;
using test::bytes_of;
using test::image_of;
using test::noise_image;
using test::noise_mono;

// A JPEG whose frame header claims `width` x `height` (16 bits each).
Bytes jpeg_with_size(Bytes jpeg, int width, int height) {
  // The scan starts at 2 to skip the start-of-image marker, and `i + 8 < size` keeps the four
  // bytes written below inside the buffer. The first baseline (C0) or progressive (C2) frame
  // marker is the one patched.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      // The frame header stores height before width, each as big-endian 16 bits, so 60000 becomes
      // the bytes 0xEA 0x60.
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  // An empty result means no frame marker was found before the last nine bytes.
  return {};
}

// The APP1 segment of an EXIF block that holds only an orientation.
Bytes with_exif_orientation(const Bytes& jpeg, int orientation) {
  Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0,
                static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
  Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // A JPEG segment length counts its own two length bytes but not the marker. Here the 26 TIFF
  // bytes plus the 8 bytes after the marker give 34.
  const std::size_t length = app1.size() - 2;
  app1[2] = static_cast<std::uint8_t>(length >> 8), app1[3] = static_cast<std::uint8_t>(length);
  // The new segment goes straight after the two start-of-image bytes and ahead of every segment
  // the encoder wrote.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// A 72 x 72 point page showing a 100 x 100 grey image (value 200, Flate)
// over the whole page, followed by `more` content.
std::string image_page_pdf(const std::string& more) {
  Bytes pixels(100 * 100, 200);
  // `compressBound` gives the worst-case output size, and `resize` then trims `z` to the length
  // `compress` reports.
  uLongf size = compressBound(static_cast<uLong>(pixels.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, pixels.data(), static_cast<uLong>(pixels.size()));
  z.resize(size);
  // The matrix stretches the image's unit square over the whole 72 x 72 point page. 100 pixels
  // across one inch is why the tests expect 100 dpi back.
  const std::string content = "q 72 0 0 72 0 0 cm /Im0 Do Q\n" + more;
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // Objects are numbered in call order from 1, so the `4 0 R` and `5 0 R` references below depend
  // on the image being the fourth call and the content the fifth.
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /Im0 4 0 R >> >> "
         "/Contents 5 0 R >>");
  object("<< /Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 "
         "/Filter /FlateDecode /Length " + std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream");
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  const std::size_t xref = out.size();
  // Object 0 is the usual free entry. The count is one more than the objects written.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t at : offsets) {
    // Each cross-reference line is exactly 20 bytes: a ten-digit byte offset, a generation and
    // `n`.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  return out + "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the trailing six X characters in place, so the template must be a
    // writable buffer that ends in them.
    std::string templ = (fs::temp_directory_path() / "import-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    // The limit goes back to 0 after every test, so the limit that the refusal test sets does not
    // stay in force for whatever runs next.
    limit_pixel_allocations_for_testing(0);
    fs::remove_all(dir_);
  }
  fs::path file(const std::string& name, const Bytes& bytes) {
    // Writing a name that already exists overwrites it, which is how the orientation cases reuse
    // `o.jpg`.
    write_bytes(dir_ / name, bytes);
    return dir_ / name;
  }
  fs::path file(const std::string& name, const std::string& text) { return file(name, Bytes(text.begin(), text.end())); }
  fs::path pdf(const std::string& stem, const std::vector<PageSnapshot>& pages) {
    PdfOptions options;
    // Lossless page images let the PDF tests compare pixels within a small tolerance instead of
    // JPEG error.
    options.images.lossless = true;
    // The file lands in `dir_` as `<stem>.pdf`; the qpdf command below relies on `goodpdf.pdf`.
    return write_pdf_new(dir_.string(), stem, pages, options).path;
  }
  fs::path dir_;
};

// The same page snapshot feeds both the PDF and the TIFF writers.
PageSnapshot pdf_page(ImagePtr image, int dpi) { return PageSnapshot{.name = "p", .image = test::stored(std::move(image)), .resolution = dpi}; }

int largest_difference(const ImagePtr& a, const ImagePtr& b) {
  int worst = 0;
  // Only bytes are compared, so callers must first make sure both images have the same kind and
  // size.
  for (std::size_t i = 0; i < a->size_bytes(); ++i) worst = std::max(worst, std::abs(a->data()[i] - b->data()[i]));
  return worst;
}

TEST_F(ImportTest, PngKeepsKindPixelsAndResolution) {
  const ImagePtr colour = noise_image(33, 21, PixelKind::RGB8);
  const ImagePtr grey = noise_image(17, 9, PixelKind::Gray8, 2);
  const ImagePtr mono = noise_mono(37, 11).mono;
  const struct {
    ImagePtr image;
    int dpi;
  } cases[] = {{colour, 300}, {grey, 150}, {mono, 600}, {colour, 0}};
  for (const auto& c : cases) {
    write_png(c.image, (dir_ / "p.png").string(), c.dpi);
    // The name says JPEG; the content decides.
    fs::rename(dir_ / "p.png", dir_ / "p.jpg");
    const auto pages = import_file((dir_ / "p.jpg").string());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].resolution, c.dpi);
    ASSERT_EQ(pages[0].image->kind(), c.image->kind());
    EXPECT_EQ(bytes_of(pages[0].image), bytes_of(c.image));
  }
  // Alpha is laid on white: transparent pixels come back white.
  const ImagePtr clear = Image::filled(4, 3, PixelKind::RGBA8, std::array<std::uint8_t, 4>{10, 20, 30, 0}.data());
  write_png(clear, (dir_ / "clear.png").string());
  const auto pages = import_file((dir_ / "clear.png").string());
  ASSERT_EQ(pages[0].image->kind(), PixelKind::RGB8);
  // Fully transparent pixels laid on white become 255 in each of 3 channels, which is 4 x 3 x 3 =
  // 36 bytes.
  EXPECT_EQ(bytes_of(pages[0].image), Bytes(4 * 3 * 3, 255));
}

TEST_F(ImportTest, JpegIsTurnedAsItsExifSays) {
  // Distinct quadrants, so that a wrong turn or mirror shows.
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) bytes.push_back(static_cast<std::uint8_t>((x < 24 ? 40 : 200) + (y < 16 ? 0 : 50)));
  const ImagePtr source = image_of(48, 32, PixelKind::Gray8, bytes);
  const Bytes jpeg = encode_jpeg(source, 95);
  const ImagePtr upright = import_file(file("plain.jpg", jpeg).string())[0].image;
  ASSERT_EQ(upright->kind(), PixelKind::Gray8);
  // JPEG is lossy, so the plain import is only held within 8 of the source.
  EXPECT_LE(largest_difference(upright, source), 8);
  const ImagePtr half = rotate_cw(rotate_cw(upright));
  const struct {
    int orientation;
    ImagePtr expected;
  } cases[] = {{1, upright}, {3, half}, {6, rotate_cw(upright)}, {8, rotate_ccw(upright)}};
  for (const auto& c : cases) {
    const ImagePtr got = import_file(file("o.jpg", with_exif_orientation(jpeg, c.orientation)).string())[0].image;
    ASSERT_EQ(got->width(), c.expected->width()) << c.orientation;
    EXPECT_EQ(bytes_of(got), bytes_of(c.expected)) << c.orientation;
  }
  // Mirrored ones: 2 swaps left and right, 5 is 6 mirrored.
  const ImagePtr two = import_file(file("o.jpg", with_exif_orientation(jpeg, 2)).string())[0].image;
  EXPECT_EQ(*two->pixel(0, 0), *upright->pixel(47, 0));
  const ImagePtr five = import_file(file("o.jpg", with_exif_orientation(jpeg, 5)).string())[0].image;
  // Orientation 5 swaps the axes, so the 48 x 32 image comes back 32 wide.
  ASSERT_EQ(five->width(), 32);
  EXPECT_EQ(*five->pixel(0, 0), *upright->pixel(0, 0));  // the transpose keeps the corner
  // A transpose maps (x, y) to (y, x), so the top-right of the result is the bottom-left of the
  // original.
  EXPECT_EQ(*five->pixel(31, 0), *upright->pixel(0, 31));
}

TEST_F(ImportTest, TiffGivesEveryPageWithItsOwnKindAndResolution) {
  const ImagePtr mono = noise_mono(90, 40).mono, grey = noise_image(30, 20, PixelKind::Gray8),
                 colour = noise_image(25, 35, PixelKind::RGB8);
  const std::string path = write_tiff_new(dir_.string(), "mixed",
                                          {pdf_page(mono, 400), pdf_page(grey, 200), pdf_page(colour, 100)}, {});
  std::vector<int> progress;
  ImportOptions options;
  // Each call is packed as `done * 10 + total`, so {13, 23, 33} means one report per page, in
  // order, each out of 3.
  options.progress = [&](int done, int total) { progress.push_back(done * 10 + total); };
  const auto pages = import_file(path, options);
  ASSERT_EQ(pages.size(), 3u);
  const ImagePtr expected[] = {mono, grey, colour};
  const int dpis[] = {400, 200, 100};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].resolution, dpis[i]);
    ASSERT_EQ(pages[i].image->kind(), expected[i]->kind());
    EXPECT_EQ(bytes_of(pages[i].image), bytes_of(expected[i]));
  }
  EXPECT_EQ(progress, (std::vector<int>{13, 23, 33}));
}

TEST_F(ImportTest, PdfPagesAreRenderedAtTheirImagesResolution) {
  const ImagePtr colour = noise_image(150, 200, PixelKind::RGB8), grey = noise_image(300, 150, PixelKind::Gray8, 9);
  const ImagePtr mono = noise_mono(200, 100).mono;
  const fs::path path = pdf("scan", {pdf_page(colour, 150), pdf_page(grey, 300), pdf_page(mono, 200)});
  const auto pages = import_file(path.string());
  ASSERT_EQ(pages.size(), 3u);
  const struct {
    ImagePtr image;
    int dpi;
  } want[] = {{colour, 150}, {grey, 300}, {mono, 200}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i].resolution, want[i].dpi);
    ASSERT_EQ(pages[i].image->kind(), want[i].image->kind());
    ASSERT_EQ(pages[i].image->width(), want[i].image->width());
    ASSERT_EQ(pages[i].image->height(), want[i].image->height());
    // Drawn at its own resolution, a lossless page image comes back as it was.
    EXPECT_LE(largest_difference(pages[i].image, want[i].image), 2);
  }
  // A page without images: 300 dpi of white with a black bar.
  const auto vector = import_file(file("vector.pdf", hand_pdf(1, "0 0 0 rg 0 0 36 72 re f")).string());
  ASSERT_EQ(vector.size(), 1u);
  // A page with no image falls back to 300 dpi, so its 72 points become 300 pixels.
  EXPECT_EQ(vector[0].resolution, 300);
  ASSERT_EQ(vector[0].image->width(), 300);
  EXPECT_EQ(vector[0].image->height(), 300);
  // The bar covers x from 0 to 36 points, the left half or columns 0 to 149. Column 10 lies inside
  // it, and column 290 lies in the white.
  EXPECT_EQ(to_gray(vector[0].image)->row(150)[10], 0);
  EXPECT_EQ(to_gray(vector[0].image)->row(150)[290], 255);
}

// A page that is only its image gives the image itself; anything drawn
// over it (here a black bar) is drawn too.
TEST_F(ImportTest, PdfPagesShowWhateverIsDrawnOnThem) {
  const struct {
    const char* name;
    std::string more;
    bool bar;
  } cases[] = {
      {"image only", "", false},
      {"invisible text", "BT 3 Tr /F1 12 Tf 0 0 Td (hidden) Tj ET", false},
      {"a visible bar", "0 g 0 0 36 72 re f", true},
      {"visible text mode", "BT 0 Tr 0 0 Td ET 0 g 0 0 36 72 re f", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pages = import_file(file("page.pdf", image_page_pdf(c.more)).string());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].resolution, 100);
    const ImagePtr grey = to_gray(pages[0].image);
    ASSERT_EQ(grey->width(), 100);
    EXPECT_EQ(grey->row(50)[10], c.bar ? 0 : 200);
    EXPECT_EQ(grey->row(50)[90], 200);
  }
  // JPEG page images come back close to what was scanned.
  const ImagePtr photo = test::noise_image(120, 80, PixelKind::Gray8);
  std::vector<std::uint8_t> smooth;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) smooth.push_back(static_cast<std::uint8_t>(40 + x + y));
  const ImagePtr source = image_of(120, 80, PixelKind::Gray8, smooth);
  // Default options, unlike `pdf()`, do not ask for lossless images, hence the looser tolerance of
  // 6.
  const fs::path path = write_pdf_new(dir_.string(), "jpeg", {pdf_page(source, 240)}, {}).path;
  const auto pages = import_file(path.string());
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].resolution, 240);
  ASSERT_EQ(pages[0].image->kind(), PixelKind::Gray8);
  EXPECT_LE(largest_difference(pages[0].image, source), 6);
}

// A page that is its one image keeps that image's resolution whatever it
// is, so that the page keeps its size.
TEST_F(ImportTest, PdfPageImagesKeepTheirResolutionOutsideTheDrawingRange) {
  // One resolution lies well below and one well above 300, and neither may be replaced when the
  // page is only its image.
  for (int dpi : {30, 2400}) {
    SCOPED_TRACE(dpi);
    const ImagePtr image = noise_image(90, 120, PixelKind::Gray8);
    const auto pages = import_file(pdf("dpi" + std::to_string(dpi), {pdf_page(image, dpi)}).string());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].resolution, dpi);
    EXPECT_EQ(bytes_of(pages[0].image), bytes_of(image));
  }
}

TEST_F(ImportTest, ImportingCanBeCancelledBetweenPages) {
  const fs::path path = pdf("four", std::vector<PageSnapshot>(4, pdf_page(noise_image(64, 64, PixelKind::RGB8), 72)));
  CancelToken cancel;
  int seen = 0;
  ImportOptions options;
  options.cancel = &cancel;
  options.progress = [&](int done, int total) {
    seen = done;
    EXPECT_EQ(total, 4);
    // Cancelling inside the second progress call must stop before page 3, so `seen` stays at 2 and
    // the import throws instead of returning.
    if (done == 2) cancel.cancel();
  };
  EXPECT_THROW(import_file(path.string(), options), ImportCancelled);
  EXPECT_EQ(seen, 2);
}

TEST_F(ImportTest, BadFilesAreRefusedByKindAndNamed) {
  // Pixel memory is limited: a refused header must never reach it.
  const Bytes png = [&] {
    write_png(noise_image(64, 64, PixelKind::RGB8), (dir_ / "good.png").string());
    return read_bytes(dir_ / "good.png");
  }();
  const Bytes jpeg = encode_jpeg(noise_image(64, 64, PixelKind::RGB8), 85);
  const Bytes tiff = [&] {
    return read_bytes(write_tiff_new(dir_.string(), "good", {pdf_page(noise_image(64, 64, PixelKind::RGB8), 300)}, {}));
  }();
  const Bytes good_pdf = read_bytes(pdf("goodpdf", {pdf_page(noise_image(64, 64, PixelKind::RGB8), 300)}));
  const fs::path encrypted = dir_ / "locked.pdf";
  // qpdf writes an encrypted copy with 256-bit keys. The assert below catches a missing qpdf
  // before the table is used.
  test::shell("qpdf --encrypt secret owner 256 -- '" + (dir_ / "goodpdf.pdf").string() + "' '" + encrypted.string() + "'");
  ASSERT_TRUE(fs::exists(encrypted));
  // `keep` must not exceed the input size. `cut(tiff, 8)` leaves only the file header with no
  // directory.
  auto cut = [](const Bytes& b, std::size_t keep) { return Bytes(b.begin(), b.begin() + static_cast<long>(keep)); };

  const struct {
    std::string name;
    Bytes bytes;
    // A set of kinds is used because a PDF cut at 200 bytes may be judged either unreadable or
    // empty.
    std::set<ImportErrorKind> kinds;
  } cases[] = {
      {"empty.png", {}, {ImportErrorKind::Empty}},
      {"truncated.png", cut(png, png.size() / 2), {ImportErrorKind::Unreadable}},
      {"truncated.jpg", cut(jpeg, jpeg.size() / 2), {ImportErrorKind::Unreadable}},
      {"truncated.tiff", cut(tiff, tiff.size() / 2), {ImportErrorKind::Unreadable}},
      {"headonly.tiff", cut(tiff, 8), {ImportErrorKind::Unreadable}},
      {"truncated.pdf", cut(good_pdf, 200), {ImportErrorKind::Unreadable, ImportErrorKind::Empty}},
      {"text.pdf", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, {ImportErrorKind::Unsupported}},
      {"notes.png", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, {ImportErrorKind::Unsupported}},
      {"bomb.png", png_header_only(60000, 60000), {ImportErrorKind::TooLarge}},
      {"bomb.jpg", jpeg_with_size(jpeg, 60000, 60000), {ImportErrorKind::TooLarge}},
      {"bomb.tiff", tiff_header_only(60000, 60000), {ImportErrorKind::TooLarge}},
      {"zero.pdf", [] { const std::string s = hand_pdf(0, ""); return Bytes(s.begin(), s.end()); }(),
       {ImportErrorKind::Empty}},
      {"locked.pdf", read_bytes(encrypted), {ImportErrorKind::Encrypted}},
  };
  // 64 << 20 is 67,108,864 bytes, while a 60000 x 60000 8-bit grey image alone needs 3.6e9. A bomb
  // header that got as far as allocating would fail here rather than be refused by kind.
  limit_pixel_allocations_for_testing(64u << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file(c.name, c.bytes);
    try {
      import_file(path.string());
      // Reaching this line means the file was accepted, which for every case is a failure.
      ADD_FAILURE() << "imported";
    } catch (const ImportError& e) {
      EXPECT_TRUE(c.kinds.count(e.kind())) << static_cast<int>(e.kind()) << ": " << e.what();
      EXPECT_EQ(e.path(), path.string());
      // The message must name the file inside curly quotes, not just hold its path.
      EXPECT_NE(std::string(e.what()).find("“" + c.name + "”"), std::string::npos) << e.what();
    }
  }
  try {
    // A path that does not exist counts as unreadable, not unsupported.
    import_file((dir_ / "missing.png").string());
    ADD_FAILURE();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.kind(), ImportErrorKind::Unreadable);
  }
  // A folder among dropped files is said to be no image, not a damaged one.
  fs::create_directory(dir_ / "Letters");
  try {
    import_file((dir_ / "Letters").string());
    ADD_FAILURE();
  } catch (const ImportError& e) {
    EXPECT_EQ(e.kind(), ImportErrorKind::Unsupported);
    // A folder gets the same wording as any other unsupported input, naming the four accepted
    // formats.
    EXPECT_STREQ(e.what(), "“Letters” is not a PNG, JPEG, TIFF or PDF file");
  }
}

}  // namespace
}  // namespace scanner
