// Page clean-up on a real window: Straighten, the fine rotation popover,
// Remove blank pages, and the clean-up of pages arriving from a scanner (the
// fake libsane serves them).
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "scanner/controllers/cleanup_controller.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/image/cleanup.h"
#include "scanner/image/ops.h"
#include "scanner/ui/page_bar.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "support/fake_sane_control.h"
#include "support/gui_util.h"
#include "support/test_pages.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

using namespace testing_gui;
using scanner::ImagePtr;
using scanner::ScannerWindow;

constexpr int kDpi = 150;

// Built once on first use and shared by every test, so a test can compare the page's ImagePtr with
// it by pointer to tell whether an edit replaced the image. The text page is turned by 3 degrees
// and made gray, so straightening should bring its measured skew to about 0.
const ImagePtr& skewed_text() {
  static const ImagePtr page = scanner::to_gray(scanner::rotate_angle(scanner::test::text_page(kDpi), 3.0));
  return page;
}

// Cached like skewed_text: a blank page with noise level 6, made gray. It has no text lines for
// Straighten to measure, and it counts as blank both for removal and for skipping on arrival.
const ImagePtr& blank_sheet() {
  static const ImagePtr page = scanner::to_gray(scanner::test::add_noise(scanner::test::blank_page(kDpi), 6));
  return page;
}

// Depth-first search for the first GtkButton whose label equals label. g_strcmp0 lets buttons with
// no label be compared without a null dereference. Returns nullptr when nothing matches.
GtkWidget* find_button(GtkWidget* root, const char* label) {
  if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(root)), label) == 0) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = find_button(c, label)) return found;
  return nullptr;
}

class Cleanup : public ::testing::Test {
 protected:
  // Destroys any alert dialog a test left open, such as the Remove blank pages confirmation. It
  // then pumps the loop so the destruction is handled before the fixture's members are torn down.
  void TearDown() override {
    for (scanner::AlertDialog* d : open_dialogs()) gtk_window_destroy(GTK_WINDOW(d));
    pump();
  }

  // Names each image "pageN", where N is the batch size before the append, so four images become
  // page0 to page3. The blank-page test relies on those names. The first page is then selected, so
  // callers must pass at least one image.
  void add_pages(std::vector<ImagePtr> images) {
    for (ImagePtr& image : images) probe.batch().append("page" + std::to_string(probe.batch().size()), image);
    probe.pagelist().select(0);
    pump();
    ASSERT_EQ(probe.workspace().selected(), 0);
  }

  // Looks up the page record through the current selection, so it is only valid while a page is
  // selected; add_pages makes sure one is.
  const scanner::Page& page() { return probe.batch().page(probe.workspace().selected()); }
  // The selected page's image (held in memory while on show).
  ImagePtr image() { return probe.batch().image(probe.workspace().selected()); }
  // Straighten stays disabled while its job runs, so tests poll this to know the result has been
  // applied or dropped.
  bool straighten_enabled() { return probe.action_enabled("cleanup.straighten"); }
  // As the key or menu entry would; true when the action was enabled.
  bool activate(const char* action) { return probe.activate(action); }

  scanner::PageBar& bar() { return probe.page_bar(); }
  // Setting the adjustment works like dragging the slider; the value is in degrees.
  void set_angle(double degrees) { gtk_adjustment_set_value(bar().fine_adjustment(), degrees); }
  bool fine_active() { return probe.cleanup().fine_running(); }
  // Pops up the fine-rotation popover and asserts the cleanup controller's session started;
  // set_angle is only meaningful after this.
  void open_fine() {
    gtk_menu_button_popup(GTK_MENU_BUTTON(bar().fine_button()));
    pump();
    ASSERT_TRUE(fine_active());
  }

  WindowFixture fx{/*mock=*/true, /*present=*/true};
  // Initialised after fx because members are built in declaration order, and the probe reads fx's
  // window.
  WindowProbe probe = fx.probe();
};

// ---------------------------------------------------------------- straighten

TEST_F(Cleanup, StraightenLevelsTheSkewedPageAsOneUndoStep) {
  add_pages({skewed_text()});
  // Straightening runs in the background. Its action turns off at once and comes back on only when
  // the result has landed, which is what the next two lines rely on.
  activate("cleanup.straighten");
  EXPECT_FALSE(straighten_enabled());  // one at a time
  ASSERT_TRUE(wait_until([&] { return straighten_enabled(); }));

  // Pointer inequality shows the page now holds a new image object.
  ASSERT_NE(image(), skewed_text());
  const std::optional<double> left = scanner::detect_skew(image());
  ASSERT_TRUE(left.has_value());
  // The page was turned 3 degrees; after straightening, the measured skew must be within 0.2
  // degrees of level.
  EXPECT_NEAR(*left, 0.0, 0.2);
  EXPECT_EQ(probe.preview().get_image(), image());
  // A successful straighten adds exactly one undo entry and raises no toast.
  EXPECT_EQ(page().undo_stack.size(), 1u);
  EXPECT_TRUE(sensitive(probe.widget("page-undo")));
  EXPECT_TRUE(fx.toasts.empty());

  probe.activate("page.undo");
  // Undo hands back the very object that was replaced, so pointer equality holds.
  EXPECT_EQ(image(), skewed_text());
}

