// The import controller without a display: files read on a worker land in
// the batch in order at the asked place with their resolution; bad files
// are named and refused whole while the rest goes on; cancel; the texts.
#include "scanner/controllers/import_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "scanner/export/image_encoding.h"
#include "scanner/export/pdf_export.h"
#include "scanner/export/tiff_writer.h"
#include "scanner/image/ops.h"
#include "support/process_util.h"
#include "unit/image_test_util.h"
#include "unit/import_samples.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::noise_image;

// Spins the default GLib main context without blocking until done() holds or the timeout passes,
// then tests done() once more so that a condition met on the last pass still counts; the tests
// wait on the importer this way.
bool run_until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// One in-memory page named "p"; the TIFF and PDF writers store dpi as that page's resolution.
PageSnapshot snap(ImagePtr image, int dpi) {
  return PageSnapshot{.name = "p", .image = test::stored(std::move(image)), .resolution = dpi};
}

// Each test starts from a fresh directory and a batch holding "first" and "last"; every notice
// text and the positions from the latest imported signal are recorded for the checks.
class ImportControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "import-controller-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    workspace_.notices.connect([this](const Notice& notice) { notices_.push_back(notice.text); });
    // Only the most recent signal's positions are kept, since each one replaces imported_.
    importer_.imported.connect([this](const std::vector<int>& positions) { imported_ = positions; });
    // Two pages already there, which an import must leave as they are.
    for (const char* name : {"first", "last"}) existing_.push_back(batch().append(name, noise_image(8, 8, PixelKind::Gray8)));
  }
  void TearDown() override {
    // Pending main-context events are drained before the files are removed, so no queued callback
    // runs after its files are gone.
    run_until([] { return !g_main_context_pending(nullptr); });
    fs::remove_all(dir_);
  }

  Batch& batch() { return *workspace_.batch; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string file(const std::string& name, const Bytes& bytes) {
    test::write_bytes(dir_ / name, bytes);
    return path(name);
  }
  std::string png(const std::string& name, int width, int dpi) {
    write_png(noise_image(width, 10, PixelKind::RGB8), path(name), dpi);
    return path(name);
  }
  std::string pdf(const std::string& stem, const std::vector<PageSnapshot>& pages) {
    return write_pdf_new(dir_.string(), stem, pages, {}).path;
  }
  // Notices are cleared first so told() reflects only this import; returns false when import_files
  // refuses to start, otherwise waits until the importer is idle.
  bool import(std::vector<std::string> paths, int position = -1) {
    notices_.clear();
    if (!importer_.import_files(std::move(paths), position)) return false;
    return run_until([&] { return !importer_.busy(); });
  }
  // Page names in batch order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int i = 0; i < batch().size(); ++i) out.push_back(batch().page(i).name);
    return out;
  }
  // Empty when no notice has arrived.
  std::string told() const { return notices_.empty() ? "" : notices_.back(); }

  fs::path dir_;
  Workspace workspace_;
  // Declared after workspace_, so members are built in that order and the importer receives an
  // already constructed workspace.
  ImportController importer_{workspace_};
  std::vector<PageId> existing_;
  std::vector<std::string> notices_;
  std::vector<int> imported_;
};

