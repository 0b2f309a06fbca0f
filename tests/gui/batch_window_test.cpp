// The window over a batch kept on disk: restoring at start, moving pages,
// and what the user is told when memory or the disk runs out.
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

#include "scanner/image/ops.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "support/gui_util.h"
#include "support/test_pages.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "unit/image_test_util.h"
#include "scanner/ui/accels.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_gui;
using namespace std::chrono_literals;
using scanner::ImagePtr;
using scanner::PixelKind;
using scanner::test::bytes_of;
using scanner::test::noise_image;
using Names = std::vector<std::string>;

// Each test gets a fresh temporary state folder. start() simulates a program start over that
// folder, so a test can restart the program by calling start() again.
class BatchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "batch-window-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ now holds the real folder name.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    state_ = templ;
  }
  void TearDown() override {
    // A limit of zero switches each test hook off. They are reset before the window is torn down,
    // so a failed test cannot leave them on for the next one.
    scanner::limit_pixel_allocations_for_testing(0);
    scanner::inject_store_write_error_for_testing(0);
    // The window and its writer are gone before the folder is deleted.
    fx.reset();
    // Restores the owner's access, so that remove_all can enter and delete every entry.
    fs::permissions(state_, fs::perms::owner_all);
    fs::remove_all(state_);
  }

  // A program start: a window over the state folder, its session open.
  // `present`: on screen (a window that was never shown cannot be closed).
  WindowProbe start(bool present = false) {
    // The previous window is torn down first, so two windows never work on the same state folder
    // at once.
    fx.reset();
    fx = std::make_unique<WindowFixture>(/*mock=*/true, present, state_.string());
    fx->wait_for_session();
    return WindowProbe(fx->win);
  }
  void add(WindowProbe w, std::initializer_list<const char*> names) {
    // Seeds carry on from the batch size plus one, so pages added in a later call get noise that
    // differs from the earlier pages. For example, with 2 pages already in the batch, the new
    // names get seeds 3, 4 and so on.
    std::uint32_t seed = static_cast<std::uint32_t>(w.batch().size()) + 1;
    for (const char* n : names) w.batch().append(n, noise_image(30, 40, PixelKind::RGB8, seed++));
  }
  Names names(WindowProbe w) {
    Names out;
    for (int i = 0; i < w.batch().size(); ++i) out.push_back(w.batch().page(i).name);
    return out;
  }
  // An action ("page.rotate-cw"), as its button or key would run it.
  void activate(WindowProbe w, const char* action) {
    w.activate(action);
    pump();
  }
  // The page on show: the first one chosen in the grid, -1 when none.
  int selected(WindowProbe w) {
    const std::vector<int> chosen = w.pagelist().get_selected_indices();
    return chosen.empty() ? -1 : chosen.front();
  }
  // The app's folder inside the state folder. Each session is a subfolder whose name starts with
  // "session-".
  fs::path root() const { return state_ / "paperloom"; }
  std::set<std::string> sessions() const {
    std::set<std::string> out;
    std::error_code ec;
    // With the error_code overload, a missing root gives an empty set instead of throwing.
    for (const auto& e : fs::directory_iterator(root(), ec))
      if (e.path().filename().string().rfind("session-", 0) == 0) out.insert(e.path().filename().string());
    return out;
  }
  // Answers the one open dialog with `response`, as its buttons do.
  void answer(const char* response) {
    // Waits until exactly one dialog is open. The pump after the response lets the handler's work
    // run before the test carries on.
    ASSERT_TRUE(wait_until([&] { return open_dialogs().size() == 1; }));
    scanner::AlertDialog* dialog = open_dialogs().front();
    scanner::alert_dialog_respond(dialog, response);
    gtk_window_destroy(GTK_WINDOW(dialog));
    pump();
  }

  fs::path state_;
  std::unique_ptr<WindowFixture> fx;
};

