// Feeder batches, sources, scan areas, black and white, progress and
// cancel against the fake libsane: every status sequence a feeder can give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "scanner/device/backend.h"
#include "scanner/image/ops.h"
#include "scanner/device/sane_api.h"
#include "support/fake_sane_control.h"

namespace scanner {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

// Soft select and soft detect together mark an option the program can both read and set.
constexpr SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
constexpr const char* kDevice = "fake:feeder";
// These lists end in nullptr, as SANE string lists do.
const char* const kSources[] = {"Flatbed", "ADF Front", "ADF Duplex", nullptr};
const char* const kModes[] = {"Lineart", "Gray", "Color", nullptr};
// A device with this mode list has no Lineart, so a black-and-white request must be met by
// binarising grey.
const char* const kModesWithoutLineart[] = {"Gray", "Color", nullptr};

// Builds parameters for a single grey frame marked as the last frame. At depth 1 bytes per line
// round up to whole bytes: 10 pixels take 2 bytes. A line count of -1 stands for unknown height.
SANE_Parameters grey(int ppl, int lines, int depth = 8) {
  const int bpl = depth == 1 ? (ppl + 7) / 8 : ppl;
  return SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, bpl, ppl, lines, depth};
}

// What a batch delivered and how it ended.
struct Batch {
  std::vector<ImagePtr> pages;
  std::vector<int> resolutions;  // of each page, as the scan reported it
  std::vector<ScanProgress> progress;
  std::string error;  // "" when it completed
  // The sheet named by ScanError::sheet(), or 0 when the error names none.
  int sheet = 0;
  bool empty = false, cancelled = false;
};

// SetUp resets the shared fake, registers one device, empties its frame queue and installs the
// standard options. Each test then queues the frames it needs.
class FeederTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.reset();
    fake.add_device(kDevice, "Acme", "Feeder One");
    fake.clear_frames(kDevice);
    options({});
  }

  // The standard options, then `extra`.
  void options(std::vector<FakeSaneOption> extra, const char* const* modes = kModes) {
    // Mode, resolution and source always come first. Extras such as geometry options are appended
    // after them.
    std::vector<FakeSaneOption> all = {{"mode", SANE_TYPE_STRING, kSettable, 0, modes},
                                       {"resolution", SANE_TYPE_INT, kSettable, 0},
                                       {"source", SANE_TYPE_STRING, kSettable, 0, kSources}};
    all.insert(all.end(), extra.begin(), extra.end());
    fake.set_options(kDevice, 0, all);
  }

  // `n` sheets of 16 x 4 grey, sheet i all of value 10 * i.
  void sheets(int n, int lines = 4) {
    // Sheet i is 64 bytes all equal to 10 * i, so sheet 3 is all 30; a page's first byte
    // identifies its sheet.
    for (int i = 1; i <= n; ++i) fake.add_frame(kDevice, grey(16, lines), Bytes(16 * 4, static_cast<std::uint8_t>(10 * i)));
  }

  // Turns each outcome of scan_batch into fields of a Batch. FeederEmpty is caught before
  // ScanError because it is one, and ScanError's handler would otherwise take it. Any other
  // exception leaves the test.
  Batch run(ScanRequest request, const CancelToken& control = CancelToken(),
            std::function<void(ImagePtr, Batch&)> on_page = nullptr) {
    Batch batch;
    ScanCallbacks callbacks;
    callbacks.page = [&](ScannedPage page) {
      batch.pages.push_back(page.image);
      batch.resolutions.push_back(page.resolution);
      // The hook lets a test act after each delivered page, for example to cancel between sheets.
      if (on_page) on_page(page.image, batch);
    };
    callbacks.progress = [&](const ScanProgress& p) { batch.progress.push_back(p); };
    try {
      Device{kDevice}.scan_batch(request, callbacks, control);
    } catch (const FeederEmpty& e) {
      batch.empty = true;
      batch.error = e.what();
    } catch (const ScanError& e) {
      batch.error = e.what();
      batch.sheet = e.sheet();
    } catch (const ScanCancelled&) {
      batch.cancelled = true;
    }
    return batch;
  }

  // A 300 dpi grey scan from the given source, by default the single-sided feeder.
  static ScanRequest feeder(const std::string& source = "ADF Front") {
    ScanRequest r;
    r.resolution = 300;
    r.mode = "Gray";
    r.source = source;
    return r;
  }

  std::vector<int> first_values(const Batch& b) {
    std::vector<int> v;
    for (const ImagePtr& p : b.pages) v.push_back(p->data()[0]);
    return v;
  }

  FakeSane& fake = FakeSane::load();
};

