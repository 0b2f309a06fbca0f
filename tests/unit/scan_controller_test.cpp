// Scanning's rules without a display: the retry of a failed scan, the
// sentences of failures, and the controller with a fake device source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "scanner/controllers/scan_controller.h"
#include "scanner/device/mock_scanner.h"

namespace scanner {
namespace {

using End = ScanOutcome::End;
using Kind = ScanFailure::Kind;

// ---------------------------------------------------------------- retry rule

struct RetryCase {
  const char* what;
  bool mock;
  // Whether the listing after the reinit still holds dev:a; without it, no second attempt is made.
  bool listed_after_reinit;
  int failing_attempts;  // leading attempts that throw
  // The second attempt throws a plain runtime_error instead of a ScanError, and the toast still
  // quotes the first failure.
  bool retry_throws_other;
  bool textless;  // the first failure carries no text
  bool expect_image;
  int expect_scans;
  // Each reinit should be followed by exactly one listing, so the test expects listings to equal
  // reinits.
  int expect_reinits;
  std::string expect_text;  // the toast of a failure
};

class RetryRule : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryRule, FollowsTheCase) {
  const RetryCase& c = GetParam();
  Device scanned{"dev:a", "Acme", "Original", c.mock};
  int scans = 0, reinits = 0, listings = 0;
  std::vector<std::string> models_scanned;
  // A 2x2 grey image filled with 9; the same pointer must come back through the page callback.
  const ImagePtr result = Image::filled(2, 2, PixelKind::Gray8, std::array<std::uint8_t, 1>{9}.data());
  DeviceSource devices{
      [&] {
        ++listings;
        // The listed record differs from the scanned one except in its name.
        std::vector<Device> list{Device{"dev:other"}};
        if (c.listed_after_reinit) list.push_back(Device{"dev:a", "Acme", "Listed"});
        return list;
      },
      {},
      [&](const Device& d, const ScanRequest& request, const ScanCallbacks& callbacks, const CancelToken&) {
        ++scans;
        models_scanned.push_back(d.model);
        EXPECT_EQ(request.resolution, 600);
        EXPECT_EQ(request.mode, "Gray");
        // scans counts attempts from 1, so with failing_attempts 1 only the first attempt throws.
        if (scans <= c.failing_attempts) {
          if (scans == 2 && c.retry_throws_other) throw std::runtime_error("second");
          // An int is not an exception class, so this failure carries no text and the toast is a
          // bare "Scan failed".
          if (scans == 1 && c.textless) throw 42;
          throw ScanError(ScanFailure{Kind::Failed, "first"});
        }
        callbacks.page({result, request.resolution});
      },
      [&] { ++reinits; },
  };
  ScanRequest request;
  request.resolution = 600;
  request.mode = "Gray";
  std::vector<ImagePtr> delivered;
  // The callbacks are the page sink followed by an empty progress function.
  const ScanOutcome out = scan_with_retry(
      scanned, request, devices, {[&](ScannedPage page) { delivered.push_back(page.image); }, {}}, CancelToken());
  EXPECT_EQ(out.end == End::Done, c.expect_image);
  if (c.expect_image) {
    EXPECT_EQ(delivered, std::vector<ImagePtr>{result});
    EXPECT_EQ(out.pages, 1);
    EXPECT_EQ(outcome_text(out), "");
  } else {
    EXPECT_EQ(out.end, End::Failed);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(outcome_text(out), c.expect_text);
  }
  EXPECT_EQ(scans, c.expect_scans);
  EXPECT_EQ(reinits, c.expect_reinits);
  EXPECT_EQ(listings, c.expect_reinits);
  // Every attempt uses the original record, never the listed one whose model is "Listed".
  for (const std::string& model : models_scanned) EXPECT_EQ(model, "Original");
}

// Example: in "retry fails too", two attempts fail and the second throws a runtime_error. That
// gives two scans, one reinit and the first failure's text. In the mock case, the failure is
// reported without a reinit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryRule,
    ::testing::Values(RetryCase{"first try works", false, true, 0, false, false, true, 1, 0, ""},
                      RetryCase{"retry works", false, true, 1, false, false, true, 2, 1, ""},
                      RetryCase{"gone after reinit", false, false, 1, false, false, false, 1, 1, "Scan failed: first"},
                      RetryCase{"retry fails too", false, true, 2, true, false, false, 2, 1, "Scan failed: first"},
                      RetryCase{"error without text", false, false, 1, false, true, false, 1, 1, "Scan failed"},
                      RetryCase{"mock: no retry", true, true, 1, false, false, false, 1, 0, "Scan failed: first"}),
    [](const auto& info) {
      // gtest parameter names allow only letters, digits and underscores, so every other character
      // becomes '_'.
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Failures after pages arrived, an empty feeder and a cancel are never retried.
struct EndCase {
  const char* what;
  int pages_before;  // delivered before the throw
  int throw_what;    // 0 ScanError at sheet 2, 1 FeederEmpty, 2 ScanCancelled, 3 out of memory
  bool listed;       // after reinit
  End expect_end;
  int expect_scans;
  std::string expect_text;
};

class EndRule : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndRule, FollowsTheCase) {
  const EndCase& c = GetParam();
  int scans = 0;
  const ImagePtr page = Image::filled(2, 2, PixelKind::Gray8, std::array<std::uint8_t, 1>{9}.data());
  DeviceSource devices{
      [&] { return c.listed ? std::vector<Device>{Device{"dev:a"}} : std::vector<Device>{}; },
      {},
      [&](const Device&, const ScanRequest&, const ScanCallbacks& callbacks, const CancelToken&) {
        ++scans;
        for (int i = 0; i < c.pages_before; ++i) callbacks.page({page, 300});
        if (c.throw_what == 0)
          throw ScanError(ScanFailure{Kind::Jammed, "Fake: document feeder jammed", c.pages_before + 1});
        if (c.throw_what == 1) throw FeederEmpty();
        if (c.throw_what == 2) throw ScanCancelled();
        // 5u << 20 bytes is 5 × 1,048,576, which the toast shows as "5 MB".
        throw PixelAllocError(5u << 20);
      },
      [] {},
  };
  const ScanOutcome out = scan_with_retry(Device{"dev:a"}, ScanRequest{}, devices, {[](ScannedPage) {}, {}},
                                          CancelToken());
  EXPECT_EQ(out.end, c.expect_end);
  EXPECT_EQ(out.pages, c.pages_before);
  // Every case expects a single attempt: none of these ends is retried.
  EXPECT_EQ(scans, c.expect_scans);
  EXPECT_EQ(outcome_text(out), c.expect_text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndRule,
    ::testing::Values(
        EndCase{"stopped", 1, 0, true, End::Stopped, 1, "Scan failed at sheet 2: Fake: document feeder jammed (1 page kept)"},
        EndCase{"stopped later", 3, 0, true, End::Stopped, 1,
                "Scan failed at sheet 4: Fake: document feeder jammed (3 pages kept)"},
        EndCase{"disconnected", 2, 0, false, End::Disconnected, 1, "Scanner disconnected at sheet 3 (2 pages kept)"},
        EndCase{"feeder empty", 0, 1, true, End::FeederEmpty, 1, "The document feeder is empty"},
        EndCase{"cancelled", 0, 2, true, End::Cancelled, 1, "Scan cancelled"},
        EndCase{"cancelled after pages", 2, 2, true, End::Cancelled, 1, "Scan cancelled"},
        EndCase{"out of memory", 0, 3, true, End::Failed, 1, "Scan failed: not enough memory for a page of 5 MB"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The token is cancelled inside the failing scan, so no second attempt is made. The end stays
// Failed, because the device threw ScanError rather than ScanCancelled.
TEST(ScanRetry, ACancelledScanIsNotTriedAgain) {
  int scans = 0;
  CancelToken cancel;
  DeviceSource devices{[] { return std::vector<Device>{Device{"dev:a"}}; }, {},
                       [&](const Device&, const ScanRequest&, const ScanCallbacks&, const CancelToken& token) {
                         ++scans;
                         token.cancel();  // the user cancelled while the device failed
                         throw ScanError(ScanFailure{Kind::Failed, "Fake: error during device I/O"});
                       },
                       [] {}};
  const ScanOutcome out = scan_with_retry(Device{"dev:a"}, ScanRequest{}, devices, {}, cancel);
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(out.end, End::Failed);
}

// ---------------------------------------------------------------- status texts

TEST(ScanStatus, SaysWhichSheetAndHowManyArrived) {
  // The first value is the sheet and the second its fraction, which the text leaves out even at
  // -1. While cancelling, the sheet text is replaced entirely.
  EXPECT_EQ(scanning_status_text({1, 0.0}, false), "Scanning page 1…");
  EXPECT_EQ(scanning_status_text({3, -1.0}, false), "Scanning page 3…");
  EXPECT_EQ(scanning_status_text({3, 0.5}, true), "Cancelling…");
  // Zero pages give an empty string, not "0 pages added".
  EXPECT_EQ(pages_added_text(0), "");
  EXPECT_EQ(pages_added_text(1), "1 page added");
  EXPECT_EQ(pages_added_text(12), "12 pages added");
}

// ---------------------------------------------------------------- failure texts

struct TextCase {
  const char* what;
  ScanFailure failure;
  std::string cause;  // ScanError::what()
  std::string text;   // the user's sentence
};

class FailureText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FailureText, SaysItOnce) {
  const TextCase& c = GetParam();
  // what() is the cause alone. failure_text puts "Scan failed: " in front only when the cause does
  // not already start with it, and adds " (N page(s) kept)" when pages were kept.
  EXPECT_EQ(ScanError(c.failure).what(), c.cause);
  EXPECT_EQ(failure_text(c.failure), c.text);
}

// Failure fields in order: kind, message, sheet, device, pages kept. For example, "gone" has an
// empty message yet still names sheet 3 and 4 kept pages.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureText,
    ::testing::Values(
        TextCase{"open", {Kind::CouldNotOpen, "Fake: device busy", 0, "fake:one"},
                 "Could not open scanner fake:one: Fake: device busy",
                 "Scan failed: Could not open scanner fake:one: Fake: device busy"},
        TextCase{"read", {Kind::Failed, "Fake: error during device I/O"}, "Scan failed: Fake: error during device I/O",
                 "Scan failed: Fake: error during device I/O"},
        TextCase{"no document", {Kind::NoDocument, "Scanner reported no document"},
                 "Scan failed: Scanner reported no document", "Scan failed: Scanner reported no document"},
        TextCase{"jam at a sheet", {Kind::Jammed, "Document feeder jammed", 2},
                 "Scan failed at sheet 2: Document feeder jammed", "Scan failed at sheet 2: Document feeder jammed"},
        TextCase{"feeder empty", {Kind::FeederEmpty}, "The document feeder is empty", "The document feeder is empty"},
        TextCase{"nothing said", {Kind::Failed}, "Scan failed", "Scan failed"},
        TextCase{"one kept", {Kind::Failed, "x", 2, "", 1}, "Scan failed at sheet 2: x",
                 "Scan failed at sheet 2: x (1 page kept)"},
        TextCase{"gone", {Kind::Disconnected, "", 3, "fake:one", 4}, "Scanner disconnected at sheet 3",
                 "Scanner disconnected at sheet 3 (4 pages kept)"}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });


// ---------------------------------------------------------------- controller

// Runs the main context until `done` or `seconds` pass.
template <typename Fn>
bool wait_until(Fn done, int seconds = 5) {
  // The default main context is polled instead of blocking, so callbacks queued on it run on this
  // thread; the 1 ms sleep keeps the loop from spinning.
  const gint64 end = g_get_monotonic_time() + seconds * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Scanners a test controls: listings and scans can be held until released.
struct FakeDevices {
  // The one mutex and condition variable guard every field below, which the test thread and the
  // source's calls from other threads share.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Device> listed;
  int listings = 0;
  bool hold_listing = false;
  bool hold_scan = false;
  // Raised under the lock once a scan has reached its hold.
  bool scanning = false;
  // The number of pages each scan delivers.
  int pages = 1;

  // The lambdas hold a shared_ptr to this object, so it lives as long as any copy of the source;
  // the stop test watches for this with a weak_ptr.
  DeviceSource source(const std::shared_ptr<FakeDevices>& self) {
    return DeviceSource{
        [self] {
          std::unique_lock lock(self->mutex);
          ++self->listings;
          // It notifies before waiting, so a test waiting for listings to rise is woken while the
          // listing is still held.
          self->cv.notify_all();
          self->cv.wait(lock, [&] { return !self->hold_listing; });
          return self->listed;
        },
        [](const Device& d) { return ScannerChoices{{"Flatbed", "ADF"}, {150, 300}, {}}; },
        [self](const Device&, const ScanRequest& request, const ScanCallbacks& callbacks, const CancelToken& cancel) {
          {
            std::unique_lock lock(self->mutex);
            self->scanning = true;
            self->cv.notify_all();
            self->cv.wait(lock, [&] { return !self->hold_scan || cancel.cancelled(); });
          }
          // A cancelled scan delivers no page, and the controller reports it as "Scan cancelled".
          if (cancel.cancelled()) throw ScanCancelled();
          const std::uint8_t grey = 128;
          for (int i = 0; i < self->pages; ++i) {
            // progress may be empty in ScanCallbacks, so it is checked first; each page is a 4x4
            // mid-grey image at the requested resolution.
            if (callbacks.progress) callbacks.progress({i + 1, -1.0});
            callbacks.page({Image::filled(4, 4, PixelKind::Gray8, &grey), request.resolution});
          }
        },
        [] {},
    };
  }
  // Takes a pointer to a bool member so that one method can set any hold flag. The value changes
  // under the lock, and waiters are woken after the lock is released.
  void set(bool FakeDevices::*flag, bool value) {
    {
      std::lock_guard lock(mutex);
      this->*flag = value;
    }
    cv.notify_all();
  }
  // Waits up to five seconds; done runs under the mutex, so it should read only fields guarded by
  // it.
  bool wait_for(std::function<bool()> done) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return done(); });
  }
};

class Controller : public ::testing::Test {
 protected:
  // Autocrop, straightening and blank skipping are turned off so that each fake page reaches the
  // batch unchanged. Each notice's text is recorded, along with the severity of the last one.
  Controller() {
    ws.settings.autocrop_bed = false;
    ws.settings.straighten_automatically = false;
    ws.settings.skip_blank_pages = false;
    ws.notices.connect([this](const Notice& n) {
      told.push_back(n.text);
      severity = n.severity;
    });
  }
  Device dev(const std::string& name) { return Device{name, "Acme", name}; }

