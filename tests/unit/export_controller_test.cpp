// The export controller without a display: which actions are on, which
// pages a job takes, the words of every outcome, and whole saves run on
// the main loop of the test.
#include "scanner/controllers/export_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "scanner/config/settings.h"
#include "scanner/controllers/export_messages.h"
#include "scanner/controllers/workspace.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::noise_image;

// Iterates the default GLib main context without blocking until done() holds or the deadline
// passes, so work handed back to the loop runs here. done() is asked once more at the end, so a
// condition that became true on the last iteration still counts.
bool run_until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

class ExportControllerTest : public ::testing::Test {
 protected:
  // Same fresh temp folder as in the other tests; save_dir points at a Scanned folder inside it
  // that is not created here, which is why later checks allow it to be missing.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "export-controller-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    workspace_.settings.save_dir = (dir_ / "Scanned").string();
    // Every notice and every save_finished result is recorded so the tests can check the exact
    // sequence of outcomes.
    workspace_.notices.connect([this](const Notice& notice) { notices_.push_back(notice); });
    exporter_.save_finished.connect([this](bool ok) { finished_.push_back(ok); });
  }
  void TearDown() override {
    // Let a late hand-back run before the folder goes.
    run_until([] { return !g_main_context_pending(nullptr); });
    fs::remove_all(dir_);
  }

  void add(const std::string& name) { workspace_.batch->append(name, noise_image(6, 4, PixelKind::RGB8)); }
  bool on(const char* action) const { return exporter_.actions().enabled(action); }
  // True only if saving() turned false within run_until's thirty seconds; tests ASSERT on it so a
  // save that never ends stops the test instead of checking half-written files.
  bool ends() { return run_until([&] { return !exporter_.saving(); }); }

  fs::path dir_;
  Workspace workspace_;
  ExportController exporter_{workspace_};
  std::vector<Notice> notices_;
  std::vector<bool> finished_;
};

// A PNG writer that waits until released: a save under way.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // open is set under the lock and notify_all comes after the lock is released, so a writer waking
  // in wait sees open already true.
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
  // The returned writer captures this, so the Gate must outlive the save; it blocks whichever
  // thread calls it until release(), then writes as save_snapshot does, which keeps a save under
  // way for as long as the test needs.
  ExportController::PngWriter writer() {
    return [this](const std::string& target, const std::vector<PageSnapshot>& pages) {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return open; });
      return save_snapshot(target, pages);
    };
  }
};

TEST_F(ExportControllerTest, SaveAndPrintNeedPagesAndWaitForASaveOrAScan) {
  EXPECT_FALSE(on("save"));
  EXPECT_FALSE(on("print"));
  EXPECT_FALSE(on("open-folder"));  // nothing saved yet
  EXPECT_FALSE(on("cancel-save"));
  EXPECT_FALSE(on("turn-upright"));
  add("a");
  EXPECT_TRUE(on("save"));
  EXPECT_TRUE(on("print"));

  // While a scan runs, both save and print are off even though there are pages.
  exporter_.set_scanning(true);
  EXPECT_FALSE(on("save"));
  EXPECT_FALSE(on("print"));
  exporter_.set_scanning(false);
  EXPECT_TRUE(on("save"));

  Gate gate;
  // With the gate in place the save started below stays running until release().
  exporter_.write_pngs = gate.writer();
  int asked = 0;
  exporter_.save_asked.connect([&] { ++asked; });
  // Activating save only asks for the dialog through save_asked; the job itself starts with the
  // save() call that follows.
  EXPECT_TRUE(exporter_.actions().activate("save"));
  EXPECT_EQ(asked, 1);
  exporter_.save({"x"});
  ASSERT_TRUE(exporter_.saving());
  EXPECT_FALSE(on("save"));
  EXPECT_FALSE(on("print"));
  EXPECT_FALSE(on("cancel-save"));  // a PNG save cannot be cancelled
  // Neither the command nor a late answer starts a second save.
  EXPECT_FALSE(exporter_.actions().activate("save"));
  exporter_.save({"y"});
  EXPECT_EQ(asked, 1);
  // Only now can the blocked writer finish and the save end.
  gate.release();
  ASSERT_TRUE(ends());
  EXPECT_TRUE(on("save"));
  EXPECT_TRUE(on("open-folder"));
  EXPECT_EQ(finished_, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(dir_ / "Scanned" / "y"));

  // Removing the only page turns save and print off again.
  workspace_.batch->remove({0});
  EXPECT_FALSE(on("save"));
  EXPECT_FALSE(on("print"));
}

