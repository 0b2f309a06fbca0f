// The window frame on a real window: initial state, Escape, closing,
// toasts, the first split and the end of the window.
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"

#include <algorithm>

#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "support/gui_util.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/page_bar.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

using namespace testing_gui;
using scanner::ScannerWindow;

std::vector<GtkWidget*> editing_buttons(ScannerWindow* w) {
  return {testing_gui::WindowProbe(w).widget("page-undo"),     testing_gui::WindowProbe(w).widget("page-redo"), testing_gui::WindowProbe(w).widget("page-rotate-cw"),   testing_gui::WindowProbe(w).widget("page-rotate-ccw"),
          testing_gui::WindowProbe(w).widget("page-autocrop"), testing_gui::WindowProbe(w).widget("page-crop"), testing_gui::WindowProbe(w).widget("page-contrast"), testing_gui::WindowProbe(w).widget("page-delete")};
}

scanner::ImagePtr grey_image() {
  const std::uint8_t value = 200;
  return scanner::Image::filled(40, 60, scanner::PixelKind::Gray8, &value);
}

void add_page(ScannerWindow* w, const std::string& name) {
  scanner::ImagePtr image = grey_image();
  testing_gui::WindowProbe(w).batch().append(name, image);
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(WindowFrame, InitialStateWithoutMock) {
  WindowFixture fx;
  ScannerWindow* w = fx.win;
  // Waits until the fake scanner list has received its first listing request, then pump() runs
  // pending main-loop work, so the checks below see the window after that request and not before
  // it.
  ASSERT_TRUE(fx.scanners->wait_for_calls(1));  // the immediate listing
  pump();

  EXPECT_STREQ(gtk_window_get_title(w->window()), "Paperloom");
  int width = 0, height = 0;
  gtk_window_get_default_size(w->window(), &width, &height);
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(height, 720);

  // Scan waits for a device and Save waits for pages, while Preferences needs neither, so only
  // Preferences is on in a fresh window.
  EXPECT_FALSE(WindowProbe(w).action_enabled("scan.start"));
  EXPECT_FALSE(action_enabled(w, "export.save"));
  EXPECT_TRUE(action_enabled(w, "preferences"));
  // Nothing to print or edit yet: the buttons say so.
  EXPECT_FALSE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
  // The editing tools stay visible but insensitive with nothing selected, unlike the crop buttons,
  // which stay hidden outside crop mode.
  for (GtkWidget* button : editing_buttons(w)) {
    EXPECT_TRUE(visible(button));
    EXPECT_FALSE(sensitive(button));
  }
  EXPECT_FALSE(visible(WindowProbe(w).widget("page-apply-crop")));
  EXPECT_FALSE(visible(WindowProbe(w).widget("page-cancel-crop")));
  EXPECT_FALSE(visible(WindowProbe(w).widget("scanner-choice")));
  EXPECT_EQ(scanner_shown(w), "Looking for scanners…");
  EXPECT_EQ(stack_child(w), "empty");
  // -1 is the workspace's value for no selected page, also expected after Escape and after an
  // out-of-range selection below.
  EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), -1);
  EXPECT_TRUE(testing_gui::WindowProbe(w).batch().empty());
  EXPECT_FALSE(WindowProbe(w).scan().device().has_value());
  EXPECT_FALSE(WindowProbe(w).scan().devices_loaded());
  EXPECT_FALSE(WindowProbe(w).scan().busy());
  EXPECT_NE(WindowProbe(w).page_bar().contrast_popover(), nullptr);
  EXPECT_NE(WindowProbe(w).page_bar().contrast_adjustment(), nullptr);
  EXPECT_TRUE(fx.toasts.empty());
}

