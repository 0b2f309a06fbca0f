/*
 * Tests the page model: a Page holds a name, a stored image, a contrast value and a resolution,
 * and its undo and redo stacks record earlier image and contrast pairs. history_push saves the
 * current state before an edit. history_undo and history_redo move states between the stacks and
 * report whether anything changed. The display image is derived from the stored image and the
 * contrast without changing either. Images are compared by pointer wherever the test must show
 * that the very same stored image comes back.
 */
#include "scanner/document/page.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "scanner/image/ops.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

// Wraps an image in an in-memory StoredImage so that display_image below can reach its pixels
// through peek().
StoredImagePtr kept(ImagePtr image) { return StoredImage::in_memory(std::move(image)); }
// A 4 × 3 grey image filled with value; the tests tell these apart by pointer, not by value.
StoredImagePtr grey(std::uint8_t value) { return kept(Image::filled(4, 3, PixelKind::Gray8, &value)); }
// The display image of a page whose pixels are in memory.
ImagePtr display_image(const Page& page) { return scanner::display_image(page.image->peek(), page.contrast); }

struct State {
  StoredImagePtr image;
  double contrast;
};

void expect_state(const Page& page, const State& state) {
  EXPECT_EQ(page.image, state.image);  // the very same image, not a copy
  EXPECT_EQ(page.contrast, state.contrast);
}

// One edit as the window makes it: push, then change.
void edit(Page& page, StoredImagePtr image, double contrast) {
  // Pushing first saves the state before the change; pushing afterwards would record the new
  // state, and an undo would then change nothing.
  history_push(page);
  page.image = std::move(image);
  page.contrast = contrast;
}

TEST(Page, StartsWithoutHistory) {
  ImagePtr image = test::noise_image(7, 5, PixelKind::RGB8);
  Page page("Scan 1", kept(image));
  EXPECT_EQ(page.name, "Scan 1");
  EXPECT_EQ(page.image->peek(), image);
  EXPECT_EQ(page.contrast, 0.0);
  EXPECT_EQ(page.resolution, ASSUMED_RESOLUTION);
  EXPECT_TRUE(page.undo_stack.empty());
  EXPECT_TRUE(page.redo_stack.empty());
  EXPECT_EQ(test::bytes_of(display_image(page)), test::bytes_of(image));
}

TEST(Page, UndoAndRedoWalkTheHistory) {
  const StoredImagePtr a = grey(10), b = grey(20), c = grey(30);
  Page page("p", a);

  // After these three edits the undo stack holds, oldest first, (a, 0), (b, 0) and (b, 1.5), and
  // the current state is (c, 1.5).
  edit(page, b, 0.0);
  edit(page, b, 1.5);  // a contrast change keeps the stored image
  edit(page, c, 1.5);
  ASSERT_EQ(page.undo_stack.size(), 3u);

  // Each undo moves the current state onto the redo stack and restores the top of the undo stack.
  EXPECT_TRUE(history_undo(page));
  expect_state(page, {b, 1.5});
  EXPECT_TRUE(history_undo(page));
  expect_state(page, {b, 0.0});
  ASSERT_EQ(page.redo_stack.size(), 2u);
  EXPECT_EQ(page.redo_stack.back().image, b);  // the state after the first undone edit on top
  EXPECT_EQ(page.redo_stack.back().contrast, 1.5);

  EXPECT_TRUE(history_redo(page));
  expect_state(page, {b, 1.5});
  EXPECT_TRUE(history_redo(page));
  expect_state(page, {c, 1.5});
  EXPECT_TRUE(page.redo_stack.empty());
  EXPECT_EQ(page.undo_stack.size(), 3u);

  // Three undos from (c, 1.5) reach the state the page started in.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(history_undo(page));
  expect_state(page, {a, 0.0});
  EXPECT_FALSE(history_undo(page));  // nothing left: nothing changes
  expect_state(page, {a, 0.0});
  // The refused undo added nothing, so the three undone states are all still there to redo.
  EXPECT_EQ(page.redo_stack.size(), 3u);
}

