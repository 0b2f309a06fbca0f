// Blank-page detection on generated sheets: no page with content may be
// called blank (covers, white on black, dark photos, faded print, pencil, a
// page number near the edge), while the blemishes of real scans (noise,
// dust, texture, show-through, punched holes, staples, edge shadows) leave
// an empty sheet blank.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scanner/image/cleanup.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "support/test_pages.h"

namespace scanner {
namespace {

constexpr int kDpi = 300;
constexpr double kPointsPerMm = 72 / 25.4;
constexpr double kA4WidthPt = 595.3, kA4HeightPt = 841.9;

struct Sheet {
  const char* name;
  std::function<ImagePtr()> make;
  bool blank;
};

// A sheet of `paper` grey with things drawn on it in `ink` grey.
ImagePtr sheet(double paper, double ink, const std::function<void(cairo_t*)>& draw) {
  return test::draw_page(kDpi, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, paper / 255, paper / 255, paper / 255);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, ink / 255, ink / 255, ink / 255);
    draw(cr);
  });
}

ImagePtr cover(double r, double g, double b) {
  return test::draw_page(kDpi, [&](cairo_t* cr) {
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    test::draw_text(cr, 100, 300, "Annual Report 2025", 30);
  });
}

ImagePtr white_on_black() {
  return test::draw_page(kDpi, [](cairo_t* cr) {
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    double y = 72;
    for (int i = 0; i < 4; ++i) y += test::draw_text(cr, 72, y, test::kParagraph, 11, 451) + 11;
  });
}

// Grey levels from a smooth random field: a photo without edges, or paper
// that is not quite even.
ImagePtr field_page(double low, double high, int cell, unsigned seed) {
  const int w = test::a4_width(kDpi), h = test::a4_height(kDpi);
  const std::vector<float> field = test::smooth_field(w, h, cell, seed);
  return test::map_pixels(test::blank_page(kDpi), [&](int x, int y, std::uint8_t* p) {
    p[0] = p[1] = p[2] = test::clamp_byte(low + (high - low) * field[static_cast<std::size_t>(y) * w + x]);
  });
}

// The SANE test backend's "Grid": black and white squares of 20 mm.
ImagePtr grid() {
  return test::draw_page(kDpi, [](cairo_t* cr) {
    const double side = 20 * kPointsPerMm;
    for (int row = 0; row * side < kA4HeightPt; ++row)
      for (int col = 0; col * side < kA4WidthPt; ++col)
        if ((row + col) % 2 == 1) cairo_rectangle(cr, col * side, row * side, side, side);
    cairo_fill(cr);
  });
}

ImagePtr faded_paragraph(double below) {
  return sheet(240, 240 - below, [](cairo_t* cr) { test::draw_text(cr, 72, 200, test::kParagraph, 11, 451); });
}

ImagePtr faded_line(double below) {
  return sheet(240, 240 - below, [](cairo_t* cr) { test::draw_text(cr, 72, 400, "Received with thanks", 11); });
}

// A few handwritten-looking words: thin pencil strokes.
ImagePtr pencil(double below, double width_mm) {
  return sheet(242, 242 - below, [width_mm](cairo_t* cr) {
    cairo_set_line_width(cr, width_mm * kPointsPerMm);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int word = 0; word < 3; ++word) {
      const double x = 120 + word * 70, y = 420;
      cairo_move_to(cr, x, y);
      cairo_curve_to(cr, x + 10, y - 25, x + 18, y + 12, x + 26, y - 6);
      cairo_curve_to(cr, x + 34, y - 20, x + 42, y + 10, x + 55, y - 2);
      cairo_stroke(cr);
    }
  });
}

// Text in the footer: its top `from_bottom_mm` above the sheet's lower edge.
ImagePtr footer_number(const char* text, double from_bottom_mm, double x) {
  return test::sheet_with(kDpi, [=](cairo_t* cr) {
    test::draw_text(cr, x, kA4HeightPt - from_bottom_mm * kPointsPerMm, text, 10);
  });
}

