// Text recognition with Tesseract: installed languages and one recogniser
// per thread.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scanner/image/image.h"
#include "scanner/document/page_text.h"

namespace tesseract {
class TessBaseAPI;
}

namespace scanner {

// Where the traineddata files are: $TESSDATA_PREFIX when set, else the
// folder Debian installs them into.
std::string tessdata_dir();

// Language codes of the *.traineddata files in `dir`, sorted. Orientation
// and script detection data ("osd") is not a language and is left out.
std::vector<std::string> installed_languages(const std::string& dir = tessdata_dir());

// `preferred` when installed, else "eng" when installed, else the first
// installed language, else "".
std::string choose_language(const std::vector<std::string>& installed, const std::string& preferred = "");

// A readable name for a language code ("eng" -> "English"); the code itself
// for codes the table does not know.
std::string language_label(const std::string& code);

// Whether orientation and script data (osd.traineddata) is installed.
bool orientation_data_installed(const std::string& dir = tessdata_dir());

// The glyphless font Tesseract installs beside its data, for invisible text.
std::string glyphless_font_path(const std::string& dir = tessdata_dir());

struct RecognitionCancelled : std::runtime_error {
  RecognitionCancelled() : std::runtime_error("Text recognition cancelled") {}
};

// One Tesseract engine for one language. Not thread-safe: each thread keeps
// its own.
class Recognizer {
 public:
  // Throws std::runtime_error when the language cannot be loaded.
  explicit Recognizer(const std::string& language, const std::string& dir = tessdata_dir());
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  const std::string& language() const { return language_; }

  // The words of `image` scanned at `resolution` dpi, in the image's own
  // coordinates. A page that lies sideways or upside down (when orientation
  // data is installed and sure of it) is read upright, and a skewed one
  // from a straightened copy. Throws RecognitionCancelled when `cancel`
  // becomes true, std::runtime_error on failure.
  PageText recognize(const ImagePtr& image, int resolution, const std::atomic<bool>* cancel = nullptr);

 private:
  // Clockwise degrees (0, 90, 180, 270) that put the grey page upright.
  int upright_turn(const ImagePtr& gray, int resolution);

  std::string language_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  std::unique_ptr<tesseract::TessBaseAPI> osd_;  // null without orientation data
};

// Skew below this is left to Tesseract: turning a copy would gain nothing.
inline constexpr double kStraightenForTextDegrees = 0.3;
// Orientation detection's confidence from which a page is read turned.
// Tesseract calls 15 reasonably confident, but full A4 pages of 12-point
// text lying sideways score 15 to 16, and some just below; level pages of
// text score 15 to 25 for upright.
inline constexpr float kOrientationConfidence = 10.0f;

}  // namespace scanner