// ---------------------------------------------------------------- batches

TEST_F(FeederTest, ReadsSheetsUntilTheFeederIsEmptyOnOneOpenDevice) {
  sheets(3);
  Batch b = run(feeder());
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(first_values(b), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(b.resolutions, (std::vector<int>{300, 300, 300}));
  // The options are set in the order mode, source, resolution, and the resolution is read back.
  // Each sheet then starts, reads its parameters and reads its data. The fourth sane_start finds
  // no frame, which ends the batch without an error, followed by one cancel and the close.
  EXPECT_THAT(fake.log(),
              ElementsAre("sane_open fake:feeder", "set mode Gray", "set source ADF Front", "set resolution 300",
                          "get resolution", "sane_start", "sane_get_parameters", "sane_read", "sane_start", "sane_get_parameters",
                          "sane_read", "sane_start", "sane_get_parameters", "sane_read", "sane_start", "sane_cancel",
                          "sane_close fake:feeder"));
  // Every page's progress ends complete, in page order.
  ASSERT_FALSE(b.progress.empty());
  // The last report is page 3 complete. Page numbers never go back across the reports.
  EXPECT_EQ(b.progress.back().page, 3);
  EXPECT_EQ(b.progress.back().fraction, 1.0);
  for (std::size_t i = 1; i < b.progress.size(); ++i) EXPECT_GE(b.progress[i].page, b.progress[i - 1].page);
}

// With no frame queued, the very first start finds the feeder empty. That is FeederEmpty, not a
// general failure, and the handle is still closed.
TEST_F(FeederTest, AnEmptyFeederAtTheFirstSheetIsItsOwnError) {
  Batch b = run(feeder());
  EXPECT_TRUE(b.empty);
  EXPECT_EQ(b.error, "The document feeder is empty");
  EXPECT_TRUE(b.pages.empty());
  EXPECT_EQ(fake.stats().open_handles, 0);
  EXPECT_EQ(fake.log().back(), "sane_close fake:feeder");
}

// A flatbed source stops after one page: one sane_start although three frames are waiting.
TEST_F(FeederTest, AFlatbedGivesOnePageEvenWithMoreFramesWaiting) {
  sheets(3);
  Batch b = run(feeder("Flatbed"));
  EXPECT_EQ(first_values(b), std::vector<int>{10});
  const std::vector<std::string> log = fake.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "sane_start"), 1);
}

// fail_after makes `call` return `status` after `skip` successful calls of it.
struct MidBatchCase {
  const char* what;
  const char* call;
  int skip;  // successful calls of `call` first
  SANE_Status status;
  const char* source;
  int pages, sheet;
  const char* message;
};

class MidBatchFailureTest : public FeederTest, public ::testing::WithParamInterface<MidBatchCase> {};