TEST_F(ExportControllerTest, APngSaveIsToldAndOpensItsFolder) {
  add("a");
  add("b");
  exporter_.save({"Letters"});
  // The target folder is known as soon as save() returns, before the job ends: for PNG the typed
  // name becomes a subfolder of save_dir.
  EXPECT_EQ(exporter_.save_folder(), (dir_ / "Scanned" / "Letters").string());
  ASSERT_TRUE(ends());
  const std::string folder = (dir_ / "Scanned" / "Letters").string();
  // Exactly two notices: the one when saving starts and the one with the result.
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[0].text, "Saving…");
  EXPECT_EQ(notices_[1].text, "Saved 2 pages to “" + fs::path(folder).filename().string() + "”");
  EXPECT_EQ(notices_[1].button, "Open Folder");
  EXPECT_EQ(notices_[1].action, "export.open-folder");
  EXPECT_TRUE(workspace_.batch->is_saved());
  EXPECT_EQ(exporter_.saved_folder(), folder);

  std::vector<std::string> opened;
  exporter_.open_folder_asked.connect([&](const std::string& path) { opened.push_back(path); });
  // open-folder hands saved_folder to open_folder_asked.
  EXPECT_TRUE(exporter_.actions().activate("open-folder"));
  EXPECT_EQ(opened, std::vector<std::string>{folder});
}

TEST_F(ExportControllerTest, DamagedPagesAreLeftOutNamedAndTheRestClearsTheSession) {
  add("a");
  add("b");
  add("c");
  // Marks the page at position 1, named b, as unreadable by its image id.
  workspace_.batch->mark_unreadable(workspace_.batch->page(1).image->id());
  exporter_.save({"kept"});
  ASSERT_TRUE(ends());
  // Left-out pages are named after a semicolon; the batch still counts as saved since every
  // readable page was written.
  EXPECT_EQ(notices_.back().text,
            "Saved 2 pages to “" + (dir_ / "Scanned" / "kept").filename().string() + "”" + "; 1 page could not be read: “b”");
  EXPECT_TRUE(fs::exists(dir_ / "Scanned" / "kept" / "a.png"));
  EXPECT_FALSE(fs::exists(dir_ / "Scanned" / "kept" / "b.png"));
  EXPECT_TRUE(workspace_.batch->is_saved());

  // Printing leaves them out too, and says so.
  notices_.clear();
  // print_pages drops unreadable pages as well and reports them in a notice of their own.
  const std::vector<PageSnapshot> pages = exporter_.print_pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].name, "a");
  EXPECT_EQ(pages[1].name, "c");
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].text, "1 page could not be read: “b”");
}

TEST_F(ExportControllerTest, AFailedSaveKeepsTheBatchAndOffersNoFolder) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "file") << "x"; }
  // save_dir is a regular file, so making the sub folder beneath it fails with ENOTDIR, whose text
  // ends the message.
  workspace_.settings.save_dir = (dir_ / "file").string();
  add("a");
  exporter_.save({"sub"});
  ASSERT_TRUE(ends());
  EXPECT_EQ(notices_.back().text, "Save failed — Not a directory");
  // No button, since there is no folder to open.
  EXPECT_TRUE(notices_.back().button.empty());
  EXPECT_FALSE(workspace_.batch->is_saved());
  EXPECT_FALSE(on("open-folder"));
  EXPECT_EQ(finished_, std::vector<bool>{false});
}

