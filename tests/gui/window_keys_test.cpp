// Real key presses and clicks from the X server (xdotool) on the window:
// one Escape after a click on Crop or Cancel does its job, keys typed into
// a dialog's entry edit the text instead of running window commands, the
// grid's keyboard position follows the selection, the page menu opens from
// the keyboard, single letters run page commands, and a drop-down opens on
// its current entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "scanner/controllers/scan_controller.h"
#include "scanner/ui/page_bar.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "scanner/ui/accels.h"

namespace {

using namespace testing_gui;
using scanner::ScannerWindow;

class WindowKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner::set_accels(fx.app);
    const std::uint8_t value = 230;
    for (const char* name : {"one", "two"}) add_page(w, name, scanner::Image::filled(300, 400, scanner::PixelKind::Gray8, &value));
    testing_gui::WindowProbe(w).pagelist().select(1);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_width(testing_gui::WindowProbe(w).widget("page-crop")) > 0 && testing_gui::WindowProbe(w).preview().has_preview(); }));
    // Clicks aim at where the buttons are drawn: the split must have
    // settled at half the width the window manager gave the window.
    ASSERT_TRUE(wait_until([&] {
      return gtk_paned_get_position(GTK_PANED(testing_gui::WindowProbe(w).widget("paned"))) == gtk_widget_get_width(GTK_WIDGET(w->window())) / 2;
    }));
    ASSERT_TRUE(wait_for_frame(GTK_WIDGET(w->window())));
    focus_window(w->window());
  }
  void TearDown() override {
    for (GtkWindow* dialog : visible_toplevels(ADW_TYPE_MESSAGE_DIALOG)) gtk_window_destroy(dialog);
    pump();
  }

  // Keys and clicks go through this test's own X screen, to the window the
  // window manager has made active, as a user's would.
  static void focus_window(GtkWindow* window) {
    ASSERT_TRUE(wait_drawn(window));
    ASSERT_TRUE(screen().activate(x_window(window)));
    ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(window); }));
  }
  // A real click in the middle of `widget`.
  void click(GtkWidget* widget) {
    graphene_point_t in = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(widget)) / 2,
                                              float(gtk_widget_get_height(widget)) / 2);
    graphene_point_t out;
    ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(w->window()), &in, &out));
    ASSERT_TRUE(screen().click(x_window(w->window()), int(out.x), int(out.y)));
  }
  // Real key presses into `window` (the main window when null).
  void key(const std::string& keys, GtkWindow* window = nullptr) {
    ASSERT_TRUE(screen().key(x_window(window ? window : w->window()), keys)) << keys;
  }

  WindowFixture fx{/*mock=*/true, /*present=*/true};
  ScannerWindow* w = fx.win;
};

TEST_F(WindowKeys, OneEscapeAfterAClickOnCropLeavesCropMode) {
  click(testing_gui::WindowProbe(w).widget("page-crop"));
  ASSERT_TRUE(wait_until([&] { return testing_gui::WindowProbe(w).preview().is_crop_mode(); }));
  EXPECT_EQ(focus_of(w), testing_gui::WindowProbe(w).preview().widget());
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return !testing_gui::WindowProbe(w).preview().is_crop_mode(); }, std::chrono::seconds(3)));
  EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), 1);  // that Escape only left crop mode
}

TEST_F(WindowKeys, EscapeIsTheWindowsEvenWithAToastOnShow) {
  // libadwaita's toasts take Escape for themselves when they can.
  click(testing_gui::WindowProbe(w).widget("page-crop"));
  ASSERT_TRUE(wait_until([&] { return testing_gui::WindowProbe(w).preview().is_crop_mode(); }));
  testing_gui::WindowProbe(w).workspace().tell("Something happened");
  ASSERT_TRUE(wait_until([&] {
    const std::vector<std::string> texts = label_texts(GTK_WIDGET(ADW_TOAST_OVERLAY(testing_gui::WindowProbe(w).widget("toasts"))));
    return std::find(texts.begin(), texts.end(), "Something happened") != texts.end();
  }));
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return !testing_gui::WindowProbe(w).preview().is_crop_mode(); }, std::chrono::seconds(3)));
}

