// The page grid on a real window: selection reports, renaming by double
// click, cells following their items, and the public operations' index rules.
#include "scanner/ui/pagelist.h"
#include "scanner/image/thumbnail.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/x11/gdkx.h>

#include <array>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/gui_util.h"

namespace scanner {
namespace {

using testing_gui::pump;
using testing_gui::wait_until;

ImagePtr solid(int w, int h, std::uint8_t grey) {
  const std::uint8_t rgb[3] = {grey, grey, static_cast<std::uint8_t>(255 - grey)};
  return Image::filled(w, h, PixelKind::RGB8, rgb);
}

// The cell boxes the grid shows (each cell's child: picture, "Page 3", then the name).
std::vector<GtkWidget*> cell_boxes(GtkWidget* grid) {
  std::vector<GtkWidget*> boxes;
  for (GtkWidget* c = gtk_widget_get_first_child(grid); c; c = gtk_widget_get_next_sibling(c)) {
    GtkWidget* box = gtk_widget_get_first_child(c);
    if (box && GTK_IS_BOX(box) && gtk_widget_get_mapped(c)) boxes.push_back(box);
  }
  return boxes;
}
GtkPicture* box_picture(GtkWidget* box) { return GTK_PICTURE(gtk_widget_get_first_child(box)); }
GtkLabel* box_part(GtkWidget* box, const char* name) {
  for (GtkWidget* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child))
    if (g_strcmp0(gtk_widget_get_name(child), name) == 0) return GTK_LABEL(child);
  return nullptr;
}
GtkLabel* box_label(GtkWidget* box) { return box_part(box, "page-name"); }
std::string box_number(GtkWidget* box) { return gtk_label_get_text(box_part(box, "page-number")); }
std::string box_text(GtkWidget* box) { return gtk_label_get_text(box_label(box)); }

GtkWidget* cell_named(GtkWidget* grid, const std::string& name) {
  for (GtkWidget* box : cell_boxes(grid))
    if (box_text(box) == name) return box;
  return nullptr;
}

GtkGesture* box_click(GtkWidget* box) {
  GListModel* controllers = gtk_widget_observe_controllers(box);
  GtkGesture* click = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(controllers) && !click; ++i) {
    GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
    // The primary button's gesture (the page menu has one of its own).
    if (GTK_IS_GESTURE_CLICK(c) && gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(c)) == GDK_BUTTON_PRIMARY)
      click = GTK_GESTURE(c);
    g_object_unref(c);
  }
  g_object_unref(controllers);
  return click;
}

// A grid of `pages` items in an undecorated window, with every report kept.
class PageListTest : public ::testing::Test {
 protected:
  void open(int pages, int height = 700) {
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_default_size(window_, 560, height);
    gtk_window_set_child(window_, list.widget());
    for (int i = 0; i < pages; ++i) add_page("p" + std::to_string(i), solid(180, 240, 40 + 20 * (i % 10)));
    gtk_window_present(window_);
    // Under a window manager GTK maps only once the manager has placed the
    // window; the X server showing it drawn is the sure sign.
    ASSERT_TRUE(testing_gui::wait_drawn(window_));
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(list.grid()) && (pages == 0 || !cell_boxes(list.grid()).empty()); }));
    pump();
    list.set_on_select([&](int i) { reports.push_back(i); });
    list.set_on_rename([&](int i) { renames.push_back(i); });
  }
  void TearDown() override {
    if (window_) gtk_window_destroy(window_);
  }

  // What a click with or without Ctrl (modify) or Shift (extend) does on a cell.
  void click(int position, bool ctrl = false, bool shift = false) {
    gtk_widget_activate_action(list.grid(), "list.select-item", "(ubb)", static_cast<guint>(position), ctrl, shift);
  }
  void double_click(GtkWidget* box, int n_press = 2) {
    g_signal_emit_by_name(box_click(box), "pressed", n_press, 10.0, 10.0);
  }
  ScannerPageItem* item(int i) {
    auto* model = G_LIST_MODEL(gtk_grid_view_get_model(GTK_GRID_VIEW(list.grid())));
    auto* it = static_cast<ScannerPageItem*>(g_list_model_get_item(model, static_cast<guint>(i)));
    g_object_unref(it);  // the store keeps it
    return it;
  }
  std::string item_name(int i) {
    char* name = nullptr;
    g_object_get(item(i), "name", &name, nullptr);
    std::string out = name;
    g_free(name);
    return out;
  }
  GdkPaintable* item_paintable(int i) {
    GdkPaintable* p = nullptr;
    g_object_get(item(i), "paintable", &p, nullptr);
    g_object_unref(p);
    return p;
  }

  // What the window does to the batch; the grid follows it.
  int add_page(const std::string& name, const scanner::ImagePtr& image) {
    batch->append(name, image);
    return batch->size() - 1;
  }
  void update_page(int index, const scanner::ImagePtr& image) {
    if (batch->valid(index)) batch->set_thumbnail(index, scanner::thumbnail_image(image, scanner::THUMB_WIDTH));
  }
  void update_name(int index, const std::string& name) { batch->rename(index, name); }
  void remove_page(int index) { batch->remove({index}); }

  std::shared_ptr<scanner::Batch> batch = std::make_shared<scanner::Batch>();
  PageList list{batch};
  std::vector<int> reports;
  std::vector<int> renames;
  GtkWindow* window_ = nullptr;
};