TEST_F(ExportControllerTest, AOneFileSaveShowsProgressAndCancelLeavesNoFile) {
  // Noise this large takes a while to encode: the cancel comes in time.
  for (int i = 0; i < 8; ++i)
    workspace_.batch->append("p" + std::to_string(i), noise_image(1500, 1500, PixelKind::RGB8, i + 1));
  const struct {
    SaveFormat format;
    const char *key, *file;
  } cases[] = {{SaveFormat::Pdf, "pdf", "big.pdf"}, {SaveFormat::Tiff, "tiff", "big.tiff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    finished_.clear();
    std::vector<std::pair<int, int>> progress;
    const int connection =
        exporter_.save_progress.connect([&](int written, int total) { progress.emplace_back(written, total); });
    exporter_.save({"big", c.format});
    // saving_pdf() holds for the TIFF case as well as the PDF case.
    ASSERT_TRUE(exporter_.saving_pdf());
    // The first report comes at once, with none of the eight pages written.
    EXPECT_EQ(progress.front(), std::make_pair(0, 8));
    // One-file formats put the file straight into save_dir rather than into a folder of their own.
    EXPECT_EQ(exporter_.save_folder(), (dir_ / "Scanned").string());
    EXPECT_TRUE(on("cancel-save"));
    EXPECT_TRUE(exporter_.actions().activate("cancel-save"));
    EXPECT_FALSE(on("cancel-save"));  // once is enough
    ASSERT_TRUE(ends());
    exporter_.save_progress.disconnect(connection);
    EXPECT_EQ(notices_.back().text, "Save cancelled");
    EXPECT_FALSE(fs::exists(dir_ / "Scanned" / c.file));
    // Scanned may be missing altogether or empty.
    EXPECT_TRUE(!fs::exists(dir_ / "Scanned") || fs::is_empty(dir_ / "Scanned"));  // no temporary file either
    EXPECT_FALSE(workspace_.batch->is_saved());
    EXPECT_EQ(finished_, std::vector<bool>{false});
    // The format chosen is kept even though the save was cancelled.
    EXPECT_EQ(workspace_.settings.save_format, c.key);  // remembered for the next dialog
  }
}

// Reads the whole file as bytes, so binary headers can be compared.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pages of a TIFF file and the compression of each.
std::vector<int> tiff_compressions(const fs::path& path) {
  std::vector<int> out;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return out;
  // One entry per directory, that is per page; TIFFReadDirectory returns 1 while it moves on to
  // another directory, and a missing tag leaves 0.
  do {
    std::uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    out.push_back(compression);
  } while (TIFFReadDirectory(tif) == 1);
  TIFFClose(tif);
  return out;
}

TEST_F(ExportControllerTest, EachFormatWritesItsFiles) {
  add("a");
  add("b");
  const fs::path scanned = dir_ / "Scanned";
  const struct {
    const char* what;
    SaveRequest request;
    bool lossless;
    std::vector<fs::path> files;
    std::string notice;
    std::function<void(const fs::path& first)> check;
  } cases[] = {
      {"JPEG files, one a page", {"jpeg", SaveFormat::Jpeg}, false, {scanned / "jpeg" / "a.jpg", scanned / "jpeg" / "b.jpg"},
       "Saved 2 pages to “jpeg”",
       [](const fs::path& file) { EXPECT_EQ(file_text(file).substr(0, 2), "\xFF\xD8"); }},
      {"TIFF, JPEG pages", {"small", SaveFormat::Tiff}, false, {scanned / "small.tiff"},
       "Saved 2 pages to “small.tiff”",
       [](const fs::path& file) { EXPECT_EQ(tiff_compressions(file), (std::vector<int>{COMPRESSION_JPEG, COMPRESSION_JPEG})); }},
      {"TIFF, lossless pages", {"exact", SaveFormat::Tiff}, true, {scanned / "exact.tiff"},
       "Saved 2 pages to “exact.tiff”",
       [](const fs::path& file) {
         // With lossless_images on, both TIFF pages use Adobe deflate instead of JPEG.
         EXPECT_EQ(tiff_compressions(file), (std::vector<int>{COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ADOBE_DEFLATE}));
       }},
      {"PDF/A", {"kept", SaveFormat::Pdf, false, /*archive=*/true}, false, {scanned / "kept.pdf"},
       "Saved 2 pages to “kept.pdf”",
       [](const fs::path& file) {
         // The PDF/A case must carry an output intent and declare part 2 in its metadata; the
         // plain PDF case must have no output intent.
         const std::string pdf = file_text(file);
         EXPECT_NE(pdf.find("/OutputIntents"), std::string::npos);
         EXPECT_NE(pdf.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
       }},
      {"plain PDF", {"plain", SaveFormat::Pdf}, false, {scanned / "plain.pdf"},
       "Saved 2 pages to “plain.pdf”",
       [](const fs::path& file) { EXPECT_EQ(file_text(file).find("/OutputIntents"), std::string::npos); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // lossless_images picks the TIFF page compression: deflate when on, JPEG when off.
    workspace_.settings.lossless_images = c.lossless;
    exporter_.save(c.request);
    ASSERT_TRUE(ends());
    EXPECT_EQ(notices_.back().text, c.notice);
    // Cases run in order on the same batch, each writing its own files under Scanned.
    for (const fs::path& file : c.files) EXPECT_TRUE(fs::is_regular_file(file)) << file;
    c.check(c.files.front());
    EXPECT_TRUE(workspace_.batch->is_saved());
  }
  // A second TIFF of the same name never replaces the first.
  exporter_.save({"small", SaveFormat::Tiff});
  ASSERT_TRUE(ends());
  EXPECT_TRUE(fs::exists(scanned / "small (2).tiff"));
}

TEST_F(ExportControllerTest, TheFormatAndThePdfArchiveChoiceAreRemembered) {
  add("a");
  EXPECT_FALSE(exporter_.save_choices().archive);
  // The fourth field asks for PDF/A; here it is set on a searchable PDF save.
  exporter_.save({"one", SaveFormat::SearchablePdf, false, true});
  ASSERT_TRUE(ends());
  EXPECT_TRUE(workspace_.settings.pdf_archive);
  EXPECT_TRUE(exporter_.save_choices().archive);
  // The choice belongs to the PDF formats: a TIFF save leaves it as it was.
  exporter_.save({"two", SaveFormat::Tiff, false, false});
  ASSERT_TRUE(ends());
  EXPECT_EQ(workspace_.settings.save_format, "tiff");
  EXPECT_TRUE(workspace_.settings.pdf_archive);
  EXPECT_EQ(exporter_.save_choices().format, SaveFormat::Tiff);
  // A PDF save with archive false clears the choice.
  exporter_.save({"three", SaveFormat::Pdf, false, false});
  ASSERT_TRUE(ends());
  EXPECT_FALSE(exporter_.save_choices().archive);
  // And on to the next start.
  const Settings stored = scanner::load();
  EXPECT_EQ(stored.save_format, "pdf");
  EXPECT_FALSE(stored.pdf_archive);
}

TEST_F(ExportControllerTest, APdfOfChosenPagesLeavesTheSessionForTheNextStart) {
  add("a");
  add("b");
  add("c");
  // One of three pages chosen, so save_choices offers to save just that page.
  workspace_.select(1, {1});
  const SaveChoices choices = exporter_.save_choices();
  EXPECT_TRUE(choices.selected_only);
  EXPECT_EQ(choices.save_dir, workspace_.settings.save_dir);
  exporter_.save({"one", SaveFormat::Pdf, /*selected_only=*/true});
  ASSERT_TRUE(ends());
  const fs::path file = dir_ / "Scanned" / "one.pdf";
  EXPECT_EQ(notices_.back().text, "Saved 1 page to “" + file.filename().string() + "”");
  EXPECT_TRUE(fs::exists(file));
  // Only part of the batch was written, so it is not marked saved.
  EXPECT_FALSE(workspace_.batch->is_saved());
  EXPECT_EQ(exporter_.save_choices().format, SaveFormat::Pdf);

  // Every page chosen, or none: nothing to narrow down.
  workspace_.select(0, {0, 1, 2});
  EXPECT_FALSE(exporter_.save_choices().selected_only);
  workspace_.select(-1, {});
  EXPECT_FALSE(exporter_.save_choices().selected_only);
}

// The files in `folder`, sorted (folders end in '/').
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  // Folders get a trailing / so expectations tell them from files; sorting removes the dependence
  // on directory_iterator's order.
  for (const auto& e : fs::directory_iterator(folder))
    out.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// a | [INV-1] b c | [../x] d, saved under the template "{barcode} {counter:2}".
TEST_F(ExportControllerTest, EachDocumentIsAFileNamedByTheTemplate) {
  for (const char* name : {"a", "b", "c", "d"}) add(name);
  // Page 1 starts a second document with barcode INV-1, and page 3 starts a third with barcode
  // ../x.
  workspace_.batch->set_document_start(1, "INV-1");
  workspace_.batch->set_document_start(3, "../x");
  workspace_.settings.file_template = "{barcode} {counter:2}";
  const fs::path folder = dir_ / "Scanned";

  exporter_.save({"Box", SaveFormat::Pdf});
  ASSERT_TRUE(ends());
  // Document one has no barcode and comes out as 01; ../x becomes -x, so the documents get 01,
  // INV-1 02 and -x 03.
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"-x 03.pdf", "01.pdf", "INV-1 02.pdf"}));
  EXPECT_EQ(notices_.back().text, "Saved 3 documents (4 pages) to “" + folder.filename().string() + "”");
  EXPECT_TRUE(workspace_.batch->is_saved());
  // A second save counts on past the files there.
  exporter_.save({"Box", SaveFormat::Pdf});
  ASSERT_TRUE(ends());
  EXPECT_TRUE(fs::exists(folder / "04.pdf"));
  EXPECT_TRUE(fs::exists(folder / "INV-1 05.pdf"));

  // PNG: a folder per document inside the folder the typed name names.
  workspace_.settings.file_template = "{name} {barcode}";
  // Letters becomes a folder under Scanned and Box the typed name, so each document gets a folder
  // named Box plus its barcode.
  exporter_.save({"Letters/Box", SaveFormat::Png});
  ASSERT_TRUE(ends());
  EXPECT_EQ(listing(folder / "Letters"), (std::vector<std::string>{"Box -x/", "Box INV-1/", "Box/"}));
  EXPECT_EQ(listing(folder / "Letters" / "Box INV-1"), (std::vector<std::string>{"b.png", "c.png"}));
  EXPECT_EQ(notices_.back().text, "Saved 3 documents (4 pages) to “Letters”");

  // The chosen pages of one document make one file.
  workspace_.select(2, {1, 2});
  exporter_.save({"Only", SaveFormat::Pdf, /*selected_only=*/true});
  ASSERT_TRUE(ends());
  EXPECT_EQ(notices_.back().text, "Saved 2 pages to “Only INV-1.pdf”");
}

// TIFF and JPEG keep the documents apart too: a TIFF file per document
// holding its pages, a folder of JPEG files per document.
TEST_F(ExportControllerTest, TiffAndJpegWriteEachDocumentApart) {
  for (const char* name : {"a", "b", "c"}) add(name);
  // Page 1 starts a document with barcode B, so T.tiff holds page a alone and T B.tiff holds b and
  // c.
  workspace_.batch->set_document_start(1, "B");
  workspace_.settings.file_template = "{name} {barcode}";
  const fs::path folder = dir_ / "Scanned";

  exporter_.save({"T", SaveFormat::Tiff});
  ASSERT_TRUE(ends());
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"T B.tiff", "T.tiff"}));
  EXPECT_EQ(tiff_compressions(folder / "T.tiff").size(), 1u);
  EXPECT_EQ(tiff_compressions(folder / "T B.tiff").size(), 2u);
  EXPECT_EQ(notices_.back().text, "Saved 2 documents (3 pages) to “" + folder.filename().string() + "”");

  // JPEG writes a folder per document, beside the TIFF files from the first save.
  exporter_.save({"J", SaveFormat::Jpeg});
  ASSERT_TRUE(ends());
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"J B/", "J/", "T B.tiff", "T.tiff"}));
  EXPECT_EQ(listing(folder / "J"), (std::vector<std::string>{"a.jpg"}));
  EXPECT_EQ(listing(folder / "J B"), (std::vector<std::string>{"b.jpg", "c.jpg"}));
}

