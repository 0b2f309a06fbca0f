// PDF documents checked with the tools people use on them: poppler's
// pdfinfo, pdfimages, pdftoppm and pdftotext, and qpdf --check.
#include "scanner/export/pdf_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "scanner/controllers/export_messages.h"
#include "scanner/image/ops.h"
#include "scanner/document/page.h"
#include "scanner/ocr/recognizer.h"
#include "scanner/export/pdf_writer.h"
#include "scanner/export/text_layer.h"
#include "support/pdf_check.h"
#include "support/process_util.h"
#include "support/text_page.h"
#include "unit/file_size_limit.h"
#include "unit/image_test_util.h"
#include "unit/png_read.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::image_of;
using test::expect_qpdf_clean;
using test::noise_image;
using test::parse_number;
using test::read_pnm;
using test::stored;
using test::shell;

// Single quotes keep spaces in the temporary paths intact for the shell.
std::string sh_path(const fs::path& p) { return "'" + p.string() + "'"; }

// A smooth picture: JPEG keeps it within a few levels.
ImagePtr gradient(int width, int height, PixelKind kind) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Red rises along x, green down y, and blue from 64 along the diagonal; alpha is 255. At x =
      // 120 of width 240, red is 127.
      const std::uint8_t v[4] = {static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                                 static_cast<std::uint8_t>(64 + (x + y) * 64 / (width + height)), 255};
      // Only the first channels_of(kind) values are kept: Gray8 keeps just the x ramp and RGB8
      // drops the alpha.
      bytes.insert(bytes.end(), v, v + channels_of(kind));
    }
  return image_of(width, height, kind, bytes);
}

// Mean absolute difference over the area both images cover.
double mean_difference(const ImagePtr& a, const ImagePtr& b) {
  // Uses the smaller size, so a rendered page one pixel larger or smaller is still compared. Both
  // images are read with a's channel count, so callers pass matching kinds.
  const int w = std::min(a->width(), b->width()), h = std::min(a->height(), b->height());
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * a->channels(); ++x) sum += std::abs(a->row(y)[x] - b->row(y)[x]);
  return sum / (static_cast<double>(w) * h * a->channels());
}

class PdfExportTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so a missing tool fails at once instead of inside every test.
  static void SetUpTestSuite() {
    for (const char* tool : {"pdfinfo", "pdfimages", "pdftoppm", "pdftotext", "qpdf"})
      ASSERT_FALSE(shell(std::string("command -v ") + tool).empty())
          << tool << " is missing (scripts/install-deps.sh installs it)";
  }
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "pdf-export-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Lists only the names directly in dir_; the failure tests use it to prove that nothing was left
  // behind.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
};

TEST(PdfGeometry, PixelsOverResolutionInPoints) {
  struct Case {
    int pixels, dpi;
    double points;
  } cases[] = {
      {2480, 300, 595.28},  // A4 width
      {3508, 300, 841.89},  // A4 height
      {1240, 150, 595.28},
      {5100, 600, 612.0},   // Letter width
      {2550, 0, 612.0},     // unknown resolution: 300 dpi
  };
  // Points are pixels / dpi * 72. For example, 2480 / 300 * 72 = 595.2, within 0.5 of 595.28. A
  // resolution of 0 is taken as 300, so 2550 pixels give 612.
  for (const auto& c : cases) EXPECT_NEAR(points_from_pixels(c.pixels, c.dpi), c.points, 0.5) << c.pixels << "@" << c.dpi;
}

TEST(PdfStrings, TextStringsAndCodes) {
  EXPECT_EQ(pdf_text_string("Scans 2024"), "(Scans 2024)");
  // ASCII stays a literal string, with parentheses and backslashes escaped.
  EXPECT_EQ(pdf_text_string("a(b)\\"), "(a\\(b\\)\\\\)");
  // Non-ASCII text becomes UTF-16BE hex after the FEFF byte order mark; "ä" gives 00E4.
  EXPECT_EQ(pdf_text_string("Käthe"), "<FEFF004B00E4007400680065>");
  EXPECT_EQ(utf16be_hex("A€"), "004120AC");
  EXPECT_EQ(utf16be_hex("\xF0\x9F\x98\x80"), "D83DDE00");  // beyond the BMP: a surrogate pair
  // The byte 0xFF is invalid UTF-8 and becomes U+FFFD.
  EXPECT_EQ(utf16be_hex("a\xFF"), "0061FFFD");              // invalid UTF-8
  // Time 0 in local time falls in 1969 or 1970 depending on the zone, followed by either Z or an
  // offset.
  EXPECT_TRUE(std::regex_match(pdf_date(0), std::regex(R"(D:19(69|70)\d{10}(Z|[+-]\d\d'\d\d'))")));
}

