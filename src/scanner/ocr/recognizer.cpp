// Tesseract behind a small interface: languages on disk, one engine per
// thread, words with their boxes.
#include "scanner/ocr/recognizer.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "scanner/i18n.h"
#include "scanner/image/ops.h"

namespace scanner {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";
constexpr const char* kSuffix = ".traineddata";

bool cancel_requested(void* flag, int) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

}  // namespace

std::string tessdata_dir() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
  return kDebianTessdata;
}

std::vector<std::string> installed_languages(const std::string& dir) {
  std::vector<std::string> languages;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const std::size_t n = name.size(), s = std::char_traits<char>::length(kSuffix);
    if (n <= s || name.compare(n - s, s, kSuffix) != 0) continue;
    const std::string code = name.substr(0, n - s);
    if (code == "osd" || !entry.is_regular_file(ec)) continue;
    languages.push_back(code);
  }
  std::sort(languages.begin(), languages.end());
  return languages;
}

std::string choose_language(const std::vector<std::string>& installed, const std::string& preferred) {
  auto has = [&](const std::string& code) {
    return std::find(installed.begin(), installed.end(), code) != installed.end();
  };
  if (!preferred.empty() && has(preferred)) return preferred;
  if (has("eng")) return "eng";
  return installed.empty() ? std::string() : installed.front();
}

std::string language_label(const std::string& code) {
  static const std::map<std::string, const char*> names = {
      {"ces", N_("Czech")},    {"chi_sim", N_("Chinese (simplified)")}, {"chi_tra", N_("Chinese (traditional)")},
      {"dan", N_("Danish")},   {"deu", N_("German")},     {"ell", N_("Greek")},       {"eng", N_("English")},
      {"fin", N_("Finnish")},  {"fra", N_("French")},     {"hun", N_("Hungarian")},   {"ita", N_("Italian")},
      {"jpn", N_("Japanese")}, {"kor", N_("Korean")},     {"nld", N_("Dutch")},       {"nor", N_("Norwegian")},
      {"pol", N_("Polish")},   {"por", N_("Portuguese")}, {"rus", N_("Russian")},     {"spa", N_("Spanish")},
      {"swe", N_("Swedish")},  {"tur", N_("Turkish")},    {"ukr", N_("Ukrainian")},
  };
  auto it = names.find(code);
  return it == names.end() ? code : _(it->second);
}

std::string glyphless_font_path(const std::string& dir) { return (fs::path(dir) / "pdf.ttf").string(); }

void limit_tesseract_threads() {
  // No OpenMP region becomes active: Tesseract's LSTM loops ask for four
  // threads per line, which on two cores that already run two pages only
  // adds fork-join and spinning.
  omp_set_max_active_levels(0);
}

Recognizer::Recognizer(const std::string& language, const std::string& dir)
    : language_(language), api_(std::make_unique<tesseract::TessBaseAPI>()) {
  // Tesseract's diagnostics are of no use to the user.
  api_->SetVariable("debug_file", "/dev/null");
  if (language.empty() || api_->Init(dir.c_str(), language.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
    throw std::runtime_error("Cannot load the text recognition data for \"" + language + "\"");
  api_->SetPageSegMode(tesseract::PSM_AUTO);
}

Recognizer::~Recognizer() { api_->End(); }

PageText Recognizer::recognize(const ImagePtr& image, int resolution, const std::atomic<bool>* cancel) {
  // Tesseract works on grey anyway; ours is the program's one grey rule.
  ImagePtr gray = to_gray(image);
  api_->SetImage(gray->data(), gray->width(), gray->height(), 1, static_cast<int>(gray->stride()));
  api_->SetSourceResolution(resolution > 0 ? resolution : 300);
  tesseract::ETEXT_DESC monitor;
  if (cancel) {
    monitor.cancel = &cancel_requested;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
  }
  const int status = api_->Recognize(&monitor);
  if (cancel && cancel->load()) {
    api_->Clear();
    throw RecognitionCancelled();
  }
  if (status != 0) {
    api_->Clear();
    throw std::runtime_error("Text recognition failed");
  }

  PageText text;
  text.width = image->width();
  text.height = image->height();
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
      if (!word || word[0] == 0) continue;
      RecognizedWord w;
      w.text = word.get();
      it->BoundingBox(tesseract::RIL_WORD, &w.box.left, &w.box.top, &w.box.right, &w.box.bottom);
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &w.line.left, &w.line.top, &w.line.right, &w.line.bottom))
        w.line = w.box;
      if (w.box.width() <= 0 || w.box.height() <= 0) continue;
      text.words.push_back(std::move(w));
    } while (it->Next(tesseract::RIL_WORD));
  }
  api_->Clear();
  return text;
}

}  // namespace scanner