TEST_F(ExportControllerTest, ACancelledSaveOfDocumentsLeavesNoFile) {
  // Noise this large takes a while to encode: the cancel comes in time.
  for (int i = 0; i < 8; ++i) {
    workspace_.batch->append("p" + std::to_string(i), noise_image(1500, 1500, PixelKind::RGB8, i + 1));
    // Documents start at pages 0, 2, 4 and 6, giving four two-page documents, doc0 to doc6.
    if (i % 2 == 0) workspace_.batch->set_document_start(i, "doc" + std::to_string(i));
  }
  workspace_.settings.file_template = "{barcode}";
  const fs::path folder = dir_ / "Scanned";
  exporter_.save({"big", SaveFormat::Pdf});
  // Cancelled once the first document is on disk.
  ASSERT_TRUE(run_until([&] { return fs::exists(folder / "doc0.pdf") || !exporter_.saving(); }));
  ASSERT_TRUE(exporter_.saving()) << "the machine wrote four documents before the test could look";
  exporter_.cancel_save();
  ASSERT_TRUE(ends());
  EXPECT_EQ(notices_.back().text, "Save cancelled");
  // The cancel takes away doc0.pdf too; listing also returns nothing if the folder is gone.
  EXPECT_EQ(listing(folder), std::vector<std::string>{});
  EXPECT_FALSE(workspace_.batch->is_saved());
}