// Each word on its baseline at its middle, as tall as its line's text
// height, stretched to its length; turned only by quarter turns. A
// 1000-pixel image on a 240-point page: 0.24 points per pixel.
TEST(TextLayer, WordsSitOnTheirBaselinesInQuarterTurns) {
  struct Case {
    const char* what;
    TextPoint start, end;
    const char* placed;
  } cases[] = {
      {"level", {100, 500}, {300, 500}, "/F1 12 Tf 400 Tz 1 0 0 1 24 120 Tm <00610062> Tj"},
      {"skewed by 3 degrees: level, on the baseline at its middle", {100, 500}, {300, 510.48},
       "/F1 12 Tf 400 Tz 1 0 0 1 24 118.74 Tm <00610062> Tj"},
      {"sideways, read downwards", {500, 100}, {500, 300}, "/F1 12 Tf 400 Tz 0 -1 1 0 120 216 Tm <00610062> Tj"},
      {"sideways, read upwards", {500, 300}, {500, 100}, "/F1 12 Tf 400 Tz 0 1 -1 0 120 168 Tm <00610062> Tj"},
      {"upside down", {300, 500}, {100, 500}, "/F1 12 Tf 400 Tz -1 0 0 -1 72 120 Tm <00610062> Tj"},
  };
  // setlocale returns static storage that the next call may overwrite, so the current name is
  // copied in order to restore it at the end.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  // de_DE writes a comma as its decimal separator, so the numbers in the operators must not follow
  // the locale.
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    for (const auto& c : cases) {
      PageText text;
      text.width = text.height = 1000;
      text.words.push_back({"ab", Box{100, 450, 300, 510}, c.start, c.end, 50});
      const std::string ops = text_layer_operators(text, 240, 240, "F1");
      EXPECT_NE(ops.find(c.placed), std::string::npos) << c.what << " in " << locale << ":\n" << ops;
    }
  }
  std::setlocale(LC_ALL, old.c_str());

  // Nothing for a page without words or a word without length or height.
  PageText empty;
  empty.width = empty.height = 1000;
  // A page without words gives no operators at all.
  EXPECT_EQ(text_layer_operators(empty, 240, 240, "F1"), "");
  // The first word has its start equal to its end (no length); the second has height 0. Neither
  // may produce a Tj.
  empty.words.push_back({"ab", Box{100, 450, 300, 510}, {100, 500}, {100, 500}, 50});
  empty.words.push_back({"cd", Box{100, 450, 300, 510}, {100, 500}, {300, 500}, 0});
  EXPECT_EQ(text_layer_operators(empty, 240, 240, "F1").find("Tj"), std::string::npos);
}

TEST_F(PdfExportTest, PagesSizesEncodingsAndMetadata) {
  // Mixed kinds, sizes and resolutions; the second page has contrast.
  std::vector<PageSnapshot> pages = {
      PageSnapshot{.image = stored(gradient(248, 351, PixelKind::RGB8)), .contrast = 0.0, .resolution = 30},    // A4 at 30 dpi
      PageSnapshot{.image = stored(gradient(200, 100, PixelKind::Gray8)), .contrast = 1.0, .resolution = 100},  // 144 x 72 pt
      PageSnapshot{.image = stored(gradient(120, 90, PixelKind::RGBA8)), .contrast = 0.0, .resolution = 72},    // alpha dropped
  };
  PdfOptions options;
  options.title = "Brief für Käthe";
  options.created = 1700000000;
  const PdfResult result = write_pdf_new(dir_.string(), "letter", pages, options);
  EXPECT_EQ(result.path, (dir_ / "letter.pdf").string());
  EXPECT_EQ(result.pages, 3);
  expect_qpdf_clean(result.path);

  const std::string info = shell("pdfinfo -f 1 -l 3 " + sh_path(result.path));
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Brief für Käthe"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        Paperloom 0.1.0"), std::string::npos) << info;
  EXPECT_NE(info.find("CreationDate:    Tue Nov 14 22:13:20 2023 UTC"), std::string::npos) << info;
  const double sizes[][2] = {{595.2, 842.4}, {144, 72}, {120, 90}};
  const std::vector<test::PdfPageSize> listed = test::pdf_page_sizes(result.path);
  ASSERT_EQ(listed.size(), 3u) << info;
  for (int page = 0; page < 3; ++page) {
    EXPECT_NEAR(listed[page].width, sizes[page][0], 0.01) << page;
    EXPECT_NEAR(listed[page].height, sizes[page][1], 0.01) << page;
  }

  // tail -n +3 skips the two header lines of pdfimages, leaving one row per image in page order.
  std::istringstream list(shell("pdfimages -list " + sh_path(result.path) + " | tail -n +3"));
  struct Row {
    int width, height;
    std::string color, enc;
  } expected[] = {{248, 351, "rgb", "jpeg"}, {200, 100, "gray", "jpeg"}, {120, 90, "rgb", "jpeg"}};
  for (const Row& row : expected) {
    std::string line;
    ASSERT_TRUE(std::getline(list, line));
    std::istringstream fields(line);
    std::string page, num, type, color, comp, bpc, enc;
    int width = 0, height = 0;
    // The columns are read in pdfimages' order; the columns after enc are ignored.
    fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc;
    EXPECT_EQ(width, row.width) << line;
    EXPECT_EQ(height, row.height) << line;
    EXPECT_EQ(color, row.color) << line;
    EXPECT_EQ(enc, row.enc) << line;
  }
}