TEST_F(BatchWindow, ClosingKeepsTheBatchAndTheNextStartRestoresIt) {
  WindowProbe w = start();
  add(w, {"one", "two", "three"});
  w.pagelist().select(1);
  pump();
  activate(w, "page.rotate-cw");
  // The rotated pixels, kept to compare with the page once it is restored.
  const auto rotated = bytes_of(w.batch().image(1));
  w.batch().set_contrast(2, 0.5);
  const std::string folder = w.batch().store()->folder();
  // The path of page 2's thumbnail file. It is deleted after the close, to check that restore
  // builds it again.
  const std::string lost_thumbnail = w.batch().store()->image_path(w.batch().page(2).thumbnail->id());
  fx->destroy();  // closing the window: whatever is queued reaches the disk
  // Deleted only after destroy, once every queued write has reached the disk; otherwise a pending
  // write could put the file back.
  ASSERT_TRUE(fs::remove(lost_thumbnail));

  w = start();
  // Restoring happens in the background, so the page count is polled.
  ASSERT_TRUE(wait_until([&] { return w.batch().size() == 3; }));
  EXPECT_EQ(fx->toasts, Names{"Restored 3 pages from your last session"});
  EXPECT_EQ(names(w), (Names{"one", "two", "three"}));
  EXPECT_EQ(w.batch().page(2).contrast, 0.5);
  // The rotation comes back together with its undo step, which the undo further down relies on.
  ASSERT_EQ(w.batch().page(1).undo_stack.size(), 1u);
  EXPECT_EQ(w.pagelist().count(), 3);
  // The first page is on show once its pixels are back.
  EXPECT_EQ(selected(w), 0);
  ASSERT_TRUE(wait_until([&] { return w.preview().get_image() != nullptr; }));
  EXPECT_TRUE(w.action_enabled("export.save"));
  // The lost thumbnail is made again from the page.
  ASSERT_TRUE(wait_until([&] { return w.batch().page(2).thumbnail != nullptr; }));
  GObject* item = G_OBJECT(g_list_model_get_item(w.pagelist().items(), 2));
  GdkPaintable* paintable = nullptr;
  g_object_get(item, "paintable", &paintable, nullptr);
  EXPECT_NE(paintable, nullptr);
  if (paintable) g_object_unref(paintable);
  g_object_unref(item);
  // Restoring carries on in the same session folder instead of starting a new one.
  EXPECT_EQ(w.batch().store()->folder(), folder) << "the same session goes on";
  w.pagelist().select(1);
  // A restored page's pixels are loaded only once the page is selected.
  ASSERT_TRUE(wait_until([&] { return w.batch().image(1) != nullptr; }));
  EXPECT_EQ(bytes_of(w.batch().image(1)), rotated);
  activate(w, "page.undo");
  ASSERT_TRUE(wait_until([&] { return w.batch().image(1) != nullptr; }));
  // Undoing the rotation gives back the original 30-by-40 page, so its width is 30 again.
  EXPECT_EQ(w.batch().image(1)->width(), 30);

  // One page: the singular.
  w.batch().remove({0, 1});
  fx->destroy();
  w = start();
  ASSERT_TRUE(wait_until([&] { return !fx->toasts.empty(); }));
  EXPECT_EQ(fx->toasts, Names{"Restored 1 page from your last session"});
}

// Clean-up over pages that are on disk: the worker reads each back.
TEST_F(BatchWindow, RemoveBlankPagesReadsRestoredPagesBackFromDisk) {
  constexpr int kDpi = 100;
  WindowProbe w = start();
  // The resolution given here must survive the restore; the check on page 1 below confirms this.
  w.batch().append("text", scanner::to_gray(scanner::test::text_page(kDpi)), kDpi);
  w.batch().append("blank", scanner::to_gray(scanner::test::blank_page(kDpi)), kDpi);
  fx->destroy();

  w = start();
  ASSERT_EQ(names(w), (Names{"text", "blank"}));
  EXPECT_EQ(w.batch().page(1).resolution, kDpi);
  EXPECT_EQ(w.batch().image(1), nullptr) << "a restored page stays on disk until needed";
  // The clean-up action has to read the restored pixels back from disk to judge which pages are
  // blank.
  activate(w, "cleanup.remove-blank-pages");
  ASSERT_TRUE(wait_until([&] { return open_dialogs().size() == 1; }));
  scanner::AlertDialog* dialog = open_dialogs().front();
  // Only the blank page is found; the text page stays.
  EXPECT_STREQ(adw_message_dialog_get_body(dialog), "Found 1 blank page. Remove it from the batch?");
  scanner::alert_dialog_respond(dialog, "remove");
  gtk_window_destroy(GTK_WINDOW(dialog));
  pump();
  EXPECT_EQ(names(w), Names{"text"});
}

