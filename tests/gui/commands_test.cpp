// The window's commands as actions: their keys, the state that buttons,
// menu and keys share, the main menu and the shortcuts window.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scanner/controllers/export_controller.h"
#include "scanner/controllers/scan_controller.h"
#include "scanner/controllers/cleanup_controller.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/ui/preview_impl.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "scanner/ui/accels.h"

namespace {

using namespace testing_gui;
using scanner::ScannerWindow;

// Fills a w by h Gray8 image; filled reads one pixel's worth of data from &value.
scanner::ImagePtr grey(int w, int h, std::uint8_t value = 200) {
  return scanner::Image::filled(w, h, scanner::PixelKind::Gray8, &value);
}

// The keys a user is told about, each with the command it runs.
const std::map<std::string, std::string> kKeys = {
    {"<Control><Shift>s", "scan.start"},   {"<Control>s", "export.save"},       {"<Control>p", "export.print"},
    {"<Control>comma", "win.preferences"}, {"<Control>question", "win.show-help-overlay"},
    {"<Control>w", "win.close"},         {"<Control>q", "app.quit"},       {"F2", "page.rename"},
    {"Delete", "page.delete"},           {"<Control>z", "page.undo"},      {"<Control><Shift>z", "page.redo"},
    {"<Control>r", "page.rotate-cw"},    {"<Control><Shift>r", "page.rotate-ccw"},
    {"<Control>l", "cleanup.straighten"}, {"<Alt>Left", "page.move-left"}, {"<Alt>Right", "page.move-right"},
    {"<Alt>Home", "page.move-to-start"}, {"<Alt>End", "page.move-to-end"},
    {"c", "page.crop"},                  {"<Shift>c", "page.autocrop"},   {"b", "page.contrast"},
    {"r", "cleanup.fine-rotate"},
};

// (key value, modifiers) of an accelerator, so that spellings compare.
std::pair<guint, GdkModifierType> parsed(const std::string& accel) {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  // A spelling GTK cannot parse fails here and reports the text, and (0, 0) is returned.
  EXPECT_TRUE(gtk_accelerator_parse(accel.c_str(), &key, &mods)) << accel;
  return {key, mods};
}

class Commands : public ::testing::Test {
 protected:
  // Installs the accelerators on the application before each test; the key tests read them back
  // from fx.app.
  void SetUp() override { scanner::set_accels(fx.app); }
  // Closes message dialogs and shortcuts windows that tests opened, so none outlive the fixture's
  // window.
  void TearDown() override {
    for (GType type : {ADW_TYPE_MESSAGE_DIALOG, GTK_TYPE_SHORTCUTS_WINDOW})
      for (GtkWindow* window : visible_toplevels(type)) gtk_window_destroy(window);
    pump();
  }

  bool enabled(const std::string& action) { return probe.action_enabled(action.c_str()); }
  void activate(const char* action) {
    // probe.activate returns false for a disabled action, so this also asserts the command was
    // available.
    EXPECT_TRUE(probe.activate(action)) << action;
    pump();
  }
  // The window (or the controller it inserted) has the action a key names.
  bool has_action(const std::string& action) {
    // Splits at the first dot, so "page.move-left" becomes "page" and "move-left". Without a dot,
    // find gives npos: the prefix is the whole string and npos + 1 wraps to 0, so the lookup below
    // finds no group and returns false.
    const std::string prefix = action.substr(0, action.find('.'));
    const std::string name = action.substr(action.find('.') + 1);
    // "win" maps to the window's own action group and the other prefixes to each controller's
    // group; any other prefix gives null.
    GActionGroup* group = prefix == "win"       ? G_ACTION_GROUP(w->window())
                          : prefix == "page"    ? probe.page().actions().group()
                          : prefix == "cleanup" ? probe.cleanup().actions().group()
                          : prefix == "scan"    ? probe.scan().actions().group()
                          : prefix == "export"  ? probe.exporter().actions().group()
                                                : nullptr;
    return group && g_action_group_has_action(group, name.c_str());
  }

