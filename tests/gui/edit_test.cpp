// Page editing on a real window: history, rotations, auto-crop, manual crop
// and the contrast popover with its delayed refresh.
#include <gtest/gtest.h>

#include <cstring>

#include "scanner/controllers/page_controller.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/image/autocrop.h"
#include "scanner/image/ops.h"
#include "scanner/ui/page_bar.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/ui/preview_impl.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"

namespace {

using namespace testing_gui;
using scanner::ImagePtr;
using scanner::PixelKind;

// Every pixel and channel different enough to catch a wrong turn or shift.
ImagePtr pattern(int w, int h, PixelKind kind = PixelKind::RGB8) {
  const int ch = scanner::channels_of(kind);
  scanner::PixelBuffer pixels = scanner::alloc_pixels(static_cast<std::size_t>(w) * h * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) pixels[(static_cast<std::size_t>(y) * w + x) * ch + c] = (x * 7 + y * 13 + c * 29) & 0xff;
  return scanner::Image::wrap(w, h, kind, std::move(pixels));
}

bool same_pixels(const ImagePtr& a, const ImagePtr& b) {
  return a->width() == b->width() && a->height() == b->height() && a->kind() == b->kind() &&
         std::memcmp(a->data(), b->data(), a->size_bytes()) == 0;
}

class Edit : public ::testing::Test {
 protected:
  // Adds pages directly to batch and grid, as a scan would, and selects the first.
  void add_pages(std::vector<ImagePtr> images) {
    for (ImagePtr& image : images) {
      const std::string name = "page" + std::to_string(probe.batch().size());
      probe.batch().append(name, image);
    }
    probe.pagelist().select(0);
    pump();
    ASSERT_EQ(probe.workspace().selected(), 0);
  }

  const scanner::Page& page() { return probe.batch().page(probe.workspace().selected()); }
  ImagePtr image() { return probe.batch().image(probe.workspace().selected()); }
  void set_contrast(double contrast) { probe.batch().set_contrast(probe.workspace().selected(), contrast); }

  // The thumbnail of grid item `index`, as (width, height).
  std::pair<int, int> thumbnail_size(int index) {
    GListModel* model = G_LIST_MODEL(gtk_grid_view_get_model(GTK_GRID_VIEW(probe.pagelist().grid())));
    GObject* item = G_OBJECT(g_list_model_get_item(model, static_cast<guint>(index)));
    GdkPaintable* paintable = nullptr;
    g_object_get(item, "paintable", &paintable, nullptr);
    std::pair<int, int> size{gdk_paintable_get_intrinsic_width(paintable), gdk_paintable_get_intrinsic_height(paintable)};
    g_object_unref(paintable);
    g_object_unref(item);
    return size;
  }

  // Counts thumbnail replacements of grid item `index`.
  gulong count_thumbnails(int index, int* counter) {
    GListModel* model = G_LIST_MODEL(gtk_grid_view_get_model(GTK_GRID_VIEW(probe.pagelist().grid())));
    GObject* item = G_OBJECT(g_list_model_get_item(model, static_cast<guint>(index)));
    gulong id = g_signal_connect_swapped(item, "notify::paintable", G_CALLBACK(+[](int* n) { ++*n; }), counter);
    g_object_unref(item);
    return id;
  }

  // The buttons that give way to Apply and Cancel in crop mode.
  std::vector<GtkWidget*> editing_buttons() {
    std::vector<GtkWidget*> buttons;
    for (const char* name : {"page-undo", "page-redo", "page-rotate-cw", "page-rotate-ccw", "page-autocrop", "page-crop",
                             "page-contrast", "page-delete", "cleanup-straighten", "cleanup-fine-rotate"})
      buttons.push_back(button(name));
    return buttons;
  }
  GtkWidget* button(const char* name) {
    GtkWidget* found = probe.widget(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  GtkPopover* contrast_popover() { return probe.page_bar().contrast_popover(); }
  GtkAdjustment* contrast_adjustment() { return probe.page_bar().contrast_adjustment(); }
  void open_contrast() { ASSERT_TRUE(probe.activate("page.contrast")); }
  bool refresh_pending() { return probe.page().contrast_refresh_pending(); }

  WindowFixture fx{/*mock=*/true, /*present=*/true};
  WindowProbe probe = fx.probe();
};

GtkWidget* find_button(GtkWidget* root, const char* label) {
  if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(root)), label) == 0) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = find_button(c, label)) return found;
  return nullptr;
}

GtkWidget* find_scale(GtkWidget* root) {
  if (GTK_IS_SCALE(root)) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = find_scale(c)) return found;
  return nullptr;
}

