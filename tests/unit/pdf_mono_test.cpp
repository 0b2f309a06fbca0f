// Black and white pages in PDF documents: CCITT Group 4 images that give
// back exactly the page's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/export/pdf_export.h"
#include "support/pdf_check.h"
#include "support/process_util.h"
#include "unit/image_test_util.h"
#include "unit/png_read.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::shell;
using test::stored;

// 1-bit rows from a PNG as pdfimages writes it (1-bit or 8-bit grey),
// white as set bits: comparable with the page's own bytes.
std::vector<std::uint8_t> png_as_bits(const test::PngData& png) {
  const std::size_t stride = (png.width + 7) / 8;
  std::vector<std::uint8_t> bits(stride * png.height, 0);
  for (std::uint32_t y = 0; y < png.height; ++y)
    for (std::uint32_t x = 0; x < png.width; ++x) {
      const bool white = png.bit_depth == 1 ? (png.bytes[y * stride + x / 8] & (0x80 >> (x % 8))) != 0
                                            : png.bytes[y * png.width * png.channels() + x * png.channels()] > 127;
      if (white) bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  return bits;
}

TEST(PdfMono, OneBitPagesAreGroupFourAndComeBackExactly) {
  ASSERT_FALSE(shell("command -v pdfimages").empty()) << "pdfimages is missing (poppler-utils)";
  std::string templ = (fs::temp_directory_path() / "pdf-mono-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;

  // A real black and white page, and noise at a width that is no whole
  // number of words.
  const ImagePtr page = _mock_scan(100, MODE_LINEART, "A4", {2, false});
  const ImagePtr noise = test::noise_mono(203, 77, 5).mono;
  const PdfResult result =
      write_pdf_new(dir.string(), "bw", {PageSnapshot{.image = stored(page), .contrast = 1.5, .resolution = 100}, PageSnapshot{.image = stored(noise), .contrast = 0.0, .resolution = 100}}, PdfOptions{});
  ASSERT_EQ(result.pages, 2);
  test::expect_qpdf_clean(result.path);
  const std::vector<test::PdfPageSize> sizes = test::pdf_page_sizes(result.path);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_NEAR(sizes[0].width, page->width() * 0.72, 0.01);
  EXPECT_NEAR(sizes[0].height, page->height() * 0.72, 0.01);
  EXPECT_NEAR(sizes[1].width, 203 * 0.72, 0.01);
  // The page as a viewer shows it, as dark as the page itself.
  const ImagePtr rendered = test::render_pdf_page(result.path, 1, 100, dir);
  ASSERT_TRUE(rendered);
  EXPECT_NEAR(rendered->width(), page->width(), 1);
  EXPECT_NEAR(test::mean_grey(rendered), test::mean_grey(to_gray(page)), 2.0);
  const std::string list = shell("pdfimages -list '" + result.path + "'");
  EXPECT_NE(list.find("ccitt"), std::string::npos) << list;
  EXPECT_EQ(list.find("jpeg"), std::string::npos) << list;

  shell("pdfimages -png '" + result.path + "' '" + (dir / "img").string() + "'");
  const ImagePtr pages[] = {page, noise};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const test::PngData png = test::read_png((dir / ("img-00" + std::to_string(i) + ".png")).string());
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(pages[i]->width()));
    ASSERT_EQ(png.height, static_cast<std::uint32_t>(pages[i]->height()));
    EXPECT_TRUE(png_as_bits(png) == test::bytes_of(pages[i]));
  }
  // Far smaller than the same page as a grey JPEG.
  const PdfResult bits = write_pdf_new(dir.string(), "bits", {PageSnapshot{.image = stored(page), .contrast = 0.0, .resolution = 100}}, PdfOptions{});
  const PdfResult grey = write_pdf_new(dir.string(), "grey", {PageSnapshot{.image = stored(to_gray(page)), .contrast = 0.0, .resolution = 100}}, PdfOptions{});
  EXPECT_LT(fs::file_size(bits.path) * 4, fs::file_size(grey.path));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace scanner
