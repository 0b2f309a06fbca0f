// The clean-up of arriving pages and the straighten step, as the window
// runs them on its workers.
#include <gtest/gtest.h>

#include "scanner/image/cleanup.h"
#include "scanner/image/page_cleanup.h"
#include "support/test_pages.h"

namespace scanner {
namespace {

// Used both to draw the test pages and as the resolution in the options, so that the two agree.
constexpr int kDpi = 150;

TEST(CleanArrival, DropsBlankPagesOnlyWhenAsked) {
  // Noise is added to the blank page, so blank detection must tolerate specks.
  const ImagePtr blank = test::add_noise(test::blank_page(kDpi), 6);
  // A null image means the page was dropped.
  EXPECT_EQ(clean_arrival(blank, {.skip_blank = true, .resolution = kDpi}).image, nullptr);
  const ArrivedPage kept = clean_arrival(blank, {.straighten = true, .resolution = kDpi});
  EXPECT_EQ(kept.image, blank);  // no lines: left as it is
  EXPECT_EQ(kept.original, nullptr);
  const ImagePtr number = test::page_number_page(kDpi);
  // A page carrying only a page number is not counted as blank.
  EXPECT_EQ(clean_arrival(number, {.skip_blank = true, .resolution = kDpi}).image, number);
}

TEST(CleanArrival, StraightensAndKeepsTheScan) {
  const ImagePtr skewed = rotate_angle(test::text_page(kDpi), 2.0);
  // Empty options do neither step: the same image comes back and no original is kept.
  const ArrivedPage plain = clean_arrival(skewed, {});
  EXPECT_EQ(plain.image, skewed);
  EXPECT_EQ(plain.original, nullptr);

  const ArrivedPage level = clean_arrival(skewed, {.straighten = true, .skip_blank = true, .resolution = kDpi});
  ASSERT_NE(level.image, nullptr);
  // When the image changes, original keeps the scan as it arrived.
  EXPECT_EQ(level.original, skewed);
  const std::optional<double> left = detect_skew(level.image);
  ASSERT_TRUE(left.has_value());
  // Measured again after straightening, less than 0.2 degrees of the 2-degree tilt remains.
  EXPECT_NEAR(*left, 0.0, 0.2);
}

TEST(Straighten, LevelPagesAndPagesWithoutLines) {
  const ImagePtr level = test::form_page(kDpi);
  const std::optional<Straightened> same = straighten(level);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->image, level);  // below the smallest angle worth turning by
  // A photo page gives no result at all, unlike a level page, which comes back unchanged.
  EXPECT_FALSE(straighten(test::photo_page(kDpi)).has_value());

  const std::optional<Straightened> turned = straighten(rotate_angle(level, -3.0));
  ASSERT_TRUE(turned.has_value());
  // The reported angle carries the same sign as the rotation that was applied.
  EXPECT_NEAR(turned->angle, -3.0, 0.15);
}

}  // namespace
}  // namespace scanner