  WindowFixture fx{/*mock=*/true, /*present=*/true};
  ScannerWindow* w = fx.win;
  WindowProbe probe = fx.probe();
};

TEST_F(Commands, EveryKeyRunsItsCommand) {
  for (const auto& [accel, action] : kKeys) {
    SCOPED_TRACE(accel);
    // The result is a null-terminated array that the caller frees with g_strfreev; the checks
    // require exactly one action for each key.
    char** actions = gtk_application_get_actions_for_accel(fx.app, accel.c_str());
    ASSERT_NE(actions, nullptr);
    ASSERT_NE(actions[0], nullptr);
    EXPECT_EQ(std::string(actions[0]), action);
    EXPECT_EQ(actions[1], nullptr);  // one command per key
    g_strfreev(actions);
    // The window really has the command the key names.
    if (action.rfind("app.", 0) != 0) {
      // Application-wide actions are skipped; only the window and its controllers are checked.
      EXPECT_TRUE(has_action(action)) << action;
    }
  }
}

TEST_F(Commands, ButtonsAndKeysShareOneStateThatFollowsSelectionCropAndHistory) {
  const std::vector<std::string> page_commands = {"page.rotate-cw", "page.rotate-ccw", "page.autocrop",
                                                  "page.crop",      "page.contrast",   "page.delete",
                                                  "page.rename",    "cleanup.straighten"};
  // Nothing in the batch: no page command, no print.
  for (const std::string& name : page_commands) EXPECT_FALSE(enabled(name)) << name;
  EXPECT_FALSE(enabled("page.undo"));
  EXPECT_FALSE(enabled("export.print"));
  EXPECT_FALSE(sensitive(probe.widget("page-rotate-cw")));
  // A new WindowProbe on the same window reaches the same print button as probe would.
  EXPECT_FALSE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));

  add_page(w, "one", grey(40, 30));
  probe.pagelist().select(0);
  pump();
  for (const std::string& name : page_commands) EXPECT_TRUE(enabled(name)) << name;
  EXPECT_FALSE(enabled("page.undo"));
  EXPECT_FALSE(enabled("page.redo"));
  EXPECT_TRUE(enabled("export.print"));
  EXPECT_TRUE(sensitive(probe.widget("page-rotate-cw")));
  EXPECT_TRUE(sensitive(testing_gui::WindowProbe(w).widget("print-button")));

  // The key's command and the button are the same thing.
  activate("page.rotate-cw");
  // The page is 40 by 30, so a clockwise quarter turn makes it 30 wide; undo brings back 40.
  EXPECT_EQ(probe.batch().page(0).image->width(), 30);
  EXPECT_TRUE(enabled("page.undo"));
  EXPECT_TRUE(sensitive(probe.widget("page-undo")));
  activate("page.undo");
  EXPECT_EQ(probe.batch().page(0).image->width(), 40);
  EXPECT_FALSE(enabled("page.undo"));
  EXPECT_FALSE(sensitive(probe.widget("page-undo")));
  EXPECT_TRUE(enabled("page.redo"));

  // Crop mode: only Apply and Cancel act.
  activate("page.crop");
  ASSERT_TRUE(probe.preview().is_crop_mode());
  // While cropping, the page commands and redo are all disabled; only cancel is on at once.
  for (const std::string& name : page_commands) EXPECT_FALSE(enabled(name)) << name;
  EXPECT_FALSE(enabled("page.redo"));
  EXPECT_TRUE(enabled("page.cancel-crop"));
  // Apply only enables once the preview holds a selection, which arrives later, hence the wait.
  ASSERT_TRUE(wait_until([&] { return probe.preview().crop_selection().has_value(); }));
  EXPECT_TRUE(enabled("page.apply-crop"));
  activate("page.cancel-crop");
  EXPECT_FALSE(probe.preview().is_crop_mode());
  EXPECT_FALSE(enabled("page.apply-crop"));
  // Leaving crop mode restores redo for the rotate that was undone earlier.
  EXPECT_TRUE(enabled("page.redo"));

  // No page selected again.
  probe.pagelist().clear_selection();
  pump();
  for (const std::string& name : page_commands) EXPECT_FALSE(enabled(name)) << name;
  // Print depends on the batch having pages, not on a selection.
  EXPECT_TRUE(enabled("export.print"));  // the batch still has a page
}

