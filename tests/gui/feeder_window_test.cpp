// Sources, feeder batches, progress and cancel in the real window: the
// mock scanner's feeder, and the fake libsane for the ways a feeder fails.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "scanner/device/mock_scanner.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/ui/settings_dialog.h"
#include "support/fake_sane_control.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

using namespace testing_gui;
using scanner::ImagePtr;
using scanner::ScannerWindow;

// Drives document-feeder scanning through a real window, first with the mock scanner (source
// choice and its persistence, one page per sheet, black-and-white page sizes) and then with the
// fake libsane (empty feeder, jams, unplugging, retries, cancel, resolutions and progress).
// FeederWindow deletes the settings file before every test. FakeFeeder builds on it: it registers
// a fake device with mode, resolution and source options, opens a window, hands it the device and
// selects the feeder source. A test then queues frames with sheets(), arms failures on the fake,
// and calls scan(), which clears the call log and waits until the scan controller is no longer
// busy. opens() counts sane_open calls in that log, so a retry shows up as two. The small helpers
// read the source dropdown, the scan button's label and action, and count toasts or log lines by
// prefix.
std::vector<std::string> dropdown_labels(GtkDropDown* dropdown) {
  std::vector<std::string> labels;
  GListModel* model = gtk_drop_down_get_model(dropdown);
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i)
    labels.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
  return labels;
}

// The button's child is an AdwButtonContent, so the label is read from that child and not from the
// button. This is how tests see it switch between Scan, Cancel and Cancelling….
std::string scan_button_label(ScannerWindow* w) {
  GtkWidget* content = gtk_button_get_child(GTK_BUTTON(WindowProbe(w).widget("scan-button")));
  return adw_button_content_get_label(ADW_BUTTON_CONTENT(content));
}

// The action name tells whether pressing the button would start a scan or cancel one, independent
// of its label.
std::string scan_button_action(ScannerWindow* w) {
  return gtk_actionable_get_action_name(GTK_ACTIONABLE(WindowProbe(w).widget("scan-button")));
}

// rfind(prefix, 0) only looks for a match starting at index 0, so this counts strings that begin
// with the prefix. For example, "Added page2" counts for "Added ", but "Page Added " does not.
int count_prefix(const std::vector<std::string>& texts, const std::string& prefix) {
  return static_cast<int>(
      std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
}

// Goes through the window's own key handling, as a user's key would. Depending on state, this
// either cancels a running scan or clears the page selection.
void press_escape(ScannerWindow* w) { testing_gui::WindowProbe(w).press_key(GDK_KEY_Escape); }

// Each test starts from a settings file of defaults.
class FeederWindow : public ::testing::Test {
 protected:
  // Without this, a source saved by one test (for example "ADF Duplex") would be loaded by the
  // next test's window.
  void SetUp() override { std::remove(scanner::CONFIG_PATH().c_str()); }
};

// ---------------------------------------------------------------- mock scanner

TEST_F(FeederWindow, TheMockOffersItsSourcesAndTheChoiceIsRemembered) {
  {
    WindowFixture fx(true);
    ScannerWindow* w = fx.win;
    // The source dropdown is only shown once the device's options are known, so the test waits
    // instead of checking at once.
    ASSERT_TRUE(wait_until([&] { return visible(WindowProbe(w).widget("source-choice")); }));
    EXPECT_EQ(dropdown_labels(GTK_DROP_DOWN(WindowProbe(w).widget("source-choice"))),
              (std::vector<std::string>{"Flatbed", "Automatic Document Feeder", "ADF Duplex"}));
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(WindowProbe(w).widget("source-choice"))), 0u);
    EXPECT_EQ(WindowProbe(w).scan().request().source, "Flatbed");
    // Index 2 is "ADF Duplex" in the list just checked; the choice is stored under the device key
    // "mock".
    gtk_drop_down_set_selected(GTK_DROP_DOWN(WindowProbe(w).widget("source-choice")), 2);
    EXPECT_EQ(WindowProbe(w).workspace().settings.sources.at("mock"), "ADF Duplex");
  }
  // Written at once, and picked again by the next window.
  EXPECT_EQ(scanner::load().sources.at("mock"), "ADF Duplex");
  // The first fixture's scope has ended, so this new window can only get its source choice from
  // the settings written to disk.
  WindowFixture fx(true);
  ASSERT_TRUE(wait_until([&] { return visible(WindowProbe(fx.win).widget("source-choice")); }));
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(WindowProbe(fx.win).widget("source-choice"))), 2u);
  EXPECT_EQ(WindowProbe(fx.win).scan().request().source, "ADF Duplex");
}

