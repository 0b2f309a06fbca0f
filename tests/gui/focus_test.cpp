// The keyboard focus never falls off the window: when the focused button
// turns insensitive or hides, focus moves to the preview or the grid.
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"

#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "support/gui_util.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/page_bar.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

using namespace testing_gui;
using scanner::ScannerWindow;

// Builds a uniform page of the given size in the one-channel Gray8 kind, filled from the single
// byte, so grey(40, 30) gives a 40×30 page at level 180.
scanner::ImagePtr grey(int w, int h) {
  const std::uint8_t value = 180;
  return scanner::Image::filled(w, h, scanner::PixelKind::Gray8, &value);
}

class Focus : public ::testing::Test {
 protected:
  // Each test waits until the presented window is mapped, so focus grabs and focus checks run
  // against a shown window.
  void SetUp() override {
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->window())); }));
  }

  void add_selected_page() {
    add_page(w, "page", grey(40, 30));
    // The page just appended has index size minus one, so on an empty batch the first call selects
    // index 0.
    testing_gui::WindowProbe(w).pagelist().select(testing_gui::WindowProbe(w).batch().size() - 1);
    pump();
  }

  // Fails the test unless the grab succeeds and the window then reports exactly this widget as
  // focused, so each later expectation starts from a known focus.
  void focus(GtkWidget* widget) {
    ASSERT_TRUE(gtk_widget_grab_focus(widget));
    ASSERT_EQ(focus_of(w), widget);
  }

  bool on_preview() { return focus_of(w) == testing_gui::WindowProbe(w).preview().widget(); }
  // Counts the grid itself or any descendant, such as a cell, as in the grid; a null focus counts
  // as outside it.
  bool in_grid() {
    GtkWidget* f = focus_of(w);
    return f && (f == testing_gui::WindowProbe(w).pagelist().grid() || gtk_widget_is_ancestor(f, testing_gui::WindowProbe(w).pagelist().grid()));
  }

  // Declared before w, so fx is built first and w can copy its window pointer during member
  // initialisation.
  WindowFixture fx{/*mock=*/true, /*present=*/true};
  ScannerWindow* w = fx.win;
};

TEST_F(Focus, UndoAtTheEndOfHistoryHandsFocusToThePreview) {
  add_selected_page();
  // One rotation leaves one undo step, so a single click on Undo empties the history and turns the
  // focused button insensitive.
  testing_gui::WindowProbe(w).activate("page.rotate-cw");
  focus(testing_gui::WindowProbe(w).widget("page-undo"));
  g_signal_emit_by_name(testing_gui::WindowProbe(w).widget("page-undo"), "clicked");
  pump();
  ASSERT_FALSE(sensitive(testing_gui::WindowProbe(w).widget("page-undo")));
  // The streamed type name shows where focus went when the check fails.
  EXPECT_TRUE(on_preview()) << G_OBJECT_TYPE_NAME(focus_of(w));
}

TEST_F(Focus, CropApplyAndCancelKeepFocusOnThePreview) {
  add_selected_page();
  focus(testing_gui::WindowProbe(w).widget("page-crop"));
  g_signal_emit_by_name(testing_gui::WindowProbe(w).widget("page-crop"), "clicked");
  pump();
  ASSERT_TRUE(testing_gui::WindowProbe(w).preview().is_crop_mode());
  EXPECT_TRUE(on_preview());

  // Cancel and Apply hide as they leave crop mode.
  focus(testing_gui::WindowProbe(w).widget("page-cancel-crop"));
  // The focused Cancel hides as crop mode ends, so focus has to move to the preview.
  g_signal_emit_by_name(testing_gui::WindowProbe(w).widget("page-cancel-crop"), "clicked");
  pump();
  ASSERT_FALSE(testing_gui::WindowProbe(w).preview().is_crop_mode());
  EXPECT_TRUE(on_preview());

  g_signal_emit_by_name(testing_gui::WindowProbe(w).widget("page-crop"), "clicked");
  // Crop is clicked without focusing it; Apply only shows once crop mode is entered, hence the
  // wait before focusing it.
  ASSERT_TRUE(wait_until([&] { return visible(testing_gui::WindowProbe(w).widget("page-apply-crop")); }));
  focus(testing_gui::WindowProbe(w).widget("page-apply-crop"));
  g_signal_emit_by_name(testing_gui::WindowProbe(w).widget("page-apply-crop"), "clicked");
  pump();
  ASSERT_FALSE(testing_gui::WindowProbe(w).preview().is_crop_mode());
  EXPECT_TRUE(on_preview());
}