TEST_F(Cleanup, StraightenTellsWhenThereIsNothingToGoBy) {
  // Page 0 has nothing to measure. Page 1, the form page, is expected to measure as already level.
  add_pages({blank_sheet(), scanner::test::form_page(kDpi)});
  activate("cleanup.straighten");
  ASSERT_TRUE(wait_until([&] { return straighten_enabled(); }));
  // With nothing to go by, the image object, the history and the toast list show that nothing was
  // changed.
  EXPECT_EQ(image(), blank_sheet());
  EXPECT_TRUE(page().undo_stack.empty());
  EXPECT_EQ(fx.toasts, (std::vector<std::string>{"No text lines found to straighten by"}));

  probe.pagelist().select(1);
  pump();
  // Kept by pointer to show the image object is not replaced.
  const ImagePtr level = image();
  activate("cleanup.straighten");
  ASSERT_TRUE(wait_until([&] { return straighten_enabled(); }));
  EXPECT_EQ(image(), level);
  EXPECT_TRUE(page().undo_stack.empty());
  // back(), because the toast list still holds the first message.
  EXPECT_EQ(fx.toasts.back(), "The page is already straight");
}

TEST_F(Cleanup, StraightenWithoutAPageIsOffAndDoesNothing) {
  EXPECT_FALSE(straighten_enabled());
  // With no selected page the action is disabled, so activation reports false and nothing is
  // shown.
  EXPECT_FALSE(activate("cleanup.straighten"));
  pump();
  EXPECT_TRUE(fx.toasts.empty());
  add_pages({skewed_text()});
  EXPECT_TRUE(straighten_enabled());
}

TEST_F(Cleanup, AnEditMadeWhileStraighteningWins) {
  add_pages({skewed_text()});
  activate("cleanup.straighten");
  // The rotate runs while the straightening worker is still busy. The worker's later result must
  // then be dropped instead of overwriting the rotated image.
  probe.activate("page.rotate-cw");  // lands before the worker's result
  const ImagePtr turned = image();
  ASSERT_TRUE(wait_until([&] { return straighten_enabled(); }));
  EXPECT_EQ(image(), turned);
  // Only the rotate's entry exists; the dropped straighten left no history.
  EXPECT_EQ(page().undo_stack.size(), 1u);
}

// ---------------------------------------------------------------- fine rotation

TEST_F(Cleanup, FineRotationTurnsThePreviewAtOnceAndThePageWhenTheSliderRests) {
  const ImagePtr base = skewed_text();
  add_pages({base});
  open_fine();
  GtkAdjustment* adj = bar().fine_adjustment();
  // The slider spans -15 to 15 degrees in steps of 0.1.
  EXPECT_EQ(gtk_adjustment_get_lower(adj), -15.0);
  EXPECT_EQ(gtk_adjustment_get_upper(adj), 15.0);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_step_increment(adj), 0.1);

  // Snapshot used later to check that applying the turned page did not rebuild the preview.
  const unsigned gen = probe.preview().preview_generation();
  set_angle(2.5);
  EXPECT_EQ(probe.preview().view_rotation(), 2.5);  // the preview turns at once ...
  EXPECT_EQ(image(), base);                  // ... the page only later
  ASSERT_TRUE(wait_until([&] { return image() != base; }));
  // Width and height are compared with base turned directly by 2.5 degrees, which checks the angle
  // that was applied.
  const ImagePtr expected = scanner::rotate_angle(base, 2.5);
  EXPECT_EQ(image()->width(), expected->width());
  EXPECT_EQ(image()->height(), expected->height());
  EXPECT_EQ(probe.preview().preview_generation(), gen);  // the stand-in stays while the popover is open

  // The next angle is applied to base again, not to first. The width matches base turned by -1,
  // and the history still has a single entry.
  const ImagePtr first = image();
  set_angle(-1.0);
  ASSERT_TRUE(wait_until([&] { return image() != first; }));
  EXPECT_EQ(image()->width(), scanner::rotate_angle(base, -1.0)->width());
  EXPECT_EQ(page().undo_stack.size(), 1u);  // one edit, one step

  // Reset turns back to the page as it was.
  GtkWidget* reset = find_button(GTK_WIDGET(bar().fine_popover()), "Reset");
  ASSERT_NE(reset, nullptr);
  g_signal_emit_by_name(reset, "clicked");
  // Reset sets the slider to 0 at once; the page then returns to the very base object.
  EXPECT_EQ(gtk_adjustment_get_value(adj), 0.0);
  ASSERT_TRUE(wait_until([&] { return image() == base; }));

  set_angle(0.7);
  ASSERT_TRUE(wait_until([&] { return image() != base; }));
  // Closing the popover ends the session: the view rotation drops to 0 and the preview shows the
  // turned page itself.
  gtk_popover_popdown(bar().fine_popover());
  pump();
  EXPECT_FALSE(fine_active());
  EXPECT_EQ(probe.preview().view_rotation(), 0.0);
  EXPECT_EQ(probe.preview().get_image(), image());
  EXPECT_EQ(page().undo_stack.size(), 1u);
  // Undo returns to base, so the whole session, with several angles and a reset, was one step.
  probe.activate("page.undo");
  EXPECT_EQ(image(), base);
}