TEST_F(ImportControllerTest, FilesArriveInOrderAtThePlaceWithTheirResolution) {
  // A TIFF whose pages are of different kinds, a PNG with its resolution,
  // and a PDF: all between the two pages that were there.
  const std::string tiff = write_tiff_new(dir_.string(), "mixed",
                                          {snap(test::noise_mono(40, 20).mono, 200), snap(noise_image(30, 20, PixelKind::Gray8), 150),
                                           snap(noise_image(20, 20, PixelKind::RGB8), 100)},
                                          {});
  const std::string photo = png("photo.png", 24, 240);
  const std::string doc = pdf("contract", {snap(noise_image(60, 80, PixelKind::RGB8), 120), snap(noise_image(60, 80, PixelKind::Gray8), 120)});
  // Position 1 puts the pages right after "first"; each TIFF page keeps its own kind and
  // resolution, and the PNG's 240 comes from its pHYs chunk.
  ASSERT_TRUE(import({tiff, photo, doc}, 1));

  EXPECT_EQ(names(), (std::vector<std::string>{"first", "mixed 1", "mixed 2", "mixed 3", "photo", "contract 1",
                                               "contract 2", "last"}));
  EXPECT_EQ(batch().page(0).id, existing_[0]);
  EXPECT_EQ(batch().page(7).id, existing_[1]);
  const struct {
    int dpi, width;
    PixelKind kind;
  } want[] = {{200, 40, PixelKind::Mono1}, {150, 30, PixelKind::Gray8}, {100, 20, PixelKind::RGB8},
              {240, 24, PixelKind::RGB8},  {120, 60, PixelKind::RGB8},  {120, 60, PixelKind::Gray8}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const ImagePtr image = batch().image(i + 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(batch().page(i + 1).resolution, want[i].dpi);
    EXPECT_EQ(image->width(), want[i].width);
    EXPECT_EQ(image->kind(), want[i].kind);
  }
  // The six new pages sit at positions 1 to 6, with "last" pushed to 7.
  EXPECT_EQ(imported_, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(told(), "Imported 6 pages from 3 files");

  // One file, at the end (a position outside the batch).
  ASSERT_TRUE(import({doc}, 99));
  // Position 99 is past the eight pages, so the two pages are appended at 8 and 9.
  EXPECT_EQ(told(), "Imported 2 pages from contract.pdf");
  EXPECT_EQ(names().back(), "contract 2");
  EXPECT_EQ(imported_, (std::vector<int>{8, 9}));
}

TEST_F(ImportControllerTest, BadFilesAreNamedAndRefusedWholeWhileTheRestGoesOn) {
  const std::string good = png("good.png", 16, 300);
  const Bytes png_bytes = test::read_bytes(good);
  const std::string locked = path("locked.pdf");
  const std::string plain = pdf("plain", {snap(noise_image(30, 30, PixelKind::RGB8), 300)});
  // qpdf encrypts a copy of the plain PDF with a user password, so it cannot be opened without
  // one.
  test::shell("qpdf --encrypt secret owner 256 -- '" + plain + "' '" + locked + "'");
  ASSERT_TRUE(fs::exists(locked));
  // The second page of this TIFF is over the limit: its first page, already
  // in the batch, must go again.
  const std::string half = write_tiff_new(
      dir_.string(), "half", {snap(noise_image(10, 10, PixelKind::Gray8), 300), snap(noise_image(100, 100, PixelKind::Gray8), 300)}, {});
  // 5000 pixels admit good.png (16 x 10) and the TIFF's first 10 x 10 page but not its 100 x 100
  // second page, so half.tiff fails only after its first page has been added.
  importer_.set_max_pixels(5000);

  const struct {
    const char* name;
    std::string path;
    const char* says;  // what the message must say after the file's name
  } cases[] = {
      {"empty.png", file("empty.png", {}), "has no pages"},
      {"truncated.png", file("truncated.png", Bytes(png_bytes.begin(), png_bytes.begin() + png_bytes.size() / 2)),
       "is damaged or cannot be read"},
      {"notes.png", file("notes.png", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}), "is not a PNG, JPEG, TIFF or PDF file"},
      {"bomb.png", file("bomb.png", test::png_header_only(60000, 60000)), "is too large to import"},
      {"zero.pdf", [&] { const std::string s = test::hand_pdf(0, ""); return file("zero.pdf", Bytes(s.begin(), s.end())); }(),
       "has no pages"},
      {"locked.pdf", locked, "is protected by a password"},
      {"half.tiff", half, "is too large to import"},
      {"missing.jpg", path("missing.jpg"), "is damaged or cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PageId> before = batch().order();
    // Each bad file sits between two copies of good.png, so the refusal must not stop the copy
    // that comes after it.
    ASSERT_TRUE(import({good, c.path, good}, 1));
    // The two good copies came in, the bad file left nothing behind.
    ASSERT_EQ(batch().size(), static_cast<int>(before.size()) + 2);
    EXPECT_EQ(batch().page(1).name, "good");
    EXPECT_EQ(batch().page(2).name, "good");
    EXPECT_EQ(batch().page(0).id, before[0]);
    // Every page that was there keeps its place, except that those after position 0 move down by
    // the two new pages.
    for (std::size_t i = 1; i < before.size(); ++i) EXPECT_EQ(batch().page(static_cast<int>(i) + 2).id, before[i]);
    // The summary comes first, then the refused file in curly quotes; only this prefix is
    // compared, so the message may carry more after it.
    const std::string want = "Imported 2 pages from 2 files\n“" + std::string(c.name) + "” " + c.says;
    EXPECT_EQ(told().substr(0, want.size()), want);
  }

  // A file whose name says PDF but holds a PNG is read as what it is.
  fs::copy_file(good, path("photo.pdf"));
  ASSERT_TRUE(import({path("photo.pdf")}));
  EXPECT_EQ(told(), "Imported 1 page from photo.pdf");

  // Only bad files: the refusals alone, one a line.
  const int size = batch().size();
  // cases[0] is empty.png and cases[5] is locked.pdf; with nothing imported there is no summary
  // line.
  ASSERT_TRUE(import({cases[0].path, cases[5].path}));
  EXPECT_EQ(batch().size(), size);
  EXPECT_EQ(told(), "“empty.png” has no pages\n“locked.pdf” is protected by a password");
}

TEST_F(ImportControllerTest, CancelKeepsWholeFilesAndDropsThePartOne) {
  const std::string photo = png("photo.png", 16, 300);
  // Twelve 200 x 200 pages keep the PDF import running long enough for the cancel to arrive part
  // way through it.
  const std::string doc = pdf("long", std::vector<PageSnapshot>(12, snap(noise_image(200, 200, PixelKind::RGB8), 150)));
  EXPECT_TRUE(importer_.actions().enabled("open"));
  EXPECT_FALSE(importer_.actions().enabled("cancel"));

  // Cancelled as soon as the long document's first page is in the batch.
  Batch::Observer observer;
  // The cancel is activated from inside the batch observer as soon as a single added page is "long
  // 1", so it happens while the PDF is still being read.
  observer.items_changed = [&](int position, int, int added) {
    if (added == 1 && batch().page(position).name == "long 1") EXPECT_TRUE(importer_.actions().activate("cancel"));
  };
  // watch is the handle that unobserve needs once the import is over.
  const int watch = batch().observe(std::move(observer));
  std::vector<bool> busy;
  importer_.state_changed.connect([&] { busy.push_back(importer_.busy()); });
  int progress = 0;
  importer_.progress_changed.connect([&] { ++progress; });
  ASSERT_TRUE(importer_.import_files({photo, doc}));
  // While an import runs, a second one is refused, "open" is disabled and "cancel" is enabled.
  EXPECT_FALSE(importer_.import_files({photo}));  // one import at a time
  EXPECT_FALSE(importer_.actions().enabled("open"));
  EXPECT_TRUE(importer_.actions().enabled("cancel"));
  ASSERT_TRUE(run_until([&] { return !importer_.busy(); }));
  batch().unobserve(watch);

  // "long 1" was added and then removed with the rest of the unfinished PDF; the finished photo
  // stays at the end, since the default position appends.
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "last", "photo"}));
  // The cancel line comes before the summary of what was kept.
  EXPECT_EQ(told(), "Import cancelled\nImported 1 page from photo.png");
  EXPECT_EQ(busy, (std::vector<bool>{true, true, false}));  // started, cancelling, ended
  EXPECT_GT(progress, 1);
  EXPECT_TRUE(importer_.actions().enabled("open"));
}

