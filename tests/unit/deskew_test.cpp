// Skew finding on generated 300 dpi pages turned by known angles: the
// estimate, and how level the straightened page is by an independent
// measure (a brute-force projection over every ink pixel).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scanner/image/cleanup.h"
#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "support/test_pages.h"

namespace scanner {
namespace {

constexpr int kDpi = 300;

// Each kind of page is built once, on first use, and cached for the whole run. An unknown kind
// leaves a null ImagePtr in the map. The returned reference stays valid, because std::map never
// moves its entries.
const ImagePtr& page(const std::string& kind) {
  static std::map<std::string, ImagePtr> pages;
  ImagePtr& p = pages[kind];
  if (!p) {
    if (kind == "text") p = test::text_page(kDpi);
    if (kind == "table") p = test::table_page(kDpi);
    if (kind == "form") p = test::form_page(kDpi);
  }
  return p;
}

// How level a page is by the independent measure, to 0.01 degrees.
double measured_skew(const ImagePtr& image) {
  const ImagePtr grey = to_gray(image);
  // Grey values below 128 count as ink for the independent measure.
  return test::measure_skew(grey, [](const std::uint8_t* p) { return *p < 128; }, 0.4, 0.01);
}

struct Turned {
  const char* kind;
  double degrees;
};

class SkewAccuracy : public ::testing::TestWithParam<Turned> {};

// Two separate bounds: the estimate must be within 0.15 degrees of the true turn, and the page
// turned back by that estimate must measure level to within 0.2 degrees.
TEST_P(SkewAccuracy, FindsTheAngleAndLevelsThePage) {
  const Turned t = GetParam();
  const ImagePtr turned = rotate_angle(page(t.kind), t.degrees);
  const std::optional<double> found = detect_skew(turned);
  ASSERT_TRUE(found.has_value()) << t.kind << " turned by " << t.degrees;
  EXPECT_NEAR(*found, t.degrees, 0.15) << t.kind;

  const ImagePtr straightened = rotate_angle(turned, -*found);
  EXPECT_NEAR(measured_skew(straightened), 0.0, 0.2) << t.kind << " turned by " << t.degrees;
}

// Three kinds times nine angles give 27 cases, from -10 to 10 degrees, including zero.
std::vector<Turned> turned_pages() {
  std::vector<Turned> cases;
  for (const char* kind : {"text", "table", "form"})
    for (double degrees : {-10.0, -6.3, -2.75, -0.4, 0.0, 0.85, 3.7, 7.1, 10.0}) cases.push_back({kind, degrees});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(GeneratedPages, SkewAccuracy, ::testing::ValuesIn(turned_pages()),
                         [](const ::testing::TestParamInfo<Turned>& info) {
                           // The angle in hundredths of a degree becomes part of the test name,
                           // with '-' written as 'm' so the name only uses characters gtest
                           // accepts. For example, -2.75 gives "text_m275" and 0.85 gives
                           // "text_85".
                           std::string name = std::string(info.param.kind) + "_" +
                                              std::to_string(static_cast<int>(std::lround(info.param.degrees * 100)));
                           for (char& c : name)
                             if (c == '-') c = 'm';
                           return name;
                         });

TEST(Skew, MockPageBarsCountAsLines) {
  const ImagePtr mock = _mock_scan(kDpi, "Color");
  const std::optional<double> level = detect_skew(mock);
  ASSERT_TRUE(level.has_value());
  EXPECT_NEAR(*level, 0.0, 0.15);
  const std::optional<double> turned = detect_skew(rotate_angle(mock, -4.0));
  ASSERT_TRUE(turned.has_value());
  EXPECT_NEAR(*turned, -4.0, 0.15);
}

// Blank pages, noisy blanks, photos (level or turned), an all-black page and a 20 x 20 image must
// all give no angle instead of a made-up one.
TEST(Skew, NoAngleWithoutLines) {
  EXPECT_FALSE(detect_skew(test::blank_page(kDpi)).has_value()) << "clean blank";
  EXPECT_FALSE(detect_skew(test::add_noise(test::blank_page(kDpi), 6)).has_value()) << "noisy blank";
  for (unsigned seed : {3u, 11u, 21u}) {
    const ImagePtr photo = test::photo_page(kDpi, seed);
    EXPECT_FALSE(detect_skew(photo).has_value()) << "photo " << seed;
    EXPECT_FALSE(detect_skew(rotate_angle(photo, 3.0)).has_value()) << "turned photo " << seed;
  }
  const std::uint8_t black = 0;
  EXPECT_FALSE(detect_skew(Image::filled(800, 1100, PixelKind::Gray8, &black)).has_value()) << "all ink";
  EXPECT_FALSE(detect_skew(Image::filled(20, 20, PixelKind::Gray8, &black)).has_value()) << "tiny";
}

// `image` laid at (left, top) on a backing of grey `backing` of the given
// size, cut where it does not fit.
ImagePtr place_on(const ImagePtr& image, int width, int height, int left, int top, std::uint8_t backing) {
  // The backing is RGB8 and filled with `backing`. Only the rows and columns where the image
  // overlaps it are copied, three bytes per pixel, so a negative `left` or `top` cuts the image's
  // start.
  PixelBuffer pixels = alloc_pixels(static_cast<std::size_t>(width) * height * 3);
  std::memset(pixels.get(), backing, static_cast<std::size_t>(width) * height * 3);
  for (int y = std::max(0, top); y < std::min(height, top + image->height()); ++y)
    for (int x = std::max(0, left); x < std::min(width, left + image->width()); ++x)
      std::memcpy(pixels.get() + (static_cast<std::size_t>(y) * width + x) * 3, image->pixel(x - left, y - top), 3);
  return Image::wrap(width, height, PixelKind::RGB8, std::move(pixels));
}

// Used as the fill for the corners that rotate_angle uncovers, so turned sheets show dark backing.
const PixelValue kBlack{20, 20, 22, 0};

// A page that is mostly a photo, with a two-line caption under it.
const ImagePtr& photo_with_caption() {
  // Built once and kept. The fixed seed gives the same blobs on every run. The clip keeps the
  // blobs inside the 515 x 640 point photo area, and restore lifts it before the caption is drawn.
  static const ImagePtr page = test::draw_page(kDpi, [](cairo_t* cr) {
    cairo_save(cr);
    cairo_rectangle(cr, 40, 50, 515, 640);
    cairo_clip(cr);
    std::mt19937 rng(17);
    // Gives values from 0 to 0.9999, in steps of 1/10000.
    auto unit = [&] { return static_cast<double>(rng() % 10000) / 10000.0; };
    cairo_set_source_rgb(cr, 0.45, 0.55, 0.65);
    cairo_paint(cr);
    for (int i = 0; i < 50; ++i) {
      const double x = 40 + unit() * 515, y = 50 + unit() * 640, r = 20 + unit() * 80;
      cairo_pattern_t* blob = cairo_pattern_create_radial(x, y, 0, x, y, r);
      cairo_pattern_add_color_stop_rgba(blob, 0, unit() * 0.5, unit() * 0.5, unit() * 0.4, 0.9);
      cairo_pattern_add_color_stop_rgba(blob, 1, unit(), unit(), unit(), 0);
      cairo_set_source(cr, blob);
      cairo_arc(cr, x, y, r, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_pattern_destroy(blob);
    }
    cairo_restore(cr);
    test::draw_text(cr, 40, 705, "The harbour at dawn, seen from the lighthouse on the northern pier. The boats", 10);
    test::draw_text(cr, 40, 720, "leave before six; the market opens an hour later on the quay behind them.", 10);
  });
  return page;
}

// Real scans around a turned page: what touches the image's edge must not
// pull the angle to the scanner's axes.
struct Scan {
  const char* name;
  ImagePtr (*make)(double degrees);
};

const Scan kScans[] = {
    // An A4 sheet on a black lid, in a scan area 15 mm larger each way.
    {"black_backing",
     [](double degrees) {
       const ImagePtr turned = rotate_angle(page("text"), degrees, kBlack);
       // 177 pixels is 15 mm at 300 dpi (15 / 25.4 * 300 = 177.2). Subtracting half of what the
       // turn added to each size keeps the sheet centred on the larger bed.
       const int pad = 177;
       return test::add_noise(place_on(turned, test::a4_width(kDpi) + 2 * pad, test::a4_height(kDpi) + 2 * pad,
                                       pad - (turned->width() - test::a4_width(kDpi)) / 2,
                                       pad - (turned->height() - test::a4_height(kDpi)) / 2, 20),
                              3);
     }},
    // A sheet pulled in turned by a feeder: dark wedges in every corner.
    {"corner_wedges",
     [](double degrees) {
       const ImagePtr turned = rotate_angle(page("table"), degrees, kBlack);
       const int w = test::a4_width(kDpi), h = test::a4_height(kDpi);
       // Cuts the turned page back to A4 around its centre, so its dark corner fill shows as
       // wedges.
       return crop(turned, {(turned->width() - w) / 2, (turned->height() - h) / 2, (turned->width() + w) / 2,
                            (turned->height() + h) / 2});
     }},
    // A smaller sheet on the bed with a dark band along the bed's edge.
    {"dark_band",
     [](double degrees) {
       const ImagePtr turned = rotate_angle(page("form"), degrees);
       // 150 extra rows of grey 45 go above the sheet, forming a band along the top edge.
       return place_on(turned, turned->width(), turned->height() + 150, 0, 150, 45);
     }},
    {"photo_with_caption", [](double degrees) { return rotate_angle(photo_with_caption(), degrees); }},
};

// Four scans times eight angles. value_or(99) turns a missing angle into a failed comparison
// rather than an exception.
TEST(Skew, FindsThePageInsideTheScannersBorders) {
  for (const Scan& scan : kScans)
    for (double degrees : {-14.0, -5.2, -0.3, 0.0, 0.3, 1.7, 8.4, 14.0}) {
      const std::optional<double> found = detect_skew(scan.make(degrees));
      EXPECT_NEAR(found.value_or(99), degrees, 0.1) << scan.name;
    }
}

TEST(Skew, PhotosAndEmptySheetsOnABackingDoNotTurn) {
  for (double degrees : {0.0, 2.0, 9.0}) {
    // The empty sheet gets black corners from the turn and is then set inside a 100-pixel border
    // of grey 20. Neither of those edges may be taken for a line.
    const ImagePtr empty = rotate_angle(test::add_noise(test::blank_page(kDpi), 4), degrees, kBlack);
    EXPECT_FALSE(detect_skew(place_on(empty, empty->width() + 200, empty->height() + 200, 100, 100, 20)).has_value())
        << "empty sheet turned by " << degrees;
    const ImagePtr photo = rotate_angle(test::photo_page(kDpi, 11), degrees, kBlack);
    EXPECT_FALSE(detect_skew(photo).has_value()) << "photo turned by " << degrees;
  }
}

TEST(Skew, EveryKindGivesTheSameAngle) {
  const ImagePtr turned = rotate_angle(page("text"), 2.5);
  const std::optional<double> rgb = detect_skew(turned);
  const std::optional<double> grey = detect_skew(to_gray(turned));
  ASSERT_TRUE(rgb && grey);
  // Grey only needs to agree to within 0.02 degrees, but RGBA must give exactly the RGB result.
  EXPECT_NEAR(*grey, *rgb, 0.02);
  const std::optional<double> rgba = detect_skew(test::with_alpha(turned));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(*rgba, *rgb);
}

}  // namespace
}  // namespace scanner