TEST(WindowFrame, InitialStateWithMock) {
  // With the mock the device is chosen at once, so the drop-down holds exactly one entry, already
  // selected, and Scan is on without waiting for any listing.
  WindowFixture fx(/*mock=*/true);
  ScannerWindow* w = fx.win;
  EXPECT_EQ(scanner_shown(w), "Mock Scanner (no SANE backend)");
  EXPECT_TRUE(visible(WindowProbe(w).widget("scanner-choice")));
  EXPECT_EQ(g_list_model_get_n_items(gtk_drop_down_get_model(GTK_DROP_DOWN(WindowProbe(w).widget("scanner-choice")))), 1u);
  EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(WindowProbe(w).widget("scanner-choice"))), 0u);
  EXPECT_TRUE(WindowProbe(w).action_enabled("scan.start"));
  EXPECT_FALSE(action_enabled(w, "export.save"));
  EXPECT_FALSE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
  EXPECT_EQ(stack_child(w), "empty");
  ASSERT_TRUE(WindowProbe(w).scan().device().has_value());
  EXPECT_TRUE(WindowProbe(w).scan().device()->mock);
  // Runs the main loop for 200 ms so that a listing thread, had one been started, would have had
  // time to reach the scanner list; the call count must still be zero.
  run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fx.scanners->calls(), 0);  // no thread lists devices
  EXPECT_TRUE(fx.toasts.empty());
}