TEST_F(ImportControllerTest, OpenAsksForFilesAndImportsTheAnswerAtTheEnd) {
  const std::string photo = png("photo.png", 16, 300);
  std::function<void(std::vector<std::string>)> answer;
  // ask_files stands in for a file dialog: the test keeps the reply callback and answers later.
  importer_.ask_files.connect([&](const std::function<void(std::vector<std::string>)>& reply) { answer = reply; });
  ASSERT_TRUE(importer_.actions().activate("open"));
  ASSERT_TRUE(answer);
  answer({});  // dismissed
  // An empty answer starts nothing, and the same reply can still be used afterwards.
  EXPECT_FALSE(importer_.busy());
  answer({photo});
  ASSERT_TRUE(run_until([&] { return !importer_.busy(); }));
  EXPECT_EQ(names(), (std::vector<std::string>{"first", "last", "photo"}));
}

TEST(ImportTexts, ReportsAndProgress) {
  const struct {
    ImportReport report;
    const char* text;
  } cases[] = {
      {{{"contract.pdf"}, 12, {}, false}, "Imported 12 pages from contract.pdf"},
      {{{"receipt.jpg"}, 1, {}, false}, "Imported 1 page from receipt.jpg"},
      {{{"a.png", "b.pdf"}, 5, {"“c.png” has no pages"}, false}, "Imported 5 pages from 2 files\n“c.png” has no pages"},
      {{{}, 0, {"1", "2", "3", "4", "5"}, false}, "1\n2\n3\n4\n5"},
      {{{}, 0, {"1", "2", "3", "4", "5", "6", "7"}, false}, "1\n2\n3\n4\n3 more files could not be imported"},
      {{{}, 0, {}, true}, "Import cancelled"},
  };
  // Up to five refusal lines are shown in full; with seven, the first four are shown and the other
  // three are counted in one line.
  for (const auto& c : cases) EXPECT_EQ(import_report_text(c.report), c.text);

  EXPECT_EQ(import_progress_text({0, 1, "contract.pdf", 0.5}), "Importing contract.pdf");
  // The "(n of m)" part appears only when there are several files, and the index counts from zero,
  // so {1, 3} reads "2 of 3".
  EXPECT_EQ(import_progress_text({1, 3, "b.png", 0.5}), "Importing b.png (2 of 3)");
  // Only the directory and the last extension are dropped before the number is added; page number
  // 0 adds no number, and a name that starts with a dot is kept whole.
  EXPECT_EQ(imported_page_name("/tmp/scans/contract.v2.pdf", 3), "contract.v2 3");
  EXPECT_EQ(imported_page_name("/tmp/.hidden", 0), ".hidden");
}

}  // namespace
}  // namespace scanner
