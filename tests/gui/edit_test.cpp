// Page editing on a real window: history, rotations, auto-crop, manual crop
// and the contrast popover with its delayed refresh.
#include <gtest/gtest.h>

#include <cstring>

#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/ui/preview_impl.h"
#include "scanner/image/autocrop.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"

namespace {

using namespace testing_gui;
using scanner::ImagePtr;
using scanner::PixelKind;
using scanner::ScannerWindow;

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
      const std::string name = "page" + std::to_string(w->_batch->size());
      w->_batch->append(name, image);
    }
    w->_pagelist->select(0);
    pump();
    ASSERT_EQ(w->_selected, 0);
  }

  const scanner::Page& page() { return w->_batch->page(w->_selected); }
  ImagePtr image() { return w->_batch->image(w->_selected); }
  void set_contrast(double contrast) { w->_batch->set_contrast(w->_selected, contrast); }

  // The thumbnail of grid item `index`, as (width, height).
  std::pair<int, int> thumbnail_size(int index) {
    GListModel* model = G_LIST_MODEL(gtk_grid_view_get_model(GTK_GRID_VIEW(w->_pagelist->grid())));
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
    GListModel* model = G_LIST_MODEL(gtk_grid_view_get_model(GTK_GRID_VIEW(w->_pagelist->grid())));
    GObject* item = G_OBJECT(g_list_model_get_item(model, static_cast<guint>(index)));
    gulong id = g_signal_connect_swapped(item, "notify::paintable", G_CALLBACK(+[](int* n) { ++*n; }), counter);
    g_object_unref(item);
    return id;
  }

  WindowFixture fx{/*mock=*/true, /*present=*/true};
  ScannerWindow* w = fx.win;
};

std::vector<GtkWidget*> editing_buttons(ScannerWindow* w) {
  return {w->_btn_undo,     w->_btn_redo, w->_btn_rotate,   w->_btn_rotate_ccw,
          w->_btn_autocrop, w->_btn_crop, w->_btn_contrast, w->_btn_delete};
}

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
  w->_batch->push_undo(0);
  w->_batch->push_undo(0);
  w->_batch->undo(0);
  const ImagePtr before = w->_batch->image(0);
  w->_pagelist->clear_selection();
  pump();
  ASSERT_EQ(w->_selected, -1);
  const unsigned gen = w->_preview->preview_generation();

  w->on_undo(nullptr);
  w->on_redo(nullptr);
  w->on_rotate(nullptr);
  w->on_rotate_ccw(nullptr);
  w->on_autocrop(nullptr);
  w->_on_contrast(nullptr);
  w->on_apply_crop(nullptr);
  pump();
  EXPECT_EQ(w->_batch->image(0), before);
  EXPECT_EQ(w->_batch->page(0).undo_stack.size(), 1u);
  EXPECT_EQ(w->_batch->page(0).redo_stack.size(), 1u);
  EXPECT_EQ(w->_preview->preview_generation(), gen);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w->_contrast_popover)));
  EXPECT_TRUE(fx.toasts.empty());
}

TEST_F(Edit, FourClockwiseTurnsGiveBackThePixelsWithFourEntries) {
  const ImagePtr start = pattern(5, 3);
  add_pages({start});
  EXPECT_EQ(thumbnail_size(0).first, 5);  // small images are not enlarged

  w->on_rotate(nullptr);
  EXPECT_EQ(image()->width(), 3);
  EXPECT_EQ(image()->height(), 5);
  EXPECT_EQ(w->_preview->get_image(), image());
  EXPECT_EQ(thumbnail_size(0), std::make_pair(3, 5));
  EXPECT_TRUE(sensitive(w->_btn_undo));
  EXPECT_FALSE(sensitive(w->_btn_redo));

  for (int i = 0; i < 3; ++i) w->on_rotate(nullptr);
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

  w->on_rotate(nullptr);
  ASSERT_EQ(image()->width(), 1);
  ASSERT_EQ(image()->height(), 2);
  EXPECT_EQ(*image()->pixel(0, 0), 10);  // clockwise: the former left pixel on top
  EXPECT_EQ(*image()->pixel(0, 1), 20);

  w->_pagelist->select(1);
  pump();
  w->on_rotate(nullptr);
  w->on_rotate_ccw(nullptr);
  EXPECT_TRUE(same_pixels(image(), start));
  EXPECT_EQ(page().undo_stack.size(), 2u);
  EXPECT_EQ(w->_batch->page(0).undo_stack.size(), 1u);  // the other page's history is its own
}