TEST(WindowFrame, WidgetTreeAndActionBarOrder) {
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  // Left: the scanner row above the grid, the import bar under it; right: the preview.
  GtkWidget* pages = gtk_paned_get_start_child(GTK_PANED(testing_gui::WindowProbe(w).widget("paned")));
  // The start child of the paned has the scanner row as its first child and the left pane, holding
  // the grid and the import bar, as its last.
  EXPECT_EQ(gtk_widget_get_first_child(pages), WindowProbe(w).widget("scanner-row"));
  EXPECT_EQ(gtk_widget_get_last_child(pages), WindowProbe(w).widget("left-pane"));
  EXPECT_EQ(gtk_widget_get_parent(WindowProbe(w).widget("scanner-choice")), WindowProbe(w).widget("scanner-row"));
  EXPECT_EQ(gtk_widget_get_parent(WindowProbe(w).widget("source-choice")), WindowProbe(w).widget("scanner-row"));
  EXPECT_EQ(gtk_widget_get_parent(WindowProbe(w).pagelist().widget()), WindowProbe(w).widget("left-pane"));
  EXPECT_EQ(gtk_widget_get_parent(WindowProbe(w).widget("import-bar")), WindowProbe(w).widget("left-pane"));
  EXPECT_EQ(gtk_paned_get_end_child(GTK_PANED(testing_gui::WindowProbe(w).widget("paned"))), testing_gui::WindowProbe(w).widget("right-pane"));
  // Top down under the header bar: the failure banner, the scan's status, the panes.
  // (In an overlay with the screen reader's announcer.)
  GtkWidget* overlay = adw_toast_overlay_get_child(ADW_TOAST_OVERLAY(testing_gui::WindowProbe(w).widget("toasts")));
  ASSERT_TRUE(GTK_IS_OVERLAY(overlay));
  GtkWidget* column = gtk_overlay_get_child(GTK_OVERLAY(overlay));
  ASSERT_EQ(column, WindowProbe(w).widget("content"));
  EXPECT_EQ(gtk_widget_get_first_child(column), WindowProbe(w).widget("banner"));
  EXPECT_EQ(gtk_widget_get_next_sibling(WindowProbe(w).widget("banner")), WindowProbe(w).widget("scan-status"));
  EXPECT_EQ(gtk_widget_get_last_child(column), WindowProbe(w).widget("paned"));
  EXPECT_EQ(gtk_widget_get_parent(WindowProbe(w).widget("scan-progress")), WindowProbe(w).widget("scan-status"));
  // The handle is the wide kind, and the start pane may not shrink below its minimum size.
  EXPECT_TRUE(gtk_paned_get_wide_handle(GTK_PANED(testing_gui::WindowProbe(w).widget("paned"))));
  EXPECT_FALSE(gtk_paned_get_shrink_start_child(GTK_PANED(testing_gui::WindowProbe(w).widget("paned"))));
  EXPECT_EQ(gtk_stack_get_child_by_name(GTK_STACK(testing_gui::WindowProbe(w).widget("pages-or-empty")), "preview"), testing_gui::WindowProbe(w).preview().widget());
  EXPECT_EQ(gtk_widget_get_first_child(testing_gui::WindowProbe(w).widget("right-pane")), GTK_WIDGET(GTK_STACK(testing_gui::WindowProbe(w).widget("pages-or-empty"))));
  // Icon buttons left to right in table order; at the far end Cancel,
  // Apply, and Delete apart from the editing tools.
  std::vector<GtkWidget*> order = editing_buttons(w);
  // Delete is taken off the end of the editing list and put back after Cancel and Apply, giving
  // the expected left-to-right order: seven tools, Cancel, Apply, Delete.
  GtkWidget* remove = order.back();
  order.pop_back();
  order.push_back(testing_gui::WindowProbe(w).widget("page-cancel-crop"));
  order.push_back(testing_gui::WindowProbe(w).widget("page-apply-crop"));
  order.push_back(remove);
  // The crop buttons are forced visible outside crop mode so all ten buttons have positions at
  // once; the window is presented and the wait for a non-zero width makes sure layout has run
  // before points are computed.
  gtk_widget_set_visible(testing_gui::WindowProbe(w).widget("page-apply-crop"), TRUE);
  gtk_widget_set_visible(testing_gui::WindowProbe(w).widget("page-cancel-crop"), TRUE);
  gtk_window_present(w->window());
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_width(testing_gui::WindowProbe(w).widget("page-cancel-crop")) > 0; }));
  for (std::size_t i = 1; i < order.size(); ++i) {
    graphene_point_t a{}, b{};
    // Both points start at (0,0) and serve as input and output, so each call maps a widget's
    // top-left corner into window coordinates.
    ASSERT_TRUE(gtk_widget_compute_point(order[i - 1], GTK_WIDGET(w->window()), &a, &a));
    ASSERT_TRUE(gtk_widget_compute_point(order[i], GTK_WIDGET(w->window()), &b, &b));
    EXPECT_LT(a.x, b.x) << "button " << i;
  }
  graphene_rect_t contrast{}, trash{};
  ASSERT_TRUE(gtk_widget_compute_bounds(WindowProbe(w).widget("page-contrast"), GTK_WIDGET(w->window()), &contrast));
  ASSERT_TRUE(gtk_widget_compute_bounds(remove, GTK_WIDGET(w->window()), &trash));
  // The gap from the right edge of Contrast to the left edge of Delete must be over 100 pixels.
  EXPECT_GT(trash.origin.x - (contrast.origin.x + contrast.size.width), 100.0f) << "Delete stands apart";
  EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(remove)), "user-trash-symbolic");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(testing_gui::WindowProbe(w).widget("page-rotate-cw")), "Rotate 90° clockwise");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(testing_gui::WindowProbe(w).widget("print-button")), "Print selected pages");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(testing_gui::WindowProbe(w).widget("page-apply-crop"))), "Apply");
}