TEST_F(FeederWindow, EverySheetBecomesAPageAsItArrives) {
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  WindowProbe(w).workspace().settings.resolution = 75;
  ASSERT_TRUE(wait_until([&] { return visible(WindowProbe(w).widget("source-choice")); }));
  // Index 1 is "Automatic Document Feeder", so the mock delivers a multi-sheet batch rather than
  // one flatbed page.
  gtk_drop_down_set_selected(GTK_DROP_DOWN(WindowProbe(w).widget("source-choice")), 1);

  // The button checks that follow run without pumping the main loop, so the switch to Cancel must
  // happen during activation itself.
  WindowProbe(w).activate("scan.start");
  // Scanning: Scan has become Cancel, the progress bar shows.
  EXPECT_EQ(scan_button_label(w), "Cancel");
  EXPECT_EQ(scan_button_action(w), "scan.cancel");
  EXPECT_TRUE(WindowProbe(w).action_enabled("scan.cancel"));
  EXPECT_FALSE(WindowProbe(w).action_enabled("scan.start"));
  EXPECT_TRUE(visible(WindowProbe(w).widget("scan-progress")));

  // Each page is selected and shown while the batch still runs.
  bool seen_mid_batch = false;
  // Each poll that finds the scan still running with pages present checks that the newest page is
  // selected and previewed. If every poll landed before the first page or after the end,
  // seen_mid_batch stays false and the test fails.
  ASSERT_TRUE(wait_until([&] {
    if (WindowProbe(w).scan().busy() && !WindowProbe(w).batch().empty()) {
      seen_mid_batch = true;
      EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), WindowProbe(w).batch().size() - 1);
      EXPECT_EQ(stack_child(w), "preview");
    }
    return !WindowProbe(w).scan().busy();
  }));
  EXPECT_TRUE(seen_mid_batch);
  ASSERT_EQ(WindowProbe(w).batch().size(), scanner::MOCK_FEEDER_SHEETS);
  EXPECT_EQ(testing_gui::WindowProbe(w).pagelist().count(), scanner::MOCK_FEEDER_SHEETS);
  EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), scanner::MOCK_FEEDER_SHEETS - 1);
  EXPECT_EQ(count_prefix(fx.toasts, "Added "), scanner::MOCK_FEEDER_SHEETS);
  // The first toast is the scanning notice; each "Added" toast comes after it, one per sheet.
  EXPECT_EQ(fx.toasts.front(), "Scanning at 75 DPI, Color");

  // Over: Scan is back, Save and Print are on, the bar is gone.
  EXPECT_EQ(scan_button_label(w), "Scan");
  EXPECT_EQ(scan_button_action(w), "scan.start");
  EXPECT_TRUE(WindowProbe(w).action_enabled("scan.start"));
  EXPECT_FALSE(WindowProbe(w).action_enabled("scan.cancel"));
  EXPECT_TRUE(action_enabled(w, "export.save"));
  EXPECT_TRUE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
  EXPECT_FALSE(visible(WindowProbe(w).widget("scan-progress")));
}

TEST_F(FeederWindow, BlackAndWhitePagesOfAPageSizeAndNoContrastForThem) {
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  WindowProbe(w).workspace().settings.resolution = 75;
  // With Lineart at 75 DPI, A4 works out to 210 / 25.4 * 75 = 620.08 and 297 / 25.4 * 75 = 876.97
  // pixels. The expectations below show both are truncated, to 620 and 876.
  WindowProbe(w).workspace().settings.mode = "Lineart";
  WindowProbe(w).workspace().settings.page_size = "A4";
  WindowProbe(w).scan().start_scan();
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }));
  ASSERT_EQ(WindowProbe(w).batch().size(), 1);
  const ImagePtr page = WindowProbe(w).batch().image(0);
  EXPECT_EQ(page->kind(), scanner::PixelKind::Mono1);
  EXPECT_EQ(page->width(), 620);   // 210 mm
  EXPECT_EQ(page->height(), 876);  // 297 mm: 876.97 pixels
  // Contrast is disabled for the Mono1 page; activating the action must also leave no undo entry.
  EXPECT_FALSE(sensitive(testing_gui::WindowProbe(w).widget("page-contrast")));
  EXPECT_TRUE(wait_until([&] { return testing_gui::WindowProbe(w).preview().has_preview(); }));
  // The contrast command does nothing for it, not even an undo step.
  WindowProbe(w).activate("page.contrast");
  EXPECT_TRUE(WindowProbe(w).batch().page(0).undo_stack.empty());

  WindowProbe(w).workspace().settings.mode = "Gray";
  WindowProbe(w).scan().start_scan();
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }));
  EXPECT_TRUE(sensitive(WindowProbe(w).widget("page-contrast")));
  // The Gray scan enabled contrast for its own page. Selecting page 0, the Lineart page, disables
  // it again, so the button follows the selected page.
  testing_gui::WindowProbe(w).pagelist().select(0);
  EXPECT_FALSE(sensitive(testing_gui::WindowProbe(w).widget("page-contrast")));
}

