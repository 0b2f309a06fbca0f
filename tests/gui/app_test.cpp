// The application object: one window for every activation, the icons, the
// style sheet and the About dialog.
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"

#include "app/app.h"
#include "app/icons.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

using namespace testing_gui;

class App : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    // Registration is done here, so the tests can activate the application and call its actions
    // directly, without running its main loop.
    ASSERT_TRUE(g_application_register(G_APPLICATION(app.application()), nullptr, &error));
  }
  void TearDown() override {
    // The main window is destroyed only while the weak handle says it still exists, so a window
    // that a test has already closed is not destroyed a second time.
    if (app._window && !app._window_alive.expired()) gtk_window_destroy(app._window->window());
    GListModel* toplevels = gtk_window_get_toplevels();
    // Destroying a window removes it from the live toplevels model, so taking index 0 until the
    // model is empty clears every leftover window, including About windows. Each item comes back
    // with a new reference, which is dropped after the destroy.
    while (g_list_model_get_n_items(toplevels) > 0) {
      GtkWindow* window = GTK_WINDOW(g_list_model_get_item(toplevels, 0));
      gtk_window_destroy(window);
      g_object_unref(window);
    }
    // Lets the work queued by the destroys run before the next test builds its own application.
    pump();
  }
  // A mock-backed application with no uniqueness check. The tests read its _window and
  // _window_alive members directly.
  scanner::ScannerApp app{/*mock=*/true, G_APPLICATION_NON_UNIQUE};
};

// Depth-first search through the widget tree for the first button whose action name equals
// `action`. Returns nullptr when no button matches.
GtkWidget* find_action_button(GtkWidget* root, const char* action) {
  if (GTK_IS_BUTTON(root)) {
    const char* name = gtk_actionable_get_action_name(GTK_ACTIONABLE(root));
    if (name && g_str_equal(name, action)) return root;
  }
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    if (GtkWidget* found = find_action_button(c, action)) return found;
  }
  return nullptr;
}

TEST_F(App, EveryActivationPresentsTheOneWindow) {
  g_application_activate(G_APPLICATION(app.application()));
  pump();
  scanner::ScannerWindow* first = app._window;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(first->window())));
  EXPECT_TRUE(WindowProbe(first).scan().mock());
  // Icons are registered before the window is built.
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "scanner-app"));
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "crop-symbolic"));

  // A second activation must hand back the same window object, and only one application window may
  // exist among the toplevels.
  g_application_activate(G_APPLICATION(app.application()));
  pump();
  EXPECT_EQ(app._window, first);
  EXPECT_EQ(count_toplevels(ADW_TYPE_APPLICATION_WINDOW), 1);
}

TEST_F(App, EachAboutActivationOpensANewAboutWindowOverTheMainWindow) {
  g_application_activate(G_APPLICATION(app.application()));
  pump();
  // The checks below look for AdwAboutWindow toplevels, so they only make sense while the About
  // dialog is built as a window.
  ASSERT_TRUE(scanner::about_is_window());
  // Any About windows that already exist are counted first, so the check below sees exactly the
  // two new ones.
  const int before = count_toplevels(ADW_TYPE_ABOUT_WINDOW);
  g_action_group_activate_action(G_ACTION_GROUP(app.application()), "about", nullptr);
  pump();
  g_action_group_activate_action(G_ACTION_GROUP(app.application()), "about", nullptr);
  pump();
  EXPECT_EQ(count_toplevels(ADW_TYPE_ABOUT_WINDOW), before + 2);

  GListModel* toplevels = gtk_window_get_toplevels();
  // Each About window found must carry the same metadata and be transient for the main window. The
  // reference that get_item adds is dropped for every item, About window or not.
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
    if (ADW_IS_ABOUT_WINDOW(window)) {
      AdwAboutWindow* about = ADW_ABOUT_WINDOW(window);
      EXPECT_STREQ(adw_about_window_get_application_name(about), "Paperloom");
      EXPECT_STREQ(adw_about_window_get_version(about), "0.1.0");
      EXPECT_STREQ(adw_about_window_get_developer_name(about), "orvane");
      EXPECT_STREQ(adw_about_window_get_application_icon(about), "scanner-app");
      EXPECT_NE(adw_about_window_get_website(about), nullptr);
      EXPECT_NE(adw_about_window_get_issue_url(about), nullptr);
      EXPECT_NE(adw_about_window_get_copyright(about), nullptr);
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(about)), app._window->window());
    }
    g_object_unref(window);
  }
}

