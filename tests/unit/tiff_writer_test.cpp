// Multi-page TIFF files read back with libtiff itself: pages, compression,
// resolution and pixels, and files that never replace another.
#include "scanner/export/tiff_writer.h"
#include "scanner/export/export_error.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "scanner/document/page.h"
#include "scanner/image/ops.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::image_of;
using test::noise_image;
using test::noise_mono;

class TiffWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in this writable buffer in place. If it fails, the
    // ASSERT stops the test before any file is written.
    std::string templ = (fs::temp_directory_path() / "tiff-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // directory_iterator gives no fixed order, so the names are sorted before the tests compare them
  // with a fixed list.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

// A session folder whose image files cannot be read.
class DamagedHome : public ImageHome {
 public:
  // Every read throws, so a page whose image is stored here can never be loaded.
  ImagePtr read(std::uint64_t id) override { throw std::runtime_error("damaged " + std::to_string(id) + ".img"); }
  ImageCache& cache() override { return cache_; }
  void forget(std::uint64_t) override {}

 private:
  ImageCache cache_{0};
};

// A dpi of 0 is used below for an unknown resolution.
PageSnapshot page(ImagePtr image, int dpi, double contrast = 0.0) {
  return PageSnapshot{.name = "page", .image = test::stored(std::move(image)), .contrast = contrast, .resolution = dpi};
}

// Each field stays 0 when TIFFGetField finds no such tag in the page.
struct ReadPage {
  uint16_t compression = 0, photometric = 0, bits = 0, samples = 0;
  float xres = 0, yres = 0;
  uint16_t unit = 0;
  ImagePtr image;  // as the file says, white = set bit for 1-bit pages
};

// Every page of `path` through libtiff's own reading.
std::vector<ReadPage> read_tiff(const fs::path& path) {
  std::vector<ReadPage> pages;
  // TIFFClose runs on every return. A file that cannot be opened gives an empty vector, which the
  // callers catch through their page-count asserts.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
  if (!tif) return pages;
  do {
    ReadPage p;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &p.photometric);
    // The defaulted getters supply the TIFF default of 1 when BitsPerSample or SamplesPerPixel is
    // left out.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &p.xres);
    TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &p.yres);
    TIFFGetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, &p.unit);
    // JPEG data stored as YCbCr is converted back to RGB by libtiff, so each scanline fills the
    // 3-byte-per-pixel RGB8 rows below.
    if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const PixelKind kind = p.bits == 1 ? PixelKind::Mono1 : p.samples == 3 ? PixelKind::RGB8 : PixelKind::Gray8;
    const std::size_t stride = row_bytes_of(kind, static_cast<int>(w));
    std::vector<std::uint8_t> bytes(stride * h);
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(tif.get(), bytes.data() + stride * y, y, 0);
    // MinIsWhite pages are inverted, both 1-bit and grey, so the bytes compare directly with the
    // source image.
    if (p.photometric == PHOTOMETRIC_MINISWHITE)
      for (auto& b : bytes) b = static_cast<std::uint8_t>(~b);
    // A 203-pixel row ends with 3 real bits. The inversion turned its padding bits to 1. The mask
    // 0xff00 >> 3, narrowed to a byte, is 0xe0, which keeps only the top 3 bits so the padding
    // matches the source.
    if (kind == PixelKind::Mono1 && w % 8 != 0)
      for (uint32_t y = 0; y < h; ++y) bytes[stride * y + stride - 1] &= static_cast<std::uint8_t>(0xff00u >> (w % 8));
    p.image = image_of(static_cast<int>(w), static_cast<int>(h), kind, bytes);
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(tif.get()) == 1);
  return pages;
}

// Loops over the byte count of `a` only, so `b` must have at least that many bytes.
double max_difference(const ImagePtr& a, const ImagePtr& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a->size_bytes(); ++i) worst = std::max(worst, std::abs(a->data()[i] - b->data()[i]));
  return worst;
}

// Smooth content, as JPEG is meant for (noise would not compare).
ImagePtr gradient(int w, int h, PixelKind kind) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels_of(kind); ++c) bytes.push_back(static_cast<std::uint8_t>(((x + y) * 200 / (w + h) + c * 25)));
  return image_of(w, h, kind, bytes);
}