// ---------------------------------------------------------------- fake libsane

constexpr const char* kDevice = "fake:adf";
// Both options flags are set so the window treats each option as settable and readable.
constexpr SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
// The null entry ends the list, as SANE string lists require; index 1 ("ADF") is what SetUp
// selects.
const char* const kSources[] = {"Flatbed", "ADF", nullptr};

class FakeFeeder : public FeederWindow {
 protected:
  void SetUp() override {
    FeederWindow::SetUp();
    // fake is a reference to the object from FakeSane::load(), so it is reset first in case an
    // earlier test changed it.
    fake.reset();
    fake.add_device(kDevice, "Acme", "Feeder One");
    fake.set_options(kDevice, 0,
                     {{"mode", SANE_TYPE_STRING, kSettable, 0},
                      {"resolution", SANE_TYPE_INT, kSettable, 0},
                      {"source", SANE_TYPE_STRING, kSettable, 0, kSources}});
    // No frames are queued here, so a test that scans without calling sheets() meets an empty
    // feeder.
    fake.clear_frames(kDevice);
    fx = std::make_unique<WindowFixture>();
    // Option choices are read through scanner::get_choices, which reaches the fake libsane and its
    // source list.
    WindowProbe(fx->win).scan().set_choices(scanner::get_choices);
    // The fixed device list is handed over only after the window's first listing call has
    // happened.
    ASSERT_TRUE(fx->scanners->wait_for_calls(1));
    run_for(std::chrono::milliseconds(200));
    fx->scanners->set({device(kDevice, "Feeder One")});
    WindowProbe(fx->win).scan().apply_devices({device(kDevice, "Feeder One")});
    ASSERT_TRUE(wait_until([&] { return visible(WindowProbe(fx->win).widget("source-choice")); }));
    // Index 1 is "ADF" from kSources, so each test starts on the feeder unless it selects
    // otherwise.
    gtk_drop_down_set_selected(GTK_DROP_DOWN(WindowProbe(fx->win).widget("source-choice")), 1);
  }

  // SANE_Parameters is format, last_frame, bytes_per_line, pixels_per_line, lines, depth. Here
  // that is 8 bytes and 8 pixels per line, 4 lines, 8 bits: an 8×4 grey sheet of 32 bytes. Each
  // sheet is filled with its number 1..n.
  void sheets(int n) {
    for (int i = 1; i <= n; ++i)
      fake.add_frame(kDevice, SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 8, 8, 4, 8},
                     std::vector<unsigned char>(32, static_cast<unsigned char>(i)));
  }

  // Clearing the log first means opens() and log prefix counts only cover this scan.
  void scan() {
    fake.clear_log();
    WindowProbe(fx->win).scan().start_scan();
    ASSERT_TRUE(wait_until([&] { return !WindowProbe(fx->win).scan().busy(); }));
  }

  // Counts exact "sane_open fake:adf" entries: 1 means one attempt, 2 means a retry happened.
  int opens() {
    const auto log = fake.log();
    return static_cast<int>(std::count(log.begin(), log.end(), std::string("sane_open ") + kDevice));
  }

  FakeSane& fake = FakeSane::load();
  std::unique_ptr<WindowFixture> fx;
};