TEST_F(PdfExportTest, RenderedPagesMatchTheDisplayImages) {
  struct Case {
    PixelKind kind;
    double contrast;
    bool lossless;
    double tolerance;  // mean difference of the embedded image, in levels
  } cases[] = {
      {PixelKind::RGB8, 0.0, false, 2.0},
      {PixelKind::Gray8, -0.5, false, 2.0},
      {PixelKind::RGB8, 0.5, true, 0.0},
      {PixelKind::Gray8, 0.0, true, 0.0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    const ImagePtr image = gradient(240, 160, c.kind);
    PdfOptions options;
    options.images.lossless = c.lossless;
    const std::string stem = "render" + std::to_string(n++);
    const PdfResult result = write_pdf_new(dir_.string(), stem, {PageSnapshot{.image = stored(image), .contrast = c.contrast, .resolution = 100}}, options);
    const std::string enc = shell("pdfimages -list " + sh_path(result.path) + " | tail -n 1");
    // pdfimages lists a losslessly compressed image with the encoding "image". The next check
    // makes sure "jpeg" appears nowhere in that row.
    EXPECT_NE(enc.find(c.lossless ? "image" : "jpeg"), std::string::npos) << enc;
    if (c.lossless) {
      EXPECT_EQ(enc.find("jpeg"), std::string::npos) << enc;
    }
    const bool gray = c.kind == PixelKind::Gray8;
    // The file must hold the image with its contrast applied, not the raw scan, so both
    // comparisons use this image.
    const ImagePtr shown = display_image(image, c.contrast);

    // The image as stored in the file: the display image, exactly when lossless.
    shell("pdfimages -png " + sh_path(result.path) + " " + sh_path(dir_ / stem));
    const test::PngData png = test::read_png((dir_ / (stem + "-000.png")).string());
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.channels(), gray ? 1 : 3);
    const ImagePtr stored = image_of(static_cast<int>(png.width), static_cast<int>(png.height),
                                     gray ? PixelKind::Gray8 : PixelKind::RGB8, png.bytes);
    ASSERT_EQ(stored->width(), 240);
    ASSERT_EQ(stored->height(), 160);
    EXPECT_LE(mean_difference(stored, shown), c.tolerance);

    // The page as a viewer shows it: the image fills the page.
    shell("pdftoppm -r 100 " + std::string(gray ? "-gray " : "") + sh_path(result.path) + " " + sh_path(dir_ / stem));
    const ImagePtr rendered = read_pnm(dir_ / (stem + (gray ? "-1.pgm" : "-1.ppm")));
    ASSERT_TRUE(rendered);
    EXPECT_NEAR(rendered->width(), 240, 1);
    EXPECT_NEAR(rendered->height(), 160, 1);
    // Allows for rendering resampling and JPEG loss together.
    EXPECT_LT(mean_difference(rendered, shown), 3.0);
  }
}

