// PNG files, read back with GdkPixbuf and checked in their header.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "scanner/image/ops.h"
#include "unit/image_test_util.h"
#include "unit/png_read.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::image_of;
using test::noise_image;

// Fixture giving each test its own directory made by mkdtemp and removed with all its contents in
// TearDown, so tests can reuse names such as "page.png" without clashing.
class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "png-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a mutable string; dir_ is
    // set only once the call has succeeded, because ASSERT_NE returns from SetUp on failure.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// The defaults, with colour type -1 rather than 0, make a file that fails the signature or IHDR
// check read as no header at all instead of as greyscale.
struct Header {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = -1;
};

// The IHDR chunk, which GdkPixbuf hides (it turns grey into RGB).
Header read_header(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // 29 bytes reach through the 8-byte signature, the 4-byte chunk length, the "IHDR" tag and its
  // 13 data bytes, which end with the interlace byte at index 28.
  unsigned char b[29] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  Header h;
  if (!in || std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return h;
  // PNG stores integers big-endian, so the width's four bytes at 16..19 are shifted in from most
  // to least significant.
  h.width = (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
  h.height = (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
  h.bit_depth = b[24];
  h.colour_type = b[25];
  return h;
}

TEST_F(PngTest, EachKindKeepsItsColourTypeAndPixels) {
  // colour_type holds PNG's header codes as the cases use them: 0 for grey, 2 for RGB, 6 for RGBA,
  // all at 8 bits per channel.
  struct Case {
    PixelKind kind;
    int colour_type;
    int w, h;
  } cases[] = {
      {PixelKind::Gray8, 0, 3, 2},
      {PixelKind::RGB8, 2, 5, 4},
      {PixelKind::RGBA8, 6, 4, 3},
      {PixelKind::RGB8, 2, 1003, 701},  // many rows, several zlib blocks
  };
  for (const Case& c : cases) {
    ImagePtr img = noise_image(c.w, c.h, c.kind, static_cast<std::uint32_t>(c.w));
    const std::string file = path("page.png");
    write_png(img, file);

    Header h = read_header(file);
    EXPECT_EQ(h.width, static_cast<std::uint32_t>(c.w));
    EXPECT_EQ(h.height, static_cast<std::uint32_t>(c.h));
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.colour_type, c.colour_type);

    GError* error = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(pb, nullptr) << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(pb), c.w);
    ASSERT_EQ(gdk_pixbuf_get_height(pb), c.h);
    EXPECT_EQ(gdk_pixbuf_get_has_alpha(pb), c.kind == PixelKind::RGBA8);
    const int n = gdk_pixbuf_get_n_channels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb);
    const guint8* px = gdk_pixbuf_read_pixels(pb);
    int mismatches = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < n; ++k) {
          // GdkPixbuf hands grey back as RGB, so for Gray8 each of the n channels is compared with
          // the one grey byte, and other kinds are compared channel by channel.
          const int want = c.kind == PixelKind::Gray8 ? img->pixel(x, y)[0] : img->pixel(x, y)[k];
          // Rows are addressed through the pixbuf's rowstride, which can be wider than width times
          // n.
          mismatches += px[y * stride + x * n + k] != want;
        }
    EXPECT_EQ(mismatches, 0) << c.w << "x" << c.h;
    g_object_unref(pb);
  }
}