TEST_F(FakeFeeder, ADeviceWithoutSourcesShowsNoChoice) {
  fake.add_device("fake:plain", "Acme", "Plain");
  fake.set_options("fake:plain", 0, {{"mode", SANE_TYPE_STRING, kSettable, 0}});
  fx->scanners->set({device(kDevice, "Feeder One"), device("fake:plain", "Plain")});
  WindowProbe(fx->win).scan().apply_devices({device(kDevice, "Feeder One"), device("fake:plain", "Plain")});
  gtk_drop_down_set_selected(GTK_DROP_DOWN(WindowProbe(fx->win).widget("scanner-choice")), 1);
  ASSERT_TRUE(wait_until([&] { return !visible(WindowProbe(fx->win).widget("source-choice")); }));
  // A device without a source option leaves the request's source empty, not the feeder's value.
  EXPECT_EQ(WindowProbe(fx->win).scan().request().source, "");
  // Back to the feeder: its own remembered choice.
  gtk_drop_down_set_selected(GTK_DROP_DOWN(WindowProbe(fx->win).widget("scanner-choice")), 0);
  ASSERT_TRUE(wait_until([&] { return visible(WindowProbe(fx->win).widget("source-choice")); }));
  EXPECT_EQ(WindowProbe(fx->win).scan().request().source, "ADF");
}

// No frames were queued, so the very first sheet is missing. The result is a feeder-empty notice
// rather than a failure, and one open shows no retry.
TEST_F(FakeFeeder, AnEmptyFeederSaysSoAndIsNotRetried) {
  scan();
  EXPECT_EQ(fx->toasts.back(), "The document feeder is empty");
  EXPECT_EQ(count_prefix(fx->toasts, "Scan failed"), 0);
  EXPECT_EQ(opens(), 1);
  EXPECT_TRUE(WindowProbe(fx->win).batch().empty());
}

TEST_F(FakeFeeder, AJamKeepsTheSheetsReadAndNamesTheSheet) {
  sheets(3);
  // With one sheet allowed before sane_start jams, sheet 1 arrives and sheet 2 fails. That is why
  // the toast reads "sheet 2" and "1 page kept".
  fake.fail_after("sane_start", kDevice, SANE_STATUS_JAMMED, 1);
  scan();
  ASSERT_EQ(WindowProbe(fx->win).batch().size(), 1);
  EXPECT_EQ(fx->toasts.back(), "Scan failed at sheet 2: Fake: document feeder jammed (1 page kept)");
  EXPECT_EQ(opens(), 1);  // no retry once a sheet has arrived
  EXPECT_TRUE(action_enabled(fx->win, "export.save"));
}

TEST_F(FakeFeeder, AFailedScanStaysOnShowUntilDismissedOrTheNextScan) {
  const WindowProbe probe(fx->win);
  const std::string jam = "Scan failed at sheet 2: Fake: document feeder jammed (1 page kept)";
  sheets(3);
  fake.fail_after("sane_start", kDevice, SANE_STATUS_JAMMED, 1);
  scan();
  EXPECT_EQ(probe.banner_text(), jam);
  // News that comes later is a toast and leaves the failure on show.
  probe.workspace().tell("Renamed to x");
  EXPECT_EQ(probe.banner_text(), jam);
  EXPECT_TRUE(visible(probe.widget("banner")));
  probe.dismiss_banner();
  EXPECT_EQ(probe.banner_text(), "");

  // Failed again (the feeder is empty now): on show again, until the next scan starts.
  fake.clear_frames(kDevice);
  scan();
  EXPECT_EQ(probe.banner_text(), "The document feeder is empty");
  sheets(1);
  // The banner is checked right after starting, before waiting, so it must be cleared as the scan
  // begins, not when it ends.
  probe.scan().start_scan();
  EXPECT_EQ(probe.banner_text(), "");
  ASSERT_TRUE(wait_until([&] { return !probe.scan().busy(); }));
  EXPECT_EQ(probe.banner_text(), "");
  // The banner hides once its slide is over: no hidden widgets to tab into.
  EXPECT_TRUE(wait_until([&] { return !visible(probe.widget("banner")); }));

  // A failure that is not the scan's stays as well, and the next scan clears it.
  probe.workspace().fail("Save failed — No space left on device");
  EXPECT_EQ(probe.banner_text(), "Save failed — No space left on device");
  sheets(1);
  scan();
  EXPECT_EQ(probe.banner_text(), "");
}