TEST_F(PdfExportTest, SameNameGetsTheNextFreeNumberAndNothingIsReplaced) {
  { std::ofstream(dir_ / "scan.pdf") << "mine"; }
  const std::vector<PageSnapshot> pages = {PageSnapshot{.image = stored(gradient(50, 50, PixelKind::RGB8)), .contrast = 0.0, .resolution = 72}};
  // Each save takes the next number not yet in use: (2), then (3).
  EXPECT_EQ(write_pdf_new(dir_.string(), "scan", pages, {}).path, (dir_ / "scan (2).pdf").string());
  EXPECT_EQ(write_pdf_new(dir_.string(), "scan", pages, {}).path, (dir_ / "scan (3).pdf").string());
  std::ifstream in(dir_ / "scan.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

TEST_F(PdfExportTest, CancelLeavesNoFile) {
  std::vector<PageSnapshot> pages(6, PageSnapshot{.image = stored(gradient(300, 300, PixelKind::RGB8)), .contrast = 0.0, .resolution = 100});
  PdfHooks hooks;
  int progress = 0;
  // Cancels from inside the hook once two pages are written. The total stays 6 on every call.
  hooks.progress = [&](int written, int total) {
    EXPECT_EQ(total, 6);
    progress = written;
    if (written == 2) hooks.cancel.cancel();
  };
  EXPECT_THROW(write_pdf_new(dir_.string(), "cancelled", pages, {}, hooks), PdfCancelled);
  // No progress is reported after the cancel.
  EXPECT_EQ(progress, 2);
  // The partly written file is gone as well.
  EXPECT_TRUE(names().empty());
}

// A cancel at any moment ends the save, also one that comes while the
// encoding threads are still starting.
TEST_F(PdfExportTest, CancelAtAnyMomentEnds) {
  const std::vector<PageSnapshot> pages(3, PageSnapshot{.image = stored(gradient(64, 64, PixelKind::RGB8)), .contrast = 0.0, .resolution = 100});
  for (int attempt = 0; attempt < 300; ++attempt) {
    // The promise lives in a shared_ptr, so the detached thread can still set it after this
    // iteration's locals have gone.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    PdfHooks hooks;
    // The thread works on its own copy of hooks, so the cancel made on this copy has to reach that
    // one.
    std::thread([=, this] {
      try {
        write_pdf_new(dir_.string(), "race", pages, {}, hooks);
      } catch (const PdfCancelled&) {
      }
      finished->set_value();
    }).detach();
    // Waits between 0 and 490 microseconds, cycling every 50 attempts, so the cancel lands at
    // different points of the save.
    std::this_thread::sleep_for(std::chrono::microseconds(attempt % 50 * 10));
    hooks.cancel.cancel();
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // The writer hangs: nothing would end it, so the test cannot go on.
      std::fprintf(stderr, "the save did not end after a cancel (attempt %d)\n", attempt);
      std::abort();
    }
  }
  // A save that finished before its cancel may leave a race file; any other name would be a
  // leftover temporary.
  for (const std::string& name : names()) EXPECT_EQ(name.rfind("race", 0), 0u) << name;
}

TEST_F(PdfExportTest, FailuresLeaveNoFileAndSayWhy) {
  // Noise hardly compresses, so each page is large enough to pass the limit.
  const std::vector<PageSnapshot> pages(3, PageSnapshot{.image = stored(noise_image(400, 400, PixelKind::RGB8)), .contrast = 0.0, .resolution = 100});
  {
    // Writes beyond 64 KiB fail with EFBIG while the limit object lives.
    FileSizeLimit limit(64 * 1024);  // the disk fills up during the second page
    try {
      write_pdf_new(dir_.string(), "full", pages, {});
      ADD_FAILURE() << "no failure";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EFBIG);
    }
  }
  EXPECT_TRUE(names().empty());

  // A folder that cannot exist: a file is in the way.
  { std::ofstream(dir_ / "file") << "x"; }
  try {
    // A path through a regular file fails with ENOTDIR, and nothing may be created beside the
    // file.
    write_pdf_new((dir_ / "file" / "sub").string(), "x", pages, {});
    ADD_FAILURE() << "no failure";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOTDIR);
  }
  EXPECT_EQ(names(), std::set<std::string>{"file"});

  // The device itself is full.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  try {
    write_pdf(fd, pages, {});
    ADD_FAILURE() << "no failure";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOSPC);
  }
  ::close(fd);
}

// A session folder whose file for an image has been damaged.
class DamagedHome : public ImageHome {
 public:
  ImagePtr read(std::uint64_t id) override {
    // Every read fails with a message naming a file, so the test can check that the error names
    // the page instead.
    throw std::runtime_error("damaged image file /state/session-1/" + std::to_string(id) + ".img");
  }
  ImageCache& cache() override { return cache_; }
  void forget(std::uint64_t) override {}

 private:
  ImageCache cache_{0};
};

