// The window over a batch kept on disk: restoring at start, moving pages,
// and what the user is told when memory or the disk runs out.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include "scanner/image/ops.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "support/gui_util.h"
#include "support/test_pages.h"
#include "support/window_fixture.h"
#include "unit/image_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_gui;
using namespace std::chrono_literals;
using scanner::ImagePtr;
using scanner::PixelKind;
using scanner::ScannerWindow;
using scanner::test::bytes_of;
using scanner::test::noise_image;
using Names = std::vector<std::string>;

class BatchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "batch-window-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    state_ = templ;
  }
  void TearDown() override {
    scanner::limit_pixel_allocations_for_testing(0);
    scanner::inject_store_write_error_for_testing(0);
    fx.reset();
    fs::permissions(state_, fs::perms::owner_all);
    fs::remove_all(state_);
  }

  // A program start: a window over the state folder, its session open.
  ScannerWindow* start() {
    fx.reset();
    fx = std::make_unique<WindowFixture>(/*mock=*/true, /*present=*/false, state_.string());
    fx->wait_for_session();
    return fx->win;
  }
  void add(ScannerWindow* w, std::initializer_list<const char*> names) {
    std::uint32_t seed = static_cast<std::uint32_t>(w->_batch->size()) + 1;
    for (const char* n : names) w->_batch->append(n, noise_image(30, 40, PixelKind::RGB8, seed++));
  }
  Names names(ScannerWindow* w) {
    Names out;
    for (int i = 0; i < w->_batch->size(); ++i) out.push_back(w->_batch->page(i).name);
    return out;
  }
  void activate(ScannerWindow* w, const char* action) {
    g_action_group_activate_action(G_ACTION_GROUP(w->window()), action, nullptr);
    pump();
  }

  fs::path state_;
  std::unique_ptr<WindowFixture> fx;
};

TEST_F(BatchWindow, ClosingKeepsTheBatchAndTheNextStartRestoresIt) {
  ScannerWindow* w = start();
  add(w, {"one", "two", "three"});
  w->_pagelist->select(1);
  pump();
  w->on_rotate(nullptr);
  const auto rotated = bytes_of(w->_batch->image(1));
  w->_batch->set_contrast(2, 0.5);
  const std::string folder = w->_batch->store()->folder();
  const std::string lost_thumbnail = w->_batch->store()->image_path(w->_batch->page(2).thumbnail->id());
  fx->destroy();  // closing the window: whatever is queued reaches the disk
  ASSERT_TRUE(fs::remove(lost_thumbnail));

  w = start();
  ASSERT_TRUE(wait_until([&] { return w->_batch->size() == 3; }));
  EXPECT_EQ(fx->toasts, Names{"Restored 3 pages from your last session"});
  EXPECT_EQ(names(w), (Names{"one", "two", "three"}));
  EXPECT_EQ(w->_batch->page(2).contrast, 0.5);
  ASSERT_EQ(w->_batch->page(1).undo_stack.size(), 1u);
  EXPECT_EQ(w->_pagelist->count(), 3);
  // The first page is on show once its pixels are back.
  EXPECT_EQ(w->_selected, 0);
  ASSERT_TRUE(wait_until([&] { return w->_preview->get_image() != nullptr; }));
  EXPECT_TRUE(action_enabled(w, "save"));
  // The lost thumbnail is made again from the page.
  ASSERT_TRUE(wait_until([&] { return w->_batch->page(2).thumbnail != nullptr; }));
  GObject* item = G_OBJECT(g_list_model_get_item(w->_pagelist->items(), 2));
  GdkPaintable* paintable = nullptr;
  g_object_get(item, "paintable", &paintable, nullptr);
  EXPECT_NE(paintable, nullptr);
  if (paintable) g_object_unref(paintable);
  g_object_unref(item);
  EXPECT_EQ(w->_batch->store()->folder(), folder) << "the same session goes on";
  w->_pagelist->select(1);
  ASSERT_TRUE(wait_until([&] { return w->_batch->image(1) != nullptr; }));
  EXPECT_EQ(bytes_of(w->_batch->image(1)), rotated);
  w->on_undo(nullptr);
  ASSERT_TRUE(wait_until([&] { return w->_batch->image(1) != nullptr; }));
  EXPECT_EQ(w->_batch->image(1)->width(), 30);

  // One page: the singular.
  w->_batch->remove({0, 1});
  fx->destroy();
  w = start();
  ASSERT_TRUE(wait_until([&] { return !fx->toasts.empty(); }));
  EXPECT_EQ(fx->toasts, Names{"Restored 1 page from your last session"});
}

