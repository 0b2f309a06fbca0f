// Tesseract behind a small interface: languages on disk, one engine per
// thread, words with their boxes.
#include "scanner/ocr/recognizer.h"

#include <glib.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "scanner/base/i18n.h"
#include "scanner/image/cleanup.h"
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

bool orientation_data_installed(const std::string& dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(dir) / "osd.traineddata", ec);
}

Recognizer::Recognizer(const std::string& language, const std::string& dir)
    : language_(language), api_(std::make_unique<tesseract::TessBaseAPI>()) {
  // Tesseract's diagnostics are of no use to the user.
  api_->SetVariable("debug_file", "/dev/null");
  if (language.empty() || api_->Init(dir.c_str(), language.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
    throw std::runtime_error("Cannot load the text recognition data for \"" + language + "\"");
  api_->SetPageSegMode(tesseract::PSM_AUTO);
  if (orientation_data_installed(dir)) {
    auto osd = std::make_unique<tesseract::TessBaseAPI>();
    osd->SetVariable("debug_file", "/dev/null");
    // The orientation data is made for the older engine. Without it pages
    // are read as they lie.
    if (osd->Init(dir.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY) == 0) {
      osd->SetPageSegMode(tesseract::PSM_OSD_ONLY);
      osd_ = std::move(osd);
    }
  }
}

Recognizer::~Recognizer() {
  api_->End();
  if (osd_) osd_->End();
}

int Recognizer::upright_turn(const ImagePtr& gray, int resolution) {
  if (!osd_) return 0;
  osd_->SetImage(gray->data(), gray->width(), gray->height(), 1, static_cast<int>(gray->stride()));
  osd_->SetSourceResolution(resolution);
  int degrees = 0;
  float confidence = 0, script_confidence = 0;
  const char* script = nullptr;
  // Too few letters to tell makes this fail: the page is read as it lies.
  const bool found = osd_->DetectOrientationScript(&degrees, &confidence, &script, &script_confidence);
  osd_->Clear();
  if (!found || confidence < kOrientationConfidence) return 0;
  // Tesseract gives how far the page is turned clockwise: turning it back
  // is the rest of the full turn.
  return (360 - ((degrees % 360) + 360) % 360) % 360;
}

namespace {

// Where a point of the image Tesseract read lies on the page as stored: the
// stored page turned clockwise by `turn` (exact quarter turns), then by
// `angle` degrees through rotate_angle (about the centres, into the
// bounding box).
struct ReadView {
  int turn = 0;
  int stored_width = 0, stored_height = 0;
  double angle = 0;
  int upright_width = 0, upright_height = 0;
  int read_width = 0, read_height = 0;

  TextPoint to_stored(double x, double y) const {
    if (angle != 0) {
      // rotate_angle's own mapping from an output point to its source.
      const double r = angle * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
      const double rx = x - read_width / 2.0, ry = y - read_height / 2.0;
      x = c * rx + s * ry + upright_width / 2.0;
      y = -s * rx + c * ry + upright_height / 2.0;
    }
    switch (turn) {
      case 90:
        return {y, stored_height - x};
      case 180:
        return {stored_width - x, stored_height - y};
      case 270:
        return {stored_width - y, x};
      default:
        return {x, y};
    }
  }

  // The stored page's pixels around a box of the read image.
  Box box_to_stored(const Box& b) const {
    const TextPoint corners[] = {to_stored(b.left, b.top), to_stored(b.right, b.top), to_stored(b.left, b.bottom),
                                 to_stored(b.right, b.bottom)};
    double left = corners[0].x, right = left, top = corners[0].y, bottom = top;
    for (const TextPoint& p : corners) {
      left = std::min(left, p.x), right = std::max(right, p.x);
      top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    }
    return {std::clamp(static_cast<int>(std::floor(left)), 0, stored_width),
            std::clamp(static_cast<int>(std::floor(top)), 0, stored_height),
            std::clamp(static_cast<int>(std::ceil(right)), 0, stored_width),
            std::clamp(static_cast<int>(std::ceil(bottom)), 0, stored_height)};
  }
};

ImagePtr turned_clockwise(const ImagePtr& image, int degrees) {
  switch (degrees) {
    case 90:
      return rotate_cw(image);
    case 180:
      return rotate_cw(rotate_cw(image));
    case 270:
      return rotate_ccw(image);
    default:
      return image;
  }
}

bool blank_text(const char* utf8) {
  for (const char* p = utf8; *p; p = g_utf8_next_char(p))
    if (!g_unichar_isspace(g_utf8_get_char(p))) return false;
  return true;
}

// Blocks that Tesseract found to be pictures, rules or specks: whatever it
// reads there is not text on the page.
bool text_block(tesseract::PolyBlockType type) {
  return !PTIsImageType(type) && !PTIsLineType(type) && type != tesseract::PT_NOISE;
}

}  // namespace

PageText Recognizer::recognize(const ImagePtr& image, int resolution, const std::atomic<bool>* cancel) {
  // Tesseract's own OpenMP loops stay on this thread: its LSTM loops ask for
  // four threads per line, which on cores that already run whole pages only
  // adds fork-join and spinning (2 s a page instead of 0.7 s on two cores).
  // libgomp keeps this setting per thread, so it is made where the work runs.
  omp_set_max_active_levels(0);
  if (resolution <= 0) resolution = 300;
  // Tesseract works on grey anyway; ours is the program's one grey rule.
  const ImagePtr gray = to_gray(image);
  ReadView view;
  view.stored_width = gray->width();
  view.stored_height = gray->height();
  view.turn = upright_turn(gray, resolution);
  const ImagePtr upright = turned_clockwise(gray, view.turn);
  view.upright_width = upright->width();
  view.upright_height = upright->height();
  // Tesseract loses whole paragraphs of a page skewed by a degree or two:
  // it reads a straightened copy, and the words are mapped back.
  ImagePtr read = upright;
  if (const std::optional<double> skew = detect_skew(upright); skew && std::abs(*skew) > kStraightenForTextDegrees) {
    view.angle = -*skew;
    read = rotate_angle(upright, view.angle);
  }
  view.read_width = read->width();
  view.read_height = read->height();

  api_->SetImage(read->data(), read->width(), read->height(), 1, static_cast<int>(read->stride()));
  api_->SetSourceResolution(resolution);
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
  text.upright_turn = view.turn;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it) {
    do {
      if (!text_block(it->BlockType())) continue;
      std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
      if (!word || blank_text(word.get())) continue;
      Box box;
      if (!it->BoundingBox(tesseract::RIL_WORD, &box.left, &box.top, &box.right, &box.bottom) || box.width() <= 0 ||
          box.height() <= 0)
        continue;
      // The line's baseline at the word's ends: the words of a line stay on
      // one line, whatever their letters reach down to.
      double start_y = box.bottom, end_y = box.bottom;
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      if (it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2) && x2 != x1) {
        const double slope = static_cast<double>(y2 - y1) / (x2 - x1);
        start_y = y1 + (box.left - x1) * slope;
        end_y = y1 + (box.right - x1) * slope;
      }
      // Capitals and ascenders of the line reach this high above the
      // baseline; the line's box would add its descenders and any skew.
      // (Tesseract's row height runs from the descenders' foot to the
      // ascenders' top, the descenders are negative, the ascenders counted
      // from the x-height.)
      float row_height = 0, descenders = 0, ascenders = 0;
      it->RowAttributes(&row_height, &descenders, &ascenders);
      double size = row_height + descenders;
      const double word_rise = (start_y + end_y) / 2 - box.top;
      // A line Tesseract could not measure: the word's own rise.
      if (!(size > 0.5 * word_rise) || size > 2 * word_rise) size = std::max(1.0, word_rise);
      RecognizedWord w;
      w.text = word.get();
      w.box = view.box_to_stored(box);
      w.base_start = view.to_stored(box.left, start_y);
      w.base_end = view.to_stored(box.right, end_y);
      w.size = size;
      text.words.push_back(std::move(w));
    } while (it->Next(tesseract::RIL_WORD));
  }
  api_->Clear();
  return text;
}

}  // namespace scanner