TEST_F(Cleanup, ClosingThePopoverStillAppliesTheLastAngle) {
  const ImagePtr base = skewed_text();
  add_pages({base});
  open_fine();
  set_angle(-3.0);
  // The pending angle must still be applied when the session ends early.
  gtk_popover_popdown(bar().fine_popover());  // before the slider has rested
  // The waiting is needed because applying the angle can finish after the popdown.
  ASSERT_TRUE(wait_until([&] { return !fine_active(); }));
  EXPECT_EQ(image()->width(), scanner::rotate_angle(base, -3.0)->width());
  const std::optional<double> left = scanner::detect_skew(image());
  ASSERT_TRUE(left.has_value());
  EXPECT_NEAR(*left, 0.0, 0.2);  // -3 undoes the page's own 3
  EXPECT_EQ(probe.preview().view_rotation(), 0.0);
  EXPECT_EQ(probe.preview().get_image(), image());
}

TEST_F(Cleanup, CtrlLWithThePopoverOpenClosesItAndStraightens) {
  add_pages({skewed_text()});
  open_fine();
  activate("cleanup.straighten");
  // Activating Straighten hides the popover right away.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(bar().fine_popover())));
  ASSERT_TRUE(wait_until([&] { return straighten_enabled(); }));
  EXPECT_NE(image(), skewed_text());
  EXPECT_EQ(probe.preview().get_image(), image());
  // Only the straighten is in the history; the open fine-rotation session added nothing.
  EXPECT_EQ(page().undo_stack.size(), 1u);
}

TEST_F(Cleanup, OpeningAndClosingLeavesNoUndoEntry) {
  add_pages({skewed_text()});
  open_fine();
  gtk_popover_popdown(bar().fine_popover());
  pump();
  // With the slider left at 0, the image object and the empty history are unchanged.
  EXPECT_EQ(image(), skewed_text());
  EXPECT_TRUE(page().undo_stack.empty());
}

// ---------------------------------------------------------------- blank pages

TEST_F(Cleanup, RemoveBlankPagesAsksWithTheCountAndRemovesThem) {
  const ImagePtr text = scanner::to_gray(scanner::test::text_page(kDpi));
  const ImagePtr dusty = scanner::to_gray(scanner::test::add_dust(scanner::test::blank_page(kDpi), 200));
  // The four pages are a text page, a noisy blank page, a page showing only a page number, and a
  // blank page with 200 dust specks. The count of 2 and the survivors below show that the blank
  // and dusty pages go and the page-number page stays.
  add_pages({text, blank_sheet(), scanner::test::page_number_page(kDpi), dusty});

  activate("cleanup.remove-blank-pages");
  // The dialog only appears after detection finishes, so the test waits for it.
  ASSERT_TRUE(wait_until([&] { return open_dialogs().size() == 1; }));
  scanner::AlertDialog* dialog = open_dialogs().front();
  EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "Remove blank pages");
  EXPECT_STREQ(adw_message_dialog_get_body(dialog), "Found 2 blank pages. Remove them from the batch?");
  scanner::alert_dialog_respond(dialog, "cancel");
  // After a cancel response the test destroys the dialog itself, and all four pages remain.
  gtk_window_destroy(GTK_WINDOW(dialog));
  pump();
  EXPECT_EQ(probe.batch().size(), 4);

  activate("cleanup.remove-blank-pages");
  ASSERT_TRUE(wait_until([&] { return open_dialogs().size() == 1; }));
  dialog = open_dialogs().front();
  scanner::alert_dialog_respond(dialog, "remove");
  pump();
  ASSERT_EQ(probe.batch().size(), 2);
  EXPECT_EQ(probe.batch().image(0), text);
  // The survivors are page0 and page2, so page1 and page3 were removed and the page list follows.
  EXPECT_EQ(probe.batch().page(1).name, "page2");
  EXPECT_EQ(probe.pagelist().count(), 2);
  EXPECT_EQ(fx.toasts.back(), "Deleted 2 pages");
}

