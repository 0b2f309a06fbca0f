// Skew finding on generated 300 dpi pages turned by known angles: the
// estimate, and how level the straightened page is by an independent
// measure (a brute-force projection over every ink pixel).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scanner/image/cleanup.h"
#include "scanner/image/ops.h"
#include "scanner/mock_scanner.h"
#include "support/test_pages.h"

namespace scanner {
namespace {

constexpr int kDpi = 300;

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
  return test::measure_skew(grey, [](const std::uint8_t* p) { return *p < 128; }, 0.4, 0.01);
}

struct Turned {
  const char* kind;
  double degrees;
};

class SkewAccuracy : public ::testing::TestWithParam<Turned> {};

TEST_P(SkewAccuracy, FindsTheAngleAndLevelsThePage) {
  const Turned t = GetParam();
  const ImagePtr turned = rotate_angle(page(t.kind), t.degrees);
  const std::optional<double> found = detect_skew(turned);
  ASSERT_TRUE(found.has_value()) << t.kind << " turned by " << t.degrees;
  EXPECT_NEAR(*found, t.degrees, 0.15) << t.kind;

  const ImagePtr straightened = rotate_angle(turned, -*found);
  EXPECT_NEAR(measured_skew(straightened), 0.0, 0.2) << t.kind << " turned by " << t.degrees;
}

std::vector<Turned> turned_pages() {
  std::vector<Turned> cases;
  for (const char* kind : {"text", "table", "form"})
    for (double degrees : {-10.0, -6.3, -2.75, -0.4, 0.0, 0.85, 3.7, 7.1, 10.0}) cases.push_back({kind, degrees});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(GeneratedPages, SkewAccuracy, ::testing::ValuesIn(turned_pages()),
                         [](const ::testing::TestParamInfo<Turned>& info) {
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

TEST(Skew, EveryKindGivesTheSameAngle) {
  const ImagePtr turned = rotate_angle(page("text"), 2.5);
  const std::optional<double> rgb = detect_skew(turned);
  const std::optional<double> grey = detect_skew(to_gray(turned));
  ASSERT_TRUE(rgb && grey);
  EXPECT_NEAR(*grey, *rgb, 0.02);
  const std::optional<double> rgba = detect_skew(test::with_alpha(turned));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(*rgba, *rgb);
}

}  // namespace
}  // namespace scanner