// Clean-up over pages that are on disk: the worker reads each back.
TEST_F(BatchWindow, RemoveBlankPagesReadsRestoredPagesBackFromDisk) {
  constexpr int kDpi = 100;
  ScannerWindow* w = start();
  w->_batch->append("text", scanner::to_gray(scanner::test::text_page(kDpi)), kDpi);
  w->_batch->append("blank", scanner::to_gray(scanner::test::blank_page(kDpi)), kDpi);
  fx->destroy();

  w = start();
  ASSERT_EQ(names(w), (Names{"text", "blank"}));
  EXPECT_EQ(w->_batch->page(1).resolution, kDpi);
  EXPECT_EQ(w->_batch->image(1), nullptr) << "a restored page stays on disk until needed";
  activate(w, "remove-blank-pages");
  ASSERT_TRUE(wait_until([&] { return open_dialogs().size() == 1; }));
  scanner::AlertDialog* dialog = open_dialogs().front();
  EXPECT_STREQ(adw_message_dialog_get_body(dialog), "Found 1 blank page. Remove it from the batch?");
  scanner::alert_dialog_respond(dialog, "remove");
  gtk_window_destroy(GTK_WINDOW(dialog));
  pump();
  EXPECT_EQ(names(w), Names{"text"});
}

TEST_F(BatchWindow, AFullySavedBatchIsNotRestored) {
  ScannerWindow* w = start();
  add(w, {"p"});
  w->_batch->mark_saved(w->_batch->revision());  // as a save of every page ends
  fx->destroy();
  w = start();
  pump();
  EXPECT_TRUE(w->_batch->empty());
  EXPECT_TRUE(fx->toasts.empty());
}

TEST_F(BatchWindow, KeysAndThePageMenuMoveTheSelectedPages) {
  ScannerWindow* w = start();
  add(w, {"a", "b", "c", "d"});
  w->_pagelist->select(3);
  pump();
  activate(w, "move-left");
  EXPECT_EQ(names(w), (Names{"a", "b", "d", "c"}));
  EXPECT_EQ(w->_pagelist->get_selected_indices(), std::vector<int>{2});
  EXPECT_EQ(w->_selected, 2);
  activate(w, "move-to-start");
  EXPECT_EQ(names(w), (Names{"d", "a", "b", "c"}));
  activate(w, "move-left");  // at the start already
  EXPECT_EQ(names(w), (Names{"d", "a", "b", "c"}));
  w->_pagelist->select_all_of({1, 2});
  pump();
  activate(w, "move-right");
  EXPECT_EQ(names(w), (Names{"d", "c", "a", "b"}));
  EXPECT_EQ(w->_pagelist->get_selected_indices(), (std::vector<int>{2, 3}));
  activate(w, "move-to-end");
  EXPECT_EQ(names(w), (Names{"d", "c", "a", "b"}));
  activate(w, "move-to-start");
  EXPECT_EQ(names(w), (Names{"a", "b", "d", "c"}));
  EXPECT_EQ(w->_selected, 0);
  // The keys of the moves.
  GtkApplication* app = gtk_window_get_application(w->window());
  for (auto [action, key] : {std::pair{"win.move-left", "<Alt>Left"}, {"win.move-right", "<Alt>Right"},
                             {"win.move-to-start", "<Alt>Home"}, {"win.move-to-end", "<Alt>End"}}) {
    char** accels = gtk_application_get_accels_for_action(app, action);
    ASSERT_NE(accels[0], nullptr) << action;
    EXPECT_STREQ(accels[0], key);
    g_strfreev(accels);
  }
  // The grid's items follow the batch.
  GListModel* items = w->_pagelist->items();
  char* name = nullptr;
  GObject* last = G_OBJECT(g_list_model_get_item(items, 3));
  g_object_get(last, "name", &name, nullptr);
  EXPECT_STREQ(name, "c");
  g_free(name);
  g_object_unref(last);
}