  Workspace ws;
  std::shared_ptr<FakeDevices> fake = std::make_shared<FakeDevices>();
  std::vector<std::string> told;
  Notice::Severity severity = Notice::Severity::Info;  // of the last notice
};

TEST_F(Controller, StartAndCancelFollowTheScannerAndTheScan) {
  ScanController scan(ws, false, fake->source(fake));
  EXPECT_FALSE(scan.actions().enabled("start"));  // no scanner yet
  EXPECT_FALSE(scan.actions().enabled("cancel"));
  scan.apply_devices({dev("a")});
  EXPECT_TRUE(scan.actions().enabled("start"));
  // The scanner's choices arrive only once the main context runs, so the test waits for the two
  // sources.
  ASSERT_TRUE(wait_until([&] { return scan.sources().size() == 2; }));
  EXPECT_EQ(scan.request().source, "Flatbed");
  EXPECT_EQ(scan.offered_resolutions(), (std::vector<int>{150, 300}));

  scan.hold(true);  // a save runs
  EXPECT_FALSE(scan.actions().enabled("start"));
  scan.hold(false);

  fake->set(&FakeDevices::hold_scan, true);
  int added = -1, ended = 0;
  scan.page_added.connect([&](int position) { added = position; });
  scan.scan_ended.connect([&] { ++ended; });
  ASSERT_TRUE(scan.actions().activate("start"));
  EXPECT_TRUE(scan.busy());
  EXPECT_FALSE(scan.actions().enabled("start"));
  EXPECT_TRUE(scan.actions().enabled("cancel"));
  // The first notice states the request's resolution and colour mode.
  EXPECT_EQ(told.back(), "Scanning at 300 DPI, Color");
  scan.hold(false);  // the end of a save leaves Scan off while a scan runs
  EXPECT_FALSE(scan.actions().enabled("start"));
  scan.apply_devices({dev("a"), dev("b")});  // nor does a listing turn it on
  EXPECT_FALSE(scan.actions().enabled("start"));
  // No listing while a scan runs.
  const int listings = fake->listings;
  scan.poll_once();
  EXPECT_EQ(fake->listings, listings);

  // cancel returns true only while a scan runs; it moves the controller into cancelling and turns
  // the cancel action off.
  ASSERT_TRUE(scan.cancel());
  EXPECT_TRUE(scan.cancelling());
  EXPECT_FALSE(scan.actions().enabled("cancel"));  // once is enough
  ASSERT_TRUE(wait_until([&] { return !scan.busy(); }));
  EXPECT_EQ(ended, 1);
  // No page was added, so page_added never fired and added is still -1.
  EXPECT_EQ(added, -1);
  EXPECT_EQ(told.back(), "Scan cancelled");
  EXPECT_EQ(severity, Notice::Severity::Info);  // news, not a failure that stays
  EXPECT_TRUE(scan.actions().enabled("start"));
  EXPECT_FALSE(scan.cancel());  // nothing runs

  fake->set(&FakeDevices::hold_scan, false);
  fake->pages = 3;
  scan.start_scan();
  ASSERT_TRUE(wait_until([&] { return !scan.busy(); }));
  EXPECT_EQ(ws.batch->size(), 3);
  // The three pages go to positions 0 to 2, and page_added last reports 2.
  EXPECT_EQ(added, 2);
  EXPECT_EQ(scan.pages_added(), 3);
  // rfind at position 0 tests the prefix: the final notice starts with "Added ".
  EXPECT_EQ(told.back().rfind("Added ", 0), 0u) << told.back();
}

TEST_F(Controller, TheCurrentScannerStaysWhileListed) {
  ScanController scan(ws, false, fake->source(fake));
  int lists = 0;
  scan.devices_changed.connect([&] { ++lists; });
  scan.apply_devices({dev("a"), dev("b")});
  scan.choose_device(1);
  EXPECT_EQ(scan.device()->name, "b");
  scan.choose_device(7);  // no such position: unchanged
  EXPECT_EQ(scan.device()->name, "b");
  // The chosen scanner is kept by name while it is listed, even at a new position. When it is
  // gone, the first listed one becomes current without a notice. Only an empty list announces the
  // disconnect.
  scan.apply_devices({dev("c"), dev("b")});
  EXPECT_EQ(scan.device()->name, "b");
  scan.apply_devices({dev("c")});
  EXPECT_EQ(scan.device()->name, "c");
  EXPECT_TRUE(told.empty());
  scan.apply_devices({});
  EXPECT_FALSE(scan.device());
  EXPECT_EQ(told, (std::vector<std::string>{"Scanner disconnected"}));
  // Each of the four apply_devices calls emits devices_changed once.
  EXPECT_EQ(lists, 4);
  EXPECT_TRUE(scan.devices_loaded());
}

TEST_F(Controller, StopEndsTheMonitorAndDropsLateListings) {
  std::weak_ptr<FakeDevices> weak;
  {
    auto counted = std::make_shared<FakeDevices>();
    weak = counted;
    // Only the source's lambdas hold counted besides this block, so weak shows when every copy is
    // gone.
    auto scan = std::make_unique<ScanController>(ws, false, counted->source(counted));
    counted->set(&FakeDevices::hold_listing, true);
    counted->listed = {dev("late")};
    scan->start();  // the monitor, and a listing at once
    // The listing runs on another thread and is held, so the test waits on the fake's own
    // condition variable.
    ASSERT_TRUE(counted->wait_for([&] { return counted->listings >= 1; }));
    // A second request finds the listing under way and is dropped.
    scan->poll_once();
    EXPECT_EQ(counted->listings, 1);
    // The controller is destroyed while its listing is still held, and the hold is lifted only
    // afterwards, so that thread can finish.
    scan.reset();
    counted->set(&FakeDevices::hold_listing, false);
  }
  // The threads let go of the source once they have stopped.
  EXPECT_TRUE(wait_until([&] { return weak.expired(); }));
  // The "late" listing, once released, produces no notice after the controller is gone.
  EXPECT_TRUE(told.empty());
}

// ---------------------------------------------------------------- separators

// A mock feeder stack (sheets, blank sheets, QR separator sheets) scanned
// under each separator rule: separator sheets leave the batch and start the
// next document with their text; "every N" only marks.
TEST_F(Controller, SeparatorSheetsSplitTheRunIntoDocuments) {
  // In "a code first and two in a row", code:A gives the first document its text, and of the codes
  // B and C in a row, the later one names the next document.
  const struct {
    const char* what;
    const char* stack;
    const char* rule;
    int every;
    std::vector<int> starts;  // positions that start a document
    std::vector<std::string> barcodes;  // of each document
    int pages;
  } cases[] = {
      {"barcode sheets", "1,code:INV-1,2,3,code:../x,4", "barcode", 0, {0, 1, 3}, {"", "INV-1", "../x"}, 4},
      {"a code first and two in a row", "code:A,1,code:B,code:C,2", "barcode", 0, {0, 1}, {"A", "C"}, 2},
      {"blank sheets", "1,blank,2,3,blank", "blank", 0, {0, 1}, {"", ""}, 3},
      {"every two pages", "1,2,3,4,5", "every", 2, {0, 2, 4}, {"", "", ""}, 5},
      {"no rule keeps every sheet", "1,code:X,blank,2", "none", 0, {0}, {""}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::setenv("PAPERLOOM_MOCK_FEEDER", c.stack, 1);
    // A fresh batch for each case makes positions start at 0.
    ws.batch = std::make_shared<Batch>();
    ws.settings.separator = c.rule;
    // The "every" count falls back to its default for rules that do not use it.
    ws.settings.separator_every = c.every > 0 ? c.every : DEFAULT_SEPARATOR_EVERY;
    ws.settings.resolution = 150;
    ws.settings.sources["mock"] = "Automatic Document Feeder";
    told.clear();
    int ended_with = -1;
    // The connection id is kept so that this handler, which captures a local of this iteration, is
    // removed before the next case.
    const int connection = ws.scan_run_ended.connect([&](int added) { ended_with = added; });
    {
      // The controller lives only in this block, so it is destroyed before the feeder variable is
      // unset.
      ScanController scan(ws, true, mock_source());
      scan.start();
      scan.start_scan();
      ASSERT_TRUE(wait_until([&] { return ended_with >= 0; }, 60));
    }
    ws.scan_run_ended.disconnect(connection);
    ::unsetenv("PAPERLOOM_MOCK_FEEDER");
    // The run reports only the pages it added; separator sheets that leave the batch are not
    // counted.
    EXPECT_EQ(ended_with, c.pages);
    ASSERT_EQ(ws.batch->size(), c.pages);
    std::vector<int> starts;
    std::vector<std::string> barcodes;
    for (int i = 0; i < ws.batch->size(); ++i)
      if (ws.batch->starts_document(i)) {
        starts.push_back(i);
        barcodes.push_back(ws.batch->document_barcode(i));
      }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(barcodes, c.barcodes);
    // Only the barcode and blank rules announce found separators, once per run.
    const bool found = std::string(c.rule) == "barcode" || std::string(c.rule) == "blank";
    EXPECT_EQ(std::count_if(told.begin(), told.end(),
                            [](const std::string& t) { return t.rfind("Found ", 0) == 0; }),
              found ? 1 : 0);
  }
}

// A second run goes on with the batch's last document: "every N" counts
// its pages, and a run that starts with a separator starts a new one.
TEST_F(Controller, ALaterRunContinuesTheLastDocument) {
  ws.settings.sources["mock"] = "Automatic Document Feeder";
  ws.settings.resolution = 150;
  ws.settings.separator = "every";
  ws.settings.separator_every = 3;
  int runs = 0;
  ws.scan_run_ended.connect([&](int) { ++runs; });
  ScanController scan(ws, true, mock_source());
  scan.start();
  ::setenv("PAPERLOOM_MOCK_FEEDER", "1,2", 1);
  scan.start_scan();
  ASSERT_TRUE(wait_until([&] { return runs == 1; }, 60));
  scan.start_scan();
  ASSERT_TRUE(wait_until([&] { return runs == 2; }, 60));
  // With every 3 and two sheets a run, positions 0 and 1 come from the first run and 2 and 3 from
  // the second. Position 2 completes the first document's three pages, so position 3 starts the
  // second document.
  EXPECT_EQ(ws.batch->document_count(), 2);
  EXPECT_TRUE(ws.batch->starts_document(3));
  // Under the barcode rule, a run that begins with a separator opens a new document for its one
  // page, at position 4.
  ws.settings.separator = "barcode";
  ::setenv("PAPERLOOM_MOCK_FEEDER", "code:Next,1", 1);
  scan.start_scan();
  ASSERT_TRUE(wait_until([&] { return runs == 3; }, 60));
  ::unsetenv("PAPERLOOM_MOCK_FEEDER");
  ASSERT_EQ(ws.batch->size(), 5);
  EXPECT_EQ(ws.batch->document_count(), 3);
  EXPECT_EQ(ws.batch->document_barcode(4), "Next");
}

}  // namespace
}  // namespace scanner