TEST_F(FakeFeeder, TheStatusBarSaysWhichSheetIsScanningAndHowManyArrived) {
  const WindowProbe probe(fx->win);
  sheets(3);
  // What the bar reads each time the scan moves on.
  std::vector<std::string> said;
  // Builds "status | count" from the two labels and records it only when it differs from the last
  // entry, so repeated signals add nothing.
  auto read = [&] {
    std::string text = gtk_label_get_text(GTK_LABEL(probe.widget("scan-status-text")));
    GtkWidget* count = probe.widget("scan-status-count");
    if (visible(count)) text += std::string(" | ") + gtk_label_get_text(GTK_LABEL(count));
    if (said.empty() || said.back() != text) said.push_back(text);
  };
  // Both connections are dropped below, before said and the lambdas' captures go out of scope.
  const int progress = probe.scan().progress_changed.connect(read);
  const int added = probe.scan().page_added.connect([&](int) { read(); });
  probe.scan().start_scan();
  // Before the first sheet arrives the empty pane does not ask for a scan.
  EXPECT_TRUE(visible(probe.widget("scan-status")));
  EXPECT_TRUE(visible(probe.widget("scan-progress")));
  EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(probe.widget("empty-page"))), "Scanning…");
  // This read catches "Scanning page 1…" before any signal fires; the count label is not yet
  // visible then.
  read();
  ASSERT_TRUE(wait_until([&] { return !probe.scan().busy(); }));
  probe.scan().progress_changed.disconnect(progress);
  probe.scan().page_added.disconnect(added);
  EXPECT_FALSE(visible(probe.widget("scan-status")));
  EXPECT_FALSE(visible(probe.widget("scan-progress")));
  for (const char* expected : {"Scanning page 1…", "Scanning page 1… | 1 page added", "Scanning page 2… | 1 page added",
                               "Scanning page 2… | 2 pages added", "Scanning page 3… | 2 pages added",
                               "Scanning page 3… | 3 pages added"})
    EXPECT_NE(std::find(said.begin(), said.end(), expected), said.end()) << expected;
  EXPECT_EQ(probe.batch().size(), 3);
}

TEST_F(FakeFeeder, AScannerUnpluggedMidBatchKeepsThePages) {
  sheets(4);
  // IO_ERROR after two good starts, with the device vanishing, gives two pages kept. The message
  // names sheet 3, the first one that failed.
  fake.vanish_on_failure(kDevice);
  fake.fail_after("sane_start", kDevice, SANE_STATUS_IO_ERROR, 2);
  // The listing count taken before the scan lets the test see one extra listing that the failure
  // triggers.
  const int listings = fx->scanners->calls();
  scan();
  ASSERT_EQ(WindowProbe(fx->win).batch().size(), 2);
  EXPECT_EQ(fx->toasts.back(), "Scanner disconnected at sheet 3 (2 pages kept)");
  EXPECT_EQ(opens(), 1);
  // The header bar learns of it without waiting for the monitor.
  EXPECT_TRUE(fx->scanners->wait_for_calls(listings + 1, 2000));
}

TEST_F(FakeFeeder, AFailureBeforeTheFirstSheetIsRetriedOnce) {
  sheets(2);
  // A single failing sane_start before any sheet is retried: two opens, then both queued sheets
  // arrive with no failure toast.
  fake.fail("sane_start", kDevice, SANE_STATUS_IO_ERROR, 1);
  scan();
  EXPECT_EQ(WindowProbe(fx->win).batch().size(), 2);
  EXPECT_EQ(count_prefix(fx->toasts, "Scan failed"), 0);
  EXPECT_EQ(opens(), 2);
}

// Each sheet takes at least 160 ms to read, so the cancel comes long before
// the tenth: the mock feeder reads its sheets faster than a loaded machine
// may show the second one.
TEST_F(FakeFeeder, EscapeCancelsABatchAndKeepsWhatWasRead) {
  ScannerWindow* w = fx->win;
  sheets(10);
  // Each 32-byte sheet is read 4 bytes at a time: 8 reads × 20 ms = 160 ms per sheet, about 1.6 s
  // for all ten.
  fake.set_read_limit(kDevice, 4);
  fake.set_delay_us(20000);  // 8 reads of 20 ms a sheet
  WindowProbe(w).scan().start_scan();
  // Stops waiting at two pages or at the end; the busy assertion that follows makes sure Escape
  // lands mid-batch.
  ASSERT_TRUE(wait_until([&] { return WindowProbe(w).batch().size() >= 2 || !WindowProbe(w).scan().busy(); }));
  ASSERT_TRUE(WindowProbe(w).scan().busy());
  press_escape(w);
  // The cancel action is disabled right after the first press, so a second Escape or click cannot
  // cancel again.
  EXPECT_FALSE(WindowProbe(w).action_enabled("scan.cancel"));  // once is enough
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }));
  fake.set_delay_us(0);
  // Sheets read before the cancel stay, including those still on their way
  // to the main loop; the batch stopped before its end.
  EXPECT_GE(WindowProbe(w).batch().size(), 2);
  EXPECT_LT(WindowProbe(w).batch().size(), 10);
  EXPECT_EQ(fx->toasts.back(), "Scan cancelled");
  EXPECT_EQ(testing_gui::WindowProbe(w).pagelist().count(), WindowProbe(w).batch().size());
  EXPECT_TRUE(action_enabled(w, "export.save"));
  // Escape without a scan clears the selection again.
  press_escape(w);
  EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), -1);
}

