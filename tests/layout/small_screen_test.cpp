// The window on an 800×600 screen (the test's own, PAPERLOOM_TEST_SCREEN),
// in the language the environment asks for (run in English and German):
// it fits, maximised or not; no header bar or action bar child lies outside
// it; and each dialog fits the screen as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "scanner/base/i18n.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/controllers/session_controller.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_gui;

constexpr int kScreenWidth = 800, kScreenHeight = 600;
constexpr int kMinimumWidth = 640;

bool on_show(GtkWidget* parent, GtkWidget* child);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the X server has put `window` (its content, relative to the screen).
Rect on_screen(GtkWindow* window) {
  const scanner::test::XWindow x = x_window(window);
  std::istringstream shell(screen().shell("xdotool getwindowgeometry --shell " + std::to_string(x.id)));
  Rect rect;
  for (std::string line; std::getline(shell, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") rect.x = value;
    if (key == "Y") rect.y = value;
    if (key == "WIDTH") rect.width = value;
    if (key == "HEIGHT") rect.height = value;
  }
  return rect;
}

// Every shown widget below `root` whose allocation leaves `window`'s width,
// by name or type, with its bounds.
void outside(GtkWidget* root, GtkWidget* window, std::vector<std::string>& found) {
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (!on_show(root, child) || GTK_IS_POPOVER(child)) continue;
    // GTK's own inner pieces (sliders, scroll edges) may stand out a little.
    if (std::string(G_OBJECT_TYPE_NAME(child)) == "GtkGizmo") continue;
    graphene_rect_t bounds{};
    if (gtk_widget_compute_bounds(child, window, &bounds)) {
      const float right = bounds.origin.x + bounds.size.width;
      // Header bars reach one pixel past the window's edge by design.
      if (bounds.origin.x < -1.5f || right > gtk_widget_get_width(window) + 1.5f) {
        const char* name = gtk_widget_get_name(child);
        found.push_back(std::string(name) + " at " + std::to_string(bounds.origin.x) + ".." + std::to_string(right));
      }
    }
    outside(child, window, found);
  }
}

// Shown labels below `root` that reach past the widget holding them,
// which cuts their text (GTK never gives a label less than its minimum).
void cut_labels(GtkWidget* root, std::vector<std::string>& found) {
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (!on_show(root, child)) continue;
    if (GTK_IS_LABEL(child)) {
      for (GtkWidget* holder = root; holder; holder = gtk_widget_get_parent(holder)) {
        graphene_rect_t bounds{};
        if (!gtk_widget_compute_bounds(child, holder, &bounds)) break;
        if (bounds.origin.x < -1.5f || bounds.origin.x + bounds.size.width > gtk_widget_get_width(holder) + 1.5f) {
          found.push_back(std::string(gtk_label_get_text(GTK_LABEL(child))) + " in " + gtk_widget_get_name(holder));
          break;
        }
        if (GTK_IS_ROOT(holder)) break;
      }
    }
    cut_labels(child, found);
  }
}

// A child that is on show: mapped, and the one its squeezer shows (a
// message dialog keeps its buttons side by side and stacked, and shows
// whichever fits).
bool on_show(GtkWidget* parent, GtkWidget* child) {
  if (!gtk_widget_get_mapped(child)) return false;
  return !ADW_IS_SQUEEZER(parent) || adw_squeezer_get_visible_child(ADW_SQUEEZER(parent)) == child;
}

bool german() {
  const char* language = std::getenv("LANGUAGE");
  return language && std::string(language).rfind("de", 0) == 0;
}

class SmallScreen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (german()) {
      const char* binary_dir = std::getenv("PAPERLOOM_BINARY_DIR");
      ASSERT_NE(binary_dir, nullptr);
      scanner::setup_translations(fs::path(binary_dir) / "locale");
    }
    fx = std::make_unique<WindowFixture>(/*mock=*/true);
    probe = std::make_unique<WindowProbe>(fx->win);
    GtkWindow* window = probe->window();
    // Pages on hand and one shown, so the page tools are all on.
    for (const char* name : {"Kontoauszug März 2026 Seite 1", "Kontoauszug März 2026 Seite 2"}) {
      const std::uint8_t grey = 200;
      add_page(fx->win, name, scanner::Image::filled(300, 400, scanner::PixelKind::Gray8, &grey));
    }
    if (GetParam()) gtk_window_maximize(window);
    gtk_window_present(window);
    ASSERT_TRUE(wait_drawn(window));
    probe->select_page(1);
    // Maximised: the window manager's size has arrived.
    ASSERT_TRUE(wait_until([&] { return !GetParam() || gtk_window_is_maximized(window); }));
    ASSERT_TRUE(wait_for_frame(GTK_WIDGET(window)));
  }

  void TearDown() override {
    for (GType type : {ADW_TYPE_MESSAGE_DIALOG, ADW_TYPE_PREFERENCES_WINDOW})
      for (GtkWindow* window : visible_toplevels(type)) gtk_window_destroy(window);
    pump();
  }

  // The newest shown window of `type` fits the screen, and nothing of it
  // is cut at the window's edges.
  void expect_dialog_fits(GType type, const char* what) {
    SCOPED_TRACE(what);
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(wait_until([&] {
      const std::vector<GtkWindow*> shown = visible_toplevels(type);
      dialog = shown.empty() ? nullptr : shown.back();
      return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog));
    }));
    ASSERT_TRUE(wait_drawn(dialog));
    int min_width = 0, min_height = 0;
    gtk_widget_measure(GTK_WIDGET(dialog), GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr, nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(dialog), GTK_ORIENTATION_VERTICAL, -1, &min_height, nullptr, nullptr, nullptr);
    EXPECT_LE(min_width, kScreenWidth);
    EXPECT_LE(min_height, kScreenHeight);
    const Rect rect = on_screen(dialog);
    EXPECT_GE(rect.x, 0);
    EXPECT_GE(rect.y, 0);
    EXPECT_LE(rect.x + rect.width, kScreenWidth);
    EXPECT_LE(rect.y + rect.height, kScreenHeight);
    std::vector<std::string> cut, out;
    cut_labels(GTK_WIDGET(dialog), cut);
    outside(GTK_WIDGET(dialog), GTK_WIDGET(dialog), out);
    EXPECT_TRUE(cut.empty()) << cut.front();
    EXPECT_TRUE(out.empty()) << out.front();
    gtk_window_destroy(dialog);
    pump();
  }

  std::unique_ptr<WindowFixture> fx;
  std::unique_ptr<WindowProbe> probe;
};

