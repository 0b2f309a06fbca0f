// The real libsane with its "test" backend: the reading paths against a
// backend we did not write. Needs libsane1; fails loudly without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "scanner/device/backend.h"
#include "scanner/device/sane_api.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;

// 40 x 30 mm at 300 dpi, whole pixels (472.4 x 354.3) whichever way the
// backend rounds.
constexpr const char* kGeometry = "br_x 40\nbr_y 30\n";
// The existing comment's arithmetic gives these values: 40 mm is 472.4 pixels at 300 dpi and 30 mm
// is 354.3. The 11 cm hand-scanner width below works the same way: 110 / 25.4 * 300 = 1299.2, so
// 1299.
constexpr int kWidth = 472;
constexpr int kHeight = 354;
// Hand-scanner mode fixes the width to 11 cm.
constexpr int kHandWidth = 1299;

// All tests in this suite share one temporary SANE configuration folder. Each scan rewrites
// test.conf and calls reinit(), so the test backend reads the new settings before the device is
// opened.
class RealSaneTest : public ::testing::Test {
 protected:
  // The folder must exist, and SANE_CONFIG_DIR must point at it, before SANE initialises. Its
  // dll.conf names only the test backend.
  static void SetUpTestSuite() {
    // SANE's dll backend reads SANE_CONFIG_DIR at sane_init: set it first.
    std::string dir = (fs::temp_directory_path() / "paperloom-sane-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside dir's own buffer, so dir then holds the path of the
    // folder it created.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    config_dir() = dir;
    std::ofstream(config_dir() / "dll.conf") << "test\n";
    setenv("SANE_CONFIG_DIR", config_dir().c_str(), 1);
  }

  static void TearDownTestSuite() { fs::remove_all(config_dir()); }

  void SetUp() override {
    // An ASSERT in SetUp ends the test here, so no test body runs against a library that did not
    // load.
    ASSERT_TRUE(SANE_AVAILABLE) << "libsane.so.1 could not be loaded: install libsane1";
  }

  // Writes the backend's configuration and makes SANE read it again.
  static void configure(const std::string& settings) {
    // The stream truncates the file, so no setting from an earlier scan survives. kGeometry is
    // written first, so every scan covers the same 40 x 30 mm area.
    std::ofstream(config_dir() / "test.conf") << kGeometry << settings << "\n";
    reinit();
  }

  // Every scan opens test:0 afresh at 300 dpi, after its settings are in place.
  static ImagePtr scan(const std::string& settings, const std::string& mode) {
    configure(settings);
    return Device{"test:0"}.scan(300, mode);
  }

  // A function-local static lets the static suite hooks and helpers share the path without a
  // separate definition.
  static fs::path& config_dir() {
    static fs::path dir;
    return dir;
  }
};

// Collects the distinct byte values of the whole buffer; for RGB8 that includes all three
// channels. A one-element set means every byte holds that value.
std::set<int> values_of(const ImagePtr& image) {
  return std::set<int>(image->data(), image->data() + image->size_bytes());
}

// Kind and size are ASSERTed first, so memcmp never runs past the end of a smaller buffer. A
// failed ASSERT returns from this helper only.
void expect_same(const ImagePtr& a, const ImagePtr& b, const std::string& what) {
  ASSERT_EQ(a->kind(), b->kind()) << what;
  ASSERT_EQ(a->width(), b->width()) << what;
  ASSERT_EQ(a->height(), b->height()) << what;
  EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size_bytes()), 0) << what;
}

// With two devices configured, the test only requires test:0 to be among those listed.
TEST_F(RealSaneTest, ListingFindsTheTestDevice) {
  configure("number_of_devices 2");
  std::vector<Device> devices = get_devices();
  bool found = false;
  for (const Device& d : devices) found = found || d.name == "test:0";
  EXPECT_TRUE(found) << "the SANE test backend (libsane1) is missing";
}

struct SolidCase {
  const char* settings;
  const char* mode;
  PixelKind kind;
  int value;
};

// The 16-bit and 1-bit cases still expect 8-bit kinds with levels 0 or 255, so the reading path
// must convert depth. The 1-bit Color case must come out as RGB8.
TEST_F(RealSaneTest, SolidPicturesAt300Dpi) {
  const SolidCase cases[] = {
      {"test-picture \"Solid white\"", "Color", PixelKind::RGB8, 255},
      {"test-picture \"Solid black\"", "Color", PixelKind::RGB8, 0},
      {"test-picture \"Solid white\"", "Gray", PixelKind::Gray8, 255},
      {"test-picture \"Solid black\"", "Gray", PixelKind::Gray8, 0},
      {"depth 16\ntest-picture \"Solid white\"", "Color", PixelKind::RGB8, 255},
      {"depth 1\ntest-picture \"Solid black\"", "Gray", PixelKind::Gray8, 0},
      {"depth 1\ntest-picture \"Solid white\"", "Gray", PixelKind::Gray8, 255},
      {"depth 1\ntest-picture \"Solid white\"", "Color", PixelKind::RGB8, 255},
  };
  for (const SolidCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ", " + c.settings);
    // The backend starts at 50 dpi: this size proves the fixed-point
    // resolution option took 300.
    ImagePtr image = scan(c.settings, c.mode);
    EXPECT_EQ(image->kind(), c.kind);
    EXPECT_EQ(image->width(), kWidth);
    EXPECT_EQ(image->height(), kHeight);
    EXPECT_EQ(values_of(image), std::set<int>{c.value});
  }
}