TEST_F(WindowKeys, OneEscapeAfterAClickOnCancelClearsTheSelection) {
  click(testing_gui::WindowProbe(w).widget("page-crop"));
  ASSERT_TRUE(wait_until([&] { return testing_gui::WindowProbe(w).preview().is_crop_mode() && gtk_widget_get_width(testing_gui::WindowProbe(w).widget("page-cancel-crop")) > 0; }));
  click(testing_gui::WindowProbe(w).widget("page-cancel-crop"));
  ASSERT_TRUE(wait_until([&] { return !testing_gui::WindowProbe(w).preview().is_crop_mode(); }));
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return testing_gui::WindowProbe(w).workspace().selected() == -1; }, std::chrono::seconds(3)));
  EXPECT_EQ(stack_child(w), "empty");
}

TEST_F(WindowKeys, ArrowsThenEnterCropThePageByKeyboard) {
  click(testing_gui::WindowProbe(w).widget("page-crop"));
  ASSERT_TRUE(wait_until([&] { return testing_gui::WindowProbe(w).preview().crop_selection().has_value(); }));
  // The blank page starts wholly selected; two steps in from the corner.
  key("shift+Left shift+Left shift+Up");
  ASSERT_TRUE(wait_until([&] { return testing_gui::WindowProbe(w).preview().crop_selection()->bottom < 400; }));
  key("Return");
  ASSERT_TRUE(wait_until([&] { return !testing_gui::WindowProbe(w).preview().is_crop_mode(); }));
  EXPECT_EQ(testing_gui::WindowProbe(w).batch().page(1).image->width(), 294);  // 300 less two steps of 1 %
  EXPECT_EQ(testing_gui::WindowProbe(w).batch().page(1).image->height(), 396);
  EXPECT_EQ(testing_gui::WindowProbe(w).batch().page(1).undo_stack.size(), 1u);
}

TEST_F(WindowKeys, DeleteAndCtrlZInTheRenameEntryEditTheText) {
  key("F2");
  ASSERT_TRUE(wait_until([&] { return visible_toplevels(ADW_TYPE_MESSAGE_DIALOG).size() == 1; }));
  GtkWindow* dialog = visible_toplevels(ADW_TYPE_MESSAGE_DIALOG)[0];
  focus_window(dialog);
  std::vector<GtkWidget*> entries = descendants(GTK_WIDGET(dialog), GTK_TYPE_ENTRY);
  ASSERT_EQ(entries.size(), 1u);
  GtkEditable* entry = GTK_EDITABLE(entries[0]);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_has_focus(GTK_WIDGET(gtk_editable_get_delegate(entry))); }));
  key("Home Delete", dialog);
  ASSERT_TRUE(wait_until([&] { return std::string(gtk_editable_get_text(entry)) == "wo"; }));
  key("ctrl+z", dialog);  // the entry's own undo
  ASSERT_TRUE(wait_until([&] { return std::string(gtk_editable_get_text(entry)) == "two"; }));
  EXPECT_EQ(testing_gui::WindowProbe(w).batch().size(), 2);
  EXPECT_EQ(visible_toplevels(ADW_TYPE_MESSAGE_DIALOG).size(), 1u);  // no delete dialog on top
  key("Escape", dialog);
  ASSERT_TRUE(wait_until([&] { return visible_toplevels(ADW_TYPE_MESSAGE_DIALOG).empty(); }));
  EXPECT_EQ(testing_gui::WindowProbe(w).batch().page(1).name, "two");
}

// The grid's page menu (a popover parented to the grid) is on show.
bool page_menu_open(ScannerWindow* w) {
  for (GtkWidget* menu : descendants(testing_gui::WindowProbe(w).pagelist().grid(), GTK_TYPE_POPOVER_MENU))
    if (gtk_widget_get_mapped(menu)) return true;
  return false;
}