TEST_F(ExportControllerTest, SaveAfterEachScanWritesTheBatchAndSaysWhere) {
  add("a");
  add("b");
  // Page 1 starts a second document with no barcode, so each page is its own document.
  workspace_.batch->set_document_start(1, "");
  workspace_.settings.save_format = "pdf";
  workspace_.settings.file_template = "Scan {counter:3}";
  const fs::path folder = dir_ / "Scanned";
  // save_after_scan is still off here, so no save starts.
  workspace_.scan_run_ended.emit(2);
  EXPECT_FALSE(exporter_.saving()) << "off unless chosen";
  workspace_.settings.save_after_scan = true;
  workspace_.scan_run_ended.emit(0);
  EXPECT_FALSE(exporter_.saving()) << "a run that brought nothing writes nothing";
  // With the option on and two pages brought in, the save starts at once; the format and template
  // come from settings.
  workspace_.scan_run_ended.emit(2);
  ASSERT_TRUE(exporter_.saving());
  ASSERT_TRUE(ends());
  EXPECT_EQ(listing(folder), (std::vector<std::string>{"Scan 001.pdf", "Scan 002.pdf"}));
  EXPECT_EQ(notices_.back().text, "Saved 2 documents (2 pages) to “" + folder.filename().string() + "”");
  EXPECT_EQ(notices_.back().action, "export.open-folder");
  EXPECT_TRUE(workspace_.batch->is_saved());
  EXPECT_EQ(exporter_.saved_folder(), folder.string());
}

