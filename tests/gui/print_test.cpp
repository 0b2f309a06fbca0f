// Printing: the window's own print job exported to PDF and rendered back
// with pdftoppm, page by page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scanner/controllers/export_controller.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "unit/image_test_util.h"
#include "unit/png_read.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_gui;
using scanner::ImagePtr;
using scanner::PixelKind;
using scanner::test::PngData;
using scanner::test::read_png;

ImagePtr solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint8_t rgb[3] = {r, g, b};
  return scanner::Image::filled(w, h, PixelKind::RGB8, rgb);
}

// Rendered at this many pixels per inch: A4 is 149 x 211 pixels.
constexpr int kDpi = 18;

// Each test gets a fresh temporary directory and a window fixture built with mock set to true;
// TearDown drops the fixture before it deletes the directory, so the window is gone before its
// output folder goes.
class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the string's
    // writable buffer; tmp_ then holds the directory it created.
    std::string templ = (fs::temp_directory_path() / "print-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    tmp_ = templ;
    fx_ = std::make_unique<WindowFixture>(/*mock=*/true);
  }
  void TearDown() override {
    fx_.reset();
    fs::remove_all(tmp_);
  }

  WindowProbe probe() const { return fx_->probe(); }
  // Each call builds a new probe, so the batch always comes from the fixture's current window.
  scanner::Batch& batch() const { return probe().batch(); }
  // The job Print would run now: the chosen pages, or all.
  scanner::GObjectPtr<GtkPrintOperation> job() const {
    // Built from the exporter's current page list; it can be null, as EmptyBatchStartsNothing
    // expects for an empty batch.
    return WindowProbe::print_operation(probe().exporter().print_pages());
  }

  // size() - 1 is the index of the page just appended, so the contrast lands on that page.
  void add(const std::string& name, ImagePtr image, double contrast = 0.0) {
    batch().append(name, image);
    batch().set_contrast(batch().size() - 1, contrast);
  }

  // Runs the window's print job into a PDF on portrait A4 and returns its
  // pages rendered as images, in order.
  std::vector<PngData> print() {
    scanner::GObjectPtr<GtkPrintOperation> op = job();
    // With no job there are no pages, so the callers' ASSERT on the page count fails instead of
    // dereferencing null.
    if (!op) return {};
    const fs::path pdf = tmp_ / "out.pdf";
    // An export filename together with the EXPORT action writes the PDF without showing a print
    // dialog.
    gtk_print_operation_set_export_filename(op.get(), pdf.c_str());
    scanner::GObjectPtr<GtkPageSetup> setup(gtk_page_setup_new());
    GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    gtk_page_setup_set_paper_size(setup.get(), a4);
    gtk_paper_size_free(a4);
    gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    // Fixing the default page setup to portrait A4 makes the page size independent of the locale's
    // default paper.
    gtk_print_operation_set_default_page_setup(op.get(), setup.get());
    GError* error = nullptr;
    const auto result = gtk_print_operation_run(op.get(), GTK_PRINT_OPERATION_ACTION_EXPORT, nullptr, &error);
    EXPECT_EQ(result, GTK_PRINT_OPERATION_RESULT_APPLY) << (error ? error->message : "");
    g_clear_error(&error);

    const fs::path pages = tmp_ / "pages";
    // Cleared on every call because some tests print twice; otherwise the first run's PNGs would
    // be read again.
    fs::remove_all(pages);
    fs::create_directories(pages);
    // At 18 dpi, A4 (8.27 x 11.69 inches) becomes 149 x 211 pixels, one p-N.png per PDF page; the
    // paths are wrapped in single quotes for the shell.
    const std::string command = "pdftoppm -png -r " + std::to_string(kDpi) + " '" + pdf.string() + "' '" +
                                (pages / "p").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(pages)) files.push_back(e.path());
    // pdftoppm pads every page number to the same width, so sorting the names also sorts the
    // pages.
    std::sort(files.begin(), files.end());  // p-1.png, p-2.png, ... (zero-padded alike)
    std::vector<PngData> out;
    for (const auto& f : files) out.push_back(read_png(f.string()));
    return out;
  }

  fs::path tmp_;
  std::unique_ptr<WindowFixture> fx_;
};

// Each channel may differ by up to `tolerance` from the target colour, which absorbs small shifts
// from PDF rendering.
bool near(const std::uint8_t* px, int r, int g, int b, int tolerance = 6) {
  return std::abs(px[0] - r) <= tolerance && std::abs(px[1] - g) <= tolerance && std::abs(px[2] - b) <= tolerance;
}

// Fraction of the page's width and height covered by the dark part, which
// must start at the top-left corner.
struct Cover {
  double width = 0, height = 0;
  bool from_corner = false;
};
// This is the bounding box of the pixels whose red value is below 128, with right and bottom
// exclusive. On a page with no dark pixel, width and height are 0 and from_corner is false.
Cover dark_cover(const PngData& page) {
  int right = 0, bottom = 0, left = static_cast<int>(page.width), top = static_cast<int>(page.height);
  for (int y = 0; y < static_cast<int>(page.height); ++y)
    for (int x = 0; x < static_cast<int>(page.width); ++x)
      if (page.pixel(x, y)[0] < 128) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
      }
  // For example, dark columns 0..148 on a 149-pixel-wide page give right = 149, so width is 1.0.
  return {double(right) / page.width, double(bottom) / page.height, left == 0 && top == 0};
}