// The lossless encodings make exact byte comparison possible. The RGBA page is expected back as
// its RGB conversion, since read_tiff sees 3 samples.
TEST_F(TiffWriterTest, EveryPageComesBackWithItsKindCompressionAndResolution) {
  const ImagePtr mono = noise_mono(203, 150).mono;  // width not a whole byte
  const ImagePtr grey = noise_image(120, 97, PixelKind::Gray8, 3);
  const ImagePtr colour = noise_image(131, 77, PixelKind::RGB8, 5);
  const ImagePtr rgba = noise_image(40, 30, PixelKind::RGBA8, 7);
  // The empty options ask for default settings. The directory is empty, so the base name is used
  // unchanged.
  const std::string path =
      write_tiff_new(dir_.string(), "doc", {page(mono, 600), page(grey, 200), page(colour, 0), page(rgba, 150)}, {});
  EXPECT_EQ(fs::path(path).filename(), "doc.tiff");
  const auto pages = read_tiff(path);
  ASSERT_EQ(pages.size(), 4u);
  const struct {
    uint16_t compression, photometric;
    float dpi;
    ImagePtr expected;
  } want[] = {
      {COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 600, mono},
      {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 200, grey},
      {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 300, colour},  // unknown resolution: 300
      {COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 150, to_rgb(rgba)},
  };
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i].compression, want[i].compression);
    EXPECT_EQ(pages[i].photometric, want[i].photometric);
    EXPECT_EQ(pages[i].xres, want[i].dpi);
    EXPECT_EQ(pages[i].yres, want[i].dpi);
    EXPECT_EQ(pages[i].unit, RESUNIT_INCH);
    ASSERT_EQ(pages[i].image->kind(), want[i].expected->kind());
    ASSERT_EQ(pages[i].image->width(), want[i].expected->width());
    ASSERT_EQ(pages[i].image->height(), want[i].expected->height());
    EXPECT_EQ(test::bytes_of(pages[i].image), test::bytes_of(want[i].expected));
  }
}

// JPEG is lossy, so pixels are compared within a tolerance. The grey page carries contrast 2.0.
// Its display image differs from the source by more than 30, while the decoded page must lie
// within 12 of it. So the raw image cannot pass the second check.
TEST_F(TiffWriterTest, JpegPagesAreCloseAndContrastIsApplied) {
  const ImagePtr colour = gradient(160, 120, PixelKind::RGB8);
  const ImagePtr grey = gradient(100, 64, PixelKind::Gray8);
  TiffOptions options;
  options.compression = TiffCompression::Jpeg;
  options.jpeg_quality = 95;
  const std::string path = write_tiff_new(dir_.string(), "jpeg", {page(colour, 300), page(grey, 300, 2.0)}, options);
  const auto pages = read_tiff(path);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].compression, COMPRESSION_JPEG);
  EXPECT_EQ(pages[0].photometric, PHOTOMETRIC_YCBCR);
  EXPECT_LE(max_difference(pages[0].image, colour), 24);
  EXPECT_EQ(pages[1].compression, COMPRESSION_JPEG);
  EXPECT_EQ(pages[1].photometric, PHOTOMETRIC_MINISBLACK);
  // The page's display image is written, with its contrast.
  const ImagePtr shown = display_image(grey, 2.0);
  EXPECT_GT(max_difference(shown, grey), 30);
  EXPECT_LE(max_difference(pages[1].image, shown), 12);
}

// The two failed writes are checked at the end through the directory listing.
TEST_F(TiffWriterTest, NeverReplacesAFileAndLeavesNothingOnFailure) {
  std::ofstream(dir_ / "doc.tiff") << "mine";
  const std::vector<PageSnapshot> pages{page(noise_image(20, 20, PixelKind::Gray8), 300)};
  EXPECT_EQ(fs::path(write_tiff_new(dir_.string(), "doc", pages, {})).filename(), "doc (2).tiff");
  std::ifstream kept(dir_ / "doc.tiff");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "mine");

  CancelToken cancel;
  int progress = 0;
  // The second callback argument goes unused. Cancelling after page 1 of 2 must stop the write
  // before another page is reported, leaving progress at 1.
  TiffHooks hooks{&cancel, [&](int written, int) {
                    progress = written;
                    if (written == 1) cancel.cancel();
                  }};
  const std::vector<PageSnapshot> two{pages[0], pages[0]};
  EXPECT_THROW(write_tiff_new(dir_.string(), "cancelled", two, {}, hooks), TiffCancelled);
  EXPECT_EQ(progress, 1);
  // A page that cannot be read fails the file, named by the page.
  const std::vector<PageSnapshot> broken{
      pages[0], PageSnapshot{.name = "Page 2",
                             .image = StoredImage::on_disk(new_batch_id(), 20, 20, PixelKind::Gray8,
                                                           std::make_shared<DamagedHome>()),
                             .resolution = 300}};
  try {
    write_tiff_new(dir_.string(), "broken", broken, {});
    // This line is reached only if the write returns instead of throwing.
    ADD_FAILURE() << "no failure";
  } catch (const PageUnreadable& e) {
    EXPECT_EQ(e.page, "Page 2");
  }
  // After the cancelled and broken writes, only the two successful files remain.
  EXPECT_EQ(files(), (std::vector<std::string>{"doc (2).tiff", "doc.tiff"}));
}

}  // namespace
}  // namespace scanner
