// The 1-bit image kind: every operation gives what the grey path gives for
// the same black and white page, on sizes that are not whole bytes.
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "scanner/image/binarize.h"
#include "scanner/image/cleanup.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/document/page.h"
#include "scanner/ui/pixbuf.h"
#include "scanner/image/autocrop.h"
#include "scanner/image/thumbnail.h"
#include "support/test_pages.h"
#include "unit/image_test_util.h"
#include "unit/png_read.h"

namespace scanner {
namespace {

using test::bytes_of;
using test::image_of;
using test::noise_mono;

// Sizes around byte boundaries, one large enough to run on both cores.
struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{1, 1}, {7, 3}, {8, 8}, {9, 17}, {61, 9}, {37, 23}, {3001, 2999}};

// A 1-bit image must be the exact twin of the grey one: same size, and
// every pixel 255 where a bit is set.
void expect_twin(const ImagePtr& mono, const ImagePtr& grey) {
  ASSERT_EQ(mono->kind(), PixelKind::Mono1);
  ASSERT_EQ(grey->kind(), PixelKind::Gray8);
  ASSERT_EQ(mono->width(), grey->width());
  ASSERT_EQ(mono->height(), grey->height());
  ASSERT_EQ(mono->stride(), static_cast<std::size_t>((mono->width() + 7) / 8));
  // Packing the grey again gives the very bytes: padding bits included.
  EXPECT_EQ(bytes_of(mono), bytes_of(threshold_mono(grey)));
  EXPECT_EQ(bytes_of(to_gray(mono)), bytes_of(grey));
}

TEST(Mono, PackedSizeOfAnA4PageAt1200Dpi) {
  // 210 x 297 mm at 1200 dpi.
  EXPECT_EQ(row_bytes_of(PixelKind::Mono1, 9921) * 14031, std::size_t{1241} * 14031);  // 17.4 MB
  EXPECT_EQ(row_bytes_of(PixelKind::Gray8, 9921), 9921u);
  EXPECT_EQ(channels_of(PixelKind::Mono1), 1);
}

TEST(Mono, BitsReadAsGreyAndColour) {
  for (const Size& s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    auto [mono, grey] = noise_mono(s.w, s.h, 7);
    expect_twin(mono, grey);
    EXPECT_EQ(bytes_of(to_rgb(mono)), bytes_of(to_rgb(grey)));
    for (int y = 0; y < s.h; y += std::max(1, s.h / 5))
      for (int x = 0; x < s.w; x += std::max(1, s.w / 7)) EXPECT_EQ(mono->white(x, y), *grey->pixel(x, y) == 255);
  }
}

TEST(Mono, FilledKeepsThePaddingClear) {
  const std::uint8_t white = 1, black = 0;
  ImagePtr w = Image::filled(13, 2, PixelKind::Mono1, &white);
  EXPECT_EQ(bytes_of(w), (std::vector<std::uint8_t>{0xff, 0xf8, 0xff, 0xf8}));
  EXPECT_EQ(bytes_of(Image::filled(13, 2, PixelKind::Mono1, &black)), std::vector<std::uint8_t>(4, 0));
}

TEST(Mono, QuarterTurnsMatchTheGreyPath) {
  for (const Size& s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    auto [mono, grey] = noise_mono(s.w, s.h, 11);
    expect_twin(rotate_cw(mono), rotate_cw(grey));
    expect_twin(rotate_ccw(mono), rotate_ccw(grey));
    EXPECT_EQ(bytes_of(rotate_cw(rotate_cw(rotate_cw(rotate_cw(mono))))), bytes_of(mono));
  }
}

TEST(Mono, CropsAtEveryBitOffset) {
  auto [mono, grey] = noise_mono(45, 13, 3);
  for (int left = 0; left < 10; ++left)
    for (int right : {left + 1, left + 8, left + 9, 45}) {
      const Box box{left, 2, right, 11};
      SCOPED_TRACE(std::to_string(left) + ".." + std::to_string(right));
      expect_twin(crop(mono, box), crop(grey, box));
    }
  auto [big, big_grey] = noise_mono(3001, 2999, 5);
  expect_twin(crop(big, {13, 7, 2990, 2001}), crop(big_grey, {13, 7, 2990, 2001}));
  EXPECT_EQ(crop(mono, {0, 0, 45, 13}), mono);
}

TEST(Mono, RegionsAndBoxesMatchTheGreyPath) {
  for (const Size& s : kSizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    auto [mono, grey] = noise_mono(s.w, s.h, 13);
    EXPECT_EQ(bbox_nonzero(mono), bbox_nonzero(grey));
    const Box inner{s.w / 3, s.h / 4, s.w - s.w / 5, s.h};
    EXPECT_EQ(region_values(mono, inner), region_values(grey, inner));
  }
  // A white block on black: the box ends at the last white pixel, not at the byte.
  std::vector<std::uint8_t> g(20 * 5, 0);
  for (int y = 1; y < 4; ++y)
    for (int x = 3; x < 11; ++x) g[static_cast<std::size_t>(y) * 20 + x] = 255;
  ImagePtr grey = image_of(20, 5, PixelKind::Gray8, g);
  EXPECT_EQ(bbox_nonzero(threshold_mono(grey)), (Box{3, 1, 11, 4}));
  EXPECT_FALSE(bbox_nonzero(threshold_mono(image_of(9, 1, PixelKind::Gray8, std::vector<std::uint8_t>(9, 0)))));
}

TEST(Mono, AutomaticCropsMatchTheGreyPath) {
  // Black text in a white page with a dark scanner bed around it.
  const int w = 301, h = 203;
  std::vector<std::uint8_t> g(static_cast<std::size_t>(w) * h, 0);
  for (int y = 20; y < 190; ++y)
    for (int x = 17; x < 280; ++x) g[static_cast<std::size_t>(y) * w + x] = (x / 7 + y / 5) % 9 == 0 ? 0 : 255;
  ImagePtr grey = image_of(w, h, PixelKind::Gray8, g);
  ImagePtr mono = threshold_mono(grey);
  expect_twin(autocrop(mono), autocrop(grey));
  expect_twin(autocrop_bed(mono), autocrop_bed(grey));
  // A page with white margins around the text.
  ImagePtr page = crop(grey, {17, 20, 280, 190});
  expect_twin(autocrop(threshold_mono(page)), autocrop(page));
}

TEST(Mono, ContrastDoesNotApply) {
  auto [mono, grey] = noise_mono(19, 5);
  EXPECT_EQ(enhance_contrast(mono, 1.7), mono);
  EXPECT_EQ(enhance_contrast(mono, 0.0), mono);
  EXPECT_EQ(display_image(mono, 1.5), mono);
  std::array<std::uint8_t, 256> invert;
  for (int v = 0; v < 256; ++v) invert[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(255 - v);
  EXPECT_EQ(bytes_of(map_lut(mono, invert)), bytes_of(map_lut(grey, invert)));
}

TEST(Mono, PngIsOneBitGrey) {
  char path[] = "/tmp/paperloom-mono-XXXXXX.png";
  const int fd = g_mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const Size& s : {Size{1, 1}, Size{37, 23}, Size{3001, 2999}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    auto [mono, grey] = noise_mono(s.w, s.h, 17);
    write_png(mono, path);
    test::PngData png = test::read_png(path);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.bit_depth, 1);
    EXPECT_EQ(png.colour_type, SPNG_COLOR_TYPE_GRAYSCALE);
    EXPECT_EQ(png.width, static_cast<std::uint32_t>(s.w));
    EXPECT_EQ(png.height, static_cast<std::uint32_t>(s.h));
    // Decoded as stored, the rows are ours byte for byte (set bits white).
    EXPECT_EQ(png.bytes, bytes_of(mono));
  }
  g_unlink(path);
}

// Mean absolute difference of two grey images of one size.
double mean_difference(const ImagePtr& a, const ImagePtr& b) {
  EXPECT_EQ(a->width(), b->width());
  EXPECT_EQ(a->height(), b->height());
  const std::vector<std::uint8_t> x = bytes_of(to_gray(a)), y = bytes_of(to_gray(b));
  double total = 0;
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) total += std::abs(x[i] - y[i]);
  return total / static_cast<double>(x.size());
}