// A network backend may sit in sane_start for as long as its page
// downloads: Escape answers at once, and the device hears of the cancel
// from the scanning thread once sane_start returns.
TEST_F(FakeFeeder, EscapeDuringALongStartAnswersAtOnce) {
  ScannerWindow* w = fx->win;
  sheets(3);
  // While held, the fake's sane_start does not return, so the scan stays inside it until released.
  fake.hold_start(true);
  fake.clear_log();
  WindowProbe(w).scan().start_scan();
  ASSERT_TRUE(wait_until([&] { return fake.stats().held_starts > 0; }));
  press_escape(w);
  EXPECT_EQ(scan_button_label(w), "Cancelling\u2026");
  EXPECT_FALSE(WindowProbe(w).action_enabled("scan.cancel"));
  EXPECT_FALSE(sensitive(WindowProbe(w).widget("scan-button")));
  EXPECT_TRUE(WindowProbe(w).scan().busy());  // still inside sane_start
  // No sane_cancel reaches the device while the scanning thread is still blocked in sane_start.
  EXPECT_EQ(fake.stats().cancels, 0);
  fake.hold_start(false);
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }));
  EXPECT_EQ(fx->toasts.back(), "Scan cancelled");
  EXPECT_TRUE(WindowProbe(w).batch().empty());
  EXPECT_EQ(scan_button_label(w), "Scan");
  const auto log = fake.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "sane_start"), 1);  // no retry, no further sheet
  EXPECT_EQ(fake.stats().foreign_cancels, 0);
}

// eSCL backends answer a busy flatbed with "no documents".
TEST_F(FakeFeeder, NoDocumentsOnTheFlatbedIsAFailureRetriedOnce) {
  // Index 0 is "Flatbed". On the flatbed, NO_DOCS counts as an ordinary failure, not an empty
  // feeder.
  gtk_drop_down_set_selected(GTK_DROP_DOWN(WindowProbe(fx->win).widget("source-choice")), 0);
  sheets(1);
  fake.fail("sane_start", kDevice, SANE_STATUS_NO_DOCS, 1);
  scan();
  EXPECT_EQ(WindowProbe(fx->win).batch().size(), 1);
  EXPECT_EQ(opens(), 2);
  // Two NO_DOCS failures use up the single retry. The batch stays at the one earlier page, and the
  // generic failure toast appears.
  fake.fail("sane_start", kDevice, SANE_STATUS_NO_DOCS, 2);
  scan();
  EXPECT_EQ(WindowProbe(fx->win).batch().size(), 1);
  EXPECT_EQ(fx->toasts.back(), "Scan failed: Scanner reported no document");
  EXPECT_EQ(count_prefix(fx->toasts, "The document feeder is empty"), 0);
}

