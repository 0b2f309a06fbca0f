// Deleting and renaming pages on a real window, answering the real alert
// dialogs through their response API.
#include <gtest/gtest.h>

#include <algorithm>

#include "scanner/controllers/page_controller.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

using namespace testing_gui;
using scanner::AlertDialog;
using scanner::ScannerWindow;

std::string str(const char* text) { return text ? text : ""; }

class Pages : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing may stay open for the next test.
    for (AlertDialog* d : open_dialogs()) gtk_window_destroy(GTK_WINDOW(d));
    pump();
  }

  void add_pages(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      // Each new page gets its own grey level from the batch size at append time, so the pages'
      // images differ: the first gets 40, the second 50, and the fifth (size 4) gets 80.
      const std::uint8_t grey = static_cast<std::uint8_t>(40 + 10 * probe.batch().size());
      // A 30 by 40 single-channel page filled from the one grey byte; the name and image go
      // straight into the batch, bypassing any scan.
      scanner::ImagePtr image = scanner::Image::filled(30, 40, scanner::PixelKind::Gray8, &grey);
      probe.batch().append(name, image);
    }
  }

  // Selects exactly these grid positions, as modifier clicks would.
  void select(std::initializer_list<int> positions) {
    // The grid's selection model is the one the user's clicks change, so selecting through it
    // drives the same handlers as real clicks.
    GtkSelectionModel* model = gtk_grid_view_get_model(GTK_GRID_VIEW(probe.pagelist().grid()));
    // Clearing first makes the result exactly these positions. Each select_item call passes FALSE
    // so it adds to the selection instead of replacing it, which makes {3, 1} and {1, 3}
    // equivalent.
    gtk_selection_model_unselect_all(model);
    for (int p : positions) gtk_selection_model_select_item(model, static_cast<guint>(p), FALSE);
    // Lets the selection-changed handlers run before the caller acts on the selection.
    pump();
  }

  // The one open dialog; fails the test when there is not exactly one.
  AlertDialog* the_dialog() {
    pump();
    std::vector<AlertDialog*> dialogs = open_dialogs();
    // EXPECT rather than ASSERT so the helper can still return. Callers that need the dialog check
    // for null themselves.
    EXPECT_EQ(dialogs.size(), 1u);
    return dialogs.empty() ? nullptr : dialogs.front();
  }

  // As a click on a response button: one response, then the dialog is gone
  // (on libadwaita 1.2 the response call alone leaves it open, and closing
  // it afterwards would report the close response as well).
  void answer(AlertDialog* dialog, const char* response) {
    scanner::alert_dialog_respond(dialog, response);
    // The dialog is destroyed only while one is still open, so a dialog that already closed itself
    // is not destroyed twice.
    if (!open_dialogs().empty()) gtk_window_destroy(GTK_WINDOW(dialog));
    pump();
  }

  // Names come from the batch model. grid_names reads the view, and tests compare the two to check
  // that the grid followed the batch.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < probe.batch().size(); ++i) out.push_back(probe.batch().page(i).name);
    return out;
  }

  // Names under the thumbnails, in grid order.
  std::vector<std::string> grid_names() const {
    std::vector<std::string> out;
    GListModel* model = G_LIST_MODEL(gtk_grid_view_get_model(GTK_GRID_VIEW(probe.pagelist().grid())));
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
      // get_item returns a new reference and g_object_get returns a copy of the string. Both are
      // released below on every pass.
      GObject* item = G_OBJECT(g_list_model_get_item(model, i));
      char* name = nullptr;
      g_object_get(item, "name", &name, nullptr);
      out.push_back(str(name));
      g_free(name);
      g_object_unref(item);
    }
    return out;
  }

  // Members initialise in declaration order, so the window pointer and the probe below are read
  // from a fixture that is already built.
  WindowFixture fx{/*mock=*/true, /*present=*/true};
  ScannerWindow* w = fx.win;
  WindowProbe probe = fx.probe();
};

using Names = std::vector<std::string>;