TEST(Mono, PixelBuffersPreviewsAndThumbnailsLookLikeTheGreyOnes) {
  auto [mono, grey] = noise_mono(3001, 2999, 19);
  GdkPixbuf* a = image_to_pixbuf(mono);
  GdkPixbuf* b = image_to_pixbuf(grey);
  ASSERT_EQ(gdk_pixbuf_get_byte_length(a), gdk_pixbuf_get_byte_length(b));
  EXPECT_EQ(0, std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), gdk_pixbuf_get_byte_length(a)));
  g_object_unref(a);
  g_object_unref(b);

  // Shrinking averages blocks first: close to the grey path, not equal.
  for (const Size& target : {Size{1600, 1599}, Size{401, 333}, Size{2999, 2999}}) {
    ImagePtr small = resize_lanczos(mono, target.w, target.h);
    EXPECT_EQ(small->kind(), PixelKind::Gray8);
    EXPECT_LT(mean_difference(small, resize_lanczos(grey, target.w, target.h)), 6.0) << target.w;
  }

  const ImagePtr thumb = thumbnail_image(mono, 120);
  const ImagePtr grey_thumb = thumbnail_image(grey, 120);
  EXPECT_EQ(thumb->width(), 120);
  EXPECT_EQ(thumb->height(), grey_thumb->height());
  EXPECT_LT(mean_difference(thumb, grey_thumb), 8.0);
}