TEST_F(Commands, KeysThatATextFieldUsesStayWithItWhileItHasTheFocus) {
  // A text field in the window (a search field, say) next to the pages.
  std::vector<GtkWidget*> bars = descendants(GTK_WIDGET(w->window()), ADW_TYPE_HEADER_BAR);
  // Exactly one header bar is expected; the entry is packed into it so it appears in the window.
  ASSERT_EQ(bars.size(), 1u);
  GtkWidget* field = gtk_entry_new();
  adw_header_bar_pack_end(ADW_HEADER_BAR(bars[0]), field);
  add_page(w, "one", grey(40, 30));
  probe.pagelist().select(0);
  activate("page.rotate-cw");
  // The test waits for the entry to be mapped, because focus can only be grabbed on a shown
  // widget.
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(field); }));

  ASSERT_TRUE(gtk_widget_grab_focus(field));
  pump();
  // Delete, Ctrl+Z and plain letters are the field's.
  const std::vector<const char*> typed = {"page.delete", "page.undo",     "page.rename",
                                          "page.crop",   "page.autocrop", "page.contrast", "cleanup.fine-rotate"};
  for (const char* name : typed) EXPECT_FALSE(enabled(name)) << name;
  // Ctrl+R stays enabled because a text field has no use for it.
  EXPECT_TRUE(enabled("page.rotate-cw"));  // Ctrl+R means nothing to a text field

  ASSERT_TRUE(gtk_widget_grab_focus(probe.preview().widget()));
  pump();
  // With the focus back on the preview, the same commands are enabled again.
  for (const char* name : typed) EXPECT_TRUE(enabled(name)) << name;
}

TEST_F(Commands, RenameAndDeleteOpenTheirDialogsForTheSelectedPage) {
  add_page(w, "first", grey(20, 20));
  add_page(w, "second", grey(20, 20));
  probe.pagelist().select(1);
  pump();

  activate("page.rename");
  std::vector<GtkWindow*> dialogs = visible_toplevels(ADW_TYPE_MESSAGE_DIALOG);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(dialogs[0])), "Rename page");
  // The Rename button is styled as the suggested response, and the entry is prefilled with the
  // selected page's name.
  EXPECT_EQ(adw_message_dialog_get_response_appearance(ADW_MESSAGE_DIALOG(dialogs[0]), "rename"), ADW_RESPONSE_SUGGESTED);
  std::vector<GtkWidget*> entries = descendants(GTK_WIDGET(dialogs[0]), GTK_TYPE_ENTRY);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entries[0])), "second");
  gtk_window_destroy(dialogs[0]);
  pump();

  activate("page.delete");
  dialogs = visible_toplevels(ADW_TYPE_MESSAGE_DIALOG);
  ASSERT_EQ(dialogs.size(), 1u);
  // The delete prompt names the selected page, page 1 ("second").
  EXPECT_STREQ(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(dialogs[0])), "Remove second from the batch?");
}

TEST_F(Commands, CloseEndsTheWindowAsItsCloseButtonWould) {
  HeldSave save{probe};  // held back like any close request
  activate("win.close");
  EXPECT_TRUE(fx.window_alive());
  EXPECT_EQ(fx.toasts.back(), "Waiting for save to complete…");
  save.release();  // and it closes once the save has ended
  // The window closes once the held save is released.
  EXPECT_TRUE(wait_until([&] { return !fx.window_alive(); }));
}