// ---------------------------------------------------------------- history and geometry

TEST_F(Edit, WithoutASelectedPageEveryEditDoesNothing) {
  add_pages({pattern(4, 3)});
  // One entry on each stack, to see that nothing moves.
  probe.batch().push_undo(0);
  probe.batch().push_undo(0);
  probe.batch().undo(0);
  const ImagePtr before = probe.batch().image(0);
  probe.pagelist().clear_selection();
  pump();
  ASSERT_EQ(probe.workspace().selected(), -1);
  const unsigned gen = probe.preview().preview_generation();

  for (const char* action : {"page.undo", "page.redo", "page.rotate-cw", "page.rotate-ccw", "page.autocrop",
                             "page.contrast", "page.crop", "page.delete", "page.rename", "cleanup.straighten"})
    EXPECT_FALSE(probe.activate(action)) << action;
  // Enter in the preview reaches the crop even outside crop mode.
  probe.page().apply_crop();
  pump();
  EXPECT_EQ(probe.batch().image(0), before);
  EXPECT_EQ(probe.batch().page(0).undo_stack.size(), 1u);
  EXPECT_EQ(probe.batch().page(0).redo_stack.size(), 1u);
  EXPECT_EQ(probe.preview().preview_generation(), gen);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(contrast_popover())));
  EXPECT_TRUE(fx.toasts.empty());
}

TEST_F(Edit, FourClockwiseTurnsGiveBackThePixelsWithFourEntries) {
  const ImagePtr start = pattern(5, 3);
  add_pages({start});
  EXPECT_EQ(thumbnail_size(0).first, 5);  // small images are not enlarged

  probe.activate("page.rotate-cw");
  EXPECT_EQ(image()->width(), 3);
  EXPECT_EQ(image()->height(), 5);
  EXPECT_EQ(probe.preview().get_image(), image());
  EXPECT_EQ(thumbnail_size(0), std::make_pair(3, 5));
  EXPECT_TRUE(sensitive(button("page-undo")));
  EXPECT_FALSE(sensitive(button("page-redo")));

  for (int i = 0; i < 3; ++i) probe.activate("page.rotate-cw");
  EXPECT_TRUE(same_pixels(image(), start));
  EXPECT_EQ(page().undo_stack.size(), 4u);
  EXPECT_EQ(thumbnail_size(0), std::make_pair(5, 3));
}

TEST_F(Edit, QuarterTurnsAreLosslessAndGoTheRightWay) {
  // 2 x 1: left pixel 10, right pixel 20.
  scanner::PixelBuffer pixels = scanner::alloc_pixels(2);
  pixels[0] = 10;
  pixels[1] = 20;
  const ImagePtr two = scanner::Image::wrap(2, 1, PixelKind::Gray8, std::move(pixels));
  const ImagePtr start = pattern(7, 4);
  add_pages({two, start});

  probe.activate("page.rotate-cw");
  ASSERT_EQ(image()->width(), 1);
  ASSERT_EQ(image()->height(), 2);
  EXPECT_EQ(*image()->pixel(0, 0), 10);  // clockwise: the former left pixel on top
  EXPECT_EQ(*image()->pixel(0, 1), 20);

  probe.pagelist().select(1);
  pump();
  probe.activate("page.rotate-cw");
  probe.activate("page.rotate-ccw");
  EXPECT_TRUE(same_pixels(image(), start));
  EXPECT_EQ(page().undo_stack.size(), 2u);
  EXPECT_EQ(probe.batch().page(0).undo_stack.size(), 1u);  // the other page's history is its own
}

TEST_F(Edit, AutoCropWithNothingToTrimStillLeavesAnEntry) {
  const std::uint8_t grey = 128;
  const ImagePtr uniform = scanner::Image::filled(30, 20, PixelKind::Gray8, &grey);
  add_pages({uniform, scanner::_mock_scan(75, "Color")});
  const unsigned gen = probe.preview().preview_generation();

  probe.activate("page.autocrop");
  EXPECT_EQ(image(), uniform);
  EXPECT_EQ(page().undo_stack.size(), 1u);
  EXPECT_NE(probe.preview().preview_generation(), gen);  // refreshed all the same
  probe.activate("page.undo");
  EXPECT_EQ(image(), uniform);
  EXPECT_EQ(page().redo_stack.size(), 1u);
  EXPECT_FALSE(sensitive(button("page-undo")));
  EXPECT_TRUE(sensitive(button("page-redo")));

  // The mock page trims to its sheet frame.
  probe.pagelist().select(1);
  pump();
  const ImagePtr scanned = image();
  probe.activate("page.autocrop");
  EXPECT_LT(image()->width(), scanned->width());
  EXPECT_TRUE(same_pixels(image(), scanner::autocrop(scanned)));
}

