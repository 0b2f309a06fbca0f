// Saving the batch on a real window: the dialog, the target folder, the
// files written on the save thread, the toasts and the command state.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "scanner/controllers/export_controller.h"
#include "scanner/export/save_files.h"
#include "scanner/image/ops.h"
#include "support/gui_util.h"
#include "support/open_dialog.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/page_bar.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "unit/image_test_util.h"
#include "unit/png_read.h"
#include "support/process_util.h"

namespace {

using scanner::test::today;

namespace fs = std::filesystem;
using namespace testing_gui;
using scanner::AlertDialog;
using scanner::ImagePtr;
using scanner::PixelKind;
using scanner::test::bytes_of;
using scanner::test::image_of;
using scanner::test::noise_image;
using scanner::test::read_png;

// The name entry: the first entry among the dialog's extra widgets.
GtkEntry* find_entry(GtkWidget* widget) {
  if (GTK_IS_ENTRY(widget)) return GTK_ENTRY(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (GtkEntry* entry = find_entry(child)) return entry;
  return nullptr;
}

GtkEntry* entry_of(AlertDialog* dialog) { return find_entry(adw_message_dialog_get_extra_child(dialog)); }

// The switch of that widget name under `widget`.
GtkSwitch* find_switch(GtkWidget* widget, const char* name) {
  if (GTK_IS_SWITCH(widget) && std::string(gtk_widget_get_name(widget)) == name) return GTK_SWITCH(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (GtkSwitch* found = find_switch(child, name)) return found;
  return nullptr;
}

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "save-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    tmp_ = templ;
    save_dir_ = tmp_ / "Scanned";
    fx_ = std::make_unique<WindowFixture>(/*mock=*/true);
    probe().workspace().settings.save_dir = save_dir_.string();
  }
  void TearDown() override {
    fx_.reset();
    fs::remove_all(tmp_);
  }

  // Appends a page the way a scan does and selects it.
  void add(const std::string& name, ImagePtr image, double contrast = 0.0) {
    batch().append(name, image);
    batch().set_contrast(batch().size() - 1, contrast);
    probe().select({batch().size() - 1});
    pump();
  }

  WindowProbe probe() const { return fx_->probe(); }
  scanner::Batch& batch() const { return probe().batch(); }
  scanner::ExportController& exporter() const { return probe().exporter(); }
  bool saving() const { return exporter().saving(); }

  AlertDialog* open_dialog() {
    probe().activate("export.save");
    pump();
    return open_alert();
  }

  // Answers a new save dialog with `text` in its entry ("save"), and returns
  // at once: the save runs on.
  void start_save(const std::string& text) {
    AlertDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(entry_of(dialog)), text.c_str());
    scanner::alert_dialog_respond(dialog, "save");
    // Responding does not close the dialog here; its buttons do that.
    gtk_window_destroy(GTK_WINDOW(dialog));
    ASSERT_TRUE(saving());
  }
  void save(const std::string& text) {
    start_save(text);
    ASSERT_TRUE(wait_until([&] { return !saving(); }));
    pump();
  }

  static std::set<std::string> files(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
    return out;
  }
  std::string last_toast() const { return fx_->toasts.empty() ? "" : fx_->toasts.back(); }

  fs::path tmp_, save_dir_;
  std::unique_ptr<WindowFixture> fx_;
};

// Large enough that encoding takes a while: a test acts while it runs.
ImagePtr slow_page(std::uint32_t seed) { return noise_image(1200, 1200, PixelKind::RGB8, seed); }

TEST_F(SaveTest, EmptyBatchOpensNothing) {
  EXPECT_EQ(open_dialog(), nullptr);
  EXPECT_FALSE(saving());
}

TEST_F(SaveTest, DialogProposesTodayWithTheEntryFocused) {
  add("p", noise_image(4, 4, PixelKind::RGB8));
  gtk_window_present(probe().window());
  AlertDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "Save scanned pages");
  EXPECT_EQ(std::string(adw_message_dialog_get_body(dialog)),
            "Enter a subfolder name inside “" + save_dir_.filename().string() + "”");
  EXPECT_STREQ(adw_message_dialog_get_response_label(dialog, "cancel"), "Cancel");
  EXPECT_STREQ(adw_message_dialog_get_response_label(dialog, "save"), "Save");
  EXPECT_STREQ(adw_message_dialog_get_default_response(dialog), "save");
  EXPECT_STREQ(adw_message_dialog_get_close_response(dialog), "cancel");
  // Save is what the dialog is for; the whole folder is one hover away.
  EXPECT_EQ(adw_message_dialog_get_response_appearance(dialog, "save"), ADW_RESPONSE_SUGGESTED);
  EXPECT_EQ(std::string(gtk_widget_get_tooltip_text(GTK_WIDGET(entry_of(dialog)))), save_dir_.string());
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), probe().window());

  GtkEntry* entry = entry_of(dialog);
  const std::string date = gtk_editable_get_text(GTK_EDITABLE(entry));
  EXPECT_EQ(date, today());
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(dialog));
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus == GTK_WIDGET(entry) || gtk_widget_is_ancestor(focus, GTK_WIDGET(entry)));
  EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), static_cast<int>(date.size()));

  scanner::alert_dialog_respond(dialog, "cancel");
  gtk_window_destroy(GTK_WINDOW(dialog));
  pump();
  EXPECT_FALSE(saving());
  EXPECT_TRUE(fx_->toasts.empty());
  EXPECT_FALSE(fs::exists(save_dir_));
}

