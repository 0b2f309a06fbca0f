/*
 * Tests that exercise turning images into GdkPixbufs, sizing and averaging thumbnails, and tying a
 * signal handler's lambda to an owner. The pixbuf tests check that grey pixels are spread into RGB
 * triples and that RGB and RGBA bytes are copied as they are. They also check that the pixbuf
 * keeps working after the image is dropped, and that writing to it leaves the image alone. The
 * thumbnail tests pin exact output sizes, including how heights are rounded, and check that a hard
 * edge survives averaging.
 */
#include "scanner/ui/pixbuf.h"
#include "scanner/image/thumbnail.h"
#include "scanner/ui/gobject_util.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "unit/image_test_util.h"

namespace scanner {
namespace {

// Holds one GObject reference and releases it when destroyed. Copying is deleted so that the
// reference is released only once, even when an assertion leaves the test early.
struct PixbufRef {
  explicit PixbufRef(GdkPixbuf* p) : pixbuf(p) {}
  ~PixbufRef() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  PixbufRef(const PixbufRef&) = delete;
  PixbufRef& operator=(const PixbufRef&) = delete;
  GdkPixbuf* pixbuf;
};

// Copies the whole buffer that gdk_pixbuf_get_byte_length reports, so any row padding would show
// up in the comparison.
std::vector<std::uint8_t> pixels_of(GdkPixbuf* pixbuf) {
  const std::uint8_t* p = gdk_pixbuf_read_pixels(pixbuf);
  return std::vector<std::uint8_t>(p, p + gdk_pixbuf_get_byte_length(pixbuf));
}

TEST(ImageToPixbuf, GreyBecomesRgb) {
  const ImagePtr image = test::image_of(3, 2, PixelKind::Gray8, {1, 2, 3, 200, 201, 255});
  PixbufRef pb(image_to_pixbuf(image));
  ASSERT_NE(pb.pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_colorspace(pb.pixbuf), GDK_COLORSPACE_RGB);
  EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pb.pixbuf));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pb.pixbuf), 8);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pb.pixbuf), 3);
  EXPECT_EQ(gdk_pixbuf_get_width(pb.pixbuf), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(pb.pixbuf), 2);
  // Three RGB pixels take 9 bytes, so the rows have no padding and pixels_of returns exactly the
  // 18 bytes listed.
  EXPECT_EQ(gdk_pixbuf_get_rowstride(pb.pixbuf), 9);
  EXPECT_EQ(pixels_of(pb.pixbuf),
            (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3, 200, 200, 200, 201, 201, 201, 255, 255, 255}));
}

TEST(ImageToPixbuf, ColourKeepsItsBytes) {
  const struct {
    PixelKind kind;
    bool alpha;
    int stride;
  } cases[] = {{PixelKind::RGB8, false, 15}, {PixelKind::RGBA8, true, 20}};
  for (const auto& c : cases) {
    ImagePtr image = test::noise_image(5, 4, c.kind, 7);
    const std::vector<std::uint8_t> bytes = test::bytes_of(image);
    PixbufRef pb(image_to_pixbuf(image));
    image.reset();  // the pixel buffer stands on its own
    EXPECT_EQ(gdk_pixbuf_get_has_alpha(pb.pixbuf), c.alpha);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pb.pixbuf), c.alpha ? 4 : 3);
    EXPECT_EQ(gdk_pixbuf_get_rowstride(pb.pixbuf), c.stride);
    EXPECT_EQ(gdk_pixbuf_get_width(pb.pixbuf), 5);
    EXPECT_EQ(gdk_pixbuf_get_height(pb.pixbuf), 4);
    EXPECT_EQ(pixels_of(pb.pixbuf), bytes);
  }
}

TEST(ImageToPixbuf, WritingThePixbufLeavesTheImageAlone) {
  const ImagePtr image = test::noise_image(6, 3, PixelKind::RGB8, 3);
  const std::vector<std::uint8_t> bytes = test::bytes_of(image);
  PixbufRef pb(image_to_pixbuf(image));
  gdk_pixbuf_fill(pb.pixbuf, 0xff00ffff);  // GdkPixbuf makes the bytes its own first
  EXPECT_EQ(test::bytes_of(image), bytes);
}