TEST_F(Edit, UndoAndRedoWalkTwoEditsAndFollowTheSelection) {
  const ImagePtr start = pattern(6, 4);
  add_pages({start, pattern(3, 3)});
  probe.activate("page.rotate-cw");
  const ImagePtr after_first = image();
  probe.activate("page.autocrop");
  const ImagePtr after_second = image();

  probe.activate("page.undo");
  probe.activate("page.undo");
  probe.activate("page.undo");  // nothing left: no change
  EXPECT_EQ(image(), start);
  EXPECT_EQ(page().redo_stack.size(), 2u);
  EXPECT_EQ(probe.preview().get_image(), start);
  probe.activate("page.redo");
  EXPECT_EQ(image(), after_first);
  // Another page has its own, empty history; coming back restores the buttons.
  probe.pagelist().select(1);
  pump();
  EXPECT_FALSE(sensitive(button("page-undo")));
  EXPECT_FALSE(sensitive(button("page-redo")));
  probe.pagelist().select(0);
  pump();
  EXPECT_TRUE(sensitive(button("page-undo")));
  EXPECT_TRUE(sensitive(button("page-redo")));
  probe.activate("page.redo");
  EXPECT_EQ(image(), after_second);
  EXPECT_FALSE(sensitive(button("page-redo")));
}

// ---------------------------------------------------------------- manual crop

TEST_F(Edit, ManualCropCutsTheStoredImageAndKeepsTheContrast) {
  const ImagePtr start = pattern(200, 100);
  add_pages({start});
  set_contrast(1.0);
  probe.page().show();
  ASSERT_TRUE(wait_until([&] { return probe.preview().has_preview(); }));

  probe.activate("page.crop");
  EXPECT_TRUE(probe.preview().is_crop_mode());
  for (GtkWidget* b : editing_buttons()) EXPECT_FALSE(visible(b));
  EXPECT_TRUE(visible(button("page-apply-crop")));  // it starts with a selection
  EXPECT_TRUE(visible(button("page-cancel-crop")));

  // A selection as the pointer would leave it; the preview reports it.
  probe.preview().impl_for_testing()._crop_sel = scanner::Selection{10.4, 20.0, 110.9, 70.0};
  probe.preview().impl_for_testing()._notify_crop();
  EXPECT_TRUE(visible(button("page-apply-crop")));
  EXPECT_TRUE(sensitive(button("page-apply-crop")));

  int thumbs = 0;
  count_thumbnails(0, &thumbs);
  probe.page().apply_crop();
  const scanner::Box box{10, 20, 110, 70};  // the preview is the image's own size
  EXPECT_TRUE(same_pixels(image(), scanner::crop(start, box)));  // not the contrast-adjusted pixels
  EXPECT_EQ(page().contrast, 1.0);
  EXPECT_TRUE(same_pixels(probe.preview().get_image(), scanner::display_image(image(), page().contrast)));
  EXPECT_EQ(thumbs, 1);
  EXPECT_FALSE(probe.preview().is_crop_mode());
  for (GtkWidget* b : editing_buttons()) EXPECT_TRUE(visible(b));
  EXPECT_FALSE(visible(button("page-apply-crop")));
  EXPECT_FALSE(visible(button("page-cancel-crop")));
  EXPECT_TRUE(sensitive(button("page-undo")));

  probe.activate("page.undo");
  EXPECT_EQ(image(), start);
  EXPECT_EQ(page().contrast, 1.0);
}

TEST_F(Edit, ApplyWithoutASelectionOnlyLeavesCropMode) {
  add_pages({pattern(40, 30)});
  probe.activate("page.rotate-cw");  // Undo sensitive before entering crop mode
  const ImagePtr before = image();
  probe.activate("page.crop");
  // The selection it starts with is gone (as after a click that drew none).
  probe.preview().impl_for_testing()._crop_sel.reset();
  probe.preview().impl_for_testing()._crop_start_pending = false;
  probe.page().set_crop_selection(probe.preview().crop_selection().has_value());
  EXPECT_FALSE(visible(button("page-apply-crop")));
  probe.page().apply_crop();
  EXPECT_EQ(image(), before);
  EXPECT_EQ(page().undo_stack.size(), 1u);
  EXPECT_FALSE(probe.preview().is_crop_mode());
  EXPECT_TRUE(visible(button("page-undo")));
  EXPECT_TRUE(sensitive(button("page-undo")));  // as before crop mode
  EXPECT_FALSE(sensitive(button("page-redo")));

  // A page that goes away ends crop mode; without a page it cannot start.
  ASSERT_TRUE(probe.activate("page.crop"));
  probe.pagelist().clear_selection();
  pump();
  EXPECT_FALSE(probe.preview().is_crop_mode());
  EXPECT_FALSE(visible(button("page-cancel-crop")));
  EXPECT_FALSE(probe.activate("page.crop"));
  EXPECT_FALSE(probe.preview().is_crop_mode());
}

