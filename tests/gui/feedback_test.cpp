// What the window tells the user: the empty pane's texts, toasts that
// replace each other instead of queueing, the save toast's folder button,
// and scan failures said once.
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/controllers/export_controller.h"
#include "support/gui_util.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/page_bar.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_gui;
using scanner::GObjectPtr;
using scanner::ScannerWindow;

scanner::ImagePtr grey(int w, int h) {
  const std::uint8_t value = 120;
  return scanner::Image::filled(w, h, scanner::PixelKind::Gray8, &value);
}

std::pair<std::string, std::string> empty_texts(ScannerWindow* w) {
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  return {text(adw_status_page_get_title(ADW_STATUS_PAGE(testing_gui::WindowProbe(w).widget("empty-page")))), text(adw_status_page_get_description(ADW_STATUS_PAGE(testing_gui::WindowProbe(w).widget("empty-page"))))};
}

bool shows(GtkWidget* root, const std::string& text) {
  const std::vector<std::string> texts = label_texts(root);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(EmptyPane, SaysWhatIsMissingScannerPagesOrASelection) {
  WindowFixture fx;
  ScannerWindow* w = fx.win;
  const auto nothing_yet = std::make_pair(std::string("No pages yet"),
                                          std::string("Press the Scan button to add pages"));

  // The first listing finds nothing: the pane says so, and how to check.
  ASSERT_TRUE(fx.scanners->wait_for_calls(1));
  WindowProbe(w).scan().apply_devices({});
  auto [title, description] = empty_texts(w);
  EXPECT_EQ(title, "No scanner found");
  EXPECT_NE(description.find("connected and switched on"), std::string::npos) << description;
  EXPECT_NE(description.find("scanimage -L"), std::string::npos) << description;
  EXPECT_FALSE(WindowProbe(w).action_enabled("scan.start"));

  WindowProbe(w).scan().apply_devices({device("a", "Alpha")});
  EXPECT_EQ(empty_texts(w), nothing_yet);

  // Pages but none selected.
  add_page(w, "one", grey(10, 10));
  testing_gui::WindowProbe(w).pagelist().select(0);
  pump();
  testing_gui::WindowProbe(w).pagelist().clear_selection();
  pump();
  EXPECT_EQ(stack_child(w), "empty");
  EXPECT_EQ(empty_texts(w).first, "Select a page to preview it");

  // Even without a scanner, pages on hand come first.
  WindowProbe(w).scan().apply_devices({});
  EXPECT_EQ(empty_texts(w).first, "Select a page to preview it");

  // The last page deleted: back to the scanner's state.
  testing_gui::WindowProbe(w).pagelist().select(0);
  pump();
  testing_gui::WindowProbe(w).page().remove({0});
  pump();
  EXPECT_EQ(empty_texts(w).first, "No scanner found");
}

TEST(Toasts, ANewToastReplacesTheOneOnShowAtOnce) {
  WindowFixture fx(/*mock=*/true, /*present=*/true);
  ScannerWindow* w = fx.win;
  GtkWidget* overlay = GTK_WIDGET(ADW_TOAST_OVERLAY(testing_gui::WindowProbe(w).widget("toasts")));
  testing_gui::WindowProbe(w).workspace().tell("First news");
  pump();
  ASSERT_TRUE(wait_until([&] { return shows(overlay, "First news"); }));
  testing_gui::WindowProbe(w).workspace().tell("Second news");
  testing_gui::WindowProbe(w).workspace().tell("Third news");
  // Shown without waiting for the others' two seconds.
  ASSERT_TRUE(wait_until([&] { return shows(overlay, "Third news"); }, std::chrono::milliseconds(1500)));
  EXPECT_FALSE(shows(overlay, "Second news"));
  // The replaced ones never come back.
  run_for(std::chrono::milliseconds(2600));
  EXPECT_FALSE(shows(overlay, "First news"));
  EXPECT_FALSE(shows(overlay, "Second news"));
}

TEST(Toasts, NewsStaysForLibadwaitasFiveSeconds) {
  WindowFixture fx(/*mock=*/true, /*present=*/true);
  ScannerWindow* w = fx.win;
  GtkWidget* overlay = GTK_WIDGET(ADW_TOAST_OVERLAY(testing_gui::WindowProbe(w).widget("toasts")));
  testing_gui::WindowProbe(w).workspace().tell("Long enough to read");
  ASSERT_TRUE(wait_until([&] { return shows(overlay, "Long enough to read"); }));
  // Past the two seconds toasts used to last, it is still there to read and reach.
  run_for(std::chrono::milliseconds(3000));
  EXPECT_TRUE(shows(overlay, "Long enough to read"));
  EXPECT_TRUE(wait_until([&] { return !shows(overlay, "Long enough to read"); }, std::chrono::seconds(10)));
}

TEST(Toasts, ToastsInQuickSuccessionEndWithTheLastOnShow) {
  // Scans, results and saves can follow each other within a few frames:
  // libadwaita 1.2 crashed on toasts dismissed this fast.
  WindowFixture fx(/*mock=*/true, /*present=*/true);
  ScannerWindow* w = fx.win;
  GtkWidget* overlay = GTK_WIDGET(ADW_TOAST_OVERLAY(testing_gui::WindowProbe(w).widget("toasts")));
  const int gaps_ms[] = {30, 15, 50, 30, 15, 50, 30, 15, 50, 40, 20, 50, 40, 20, 50, 0, 0, 700, 10, 650};
  int n = 0;
  for (int gap : gaps_ms) {
    testing_gui::WindowProbe(w).workspace().tell("News " + std::to_string(n++));
    run_for(std::chrono::milliseconds(gap));
  }
  testing_gui::WindowProbe(w).workspace().tell("Last news");
  EXPECT_TRUE(wait_until([&] { return shows(overlay, "Last news"); }, std::chrono::milliseconds(1500)));
  run_for(std::chrono::milliseconds(1000));  // every hiding toast is gone
  for (int i = 0; i < n; ++i) EXPECT_FALSE(shows(overlay, "News " + std::to_string(i))) << i;
}

TEST(Toasts, AScanResultDismissesTheScanningNews) {
  WindowFixture fx(/*mock=*/true, /*present=*/true);
  ScannerWindow* w = fx.win;
  WindowProbe(w).workspace().settings.resolution = 75;
  GtkWidget* overlay = GTK_WIDGET(ADW_TOAST_OVERLAY(testing_gui::WindowProbe(w).widget("toasts")));
  WindowProbe(w).activate("scan.start");
  ASSERT_TRUE(wait_until([&] { return !WindowProbe(w).scan().busy(); }, std::chrono::seconds(60)));
  const std::string added = "Added " + WindowProbe(w).batch().page(WindowProbe(w).batch().size() - 1).name;
  ASSERT_TRUE(wait_until([&] { return shows(overlay, added); }, std::chrono::milliseconds(1500)));
  run_for(std::chrono::milliseconds(2600));
  EXPECT_FALSE(shows(overlay, "Scanning at 75 DPI, Color"));
}

// The sentences of scan failures: unit/scan_controller_test.

// A stand-in file manager: the default application for folders, which
// writes the address it was started with into a file.
class FolderHandler {
 public:
  FolderHandler() {
    const fs::path data = g_get_user_data_dir();
    const fs::path config = g_get_user_config_dir();
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    out_ = data / "opened.txt";
    fs::remove(out_);
    std::ofstream(data / "applications" / "paperloom-test-files.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Files\nMimeType=inode/directory;\n"
        << "Exec=sh -c 'printf %s \"$1\" > " << out_.string() << "' sh %u\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\ninode/directory=paperloom-test-files.desktop\n";
  }
  std::string opened() const {
    std::ifstream in(out_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path out_;
};

TEST(Toasts, TheSaveToastOpensTheFolderInTheFileManager) {
  FolderHandler handler;
  WindowFixture fx(/*mock=*/true, /*present=*/true);
  const WindowProbe probe = fx.probe();
  const fs::path base = fs::path(g_get_user_data_dir()) / "saved folder";  // a space, escaped in the address
  fs::remove_all(base);
  probe.workspace().settings.save_dir = base.string();
  probe.batch().append("only", grey(8, 8));
  EXPECT_FALSE(probe.action_enabled("export.open-folder"));  // nothing saved yet
  probe.save("batch");
  ASSERT_TRUE(wait_until([&] { return !probe.exporter().saving(); }));
  EXPECT_TRUE(probe.action_enabled("export.open-folder"));

  // The button is on the toast that shows the result.
  GtkWidget* overlay = GTK_WIDGET(probe.window());
  GtkWidget* button = nullptr;
  ASSERT_TRUE(wait_until([&] {
    for (GtkWidget* b : descendants(overlay, GTK_TYPE_BUTTON))
      if (g_strcmp0(gtk_button_get_label(GTK_BUTTON(b)), "Open Folder") == 0) button = b;
    return button != nullptr;
  }, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(shows(overlay, "Saved 1 page to “" + (base / "batch").filename().string() + "”"));
  g_signal_emit_by_name(button, "clicked");
  ASSERT_TRUE(wait_until([&] { return !handler.opened().empty(); }));
  // The file manager gets the folder as a path or a file:// address.
  GObjectPtr<GFile> folder(g_file_new_for_path((base / "batch").c_str()));
  GObjectPtr<GFile> opened(g_file_new_for_commandline_arg(handler.opened().c_str()));
  EXPECT_TRUE(g_file_equal(opened.get(), folder.get())) << handler.opened();
}

}  // namespace