// Punched holes: discs of 6 mm with centres 12 mm from the left edge, 80 mm
// apart, as the lid or the feeder's backing shows through them.
void holes(cairo_t* cr, double grey) {
  cairo_set_source_rgb(cr, grey / 255, grey / 255, grey / 255);
  for (double centre : {kA4HeightPt / 2 - 40 * kPointsPerMm, kA4HeightPt / 2 + 40 * kPointsPerMm}) {
    cairo_arc(cr, 12 * kPointsPerMm, centre, 3 * kPointsPerMm, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

ImagePtr punched(double grey) {
  return test::add_noise(sheet(246, 0, [grey](cairo_t* cr) { holes(cr, grey); }), 3);
}

// A staple in the top left corner, 12 x 0.7 mm, turned by 45 degrees.
void staple(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0.25, 0.25, 0.27);
  cairo_set_line_width(cr, 0.7 * kPointsPerMm);
  cairo_move_to(cr, 8 * kPointsPerMm, 16 * kPointsPerMm);
  cairo_line_to(cr, 16.5 * kPointsPerMm, 7.5 * kPointsPerMm);
  cairo_stroke(cr);
}

// What a feeder leaves along the edges: the paper's edge in dark grey along
// the top and bottom, and a wedge down the left side of a sheet pulled in
// slightly turned.
void edge_shadows(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  cairo_rectangle(cr, 0, 0, kA4WidthPt, 2 * kPointsPerMm);
  cairo_rectangle(cr, 0, kA4HeightPt - 5 * kPointsPerMm, kA4WidthPt, 5 * kPointsPerMm);
  cairo_fill(cr);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, 5 * kPointsPerMm, 0);
  cairo_line_to(cr, 0, kA4HeightPt);
  cairo_fill(cr);
}

// The back of a text page showing through, blurred by `blur` pixels, at
// `contrast` (0..1) of its print.
ImagePtr show_through(double contrast, int blur) {
  if (blur == 0) return test::add_bleed_through(test::blank_page(kDpi), test::text_page(kDpi), contrast);
  const ImagePtr back = test::blur(to_gray(test::text_page(kDpi)), blur);
  return test::map_pixels(test::blank_page(kDpi), [&](int x, int y, std::uint8_t* p) {
    const std::uint8_t b = back->pixel(back->width() - 1 - x, y)[0];
    for (int c = 0; c < 3; ++c) p[c] = test::clamp_byte(p[c] - contrast * (255 - b));
  });
}

std::vector<Sheet> sheets() {
  return {
      // Content.
      {"navy_cover", [] { return cover(0.1, 0.14, 0.35); }, false},
      {"red_cover", [] { return cover(0.75, 0.1, 0.12); }, false},
      {"white_on_black", white_on_black, false},
      {"dark_photo", [] { return test::add_noise(field_page(15, 120, 300, 4), 4); }, false},
      {"solid_black", [] { return sheet(0, 0, [](cairo_t*) {}); }, false},
      {"grid", grid, false},
      {"text", [] { return test::text_page(kDpi); }, false},
      {"photo", [] { return test::photo_page(kDpi); }, false},
      {"signature", [] { return test::signature_page(kDpi); }, false},
      {"one_line", [] { return test::one_line_page(kDpi); }, false},
      {"page_number", [] { return test::page_number_page(kDpi); }, false},
      {"footer_number_13mm", [] { return footer_number("7", 13, kA4WidthPt / 2); }, false},
      {"corner_number_13mm", [] { return footer_number("12", 13, kA4WidthPt - 15 * kPointsPerMm); }, false},
      {"faded_print_40", [] { return test::add_noise(faded_paragraph(40), 3); }, false},
      {"faded_line_45", [] { return test::add_noise(faded_line(45), 3); }, false},
      {"pencil", [] { return test::add_noise(pencil(70, 0.3), 3); }, false},
      {"faint_pencil", [] { return test::add_noise(pencil(45, 0.35), 3); }, false},
      {"light_ink_on_grey", [] { return sheet(170, 250, [](cairo_t* cr) { test::draw_text(cr, 72, 300, "Notes", 14); }); }, false},
      {"holes_and_a_line", [] { return sheet(246, 0, [](cairo_t* cr) { holes(cr, 20); test::draw_text(cr, 72, 300, "Item 4", 10); }); }, false},
      // Empty sheets.
      {"clean", [] { return test::blank_page(kDpi); }, true},
      {"noise", [] { return test::add_noise(test::blank_page(kDpi), 6); }, true},
      {"dust", [] { return test::add_dust(test::blank_page(kDpi), 200); }, true},
      {"mottled_paper", [] { return test::add_noise(field_page(226, 252, 80, 7), 3); }, true},
      {"uneven_light", [] { return test::add_noise(field_page(180, 250, 1500, 8), 3); }, true},
      {"show_through", [] { return show_through(0.08, 0); }, true},
      {"noisy_show_through", [] { return test::add_noise(show_through(0.08, 0), 6); }, true},
      {"blurred_show_through", [] { return test::add_noise(show_through(0.14, 3), 3); }, true},
      {"punched_black", [] { return punched(20); }, true},
      {"punched_grey", [] { return punched(200); }, true},
      {"stapled", [] { return test::add_noise(sheet(246, 0, staple), 3); }, true},
      {"edge_shadows", [] { return test::add_noise(sheet(246, 0, edge_shadows), 3); }, true},
      {"mock_back", [] { return _mock_scan(kDpi, "Color", "A4", {1, true}); }, true},
  };
}

void PrintTo(const Sheet& sheet, std::ostream* out) { *out << sheet.name; }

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

INSTANTIATE_TEST_SUITE_P(GeneratedSheets, BlankSheets, ::testing::ValuesIn(sheets()),
                         [](const ::testing::TestParamInfo<Sheet>& info) { return std::string(info.param.name); });

TEST(Blank, FaintPrintCountsWhereShowThroughOfTheSameStrengthDoesNot) {
  // The same contrast on the plane: sharp print is content, the blurred
  // back of a sheet is not.
  EXPECT_FALSE(is_blank(test::add_noise(faded_line(32), 3), kDpi));
  EXPECT_TRUE(is_blank(test::add_noise(show_through(0.16, 4), 3), kDpi));
}

TEST(Blank, TheScannedAreaMayBeSmallerThanAPage) {
  // A receipt-sized scan at 100 dpi with one line of faint print, and the
  // same strip empty.
  const auto strip = [](double ink) {
    return test::draw_page(100, [ink](cairo_t* cr) {
      cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, ink, ink, ink);
      test::draw_text(cr, 20, 30, "Total 12.40", 9);
    }, 300, 200);
  };
  EXPECT_FALSE(is_blank(strip(0.78), 100));
  EXPECT_TRUE(is_blank(test::add_noise(strip(0.95), 3), 100));
}