TEST_F(BatchWindow, AFullySavedBatchIsNotRestored) {
  WindowProbe w = start();
  add(w, {"p"});
  // Marking the current revision as saved means every change has been saved, so there is no
  // session left to restore and no toast at start.
  w.batch().mark_saved(w.batch().revision());  // as a save of every page ends
  fx->destroy();
  w = start();
  pump();
  EXPECT_TRUE(w.batch().empty());
  EXPECT_TRUE(fx->toasts.empty());
}

TEST_F(BatchWindow, KeysAndThePageMenuMoveTheSelectedPages) {
  WindowProbe w = start();
  add(w, {"a", "b", "c", "d"});
  w.pagelist().select(3);
  pump();
  // Moving d one place to the left gives a,b,d,c; the selection follows the page to index 2.
  activate(w, "page.move-left");
  EXPECT_EQ(names(w), (Names{"a", "b", "d", "c"}));
  EXPECT_EQ(w.pagelist().get_selected_indices(), std::vector<int>{2});
  EXPECT_EQ(selected(w), 2);
  activate(w, "page.move-to-start");
  EXPECT_EQ(names(w), (Names{"d", "a", "b", "c"}));
  // Page d is already at index 0, so the move changes nothing.
  activate(w, "page.move-left");  // at the start already
  EXPECT_EQ(names(w), (Names{"d", "a", "b", "c"}));
  // Selects a and b together; moving them right shifts both past c, giving d,c,a,b with the
  // selection at 2 and 3.
  w.pagelist().select_all_of({1, 2});
  pump();
  activate(w, "page.move-right");
  EXPECT_EQ(names(w), (Names{"d", "c", "a", "b"}));
  EXPECT_EQ(w.pagelist().get_selected_indices(), (std::vector<int>{2, 3}));
  activate(w, "page.move-to-end");
  EXPECT_EQ(names(w), (Names{"d", "c", "a", "b"}));
  // Moving the selected a and b to the start gives a,b,d,c; the first selected index becomes 0.
  activate(w, "page.move-to-start");
  EXPECT_EQ(names(w), (Names{"a", "b", "d", "c"}));
  EXPECT_EQ(selected(w), 0);
  // The keys of the moves.
  GtkApplication* app = gtk_window_get_application(w.window());
  // Installs the app's key bindings on the window's application, then reads them back for each
  // move. Only the first binding of each action is checked.
  scanner::set_accels(app);
  for (auto [action, key] : {std::pair{"page.move-left", "<Alt>Left"}, {"page.move-right", "<Alt>Right"},
                             {"page.move-to-start", "<Alt>Home"}, {"page.move-to-end", "<Alt>End"}}) {
    char** accels = gtk_application_get_accels_for_action(app, action);
    ASSERT_NE(accels[0], nullptr) << action;
    EXPECT_STREQ(accels[0], key);
    g_strfreev(accels);
  }
  // The grid's items follow the batch.
  GListModel* items = w.pagelist().items();
  char* name = nullptr;
  // The grid model's item at index 3 must now be named "c", the last page of the batch.
  GObject* last = G_OBJECT(g_list_model_get_item(items, 3));
  g_object_get(last, "name", &name, nullptr);
  EXPECT_STREQ(name, "c");
  g_free(name);
  g_object_unref(last);
}

TEST_F(BatchWindow, DroppingAPageOnACellMovesIt) {
  WindowProbe w = start();
  add(w, {"a", "b", "c", "d", "e"});
  const scanner::PageId e = w.batch().page(4).id;
  // On the left half of the first cell: before it.
  EXPECT_TRUE(w.pagelist().drop_on_cell(0, e, 5));
  EXPECT_EQ(names(w), (Names{"e", "a", "b", "c", "d"}));
  EXPECT_EQ(w.pagelist().get_selected_indices(), std::vector<int>{0});
  // The right half of the last cell: after it. Selected pages move together.
  w.pagelist().select_all_of({0, 2});
  pump();
  EXPECT_TRUE(w.pagelist().drop_on_cell(4, e, 90));
  EXPECT_EQ(names(w), (Names{"a", "c", "d", "e", "b"}));
  EXPECT_EQ(w.pagelist().get_selected_indices(), (std::vector<int>{3, 4}));
  // A page no longer in the batch, or no cell: nothing.
  EXPECT_FALSE(w.pagelist().drop_on_cell(9, e, 5));
  EXPECT_FALSE(w.pagelist().drop_on_cell(0, 42, 5));
}