TEST_F(SaveTest, TargetFolderFromTheEntry) {
  struct Case {
    std::string entry;
    fs::path folder;
    std::size_t new_files = 1;
  } cases[] = {
      {"", save_dir_},
      // The unchanged page is already there from the save before.
      {"   \t ", save_dir_, 0},
      {"  Receipts  ", save_dir_ / "Receipts"},
      {(tmp_ / "elsewhere" / "deep").string(), tmp_ / "elsewhere" / "deep"},
      {"2024/May", save_dir_ / "2024" / "May"},
      // Exists by now; the page's last save went elsewhere, so it is written again.
      {"Receipts", save_dir_ / "Receipts"},
  };
  add("p", noise_image(4, 4, PixelKind::RGB8));
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.entry + "]");
    const auto before = files(c.folder);
    fx_->toasts.clear();
    save(c.entry);
    EXPECT_EQ(fx_->toasts, (std::vector<std::string>{"Saving…", "Saved 1 page to “" + c.folder.filename().string() + "”"}));
    EXPECT_EQ(files(c.folder).size(), before.size() + c.new_files);
  }
  // The second save into Receipts kept the first file.
  EXPECT_EQ(files(save_dir_ / "Receipts"), (std::set<std::string>{"p.png", "p (2).png"}));
}