TEST_F(Edit, AutoCropWithNothingToTrimStillLeavesAnEntry) {
  const std::uint8_t grey = 128;
  const ImagePtr uniform = scanner::Image::filled(30, 20, PixelKind::Gray8, &grey);
  add_pages({uniform, scanner::_mock_scan(75, "Color")});
  const unsigned gen = w->_preview->preview_generation();

  w->on_autocrop(nullptr);
  EXPECT_EQ(image(), uniform);
  EXPECT_EQ(page().undo_stack.size(), 1u);
  EXPECT_NE(w->_preview->preview_generation(), gen);  // refreshed all the same
  w->on_undo(nullptr);
  EXPECT_EQ(image(), uniform);
  EXPECT_EQ(page().redo_stack.size(), 1u);
  EXPECT_FALSE(sensitive(w->_btn_undo));
  EXPECT_TRUE(sensitive(w->_btn_redo));

  // The mock page trims to its sheet frame.
  w->_pagelist->select(1);
  pump();
  const ImagePtr scanned = image();
  w->on_autocrop(nullptr);
  EXPECT_LT(image()->width(), scanned->width());
  EXPECT_TRUE(same_pixels(image(), scanner::autocrop(scanned)));
}

TEST_F(Edit, UndoAndRedoWalkTwoEditsAndFollowTheSelection) {
  const ImagePtr start = pattern(6, 4);
  add_pages({start, pattern(3, 3)});
  w->on_rotate(nullptr);
  const ImagePtr after_first = image();
  w->on_autocrop(nullptr);
  const ImagePtr after_second = image();

  w->on_undo(nullptr);
  w->on_undo(nullptr);
  w->on_undo(nullptr);  // nothing left: no change
  EXPECT_EQ(image(), start);
  EXPECT_EQ(page().redo_stack.size(), 2u);
  EXPECT_EQ(w->_preview->get_image(), start);
  w->on_redo(nullptr);
  EXPECT_EQ(image(), after_first);
  // Another page has its own, empty history; coming back restores the buttons.
  w->_pagelist->select(1);
  pump();
  EXPECT_FALSE(sensitive(w->_btn_undo));
  EXPECT_FALSE(sensitive(w->_btn_redo));
  w->_pagelist->select(0);
  pump();
  EXPECT_TRUE(sensitive(w->_btn_undo));
  EXPECT_TRUE(sensitive(w->_btn_redo));
  w->on_redo(nullptr);
  EXPECT_EQ(image(), after_second);
  EXPECT_FALSE(sensitive(w->_btn_redo));
}

// ---------------------------------------------------------------- manual crop

TEST_F(Edit, ManualCropCutsTheStoredImageAndKeepsTheContrast) {
  const ImagePtr start = pattern(200, 100);
  add_pages({start});
  set_contrast(1.0);
  w->_refresh_preview();
  ASSERT_TRUE(wait_until([&] { return w->_preview->has_preview(); }));

  w->on_crop(nullptr);
  EXPECT_TRUE(w->_preview->is_crop_mode());
  for (GtkWidget* button : editing_buttons(w)) EXPECT_FALSE(visible(button));
  EXPECT_TRUE(visible(w->_btn_apply));  // it starts with a selection
  EXPECT_TRUE(visible(w->_btn_cancel));

  // A selection as the pointer would leave it; the preview reports it.
  w->_preview->impl_for_testing()._crop_sel = scanner::Selection{10.4, 20.0, 110.9, 70.0};
  w->_preview->impl_for_testing()._notify_crop();
  EXPECT_TRUE(visible(w->_btn_apply));
  EXPECT_TRUE(sensitive(w->_btn_apply));

  int thumbs = 0;
  count_thumbnails(0, &thumbs);
  w->on_apply_crop(nullptr);
  const scanner::Box box{10, 20, 110, 70};  // the preview is the image's own size
  EXPECT_TRUE(same_pixels(image(), scanner::crop(start, box)));  // not the contrast-adjusted pixels
  EXPECT_EQ(page().contrast, 1.0);
  EXPECT_TRUE(same_pixels(w->_preview->get_image(), scanner::display_image(image(), page().contrast)));
  EXPECT_EQ(thumbs, 1);
  EXPECT_FALSE(w->_preview->is_crop_mode());
  for (GtkWidget* button : editing_buttons(w)) EXPECT_TRUE(visible(button));
  EXPECT_FALSE(visible(w->_btn_apply));
  EXPECT_FALSE(visible(w->_btn_cancel));
  EXPECT_TRUE(sensitive(w->_btn_undo));

  w->on_undo(nullptr);
  EXPECT_EQ(image(), start);
  EXPECT_EQ(page().contrast, 1.0);
}