TEST_F(PrintTest, JobSettings) {
  add("a", solid(10, 10, 0, 0, 0));
  add("b", solid(10, 10, 0, 0, 0));
  auto op = job();
  ASSERT_TRUE(op);
  gchar* job_name = nullptr;
  int n_pages = 0;
  gboolean full_page = FALSE;
  g_object_get(op.get(), "job-name", &job_name, "n-pages", &n_pages, "use-full-page", &full_page, nullptr);
  EXPECT_STREQ(job_name, "Paperloom");
  EXPECT_EQ(n_pages, 2);
  EXPECT_TRUE(full_page);
  // g_object_get hands back a copy of the string property, which the caller frees.
  g_free(job_name);
}

TEST_F(PrintTest, WholeBatchInOrderWhenNothingIsSelected) {
  add("r", solid(20, 28, 255, 0, 0));
  add("g", solid(20, 28, 0, 255, 0));
  add("b", solid(20, 28, 0, 0, 255));
  probe().select({});
  auto pages = print();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(near(pages[0].pixel(20, 20), 255, 0, 0));
  EXPECT_TRUE(near(pages[1].pixel(20, 20), 0, 255, 0));
  EXPECT_TRUE(near(pages[2].pixel(20, 20), 0, 0, 255));
}

TEST_F(PrintTest, SelectedPagesInAscendingOrder) {
  add("r", solid(20, 28, 255, 0, 0));
  add("g", solid(20, 28, 0, 255, 0));
  add("b", solid(20, 28, 0, 0, 255));
  add("y", solid(20, 28, 255, 255, 0));
  // Indices are given as {3, 1} but are expected back in ascending order: green (1), then yellow
  // (3).
  probe().select({3, 1});
  // Pumping lets the selection change reach the exporter before the job is built.
  pump();
  auto pages = print();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(near(pages[0].pixel(20, 20), 0, 255, 0));
  EXPECT_TRUE(near(pages[1].pixel(20, 20), 255, 255, 0));
}

// The chosen pages are printed even after others went or moved before them.
TEST_F(PrintTest, TheChosenPagesStayChosenWhenOthersGoOrMove) {
  add("r", solid(20, 28, 255, 0, 0));
  add("g", solid(20, 28, 0, 255, 0));
  add("b", solid(20, 28, 0, 0, 255));
  probe().select({2});
  pump();
  // Removing page 0 shifts blue from index 2 to index 1, and moving it to index 0 shifts it again;
  // it must still be the one printed.
  batch().remove({0});
  pump();
  std::vector<PngData> pages = print();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(near(pages[0].pixel(20, 20), 0, 0, 255));
  batch().move({1}, 0);
  pump();
  pages = print();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(near(pages[0].pixel(20, 20), 0, 0, 255));
}

TEST_F(PrintTest, EmptyBatchStartsNothing) {
  EXPECT_FALSE(job());
  const int windows = count_toplevels(GTK_TYPE_WINDOW);
  // Print is off; forced, it still shows no dialog (which would block here).
  EXPECT_FALSE(probe().activate("export.print"));
  EXPECT_TRUE(probe().exporter().print_pages().empty());
  pump();
  EXPECT_EQ(count_toplevels(GTK_TYPE_WINDOW), windows);
}

TEST_F(PrintTest, ScaledToFitFromTheTopLeftCorner) {
  // A4 is 210 x 297 mm.
  struct Case {
    const char* what;
    int w, h;
    double width, height;  // fraction of the sheet covered
  } cases[] = {
      {"paper's own ratio", 210, 297, 1.0, 1.0},
      {"landscape: blank below", 400, 200, 1.0, 0.5 * 210 / 297},
      {"taller than the paper: blank at the right", 100, 400, 297.0 / 4 / 210, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    batch().remove({0});
    batch().append("p", solid(c.w, c.h, 0, 0, 0));
    auto pages = print();
    ASSERT_EQ(pages.size(), 1u);
    Cover cover = dark_cover(pages[0]);
    EXPECT_TRUE(cover.from_corner);
    EXPECT_NEAR(cover.width, c.width, 0.02);
    EXPECT_NEAR(cover.height, c.height, 0.02);
  }
}

TEST_F(PrintTest, ContrastIsAppliedOnce) {
  // Grey halves 100 and 200 around their mean 150.
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) bytes.push_back(x < 10 ? 100 : 200);
  const ImagePtr halves = scanner::test::image_of(20, 20, PixelKind::Gray8, bytes);
  // With the mean at 150, a factor of 1.5 maps 100 to 150 - 75 = 75 and 200 to 150 + 75 = 225;
  // applying it twice would give 37.5 and 262 (clipped to 255).
  add("raised", halves, 1.0);  // factor 1.5: 75 and 225
  add("plain", halves, 0.0);
  auto pages = print();
  ASSERT_EQ(pages.size(), 2u);
  // The image covers the sheet's width: halves at a quarter and three quarters.
  const int y = 30, left = pages[0].width / 4, right = pages[0].width * 3 / 4;
  EXPECT_TRUE(near(pages[0].pixel(left, y), 75, 75, 75));
  EXPECT_TRUE(near(pages[0].pixel(right, y), 225, 225, 225));
  EXPECT_TRUE(near(pages[1].pixel(left, y), 100, 100, 100));
  EXPECT_TRUE(near(pages[1].pixel(right, y), 200, 200, 200));
}

}  // namespace
