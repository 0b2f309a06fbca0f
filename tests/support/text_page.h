// A page of known English words drawn with PangoCairo, as a scanner would
// deliver a printed letter: for tests and benchmarks of text recognition.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "scanner/image/canvas.h"
#include "scanner/image/ops.h"

namespace scanner::test {

struct TextPage {
  ImagePtr image;
  std::vector<std::string> words;  // in reading order
};

// The words of the page, in order.
inline std::vector<std::string> text_page_words() {
  static const char* const kText =
      "Dear customer thank you for your letter of last week about the invoice for the garden chairs "
      "which arrived broken and late we have checked the order with our warehouse and found that the "
      "parcel was damaged during transport please accept our apologies for the trouble this caused "
      "a replacement set will be delivered next Tuesday morning between eight and twelve o'clock "
      "the driver will collect the broken chairs at the same time so there is nothing you need to "
      "return by post we have also refunded the delivery charge to your account and added a voucher "
      "for your next purchase should you have any further questions our office is open every day "
      "except Sunday from nine until five and we will gladly help you with kind regards the customer "
      "service team";
  std::vector<std::string> words;
  std::istringstream in(kText);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// An A4 page (at `dpi`) with the words in 12-point lines, black on white.
inline TextPage text_page(int dpi = 300, bool gray = false) {
  const int width = dpi * 827 / 100, height = dpi * 1169 / 100;  // 8.27 x 11.69 in
  const int margin = dpi, font_px = dpi / 6;                      // 1 in, 12 pt
  Canvas canvas(width, height, Rgb{255, 255, 255});
  TextPage page;
  page.words = text_page_words();
  const int line_words = 9;
  for (std::size_t i = 0; i < page.words.size(); i += line_words) {
    std::string line;
    for (std::size_t k = i; k < std::min(page.words.size(), i + line_words); ++k)
      line += (line.empty() ? "" : " ") + page.words[k];
    const int y = margin + static_cast<int>(i / line_words) * font_px * 2;
    canvas.draw_text(margin, y, line, Rgb{0, 0, 0}, font_px);
  }
  page.image = canvas.freeze();
  if (gray) page.image = to_gray(page.image);
  return page;
}

}  // namespace scanner::test