// ---------------------------------------------------------------- delete

TEST_F(Pages, DeletingPositionsOneAndThreeOfFive) {
  add_pages({"p0", "p1", "p2", "p3", "p4"});
  // Positions 1 and 3 hold p1 and p3, so p0, p2 and p4 should remain.
  select({3, 1});
  probe.activate("page.delete");
  AlertDialog* d = the_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(str(adw_message_dialog_get_heading(d)), "Delete pages");
  EXPECT_EQ(str(adw_message_dialog_get_body(d)), "Remove 2 selected pages from the batch?");
  EXPECT_EQ(str(adw_message_dialog_get_response_label(d, "cancel")), "Cancel");
  EXPECT_EQ(str(adw_message_dialog_get_response_label(d, "delete")), "Delete");
  EXPECT_EQ(str(adw_message_dialog_get_default_response(d)), "cancel");
  EXPECT_EQ(str(adw_message_dialog_get_close_response(d)), "cancel");
  EXPECT_EQ(adw_message_dialog_get_response_appearance(d, "delete"), ADW_RESPONSE_DESTRUCTIVE);
  EXPECT_EQ(adw_message_dialog_get_response_appearance(d, "cancel"), ADW_RESPONSE_DEFAULT);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), w->window());

  answer(d, "delete");
  EXPECT_EQ(names(), (Names{"p0", "p2", "p4"}));
  EXPECT_EQ(grid_names(), (Names{"p0", "p2", "p4"}));
  EXPECT_EQ(fx.toasts, (Names{"Deleted 2 pages"}));
  // The page that moved into the first deleted place is shown next.
  EXPECT_EQ(probe.workspace().selected(), 1);
  // After the deletion, index 1 holds p2. The grid selection and the preview must both follow it,
  // not just the workspace.
  EXPECT_EQ(probe.pagelist().get_selected_indices(), std::vector<int>{1});
  EXPECT_EQ(probe.preview().get_image(), probe.batch().image(1));
  EXPECT_TRUE(open_dialogs().empty());
}

TEST_F(Pages, DeletingTheLastOfThreeSelectsTheNewLast) {
  add_pages({"p0", "p1", "p2"});
  // After index 2 is removed, no page is left at that index, so the shown page falls back to the
  // new last index, 1.
  select({2});
  probe.activate("page.delete");
  AlertDialog* d = the_dialog();
  ASSERT_NE(d, nullptr);
  // With a single page, the heading is singular and the body names the page instead of giving a
  // count.
  EXPECT_EQ(str(adw_message_dialog_get_heading(d)), "Delete page");
  EXPECT_EQ(str(adw_message_dialog_get_body(d)), "Remove p2 from the batch?");
  answer(d, "delete");
  EXPECT_EQ(names(), (Names{"p0", "p1"}));
  EXPECT_EQ(fx.toasts, (Names{"Deleted 1 page"}));
  EXPECT_EQ(probe.workspace().selected(), 1);
  EXPECT_EQ(stack_child(w), "preview");
}

TEST_F(Pages, DeletingEveryPageLeavesTheEmptyBatch) {
  add_pages({"p0", "p1", "p2"});
  probe.pagelist().select(0);
  // Rotating gives the shown page undo history. This makes page-undo sensitive, so the test can
  // show that deleting everything turns it off.
  probe.activate("page.rotate-cw");  // the shown page has history
  select({0, 1, 2});
  ASSERT_EQ(probe.workspace().selected(), 0);
  ASSERT_TRUE(sensitive(probe.widget("page-undo")));

  probe.activate("page.delete");
  AlertDialog* d = the_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(str(adw_message_dialog_get_body(d)), "Remove 3 selected pages from the batch?");
  answer(d, "delete");
  EXPECT_TRUE(probe.batch().empty());
  EXPECT_EQ(probe.pagelist().count(), 0);
  EXPECT_EQ(fx.toasts, (Names{"Deleted 3 pages"}));
  EXPECT_EQ(probe.workspace().selected(), -1);
  EXPECT_EQ(stack_child(w), "empty");
  EXPECT_EQ(probe.preview().get_image(), nullptr);
  EXPECT_FALSE(action_enabled(w, "export.save"));
  // A fresh probe over the same window finds the print button.
  EXPECT_FALSE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));
  EXPECT_FALSE(sensitive(probe.widget("page-undo")));
  EXPECT_FALSE(sensitive(probe.widget("page-redo")));
}