TEST_F(PageListTest, GridLayout) {
  open(0);
  GtkGridView* grid = GTK_GRID_VIEW(list.grid());
  EXPECT_EQ(gtk_grid_view_get_min_columns(grid), 4u);
  EXPECT_EQ(gtk_grid_view_get_max_columns(grid), 4u);
  EXPECT_TRUE(gtk_grid_view_get_enable_rubberband(grid));
  EXPECT_TRUE(gtk_widget_has_css_class(list.grid(), "pagelist-grid"));
  EXPECT_TRUE(GTK_IS_SCROLLED_WINDOW(list.widget()));
  EXPECT_EQ(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(list.widget())), list.grid());
}

TEST_F(PageListTest, AddPageAppendsWithoutSelecting) {
  open(0);
  EXPECT_EQ(add_page("a", solid(100, 100, 10)), 0);
  add_page("b", solid(100, 100, 10));
  add_page("c", solid(100, 100, 10));
  EXPECT_EQ(add_page("d", solid(100, 100, 10)), 3);
  EXPECT_EQ(list.count(), 4);
  EXPECT_TRUE(list.get_selected_indices().empty());
  EXPECT_TRUE(reports.empty());
  // The thumbnail is a texture 90 wide, aspect kept.
  GdkPaintable* thumb = item_paintable(0);
  ASSERT_TRUE(GDK_IS_TEXTURE(thumb));
  EXPECT_EQ(gdk_texture_get_width(GDK_TEXTURE(thumb)), 90);
  EXPECT_EQ(gdk_texture_get_height(GDK_TEXTURE(thumb)), 90);
}

TEST_F(PageListTest, ModifierSelectionsReportTheLowest) {
  open(8);
  click(4, true);
  click(1, true);
  click(2, true);
  EXPECT_EQ(list.get_selected_indices(), (std::vector<int>{1, 2, 4}));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 1);
  click(6, false, true);  // Shift extends from the last clicked cell
  EXPECT_EQ(list.get_selected_indices(), (std::vector<int>{2, 3, 4, 5, 6}));
  click(1, true);
  click(2, true);  // Ctrl on a selected cell unselects it
  EXPECT_EQ(list.get_selected_indices(), (std::vector<int>{1, 3, 4, 5, 6}));
  click(5);  // a plain click leaves only that cell
  EXPECT_EQ(list.get_selected_indices(), (std::vector<int>{5}));
  EXPECT_EQ(reports.back(), 5);
}

TEST_F(PageListTest, SelectReportsNothingThenTheIndex) {
  open(4);
  list.select(2);  // nothing was selected: one report
  EXPECT_EQ(reports, (std::vector<int>{2}));
  click(3, true);
  reports.clear();
  list.select(1);
  EXPECT_EQ(reports, (std::vector<int>{-1, 1}));
  EXPECT_EQ(list.get_selected_indices(), (std::vector<int>{1}));

  reports.clear();
  list.select(-1);
  list.select(4);  // == count
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(list.get_selected_indices(), (std::vector<int>{1}));

  list.clear_selection();
  EXPECT_EQ(reports, (std::vector<int>{-1}));
  list.clear_selection();  // already empty: no report
  EXPECT_EQ(reports, (std::vector<int>{-1}));
  EXPECT_TRUE(list.get_selected_indices().empty());
}

