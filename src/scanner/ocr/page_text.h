// Words recognised on a page image, in the image's pixel coordinates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scanner/image/image.h"

namespace scanner {

struct RecognizedWord {
  std::string text;  // UTF-8
  Box box;           // the word
  Box line;          // the text line it belongs to (same top and bottom for the whole line)
};

struct PageText {
  int width = 0;  // size of the image the words were found on
  int height = 0;
  std::vector<RecognizedWord> words;
};

using PageTextPtr = std::shared_ptr<const PageText>;

}  // namespace scanner
