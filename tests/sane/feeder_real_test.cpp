// The real libsane with its "test" backend: its document feeder, cancel
// while it delays its data, the scan area, and 1-bit frames in colour and
// grey. Saved pages are compared pixel for pixel with the backend's own
// pages for the same options, read here straight through SANE's C calls.
// Needs libsane1; fails loudly without.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scanner/device/backend.h"
#include "scanner/image/ops.h"
#include "scanner/image/page_cleanup.h"
#include "scanner/device/sane_api.h"
#include "scanner/export/save_files.h"
#include "support/process_util.h"
#include "unit/png_read.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using Grey = std::vector<std::uint8_t>;  // one byte per pixel, rows packed

constexpr const char* kFeeder = "Automatic Document Feeder";
// The backend's scan area: 40 x 30 mm unless a test sets its own.
constexpr const char* kGeometry = "br_x 40\nbr_y 30\n";

class RealFeederTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string dir = (fs::temp_directory_path() / "paperloom-feeder-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    root() = dir;
    fs::create_directories(root() / "sane");
    std::ofstream(root() / "sane" / "dll.conf") << "test\n";
    // Read by the dll backend at sane_init.
    setenv("SANE_CONFIG_DIR", (root() / "sane").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root()); }

  void SetUp() override {
    ASSERT_TRUE(SANE_AVAILABLE) << "libsane.so.1 could not be loaded: install libsane1";
  }

  static void configure(const std::string& settings, const std::string& geometry = kGeometry) {
    std::ofstream(root() / "sane" / "test.conf") << geometry << settings << "\n";
    reinit();
  }

  // Every page of one batch, or the failure.
  static std::vector<ImagePtr> batch(const ScanRequest& request, const CancelToken& control = CancelToken(),
                                     ScanCallbacks callbacks = {}) {
    std::vector<ImagePtr> pages;
    callbacks.page = [&](ScannedPage page) { pages.push_back(std::move(page.image)); };
    Device{"test:0"}.scan_batch(request, callbacks, control);
    return pages;
  }

  static ScanRequest request(const std::string& mode, int resolution = 100, const std::string& source = "") {
    ScanRequest r;
    r.mode = mode;
    r.resolution = resolution;
    r.source = source;
    return r;
  }

  // The pages saved the way the program saves them, read back as grey.
  static std::vector<Grey> saved(const std::vector<ImagePtr>& pages, const std::string& name) {
    const fs::path folder = root() / name;
    std::vector<PageSnapshot> entries;
    for (std::size_t i = 0; i < pages.size(); ++i)
      entries.push_back(PageSnapshot{.name = "page-" + std::to_string(i + 1), .image = StoredImage::in_memory(pages[i])});
    EXPECT_TRUE(save_snapshot(folder.string(), entries).ok);
    std::vector<Grey> out;
    for (std::size_t i = 0; i < pages.size(); ++i)
      out.push_back(png_grey((folder / ("page-" + std::to_string(i + 1) + ".png")).string()));
    return out;
  }

  // The backend's pages for these options (by SANE name, values as text),
  // read with nothing but SANE's C calls: every sheet of the feeder, or the
  // one page. As grey, 1-bit frames with set bits black.
  static std::vector<Grey> direct(const std::map<std::string, std::string>& options, bool feeder) {
    const SaneApi& api = *sane_api();
    SANE_Handle handle = nullptr;
    if (api.open("test:0", &handle) != SANE_STATUS_GOOD) {
      ADD_FAILURE() << "cannot open test:0";
      return {};
    }
    for (const auto& [name, value] : options) {
      SANE_Int index = 1;
      const SANE_Option_Descriptor* option = nullptr;
      for (; (option = api.get_option_descriptor(handle, index)) != nullptr; ++index)
        if (option->name && name == option->name) break;
      if (!option) {
        ADD_FAILURE() << "no option " << name;
        continue;
      }
      SANE_Status status = SANE_STATUS_INVAL;
      if (option->type == SANE_TYPE_STRING) {
        std::vector<char> text(static_cast<std::size_t>(std::max<SANE_Int>(option->size, 1)), '\0');
        std::strncpy(text.data(), value.c_str(), text.size() - 1);
        status = api.control_option(handle, index, SANE_ACTION_SET_VALUE, text.data(), nullptr);
      } else {
        SANE_Word word = option->type == SANE_TYPE_FIXED ? SANE_FIX(std::stod(value)) : std::stoi(value);
        status = api.control_option(handle, index, SANE_ACTION_SET_VALUE, &word, nullptr);
      }
      EXPECT_EQ(status, SANE_STATUS_GOOD) << name << " = " << value;
    }
    std::vector<Grey> pages;
    for (;;) {
      SANE_Status status = api.start(handle);
      if (status == SANE_STATUS_NO_DOCS && !pages.empty()) break;
      SANE_Parameters params{};
      if (status != SANE_STATUS_GOOD || api.get_parameters(handle, &params) != SANE_STATUS_GOOD) {
        ADD_FAILURE() << "cannot start: " << api.strstatus(status);
        break;
      }
      std::vector<SANE_Byte> data;
      SANE_Byte block[65536];
      SANE_Int length = 0;
      while ((status = api.read(handle, block, sizeof block, &length)) == SANE_STATUS_GOOD)
        data.insert(data.end(), block, block + length);
      EXPECT_EQ(status, SANE_STATUS_EOF);
      EXPECT_EQ(params.format, SANE_FRAME_GRAY);
      Grey grey;
      for (int y = 0; y < params.lines; ++y)
        for (int x = 0; x < params.pixels_per_line; ++x) {
          const std::size_t row = static_cast<std::size_t>(y) * params.bytes_per_line;
          grey.push_back(params.depth == 1 ? ((data[row + x / 8] & (0x80 >> (x % 8))) ? 0 : 255)
                                           : data[row + static_cast<std::size_t>(x)]);
        }
      pages.push_back(std::move(grey));
      if (!feeder) break;
    }
    api.cancel(handle);
    api.close(handle);
    return pages;
  }

  // A PNG as one grey byte per pixel (1-bit: set bits white).
  static Grey png_grey(const std::string& path) {
    test::PngData png = test::read_png(path);
    EXPECT_TRUE(png.ok) << path;
    Grey g;
    if (png.bit_depth == 1) {
      const std::size_t stride = (png.width + 7) / 8;
      for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x)
          g.push_back((png.bytes[y * stride + x / 8] & (0x80 >> (x % 8))) ? 255 : 0);
    } else {
      for (std::uint32_t i = 0; i < png.width * png.height; ++i) g.push_back(png.bytes[i * png.channels()]);
    }
    sizes()[path] = {static_cast<int>(png.width), static_cast<int>(png.height)};
    return g;
  }

  static Grey grey_of(const ImagePtr& image) {
    ImagePtr g = to_gray(image);
    return Grey(g->data(), g->data() + g->size_bytes());
  }

  static std::map<std::string, std::pair<int, int>>& sizes() {
    static std::map<std::string, std::pair<int, int>> s;
    return s;
  }
  static fs::path& root() {
    static fs::path dir;
    return dir;
  }
};

