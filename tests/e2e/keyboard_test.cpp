// The whole job without a mouse: the built program under a window manager,
// driven by key presses only (xdotool key). Two scans, the second page
// turned, cropped and given more contrast, a save; then a rename, the first
// page deleted, the contrast undone, a second save. The files on disk must
// hold exactly the pixels those steps make.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scanner/image/ops.h"
#include "scanner/mock_scanner.h"
#include "scanner/model.h"
#include "scanner/ui/preview_geometry.h"
#include "scanner/ui/util.h"
#include "support/private_screen.h"
#include "support/process_util.h"
#include "unit/png_read.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scanner::test::eventually;

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.ok()) << screen_.error();
    std::string templ = (fs::temp_directory_path() / "keyboard-home-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    home_ = templ;
  }
  void TearDown() override {
    program_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void key(const std::string& keys) { screen_.xdotool("key --clearmodifiers --delay 60 " + keys); }
  // Keys go to the window the window manager has made active; a dialog
  // takes the focus, and gives it back, a moment after it is mapped or gone.
  bool dialog_active() {
    const std::string active = screen_.xdotool("getactivewindow");
    return program_->windows() == 2 && !active.empty() && active != window_;
  }
  // Presses `keys` until a dialog is open over the window; Save and Rename
  // open theirs only once a scan has finished, which is how a user waits.
  bool until_dialog(const std::string& keys) {
    for (int attempt = 0; attempt < 120; ++attempt) {
      key(keys);
      if (eventually([&] { return dialog_active(); }, 1s)) return true;
    }
    diagnose();
    return false;
  }
  bool dialog_closed() {
    if (eventually([&] { return program_->windows() == 1 && screen_.xdotool("getactivewindow") == window_; }, 10s))
      return true;
    diagnose();
    return false;
  }
  void diagnose() {
    const std::string windows = std::to_string(program_->windows());
    const int status = program_->wait_exit(std::chrono::seconds(0));
    ADD_FAILURE() << "windows " << windows << ", active " << screen_.xdotool("getactivewindow") << ", main "
                  << window_ << ", program " << (status < 0 ? "running" : "ended with " + std::to_string(status));
  }
  std::vector<fs::path> pngs(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".png") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  // Saves into the subfolder `name` of the save folder and waits for `count` files.
  std::vector<fs::path> save_as(const std::string& name, std::size_t count) {
    EXPECT_TRUE(until_dialog("ctrl+s"));
    key("ctrl+a");
    for (char c : name) key(std::string(1, c));
    key("Return");
    const fs::path folder = home_ / "Documents" / "Scanned" / name;
    EXPECT_TRUE(eventually([&] { return pngs(folder).size() == count; }, 60s)) << folder;
    EXPECT_TRUE(dialog_closed());
    return pngs(folder);
  }

  scanner::test::PrivateScreen screen_;
  fs::path home_;
  std::unique_ptr<scanner::test::Program> program_;
  std::string window_;
};

// The pixels a PNG file holds, as an image of its own kind.
bool same_pixels(const fs::path& file, const scanner::ImagePtr& expected) {
  const auto png = scanner::test::read_png(file.string());
  EXPECT_TRUE(png.ok) << file;
  EXPECT_EQ(png.width, static_cast<unsigned>(expected->width())) << file;
  EXPECT_EQ(png.height, static_cast<unsigned>(expected->height())) << file;
  return png.ok && png.bytes == std::vector<std::uint8_t>(expected->data(), expected->data() + expected->size_bytes());
}

TEST_F(Keyboard, ScanEditRenameDeleteUndoAndSaveWithKeysOnly) {
  using namespace scanner;
  // What the keys below must make of the second page: a quarter turn, then
  // the automatic crop box moved two steps left with its corner three steps up.
  const ImagePtr page = _mock_scan(300, "Color");
  const ImagePtr turned = rotate_cw(page);
  const SizeI preview = preview_size(turned->width(), turned->height(), 1600);
  Selection sel = initial_selection(autocrop_box(turned), turned->width(), turned->height(), preview.width,
                                    preview.height);
  for (int i = 0; i < 2; ++i) sel = nudge_selection(sel, -1, 0, false, false, preview.width, preview.height);
  for (int i = 0; i < 3; ++i) sel = nudge_selection(sel, 0, -1, true, false, preview.width, preview.height);
  const Box box = preview_box_to_image(selection_box(sel), preview.width, preview.height, turned->width(),
                                       turned->height());
  const ImagePtr cropped = crop(turned, box);
  const double contrast = 0.5;  // two steps of Page Up on the slider

  program_ = std::make_unique<test::Program>(screen_, home_);
  window_ = program_->wait_for_window();
  ASSERT_FALSE(window_.empty()) << "the window never showed";

  // Two scans; each waited for through the Save dialog, left with Escape.
  key("ctrl+shift+s");
  ASSERT_TRUE(until_dialog("ctrl+s"));
  key("Escape");
  ASSERT_TRUE(dialog_closed());
  key("ctrl+shift+s");
  ASSERT_TRUE(until_dialog("ctrl+s"));
  key("Escape");
  ASSERT_TRUE(dialog_closed());

  // Into the page grid, onto the second page, and a quarter turn.
  key("Tab Right ctrl+r");
  // Tab order: preview, Undo, (Redo is off), the two turns, Auto-crop, Crop.
  key("Tab Tab Tab Tab Tab Tab Return");
  key("Left Left shift+Up shift+Up shift+Up Return");
  // From the preview: Undo, the two turns, Auto-crop, Crop, Contrast.
  key("Tab Tab Tab Tab Tab Tab Return");
  key("Page_Up Page_Up Escape");

  std::vector<fs::path> first = save_as("first", 2);
  ASSERT_EQ(first.size(), 2u);
  // Both pages may carry the same time as their name: told apart by shape.
  if (scanner::test::read_png(first[0].string()).width != static_cast<unsigned>(page->width()))
    std::swap(first[0], first[1]);
  EXPECT_TRUE(same_pixels(first[0], page));
  EXPECT_TRUE(same_pixels(first[1], display_image(cropped, contrast)));

  // A new name for the second page: Delete in the entry edits the text.
  ASSERT_TRUE(until_dialog("F2"));
  key("ctrl+a Delete r e c e i p t Return");
  ASSERT_TRUE(dialog_closed());

  // Escape clears the selection, and the focus goes to the page grid
  // (the Contrast button it was on turns off); the first page is deleted
  // from there (the dialog's Delete button is one Tab on).
  key("Escape Home Delete");
  ASSERT_TRUE(eventually([&] { return dialog_active(); }, 10s));
  key("Tab Return");
  ASSERT_TRUE(dialog_closed());
  // The remaining page is selected: the contrast step is undone.
  key("ctrl+z");

  std::vector<fs::path> second = save_as("second", 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].filename(), "receipt.png");
  EXPECT_TRUE(same_pixels(second[0], cropped));

  key("ctrl+q");
  EXPECT_EQ(program_->wait_exit(30s), 0);
}

}  // namespace