TEST_P(SmallScreen, TheWindowFitsWithEveryButtonInside) {
  GtkWidget* window = GTK_WIDGET(probe->window());
  // The run is really in the language it claims.
  EXPECT_EQ(label_texts(probe->widget("scan-button")), std::vector<std::string>{german() ? "Scannen" : "Scan"});

  int min_width = 0, min_height = 0;
  gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr, nullptr, nullptr);
  gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, -1, &min_height, nullptr, nullptr, nullptr);
  EXPECT_LE(min_width, kMinimumWidth);
  EXPECT_LE(min_height, kScreenHeight);
  EXPECT_LE(gtk_widget_get_width(window), kScreenWidth);
  EXPECT_LE(gtk_widget_get_height(window), kScreenHeight);
  const Rect rect = on_screen(GTK_WINDOW(window));
  EXPECT_GE(rect.x, 0);
  EXPECT_GE(rect.y, 0);
  EXPECT_LE(rect.x + rect.width, kScreenWidth);
  EXPECT_LE(rect.y + rect.height, kScreenHeight);

  // The header bar and the action bar under the preview, in normal and
  // in crop mode.
  GtkWidget* header = gtk_widget_get_ancestor(probe->widget("scan-button"), ADW_TYPE_HEADER_BAR);
  GtkWidget* bar = gtk_widget_get_ancestor(probe->widget("page-delete"), GTK_TYPE_ACTION_BAR);
  ASSERT_NE(header, nullptr);
  ASSERT_NE(bar, nullptr);
  for (bool cropping : {false, true}) {
    SCOPED_TRACE(cropping ? "crop mode" : "tools");
    if (cropping) {
      ASSERT_TRUE(probe->activate("page.crop"));
      ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(probe->widget("page-cancel-crop")); }));
      ASSERT_TRUE(wait_for_frame(window));
    }
    // Crop mode says what to do in the tools' place.
    EXPECT_EQ(gtk_widget_get_mapped(probe->widget("page-crop-hint")), cropping);
    EXPECT_EQ(gtk_widget_get_mapped(probe->widget("page-rotate-cw")), !cropping);
    std::vector<std::string> out, cut;
    for (GtkWidget* root : {header, bar, probe->widget("scanner-row")}) {
      outside(root, window, out);
      cut_labels(root, cut);
    }
    for (const std::string& widget : out) ADD_FAILURE() << "outside the window: " << widget;
    for (const std::string& text : cut) ADD_FAILURE() << "cut: " << text;
    for (const char* name : {"scan-button", "save-button", "print-button", "page-delete", "page-cancel-crop",
                             "page-apply-crop"}) {
      GtkWidget* widget = probe->widget(name);
      if (!gtk_widget_get_visible(widget)) continue;
      EXPECT_TRUE(gtk_widget_get_mapped(widget)) << name;
      EXPECT_GT(gtk_widget_get_width(widget), 0) << name;
    }
  }
  probe->page().cancel_crop();
}

TEST_P(SmallScreen, DialogsFitTheScreen) {
  ASSERT_TRUE(probe->activate("export.save"));
  expect_dialog_fits(ADW_TYPE_MESSAGE_DIALOG, "save");
  ASSERT_TRUE(probe->activate("page.rename"));
  expect_dialog_fits(ADW_TYPE_MESSAGE_DIALOG, "rename");
  ASSERT_TRUE(probe->activate("page.delete"));
  expect_dialog_fits(ADW_TYPE_MESSAGE_DIALOG, "delete");
  ASSERT_TRUE(probe->activate("win.preferences"));
  expect_dialog_fits(ADW_TYPE_PREFERENCES_WINDOW, "preferences");
  // The session's questions, with the texts the controller makes.
  const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
  probe->session().others_found.emit(scanner::others_question(
      {{"session-a", now - 3600, 12}, {"session-b", now - 86400, 3}, {"session-c", now - 5 * 86400, 140}}));
  expect_dialog_fits(ADW_TYPE_MESSAGE_DIALOG, "other batches");
  scanner::CloseQuestion close;
  close.heading = _("Some Pages Are Not Safe Yet");
  close.body = _("Not enough disk space to keep the batch safe");
  close.answer = [](scanner::CloseQuestion::Answer) {};
  probe->session().close_asked.emit(close);
  expect_dialog_fits(ADW_TYPE_MESSAGE_DIALOG, "closing");
}

INSTANTIATE_TEST_SUITE_P(Window, SmallScreen, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Maximised" : "Normal";
                         });

}  // namespace