void expect_same(const ImagePtr& a, const ImagePtr& b, const std::string& what) {
  ASSERT_EQ(a->kind(), b->kind()) << what;
  ASSERT_EQ(a->width(), b->width()) << what;
  ASSERT_EQ(a->height(), b->height()) << what;
  EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size_bytes()), 0) << what;
}

TEST_F(RealFeederTest, TheFeederGivesTenSheetsAsTheBackendMakesThem) {
  configure("test-picture \"Grid\"");
  std::vector<ImagePtr> pages = batch(request("Gray", 100, kFeeder));
  ASSERT_EQ(pages.size(), 10u);
  ImagePtr flatbed = batch(request("Gray", 100))[0];
  for (const ImagePtr& page : pages) expect_same(page, flatbed, "every sheet is the grid");

  const std::vector<Grey> ours = saved(pages, "feeder-ours");
  const std::vector<Grey> theirs = direct({{"mode", "Gray"}, {"resolution", "100"}, {"source", kFeeder}}, true);
  ASSERT_EQ(theirs.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(ours[i] == theirs[i]) << "sheet " << i + 1;

  // The feeder is full again for the next batch.
  EXPECT_EQ(batch(request("Gray", 100, kFeeder)).size(), 10u);
}

TEST_F(RealFeederTest, SkippingBlankPagesKeepsEveryGridSheet) {
  // The backend's pictures through the arrival step with "Skip blank pages"
  // on: its grid of black and white squares is content in grey and colour,
  // in the small area and the whole one; a solid black sheet is content,
  // a solid white one blank.
  struct Batch {
    const char* picture;
    const char* geometry;
    const char* mode;
    bool kept;
  } batches[] = {{"Grid", kGeometry, "Gray", true},   {"Grid", kGeometry, "Color", true},
                 {"Grid", "", "Gray", true},          {"Solid black", kGeometry, "Gray", true},
                 {"Solid white", kGeometry, "Gray", false}};
  for (const Batch& b : batches) {
    configure("test-picture \"" + std::string(b.picture) + "\"", b.geometry);
    const std::vector<ImagePtr> pages = batch(request(b.mode, 100, kFeeder));
    ASSERT_EQ(pages.size(), 10u) << b.picture;
    ArrivalCleanup cleanup;
    cleanup.skip_blank = true;
    cleanup.resolution = 100;
    for (std::size_t i = 0; i < pages.size(); ++i)
      EXPECT_EQ(clean_arrival(pages[i], cleanup).image != nullptr, b.kept)
          << b.picture << " in " << b.mode << (*b.geometry ? "" : ", whole area") << ", sheet " << i + 1;
  }
}

TEST_F(RealFeederTest, CancelStopsADelayedScanAtOnce) {
  // 1000 bytes per read and 100 ms after each: the 300 dpi page would take
  // about 17 s.
  configure("test-picture \"Grid\"\nread-limit true\nread-limit-size 1000\nread-delay true\n"
            "read-delay-duration 100000");
  CancelToken control;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  std::atomic<int> reports_after_cancel{0};
  ScanCallbacks callbacks;
  callbacks.progress = [&](const ScanProgress& p) {
    if (control.cancelled()) reports_after_cancel++;
    if (p.fraction > 0.02) {
      std::lock_guard lock(m);
      started = true;
      cv.notify_one();
    }
  };
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started; });
    cancelled_at = std::chrono::steady_clock::now();
    control.cancel();
  });
  std::vector<ImagePtr> pages;
  EXPECT_THROW(pages = batch(request("Gray", 300, kFeeder), control, callbacks), ScanCancelled);
  const auto stopped = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_TRUE(pages.empty());
  // The reading ended with the next buffer at most, not the page's end.
  EXPECT_LE(reports_after_cancel.load(), 1);
  std::cout << "cancel took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(stopped - cancelled_at).count() << " ms\n";

  // The device is free again at once.
  configure("test-picture \"Grid\"");
  EXPECT_EQ(batch(request("Gray", 50)).size(), 1u);
}

