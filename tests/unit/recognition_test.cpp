// Languages on disk, the recognition pool's bookkeeping (with a scripted
// recogniser) and Tesseract itself on a printed page.
#include "scanner/ocr/recognition_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "scanner/ocr/recognizer.h"
#include "support/text_page.h"
#include "unit/image_test_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::noise_image;
using test::stored;

TEST(Languages, TraineddataFilesExceptOrientationData) {
  std::string templ = (fs::temp_directory_path() / "tessdata-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  for (const char* name : {"eng.traineddata", "deu.traineddata", "osd.traineddata", "pdf.ttf", "notes.txt"})
    std::ofstream(dir / name) << "x";
  fs::create_directory(dir / "fra.traineddata");  // not a file
  EXPECT_EQ(installed_languages(dir.string()), (std::vector<std::string>{"deu", "eng"}));
  EXPECT_TRUE(installed_languages((dir / "missing").string()).empty());
  fs::remove_all(dir);

  struct Case {
    std::vector<std::string> installed;
    const char* preferred;
    const char* chosen;
  } cases[] = {
      {{"deu", "eng"}, "deu", "deu"},
      {{"deu", "eng"}, "", "eng"},
      {{"deu", "eng"}, "fra", "eng"},  // the preferred one was removed
      {{"deu", "fra"}, "", "deu"},
      {{}, "eng", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_language(c.installed, c.preferred), c.chosen) << c.preferred;
  EXPECT_EQ(language_label("eng"), "English");
  EXPECT_EQ(language_label("xyz"), "xyz");
}

TEST(Languages, TheTestMachineHasEnglishAndTheGlyphlessFont) {
  const auto installed = installed_languages();
  EXPECT_NE(std::find(installed.begin(), installed.end(), "eng"), installed.end())
      << "tesseract-ocr-eng is missing (scripts/install-deps.sh)";
  EXPECT_TRUE(fs::is_regular_file(glyphless_font_path()));
}

// A recogniser that reports which jobs it saw and can be held until released.
class ScriptedRecognizer {
 public:
  RecognizeFn fn() {
    return [this](const PageSnapshot& page, const std::string& language, const std::atomic<bool>& cancel) {
      std::unique_lock lock(mutex_);
      started_.push_back(page.image.get());
      cv_.notify_all();
      // The pool sets `cancel` without telling this condition variable.
      while (held_ && !cancel.load()) cv_.wait_for(lock, 5ms);
      if (cancel.load()) throw RecognitionCancelled();
      if (language == "bad") throw std::runtime_error("no such language");
      PageText text;
      text.width = page.image->width();
      text.height = page.image->height();
      text.words.push_back({"w" + std::to_string(page.image->width()), Box{0, 0, 1, 1}, {0, 1}, {1, 1}, 1});
      return text;
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return started_.size() >= n; });
  }
  std::vector<const StoredImage*> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  std::vector<const StoredImage*> started_;
};

PageSnapshot job(const StoredImagePtr& image) { return PageSnapshot{.image = image, .resolution = 300}; }

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(RecognitionPool, ResultsBelongToTheExactImageAndGoWhenNoLongerWanted) {
  ScriptedRecognizer script;
  std::atomic<int> notified{0};
  RecognitionPool pool(2, script.fn());
  pool.set_on_result([&] { ++notified; });
  const StoredImagePtr a = stored(noise_image(10, 5, PixelKind::Gray8, 1));
  const StoredImagePtr b = stored(noise_image(20, 5, PixelKind::Gray8, 2));
  pool.want({job(a), job(b)}, "eng");
  ASSERT_TRUE(eventually([&] { return pool.pending() == 0; }));
  EXPECT_EQ(notified.load(), 2);
  ASSERT_TRUE(pool.result(job(a), "eng"));
  EXPECT_EQ(pool.result(job(a), "eng")->text->words.at(0).text, "w10");
  EXPECT_EQ(pool.result(job(b), "eng")->text->words.at(0).text, "w20");

  // Same pixels in another image, another contrast or language: not the same job.
  EXPECT_FALSE(pool.result(job(stored(noise_image(10, 5, PixelKind::Gray8, 1))), "eng"));
  EXPECT_FALSE(pool.result(PageSnapshot{.image = a, .contrast = 0.5}, "eng"));
  EXPECT_FALSE(pool.result(job(a), "deu"));

  // The page changed: only b is wanted now; a's result is gone.
  pool.want({job(b)}, "eng");
  EXPECT_FALSE(pool.result(job(a), "eng"));
  EXPECT_TRUE(pool.result(job(b), "eng"));
  EXPECT_EQ(script.started().size(), 2u);  // b was not recognised again

  // Words kept from an earlier run: done at once, nothing recognised.
  const StoredImagePtr c = stored(noise_image(30, 5, PixelKind::Gray8, 3));
  const PageTextPtr words = pool.result(job(b), "eng")->text;
  PageSnapshot known = job(c);
  known.text = std::make_shared<KeptText>(KeptText{1, c->id(), 0.0, 300, "eng", words});
  pool.want({job(b), known}, "eng");
  EXPECT_EQ(pool.pending(), 0u);
  ASSERT_TRUE(pool.result(job(c), "eng"));
  EXPECT_EQ(pool.result(job(c), "eng")->text, words);
  EXPECT_EQ(pool.wait(job(c), "eng", CancelToken())->text, words);
  EXPECT_EQ(script.started().size(), 2u);

  // Words kept for another image, contrast, resolution or language do not count.
  for (const KeptText& other : {KeptText{1, b->id(), 0.0, 300, "eng", words}, KeptText{1, c->id(), 0.5, 300, "eng", words},
                                KeptText{1, c->id(), 0.0, 150, "eng", words}, KeptText{1, c->id(), 0.0, 300, "deu", words}}) {
    PageSnapshot stale = job(c);
    stale.text = std::make_shared<KeptText>(other);
    EXPECT_FALSE(stale.words_for("eng")) << other.image << " " << other.contrast << " " << other.resolution << " "
                                         << other.language;
  }
}

TEST(RecognitionPool, AJobNoLongerWantedIsCancelledAndAWaitedOneGoesFirst) {
  ScriptedRecognizer script;
  script.hold();
  RecognitionPool pool(1, script.fn());
  const StoredImagePtr a = stored(noise_image(10, 5, PixelKind::Gray8, 1));
  const StoredImagePtr b = stored(noise_image(20, 5, PixelKind::Gray8, 2));
  const StoredImagePtr c = stored(noise_image(30, 5, PixelKind::Gray8, 3));
  pool.want({job(a), job(b), job(c)}, "eng");
  ASSERT_TRUE(script.wait_started(1));
  // a runs; dropping it cancels it, and c, waited for, comes before b.
  std::optional<RecognitionResult> waited;
  std::thread waiter([&] { waited = pool.wait(job(c), "eng", CancelToken()); });
  ASSERT_TRUE(eventually([&] { return pool.waiting() == 1; }));
  pool.want({job(b), job(c)}, "eng");
  ASSERT_TRUE(script.wait_started(2));
  script.release();
  waiter.join();
  ASSERT_TRUE(waited && waited->text);
  EXPECT_EQ(waited->text->words.at(0).text, "w30");
  ASSERT_TRUE(eventually([&] { return pool.pending() == 0; }));
  EXPECT_EQ(script.started(), (std::vector<const StoredImage*>{a.get(), c.get(), b.get()}));
  EXPECT_FALSE(pool.result(job(a), "eng"));
}

TEST(RecognitionPool, WaitingForAnUnwantedJobRunsItOnceAndCancelStopsTheWait) {
  ScriptedRecognizer script;
  RecognitionPool pool(2, script.fn());
  const StoredImagePtr a = stored(noise_image(10, 5, PixelKind::Gray8, 1));
  CancelToken cancel;
  auto result = pool.wait(job(a), "eng", cancel);
  ASSERT_TRUE(result && result->text);
  EXPECT_FALSE(pool.result(job(a), "eng"));  // nobody wants it afterwards

  // A failure is a result with a message.
  result = pool.wait(job(a), "bad", cancel);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->text);
  EXPECT_EQ(result->error, "no such language");

  script.hold();
  std::thread stopper([&] {
    script.wait_started(3);
    cancel.cancel();
  });
  EXPECT_FALSE(pool.wait(job(stored(noise_image(5, 5, PixelKind::Gray8))), "eng", cancel));
  stopper.join();
  script.release();
}