TEST(WindowFrame, EscapeLeavesCropModeFirstThenClearsTheSelection) {
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  // The key controller is really on the window.
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(w->window()));
  // Each item taken from the controller list is a new reference, hence the unref; the loop only
  // needs one key controller among them.
  bool has_keys = false;
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
    has_keys = has_keys || GTK_IS_EVENT_CONTROLLER_KEY(c);
    g_object_unref(c);
  }
  g_object_unref(controllers);
  EXPECT_TRUE(has_keys);

  // press_key reports whether the window handled the key: Escape is consumed even with nothing to
  // undo, while an unbound letter such as "a" is not.
  auto escape = [&] { return testing_gui::WindowProbe(w).press_key(GDK_KEY_Escape); };
  // Nothing selected, no crop mode: still consumed.
  EXPECT_TRUE(escape());
  EXPECT_FALSE(testing_gui::WindowProbe(w).press_key(GDK_KEY_a));

  add_page(w, "one");
  add_page(w, "two");
  // Index 1 is page "two"; pump lets the selection reach the workspace, which switches the stack
  // to the preview and enables Save.
  testing_gui::WindowProbe(w).pagelist().select(1);
  pump();
  ASSERT_EQ(testing_gui::WindowProbe(w).workspace().selected(), 1);
  EXPECT_EQ(stack_child(w), "preview");
  EXPECT_TRUE(action_enabled(w, "export.save"));

  // Crop mode swaps the editing tools for the crop buttons; the first Escape below only reverses
  // that swap.
  testing_gui::WindowProbe(w).activate("page.crop");
  ASSERT_TRUE(testing_gui::WindowProbe(w).preview().is_crop_mode());
  for (GtkWidget* button : editing_buttons(w)) EXPECT_FALSE(visible(button));
  EXPECT_TRUE(visible(testing_gui::WindowProbe(w).widget("page-cancel-crop")));

  EXPECT_TRUE(escape());
  pump();
  EXPECT_FALSE(testing_gui::WindowProbe(w).preview().is_crop_mode());
  for (GtkWidget* button : editing_buttons(w)) EXPECT_TRUE(visible(button));
  EXPECT_FALSE(visible(testing_gui::WindowProbe(w).widget("page-cancel-crop")));
  EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), 1);  // the selection stays
  EXPECT_EQ(stack_child(w), "preview");

  // The second Escape clears the selection in both the workspace and the page list, yet Save and
  // Print depend on pages and an idle scan, not on a selection.
  EXPECT_TRUE(escape());
  pump();
  EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), -1);
  EXPECT_EQ(stack_child(w), "empty");
  EXPECT_TRUE(testing_gui::WindowProbe(w).pagelist().get_selected_indices().empty());
  // Pages remain and no scan runs: Save and Print stay available.
  EXPECT_TRUE(action_enabled(w, "export.save"));
  EXPECT_TRUE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
}

TEST(WindowFrame, PageSelectionSetsSaveAndPrintFromBusyAndBatch) {
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  add_page(w, "one");
  // Busy from the start until its end reaches the main loop.
  WindowProbe(w).scan().start_scan();
  ASSERT_TRUE(WindowProbe(w).scan().busy());
  testing_gui::WindowProbe(w).page_selected(0);
  EXPECT_FALSE(action_enabled(w, "export.save"));
  EXPECT_FALSE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
  EXPECT_EQ(stack_child(w), "preview");
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }));
  // With one page in the batch, index 5 gives the same result as no selection: -1 and the empty
  // stack child.
  testing_gui::WindowProbe(w).page_selected(5);  // outside the batch counts as none
  EXPECT_EQ(testing_gui::WindowProbe(w).workspace().selected(), -1);
  EXPECT_EQ(stack_child(w), "empty");
  EXPECT_TRUE(action_enabled(w, "export.save"));
  EXPECT_TRUE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
}

TEST(WindowFrame, CloseDuringSaveIsHeldBackWithAToastEachTime) {
  WindowFixture fx(true, /*present=*/true);  // an unrealized window ignores close
  ScannerWindow* w = fx.win;
  // HeldSave keeps a save running until release(); each close during it is refused, marks
  // close_after_save and shows one toast, so two closes give two identical toasts.
  HeldSave save{fx.probe()};
  fx.toasts.clear();
  gtk_window_close(w->window());
  pump();
  gtk_window_close(w->window());
  pump();
  ASSERT_TRUE(fx.window_alive());
  EXPECT_TRUE(WindowProbe(w).session().close_after_save());
  EXPECT_EQ(fx.toasts, (std::vector<std::string>{"Waiting for save to complete…", "Waiting for save to complete…"}));

  // The save ends: the window closes.
  save.release();
  // Once the save ends, the pending close goes ahead and the fixture sees the window destroyed.
  EXPECT_TRUE(wait_until([&] { return !fx.window_alive(); }));
}

