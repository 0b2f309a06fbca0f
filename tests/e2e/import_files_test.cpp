// The built program importing files as a user does: a PDF and two images
// dragged from another program's window onto the grid (a real XDND drag
// between two processes, the pointer moved by xdotool), then the same
// files through Ctrl+O and the file chooser, typed on the keyboard. The
// pages must come in order with their sizes and resolutions, kept in the
// session like scanned pages.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scanner/export/image_encoding.h"
#include "scanner/export/pdf_export.h"
#include "scanner/image/ops.h"
#include "support/process_util.h"
#include "support/scanner_process.h"
#include "support/session_pages.h"
#include "unit/image_test_util.h"
#include "unit/import_samples.h"

namespace {

using namespace scanner::test;
namespace fs = std::filesystem;

// `text` as xdotool key names, one key each.
std::string keys_for(const std::string& text) {
  std::string keys;
  for (char c : text) {
    std::string key(1, c);
    if (c == '/') key = "slash";
    if (c == '-') key = "minus";
    if (c == '.') key = "period";
    if (c == '_') key = "underscore";
    keys += (keys.empty() ? "" : " ") + key;
  }
  return keys;
}

// A window of the test's own that offers `files` for dragging, as a file
// manager does.
struct DragSource {
  GtkWidget* window = nullptr;
  std::vector<std::string> files;

  static GdkContentProvider* prepare(GtkDragSource*, double, double, gpointer data) {
    auto* self = static_cast<DragSource*>(data);
    GSList* list = nullptr;
    for (auto it = self->files.rbegin(); it != self->files.rend(); ++it)
      list = g_slist_prepend(list, g_file_new_for_path(it->c_str()));
    GdkFileList* files = gdk_file_list_new_from_list(list);
    g_slist_free_full(list, g_object_unref);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    g_value_take_boxed(&value, files);
    GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    return provider;
  }

  explicit DragSource(std::vector<std::string> paths) : files(std::move(paths)) {
    window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Files to import");
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 160);
    GtkWidget* label = gtk_label_new("three files");
    GtkDragSource* drag = gtk_drag_source_new();
    gtk_drag_source_set_actions(drag, GDK_ACTION_COPY);
    g_signal_connect(drag, "prepare", G_CALLBACK(prepare), this);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(drag));
    gtk_window_set_child(GTK_WINDOW(window), label);
    gtk_window_present(GTK_WINDOW(window));
  }
  ~DragSource() { gtk_window_destroy(GTK_WINDOW(window)); }
};

// Waits for `done` while the test's own window goes on answering (the drag
// source hands its files over while the drop completes).
bool answering_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return done();
      },
      timeout);
}

struct Want {
  std::string name;
  int resolution, width, height;
};

std::string describe(const std::vector<SessionPage>& pages) {
  std::string out;
  for (const SessionPage& p : pages)
    out += "\n  " + p.name + " " + std::to_string(p.resolution) + " dpi " + std::to_string(p.width) + "x" +
           std::to_string(p.height);
  return out;
}