TEST(ExportRules, PagesOfAJob) {
  Batch batch;
  for (const char* name : {"a", "b", "c", "d"}) batch.append(name, noise_image(2, 2, PixelKind::Gray8));
  struct Case {
    const char* what;
    std::vector<int> chosen;
    bool chosen_only;
    std::vector<int> expected;
  } cases[] = {
      {"nothing chosen: every page", {}, true, {0, 1, 2, 3}},
      {"chosen, in batch order", {3, 1}, true, {1, 3}},
      {"chosen but not asked for", {3, 1}, false, {0, 1, 2, 3}},
      {"outside the batch dropped", {1, 9, -1, 1}, true, {1}},
  };
  // Positions come out sorted and unique, within the batch, or every page when nothing is chosen
  // or chosen_only is false; 1, 9, -1, 1 gives 1 alone.
  for (const Case& c : cases) EXPECT_EQ(ExportController::job_positions(batch, c.chosen, c.chosen_only), c.expected) << c.what;

  batch.mark_unreadable(batch.page(2).image->id());
  std::vector<int> positions = {0, 2, 3};
  // drop_unreadable removes page c from positions in place and returns its name.
  EXPECT_EQ(ExportController::drop_unreadable(batch, positions), std::vector<std::string>{"c"});
  EXPECT_EQ(positions, (std::vector<int>{0, 3}));
}

TEST(ExportRules, PdfFileFromTheEntry) {
  struct Case {
    std::string entry, folder, title;
  } cases[] = {
      {"Letters", "/s", "Letters"},
      {"  Letters/ ", "/s", "Letters"},
      {"", "/s", "Scanned documents"},
      {"2024/May", "/s/2024", "May"},
      {"/tmp/x", "/tmp", "x"},
      {"/x", "/", "x"},
  };
  for (const Case& c : cases) {
    // The entry is trimmed of spaces and a trailing /, a relative entry is joined to /s and split
    // into folder and title, an absolute one is used as it stands, and an empty one gets a default
    // title.
    const ExportController::PdfTarget target = ExportController::pdf_target("/s", c.entry);
    EXPECT_EQ(target.folder, c.folder) << c.entry;
    EXPECT_EQ(target.title, c.title) << c.entry;
  }
}