TEST_F(PageListTest, RemovingASelectedItemDropsItSilently) {
  open(5);
  click(1);
  click(3, true);
  reports.clear();
  remove_page(1);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(list.get_selected_indices(), (std::vector<int>{2}));  // the old 3 moved down
  EXPECT_EQ(item_name(2), "p3");
  EXPECT_EQ(list.count(), 4);
}

TEST_F(PageListTest, OutOfRangeIndicesChangeNothing) {
  open(3);
  GdkPaintable* before = item_paintable(0);
  for (int bad : {-1, 3, 100}) {
    update_page(bad, solid(50, 50, 0));
    update_name(bad, "x");
    remove_page(bad);
  }
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(item_paintable(0), before);
  EXPECT_EQ(item_name(0), "p0");
  EXPECT_EQ(item_name(2), "p2");
}

TEST_F(PageListTest, DoubleClickRenamesTheLowestSelected) {
  open(8);
  click(5);
  click(2, true);
  GtkWidget* cell5 = cell_named(list.grid(), "p5");
  ASSERT_NE(cell5, nullptr);
  double_click(cell5);
  EXPECT_EQ(renames, (std::vector<int>{2}));
  double_click(cell5, 1);
  double_click(cell5, 3);  // a triple click's third press
  EXPECT_EQ(renames, (std::vector<int>{2}));
  list.clear_selection();
  double_click(cell5);  // nothing selected
  EXPECT_EQ(renames, (std::vector<int>{2}));
  list.set_on_rename(nullptr);
  list.select(5);
  double_click(cell5);  // no callback: nothing happens
  EXPECT_EQ(renames, (std::vector<int>{2}));
  // Only the primary button reaches the cell's gesture.
  EXPECT_EQ(gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(box_click(cell5))), unsigned{GDK_BUTTON_PRIMARY});
}

TEST_F(PageListTest, VisibleCellFollowsNameAndThumbnail) {
  open(6);
  GtkWidget* cell = cell_named(list.grid(), "p1");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(gtk_picture_get_paintable(box_picture(cell)), item_paintable(1));
  update_name(1, "renamed");
  EXPECT_EQ(box_text(cell), "renamed");
  GdkPaintable* old_thumb = item_paintable(1);
  update_page(1, solid(300, 100, 200));
  GdkPaintable* thumb = gtk_picture_get_paintable(box_picture(cell));
  EXPECT_NE(thumb, old_thumb);
  EXPECT_EQ(thumb, item_paintable(1));
  EXPECT_EQ(gdk_paintable_get_intrinsic_height(thumb), 30);
}

// Where each document starts: a mark under the page's name and the cell's
// accessible description; numbers follow splits made before them.
TEST_F(PageListTest, DocumentStartsAreMarkedAndDescribed) {
  open(5);
  auto mark = [&](const char* name) { return GTK_WIDGET(box_part(cell_named(list.grid(), name), "document-start")); };
  auto document = [&](int i) {
    int n = -1;
    g_object_get(item(i), "document", &n, nullptr);
    return n;
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(document(i), 0);
  EXPECT_FALSE(gtk_widget_get_visible(mark("p3")));

  batch->set_document_start(3, "INV-1");
  pump();
  EXPECT_EQ(document(3), 2);
  ASSERT_TRUE(gtk_widget_get_visible(mark("p3")));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mark("p3"))), "Document 2 · INV-1");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(mark("p3")), "Document 2 starts here, separator “INV-1”");

  // A split before it renumbers it; a join hides the mark again.
  batch->set_document_start(1, "");
  pump();
  EXPECT_EQ(document(1), 2);
  EXPECT_EQ(document(3), 3);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mark("p3"))), "Document 3 · INV-1");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mark("p1"))), "Document 2");
  batch->set_document_start(1, std::nullopt);
  pump();
  EXPECT_FALSE(gtk_widget_get_visible(mark("p1")));
  EXPECT_EQ(document(3), 2);
  // Deleting the first page of a document moves its mark to the next.
  batch->remove({3});
  pump();
  EXPECT_EQ(document(3), 2);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mark("p4"))), "Document 2 · INV-1");
}