bool pages_are(const std::vector<SessionPage>& pages, const std::vector<Want>& want) {
  if (pages.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (pages[i].name != want[i].name || pages[i].resolution != want[i].resolution ||
        pages[i].width != want[i].width || pages[i].height != want[i].height)
      return false;
  return true;
}

TEST(ImportFiles, DraggedAndChosenFilesArriveInOrderWithTheirSizes) {
  ASSERT_FALSE(shell("command -v xdotool").empty()) << "xdotool is missing (scripts/install-deps.sh)";
  const fs::path files = temp_dir("paperloom-e2e-import");
  const fs::path home = temp_dir("paperloom-e2e-home");
  // A two-page scanned PDF (its images kept as they are), a PNG that
  // records 150 dpi and a JPEG that records none.
  scanner::PdfOptions lossless;
  lossless.images.lossless = true;
  auto page = [](scanner::ImagePtr image, int dpi) {
    return scanner::PageSnapshot{.name = "p", .image = stored(std::move(image)), .resolution = dpi};
  };
  const std::string pdf =
      scanner::write_pdf_new(files.string(), "contract",
                             {page(noise_image(340, 440, scanner::PixelKind::RGB8), 40),
                              page(noise_image(220, 300, scanner::PixelKind::Gray8), 75)},
                             lossless)
          .path;
  const std::string png = (files / "receipt.png").string();
  scanner::write_png(noise_image(300, 120, scanner::PixelKind::RGB8), png, 150);
  const std::string jpg = (files / "photo.jpg").string();
  write_bytes(jpg, scanner::encode_jpeg(noise_image(320, 240, scanner::PixelKind::RGB8), 90));
  const std::vector<Want> one_round = {{"contract 1", 40, 340, 440},
                                       {"contract 2", 75, 220, 300},
                                       {"receipt", 150, 300, 120},
                                       {"photo", scanner::ASSUMED_RESOLUTION, 320, 240}};

  XSession screen;
  ScannerProcess app(screen, {.args = {"--mock"}, .home = home});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";

  // ---- drag and drop from another program's window ----
  setenv("DISPLAY", screen.display().c_str(), 1);
  ASSERT_TRUE(gtk_init_check());
  screen.set_idle([] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  });
  {
    DragSource source({pdf, png, jpg});
    const XWindow from = screen.wait_for_window(getpid(), "Files to import");
    ASSERT_TRUE(from) << "the drag source never showed";
    // Side by side: the source at the bottom right, the program at the top left.
    screen.shell("xdotool windowmove " + std::to_string(win.id) + " 0 0 windowmove " + std::to_string(from.id) +
                 " 1140 680");
    const auto to = screen.on_screen(win, 120, 300);  // the empty grid
    ASSERT_TRUE(to);
    const std::string target = std::to_string(to->first) + " " + std::to_string(to->second);
    // Pressed, moved past the drag threshold, over the grid, moved a little
    // there a few times (the target answers each position), released. On a
    // busy machine the drag may start too late to reach the grid before the
    // release: then the user drags again.
    std::vector<SessionPage> pages;
    bool arrived = false;
    for (int attempt = 0; attempt < 3 && !arrived; ++attempt) {
      ASSERT_TRUE(screen.pointer(from, 120, 80,
                                 "mousedown 1 mousemove_relative -- -20 -20 sleep 0.3 mousemove_relative -- -20 -20 "
                                 "sleep 0.3 mousemove " + target + " sleep 0.4 mousemove_relative 3 3 sleep 0.4 "
                                 "mousemove_relative 3 3 sleep 0.4 mousemove_relative 3 3 sleep 0.4 mouseup 1"));
      arrived = answering_until([&] { return !(pages = session_pages(home)).empty(); }, 20s);
    }
    EXPECT_TRUE(answering_until([&] { return pages_are(pages = session_pages(home), one_round); }, 60s))
        << "in the session:" << describe(pages);
  }

  // ---- Ctrl+O, one file after the other, each to the end ----
  std::vector<Want> both = one_round;
  both.insert(both.end(), one_round.begin(), one_round.end());
  for (const std::string& file : {pdf, png, jpg}) {
    const XWindow dialog = app.press_until_dialog(win, "ctrl+o", 60s);
    ASSERT_TRUE(dialog) << "no file chooser";
    EXPECT_EQ(dialog.title, "Import");
    ASSERT_TRUE(screen.key(dialog, "ctrl+l"));
    ASSERT_TRUE(screen.key(dialog, keys_for(file) + " Return"));
    // Return may go to the entry's completion first: then the Import button (Alt+I).
    bool closed = eventually([&] { return app.windows().size() == 1; }, 10s);
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
      ASSERT_TRUE(screen.key(dialog, "alt+i"));
      closed = eventually([&] { return app.windows().size() == 1; }, 10s);
    }
    ASSERT_TRUE(closed) << "the file chooser stayed";
  }
  std::vector<SessionPage> pages;
  EXPECT_TRUE(eventually([&] { return pages_are(pages = session_pages(home), both); }, 60s))
      << "in the session:" << describe(pages);

  ASSERT_TRUE(screen.key(win, "ctrl+q"));
  app.wait_exit(30s);
  std::error_code ec;
  fs::remove_all(files, ec);
  fs::remove_all(home, ec);
}

}  // namespace