// An eSCL scanner with 75, 150, 300 and 600 dpi: Preferences offers those,
// a setting of 200 scans at 150, and the page records 150.
TEST_F(FakeFeeder, ResolutionsAreTheScannersOwn) {
  // In a SANE word list the first word is the count: four resolutions follow.
  static const SANE_Word escl[] = {4, 75, 150, 300, 600};
  fake.add_device("fake:escl", "Acme", "Network One");
  fake.set_options("fake:escl", 0,
                   {{"mode", SANE_TYPE_STRING, kSettable, 0},
                    {"resolution", SANE_TYPE_INT, kSettable, 0, nullptr, SANE_UNIT_DPI, {0, 0, 0}, escl}});
  ScannerWindow* w = fx->win;
  // Before the eSCL device is chosen, the window offers its general list of seven resolutions.
  EXPECT_EQ(WindowProbe(w).scan().offered_resolutions(), (std::vector<int>{75, 100, 150, 200, 300, 600, 1200}));
  const std::vector<scanner::Device> both{device(kDevice, "Feeder One"), device("fake:escl", "Network One")};
  fx->scanners->set(both);
  WindowProbe(w).scan().apply_devices(both);
  gtk_drop_down_set_selected(GTK_DROP_DOWN(WindowProbe(w).widget("scanner-choice")), 1);
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().resolutions().empty(); }));
  EXPECT_EQ(WindowProbe(w).scan().offered_resolutions(), (std::vector<int>{75, 150, 300, 600}));

  // 200 is not offered. The dialog shows 150 (distance 50) rather than 300 (distance 100), at
  // index 1, but leaves the stored setting at 200.
  WindowProbe(w).workspace().settings.resolution = 200;
  auto* dialog = scanner::SettingsDialog::create(w->window(), WindowProbe(w).workspace().settings, WindowProbe(w).scan().offered_resolutions());
  GListModel* labels = adw_combo_row_get_model(dialog->_resolution_row);
  ASSERT_EQ(g_list_model_get_n_items(labels), 4u);
  EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(labels), 1), "150 DPI");
  EXPECT_EQ(adw_combo_row_get_selected(dialog->_resolution_row), 1u);
  EXPECT_EQ(WindowProbe(w).workspace().settings.resolution, 200);  // shown as the nearest, kept until the user picks
  gtk_window_destroy(GTK_WINDOW(dialog->dialog()));

  fake.clear_log();
  WindowProbe(w).scan().start_scan();
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }));
  ASSERT_EQ(WindowProbe(w).batch().size(), 1);
  EXPECT_EQ(WindowProbe(w).batch().page(0).resolution, 150);
  EXPECT_EQ(count_prefix(fx->toasts, "Scanning at 150 DPI, Color"), 1);
  // The device receives exactly one "set resolution 150", matching the resolution recorded on the
  // page.
  EXPECT_EQ(count_prefix(fake.log(), "set resolution 150"), 1);
}

TEST_F(FakeFeeder, ProgressPulsesWhileThePageHeightIsUnknown) {
  // lines is -1, so the height is unknown in advance. Reading 100 bytes at a time gives 40 reads
  // of one line, 10 ms each, and the page ends up 40 lines high.
  fake.add_frame(kDevice, SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 100, 100, -1, 8},
                 std::vector<unsigned char>(100 * 40, 90));
  fake.set_read_limit(kDevice, 100);
  fake.set_delay_us(10000);  // 40 reads of 10 ms
  fake.clear_log();
  WindowProbe(fx->win).scan().start_scan();
  bool pulsed = false;
  ASSERT_TRUE(wait_until([&] {
    // pulsed latches: seeing pulsing on any one poll during the scan is enough.
    pulsed = pulsed || WindowProbe(fx->win).scan_pulsing();
    return !WindowProbe(fx->win).scan().busy();
  }));
  fake.set_delay_us(0);
  EXPECT_TRUE(pulsed);
  EXPECT_FALSE(WindowProbe(fx->win).scan_pulsing());
  EXPECT_FALSE(visible(WindowProbe(fx->win).widget("scan-progress")));
  ASSERT_EQ(WindowProbe(fx->win).batch().size(), 1);
  EXPECT_EQ(WindowProbe(fx->win).batch().page(0).image->height(), 40);
}

TEST_F(FakeFeeder, ProgressFollowsTheBytesRead) {
  // With lines set to 40, the total size is known, so the bar can show a fraction instead of
  // pulsing.
  fake.add_frame(kDevice, SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 100, 100, 40, 8},
                 std::vector<unsigned char>(100 * 40, 90));
  fake.set_read_limit(kDevice, 100);
  fake.set_delay_us(10000);
  fake.clear_log();
  WindowProbe(fx->win).scan().start_scan();
  std::vector<double> seen;
  ASSERT_TRUE(wait_until([&] {
    const double f = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(WindowProbe(fx->win).widget("scan-progress")));
    // Only records changed fractions while busy. At least three distinct, non-decreasing values
    // show the bar moving with the bytes read.
    if (WindowProbe(fx->win).scan().busy() && (seen.empty() || seen.back() != f)) seen.push_back(f);
    return !WindowProbe(fx->win).scan().busy();
  }));
  fake.set_delay_us(0);
  EXPECT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_FALSE(WindowProbe(fx->win).scan_pulsing());
}

}  // namespace
