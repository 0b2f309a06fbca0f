// Without a usable libsane the program has no real scanners and nothing
// fails; the mock scanner needs no libsane at all.
#include <gtest/gtest.h>

#include <cstdlib>

#include "scanner/device/backend.h"
#include "scanner/device/sane_api.h"

namespace scanner {
namespace {

// Each check of the loader runs in a fresh process: it loads once per process.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoaderTest, LoadsTheFake) {
  EXPECT_EXIT(
      {
        use_sane_library(FAKE_SANE_LIBRARY);
        std::exit(SANE_AVAILABLE ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoaderTest, RefusesALibraryThatLacksAnEntryPoint) {
  EXPECT_EXIT(
      {
        use_sane_library(FAKE_SANE_INCOMPLETE);
        std::exit(SANE_AVAILABLE ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoaderTest, ChoiceOfLibraryIsTooLateOnceLoaded) {
  EXPECT_EXIT(
      {
        use_sane_library(FAKE_SANE_LIBRARY);
        bool loaded = SANE_AVAILABLE;
        bool changed = use_sane_library("/nonexistent/libsane.so.1");
        std::exit(loaded && !changed && SANE_AVAILABLE ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NoSane, ListsNothingAndReinitIsHarmless) {
  ASSERT_TRUE(use_sane_library("/nonexistent/libsane.so.1"));
  EXPECT_FALSE(SANE_AVAILABLE);
  EXPECT_TRUE(get_devices().empty());
  reinit();
  EXPECT_TRUE(get_devices(false).empty());
  try {
    Device{"test:0"}.scan(300, "Color");
    FAIL() << "a scan without libsane must fail";
  } catch (const ScanError& e) {
    EXPECT_STREQ(e.what(), "Could not open scanner test:0: SANE is not available");
  }
}

TEST(NoSane, MockScannerStillWorks) {
  use_sane_library("/nonexistent/libsane.so.1");
  std::vector<Device> devices = get_devices(true);
  ASSERT_EQ(devices.size(), 1u);
  ImagePtr page = devices[0].scan(150, "Gray");
  EXPECT_EQ(page->kind(), PixelKind::Gray8);
  EXPECT_EQ(page->width(), 850);
  EXPECT_EQ(page->height(), 1100);
}

}  // namespace
}  // namespace scanner