// The message reads "Scan failed at sheet N: " plus the status text, or just "Scan failed: " when
// the failing sheet is the first.
TEST_P(MidBatchFailureTest, KeepsThePagesReadAndNamesTheSheet) {
  const MidBatchCase& c = GetParam();
  sheets(4);
  fake.fail_after(c.call, kDevice, c.status, c.skip);
  Batch b = run(feeder(c.source));
  EXPECT_EQ(b.pages.size(), static_cast<std::size_t>(c.pages)) << c.what;
  EXPECT_EQ(b.sheet, c.sheet) << c.what;
  EXPECT_EQ(b.error, c.message) << c.what;
  EXPECT_FALSE(b.empty);
  // Each page that arrived is whole.
  for (const ImagePtr& page : b.pages) EXPECT_EQ(page->height(), 4);
  // No handle left open after the failure, and the close is the last call made.
  EXPECT_EQ(fake.stats().open_handles, 0);
  EXPECT_EQ(fake.log().back(), "sane_close fake:feeder");
}

// Traced cases: "unplugged" lets 3 starts succeed, so 3 pages arrive and sheet 4 fails. In duplex,
// 2 starts cover the front and back of sheet 1, so 2 pages arrive and sheet 2 fails. With the
// cover case, 4 reads finish sheets 1 and 2, and the fifth read fails on sheet 3.
INSTANTIATE_TEST_SUITE_P(
    Statuses, MidBatchFailureTest,
    ::testing::Values(
        MidBatchCase{"jam at the start of sheet 2", "sane_start", 1, SANE_STATUS_JAMMED, "ADF Front", 1, 2,
                     "Scan failed at sheet 2: Fake: document feeder jammed"},
        // Each sheet takes two reads: its data, then the end.
        MidBatchCase{"cover opened while sheet 3 is read", "sane_read", 4, SANE_STATUS_COVER_OPEN, "ADF Front", 2, 3,
                     "Scan failed at sheet 3: Fake: scanner cover is open"},
        MidBatchCase{"unplugged before sheet 4", "sane_start", 3, SANE_STATUS_IO_ERROR, "ADF Front", 3, 4,
                     "Scan failed at sheet 4: Fake: error during device I/O"},
        MidBatchCase{"duplex: jam on the front of sheet 2", "sane_start", 2, SANE_STATUS_JAMMED, "ADF Duplex", 2, 2,
                     "Scan failed at sheet 2: Fake: document feeder jammed"},
        MidBatchCase{"the first sheet fails: no sheet named", "sane_start", 0, SANE_STATUS_JAMMED, "ADF Front", 0, 0,
                     "Scan failed: Fake: document feeder jammed"}));

// Duplex pages arrive in the order the frames were queued, fronts and backs alike.
TEST_F(FeederTest, DuplexGivesFrontsAndBacksInOrder) {
  sheets(4);
  Batch b = run(feeder("ADF Duplex"));
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(first_values(b), (std::vector<int>{10, 20, 30, 40}));
  EXPECT_THAT(fake.log(), Contains("set source ADF Duplex"));
}

// ---------------------------------------------------------------- sources

TEST_F(FeederTest, ASourceTheDeviceNoLongerOffersIsNotAskedFor) {
  sheets(3);
  // The list changed since it was shown: "ADF Back" is gone.
  Batch b = run(feeder("ADF Back"));
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(first_values(b), std::vector<int>{10});  // the device's own source, one page
  // A source missing from the device's list is never set, so the device scans from whatever source
  // it already has.
  EXPECT_THAT(fake.log(), Not(Contains(HasSubstr("set source"))));
}

// Without a source option nothing about the source is set, and one page is scanned although two
// frames are queued.
TEST_F(FeederTest, ADeviceWithoutSourcesScansOnePage) {
  fake.set_options(kDevice, 0, {{"mode", SANE_TYPE_STRING, kSettable, 0}, {"resolution", SANE_TYPE_INT, kSettable, 0}});
  sheets(2);
  Batch b = run(feeder());
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(b.pages.size(), 1u);
  EXPECT_THAT(fake.log(), Not(Contains(HasSubstr("source"))));
}

