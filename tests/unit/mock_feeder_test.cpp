// The mock scanner's sources, feeder sheets, blank backs, page sizes and
// black and white pages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

using test::bytes_of;

struct Delivered {
  std::vector<ImagePtr> pages;
  std::vector<ScanProgress> progress;
  bool cancelled = false;
};

Delivered run(const ScanRequest& request, const CancelToken& control = CancelToken(), int cancel_after = -1) {
  Delivered d;
  ScanCallbacks callbacks;
  callbacks.page = [&](ScannedPage page) {
    d.pages.push_back(page.image);
    if (static_cast<int>(d.pages.size()) == cancel_after) control.cancel();
  };
  callbacks.progress = [&](const ScanProgress& p) { d.progress.push_back(p); };
  try {
    Device{"mock", "Mock", "Mock Scanner (no SANE backend)", true}.scan_batch(request, callbacks, control);
  } catch (const ScanCancelled&) {
    d.cancelled = true;
  }
  return d;
}

ScanRequest at(int resolution, const std::string& source, const std::string& mode = "Gray") {
  ScanRequest r;
  r.resolution = resolution;
  r.source = source;
  r.mode = mode;
  return r;
}

// Pixels of `b` that differ from `a` by more than `tolerance` in grey.
int differing(const ImagePtr& a, const ImagePtr& b, int tolerance = 0) {
  const std::vector<std::uint8_t> x = bytes_of(to_gray(a)), y = bytes_of(to_gray(b));
  int n = 0;
  for (std::size_t i = 0; i < x.size(); ++i) n += std::abs(x[i] - y[i]) > tolerance;
  return n;
}

TEST(MockFeeder, OffersThreeSources) {
  EXPECT_EQ(_mock_sources(), (std::vector<std::string>{"Flatbed", "Automatic Document Feeder", "ADF Duplex"}));
}

TEST(MockFeeder, RunsFromTheEnvironmentAreReadLeniently) {
  using Runs = std::vector<std::vector<int>>;
  // The sheet numbers of each run ("code:" and "blank" sheets are 0).
  auto numbers = [](const std::string& listed) {
    Runs out;
    for (const auto& run : mock_feeder_runs(listed)) {
      out.emplace_back();
      for (const MockSheet& sheet : run) out.back().push_back(sheet.number);
    }
    return out;
  };
  EXPECT_EQ(numbers("1,3,5;6,4,2"), (Runs{{1, 3, 5}, {6, 4, 2}}));
  EXPECT_EQ(numbers(" 2 , 1 ;; 3;"), (Runs{{2, 1}, {3}}));
  EXPECT_EQ(numbers("x;0,00"), Runs{});
  EXPECT_EQ(numbers(""), Runs{});
  EXPECT_EQ(numbers("1,code:A;blank,2"), (Runs{{1, 0}, {0, 2}}));
}

TEST(MockFeeder, FlatbedGivesTheUsualPage) {
  Delivered d = run(at(100, "Flatbed"));
  ASSERT_EQ(d.pages.size(), 1u);
  EXPECT_EQ(bytes_of(d.pages[0]), bytes_of(_mock_scan(100, "Gray")));
  EXPECT_EQ(run(at(100, "")).pages.size(), 1u);
}

TEST(MockFeeder, FeederSheetsCarryTheirNumber) {
  Delivered d = run(at(100, "Automatic Document Feeder"));
  ASSERT_EQ(d.pages.size(), static_cast<std::size_t>(MOCK_FEEDER_SHEETS));
  const ImagePtr flatbed = _mock_scan(100, "Gray");
  std::set<std::vector<std::uint8_t>> distinct;
  for (const ImagePtr& page : d.pages) {
    EXPECT_EQ(page->width(), flatbed->width());
    // Only the number differs from the flatbed page, and it is clearly there.
    EXPECT_GT(differing(page, flatbed, 60), 100);
    distinct.insert(bytes_of(page));
  }
  EXPECT_EQ(distinct.size(), d.pages.size());
  // Progress reaches each page's end in order.
  ASSERT_FALSE(d.progress.empty());
  EXPECT_EQ(d.progress.back().page, MOCK_FEEDER_SHEETS);
  EXPECT_EQ(d.progress.back().fraction, 1.0);
}