TEST_F(RealFeederTest, PageSizesSetTheScanAreaWithinTheBackendsRange) {
  // The backend's area is 200 x 200 mm: every page size is cut to it.
  configure("test-picture \"Grid\"", "");
  ScanRequest a4 = request("Gray", 50);
  a4.page_size = "A4";
  ImagePtr page = batch(a4)[0];
  const std::vector<Grey> theirs =
      direct({{"mode", "Gray"}, {"resolution", "50"}, {"tl-x", "0"}, {"tl-y", "0"}, {"br-x", "200"}, {"br-y", "200"}},
             false);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_TRUE(saved({page}, "area-ours")[0] == theirs[0]);
  EXPECT_NEAR(page->width(), 200 / 25.4 * 50, 1.0);
  EXPECT_NEAR(page->height(), 200 / 25.4 * 50, 1.0);

  // Letter after A4 on the same device: the area of the last scan does
  // not stay.
  ScanRequest letter = a4;
  letter.page_size = "US Letter";
  ImagePtr narrow = batch(letter, CancelToken())[0];
  EXPECT_NEAR(narrow->width(), 200 / 25.4 * 50, 1.0);

  // No page size leaves the area as it is; the full area takes all of it.
  configure("test-picture \"Grid\"", "br_x 80\nbr_y 100\n");
  ImagePtr as_is = batch(request("Gray", 50))[0];
  EXPECT_NEAR(as_is->width(), 80 / 25.4 * 50, 1.0);
  EXPECT_NEAR(as_is->height(), 100 / 25.4 * 50, 1.0);
  ScanRequest full = request("Gray", 50);
  full.page_size = "Full scanner area";
  EXPECT_EQ(batch(full)[0]->width(), page->width());
}

TEST_F(RealFeederTest, OneBitColourMatchesTheThreePassScan) {
  configure("depth 1\ntest-picture \"Grid\"");
  ImagePtr single = batch(request("Color", 300))[0];
  configure("depth 1\nthree-pass true\ntest-picture \"Grid\"");
  ImagePtr three = batch(request("Color", 300))[0];
  expect_same(single, three, "single frame and three passes");
  configure("test-picture \"Grid\"");
  expect_same(single, batch(request("Color", 300))[0], "1-bit and 8-bit colour");
}

TEST_F(RealFeederTest, BlackAndWhiteFromOneBitGreyAndFromEightBitGrey) {
  // The backend has no line-art mode: grey is asked for. At depth 1 its
  // bits are kept as the backend sends them; at depth 8 the grid is
  // thresholded to the same black and white.
  configure("depth 1\ntest-picture \"Grid\"");
  ImagePtr bits = batch(request(MODE_LINEART, 150))[0];
  EXPECT_EQ(bits->kind(), PixelKind::Mono1);
  const std::vector<Grey> theirs = direct({{"mode", "Gray"}, {"resolution", "150"}}, false);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_TRUE(saved({bits}, "mono-ours")[0] == theirs[0]);

  configure("test-picture \"Grid\"");
  ImagePtr binarised = batch(request(MODE_LINEART, 150))[0];
  expect_same(binarised, bits, "binarised 8-bit grid");
  EXPECT_TRUE(grey_of(bits) == grey_of(batch(request("Gray", 150))[0]));
}

}  // namespace
}  // namespace scanner