// The page's resolution, in the pixels per metre PNG counts, as spng and
// GdkPixbuf (which gives it back in dots per inch) read it.
TEST_F(PngTest, ResolutionIsRecordedInPixelsPerMetre) {
  // per_metre is the dpi divided by 0.0254 and rounded; for example 75 / 0.0254 = 2952.76 gives
  // 2953, and 300 gives 11811.02, so 11811.
  struct Case {
    int dpi;
    std::uint32_t per_metre;  // 0: no pHYs chunk
    PixelKind kind;
  } cases[] = {
      {0, 0, PixelKind::RGB8},           {72, 2835, PixelKind::Gray8}, {75, 2953, PixelKind::RGB8},
      {150, 5906, PixelKind::RGBA8},     {300, 11811, PixelKind::Gray8}, {600, 23622, PixelKind::RGB8},
      {1200, 47244, PixelKind::Gray8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const std::string file = path("page.png");
    write_png(noise_image(7, 5, c.kind), file, c.dpi);
    const test::PngData png = test::read_png(file);
    ASSERT_TRUE(png.ok);
    if (c.per_metre == 0) {
      EXPECT_FALSE(png.phys.has_value());
      continue;
    }
    ASSERT_TRUE(png.phys.has_value());
    EXPECT_EQ(png.phys->ppu_x, c.per_metre);
    EXPECT_EQ(png.phys->ppu_y, c.per_metre);
    EXPECT_EQ(png.phys->unit_specifier, 1);  // metres

    GError* error = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(pb, nullptr) << (error ? error->message : "");
    // GdkPixbuf turns pHYs back into dots per inch as a text option; the rounded 2953 must give
    // exactly "75" again.
    const char* x_dpi = gdk_pixbuf_get_option(pb, "x-dpi");
    EXPECT_STREQ(x_dpi, std::to_string(c.dpi).c_str());
    g_object_unref(pb);
  }
}

// A small grey image is written over a large RGB one; width 2 and colour type 0 show that the
// header now belongs to the second write.
TEST_F(PngTest, OverwritesAnExistingFile) {
  const std::string file = path("again.png");
  write_png(noise_image(300, 200, PixelKind::RGB8), file);
  write_png(noise_image(2, 3, PixelKind::Gray8), file);
  Header h = read_header(file);
  EXPECT_EQ(h.width, 2u);
  EXPECT_EQ(h.colour_type, 0);
}

// A path under a missing directory gives ENOENT, and the fixture directory itself as the target
// gives EISDIR; the exception's text must contain strerror's wording for that code.
TEST_F(PngTest, FileErrorsCarryTheSystemText) {
  struct Case {
    std::string file;
    int code;
  } cases[] = {
      {path("missing/dir/page.png"), ENOENT},
      {dir_.string(), EISDIR},
  };
  ImagePtr img = noise_image(4, 4, PixelKind::RGB8);
  for (const Case& c : cases) {
    try {
      write_png(img, c.file);
      ADD_FAILURE() << "no error for " << c.file;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.code) << c.file;
      EXPECT_NE(std::string(e.what()).find(std::strerror(c.code)), std::string::npos) << e.what();
    }
  }
  // The EISDIR case must not have removed or replaced the directory it was pointed at.
  EXPECT_TRUE(fs::is_directory(dir_));
}

// A write that fails half way (here: the file size limit, as a full disk
// would) is reported with its cause and leaves no broken file behind.
TEST_F(PngTest, FailedWriteRemovesThePartialFile) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // While SIGXFSZ keeps its default action, going past RLIMIT_FSIZE ends the process; with it
  // ignored, the write fails with EFBIG instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 64 KiB is far below the 800 x 600 x 3 = 1,440,000 bytes of noise, so the write must fail part
  // way through.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  const std::string file = path("big.png");
  int code = 0;
  try {
    write_png(noise_image(800, 600, PixelKind::RGB8), file);  // noise does not compress
  } catch (const std::system_error& e) {
    code = e.code().value();
  }
  // The limit and the handler are put back before any check runs, so later tests do not inherit
  // the 64 KiB cap.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(code, EFBIG);
  EXPECT_FALSE(fs::exists(file));
}

// A zero-width image must throw invalid_argument before any file is created.
TEST_F(PngTest, EmptyImageIsRejected) {
  const std::uint8_t v = 0;
  EXPECT_THROW(write_png(Image::filled(0, 3, PixelKind::Gray8, &v), path("empty.png")), std::invalid_argument);
  EXPECT_FALSE(fs::exists(path("empty.png")));
}

}  // namespace
}  // namespace scanner