TEST_F(BatchWindow, EditsWithoutMemoryAreRefusedAndTheBatchStaysIntact) {
  WindowProbe w = start();
  add(w, {"p"});
  w.pagelist().select(0);
  pump();
  const ImagePtr before = w.batch().image(0);
  fx->toasts.clear();
  // A small allocation limit makes both the rotate and the crop fail while allocating pixels.
  scanner::limit_pixel_allocations_for_testing(16);
  activate(w, "page.rotate-cw");
  activate(w, "page.autocrop");
  scanner::limit_pixel_allocations_for_testing(0);
  EXPECT_EQ(fx->toasts, (Names{"Not enough memory to rotate this page", "Not enough memory to crop this page"}));
  // The page keeps the same image object and gains no undo step.
  EXPECT_EQ(w.batch().image(0), before);
  EXPECT_TRUE(w.batch().page(0).undo_stack.empty());
  activate(w, "page.rotate-cw");
  // With the limit lifted, the rotation works: the 30-by-40 page becomes 40 wide.
  EXPECT_EQ(w.batch().image(0)->width(), 40);
}

TEST_F(BatchWindow, AScanThatCannotFitSaysHowBig) {
  WindowProbe w = start();
  w.workspace().settings.resolution = 300;
  w.workspace().settings.mode = "Color";
  fx->toasts.clear();
  // A 300 dpi colour page needs more pixels than this limit allows, so the scan fails once it
  // starts.
  scanner::limit_pixel_allocations_for_testing(1 << 20);
  w.scan().start_scan();
  // The failure is the second toast, so the test waits until two toasts have been shown.
  ASSERT_TRUE(wait_until([&] { return fx->toasts.size() == 2; }));
  scanner::limit_pixel_allocations_for_testing(0);
  EXPECT_EQ(fx->toasts[1].rfind("Scan failed: not enough memory for a page of ", 0), 0u) << fx->toasts[1];
  EXPECT_NE(fx->toasts[1].find(" MB"), std::string::npos);
  EXPECT_TRUE(w.batch().empty());
  // After the failure, scanning is offered again.
  EXPECT_TRUE(w.action_enabled("scan.start"));
}

TEST_F(BatchWindow, AFullDiskIsToldOnceAndNothingIsLost) {
  WindowProbe w = start();
  fx->toasts.clear();
  // From here on, every store write fails as if the disk were full.
  scanner::inject_store_write_error_for_testing(ENOSPC);
  add(w, {"p", "q"});
  ASSERT_TRUE(wait_until([&] { return !fx->toasts.empty(); }));
  // Waits some more, so that repeated failed writes can show whether the toast is repeated; it
  // must appear only once.
  run_for(300ms);
  EXPECT_EQ(fx->toasts, Names{"Not enough disk space to keep the batch safe"});
  // The pages stay in memory although they could not be written.
  EXPECT_NE(w.batch().image(1), nullptr);
  scanner::inject_store_write_error_for_testing(0);
  // Once writes work again, a second toast says so.
  ASSERT_TRUE(wait_until([&] { return fx->toasts.size() == 2; }));
  EXPECT_EQ(fx->toasts[1], "The batch is kept safe again");
}

TEST_F(BatchWindow, AnUnusableStateFolderLeavesTheBatchInMemory) {
  // A regular file sits where the app's folder should go, so no session folder can be made.
  std::ofstream(state_ / "paperloom") << "a file where the folder goes";
  fx = std::make_unique<WindowFixture>(/*mock=*/true, /*present=*/false, state_.string());
  ASSERT_TRUE(wait_until([&] { return !fx->toasts.empty(); }));
  EXPECT_EQ(fx->toasts.size(), 1u);
  EXPECT_NE(fx->toasts[0].find("pages stay in memory only"), std::string::npos) << fx->toasts[0];
  add(WindowProbe(fx->win), {"p"});
  // There is no store: the batch lives in memory only.
  EXPECT_EQ(WindowProbe(fx->win).batch().store(), nullptr);
  EXPECT_NE(WindowProbe(fx->win).batch().image(0), nullptr);
}

