// Invisible text placed on the words of the page image.
#include "scanner/pdf/text_layer.h"

#include <glib.h>

#include "scanner/file_number.h"

namespace scanner {

namespace {

// The glyphless font's advance: 500 of 1000 units per code, and its ascent
// of 1000 units, so a font size of the line height covers the line.
constexpr double kAdvance = 0.5;

std::string number(double v) { return file_number(v, 2); }

}  // namespace

std::string utf16be_hex(const std::string& utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const char* p = utf8.c_str();
  const char* end = p + utf8.size();
  auto unit = [&](gunichar2 u) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
  };
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      unit(0xFFFD);
      ++p;
      continue;
    }
    p = g_utf8_next_char(p);
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(static_cast<gunichar2>(0xD800 + (c >> 10)));
      unit(static_cast<gunichar2>(0xDC00 + (c & 0x3FF)));
    } else {
      unit(static_cast<gunichar2>(c));
    }
  }
  return out;
}

std::string text_layer_operators(const PageText& text, double page_width, double page_height,
                                 const std::string& font) {
  if (text.words.empty() || text.width <= 0 || text.height <= 0) return {};
  const double sx = page_width / text.width;
  const double sy = page_height / text.height;
  std::string ops = "BT\n3 Tr\n";
  for (const RecognizedWord& word : text.words) {
    const std::string hex = utf16be_hex(word.text);
    const std::size_t codes = hex.size() / 4;
    if (codes == 0) continue;
    // The line's height and bottom for every word of a line: the words of
    // one line share a baseline, so text tools keep them on one line.
    const Box& line = word.line.height() > 0 ? word.line : word.box;
    const double size = line.height() * sy;
    const double width = word.box.width() * sx;
    if (size <= 0 || width <= 0) continue;
    const double stretch = 100.0 * width / (static_cast<double>(codes) * kAdvance * size);
    ops += "/" + font + " " + number(size) + " Tf " + number(stretch) + " Tz 1 0 0 1 " + number(word.box.left * sx) +
           " " + number(page_height - line.bottom * sy) + " Tm <" + hex + "> Tj\n";
  }
  ops += "ET\n";
  return ops;
}

}  // namespace scanner