TEST_F(Edit, ApplyWithoutASelectionOnlyLeavesCropMode) {
  add_pages({pattern(40, 30)});
  w->on_rotate(nullptr);  // Undo sensitive before entering crop mode
  const ImagePtr before = image();
  w->on_crop(nullptr);
  // The selection it starts with is gone (as after a click that drew none).
  w->_preview->impl_for_testing()._crop_sel.reset();
  w->_preview->impl_for_testing()._crop_start_pending = false;
  w->_update_crop_buttons();
  EXPECT_FALSE(visible(w->_btn_apply));
  w->on_apply_crop(nullptr);
  EXPECT_EQ(image(), before);
  EXPECT_EQ(page().undo_stack.size(), 1u);
  EXPECT_FALSE(w->_preview->is_crop_mode());
  EXPECT_TRUE(visible(w->_btn_undo));
  EXPECT_TRUE(sensitive(w->_btn_undo));  // as before crop mode
  EXPECT_FALSE(sensitive(w->_btn_redo));

  // Crop mode without any page: only Cancel, which leaves it.
  w->_pagelist->clear_selection();
  pump();
  w->on_crop(nullptr);
  EXPECT_TRUE(visible(w->_btn_cancel));
  EXPECT_FALSE(visible(w->_btn_apply));
  w->_on_cancel_crop(nullptr);
  EXPECT_FALSE(w->_preview->is_crop_mode());
  EXPECT_FALSE(visible(w->_btn_cancel));
}

// ---------------------------------------------------------------- contrast

TEST_F(Edit, ContrastPopoverIsBuiltAsDescribed) {
  GtkWidget* box = gtk_popover_get_child(w->_contrast_popover);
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
  EXPECT_EQ(gtk_range_get_adjustment(GTK_RANGE(scale)), w->_contrast_adjustment);
  EXPECT_EQ(gtk_adjustment_get_lower(w->_contrast_adjustment), -2.0);
  EXPECT_EQ(gtk_adjustment_get_upper(w->_contrast_adjustment), 2.0);
  EXPECT_EQ(gtk_adjustment_get_step_increment(w->_contrast_adjustment), 0.05);
  EXPECT_EQ(gtk_adjustment_get_page_increment(w->_contrast_adjustment), 0.25);
  EXPECT_EQ(gtk_adjustment_get_page_size(w->_contrast_adjustment), 0.0);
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
  w->_batch->push_undo(0);
  set_contrast(0.5);
  w->_batch->undo(0);
  set_contrast(0.5);
  ASSERT_EQ(page().redo_stack.size(), 1u);
  w->_on_contrast(GTK_BUTTON(w->_btn_contrast));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w->_contrast_popover)));
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(w->_contrast_popover)), w->_btn_contrast);
  EXPECT_EQ(gtk_adjustment_get_value(w->_contrast_adjustment), 0.5);
  gtk_popover_popdown(w->_contrast_popover);
  w->_on_contrast(GTK_BUTTON(w->_btn_contrast));
  // Moving the slider back to where it was is no change either.
  gtk_adjustment_set_value(w->_contrast_adjustment, 0.5);
  gtk_popover_popdown(w->_contrast_popover);
  pump();

  EXPECT_TRUE(page().undo_stack.empty());
  EXPECT_FALSE(sensitive(w->_btn_undo));
  EXPECT_EQ(page().redo_stack.size(), 1u);  // nothing was done, so redo stays
  EXPECT_EQ(page().contrast, 0.5);

  // A real change leaves one entry with the state from before the opening.
  w->_on_contrast(GTK_BUTTON(w->_btn_contrast));
  gtk_adjustment_set_value(w->_contrast_adjustment, 1.0);
  gtk_adjustment_set_value(w->_contrast_adjustment, 1.25);
  gtk_popover_popdown(w->_contrast_popover);
  ASSERT_EQ(page().undo_stack.size(), 1u);
  EXPECT_EQ(page().undo_stack.back().contrast, 0.5);
  EXPECT_EQ(page().undo_stack.back().image, page().image);
  EXPECT_TRUE(page().redo_stack.empty());
  EXPECT_EQ(page().contrast, 1.25);
}