TEST_F(App, ScanIsTheOneSuggestedActionAndSaveIsAPlainButton) {
  // Installs the app's style sheet, whose rules are what the colour comparison below depends on.
  scanner::_install_css();
  g_application_activate(G_APPLICATION(app.application()));
  pump();
  GtkWidget* save = find_action_button(GTK_WIDGET(app._window->window()), "export.save");
  ASSERT_NE(save, nullptr);
  // The reference button below is also insensitive, so the two buttons can only differ in colour
  // through the style sheet.
  ASSERT_FALSE(gtk_widget_is_sensitive(save));
  for (const char* style : {"success", "suggested-action", "destructive-action"})
    EXPECT_FALSE(gtk_widget_has_css_class(save, style)) << style;
  // The style sheet leaves it the theme's own colours: those of a plain button.
  GtkWidget* plain = gtk_button_new_with_label("x");
  gtk_widget_set_sensitive(plain, FALSE);
  // Packed into the same header bar as Save, so both buttons inherit the same theme rules.
  adw_header_bar_pack_start(ADW_HEADER_BAR(gtk_widget_get_ancestor(save, ADW_TYPE_HEADER_BAR)), plain);
  GdkRGBA color, plain_color;
  // The style context API is deprecated in GTK 4; the guards keep the build free of that warning.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_get_color(gtk_widget_get_style_context(save), &color);
  gtk_style_context_get_color(gtk_widget_get_style_context(plain), &plain_color);
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_TRUE(gdk_rgba_equal(&color, &plain_color));
  GtkWidget* scan = find_action_button(GTK_WIDGET(app._window->window()), "scan.start");
  ASSERT_NE(scan, nullptr);
  EXPECT_TRUE(gtk_widget_has_css_class(scan, "suggested-action"));
}

TEST_F(App, QuitGoesThroughTheWindowsCloseRequest) {
  g_application_activate(G_APPLICATION(app.application()));
  pump();
  scanner::ScannerWindow* w = app._window;
  ASSERT_NE(w, nullptr);
  std::vector<std::string> toasts;
  // Records every toast the window shows, so the test can check the text the quit produces.
  testing_gui::WindowProbe(w).observe_toasts([&](const std::string& text) { toasts.push_back(text); });
  // A save under way holds the quit back, as it holds the close button...
  HeldSave save{WindowProbe(w)};
  toasts.clear();
  g_action_group_activate_action(G_ACTION_GROUP(app.application()), "quit", nullptr);
  pump();
  // While the save is running, the quit must be held back: the window is still alive, and the user
  // sees a single waiting toast.
  ASSERT_FALSE(app._window_alive.expired());
  EXPECT_EQ(toasts, std::vector<std::string>{"Waiting for save to complete…"});
  // ...and the window closes once the save has ended well.
  save.release();
  // The close goes ahead on its own once the save ends, so the test polls the weak handle instead
  // of checking once.
  EXPECT_TRUE(wait_until([&] { return app._window_alive.expired(); }));
}

TEST_F(App, TheApplicationSetsTheWindowsKeys) {
  // The accelerators are in place as soon as the application is registered, before any window is
  // activated. Only the first entry of each list is checked.
  char** actions = gtk_application_get_actions_for_accel(GTK_APPLICATION(app.application()), "<Control>q");
  ASSERT_NE(actions, nullptr);
  EXPECT_STREQ(actions[0], "app.quit");
  g_strfreev(actions);
  char** accels = gtk_application_get_accels_for_action(GTK_APPLICATION(app.application()), "page.rename");
  ASSERT_NE(accels, nullptr);
  EXPECT_STREQ(accels[0], "F2");
  g_strfreev(accels);
}

}  // namespace