// Each cell says which page it is (pages scanned in one second share their
// name), with the name under it, cut when long but whole in its tooltip.
TEST_F(PageListTest, CellsSayTheirPlaceAndKeepItWhenPagesGo) {
  open(0);
  add_page("2024-05-01 10-20-30", solid(100, 140, 90));
  add_page("short", solid(100, 140, 90));
  add_page("last", solid(100, 140, 90));
  ASSERT_TRUE(wait_until([&] { return cell_named(list.grid(), "last") != nullptr; }));
  pump();
  GtkWidget* long_cell = cell_named(list.grid(), "2024-05-01 10-20-30");
  ASSERT_NE(long_cell, nullptr);
  EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(box_label(long_cell))));
  EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(box_label(long_cell))), "2024-05-01 10-20-30");
  EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(box_label(cell_named(list.grid(), "short")))));
  EXPECT_EQ(box_number(cell_named(list.grid(), "last")), "Page 3");

  remove_page(0);
  ASSERT_TRUE(wait_until([&] { return cell_named(list.grid(), "2024-05-01 10-20-30") == nullptr; }));
  pump();
  EXPECT_EQ(box_number(cell_named(list.grid(), "short")), "Page 1");
  EXPECT_EQ(box_number(cell_named(list.grid(), "last")), "Page 2");
}

// A cell given another item stops following the first one. GTK keeps cells
// for about 30 rows around the view, so scrolling 300 pages recycles some.
TEST_F(PageListTest, RebindingCellFollowsOnlyItsCurrentItem) {
  open(300, 300);
  // Keep every cell box of the first screen alive and remember what it showed.
  std::vector<std::pair<GtkWidget*, std::string>> first;
  for (GtkWidget* box : cell_boxes(list.grid())) first.emplace_back(GTK_WIDGET(g_object_ref(box)), box_text(box));
  ASSERT_FALSE(first.empty());

  GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list.widget()));
  gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj));
  ASSERT_TRUE(wait_until([&] { return cell_named(list.grid(), "p299") != nullptr; }));
  pump();

  // Renaming and re-thumbnailing every page the first screen showed must not
  // reach a box that now shows another page (or no page at all).
  for (const auto& [box, name] : first) {
    const int index = std::stoi(name.substr(1));
    update_name(index, "old" + name);
    update_page(index, solid(90, 90, 7));
  }
  // ... while a box that shows another page now follows that one.
  int rebound = 0;
  for (const auto& [box, name] : first) {
    const std::string now = box_text(box);
    if (now != "old" + name) {
      ++rebound;
      EXPECT_TRUE(now.rfind("old", 0) != 0) << "box now showing " << now << " followed " << name;
      const int current = std::stoi(now.substr(1));
      update_name(current, "new" + now);
      EXPECT_EQ(box_text(box), "new" + now);
      update_page(current, solid(90, 45, 9));
      EXPECT_EQ(gtk_picture_get_paintable(box_picture(box)), item_paintable(current));
    }
    g_object_unref(box);
  }
  EXPECT_GT(rebound, 0);
}

// The window may drop the C++ object while its widget is still shown.
TEST(PageListLifetime, WidgetOutlivesTheObject) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  auto batch = std::make_shared<scanner::Batch>();
  auto list = std::make_unique<PageList>(batch);
  GtkWidget* grid = list->grid();
  gtk_window_set_child(window, list->widget());
  for (int i = 0; i < 3; ++i) batch->append("p" + std::to_string(i), solid(60, 80, 100));
  gtk_window_present(window);
  ASSERT_TRUE(wait_until([&] { return cell_named(grid, "p2") != nullptr; }));
  int calls = 0;
  list->set_on_select([&](int) { ++calls; });
  list->set_on_rename([&](int) { ++calls; });
  list->select(1);
  calls = 0;
  list = nullptr;
  batch->rename(0, "still");  // the grid no longer follows: nothing may call back
  gtk_widget_activate_action(grid, "list.select-item", "(ubb)", 2u, FALSE, FALSE);
  g_signal_emit_by_name(box_click(cell_named(grid, "p2")), "pressed", 2, 5.0, 5.0);
  testing_gui::pump();
  EXPECT_EQ(calls, 0);
  gtk_window_destroy(window);
}

