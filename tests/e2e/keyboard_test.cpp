// The whole job without a mouse: the built program under a window manager,
// driven by real key presses only (xdotool key). Two scans; the second page
// selected, turned, cropped by keyboard and given more contrast; a save.
// Then a rename with F2, the first page deleted with the Delete key, the
// contrast undone with Ctrl+Z, a second save. The files on disk must hold
// exactly the pixels those steps make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/document/page.h"
#include "scanner/ui/preview_geometry.h"
#include "scanner/image/autocrop.h"
#include "support/scanner_process.h"
#include "support/x_session.h"
#include "unit/png_read.h"

namespace {

namespace fs = std::filesystem;
using namespace scanner::test;

// Apply, the one suggested (blue) button, shows in the action bar below
// the preview only in crop mode with a selection to crop to.
bool apply_shown(XSession& screen, const XWindow& window) {
  const scanner::ImagePtr shot = screen.capture(window);
  if (!shot) return false;
  int blue = 0;
  for (int y = std::max(0, shot->height() - 48); y < shot->height(); ++y)
    for (int x = shot->width() / 2; x < shot->width(); ++x) {
      const std::uint8_t* p = shot->pixel(x, y);
      blue += std::abs(p[0] - 53) < 25 && std::abs(p[1] - 132) < 25 && std::abs(p[2] - 228) < 25;
    }
  return blue > 200;
}

std::vector<fs::path> pngs(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".png") found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// The file holds exactly the pixels of `expected`.
void expect_pixels(const fs::path& file, const scanner::ImagePtr& expected) {
  const PngData png = read_png(file.string());
  ASSERT_TRUE(png.ok) << file;
  ASSERT_EQ(png.width, static_cast<unsigned>(expected->width())) << file;
  ASSERT_EQ(png.height, static_cast<unsigned>(expected->height())) << file;
  EXPECT_TRUE(png.bytes == std::vector<std::uint8_t>(expected->data(), expected->data() + expected->size_bytes()))
      << file;
}

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    win_ = app_.wait_for_window();
    ASSERT_TRUE(win_) << "the window never showed";
  }

  void key(const std::string& keys) { ASSERT_TRUE(screen_.key(win_, keys)) << keys; }
  // Presses `keys` until a dialog shows over the window.
  XWindow dialog_by(const std::string& keys) {
    const XWindow dialog = app_.press_until_dialog(win_, keys);
    EXPECT_TRUE(dialog) << "no dialog after " << keys;
    return dialog;
  }
  void dialog_key(const XWindow& dialog, const std::string& keys) {
    ASSERT_TRUE(screen_.key(dialog, keys)) << keys;
  }
  bool dialog_gone() {
    return eventually([&] { return app_.windows().size() == 1; }, 20s);
  }
  // Saves into the subfolder `name` of the save folder; its files once
  // `count` have arrived (files appear under their names only when complete).
  std::vector<fs::path> save_as(const std::string& name, std::size_t count) {
    const XWindow dialog = dialog_by("ctrl+s");
    if (!dialog) return {};
    std::string typed = "ctrl+a";
    for (char c : name) typed += std::string(" ") + c;
    dialog_key(dialog, typed + " Return");
    const fs::path folder = app_.home() / "Documents" / "Scanned" / name;
    EXPECT_TRUE(eventually([&] { return pngs(folder).size() == count; }, 60s)) << folder;
    EXPECT_TRUE(dialog_gone());
    return pngs(folder);
  }

  XSession screen_;
  ScannerProcess app_{screen_, {.args = {"--mock"}}};
  XWindow win_;
};