TEST_F(FeederTest, SourcesAreTheDevicesList) {
  // Listing the sources opens the device and closes it again.
  EXPECT_EQ(get_sources(Device{kDevice}), (std::vector<std::string>{"Flatbed", "ADF Front", "ADF Duplex"}));
  EXPECT_EQ(fake.stats().open_handles, 0);
  // No list, an inactive option, no option, no device: no choice to show.
  fake.set_options(kDevice, 0, {{"source", SANE_TYPE_STRING, kSettable, 0}});
  EXPECT_TRUE(get_sources(Device{kDevice}).empty());
  fake.set_options(kDevice, 0, {{"source", SANE_TYPE_STRING, kSettable | SANE_CAP_INACTIVE, 0, kSources}});
  EXPECT_TRUE(get_sources(Device{kDevice}).empty());
  fake.set_options(kDevice, 0, {{"mode", SANE_TYPE_STRING, kSettable, 0, kModes}});
  EXPECT_TRUE(get_sources(Device{kDevice}).empty());
  EXPECT_TRUE(get_sources(Device{"fake:gone"}).empty());
  // The mock device offers its own three sources, with no libsane call at all.
  EXPECT_EQ(get_sources(Device{"mock", "", "", true}),
            (std::vector<std::string>{"Flatbed", "Automatic Document Feeder", "ADF Duplex"}));
}

// ---------------------------------------------------------------- scan area

FakeSaneOption area(const char* name, SANE_Value_Type type, SANE_Unit unit, SANE_Word min, SANE_Word max,
                    SANE_Word quant = 0, SANE_Int cap = kSettable) {
  return FakeSaneOption{name, type, cap, 0, nullptr, unit, {min, max, quant}};
}

struct AreaCase {
  const char* what;
  std::vector<FakeSaneOption> geometry;
  const char* page_size;
  std::vector<std::string> sets;  // the "set" lines after the resolution, in order
};

class ScanAreaTest : public FeederTest, public ::testing::WithParamInterface<AreaCase> {};

// Collects the "set" lines that come after the first "set resolution". The flag changes only after
// the check, so the resolution line itself is never collected.
TEST_P(ScanAreaTest, IsSetInTheOptionsUnitWithinItsRange) {
  const AreaCase& c = GetParam();
  options(c.geometry);
  sheets(1);
  ScanRequest request = feeder("Flatbed");
  request.page_size = c.page_size;
  Batch b = run(request);
  EXPECT_EQ(b.error, "") << c.what;
  std::vector<std::string> sets;
  bool after_resolution = false;
  for (const std::string& line : fake.log()) {
    if (after_resolution && line.rfind("set ", 0) == 0) sets.push_back(line);
    after_resolution = after_resolution || line.rfind("set resolution", 0) == 0;
  }
  EXPECT_EQ(sets, c.sets) << c.what;
}

// SANE fixed-point words, as the range bounds of the millimetre options.
const SANE_Word kMm216 = SANE_FIX(215.9);
const SANE_Word kMm297 = SANE_FIX(297);

// Formats a millimetre value as the fixed-point word the fake writes in its log.
std::string fixed(double mm) { return std::to_string(SANE_FIX(mm)); }

