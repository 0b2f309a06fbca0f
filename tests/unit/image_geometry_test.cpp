// Quarter turns and cropping.
#include <gtest/gtest.h>

#include <stdexcept>

#include "scanner/image/ops.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

using test::bytes_of;
using test::image_of;
using test::noise_image;

TEST(Rotate, QuarterTurnsOfASmallImage) {
  // 3 x 2:  a b c
  //         d e f
  ImagePtr img = image_of(3, 2, PixelKind::Gray8, {'a', 'b', 'c', 'd', 'e', 'f'});
  // Width and height swap. The first output row is the left column read from bottom to top: d, a.
  ImagePtr cw = rotate_cw(img);
  ASSERT_EQ(cw->width(), 2);
  ASSERT_EQ(cw->height(), 3);
  EXPECT_EQ(bytes_of(cw), (std::vector<std::uint8_t>{'d', 'a', 'e', 'b', 'f', 'c'}));
  // The first output row is the right column read from top to bottom: c, f.
  ImagePtr ccw = rotate_ccw(img);
  ASSERT_EQ(ccw->width(), 2);
  EXPECT_EQ(bytes_of(ccw), (std::vector<std::uint8_t>{'c', 'f', 'b', 'e', 'a', 'd'}));
}

TEST(Rotate, KeepsWholePixelsTogether) {
  // A 2x1 RGB image becomes 1x2, and each pixel's three bytes move together.
  ImagePtr img = image_of(2, 1, PixelKind::RGB8, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(bytes_of(rotate_cw(img)), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(bytes_of(rotate_ccw(img)), (std::vector<std::uint8_t>{4, 5, 6, 1, 2, 3}));
}

TEST(Rotate, TurnsUndoEachOther) {
  // Sizes that are not multiples of the tile and large enough for threads.
  for (PixelKind kind : {PixelKind::Gray8, PixelKind::RGB8, PixelKind::RGBA8}) {
    ImagePtr img = noise_image(1031, 517, kind);
    ImagePtr cw = rotate_cw(img);
    EXPECT_EQ(cw->kind(), kind);
    EXPECT_EQ(cw->width(), 517);
    EXPECT_EQ(cw->height(), 1031);
    // The top-left pixel goes to the top-right.
    EXPECT_EQ(0, std::memcmp(cw->pixel(516, 0), img->pixel(0, 0), static_cast<std::size_t>(img->channels())));
    // Counter-clockwise after clockwise restores the image, four clockwise turns restore it, and
    // two turns either way agree.
    EXPECT_EQ(bytes_of(rotate_ccw(cw)), bytes_of(img));
    ImagePtr four = rotate_cw(rotate_cw(rotate_cw(cw)));
    EXPECT_EQ(bytes_of(four), bytes_of(img));
    EXPECT_EQ(bytes_of(rotate_cw(rotate_cw(img))), bytes_of(rotate_ccw(rotate_ccw(img))));
  }
}

// The box is clamped to the image first: {-5, 2, 2, 99} becomes {0, 2, 2, 3}, giving a 2x1 crop of
// 20, 21.
TEST(Crop, CopiesTheBox) {
  ImagePtr img = image_of(4, 3, PixelKind::Gray8, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
  struct Case {
    Box box;
    int w, h;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {{1, 1, 3, 3}, 2, 2, {11, 12, 21, 22}},
      {{0, 0, 1, 1}, 1, 1, {0}},
      {{3, 0, 4, 3}, 1, 3, {3, 13, 23}},
      {{-5, 2, 2, 99}, 2, 1, {20, 21}},  // clamped to the image
  };
  for (const Case& c : cases) {
    ImagePtr out = crop(img, c.box);
    EXPECT_EQ(out->width(), c.w);
    EXPECT_EQ(out->height(), c.h);
    EXPECT_EQ(bytes_of(out), c.bytes);
  }
}

TEST(Crop, WholeImageReturnsTheInputAndEmptyThrows) {
  ImagePtr img = noise_image(5, 4, PixelKind::RGB8);
  // A box that covers the whole image, even after clamping, returns the same pointer.
  EXPECT_EQ(crop(img, {0, 0, 5, 4}), img);
  EXPECT_EQ(crop(img, {-1, -1, 50, 40}), img);
  // Boxes that are empty after clamping throw: zero width, reversed corners, wholly past the right
  // edge, and zero height above the top.
  for (Box b : {Box{2, 0, 2, 4}, Box{3, 1, 1, 2}, Box{5, 0, 9, 4}, Box{0, -3, 5, 0}})
    EXPECT_THROW(crop(img, b), std::invalid_argument) << b.left << "," << b.top << "," << b.right << "," << b.bottom;
}

TEST(Crop, LargeColourCropMatchesPixels) {
  ImagePtr img = noise_image(1200, 900, PixelKind::RGBA8);
  const Box box{120, 90, 1080, 810};
  ImagePtr out = crop(img, box);
  ASSERT_EQ(out->kind(), PixelKind::RGBA8);
  // Each output row must match stride bytes of the source, starting at the box's left edge in the
  // matching row.
  for (int y = 0; y < out->height(); ++y)
    ASSERT_EQ(0, std::memcmp(out->row(y), img->pixel(box.left, box.top + y), out->stride())) << y;
}

}  // namespace
}  // namespace scanner