TEST(MockFeeder, DuplexBacksAreBlankPaperWithLightNoise) {
  Delivered d = run(at(75, "ADF Duplex", "Color"));
  ASSERT_EQ(d.pages.size(), static_cast<std::size_t>(2 * MOCK_FEEDER_SHEETS));
  for (int sheet = 1; sheet <= MOCK_FEEDER_SHEETS; ++sheet) {
    const ImagePtr front = d.pages[static_cast<std::size_t>(2 * sheet - 2)];
    const ImagePtr back = d.pages[static_cast<std::size_t>(2 * sheet - 1)];
    EXPECT_EQ(bytes_of(front), bytes_of(_mock_scan(75, "Color", "", {sheet, false})));
    EXPECT_EQ(back->width(), front->width());
    EXPECT_EQ(back->height(), front->height());
    // Blank: every grey near the paper's; noisy: not one flat value.
    const std::vector<std::uint8_t> grey = bytes_of(to_gray(back));
    std::set<std::uint8_t> values(grey.begin(), grey.end());
    EXPECT_GT(values.size(), 3u);
    int far = 0;
    for (std::uint8_t v : grey) far += v < 240;
    EXPECT_LT(far, static_cast<int>(grey.size()) / 1000);
  }
}

TEST(MockFeeder, PageSizesCropOrPadTheDrawing) {
  const ImagePtr full = _mock_scan(100, "Color");  // 566 x 733, 144 x 186 mm
  const ImagePtr a4 = _mock_scan(100, "Color", "A4");
  EXPECT_EQ(a4->width(), 826);   // 210 mm
  EXPECT_EQ(a4->height(), 1169);  // 297 mm
  // The drawing stays at the top-left, the rest is paper.
  EXPECT_EQ(bytes_of(crop(a4, {0, 0, 566, 733})), bytes_of(full));
  const std::uint8_t* paper = a4->pixel(800, 1100);
  EXPECT_EQ((std::vector<int>{paper[0], paper[1], paper[2]}), (std::vector<int>{252, 250, 246}));
  const ImagePtr legal = _mock_scan(100, "Gray", "Legal");
  EXPECT_EQ(legal->width(), 850);
  EXPECT_EQ(legal->height(), 1400);
  EXPECT_EQ(_mock_scan(100, "Gray", "Full scanner area")->width(), 566);
  // A back page honours the size too.
  EXPECT_EQ(_mock_scan(100, "Gray", "US Letter", {1, true})->height(), 1100);
}

TEST(MockFeeder, BlackAndWhitePagesAreOneBit) {
  const ImagePtr page = _mock_scan(150, MODE_LINEART, "", {2, false});
  ASSERT_EQ(page->kind(), PixelKind::Mono1);
  EXPECT_EQ(page->width(), 850);
  // The frame, the caption, the sheet number and the grey bars that stand
  // in for lines of text are black; the paper white.
  const std::vector<std::uint8_t> grey = bytes_of(to_gray(page));
  int black = 0;
  for (std::uint8_t v : grey) black += v == 0;
  EXPECT_GT(black, 1000);
  EXPECT_LT(black, static_cast<int>(grey.size()) * 15 / 100);
  EXPECT_TRUE(page->white(5, 5));
  EXPECT_FALSE(page->white(200, 203)) << "a bar";
  EXPECT_TRUE(page->white(200, 214)) << "between bars";
}

TEST(MockFeeder, CancelStopsBetweenSheetsAndKeepsWhatArrived) {
  CancelToken control;
  Delivered d = run(at(75, "Automatic Document Feeder"), control, 2);
  EXPECT_TRUE(d.cancelled);
  EXPECT_EQ(d.pages.size(), 2u);
}

}  // namespace
}  // namespace scanner