TEST_F(BatchWindow, DroppingAPageOnACellMovesIt) {
  ScannerWindow* w = start();
  add(w, {"a", "b", "c", "d", "e"});
  const scanner::PageId e = w->_batch->page(4).id;
  // On the left half of the first cell: before it.
  EXPECT_TRUE(w->_pagelist->drop_on_cell(0, e, 5));
  EXPECT_EQ(names(w), (Names{"e", "a", "b", "c", "d"}));
  EXPECT_EQ(w->_pagelist->get_selected_indices(), std::vector<int>{0});
  // The right half of the last cell: after it. Selected pages move together.
  w->_pagelist->select_all_of({0, 2});
  pump();
  EXPECT_TRUE(w->_pagelist->drop_on_cell(4, e, 90));
  EXPECT_EQ(names(w), (Names{"a", "c", "d", "e", "b"}));
  EXPECT_EQ(w->_pagelist->get_selected_indices(), (std::vector<int>{3, 4}));
  // A page no longer in the batch, or no cell: nothing.
  EXPECT_FALSE(w->_pagelist->drop_on_cell(9, e, 5));
  EXPECT_FALSE(w->_pagelist->drop_on_cell(0, 42, 5));
}

TEST_F(BatchWindow, EditsWithoutMemoryAreRefusedAndTheBatchStaysIntact) {
  ScannerWindow* w = start();
  add(w, {"p"});
  w->_pagelist->select(0);
  pump();
  const ImagePtr before = w->_batch->image(0);
  fx->toasts.clear();
  scanner::limit_pixel_allocations_for_testing(16);
  w->on_rotate(nullptr);
  w->on_autocrop(nullptr);
  scanner::limit_pixel_allocations_for_testing(0);
  EXPECT_EQ(fx->toasts, (Names{"Not enough memory to rotate this page", "Not enough memory to crop this page"}));
  EXPECT_EQ(w->_batch->image(0), before);
  EXPECT_TRUE(w->_batch->page(0).undo_stack.empty());
  w->on_rotate(nullptr);
  EXPECT_EQ(w->_batch->image(0)->width(), 40);
}

TEST_F(BatchWindow, AScanThatCannotFitSaysHowBig) {
  ScannerWindow* w = start();
  w->_settings.resolution = 300;
  w->_settings.mode = "Color";
  fx->toasts.clear();
  scanner::limit_pixel_allocations_for_testing(1 << 20);
  w->on_scan(nullptr, nullptr);
  ASSERT_TRUE(wait_until([&] { return fx->toasts.size() == 2; }));
  scanner::limit_pixel_allocations_for_testing(0);
  EXPECT_EQ(fx->toasts[1].rfind("Scan failed: not enough memory for a page of ", 0), 0u) << fx->toasts[1];
  EXPECT_NE(fx->toasts[1].find(" MB"), std::string::npos);
  EXPECT_TRUE(w->_batch->empty());
  EXPECT_TRUE(action_enabled(w, "scan"));
}

TEST_F(BatchWindow, AFullDiskIsToldOnceAndNothingIsLost) {
  ScannerWindow* w = start();
  fx->toasts.clear();
  scanner::inject_store_write_error_for_testing(ENOSPC);
  add(w, {"p", "q"});
  ASSERT_TRUE(wait_until([&] { return !fx->toasts.empty(); }));
  run_for(300ms);
  EXPECT_EQ(fx->toasts, Names{"Not enough disk space to keep the batch safe"});
  EXPECT_NE(w->_batch->image(1), nullptr);
  scanner::inject_store_write_error_for_testing(0);
  ASSERT_TRUE(wait_until([&] { return fx->toasts.size() == 2; }));
  EXPECT_EQ(fx->toasts[1], "The batch is kept safe again");
}

TEST_F(BatchWindow, AnUnusableStateFolderLeavesTheBatchInMemory) {
  std::ofstream(state_ / "paperloom") << "a file where the folder goes";
  fx = std::make_unique<WindowFixture>(/*mock=*/true, /*present=*/false, state_.string());
  ASSERT_TRUE(wait_until([&] { return !fx->toasts.empty(); }));
  EXPECT_EQ(fx->toasts.size(), 1u);
  EXPECT_NE(fx->toasts[0].find("pages stay in memory only"), std::string::npos) << fx->toasts[0];
  add(fx->win, {"p"});
  EXPECT_EQ(fx->win->_batch->store(), nullptr);
  EXPECT_NE(fx->win->_batch->image(0), nullptr);
}

}  // namespace
