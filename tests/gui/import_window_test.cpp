// Files dropped on the grid of a real window: the place under the pointer,
// the mark shown while files are held there, the grid's own drop target
// taking a file list, the import bar with Cancel, and the imported pages
// chosen afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scanner/controllers/import_controller.h"
#include "scanner/image/ops.h"
#include "scanner/ui/pagelist.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

using namespace testing_gui;
namespace fs = std::filesystem;

// The grid's cell box showing `name` (picture, then label).
GtkWidget* cell_named(GtkWidget* grid, const std::string& name) {
  for (GtkWidget* c = gtk_widget_get_first_child(grid); c; c = gtk_widget_get_next_sibling(c)) {
    GtkWidget* box = gtk_widget_get_first_child(c);
    if (!box || !GTK_IS_BOX(box) || !gtk_widget_get_mapped(c)) continue;
    for (GtkWidget* label = gtk_widget_get_first_child(box); label; label = gtk_widget_get_next_sibling(label))
      if (g_strcmp0(gtk_widget_get_name(label), "page-name") == 0 && name == gtk_label_get_text(GTK_LABEL(label)))
        return box;
  }
  return nullptr;
}

// Emits the drop target's "drop" with these files, as GTK does when a file
// manager's drag ends over the grid at (x, y).
bool drop_files(GtkDropTarget* target, const std::vector<std::string>& paths, double x, double y) {
  GSList* list = nullptr;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) list = g_slist_prepend(list, g_file_new_for_path(it->c_str()));
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(&value, gdk_file_list_new_from_list(list));
  g_slist_free_full(list, g_object_unref);
  gboolean taken = FALSE;
  g_signal_emit_by_name(target, "drop", &value, x, y, &taken);
  g_value_unset(&value);
  return taken;
}

class ImportWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "import-window-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    for (const char* name : {"a", "b", "c"}) {
      const std::uint8_t grey = 90;
      probe.batch().append(name, scanner::Image::filled(30, 40, scanner::PixelKind::Gray8, &grey));
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string png(const std::string& stem) {
    const std::string path = (dir_ / (stem + ".png")).string();
    const std::uint8_t grey = 200;
    scanner::write_png(scanner::Image::filled(40, 30, scanner::PixelKind::Gray8, &grey), path, 120);
    return path;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < probe.batch().size(); ++i) out.push_back(probe.batch().page(i).name);
    return out;
  }
  // (x, y) of the scrolled grid at `dx` across and halfway down the cell of `name`.
  std::pair<double, double> in_cell(const std::string& name, double dx) {
    GtkWidget* cell = nullptr;
    // Laid out: the grid places its cells a frame after mapping them.
    EXPECT_TRUE(wait_until([&] {
      cell = cell_named(probe.pagelist().grid(), name);
      return cell && gtk_widget_get_width(cell) > 0;
    }));
    if (!cell) return {-1, -1};
    graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(dx * gtk_widget_get_width(cell)),
                                              static_cast<float>(gtk_widget_get_height(cell) / 2.0)),
                     out;
    EXPECT_TRUE(gtk_widget_compute_point(cell, probe.pagelist().widget(), &at, &out));
    return {out.x, out.y};
  }

  WindowFixture fx{/*mock=*/true, /*present=*/true};
  WindowProbe probe = fx.probe();
  fs::path dir_;
};

TEST_F(ImportWindow, FilesGoWhereTheyAreDroppedAndAreChosenAfterwards) {
  scanner::PageList& grid = probe.pagelist();
  GtkDropTarget* target = grid.file_drop_target();
  ASSERT_TRUE(target);
  const auto [bx, by] = in_cell("b", 0.25);
  const auto [rx, ry] = in_cell("b", 0.75);
  EXPECT_EQ(grid.file_drop_position(bx, by), 1);  // before b
  EXPECT_EQ(grid.file_drop_position(rx, ry), 2);  // after it
  EXPECT_EQ(grid.file_drop_position(bx, gtk_widget_get_height(grid.widget()) - 5), 3);  // empty space: the end

  // Held over b's left half: b's cell is marked, and the mark goes with the files.
  GdkDragAction action = GdkDragAction(0);
  g_signal_emit_by_name(target, "motion", bx, by, &action);
  EXPECT_EQ(action, GDK_ACTION_COPY);
  GtkWidget* b = cell_named(grid.grid(), "b");
  EXPECT_TRUE(gtk_widget_has_css_class(b, "drop-before"));
  g_signal_emit_by_name(target, "motion", rx, ry, &action);
  EXPECT_TRUE(gtk_widget_has_css_class(b, "drop-after"));
  EXPECT_FALSE(gtk_widget_has_css_class(b, "drop-before"));
  g_signal_emit_by_name(target, "leave");
  EXPECT_FALSE(gtk_widget_has_css_class(b, "drop-after"));

  // While the import runs, the bar with Cancel shows and another drop is refused.
  std::vector<bool> revealed;
  bool second_drop = true;
  scanner::ImportController& importer = probe.import();
  importer.state_changed.connect([&] {
    revealed.push_back(gtk_revealer_get_reveal_child(GTK_REVEALER(probe.widget("import-bar"))));
    if (importer.busy()) {
      EXPECT_TRUE(probe.action_enabled("import.cancel"));
      second_drop = drop_files(target, {png("late")}, rx, ry);
    }
  });
  ASSERT_TRUE(drop_files(target, {png("one"), png("two")}, bx, by));
  ASSERT_TRUE(wait_until([&] { return !importer.busy(); }));
  EXPECT_EQ(revealed, (std::vector<bool>{true, false}));
  EXPECT_FALSE(second_drop);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "one", "two", "b", "c"}));
  EXPECT_EQ(probe.workspace().chosen(), (std::vector<int>{1, 2}));
  EXPECT_EQ(probe.batch().page(1).resolution, 120);
  ASSERT_TRUE(wait_until([&] { return !fx.toasts.empty() && fx.toasts.back() == "Imported 2 pages from 2 files"; }))
      << (fx.toasts.empty() ? "" : fx.toasts.back());
}

}  // namespace