TEST(Mono, CleanUpWorksOnBlackAndWhitePages) {
  // A text page in black and white, turned by 2 degrees.
  const ImagePtr text = binarize(to_gray(test::text_page(150)), binarize_window(150));
  ASSERT_TRUE(text->is_mono());
  const ImagePtr turned = rotate_angle(text, 2.0);
  EXPECT_EQ(turned->kind(), PixelKind::Mono1);
  // As the grey path turns it, up to the blend along the edges.
  EXPECT_LT(mean_difference(turned, rotate_angle(to_gray(text), 2.0)), 12.0);
  EXPECT_EQ(paper_colour(text)[0], 255);

  const std::optional<double> skew = detect_skew(turned);
  ASSERT_TRUE(skew.has_value());
  EXPECT_NEAR(*skew, 2.0, 0.2);
  EXPECT_FALSE(is_blank(text, 150));
  const std::uint8_t white = 1;
  EXPECT_TRUE(is_blank(Image::filled(1240, 1754, PixelKind::Mono1, &white), 150));
}

TEST(Mono, ReducedBlocksAreMeans) {
  // 10 x 3: columns 0..3 white in row 0 only.
  std::vector<std::uint8_t> g(30, 0);
  for (int x = 0; x < 4; ++x) g[static_cast<std::size_t>(x)] = 255;
  ImagePtr mono = threshold_mono(image_of(10, 3, PixelKind::Gray8, g));
  ImagePtr r = reduce_mono(mono, 4);
  ASSERT_EQ(r->width(), 3);
  ASSERT_EQ(r->height(), 1);
  // 4 of 12, 0 of 12, 0 of 6.
  EXPECT_EQ(bytes_of(r), (std::vector<std::uint8_t>{85, 0, 0}));
  EXPECT_EQ(bytes_of(reduce_mono(mono, 1)), g);
}

TEST(Mono, FromSaneBits) {
  // Two rows of 10 pixels, 3 bytes per line; SANE sets bits for black.
  const std::uint8_t lines[] = {0b10110000, 0b01000000, 0xee, 0x00, 0xff, 0xee};
  ImagePtr image = mono_from_bits(10, 2, lines, 3, true);
  EXPECT_EQ(bytes_of(image), (std::vector<std::uint8_t>{0b01001111, 0b10000000, 0xff, 0x00}));
  EXPECT_EQ(bytes_of(mono_from_bits(10, 2, lines, 3, false)),
            (std::vector<std::uint8_t>{0b10110000, 0b01000000, 0x00, 0xc0}));
}

}  // namespace
}  // namespace scanner
