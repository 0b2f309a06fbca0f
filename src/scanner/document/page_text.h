// Words recognised on a page image, in the image's pixel coordinates (the
// page as stored, whichever way it was read).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scanner/image/image.h"

namespace scanner {

struct TextPoint {
  double x = 0, y = 0;
  friend bool operator==(const TextPoint&, const TextPoint&) = default;
};

struct RecognizedWord {
  std::string text;  // UTF-8, never empty or only white space
  Box box;           // the word's ink on the image (for a turned word: around it)
  // The word's baseline from the start of its first letter to the end of its
  // last, in reading direction: level on a level page, turned with the text
  // on a skewed or sideways one. The words of a line lie on one line.
  TextPoint base_start, base_end;
  // The line's text height above the baseline (tops of capitals and
  // ascenders), in pixels.
  double size = 0;
};

struct PageText {
  int width = 0;  // size of the image the words were found on
  int height = 0;
  std::vector<RecognizedWord> words;
  // Degrees (0, 90, 180, 270) to turn the page clockwise to read it upright,
  // when orientation detection was sure; 0 otherwise.
  int upright_turn = 0;
};

using PageTextPtr = std::shared_ptr<const PageText>;

}  // namespace scanner