TEST_F(SaveTest, ToastCountsPagesAndControlsComeBack) {
  for (const char* name : {"a", "b", "c"}) add(name, noise_image(4, 4, PixelKind::RGB8));
  start_save("three");
  EXPECT_FALSE(probe().action_enabled("export.save"));
  EXPECT_FALSE(probe().action_enabled("scan.start"));
  EXPECT_FALSE(sensitive(probe().widget("print-button")));
  ASSERT_TRUE(wait_until([&] { return !saving(); }));
  EXPECT_EQ(last_toast(), "Saved 3 pages to “" + (save_dir_ / "three").filename().string() + "”");
  EXPECT_EQ(files(save_dir_ / "three"), (std::set<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_TRUE(probe().action_enabled("export.save"));
  EXPECT_TRUE(probe().action_enabled("scan.start"));
  EXPECT_TRUE(sensitive(probe().widget("print-button")));
  // Saving keeps the batch and its history.
  EXPECT_EQ(batch().size(), 3);
}

// Only a save of every page leaves nothing for the next start to restore.
TEST_F(SaveTest, ASaveOfSomePagesKeepsTheBatchForTheNextStart) {
  for (const char* name : {"a", "b", "c"}) add(name, noise_image(4, 4, PixelKind::RGB8));
  AlertDialog* dialog = open_dialog();
  GtkSwitch* only = find_switch(adw_message_dialog_get_extra_child(dialog), "save-selected-only");
  ASSERT_NE(only, nullptr);
  gtk_switch_set_active(only, TRUE);
  scanner::alert_dialog_respond(dialog, "save");
  gtk_window_destroy(GTK_WINDOW(dialog));
  ASSERT_TRUE(wait_until([&] { return !saving(); }));
  EXPECT_EQ(files(save_dir_ / today()), (std::set<std::string>{"c.png"}));
  EXPECT_FALSE(batch().is_saved());

  save("all");
  EXPECT_TRUE(batch().is_saved());
}

// A file whose sync fails may not be on the disk: the save has failed, and
// the batch stays for the next start.
TEST_F(SaveTest, AFailedSyncKeepsTheBatchForTheNextStart) {
  add("a", noise_image(4, 4, PixelKind::RGB8));
  scanner::set_sync_function_for_testing([](const std::string&) { return EIO; });
  save("all");
  scanner::set_sync_function_for_testing(nullptr);
  EXPECT_EQ(last_toast(), "Save failed — " + std::system_category().message(EIO));
  EXPECT_FALSE(batch().is_saved());
  EXPECT_TRUE(files(save_dir_ / "all").empty());

  save("all");
  EXPECT_TRUE(batch().is_saved());
}

// Each file carries the resolution its page was scanned at.
TEST_F(SaveTest, FilesCarryTheirPagesResolution) {
  batch().append("low", noise_image(4, 4, PixelKind::RGB8), 150);
  batch().append("high", noise_image(4, 4, PixelKind::Gray8), 600);
  probe().select({1});
  pump();
  save("dpi");
  const std::pair<const char*, std::uint32_t> pages[] = {{"low.png", 5906}, {"high.png", 23622}};
  for (const auto& [file, per_metre] : pages) {
    const auto png = read_png((save_dir_ / "dpi" / file).string());
    ASSERT_TRUE(png.phys.has_value()) << file;
    EXPECT_EQ(png.phys->ppu_x, per_metre) << file;
  }
}

TEST_F(SaveTest, DisplayImagesInTheirOwnColourType) {
  // Grey levels 100 and 200 around their mean 150; contrast 1.0 is factor 1.5.
  add("grey", image_of(2, 1, PixelKind::Gray8, {100, 200}), 1.0);
  const ImagePtr colour = noise_image(5, 3, PixelKind::RGB8);
  add("colour", colour, 0.0);
  save("out");
  auto grey = read_png((save_dir_ / "out" / "grey.png").string());
  ASSERT_TRUE(grey.ok);
  EXPECT_EQ(grey.colour_type, SPNG_COLOR_TYPE_GRAYSCALE);
  EXPECT_EQ(grey.bytes, (std::vector<std::uint8_t>{75, 225}));  // once, not twice (38, 255)
  auto rgb = read_png((save_dir_ / "out" / "colour.png").string());
  ASSERT_TRUE(rgb.ok);
  EXPECT_EQ(rgb.colour_type, SPNG_COLOR_TYPE_TRUECOLOR);
  EXPECT_EQ(rgb.width, 5u);
  EXPECT_EQ(rgb.bytes, bytes_of(colour));
}

TEST_F(SaveTest, UncreatableTargetFailsAndWritesNothing) {
  // Root ignores permission bits, but nobody can make a folder inside a file.
  { std::ofstream(tmp_ / "file") << "x"; }
  probe().workspace().settings.save_dir = (tmp_ / "file").string();
  add("p", noise_image(4, 4, PixelKind::RGB8));
  save("sub");
  EXPECT_EQ(last_toast(), "Save failed — Not a directory");
  EXPECT_EQ(files(tmp_), std::set<std::string>{"file"});
  EXPECT_TRUE(probe().action_enabled("export.save"));
  EXPECT_TRUE(sensitive(probe().widget("print-button")));
  EXPECT_TRUE(probe().action_enabled("scan.start"));
}

TEST_F(SaveTest, ChangesAfterTheStartDoNotReachTheFiles) {
  const ImagePtr first = slow_page(1), second = slow_page(2), last = noise_image(40, 30, PixelKind::RGB8, 3);
  add("first", first);
  add("second", second);
  add("last", last);
  start_save("snap");
  // The last page is written after two slow ones: change it now.
  batch().edit(2, scanner::rotate_cw(last));
  batch().set_contrast(2, -2.0);
  batch().rename(2, "renamed");
  // And delete the first.
  batch().remove({0});
  ASSERT_EQ(batch().page(1).name, "renamed");
  // Files appear only when complete: the worker had not reached the last page.
  ASSERT_FALSE(fs::exists(save_dir_ / "snap" / "last.png")) << "the save was faster than the changes";

  ASSERT_TRUE(wait_until([&] { return !saving(); }));
  EXPECT_EQ(files(save_dir_ / "snap"), (std::set<std::string>{"first.png", "second.png", "last.png"}));
  auto png = read_png((save_dir_ / "snap" / "last.png").string());
  EXPECT_EQ(png.width, 40u);
  EXPECT_EQ(png.bytes, bytes_of(last));
}

TEST_F(SaveTest, AtMostOneSaveAtATime) {
  add("a", noise_image(50, 50, PixelKind::RGB8, 1));
  add("b", noise_image(50, 50, PixelKind::RGB8, 2));
  start_save("once");
  // Without the main loop running, the save cannot have ended meanwhile.
  // A selection leaves Save off during the save...
  probe().select({0});
  EXPECT_FALSE(probe().action_enabled("export.save"));
  // ...and neither the command nor a late "save" answer starts a second one.
  exporter().actions().activate("save");
  EXPECT_EQ(open_alert(), nullptr);
  probe().save("twice");
  ASSERT_TRUE(saving());

  ASSERT_TRUE(wait_until([&] { return !saving(); }));
  run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(std::count(fx_->toasts.begin(), fx_->toasts.end(), "Saving…"), 1);
  EXPECT_EQ(files(save_dir_ / "once"), (std::set<std::string>{"a.png", "b.png"}));
  EXPECT_FALSE(fs::exists(save_dir_ / "twice"));
}

TEST_F(SaveTest, CloseDuringASaveClosesAfterItsToast) {
  add("a", noise_image(50, 50, PixelKind::RGB8, 1));
  add("b", noise_image(50, 50, PixelKind::RGB8, 2));
  gtk_window_present(probe().window());  // only a realized window closes
  pump();
  start_save("closing");
  // The save's end reaches the window only through the main loop, which
  // does not run in between: both requests find the save running.
  gtk_window_close(probe().window());
  gtk_window_close(probe().window());
  ASSERT_TRUE(fx_->window_alive());
  ASSERT_TRUE(wait_until([&] { return !fx_->window_alive(); }));
  EXPECT_EQ(fx_->toasts, (std::vector<std::string>{"Saving…", "Waiting for save to complete…",
                                              "Waiting for save to complete…",
                                              "Saved 2 pages to “" + (save_dir_ / "closing").filename().string() + "”"}));
  EXPECT_EQ(files(save_dir_ / "closing"), (std::set<std::string>{"a.png", "b.png"}));
}

TEST_F(SaveTest, CloseDuringAFailingSaveKeepsTheBatchOnScreen) {
  { std::ofstream(tmp_ / "file") << "x"; }
  probe().workspace().settings.save_dir = (tmp_ / "file").string();
  add("a", noise_image(4, 4, PixelKind::RGB8));
  gtk_window_present(probe().window());
  pump();
  start_save("sub");
  gtk_window_close(probe().window());
  ASSERT_TRUE(wait_until([&] { return !saving(); }));
  run_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fx_->window_alive());
  EXPECT_EQ(last_toast(), "Save failed — Not a directory");
  EXPECT_FALSE(probe().session().close_after_save());
  // The failure stays on show; the next request is not held for a save.
  EXPECT_FALSE(saving());
  // A new request is an ordinary close.
  gtk_window_close(probe().window());
  EXPECT_TRUE(wait_until([&] { return !fx_->window_alive(); }, std::chrono::seconds(5)));
}

TEST_F(SaveTest, NeverOverwritesAndNamesStayInTheFolder) {
  // Two scans in one second share a name; an earlier save holds it too.
  fs::create_directories(save_dir_ / "batch");
  { std::ofstream(save_dir_ / "batch" / "240501101112.png") << "earlier"; }
  const ImagePtr one = noise_image(3, 3, PixelKind::RGB8, 1), two = noise_image(3, 3, PixelKind::RGB8, 2);
  add("240501101112", one);
  add("240501101112", two);
  add("../escape", noise_image(3, 3, PixelKind::RGB8));
  add("..", noise_image(3, 3, PixelKind::RGB8));
  save("batch");
  EXPECT_EQ(last_toast(), "Saved 4 pages to “" + (save_dir_ / "batch").filename().string() + "”");
  EXPECT_EQ(files(save_dir_ / "batch"),
            (std::set<std::string>{"240501101112.png", "240501101112 (2).png", "240501101112 (3).png",
                                   "..-escape.png", "page.png"}));
  std::ifstream earlier(save_dir_ / "batch" / "240501101112.png");
  std::string text;
  earlier >> text;
  EXPECT_EQ(text, "earlier");
  EXPECT_EQ(read_png((save_dir_ / "batch" / "240501101112 (2).png").string()).bytes, bytes_of(one));
  EXPECT_EQ(read_png((save_dir_ / "batch" / "240501101112 (3).png").string()).bytes, bytes_of(two));
  EXPECT_EQ(files(save_dir_), std::set<std::string>{"batch"});
}

TEST_F(SaveTest, AFailedWriteLeavesNoPartFileAndKeepsFinishedOnes) {
  add("small", image_of(1, 1, PixelKind::Gray8, {9}));
  add("big", noise_image(300, 300, PixelKind::RGB8));  // noise does not compress
  add("after", image_of(1, 1, PixelKind::Gray8, {9}));
  fs::create_directories(save_dir_ / "full");
  // The session's own copies are on disk before the limit comes.
  ASSERT_TRUE(batch().store() || (fx_->wait_for_session(), batch().store()));
  ASSERT_TRUE(batch().store()->flush(std::chrono::seconds(20)));
  // A file-size limit fails the write half-way, like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  save("full");
  setrlimit(RLIMIT_FSIZE, &old);
  // The other pages are still written.
  EXPECT_EQ(last_toast(), "Saved 2 of 3 pages; 1 could not be saved: File too large");
  EXPECT_EQ(files(save_dir_ / "full"), (std::set<std::string>{"small.png", "after.png"}));
}

}  // namespace
