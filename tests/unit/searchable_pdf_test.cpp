// The searchable PDF's text layer on a set of printed pages whose words and
// ink boxes are known (several typefaces and sizes, two columns, a ruled
// table, a photo, skew of 0.5 to 3 degrees, a sideways page), read back
// with poppler's pdftotext and set against the Tesseract command line on
// the same pixels.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "scanner/image/ops.h"
#include "scanner/ocr/recognition_pool.h"
#include "scanner/ocr/recognizer.h"
#include "scanner/export/pdf_export.h"
#include "support/known_pages.h"
#include "support/process_util.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using test::KnownPage;
using test::shell;

constexpr int kDpi = 300;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A word as text tools give it, without the punctuation around it.
std::string bare(const std::string& token) {
  const std::string marks = ".,;:!?'\"()";
  std::size_t a = 0, b = token.size();
  while (a < b && marks.find(token[a]) != std::string::npos) ++a;
  while (b > a && marks.find(token[b - 1]) != std::string::npos) --b;
  return token.substr(a, b - a);
}

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (const std::string b = bare(w); !b.empty()) out.push_back(b);
  return out;
}

// How many of the page's known words the text gives back (each once).
int recalled(const KnownPage& page, const std::string& text) {
  std::multiset<std::string> found;
  for (const std::string& t : tokens(text)) found.insert(t);
  int hits = 0;
  for (const auto& w : page.words)
    if (auto it = found.find(bare(w.text)); it != found.end()) {
      ++hits;
      found.erase(it);
    }
  return hits;
}

double iou(const Box& a, const Box& b) {
  const double w = std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left));
  const double h = std::max(0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
  const double both = w * h;
  const double all = static_cast<double>(a.width()) * a.height() + static_cast<double>(b.width()) * b.height() - both;
  return all > 0 ? both / all : 0.0;
}

struct ToolWord {
  std::string text;
  Box box;  // pixels
};
using ToolLine = std::vector<ToolWord>;