// The height is h * width / w. Each expected value is that quotient with exact halves rounded to
// the even neighbour and zero raised to 1, as the trailing comments show. For example, 200x301 at
// width 100 gives 150.5, which becomes 150.
TEST(Thumbnail, HeightRoundsHalfToEven) {
  const struct {
    int w, h, width, expected;
  } cases[] = {
      {1700, 2200, 90, 116},  // 116.47
      {180, 5, 90, 2},        // 2.5
      {180, 3, 90, 2},        // 1.5
      {180, 7, 90, 4},        // 3.5
      {180, 1, 90, 1},        // 0.5 goes to 0, raised to 1
      {1000, 1, 90, 1},       // 0.09
      {200, 301, 100, 150},   // 150.5
      {6800, 8800, 90, 116},
      {3, 100000, 2, 66667},  // 66666.67
      {100000, 99999, 99999, 99998},  // the integer product does not overflow
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_height(c.w, c.h, c.width), c.expected) << c.w << "x" << c.h << " to " << c.width;
}

// The output width never exceeds the source width. For 200x5000 at 90, the height is 5000 * 90 /
// 200 = 2250. Any image no wider than the target comes back byte for byte.
TEST(Thumbnail, SizeAndNeverEnlarged) {
  const struct {
    int w, h, width, out_w, out_h;
  } cases[] = {
      {90, 40, 90, 90, 40},   {91, 40, 90, 90, 40},    {1700, 2200, 90, 90, 116}, {180, 5, 90, 90, 2},
      {180, 3, 90, 90, 2},    {180, 1, 90, 90, 1},     {100, 900, 120, 100, 900}, {30, 5000, 90, 30, 5000},
      {200, 5000, 90, 90, 2250},
  };
  for (const auto& c : cases) {
    const ImagePtr image = test::noise_image(c.w, c.h, PixelKind::RGB8);
    const ImagePtr thumb = thumbnail_image(image, c.width);
    EXPECT_EQ(thumb->width(), c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(thumb->height(), c.out_h) << c.w << "x" << c.h;
    if (c.w <= c.width) {
      EXPECT_EQ(test::bytes_of(thumb), test::bytes_of(image)) << "unscaled";
    }
  }
}

// Shrinking 400 to 40 is a factor of 10 on each axis. The edge at x = 200 lands exactly on
// thumbnail column 20, so every output pixel averages only one side. A ringing filter would
// disturb columns 19 and 20. The grey input also comes back as RGB8.
TEST(Thumbnail, AveragesWithoutRinging) {
  // A grey page with a black left half stays a page with a black left half.
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) bytes.push_back(x < 200 ? 0 : 200);
  const ImagePtr thumb = thumbnail_image(test::image_of(400, 300, PixelKind::Gray8, bytes), 40);
  ASSERT_EQ(thumb->width(), 40);
  ASSERT_EQ(thumb->height(), 30);
  EXPECT_EQ(thumb->kind(), PixelKind::RGB8);
  for (int y = 0; y < 30; ++y)
    for (int x : {0, 10, 18, 19, 20, 21, 30, 39})
      for (int c = 0; c < 3; ++c) EXPECT_EQ(thumb->pixel(x, y)[c], x < 20 ? 0 : 200) << x << "," << y;
}

// The lambda holds a copy of `freed`, so its use count shows whether the handler still exists.
// After the owner is reset, the second activation must not run the body. Unreffing the action must
// destroy the lambda together with the handler.
TEST(Connect, LambdaIsGuardedByItsOwnerAndFreedWithTheHandler) {
  GSimpleAction* action = g_simple_action_new("go", G_VARIANT_TYPE_INT32);
  auto owner = std::make_shared<int>(0);
  auto freed = std::make_shared<int>(0);
  std::vector<int> seen;
  connect(action, "activate", AliveWeak(owner), [&seen, freed](GSimpleAction*, GVariant* value) {
    seen.push_back(g_variant_get_int32(value));
  });
  EXPECT_EQ(freed.use_count(), 2);  // held by the handler
  g_action_activate(G_ACTION(action), g_variant_new_int32(1));
  owner.reset();
  g_action_activate(G_ACTION(action), g_variant_new_int32(2));
  g_object_unref(action);
  EXPECT_EQ(seen, std::vector<int>{1});
  EXPECT_EQ(freed.use_count(), 1);  // the handler went with the object
}

}  // namespace
}  // namespace scanner