bool focus_in(ScannerWindow* w, GtkWidget* widget) {
  GtkWidget* focus = focus_of(w);
  return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

TEST_F(WindowKeys, FirstLeftAfterAScanGoesFromTheNewPage) {
  WindowProbe probe(w);
  GtkWidget* grid = probe.pagelist().grid();
  probe.pagelist().select(0);
  probe.pagelist().focus_selected();
  ASSERT_TRUE(wait_until([&] { return focus_in(w, grid); }));
  ASSERT_TRUE(wait_until([&] { return probe.action_enabled("scan.start"); }));
  key("ctrl+shift+s");
  ASSERT_TRUE(wait_until([&] { return probe.batch().size() == 3 && probe.workspace().selected() == 2; },
                         std::chrono::seconds(60)));
  ASSERT_TRUE(wait_until([&] { return !probe.scan().busy(); }, std::chrono::seconds(60)));
  key("Left");
  EXPECT_TRUE(wait_until([&] { return probe.workspace().selected() == 1; }, std::chrono::seconds(3)))
      << "selected: " << probe.workspace().selected();
}

TEST_F(WindowKeys, TheGridIsOneTabStop) {
  WindowProbe probe(w);
  GtkWidget* grid = probe.pagelist().grid();
  probe.pagelist().select(0);  // a page with another after it
  probe.pagelist().focus_selected();
  ASSERT_TRUE(wait_until([&] { return focus_in(w, grid); }));
  key("Tab");
  ASSERT_TRUE(wait_until([&] { return !focus_in(w, grid); })) << "Tab went to the next page";
  key("shift+Tab");
  ASSERT_TRUE(wait_until([&] { return focus_in(w, grid); }));
  // Back on the selected page: Right goes to the page after it.
  key("Right");
  EXPECT_TRUE(wait_until([&] { return probe.workspace().selected() == 1; }, std::chrono::seconds(3)));
}

TEST_F(WindowKeys, ShiftF10AndTheMenuKeyOpenThePageMenu) {
  WindowProbe probe(w);
  probe.pagelist().focus_selected();
  ASSERT_TRUE(wait_until([&] { return focus_in(w, probe.pagelist().grid()); }));
  for (const char* keys : {"shift+F10", "Menu"}) {
    key(keys);
    ASSERT_TRUE(wait_until([&] { return page_menu_open(w); })) << keys;
    EXPECT_EQ(probe.workspace().selected(), 1) << keys;  // for the focused page
    key("Escape");
    ASSERT_TRUE(wait_until([&] { return !page_menu_open(w); })) << keys;
  }
}

TEST_F(WindowKeys, SingleLettersCropAndOpenContrastAndFineRotation) {
  WindowProbe probe(w);
  gtk_widget_grab_focus(probe.preview().widget());
  key("c");
  ASSERT_TRUE(wait_until([&] { return probe.preview().is_crop_mode(); }));
  key("Escape");
  ASSERT_TRUE(wait_until([&] { return !probe.preview().is_crop_mode(); }));
  struct Case {
    const char* keys;
    GtkPopover* popover;
  };
  for (const Case& c : {Case{"b", probe.page_bar().contrast_popover()}, Case{"r", probe.page_bar().fine_popover()}}) {
    key(c.keys);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(c.popover)); })) << c.keys;
    key("Escape");
    ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(c.popover)); })) << c.keys;
  }
  EXPECT_EQ(probe.workspace().selected(), 1);  // none of it touched the choice
}

TEST_F(WindowKeys, ADropDownOpensOnItsCurrentEntry) {
  WindowProbe probe(w);
  probe.scan().apply_devices({device("a", "Alpha"), device("b", "Beta"), device("c", "Gamma")});
  auto* choice = GTK_DROP_DOWN(probe.widget("scanner-choice"));
  gtk_drop_down_set_selected(choice, 1);
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_width(GTK_WIDGET(choice)) > 0; }));
  ASSERT_TRUE(wait_for_frame(GTK_WIDGET(w->window())));
  click(GTK_WIDGET(choice));
  // The focus is on Beta's row, the selected one.
  ASSERT_TRUE(wait_until([&] {
    GtkWidget* focus = focus_of(w);
    return focus && gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER) &&
           (gtk_widget_get_state_flags(focus) & GTK_STATE_FLAG_SELECTED);
  })) << (focus_of(w) ? G_OBJECT_TYPE_NAME(focus_of(w)) : "no focus");
  key("Down Return");
  EXPECT_TRUE(wait_until([&] { return gtk_drop_down_get_selected(choice) == 2; }));
}

}  // namespace