// Worked values. A4 is 210 x 297 mm. Legal is longer than the bed, so each edge is cut to its
// range maximum. US Letter (215.9 x 279.4 mm) from the origin (2, 3) in whole millimetres gives
// 217.9 -> 218 and 282.4 -> 282. A4 in pixels at 300 dpi is 2480.3 -> 2480 and 3507.9 -> 3508.
INSTANTIATE_TEST_SUITE_P(
    Geometry, ScanAreaTest,
    ::testing::Values(
        AreaCase{"A4 in millimetres",
                 {area("tl-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm216), area("tl-y", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm297),
                  area("br-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm216), area("br-y", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm297)},
                 "A4",
                 {"set tl-x 0", "set tl-y 0", "set br-x " + fixed(210), "set br-y " + fixed(297)}},
        AreaCase{"Legal on an A4 bed is cut to the bed",
                 {area("tl-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm216), area("tl-y", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm297),
                  area("br-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm216), area("br-y", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm297)},
                 "Legal",
                 {"set tl-x 0", "set tl-y 0", "set br-x " + std::to_string(kMm216), "set br-y " + std::to_string(kMm297)}},
        AreaCase{"whole millimetre steps from an offset origin",
                 {area("tl-x", SANE_TYPE_INT, SANE_UNIT_MM, 2, 220, 1), area("tl-y", SANE_TYPE_INT, SANE_UNIT_MM, 3, 300, 1),
                  area("br-x", SANE_TYPE_INT, SANE_UNIT_MM, 2, 220, 1), area("br-y", SANE_TYPE_INT, SANE_UNIT_MM, 3, 300, 1)},
                 "US Letter",
                 {"set tl-x 2", "set tl-y 3", "set br-x 218", "set br-y 282"}},
        AreaCase{"pixels at the scan resolution",
                 {area("tl-x", SANE_TYPE_INT, SANE_UNIT_PIXEL, 0, 5100), area("tl-y", SANE_TYPE_INT, SANE_UNIT_PIXEL, 0, 7000),
                  area("br-x", SANE_TYPE_INT, SANE_UNIT_PIXEL, 0, 5100), area("br-y", SANE_TYPE_INT, SANE_UNIT_PIXEL, 0, 7000)},
                 "A4",
                 {"set tl-x 0", "set tl-y 0", "set br-x 2480", "set br-y 3508"}},
        AreaCase{"an inactive edge and a missing one are left alone",
                 {area("tl-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm216), area("br-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm216),
                  area("br-y", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm297, 0, kSettable | SANE_CAP_INACTIVE)},
                 "A4",
                 {"set tl-x 0", "set br-x " + fixed(210)}},
        AreaCase{"the full area takes each range whole",
                 {area("tl-x", SANE_TYPE_FIXED, SANE_UNIT_MM, SANE_FIX(1), kMm216), area("br-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm216),
                  area("br-y", SANE_TYPE_INT, SANE_UNIT_PIXEL, 0, 7000)},
                 "Full scanner area",
                 {"set tl-x " + fixed(1), "set br-x " + std::to_string(kMm216), "set br-y 7000"}},
        AreaCase{"no page size leaves the area alone",
                 {area("tl-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm216), area("br-x", SANE_TYPE_FIXED, SANE_UNIT_MM, 0, kMm216)},
                 "",
                 {}}));

// ---------------------------------------------------------------- black and white

TEST_F(FeederTest, LineArtFromTheDeviceArrivesAsBits) {
  // 10 pixels: SANE sets bits for black.
  fake.add_frame(kDevice, grey(10, 1, 1), Bytes{0b10110000, 0b01000000});
  ScanRequest request = feeder("Flatbed");
  request.mode = MODE_LINEART;
  Batch b = run(request);
  ASSERT_EQ(b.pages.size(), 1u);
  EXPECT_THAT(fake.log(), Contains("set mode Lineart"));
  const ImagePtr page = b.pages[0];
  ASSERT_EQ(page->kind(), PixelKind::Mono1);
  EXPECT_EQ(page->width(), 10);
  // SANE sets bits for black, while this page sets them for white: 0b10110000 becomes 0b01001111.
  // Of the second byte only 2 pixels are real, so 0b01 becomes 0b10 and the padding bits stay 0.
  EXPECT_EQ(page->row(0)[0], 0b01001111);
  EXPECT_EQ(page->row(0)[1], 0b10000000);
}

TEST_F(FeederTest, WithoutLineArtGreyIsBinarised) {
  options({}, kModesWithoutLineart);
  // Dark text on paper that darkens to the right.
  Bytes data(64 * 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) data[static_cast<std::size_t>(y * 64 + x)] = x % 8 == 3 ? 20 : static_cast<std::uint8_t>(240 - 2 * x);
  fake.add_frame(kDevice, grey(64, 8), data);
  ScanRequest request = feeder("Flatbed");
  request.mode = MODE_LINEART;
  Batch b = run(request);
  ASSERT_EQ(b.pages.size(), 1u);
  // The device offers no Lineart mode, so grey is asked for and the program binarises it.
  EXPECT_THAT(fake.log(), Contains("set mode Gray"));
  const ImagePtr page = b.pages[0];
  ASSERT_EQ(page->kind(), PixelKind::Mono1);
  for (int x = 0; x < 64; ++x) EXPECT_EQ(page->white(x, 4), x % 8 != 3) << x;
}

TEST_F(FeederTest, LineArtThatArrivesAsGreyIsThresholded) {
  fake.add_frame(kDevice, grey(4, 1), Bytes{0, 255, 255, 0});
  ScanRequest request = feeder("Flatbed");
  request.mode = MODE_LINEART;
  Batch b = run(request);
  ASSERT_EQ(b.pages.size(), 1u);
  // The device accepted Lineart but sent 8-bit grey. The levels 0, 255, 255, 0 become the bits
  // 0110, padded to 0b01100000.
  EXPECT_EQ(b.pages[0]->row(0)[0], 0b01100000);
}

// ---------------------------------------------------------------- progress and cancel

TEST_F(FeederTest, ProgressFollowsTheBytesOfEachPage) {
  // 100000 bytes read 1000 at a time take 100 reads, which is enough for at least 10 progress
  // reports.
  fake.add_frame(kDevice, grey(1000, 100), Bytes(100000, 50));
  fake.set_read_limit(kDevice, 1000);
  Batch b = run(feeder("Flatbed"));
  ASSERT_GE(b.progress.size(), 10u);
  EXPECT_EQ(b.progress.front().fraction, 0.0);
  EXPECT_EQ(b.progress.back().fraction, 1.0);
  for (std::size_t i = 1; i < b.progress.size(); ++i) EXPECT_GE(b.progress[i].fraction, b.progress[i - 1].fraction);
}

TEST_F(FeederTest, AHandScannerReportsUnknownProgressUntilThePageIsDone) {
  // A line count of -1 gives the page no known height. 5000 bytes of 100-pixel rows yield 50 rows,
  // and until the last report every fraction is -1.
  fake.add_frame(kDevice, grey(100, -1), Bytes(100 * 50, 80));
  fake.set_read_limit(kDevice, 100);
  fake.set_delay_us(2000);
  Batch b = run(feeder("Flatbed"));
  ASSERT_EQ(b.pages.size(), 1u);
  EXPECT_EQ(b.pages[0]->height(), 50);
  ASSERT_GE(b.progress.size(), 2u);
  for (std::size_t i = 0; i + 1 < b.progress.size(); ++i) EXPECT_EQ(b.progress[i].fraction, -1.0);
  EXPECT_EQ(b.progress.back().fraction, 1.0);
}

// Backends answer the read after a cancel differently: CANCELLED, or an
// early EOF or an I/O error once their reader stops. Each is a cancel, not
// a failure and not a short page.
TEST_F(FeederTest, CancelMidPageKeepsEarlierSheetsAndDropsThePageInProgress) {
  for (SANE_Status answer : {SANE_STATUS_CANCELLED, SANE_STATUS_EOF, SANE_STATUS_IO_ERROR}) {
    SCOPED_TRACE("status after the cancel: " + std::to_string(answer));
    // SetUp runs again for each answer, so every status starts from a fresh fake.
    SetUp();
    fake.set_cancel_status(answer);
    sheets(1);
    // 200000 bytes at 1000 per read and 1 ms each make sheet 2 take 200 reads.
    fake.add_frame(kDevice, grey(1000, 200), Bytes(200000, 77));  // sheet 2: slow
    fake.set_read_limit(kDevice, 1000);
    fake.set_delay_us(1000);
    CancelToken control;
    std::mutex m;
    std::condition_variable cv;
    bool halfway = false;
    std::atomic<int> reports_after_cancel{0};
    std::thread canceller([&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return halfway; });
      control.cancel();  // from another thread, as the window does
    });
    Batch batch;
    ScanCallbacks callbacks;
    callbacks.page = [&](ScannedPage page) { batch.pages.push_back(page.image); };
    callbacks.progress = [&](const ScanProgress& p) {
      if (control.cancelled()) reports_after_cancel++;
      // Crossing 20% of sheet 2 wakes the canceller thread.
      if (p.page == 2 && p.fraction > 0.2) {
        std::lock_guard lock(m);
        halfway = true;
        cv.notify_one();
      }
    };
    EXPECT_THROW(Device{kDevice}.scan_batch(feeder(), callbacks, control), ScanCancelled);
    canceller.join();
    ASSERT_EQ(batch.pages.size(), 1u);
    EXPECT_EQ(batch.pages[0]->data()[0], 10);
    // The reading stopped at once: far from the 200 reads the page needs.
    EXPECT_LE(reports_after_cancel.load(), 1);
    // The count includes sheet 1's reads as well, yet stays well below sheet 2's 200.
    EXPECT_LT(fake.stats().reads, 150);
    EXPECT_EQ(fake.stats().open_handles, 0);
    EXPECT_EQ(fake.stats().overlaps, 0);
    // The device heard of it from the scanning thread only, and once.
    EXPECT_EQ(fake.stats().foreign_cancels, 0);
    EXPECT_EQ(fake.stats().cancels, 1);
  }
}

TEST_F(FeederTest, CancelAsAPageCompletesGivesWholePagesOnly) {
  // Cancel from every moment of a batch, from another thread: the batch
  // ends with whole pages (never half of one) and the device closed.
  fake.set_delay_us(100);
  // Cancel delays run from 0 to 5850 microseconds, spreading the cancel across the whole batch.
  // Each sheet takes 4 reads of 16 bytes at 100 microseconds each.
  for (int attempt = 0; attempt < 40; ++attempt) {
    fake.reset();
    fake.add_device(kDevice);
    fake.clear_frames(kDevice);
    options({});
    sheets(3);
    fake.set_read_limit(kDevice, 16);
    CancelToken control;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(150 * attempt));
      control.cancel();
    });
    Batch b = run(feeder(), control);
    canceller.join();
    EXPECT_TRUE(b.cancelled || b.error.empty()) << b.error;
    EXPECT_LE(b.pages.size(), 3u);
    for (std::size_t i = 0; i < b.pages.size(); ++i) {
      EXPECT_EQ(b.pages[i]->height(), 4);
      // Checking the first and the last byte shows that each page is whole and is the expected
      // sheet.
      EXPECT_EQ(b.pages[i]->data()[0], 10 * (i + 1));
      EXPECT_EQ(b.pages[i]->data()[16 * 4 - 1], 10 * (i + 1));
    }
    EXPECT_EQ(fake.stats().open_handles, 0);
    EXPECT_EQ(fake.stats().foreign_cancels, 0);
  }
}

TEST_F(FeederTest, CancelBetweenSheetsStartsNoFurtherSheet) {
  sheets(3);
  CancelToken control;
  // The cancel comes right after sheet 1 is delivered. No second start follows, and the device
  // gets exactly one cancel.
  Batch b = run(feeder(), control, [&](ImagePtr, Batch&) { control.cancel(); });
  EXPECT_TRUE(b.cancelled);
  EXPECT_EQ(b.pages.size(), 1u);
  const std::vector<std::string> log = fake.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "sane_start"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "sane_cancel"), 1);
}

TEST_F(FeederTest, CancelBeforeTheStartOpensNothing) {
  sheets(1);
  CancelToken control;
  control.cancel();
  EXPECT_TRUE(run(feeder(), control).cancelled);
  // A token already cancelled before the call means the device is never opened.
  EXPECT_EQ(fake.stats().opens, 0);
}

}  // namespace
}  // namespace scanner