TEST_F(Keyboard, ScanEditRenameDeleteUndoAndSaveWithKeysOnly) {
  using namespace scanner;
  // What the keys below must make of the second page: a quarter turn, then
  // the automatic crop box moved two steps left with its corner three steps up.
  const ImagePtr page = _mock_scan(300, "Color");
  const ImagePtr turned = rotate_cw(page);
  const SizeI preview = preview_size(turned->width(), turned->height(), 1600);
  Selection sel =
      initial_selection(autocrop_box(turned), turned->width(), turned->height(), preview.width, preview.height);
  for (int i = 0; i < 2; ++i) sel = nudge_selection(sel, -1, 0, false, false, preview.width, preview.height);
  for (int i = 0; i < 3; ++i) sel = nudge_selection(sel, 0, -1, true, false, preview.width, preview.height);
  const Box box =
      preview_box_to_image(selection_box(sel), preview.width, preview.height, turned->width(), turned->height());
  const ImagePtr cropped = crop(turned, box);
  const double contrast = 0.5;  // two steps of Page Up on the slider

  // Two scans; each waited for through the Save dialog, left with Escape.
  for (int scan = 0; scan < 2; ++scan) {
    key("ctrl+shift+s");
    const XWindow dialog = dialog_by("ctrl+s");
    ASSERT_TRUE(dialog);
    dialog_key(dialog, "Escape");
    ASSERT_TRUE(dialog_gone());
  }

  // Scan turned off while it ran and moved the focus to the page grid.
  // There: no page selected, then the first, then the second; a quarter turn.
  key("Escape Home Right ctrl+r");
  // Tab order from the grid: the preview, Undo (Redo is off), the two
  // quarter turns, Rotate by a few degrees, Straighten, Auto-crop, Crop.
  ASSERT_FALSE(apply_shown(screen_, win_));
  key("Tab Tab Tab Tab Tab Tab Tab Tab Return");
  // Crop mode starts from the automatic crop box once the turned page's
  // preview is in, with the focus on the preview.
  ASSERT_TRUE(eventually([&] { return apply_shown(screen_, win_); }, 30s)) << "no selection to crop to";
  key("Left Left shift+Up shift+Up shift+Up Return");
  ASSERT_TRUE(eventually([&] { return !apply_shown(screen_, win_); }, 30s)) << "still in crop mode";

  // From the preview on to Adjust contrast: Undo, the two quarter turns,
  // Rotate by a few degrees, Straighten, Auto-crop, Crop, Adjust contrast.
  key("Tab Tab Tab Tab Tab Tab Tab Tab Return");
  ASSERT_TRUE(eventually([&] { return !app_.popups().empty(); }, 30s)) << "the contrast popover did not open";
  key("Page_Up Page_Up Escape");
  ASSERT_TRUE(eventually([&] { return app_.popups().empty(); }, 30s)) << "the contrast popover stayed open";

  std::vector<fs::path> first = save_as("first", 2);
  ASSERT_EQ(first.size(), 2u);
  // Both pages may carry the same time as their name: told apart by shape.
  if (read_png(first[0].string()).width != static_cast<unsigned>(page->width())) std::swap(first[0], first[1]);
  expect_pixels(first[0], page);
  expect_pixels(first[1], display_image(cropped, contrast));

  // A new name for the second page: Delete in the entry edits the text.
  const XWindow rename = dialog_by("F2");
  ASSERT_TRUE(rename);
  dialog_key(rename, "ctrl+a Delete r e c e i p t Return");
  ASSERT_TRUE(dialog_gone());

  // Escape clears the selection and the focus goes to the page grid (the
  // Contrast button it was on turns off); the first page is deleted from
  // there, the dialog's Delete button one Tab on from Cancel.
  key("Escape Home");
  const XWindow confirm = dialog_by("Delete");
  ASSERT_TRUE(confirm);
  dialog_key(confirm, "Tab Return");
  ASSERT_TRUE(dialog_gone());
  // The remaining page is selected: its contrast step is undone.
  key("ctrl+z");

  std::vector<fs::path> second = save_as("second", 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].filename(), "receipt.png");
  expect_pixels(second[0], cropped);

  key("ctrl+q");
  EXPECT_EQ(app_.wait_exit(30s), 0);
}

}  // namespace