TEST_F(PdfExportTest, AnUnreadablePageIsNamedNotItsFile) {
  auto home = std::make_shared<DamagedHome>();
  const std::vector<PageSnapshot> pages = {
      PageSnapshot{.name = "first", .image = stored(noise_image(40, 40, PixelKind::RGB8)), .contrast = 0.0, .resolution = 100},
      PageSnapshot{.name = "Invoice 7", .image = StoredImage::on_disk(new_batch_id(), 40, 40, PixelKind::RGB8, home), .contrast = 0.0, .resolution = 100},
  };
  try {
    write_pdf_new(dir_.string(), "damaged", pages, {});
    ADD_FAILURE() << "no failure";
  } catch (const PageUnreadable& e) {
    // The error carries the page's name, and the user message is built from it.
    EXPECT_EQ(e.page, "Invoice 7");
    EXPECT_EQ(save_failed_message(export_error_of(std::current_exception())),
              "Save failed — Page “Invoice 7” could not be read");
  }
  EXPECT_TRUE(names().empty());
}

// The words found on a printed page, as invisible text lying on the words.
TEST_F(PdfExportTest, SearchablePageGivesItsWordsBackAtTheirPlaces) {
  const test::TextPage page = test::text_page(300);
  Recognizer recognizer("eng");
  auto text = std::make_shared<PageText>(recognizer.recognize(page.image, 300));

  // The text comes from the hook, as during a save; a failed page is named.
  PdfHooks hooks;
  // Page 0 gets the recognised text. Page 1 reports a failure, which must show up as index 1 in
  // pages_without_text.
  hooks.text = [&](std::size_t index) { return index == 0 ? PageTextOutcome{text, false} : PageTextOutcome{nullptr, true}; };
  const std::vector<PageSnapshot> pages(2, PageSnapshot{.image = stored(page.image), .contrast = 0.0, .resolution = 300});
  const PdfResult result = write_pdf_new(dir_.string(), "letter", pages, {}, hooks);
  EXPECT_EQ(result.pages_without_text, std::vector<int>{1});
  expect_qpdf_clean(result.path);

  std::istringstream found(shell("pdftotext -f 1 -l 1 " + sh_path(result.path) + " -"));
  std::multiset<std::string> words;
  // A multiset keeps repeated words, and each found word is erased once matched, so it counts a
  // single time.
  for (std::string w; found >> w;) words.insert(w);
  int hits = 0;
  for (const std::string& w : page.words) {
    auto it = words.find(w);
    if (it != words.end()) {
      ++hits;
      words.erase(it);
    }
  }
  // Integer form of "at least 95 percent", avoiding floating point.
  EXPECT_GE(hits * 100, static_cast<int>(page.words.size()) * 95) << hits << " of " << page.words.size();
  // tr deletes spaces, newlines and form feeds, so any text left on page 2 would show.
  EXPECT_TRUE(shell("pdftotext -f 2 -l 2 " + sh_path(result.path) + " - | tr -d ' \\n\\f'").empty());

  // Each word's text box (in points) covers the middle of the same word on the image.
  const std::string boxes = shell("pdftotext -f 1 -l 1 -bbox " + sh_path(result.path) + " -");
  const std::regex word_re(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  // Turns points into pixels at 300 dpi. pdftotext measures y from the top, as image rows do, so
  // no flip is needed.
  const double scale = 300.0 / 72.0;
  std::vector<bool> used(text->words.size());
  std::size_t placed = 0, listed = 0;
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word_re); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    ++listed;
    // The first recognised word of that text not matched yet (the tool
    // escapes some characters: those words are not matched).
    std::size_t i = 0;
    while (i < text->words.size() && (used[i] || text->words[i].text != m[5].str())) ++i;
    if (i == text->words.size()) continue;
    used[i] = true;
    const Box& truth = text->words[i].box;
    const double cx = (parse_number(m[1].str()) + parse_number(m[3].str())) / 2 * scale;
    const double cy = (parse_number(m[2].str()) + parse_number(m[4].str())) / 2 * scale;
    // The box centre must lie strictly inside the word horizontally, with 10 pixels of slack above
    // and below.
    if (cx > truth.left && cx < truth.right && cy > truth.top - 10 && cy < truth.bottom + 10)
      ++placed;
    else
      ADD_FAILURE() << m[0] << " is not on " << truth.left << "," << truth.top << "," << truth.right << ","
                    << truth.bottom;
  }
  EXPECT_GE(listed, page.words.size() * 95 / 100);
  // At least 95 percent of the listed words must be placed.
  EXPECT_GE(placed * 100, listed * 95);
}

}  // namespace
}  // namespace scanner