// ---------------------------------------------------------------- contrast

TEST_F(Edit, ContrastPopoverIsBuiltAsDescribed) {
  GtkWidget* box = gtk_popover_get_child(contrast_popover());
  ASSERT_TRUE(GTK_IS_BOX(box));
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 12);
  EXPECT_EQ(gtk_widget_get_margin_start(box), 12);
  EXPECT_EQ(gtk_widget_get_margin_bottom(box), 12);
  GtkWidget* label = gtk_widget_get_first_child(box);
  ASSERT_TRUE(GTK_IS_LABEL(label));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Contrast");
  EXPECT_TRUE(gtk_widget_has_css_class(label, "heading"));
  GtkWidget* scale = gtk_widget_get_next_sibling(label);
  ASSERT_TRUE(GTK_IS_SCALE(scale));
  EXPECT_EQ(gtk_range_get_adjustment(GTK_RANGE(scale)), contrast_adjustment());
  EXPECT_EQ(gtk_adjustment_get_lower(contrast_adjustment()), -2.0);
  EXPECT_EQ(gtk_adjustment_get_upper(contrast_adjustment()), 2.0);
  EXPECT_EQ(gtk_adjustment_get_step_increment(contrast_adjustment()), 0.05);
  EXPECT_EQ(gtk_adjustment_get_page_increment(contrast_adjustment()), 0.25);
  EXPECT_EQ(gtk_adjustment_get_page_size(contrast_adjustment()), 0.0);
  EXPECT_EQ(gtk_scale_get_digits(GTK_SCALE(scale)), 2);
  EXPECT_TRUE(gtk_scale_get_draw_value(GTK_SCALE(scale)));
  EXPECT_TRUE(gtk_range_get_show_fill_level(GTK_RANGE(scale)));
  int width = 0;
  int height = 0;
  gtk_widget_get_size_request(scale, &width, &height);
  EXPECT_EQ(width, 200);
  GtkWidget* buttons = gtk_widget_get_next_sibling(scale);
  ASSERT_TRUE(GTK_IS_BOX(buttons));
  EXPECT_EQ(gtk_widget_get_halign(buttons), GTK_ALIGN_END);
  EXPECT_NE(find_button(buttons, "Reset"), nullptr);
}

TEST_F(Edit, OpeningWithoutAChangeLeavesNoEntryAndShowsThePagesContrast) {
  add_pages({pattern(20, 10)});
  // Something to redo, which the opening forgets.
  probe.batch().push_undo(0);
  set_contrast(0.5);
  probe.batch().undo(0);
  set_contrast(0.5);
  ASSERT_EQ(page().redo_stack.size(), 1u);
  open_contrast();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(contrast_popover())));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(contrast_popover())), button("page-contrast"));
  EXPECT_EQ(gtk_adjustment_get_value(contrast_adjustment()), 0.5);
  gtk_popover_popdown(contrast_popover());
  open_contrast();
  // Moving the slider back to where it was is no change either.
  gtk_adjustment_set_value(contrast_adjustment(), 0.5);
  gtk_popover_popdown(contrast_popover());
  pump();

  EXPECT_TRUE(page().undo_stack.empty());
  EXPECT_FALSE(sensitive(button("page-undo")));
  EXPECT_EQ(page().redo_stack.size(), 1u);  // nothing was done, so redo stays
  EXPECT_EQ(page().contrast, 0.5);

  // A real change leaves one entry with the state from before the opening.
  open_contrast();
  gtk_adjustment_set_value(contrast_adjustment(), 1.0);
  gtk_adjustment_set_value(contrast_adjustment(), 1.25);
  gtk_popover_popdown(contrast_popover());
  ASSERT_EQ(page().undo_stack.size(), 1u);
  EXPECT_EQ(page().undo_stack.back().contrast, 0.5);
  EXPECT_EQ(page().undo_stack.back().image, page().image);
  EXPECT_TRUE(page().redo_stack.empty());
  EXPECT_EQ(page().contrast, 1.25);
}