TEST_F(Focus, ScanTurningOffDuringAScanHandsFocusToTheGridOrThePreview) {
  GtkWidget* scan = nullptr;
  // Finds the scan button by its action name; if several buttons match, the last one found wins.
  for (GtkWidget* button : descendants(GTK_WIDGET(w->window()), GTK_TYPE_BUTTON))
    if (g_strcmp0(gtk_actionable_get_action_name(GTK_ACTIONABLE(button)), "scan.start") == 0) scan = button;
  ASSERT_NE(scan, nullptr);
  testing_gui::WindowProbe(w).workspace().settings.resolution = 75;

  // No page yet: the grid takes the focus.
  focus(scan);
  g_signal_emit_by_name(scan, "clicked");
  // Checked right after the click, before pumping, so the button turns off while a scan is
  // running.
  ASSERT_TRUE(WindowProbe(w).scan().busy());
  pump();
  EXPECT_TRUE(in_grid()) << G_OBJECT_TYPE_NAME(focus_of(w));
  // The first scan must finish, within 60 seconds, before the second one starts with a page on
  // show.
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }, std::chrono::seconds(60)));

  // With a page on show, the preview does.
  ASSERT_EQ(stack_child(w), "preview");
  focus(scan);
  g_signal_emit_by_name(scan, "clicked");
  pump();
  EXPECT_TRUE(on_preview());
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }, std::chrono::seconds(60)));
}

TEST_F(Focus, EscapeThatHidesThePreviewHandsFocusToTheGrid) {
  add_selected_page();
  add_selected_page();
  focus(testing_gui::WindowProbe(w).preview().widget());
  EXPECT_TRUE(testing_gui::WindowProbe(w).press_key(GDK_KEY_Escape));
  pump();
  // Escape on the focused preview switches the stack to "empty", hiding the widget that held
  // focus.
  ASSERT_EQ(stack_child(w), "empty");
  EXPECT_TRUE(in_grid());
}

TEST_F(Focus, AFocusChangeByTheUserIsLeftAlone) {
  add_selected_page();
  focus(testing_gui::WindowProbe(w).widget("page-rotate-cw"));
  focus(testing_gui::WindowProbe(w).widget("page-crop"));  // Tab from one live button to another
  // Pumping runs any pending focus handoff; both buttons stay live, so focus must stay where it
  // was put.
  pump();
  EXPECT_EQ(focus_of(w), testing_gui::WindowProbe(w).widget("page-crop"));
}

TEST_F(Focus, TheGridFocusesTheSelectedPageItself) {
  for (int i = 0; i < 3; ++i) add_page(w, "p" + std::to_string(i), grey(20, 20));
  testing_gui::WindowProbe(w).pagelist().select(2);
  pump();
  // The grid must be mapped before it is asked to focus the selected cell.
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(testing_gui::WindowProbe(w).pagelist().grid()); }));
  testing_gui::WindowProbe(w).pagelist().focus_selected();
  GtkWidget* cell = focus_of(w);
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(gtk_widget_is_ancestor(cell, testing_gui::WindowProbe(w).pagelist().grid()));
  // The focused cell shows the selected page's name.
  std::vector<std::string> texts = label_texts(cell);
  // The name may sit in any label under the cell, so all of its label texts are searched.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "p2"), texts.end());
}

}  // namespace