TEST_F(Cleanup, RemoveBlankPagesSaysWhenThereAreNone) {
  // First run with an empty batch. The second run has only a text page. Each run gives the same
  // toast, and neither opens a dialog.
  activate("cleanup.remove-blank-pages");
  pump();
  add_pages({skewed_text()});
  activate("cleanup.remove-blank-pages");
  ASSERT_TRUE(wait_until([&] { return fx.toasts.size() == 2; }));
  EXPECT_EQ(fx.toasts, (std::vector<std::string>{"No blank pages found", "No blank pages found"}));
  EXPECT_TRUE(open_dialogs().empty());
}

// ---------------------------------------------------------------- arriving pages

constexpr const char* kDevice = "fake:cleanup";

class Arrival : public ::testing::Test {
 public:
  scanner::Settings& settings() { return fx.probe().workspace().settings; }
  scanner::Batch& batch() { return fx.probe().batch(); }

 protected:
  // Registers the fake device and waits for the fixture's first device listing. It then runs the
  // loop for 200 ms and hands the listing straight to the scan controller, so scan.start is
  // enabled without waiting for the monitor's next poll.
  void SetUp() override {
    fake.reset();
    fake.add_device(kDevice, "Acme", "Sheetfed");
    ASSERT_TRUE(fx.scanners->wait_for_calls(1));
    run_for(std::chrono::milliseconds(200));
    fx.scanners->set({device(kDevice, "Sheetfed")});
    WindowProbe(fx.win).scan().apply_devices({device(kDevice, "Sheetfed")});
    ASSERT_TRUE(WindowProbe(fx.win).action_enabled("scan.start"));
  }

  // Queues one last frame of 8-bit gray pixels whose bytes per line equal the width, so there is
  // one byte per pixel and no padding. Earlier frames are cleared first, so a scan returns only
  // this page.
  void serve(const ImagePtr& grey) {
    fake.clear_frames(kDevice);
    fake.add_frame(kDevice, SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, grey->width(), grey->width(), grey->height(), 8},
                   grey->data(), grey->size_bytes());
  }

  // Waits until the controller is no longer busy, that is, until the scanned page has been
  // handled.
  void scan() {
    WindowProbe(fx.win).scan().start_scan();
    ASSERT_TRUE(wait_until([&] { return !WindowProbe(fx.win).scan().busy(); }));
  }

  // Declared before fx, so the fake library is loaded before the window fixture is built.
  FakeSane& fake = FakeSane::load();
  WindowFixture fx;
};

TEST_F(Arrival, SkipBlankPagesLeavesThemOutWithAToast) {
  settings().resolution = kDpi;
  settings().skip_blank_pages = true;
  serve(blank_sheet());
  scan();
  EXPECT_TRUE(batch().empty());
  // The skipped page leaves the batch empty; scanning stays possible, but saving has nothing to
  // export.
  EXPECT_EQ(fx.toasts.back(), "Skipped 1 blank page");
  EXPECT_TRUE(WindowProbe(fx.win).action_enabled("scan.start"));
  EXPECT_FALSE(WindowProbe(fx.win).action_enabled("export.save"));

  settings().skip_blank_pages = false;
  scan();
  EXPECT_EQ(batch().size(), 1);
}

TEST_F(Arrival, StraightenAutomaticallyLevelsAndUndoGivesTheScan) {
  settings().resolution = kDpi;
  settings().straighten_automatically = true;
  // A page with text passes the blank check, so it is kept and straightened.
  settings().skip_blank_pages = true;  // a page with text is kept
  serve(skewed_text());
  scan();
  ASSERT_EQ(batch().size(), 1);
  const scanner::Page& page = batch().page(0);
  const std::optional<double> left = scanner::detect_skew(batch().image(0));
  ASSERT_TRUE(left.has_value());
  EXPECT_NEAR(*left, 0.0, 0.2);
  // Straightening on arrival is one undo entry, and that entry holds the page as scanned.
  ASSERT_EQ(page.undo_stack.size(), 1u);
  EXPECT_EQ(page.undo_stack[0].image->width(), skewed_text()->width());
  const ImagePtr scanned = page.undo_stack[0].image->load();
  // A byte-for-byte match shows the undo entry holds exactly the pixels the fake served.
  EXPECT_EQ(std::memcmp(scanned->data(), skewed_text()->data(), skewed_text()->size_bytes()), 0);
}

}  // namespace
