// Blank-page detection on generated 300 dpi sheets: the blemishes of real
// scans leave a page blank, the smallest real content does not.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scanner/image/cleanup.h"
#include "scanner/image/ops.h"
#include "support/test_pages.h"

namespace scanner {
namespace {

constexpr int kDpi = 300;

struct Sheet {
  const char* name;
  std::function<ImagePtr()> make;
  bool blank;
};

class BlankSheets : public ::testing::TestWithParam<Sheet> {};

TEST_P(BlankSheets, Decides) {
  const Sheet& sheet = GetParam();
  const ImagePtr image = sheet.make();
  const BlankReport report = blank_report(image, kDpi);
  EXPECT_EQ(report.blank, sheet.blank) << sheet.name << ": ink share " << report.ink_share << ", marks "
                                       << report.marks;
  // Without the resolution the page size stands in for it.
  EXPECT_EQ(is_blank(image), sheet.blank) << sheet.name;
  EXPECT_EQ(is_blank(to_gray(image), kDpi), sheet.blank) << sheet.name << " in grey";
}

ImagePtr bleed_through() {
  return test::add_bleed_through(test::blank_page(kDpi), test::text_page(kDpi), 0.08);
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedSheets, BlankSheets,
    ::testing::Values(Sheet{"clean", [] { return test::blank_page(kDpi); }, true},
                      Sheet{"noise", [] { return test::add_noise(test::blank_page(kDpi), 6); }, true},
                      Sheet{"dust", [] { return test::add_dust(test::blank_page(kDpi), 200); }, true},
                      Sheet{"bleed_through", bleed_through, true},
                      Sheet{"signature", [] { return test::signature_page(kDpi); }, false},
                      Sheet{"one_line", [] { return test::one_line_page(kDpi); }, false},
                      Sheet{"page_number", [] { return test::page_number_page(kDpi); }, false}),
    [](const ::testing::TestParamInfo<Sheet>& info) { return std::string(info.param.name); });

TEST(Blank, EdgesAndTheirShadowsDoNotCount) {
  // A dark band along every edge, inside the outer 5 %, as a feeder's
  // shadow or a punched margin leaves it.
  const ImagePtr framed = test::draw_page(kDpi, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 12);
    cairo_rectangle(cr, 10, 10, 575, 822);
    cairo_stroke(cr);
  });
  EXPECT_TRUE(is_blank(framed, kDpi));
}

TEST(Blank, NoisePlusShowThroughStaysBlank) {
  EXPECT_TRUE(is_blank(test::add_noise(bleed_through(), 6), kDpi));
}

TEST(Blank, TextPageAndPhotoAreNotBlank) {
  EXPECT_FALSE(is_blank(test::text_page(kDpi), kDpi));
  EXPECT_FALSE(is_blank(test::photo_page(kDpi), kDpi));
}

TEST(Blank, LowResolutionScansStillSeeTheLine) {
  const ImagePtr line = test::one_line_page(100);
  EXPECT_FALSE(is_blank(line, 100));
  EXPECT_FALSE(is_blank(line));
  EXPECT_TRUE(is_blank(test::add_noise(test::blank_page(100), 6), 100));
}

TEST(Blank, EmptyAndTinyImagesAreBlank) {
  const std::uint8_t white[3] = {255, 255, 255};
  EXPECT_TRUE(is_blank(Image::filled(0, 0, PixelKind::RGB8, white)));
  EXPECT_TRUE(is_blank(Image::filled(3, 2, PixelKind::Gray8, white)));
}

}  // namespace
}  // namespace scanner