TEST_F(BatchWindow, ADamagedPageIsNamedShownUnreadableAndTheRestIsSaved) {
  WindowProbe w = start();
  add(w, {"one", "two", "three"});
  // The path of page 1's pixel file.
  const fs::path damaged = w.batch().store()->image_path(w.batch().page(1).image->id());
  fx->destroy();
  {
    // One byte of the page's pixels flipped: the header is still fine.
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // Reads the byte 20 bytes before the end, changes it with a non-zero XOR mask, and writes it
    // back in place.
    f.seekg(-20, std::ios::end);
    char c = 0;
    f.read(&c, 1);
    f.seekp(-20, std::ios::end);
    c = static_cast<char>(c ^ 0x55);
    f.write(&c, 1);
  }
  w = start();
  // Restore marks page 1 as unreadable instead of failing the whole batch.
  ASSERT_TRUE(wait_until([&] { return w.batch().unreadable(1); }));
  ASSERT_FALSE(fx->toasts.empty());
  EXPECT_EQ(fx->toasts.back(), "Restored 3 pages from your last session; 1 page could not be read: “two”");
  EXPECT_FALSE(w.batch().unreadable(0));
  // The grid shows it as unreadable.
  GObject* item = G_OBJECT(g_list_model_get_item(w.pagelist().items(), 1));
  GdkPaintable* paintable = nullptr;
  g_object_get(item, "paintable", &paintable, nullptr);
  EXPECT_TRUE(paintable && GTK_IS_ICON_PAINTABLE(paintable)) << "a placeholder, not a picture of the page";
  if (paintable) g_object_unref(paintable);
  g_object_unref(item);
  // Selected, it shows nothing rather than the page before it.
  ASSERT_TRUE(wait_until([&] { return w.preview().get_image() != nullptr; }));
  w.pagelist().select(1);
  pump();
  EXPECT_EQ(w.preview().get_image(), nullptr);
  EXPECT_EQ(fx->toasts.back(), "Page “two” could not be read");

  // A save of every page writes the two readable ones, names the other, and
  // leaves nothing to restore.
  const fs::path out = state_ / "Scanned";
  w.workspace().settings.save_dir = out.string();
  activate(w, "export.save");
  pump();
  ASSERT_TRUE(wait_until([&] { return open_dialogs().size() == 1; }));
  scanner::AlertDialog* dialog = open_dialogs().front();
  // The first entry in the save dialog takes the folder name. The files land in that subfolder of
  // save_dir.
  GtkWidget* entry = descendants(GTK_WIDGET(dialog), GTK_TYPE_ENTRY).front();
  gtk_editable_set_text(GTK_EDITABLE(entry), "kept");
  scanner::alert_dialog_respond(dialog, "save");
  gtk_window_destroy(GTK_WINDOW(dialog));
  // Saving runs in the background, so the test polls until it ends.
  ASSERT_TRUE(wait_until([&] { return !w.exporter().saving(); }, 30s));
  pump();
  EXPECT_EQ(fx->toasts.back(), "Saved 2 documents to " + (out / "kept").string() + "; 1 page could not be read: “two”");
  EXPECT_TRUE(fs::exists(out / "kept" / "one.png"));
  EXPECT_TRUE(fs::exists(out / "kept" / "three.png"));
  // The batch counts as saved even though one page could not be written.
  EXPECT_TRUE(w.batch().is_saved());
  fx->destroy();
  EXPECT_TRUE(sessions().empty()) << "a save of what is readable clears the session";
}