// The rendered grid marks selected cells. With PAPERLOOM_SCREENSHOT_DIR set,
// the frame is kept as pagelist.png.
TEST_F(PageListTest, RenderedGridShowsTheSelection) {
  open(0, 460);
  const char* names[] = {"2024-05-01 10-20-30", "2024-05-01 10-21-02", "invoice", "receipt-march", "p5",
                         "letter", "2024-05-01 10-25-44"};
  int i = 0;
  for (const char* name : names) {
    const bool landscape = i == 2;
    add_page(name, solid(landscape ? 2200 : 1700, landscape ? 1700 : 2200, 60 + 25 * i));
    ++i;
  }
  list.select(1);
  click(4, true);
  ASSERT_TRUE(testing_gui::wait_for_frame(GTK_WIDGET(window_)));
  GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window_));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  const int w = gtk_widget_get_width(GTK_WIDGET(window_)), h = gtk_widget_get_height(GTK_WIDGET(window_));
  gdk_paintable_snapshot(paintable, snapshot, w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  ASSERT_NE(node, nullptr);
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window_)), node, nullptr);
  std::vector<guchar> pixels(static_cast<std::size_t>(w) * h * 4);
  gdk_texture_download(texture, pixels.data(), static_cast<std::size_t>(w) * 4);
  // A pixel in the margin of a cell, in window coordinates.
  const auto margin_pixel = [&](const char* name) {
    GtkWidget* cell = gtk_widget_get_parent(cell_named(list.grid(), name));
    graphene_point_t in = GRAPHENE_POINT_INIT(3, 3), out;
    EXPECT_TRUE(gtk_widget_compute_point(cell, GTK_WIDGET(window_), &in, &out));
    const guchar* p = &pixels[(static_cast<std::size_t>(out.y) * w + static_cast<std::size_t>(out.x)) * 4];
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  EXPECT_EQ(margin_pixel("2024-05-01 10-21-02"), margin_pixel("p5"));        // both selected
  EXPECT_NE(margin_pixel("2024-05-01 10-21-02"), margin_pixel("invoice"));   // selected or not
  if (const char* dir = std::getenv("PAPERLOOM_SCREENSHOT_DIR"))
    gdk_texture_save_to_png(texture, (std::string(dir) + "/pagelist.png").c_str());
  g_object_unref(texture);
  gsk_render_node_unref(node);
  g_object_unref(paintable);
}

}  // namespace
}  // namespace scanner

namespace scanner {
namespace {

// Real pointer events from the X server (xdotool), as a user's clicks arrive.
class PageListPointerTest : public PageListTest {
 protected:
  // Runs xdotool `actions` with the pointer at the centre of the cell
  // showing `name`, once the X server shows the window drawn.
  void xdotool_on(const char* name, const std::string& actions) {
    GtkWidget* cell = cell_named(list.grid(), name);
    ASSERT_NE(cell, nullptr);
    graphene_point_t in = GRAPHENE_POINT_INIT(45, 50), out;
    ASSERT_TRUE(gtk_widget_compute_point(cell, GTK_WIDGET(window_), &in, &out));
    ASSERT_TRUE(testing_gui::screen().pointer(testing_gui::x_window(window_), int(out.x), int(out.y), actions));
  }
  bool selected_become(const std::vector<int>& expected) {
    return wait_until([&] { return list.get_selected_indices() == expected; });
  }
};

TEST_F(PageListPointerTest, ClicksSelectAndDoubleClickRenames) {
  open(8);
  xdotool_on("p4", "click 1");
  EXPECT_TRUE(selected_become({4}));
  xdotool_on("p1", "keydown ctrl click 1 keyup ctrl");
  EXPECT_TRUE(selected_become({1, 4}));
  xdotool_on("p2", "keydown ctrl click 1 keyup ctrl");
  EXPECT_TRUE(selected_become({1, 2, 4})) << ::testing::PrintToString(list.get_selected_indices());
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 1);

  xdotool_on("p6", "click --repeat 2 --delay 60 1");
  EXPECT_TRUE(wait_until([&] { return !renames.empty(); }));
  pump();
  EXPECT_EQ(renames, (std::vector<int>{6}));
  EXPECT_EQ(list.get_selected_indices(), (std::vector<int>{6}));

  // The secondary button opens the page menu of the page under it and
  // renames nothing (by the time the menu shows, a rename would have too).
  xdotool_on("p3", "click 3");
  GtkWidget* menu = nullptr;
  ASSERT_TRUE(wait_until([&] {
    for (GtkWidget* c = gtk_widget_get_first_child(list.grid()); c; c = gtk_widget_get_next_sibling(c))
      if (GTK_IS_POPOVER(c) && gtk_widget_get_mapped(c)) menu = c;
    return menu != nullptr;
  }));
  pump();
  EXPECT_EQ(renames, (std::vector<int>{6}));
  EXPECT_EQ(list.get_selected_indices(), (std::vector<int>{3}));
  gtk_popover_popdown(GTK_POPOVER(menu));
}

}  // namespace
}  // namespace scanner