TEST(Recognizer, ReadsAPrintedPageWithWordBoxes) {
  const test::TextPage page = test::text_page(300, /*gray=*/true);
  Recognizer recognizer("eng");
  const PageText text = recognizer.recognize(page.image, 300);
  EXPECT_EQ(text.width, page.image->width());
  std::multiset<std::string> found;
  for (const RecognizedWord& w : text.words) {
    found.insert(w.text);
    EXPECT_GT(w.box.width(), 0);
    // Inside the page's one-inch margins (with a little slack for ink).
    EXPECT_GE(w.box.left, 280);
    EXPECT_GE(w.box.top, 280);
    // On a level page the baseline is level, at the foot of the letters
    // (descenders reach below it), and the text height is that of the
    // capitals of the 50-pixel font, not of its line.
    EXPECT_NEAR(w.base_start.y, w.base_end.y, 1.0) << w.text;
    EXPECT_NEAR(w.base_start.x, w.box.left, 1.0) << w.text;
    EXPECT_NEAR(w.base_end.x, w.box.right, 1.0) << w.text;
    EXPECT_GT(w.base_start.y, w.box.top + 15) << w.text;
    EXPECT_LE(w.base_start.y, w.box.bottom + 1) << w.text;
    EXPECT_GT(w.size, 30) << w.text;
    EXPECT_LT(w.size, 45) << w.text;
  }
  EXPECT_EQ(text.upright_turn, 0);
  int hits = 0;
  for (const std::string& w : page.words) hits += found.count(w) > 0;
  EXPECT_GE(hits * 100, static_cast<int>(page.words.size()) * 95);

  std::atomic<bool> cancel{true};
  EXPECT_THROW(recognizer.recognize(page.image, 300, &cancel), RecognitionCancelled);
  EXPECT_THROW(Recognizer("no-such-language"), std::runtime_error);
}

int process_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A worker per core already fills the cores: Tesseract's own OpenMP loops
// on top only add threads that spin (four times slower on two cores). The
// page is recognised on the pool's workers and on no other thread.
TEST(RecognitionPool, RecognisesOnItsOwnWorkersOnly) {
  const test::TextPage page = test::text_page(300, /*gray=*/true);
  const int before = process_threads();
  ASSERT_GT(before, 0);
  RecognitionPool pool(2);
  const PageSnapshot page_job = job(stored(page.image));
  pool.want({page_job}, "eng");
  const std::optional<RecognitionResult> result = pool.wait(page_job, "eng", CancelToken());
  ASSERT_TRUE(result && result->text);
  EXPECT_FALSE(result->text->words.empty());
  EXPECT_LE(process_threads(), before + 2);
}

}  // namespace
}  // namespace scanner