TEST_F(Edit, UndoWhileThePopoverIsOpenShowsTheUndoneValueAndTheNextMoveIsAnEntry) {
  add_pages({pattern(20, 10)});
  w->_on_contrast(GTK_BUTTON(w->_btn_contrast));
  gtk_adjustment_set_value(w->_contrast_adjustment, 1.0);
  w->on_undo(nullptr);  // Ctrl+Z with the popover still open
  EXPECT_EQ(page().contrast, 0.0);
  EXPECT_EQ(gtk_adjustment_get_value(w->_contrast_adjustment), 0.0);
  EXPECT_EQ(page().redo_stack.size(), 1u);
  gtk_adjustment_set_value(w->_contrast_adjustment, -0.5);
  EXPECT_EQ(page().undo_stack.size(), 1u);
  EXPECT_TRUE(page().redo_stack.empty());
  w->on_undo(nullptr);
  EXPECT_EQ(page().contrast, 0.0);
  gtk_popover_popdown(w->_contrast_popover);
}

TEST_F(Edit, SliderStoresAtOnceAndUndoRedoWalkTheContrast) {
  add_pages({pattern(20, 10)});
  const ImagePtr stored = image();
  w->_on_contrast(GTK_BUTTON(w->_btn_contrast));
  gtk_adjustment_set_value(w->_contrast_adjustment, 1.5);
  EXPECT_EQ(page().contrast, 1.5);  // stored at once, no entry per change
  EXPECT_EQ(page().undo_stack.size(), 1u);
  gtk_popover_popdown(w->_contrast_popover);
  ASSERT_TRUE(wait_until([&] { return w->_contrast_debounce == 0; }));
  EXPECT_TRUE(same_pixels(w->_preview->get_image(), scanner::display_image(stored, 1.5)));

  w->on_undo(nullptr);
  EXPECT_EQ(page().contrast, 0.0);
  EXPECT_EQ(image(), stored);
  EXPECT_EQ(w->_preview->get_image(), stored);
  w->on_redo(nullptr);
  EXPECT_EQ(page().contrast, 1.5);
  EXPECT_EQ(image(), stored);
}

TEST_F(Edit, ABurstOfSliderChangesRefreshesOnceAfterItEnds) {
  add_pages({pattern(64, 48)});
  w->_on_contrast(GTK_BUTTON(w->_btn_contrast));
  pump();
  int thumbs = 0;
  count_thumbnails(0, &thumbs);
  const unsigned gen = w->_preview->preview_generation();

  for (int i = 1; i <= 10; ++i) {
    // Back to back: a pause as long as the debounce would end the burst.
    gtk_adjustment_set_value(w->_contrast_adjustment, 0.1 * i);
    pump();
  }
  EXPECT_NE(w->_contrast_debounce, 0u);
  EXPECT_EQ(w->_preview->preview_generation(), gen);  // nothing refreshed while moving
  ASSERT_TRUE(wait_until([&] { return w->_contrast_debounce == 0; }));
  run_for(std::chrono::milliseconds(300));  // room for a second refresh, which must not come
  EXPECT_EQ(w->_preview->preview_generation(), gen + 1);
  EXPECT_EQ(thumbs, 1);
  EXPECT_DOUBLE_EQ(page().contrast, 1.0);
  EXPECT_EQ(page().undo_stack.size(), 1u);

  // Reset goes through the same path: contrast 0 now, one refresh later.
  GtkWidget* reset = find_button(GTK_WIDGET(w->_contrast_popover), "Reset");
  ASSERT_NE(reset, nullptr);
  g_signal_emit_by_name(reset, "clicked");
  EXPECT_EQ(page().contrast, 0.0);
  ASSERT_TRUE(wait_until([&] { return w->_contrast_debounce == 0; }));
  EXPECT_EQ(w->_preview->preview_generation(), gen + 2);
  EXPECT_EQ(w->_preview->get_image(), image());
  EXPECT_EQ(thumbs, 2);
}

TEST_F(Edit, APendingRefreshShowsThePageSelectedWhenItFires) {
  add_pages({pattern(20, 10), pattern(10, 20)});
  w->_on_contrast(GTK_BUTTON(w->_btn_contrast));
  gtk_range_set_value(GTK_RANGE(find_scale(GTK_WIDGET(w->_contrast_popover))), 1.0);
  gtk_popover_popdown(w->_contrast_popover);
  w->_pagelist->select(1);
  pump();
  ASSERT_TRUE(wait_until([&] { return w->_contrast_debounce == 0; }));
  EXPECT_EQ(w->_batch->page(0).contrast, 1.0);
  EXPECT_EQ(w->_batch->page(1).contrast, 0.0);
  EXPECT_EQ(w->_preview->get_image(), w->_batch->image(1));
}

}  // namespace