TEST_F(Commands, MainMenuHasImportRenameArrangeShortcutsSettingsAndAbout) {
  // The one menu button with a menu model; the others hold popovers.
  std::vector<GtkWidget*> buttons = descendants(GTK_WIDGET(w->window()), GTK_TYPE_MENU_BUTTON);
  // Only menu buttons with a menu model are kept, and exactly one must remain.
  std::erase_if(buttons, [](GtkWidget* b) { return gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(b)) == nullptr; });
  ASSERT_EQ(buttons.size(), 1u);
  GMenuModel* menu = gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(buttons[0]));
  std::vector<std::pair<std::string, std::string>> items;
  // Each top-level item is a section link, and its entries are read in order into label and action
  // pairs.
  for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
    GMenuModel* section = g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION);
    ASSERT_NE(section, nullptr);
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      char *label = nullptr, *action = nullptr;
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      // An attribute read with format "s" leaves the pointer null when the item has none, so
      // missing values compare as empty strings.
      items.emplace_back(label ? label : "", action ? action : "");
      g_free(label);
      g_free(action);
    }
    // g_menu_model_get_item_link returns a new reference, which must be dropped.
    g_object_unref(section);
  }
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"Import…", "import.open"},
                                                                     {"Rename…", "page.rename"},
                                                                     {"Remove blank pages", "cleanup.remove-blank-pages"},
                                                                     {"Combine sides", "page.combine-sides"},
                                                                     {"Combine sides (backs reversed)",
                                                                      "page.combine-sides-reversed"},
                                                                     {"Reverse order", "page.reverse-order"},
                                                                     {"Start New Document Here", "page.split-document"},
                                                                     {"Join with Previous Document", "page.join-document"},
                                                                     {"Preferences", "win.preferences"},
                                                                     {"Keyboard Shortcuts", "win.show-help-overlay"},
                                                                     {"About Paperloom", "app.about"}}));
}

TEST_F(Commands, TheShortcutsWindowShowsEveryKeyOverTheWindow) {
  activate("win.show-help-overlay");
  std::vector<GtkWindow*> shown = visible_toplevels(GTK_TYPE_SHORTCUTS_WINDOW);
  ASSERT_EQ(shown.size(), 1u);
  // The shortcuts window must be transient for the main window, so it shows over it.
  EXPECT_EQ(gtk_window_get_transient_for(shown[0]), w->window());

  // Each line names an action (GTK shows that action's keys) or its own keys.
  std::map<std::string, std::string> keys_of_action;
  std::vector<std::string> titles;
  for (GtkWidget* line : descendants(GTK_WIDGET(shown[0]), GTK_TYPE_SHORTCUTS_SHORTCUT)) {
    char *title = nullptr, *action = nullptr;
    // g_object_get copies string properties, so they are freed with g_free below.
    g_object_get(line, "title", &title, "action-name", &action, nullptr);
    titles.emplace_back(title ? title : "");
    std::vector<GtkWidget*> labels = descendants(line, GTK_TYPE_SHORTCUT_LABEL);
    EXPECT_EQ(labels.size(), 1u) << titles.back();
    // If a line has no shortcut label, accel stays null, and the next check fails with the line's
    // title.
    const char* accel = labels.empty() ? nullptr : gtk_shortcut_label_get_accelerator(GTK_SHORTCUT_LABEL(labels[0]));
    EXPECT_TRUE(accel && *accel) << titles.back() << " shows no key";
    // Lines without an action are not put in the map; if two lines name the same action, the later
    // one's keys win.
    if (action && accel) keys_of_action[action] = accel;
    g_free(title);
    g_free(action);
  }
  for (const auto& [accel, action] : kKeys) {
    ASSERT_TRUE(keys_of_action.count(action)) << action << " is not listed";
    // Both sides are parsed, so two spellings of the same key compare equal.
    EXPECT_EQ(parsed(keys_of_action[action]), parsed(accel)) << action;
  }
  // These lines have no action, so they are found by their titles.
  for (const char* title :
       {"Move the selection", "Move the bottom-right corner", "Crop to the selection", "Open the page menu"})
    EXPECT_NE(std::find(titles.begin(), titles.end(), title), titles.end()) << title;
}

}  // namespace