// pdftotext -bbox-layout: the lines of each page with their words' boxes.
std::vector<std::vector<ToolLine>> layout_lines(const fs::path& pdf) {
  const std::string xml = shell("pdftotext -bbox-layout " + quoted(pdf) + " -");
  static const std::regex word_re(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  const double scale = kDpi / 72.0;
  std::vector<std::vector<ToolLine>> pages;
  std::size_t at = 0;
  while ((at = xml.find("<page ", at)) != std::string::npos) {
    const std::size_t end = xml.find("</page>", at);
    const std::string page = xml.substr(at, end - at);
    at = end;
    pages.emplace_back();
    std::size_t line_at = 0;
    while ((line_at = page.find("<line ", line_at)) != std::string::npos) {
      const std::size_t line_end = page.find("</line>", line_at);
      const std::string line = page.substr(line_at, line_end - line_at);
      line_at = line_end;
      ToolLine words;
      for (auto it = std::sregex_iterator(line.begin(), line.end(), word_re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        words.push_back({bare(m[5]),
                         {static_cast<int>(std::stod(m[1]) * scale), static_cast<int>(std::stod(m[2]) * scale),
                          static_cast<int>(std::stod(m[3]) * scale), static_cast<int>(std::stod(m[4]) * scale)}});
      }
      pages.back().push_back(std::move(words));
    }
  }
  return pages;
}

class SearchablePdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"pdftotext", "qpdf", "tesseract"})
      ASSERT_FALSE(shell(std::string("command -v ") + tool).empty())
          << tool << " is missing (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(orientation_data_installed()) << "tesseract-ocr-osd is missing (scripts/install-deps.sh)";
    std::string templ = (fs::temp_directory_path() / "searchable-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    for (const auto& make : test::known_page_set(kDpi)) pages_.push_back(make());

    // The program's recognition, on the pool as the window runs it.
    RecognitionPool pool;
    std::vector<PageSnapshot> pdf_pages;
    for (const KnownPage& page : pages_)
      pdf_pages.push_back(PageSnapshot{.image = test::stored(page.image), .resolution = kDpi});
    pool.want(pdf_pages, "eng");
    for (const PageSnapshot& page : pdf_pages) {
      const auto result = pool.wait(page, "eng", CancelToken());
      ASSERT_TRUE(result && result->text) << (result ? result->error : "no result");
      texts_.push_back(result->text);
    }
    PdfHooks hooks;
    hooks.text = [](std::size_t i) { return PageTextOutcome{texts_[i], false}; };
    pdf_ = write_pdf_new(dir_.string(), "pages", pdf_pages, {}, hooks).path;

    // The Tesseract command line on the same pixels, two pages at a time.
    auto cli = [](const fs::path& png) {
      return shell("OMP_THREAD_LIMIT=1 tesseract " + quoted(png) + " - --dpi 300 -l eng 2>/dev/null");
    };
    for (const KnownPage& page : pages_) write_png(page.image, (dir_ / (page.name + ".png")).string());
    for (std::size_t i = 0; i < pages_.size(); i += 2) {
      std::future<std::string> second;
      if (i + 1 < pages_.size()) second = std::async(std::launch::async, cli, dir_ / (pages_[i + 1].name + ".png"));
      cli_text_.push_back(cli(dir_ / (pages_[i].name + ".png")));
      if (second.valid()) cli_text_.push_back(second.get());
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string page_text(std::size_t i) {
    return shell("pdftotext -f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1) + " " + quoted(pdf_) + " -");
  }

  static inline fs::path dir_, pdf_;
  static inline std::vector<KnownPage> pages_;
  static inline std::vector<PageTextPtr> texts_;
  static inline std::vector<std::string> cli_text_;
};

TEST_F(SearchablePdf, FindsAtLeastAsManyWordsAsTheTesseractCommandLine) {
  int ours = 0, theirs = 0, known = 0;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const int o = recalled(pages_[i], page_text(i)), t = recalled(pages_[i], cli_text_[i]);
    const int n = static_cast<int>(pages_[i].words.size());
    std::printf("%-9s recall %.3f (tesseract command %.3f) of %d words\n", pages_[i].name.c_str(),
                static_cast<double>(o) / n, static_cast<double>(t) / n, n);
    // Every page as a whole reads well, the sideways one too.
    EXPECT_GE(o * 100, n * 90) << pages_[i].name;
    ours += o, theirs += t, known += n;
  }
  EXPECT_GE(ours, theirs);
}

// Selecting a word highlights its ink: poppler's box of each word lies on
// the word as printed.
TEST_F(SearchablePdf, WordBoxesLieOnTheInk) {
  const auto lines = layout_lines(pdf_);
  ASSERT_EQ(lines.size(), pages_.size());
  int matched = 0, good = 0;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    int page_matched = 0, page_good = 0;
    for (const ToolLine& line : lines[i])
      for (const ToolWord& w : line) {
        double best = -1;
        for (const auto& k : pages_[i].words)
          if (k.text == w.text || bare(k.text) == w.text) best = std::max(best, iou(k.ink, w.box));
        // Nothing, read or misread, lies on the photo.
        EXPECT_FALSE(pages_[i].on_picture((w.box.left + w.box.right) / 2.0, (w.box.top + w.box.bottom) / 2.0))
            << w.text << " lies on the photo of " << pages_[i].name;
        if (best < 0) continue;  // misread: recall counts it
        ++page_matched;
        page_good += best >= 0.5;
      }
    std::printf("%-9s %d of %d word boxes at IoU >= 0.5\n", pages_[i].name.c_str(), page_good, page_matched);
    EXPECT_GE(page_good * 100, page_matched * 80) << pages_[i].name;
    matched += page_matched, good += page_good;
  }
  EXPECT_GT(matched, 0);
  EXPECT_GE(good * 100, matched * 90) << good << " of " << matched;
}