// The 8-bit grey grid is the reference. 16-bit and line-art scans must match it byte for byte, and
// each colour pixel must repeat the grey value in all three channels.
TEST_F(RealSaneTest, GridLooksTheSameInEveryModeAndDepth) {
  // The backend promises the grid looks the same in every mode.
  ImagePtr grid = scan("test-picture \"Grid\"", "Gray");
  ASSERT_EQ(grid->width(), kWidth);
  ASSERT_EQ(grid->height(), kHeight);
  EXPECT_EQ(values_of(grid), (std::set<int>{0, 255}));

  expect_same(scan("depth 16\ntest-picture \"Grid\"", "Gray"), grid, "16-bit grey");
  expect_same(scan("depth 1\ntest-picture \"Grid\"", "Gray"), grid, "line-art");

  ImagePtr color = scan("test-picture \"Grid\"", "Color");
  ASSERT_EQ(color->kind(), PixelKind::RGB8);
  ASSERT_EQ(color->width(), kWidth);
  ASSERT_EQ(color->height(), kHeight);
  int mismatches = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) mismatches += color->pixel(x, y)[c] != grid->pixel(x, y)[0];
  EXPECT_EQ(mismatches, 0);
}

// More than two distinct values keeps the comparison from being trivially true. Three-pass frames
// in BGR and GRB order must reassemble into the one-pass RGB bytes.
TEST_F(RealSaneTest, ThreePassInAnyOrderGivesTheOnePassImage) {
  ImagePtr one_pass = scan("test-picture \"Color pattern\"", "Color");
  EXPECT_GT(values_of(one_pass).size(), 2u);
  for (const char* order : {"BGR", "GRB"}) {
    ImagePtr three = scan(std::string("three-pass true\nthree-pass-order ") + order + "\ntest-picture \"Color pattern\"",
                          "Color");
    expect_same(three, one_pass, order);
  }
}

// A hand scanner reports no height in advance, so only a positive height is checked. The width is
// fixed at 1299.
TEST_F(RealSaneTest, HandScannerOfUnknownHeight) {
  ImagePtr grid = scan("hand-scanner true\ntest-picture \"Grid\"", "Gray");
  EXPECT_EQ(grid->width(), kHandWidth);
  EXPECT_GT(grid->height(), 0);
  EXPECT_EQ(values_of(grid), (std::set<int>{0, 255}));

  ImagePtr one_pass = scan("hand-scanner true\ntest-picture \"Color pattern\"", "Color");
  ImagePtr three = scan("hand-scanner true\nthree-pass true\nthree-pass-order BRG\ntest-picture \"Color pattern\"",
                        "Color");
  EXPECT_EQ(one_pass->width(), kHandWidth);
  expect_same(three, one_pass, "three-pass hand-scanner");
}

// With ppl-loss 7 the image is 465 pixels wide. Each of its rows must equal the first 465 bytes of
// the matching full row.
TEST_F(RealSaneTest, LostPixelsAtLineEndsAreDropped) {
  ImagePtr full = scan("test-picture \"Grid\"", "Gray");
  ImagePtr lossy = scan("ppl-loss 7\ntest-picture \"Grid\"", "Gray");
  ASSERT_EQ(lossy->width(), kWidth - 7);
  ASSERT_EQ(lossy->height(), kHeight);
  int mismatches = 0;
  for (int y = 0; y < kHeight; ++y) mismatches += std::memcmp(lossy->row(y), full->row(y), kWidth - 7) != 0;
  EXPECT_EQ(mismatches, 0);
}

TEST_F(RealSaneTest, ReadFailureCarriesSanesOwnText) {
  const std::pair<const char*, SANE_Status> cases[] = {{"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED},
                                                       {"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR}};
  for (const auto& [name, status] : cases) {
    // The expected text is built from the loaded library's own strstatus, so the test does not
    // depend on libsane's wording.
    std::string expected = std::string("Scan failed: ") + sane_api()->strstatus(status);
    try {
      scan(std::string("read-status-code \"") + name + "\"", "Gray");
      ADD_FAILURE() << name << " did not fail";
    } catch (const ScanError& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
  // The failed scans left neither the lock taken nor the device open.
  EXPECT_EQ(scan("", "Gray")->width(), kWidth);
}

}  // namespace
}  // namespace scanner