TEST_F(BatchWindow, OtherUnsavedSessionsAreOfferedAndBroughtBackOrDiscarded) {
  // Killed runs on state folders of their own, moved here as if several
  // programs had left them.
  // `hours_ago`: when it last changed; the newest is restored at start.
  auto leave_session = [&](std::initializer_list<const char*> names, int hours_ago) {
    const fs::path own = state_ / "elsewhere";
    auto batch = std::make_shared<scanner::Batch>();
    scanner::SessionStore::Opened opened = scanner::SessionStore::open(own.string());
    ASSERT_TRUE(opened.store);
    batch->attach_store(opened.store, {});
    std::uint32_t seed = 1;
    for (const char* n : names) batch->append(n, noise_image(30, 40, PixelKind::RGB8, seed++));
    const std::string name = opened.store->name();
    // The store is closed and released before the folder is moved, so nothing is still writing
    // under the old path.
    batch->close_store();
    batch.reset();
    opened.store.reset();
    fs::create_directories(root());
    fs::rename(own / name, root() / name);
    fs::remove_all(own);
    const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(hours_ago));
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root() / name / "index.json").c_str(), times, 0), 0);
  };
  struct Case {
    const char* response;
    std::size_t pages;     // in the batch afterwards
    std::size_t sessions;  // left in the state folder
  } cases[] = {{"later", 1, 3}, {"restore", 4, 1}, {"discard", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    // Each case starts from an empty app folder.
    fs::remove_all(root());
    leave_session({"a1", "a2"}, 3);
    leave_session({"b1"}, 2);
    leave_session({"c1"}, 1);
    WindowProbe w = start();
    ASSERT_TRUE(wait_until([&] { return open_dialogs().size() == 1; }));
    scanner::AlertDialog* dialog = open_dialogs().front();
    EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "Other Unsaved Batches");
    const std::string body = adw_message_dialog_get_body(dialog);
    EXPECT_NE(body.find("2 more batches were not saved"), std::string::npos) << body;
    EXPECT_NE(body.find(", 1 page"), std::string::npos) << body;
    answer(c.response);
    ASSERT_TRUE(wait_until([&] { return static_cast<std::size_t>(w.batch().size()) == c.pages; }));
    // Waits until all writes have finished, so the session folders counted below are final.
    ASSERT_TRUE(w.batch().store()->flush(20s));
    EXPECT_EQ(sessions().size(), c.sessions);
    // Every page must load its pixels from disk, so the files were really moved over and not just
    // listed in the index.
    for (int i = 0; i < w.batch().size(); ++i) EXPECT_NO_THROW(w.batch().page(i).image->load()) << i;
    fx->destroy();
  }
  // What was brought back stays in the one session.
  fs::remove_all(root());
  leave_session({"a1", "a2"}, 3);
  leave_session({"b1"}, 2);
  WindowProbe w = start();
  answer("restore");
  ASSERT_TRUE(wait_until([&] { return w.batch().size() == 3; }));
  ASSERT_TRUE(w.batch().store()->flush(20s));
  fx->destroy();
  w = start();
  EXPECT_EQ(w.batch().size(), 3);
  EXPECT_TRUE(open_dialogs().empty());
}

TEST_F(BatchWindow, ClosingWhileTheDiskIsFullAsksAndWaitingLosesNothing) {
  WindowProbe w = start(true);
  add(w, {"kept"});
  // The first page reaches the disk before the writes start failing, so it survives either answer.
  ASSERT_TRUE(w.batch().store()->flush(20s));
  scanner::inject_store_write_error_for_testing(ENOSPC);
  add(w, {"p", "q"});
  // With pages still unwritten, a close asks the user instead of closing.
  gtk_window_close(w.window());
  ASSERT_TRUE(wait_until([&] { return open_dialogs().size() == 1; }));
  scanner::AlertDialog* dialog = open_dialogs().front();
  EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "Some Pages Are Not Safe Yet");
  const std::string body = adw_message_dialog_get_body(dialog);
  EXPECT_NE(body.find("The disk is full"), std::string::npos) << body;
  EXPECT_TRUE(fx->window_alive()) << "no silent close";
  // Answering "wait" keeps the window open for as long as the writes keep failing.
  answer("wait");
  run_for(300ms);
  EXPECT_TRUE(fx->window_alive());
  // Space again: the writer catches up and the window closes by itself.
  scanner::inject_store_write_error_for_testing(0);
  ASSERT_TRUE(wait_until([&] { return !fx->window_alive(); }, 30s));
  // The window is already gone, so the fixture's pointer is cleared before the next start.
  fx->win = nullptr;
  w = start(true);
  EXPECT_EQ(names(w), (Names{"kept", "p", "q"}));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(w.batch().unreadable(i));

  // "Close Anyway" closes at once; what was not written is gone, as said.
  scanner::inject_store_write_error_for_testing(ENOSPC);
  add(w, {"lost"});
  gtk_window_close(w.window());
  // "close" shuts the window at once; the page "lost" was never written, so the next start does
  // not have it.
  answer("close");
  ASSERT_TRUE(wait_until([&] { return !fx->window_alive(); }, 10s));
  fx->win = nullptr;
  // Writes work again before the restart, so the new session can be read and written normally.
  scanner::inject_store_write_error_for_testing(0);
  w = start(true);
  EXPECT_EQ(names(w), (Names{"kept", "p", "q"}));

  // A writer that keeps up closes without a question.
  add(w, {"r"});
  gtk_window_close(w.window());
  ASSERT_TRUE(wait_until([&] { return !fx->window_alive(); }, 30s));
  EXPECT_TRUE(open_dialogs().empty());
  fx->win = nullptr;
  w = start(true);
  EXPECT_EQ(names(w), (Names{"kept", "p", "q", "r"}));
}

}  // namespace