TEST(WindowFrame, ToastsShowNamesLiterally) {
  WindowFixture fx(true, /*present=*/true);
  ScannerWindow* w = fx.win;
  // The text carries markup characters, and the test expects to find it verbatim among the label
  // texts, so it must not be parsed as markup.
  const std::string text = "Renamed to <b>Tom & Jerry</b>";
  testing_gui::WindowProbe(w).workspace().tell(text);
  pump();
  EXPECT_TRUE(contains(label_texts(GTK_WIDGET(ADW_TOAST_OVERLAY(testing_gui::WindowProbe(w).widget("toasts")))), text));
}

TEST(WindowFrame, ScannerChoiceShowsDeviceTextLiterally) {
  WindowFixture fx;
  ScannerWindow* w = fx.win;
  // Replaces the device list with one device whose name holds markup characters; both the shown
  // scanner name and the drop-down's labels must keep them as typed.
  WindowProbe(w).scan().apply_devices({device("odd", "<i>A & B</i>")});
  EXPECT_EQ(scanner_shown(w), "<i>A & B</i>");
  EXPECT_TRUE(contains(label_texts(WindowProbe(w).widget("scanner-choice")), "<i>A & B</i>"));
  // The header bar names the program alone.
  EXPECT_STREQ(adw_window_title_get_subtitle(ADW_WINDOW_TITLE(WindowProbe(w).widget("title"))), "");
}

TEST(WindowFrame, FirstSplitIsHalfTheWidth) {
  WindowFixture fx(true);
  ScannerWindow* w = fx.win;
  // The window's width when the split is set. A window manager may still
  // change it afterwards (frame borders without a compositor), and the
  // split then stays where it was.
  struct Split {
    GtkWidget* window;
    int position = -1, width = -1;
  } split{GTK_WIDGET(w->window())};
  // The handler records the position and the window width only on the first notification where
  // position-set is true, because s->position stays -1 until then. The unary + turns the
  // captureless lambda into a plain function pointer for G_CALLBACK.
  g_signal_connect(GTK_PANED(testing_gui::WindowProbe(w).widget("paned")), "notify::position-set", G_CALLBACK(+[](GtkPaned* paned, GParamSpec*, Split* s) {
                     gboolean set = FALSE;
                     g_object_get(paned, "position-set", &set, nullptr);
                     if (set && s->position < 0) {
                       s->position = gtk_paned_get_position(paned);
                       s->width = gtk_widget_get_width(s->window);
                     }
                   }),
                   &split);
  gtk_window_present(w->window());
  ASSERT_TRUE(wait_until([&] { return split.position >= 0; }));
  g_signal_handlers_disconnect_by_data(GTK_PANED(testing_gui::WindowProbe(w).widget("paned")), &split);
  EXPECT_GT(split.width, 500);
  // For example a window 1101 wide must give a split at 550, since integer division rounds an odd
  // width down.
  EXPECT_EQ(split.position, split.width / 2) << "window width " << split.width;
  // Set once: later frames keep the user's split.
  gtk_paned_set_position(GTK_PANED(testing_gui::WindowProbe(w).widget("paned")), 300);
  ASSERT_TRUE(wait_for_frame(GTK_WIDGET(w->window())));
  ASSERT_TRUE(wait_for_frame(GTK_WIDGET(w->window())));
  EXPECT_EQ(gtk_paned_get_position(GTK_PANED(testing_gui::WindowProbe(w).widget("paned"))), 300);
}

// The scanner monitor's end: unit/scan_controller_test.
TEST(WindowFrame, DestroyDropsLateCallbacks) {
  WindowFixture fx;
  // The handoff is taken before the fixture is destroyed; work posted through it afterwards must
  // never run, even when the main loop is pumped.
  const scanner::Handoff handoff = fx.probe().handoff();
  fx.destroy();
  bool ran = false;
  handoff.post([&] { ran = true; });
  pump();
  EXPECT_FALSE(ran);
}

}  // namespace