// Each line of text tools holds the words of one printed line: nothing of
// the line above or below runs into it.
TEST_F(SearchablePdf, NoWordsJoinedAcrossLines) {
  const auto lines = layout_lines(pdf_);
  ASSERT_EQ(lines.size(), pages_.size());
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    std::set<std::string> known;
    for (const auto& k : pages_[i].words) known.insert(bare(k.text));
    for (const ToolLine& line : lines[i]) {
      std::set<int> rows;
      std::string said;
      for (const ToolWord& w : line) {
        said += w.text + " ";
        // The printed word this one lies on, whatever it was read as.
        double best = 0.3;
        int row = -1;
        for (const auto& k : pages_[i].words)
          if (const double o = iou(k.ink, w.box); o > best) best = o, row = k.row;
        if (row >= 0) rows.insert(row);
      }
      EXPECT_LE(rows.size(), 1u) << pages_[i].name << ": \"" << said << "\" joins printed lines";
    }
    // Nor are two words glued into one ("cakeonto").
    for (const std::string& t : tokens(page_text(i))) {
      if (known.count(t)) continue;
      for (std::size_t cut = 1; cut < t.size(); ++cut)
        EXPECT_FALSE(known.count(t.substr(0, cut)) && known.count(t.substr(cut)))
            << pages_[i].name << ": \"" << t << "\" glues two words";
    }
  }
}

// No invisible text that is not a word: no empty or blank strings (giant
// invisible spaces over rules and photos).
TEST_F(SearchablePdf, ShowsOnlyWords) {
  const fs::path qdf = dir_ / "qdf.pdf";
  shell("qpdf --qdf --object-streams=disable " + quoted(pdf_) + " " + quoted(qdf));
  std::ifstream in(qdf, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  static const std::regex shown(R"(<([0-9A-Fa-f]*)>\s*Tj)");
  int words = 0;
  for (auto it = std::sregex_iterator(content.begin(), content.end(), shown); it != std::sregex_iterator(); ++it) {
    const std::string hex = (*it)[1];
    ++words;
    bool blank = true;
    for (std::size_t k = 0; k + 4 <= hex.size(); k += 4) {
      const unsigned code = std::stoul(hex.substr(k, 4), nullptr, 16);
      blank = blank && (code == 0x20 || code == 0x09 || code == 0x0A || code == 0x0D || code == 0xA0 ||
                        code == 0x3000 || (code >= 0x2000 && code <= 0x200B));
    }
    EXPECT_FALSE(blank) << "<" << hex << "> Tj";
  }
  EXPECT_GT(words, 500);
  // Every word the recogniser kept has some letter in it.
  for (const PageTextPtr& text : texts_)
    for (const RecognizedWord& w : text->words) EXPECT_NE(w.text.find_first_not_of(" \t\n"), std::string::npos);
}

// Sideways pages are read upright, and the page says how to turn it.
TEST_F(SearchablePdf, SidewaysPageIsReadUprightAndSaysSo) {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    EXPECT_EQ(texts_[i]->upright_turn, pages_[i].name == "sideways" ? 270 : 0) << pages_[i].name;
}

// The same file in a German session: numbers keep their dot.
TEST_F(SearchablePdf, SameTextLayerUnderAGermanLocale) {
  // The words and their boxes (the head holds the file's own dates).
  auto words = [](const fs::path& pdf) {
    const std::string xml = shell("pdftotext -bbox-layout " + quoted(pdf) + " -");
    return xml.substr(std::min(xml.size(), xml.find("<doc>")));
  };
  const std::string before = words(pdf_);
  EXPECT_NE(before.find("<word"), std::string::npos);
  std::vector<PageSnapshot> pdf_pages;
  for (const KnownPage& page : pages_) pdf_pages.push_back(PageSnapshot{.image = test::stored(page.image), .contrast = 0.0, .resolution = kDpi});
  PdfHooks hooks;
  hooks.text = [](std::size_t i) { return PageTextOutcome{texts_[i], false}; };
  const std::string old = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not generated";
  fs::path german;
  try {
    german = write_pdf_new(dir_.string(), "german", pdf_pages, {}, hooks).path;
  } catch (...) {
    std::setlocale(LC_ALL, old.c_str());
    throw;
  }
  std::setlocale(LC_ALL, old.c_str());
  const std::string check = shell("qpdf --check " + quoted(german) + " 2>&1; echo status=$?");
  EXPECT_NE(check.find("status=0"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  EXPECT_EQ(words(german), before);
}

}  // namespace
}  // namespace scanner