TEST_F(Pages, CancelEscapeOrNoSelectionDeleteNothing) {
  add_pages({"p0", "p1"});
  // With no selection the action opens no dialog, so there is nothing to answer.
  probe.activate("page.delete");  // nothing selected: no dialog
  pump();
  EXPECT_TRUE(open_dialogs().empty());

  select({1});
  probe.activate("page.delete");
  answer(the_dialog(), "cancel");
  probe.activate("page.delete");
  // Escape closes the dialog, which then reports its close response.
  gtk_window_close(GTK_WINDOW(the_dialog()));
  pump();
  EXPECT_TRUE(open_dialogs().empty());
  // Neither Cancel nor closing the dialog removed a page or showed a toast.
  EXPECT_EQ(names(), (Names{"p0", "p1"}));
  EXPECT_TRUE(fx.toasts.empty());
}

TEST_F(Pages, TheDialogWorksOnThePagesChosenWhenItOpened) {
  add_pages({"p0", "p1", "p2"});
  select({1});
  probe.activate("page.delete");
  AlertDialog* d = the_dialog();
  // The dialog keeps the index captured when it opened (1, p1). The page appended afterwards, at
  // index 3, is left alone.
  add_pages({"new"});  // a scan finishing while the dialog is open
  answer(d, "delete");
  EXPECT_EQ(names(), (Names{"p0", "p2", "new"}));

  // A captured index that is no longer valid is skipped and not counted.
  select({1, 2});
  probe.activate("page.delete");
  d = the_dialog();
  // The batch is now p0 and p2. Captured index 1 (p2) is still deleted, captured index 2 is out of
  // range and skipped, and the toast counts one page.
  probe.batch().remove({2});
  fx.toasts.clear();
  answer(d, "delete");
  EXPECT_EQ(names(), (Names{"p0"}));
  EXPECT_EQ(fx.toasts, (Names{"Deleted 1 page"}));
  EXPECT_EQ(probe.workspace().selected(), 0);
}

// ---------------------------------------------------------------- rename