TEST(Page, PushForgetsTheRedoStates) {
  Page page("p", grey(1));
  edit(page, grey(2), 0.0);
  EXPECT_TRUE(history_undo(page));
  EXPECT_EQ(page.redo_stack.size(), 1u);
  // The push puts the current state on the undo stack, one entry again after the undo emptied it,
  // and clears the redo stack.
  history_push(page);
  EXPECT_TRUE(page.redo_stack.empty());
  EXPECT_FALSE(history_redo(page));
  EXPECT_EQ(page.undo_stack.size(), 1u);
}

TEST(Page, EmptyStacksChangeNothing) {
  const StoredImagePtr a = grey(5);
  Page page("p", a);
  page.contrast = -0.5;
  EXPECT_FALSE(history_undo(page));
  EXPECT_FALSE(history_redo(page));
  expect_state(page, {a, -0.5});
  EXPECT_TRUE(page.undo_stack.empty());
  EXPECT_TRUE(page.redo_stack.empty());
}

TEST(Page, PagesKeepTheirOwnHistory) {
  Page first("1", grey(1)), second("2", grey(2));
  edit(first, grey(3), 0.5);
  edit(first, grey(4), 0.5);
  EXPECT_TRUE(history_undo(first));
  EXPECT_TRUE(second.undo_stack.empty());
  EXPECT_TRUE(second.redo_stack.empty());
  // After the undo, first holds one entry on each stack. Pushing onto the copy leaves both at one,
  // so a Page copy holds its own stacks.
  Page copy = first;  // a copy is independent as well
  history_push(copy);
  EXPECT_EQ(first.redo_stack.size(), 1u);
  EXPECT_EQ(first.undo_stack.size(), 1u);
}

TEST(DisplayImage, ContrastFactor) {
  // The four points lie on 1 + c / 2; at −2 the factor is 0, which flattens every pixel to one
  // value.
  EXPECT_EQ(contrast_factor(-2.0), 0.0);
  EXPECT_EQ(contrast_factor(0.0), 1.0);
  EXPECT_EQ(contrast_factor(1.0), 1.5);
  EXPECT_EQ(contrast_factor(2.0), 2.0);
}

TEST(DisplayImage, AppliesThePageContrast) {
  // Two grey levels around the middle: contrast moves them apart or together.
  std::vector<std::uint8_t> bytes;
  // 16 pairs of pixels, one at 100 and one at 150, fill the 32 pixels of the 8 × 4 image; the
  // unchanged spread is 50.
  for (int i = 0; i < 16; ++i) bytes.insert(bytes.end(), {100, 100, 100, 150, 150, 150});
  const ImagePtr image = test::image_of(8, 4, PixelKind::RGB8, bytes);
  Page page("p", kept(image));

  // The difference between the largest and the smallest byte in the displayed image.
  auto spread = [](const ImagePtr& shown) {
    auto [lo, hi] = std::minmax_element(shown->data(), shown->data() + shown->size_bytes());
    return *hi - *lo;
  };

  page.contrast = -2.0;
  ImagePtr flat = display_image(page);
  EXPECT_EQ(spread(flat), 0);
  page.contrast = -1.0;
  EXPECT_LT(spread(display_image(page)), 50);
  EXPECT_GT(spread(display_image(page)), 0);
  page.contrast = 2.0;
  ImagePtr strong = display_image(page);
  EXPECT_GT(spread(strong), 50);
  EXPECT_EQ(strong->width(), 8);
  EXPECT_EQ(strong->height(), 4);
  EXPECT_EQ(strong->kind(), PixelKind::RGB8);
  // The page contrast and contrast_factor(2.0) both equal 2.0, so this holds whichever of the two
  // display_image passes on.
  EXPECT_EQ(test::bytes_of(strong), test::bytes_of(enhance_contrast(image, 2.0)));

  EXPECT_EQ(page.image->peek(), image);  // the rule never touches the page
  EXPECT_EQ(test::bytes_of(image), bytes);
}

}  // namespace
}  // namespace scanner