TEST(ExportMessages, FailuresByKindInTheUsersWords) {
  struct Case {
    std::exception_ptr error;
    ExportError::Kind kind;
    std::string message;
  } cases[] = {
      {std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category())), ExportError::Kind::DiskFull,
       "Save failed — No space left on device"},
      {std::make_exception_ptr(std::system_error(EACCES, std::system_category())), ExportError::Kind::NotWritable,
       "Save failed — Permission denied"},
      {std::make_exception_ptr(std::system_error(EROFS, std::generic_category())), ExportError::Kind::NotWritable,
       "Save failed — Read-only file system"},
      {std::make_exception_ptr(PageUnreadable("Invoice 7")), ExportError::Kind::UnreadablePage,
       "Save failed — Page “Invoice 7” could not be read"},
      {std::make_exception_ptr(std::bad_alloc()), ExportError::Kind::OutOfMemory, "Save failed — Not enough memory"},
      {std::make_exception_ptr(std::runtime_error("encoder broke")), ExportError::Kind::Other,
       "Save failed — encoder broke"},
      {std::make_exception_ptr(ArchiveUnavailable(ArchiveUnavailable::Need::Profile, "/usr/share/color/icc/sRGB.icc")),
       ExportError::Kind::ArchiveProfile,
       "Save failed — PDF/A needs the sRGB colour profile /usr/share/color/icc/sRGB.icc (package icc-profiles-free)"},
      {std::make_exception_ptr(ArchiveUnavailable(ArchiveUnavailable::Need::Font, "/x/pdf.ttf")),
       ExportError::Kind::ArchiveFont,
       "Save failed — PDF/A needs every font embedded, but the text font /x/pdf.ttf cannot be read"},
  };
  for (const Case& c : cases) {
    // system_error is judged by its errno whether the category is generic or system; other
    // exceptions keep their own text.
    const ExportError error = export_error_of(c.error);
    EXPECT_EQ(error.kind, c.kind) << c.message;
    EXPECT_EQ(save_failed_message(error), c.message);
  }
}

TEST(ExportMessages, OutcomesOfASave) {
  // The second field is the folder whose last part names the notice, the fourth the page total and
  // the fifth the number that failed.
  SaveResult all{true, "/d", {}, 3, 0, std::nullopt};
  EXPECT_EQ(save_message(all), "Saved 3 pages to “d”");
  all.total = 1;
  EXPECT_EQ(save_message(all), "Saved 1 page to “d”");
  const ExportError too_large{ExportError::Kind::Other, "File too large"};
  // Some failed: the saved count is total minus failed, 20 − 1 = 19.
  EXPECT_EQ(save_message(SaveResult{false, "/d", {}, 20, 1, too_large}),
            "Saved 19 of 20 pages; 1 could not be saved: File too large");
  // When every page failed, only the failure is told.
  EXPECT_EQ(save_message(SaveResult{false, "/d", {}, 2, 2, too_large}), "Save failed — File too large");

  PdfResult pdf{"/d/x.pdf", 4, {}};
  EXPECT_EQ(pdf_saved_message(pdf), "Saved 4 pages to “x.pdf”");
  pdf.pages_without_text = {2};
  // pages_without_text holds 0-based indexes: index 2 is told as page 3, and two indexes are told
  // as a count.
  EXPECT_EQ(pdf_saved_message(pdf), "Saved 4 pages to “x.pdf”; text recognition failed on page 3");
  pdf.pages_without_text = {0, 2};
  EXPECT_EQ(pdf_saved_message(pdf), "Saved 4 pages to “x.pdf”; text recognition failed on 2 pages");

  EXPECT_EQ(with_left_out("Saved", {}), "Saved");
  EXPECT_EQ(with_left_out("Saved", {"a", "b"}), "Saved; 2 pages could not be read: “a”, “b”");
  // The index is 0-based; 180 reads as upside down, 90 and 270 as sideways.
  EXPECT_EQ(turn_offer_message(0, 180), "Page 1 is upside down");
  EXPECT_EQ(turn_offer_message(2, 90), "Page 3 lies sideways");
  EXPECT_EQ(turn_offer_message(2, 270), "Page 3 lies sideways");
}

}  // namespace
}  // namespace scanner