TEST_F(Pages, RenameDialogFocusesTheEntryWithTheCursorAtTheEnd) {
  add_pages({"p0", "first"});
  select({1});
  // The page is renamed by index, and the entry starts with its current name.
  probe.page().rename(1);
  AlertDialog* d = the_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(str(adw_message_dialog_get_heading(d)), "Rename page");
  EXPECT_EQ(str(adw_message_dialog_get_body(d)), "Enter a new name for this page");
  EXPECT_EQ(str(adw_message_dialog_get_default_response(d)), "rename");
  EXPECT_EQ(str(adw_message_dialog_get_close_response(d)), "cancel");
  EXPECT_EQ(str(adw_message_dialog_get_response_label(d, "rename")), "Rename");
  EXPECT_EQ(adw_message_dialog_get_response_appearance(d, "rename"), ADW_RESPONSE_SUGGESTED);
  GtkWidget* entry = adw_message_dialog_get_extra_child(d);
  ASSERT_TRUE(GTK_IS_ENTRY(entry));
  EXPECT_EQ(str(gtk_editable_get_text(GTK_EDITABLE(entry))), "first");
  EXPECT_TRUE(gtk_entry_get_activates_default(GTK_ENTRY(entry)));

  // The entry's text child takes the focus.
  ASSERT_TRUE(wait_until([&] {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(d));
    return focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
  }, std::chrono::seconds(5)));
  // "first" has five characters, so position 5 puts the cursor at the end, with nothing selected.
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 5);
  EXPECT_FALSE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), nullptr, nullptr));

  // Enter in the text field confirms (the default button clicks after its
  // short pressed look).
  gtk_editable_set_text(GTK_EDITABLE(entry), "second");
  g_signal_emit_by_name(gtk_window_get_focus(GTK_WINDOW(d)), "activate");
  // The wait covers the default button's delayed click after activation.
  EXPECT_TRUE(wait_until([] { return open_dialogs().empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(names(), (Names{"p0", "second"}));
  EXPECT_EQ(grid_names(), (Names{"p0", "second"}));
  EXPECT_EQ(fx.toasts, (Names{"Renamed to second"}));
}

// One rename case: the text typed, the response given, the name expected in the batch and grid,
// and the toast expected.
struct RenameCase {
  const char* typed;
  const char* response;
  const char* stored;
  const char* toast;  // nullptr: none
};

TEST_F(Pages, RenameResponsesAndNames) {
  // Leading and trailing whitespace is trimmed, including the no-break space and the em space.
  // Text that is blank after trimming keeps the old name, yet still shows a "Renamed to old"
  // toast.
  const RenameCase cases[] = {
      {"a & <b>", "rename", "a & <b>", "Renamed to a & <b>"},  // first: its toast shows at once
      {"  spaced out \t", "rename", "spaced out", "Renamed to spaced out"},
      {"   ", "rename", "old", "Renamed to old"},
      {"", "rename", "old", "Renamed to old"},
      {"\u00a0unicode\u2003", "rename", "unicode", "Renamed to unicode"},
      {"ignored", "cancel", "old", nullptr},
  };
  add_pages({"p0"});
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case starts from the name "old" and an empty toast list, so the cases do not depend on
    // one another.
    probe.batch().rename(0, "old");
    fx.toasts.clear();
    probe.page().rename(0);
    AlertDialog* d = the_dialog();
    ASSERT_NE(d, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(adw_message_dialog_get_extra_child(d)), c.typed);
    answer(d, c.response);
    EXPECT_EQ(probe.batch().page(0).name, c.stored);
    EXPECT_EQ(grid_names(), (Names{c.stored}));
    EXPECT_EQ(fx.toasts, c.toast ? Names{c.toast} : Names{});
    EXPECT_TRUE(probe.batch().page(0).undo_stack.empty());  // renaming is no edit
    // Only the first case inspects the overlay's labels, because only its toast is on screen at
    // once.
    if (c.toast && std::string(c.typed) == "a & <b>") {
      // Shown literally, not read as markup.
      const Names shown = label_texts(GTK_WIDGET(ADW_TOAST_OVERLAY(testing_gui::WindowProbe(w).widget("toasts"))));
      EXPECT_NE(std::find(shown.begin(), shown.end(), c.toast), shown.end());
    }
  }
}

TEST_F(Pages, TwoPagesMayShareANameAndStaleRenamesDoNothing) {
  add_pages({"p0", "p1"});
  // Both pages get the same name. Duplicates are accepted, and neither rename is refused.
  for (int index : {0, 1}) {
    probe.page().rename(index);
    AlertDialog* d = the_dialog();
    ASSERT_NE(d, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(adw_message_dialog_get_extra_child(d)), "same");
    answer(d, "rename");
  }
  EXPECT_EQ(names(), (Names{"same", "same"}));

  // The batch has two pages, so index 5 is out of range and opens nothing.
  probe.page().rename(5);  // no such page: no dialog
  pump();
  EXPECT_TRUE(open_dialogs().empty());

  probe.page().rename(1);
  AlertDialog* d = the_dialog();
  // After the page is removed, answering "rename" must neither rename the remaining page nor show
  // a toast.
  probe.batch().remove({1});  // the page went away while the dialog was open
  fx.toasts.clear();
  answer(d, "rename");
  EXPECT_EQ(names(), (Names{"same"}));
  EXPECT_TRUE(fx.toasts.empty());
}

}  // namespace