TEST(Blank, LowResolutionScansStillSeeTheLine) {
  const ImagePtr line = test::one_line_page(100);
  EXPECT_FALSE(is_blank(line, 100));
  EXPECT_FALSE(is_blank(line));
  EXPECT_TRUE(is_blank(test::add_noise(test::blank_page(100), 6), 100));
}

TEST(Blank, EmptyAndTinyImages) {
  const std::uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
  EXPECT_TRUE(is_blank(Image::filled(0, 0, PixelKind::RGB8, white)));
  EXPECT_TRUE(is_blank(Image::filled(3, 2, PixelKind::Gray8, white)));
  EXPECT_FALSE(is_blank(Image::filled(3, 2, PixelKind::Gray8, black)));
  EXPECT_FALSE(is_blank(Image::filled(40, 30, PixelKind::RGB8, black), 300));
}

TEST(Blank, OneBitPages) {
  EXPECT_TRUE(is_blank(threshold_mono(to_gray(test::blank_page(kDpi))), kDpi));
  EXPECT_FALSE(is_blank(threshold_mono(to_gray(test::page_number_page(kDpi))), kDpi));
  EXPECT_FALSE(is_blank(threshold_mono(to_gray(white_on_black())), kDpi));
}

}  // namespace
}  // namespace scanner