TEST_F(Edit, UndoWhileThePopoverIsOpenShowsTheUndoneValueAndTheNextMoveIsAnEntry) {
  add_pages({pattern(20, 10)});
  open_contrast();
  gtk_adjustment_set_value(contrast_adjustment(), 1.0);
  probe.activate("page.undo");  // Ctrl+Z with the popover still open
  EXPECT_EQ(page().contrast, 0.0);
  EXPECT_EQ(gtk_adjustment_get_value(contrast_adjustment()), 0.0);
  EXPECT_EQ(page().redo_stack.size(), 1u);
  gtk_adjustment_set_value(contrast_adjustment(), -0.5);
  EXPECT_EQ(page().undo_stack.size(), 1u);
  EXPECT_TRUE(page().redo_stack.empty());
  probe.activate("page.undo");
  EXPECT_EQ(page().contrast, 0.0);
  gtk_popover_popdown(contrast_popover());
}

TEST_F(Edit, SliderStoresAtOnceAndUndoRedoWalkTheContrast) {
  add_pages({pattern(20, 10)});
  const ImagePtr stored = image();
  open_contrast();
  gtk_adjustment_set_value(contrast_adjustment(), 1.5);
  EXPECT_EQ(page().contrast, 1.5);  // stored at once, no entry per change
  EXPECT_EQ(page().undo_stack.size(), 1u);
  gtk_popover_popdown(contrast_popover());
  ASSERT_TRUE(wait_until([&] { return !refresh_pending(); }));
  EXPECT_TRUE(same_pixels(probe.preview().get_image(), scanner::display_image(stored, 1.5)));

  probe.activate("page.undo");
  EXPECT_EQ(page().contrast, 0.0);
  EXPECT_EQ(image(), stored);
  EXPECT_EQ(probe.preview().get_image(), stored);
  probe.activate("page.redo");
  EXPECT_EQ(page().contrast, 1.5);
  EXPECT_EQ(image(), stored);
}

TEST_F(Edit, ABurstOfSliderChangesRefreshesOnceAfterItEnds) {
  add_pages({pattern(64, 48)});
  open_contrast();
  pump();
  int thumbs = 0;
  count_thumbnails(0, &thumbs);
  const unsigned gen = probe.preview().preview_generation();
  // Steps on a slow (sanitised, busy) machine can take longer than the
  // usual rest; the burst must stay one burst.
  probe.page().set_contrast_debounce_for_testing(1000);

  for (int i = 1; i <= 10; ++i) {
    // Back to back: a pause as long as the debounce would end the burst.
    gtk_adjustment_set_value(contrast_adjustment(), 0.1 * i);
    pump();
  }
  EXPECT_TRUE(refresh_pending());
  EXPECT_EQ(probe.preview().preview_generation(), gen);  // nothing refreshed while moving
  ASSERT_TRUE(wait_until([&] { return !refresh_pending(); }));
  run_for(std::chrono::milliseconds(300));  // room for a second refresh, which must not come
  EXPECT_EQ(probe.preview().preview_generation(), gen + 1);
  EXPECT_EQ(thumbs, 1);
  EXPECT_DOUBLE_EQ(page().contrast, 1.0);
  EXPECT_EQ(page().undo_stack.size(), 1u);

  // Reset goes through the same path: contrast 0 now, one refresh later.
  GtkWidget* reset = find_button(GTK_WIDGET(contrast_popover()), "Reset");
  ASSERT_NE(reset, nullptr);
  g_signal_emit_by_name(reset, "clicked");
  EXPECT_EQ(page().contrast, 0.0);
  ASSERT_TRUE(wait_until([&] { return !refresh_pending(); }));
  EXPECT_EQ(probe.preview().preview_generation(), gen + 2);
  EXPECT_EQ(probe.preview().get_image(), image());
  EXPECT_EQ(thumbs, 2);
}

TEST_F(Edit, APendingRefreshShowsThePageSelectedWhenItFires) {
  add_pages({pattern(20, 10), pattern(10, 20)});
  int thumbs = 0;
  count_thumbnails(0, &thumbs);
  open_contrast();
  gtk_range_set_value(GTK_RANGE(find_scale(GTK_WIDGET(contrast_popover()))), 1.0);
  gtk_popover_popdown(contrast_popover());
  probe.pagelist().select(1);
  pump();
  ASSERT_TRUE(wait_until([&] { return !refresh_pending(); }));
  EXPECT_EQ(probe.batch().page(0).contrast, 1.0);
  EXPECT_EQ(probe.batch().page(1).contrast, 0.0);
  EXPECT_EQ(probe.preview().get_image(), probe.batch().image(1));
  // The thumbnail follows the page the slider moved, not the one on show.
  EXPECT_EQ(thumbs, 1);
}

}  // namespace
