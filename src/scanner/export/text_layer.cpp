// Invisible text placed on the words of the page image.
#include "scanner/export/text_layer.h"

#include <glib.h>

#include <cmath>

#include "scanner/export/file_number.h"

namespace scanner {

namespace {

// The glyphless font's advance: 500 of 1000 units per code.
constexpr double kAdvance = 0.5;

// `v` with at most `decimals` decimals, as PDF wants it.
std::string number(double v, int decimals) { return file_number(v, decimals); }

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
  const double scale = std::sqrt(sx * sy);  // for heights of turned words
  // Points of the image to the page's user space (origin bottom left).
  auto on_page = [&](const TextPoint& p) { return TextPoint{p.x * sx, page_height - p.y * sy}; };
  std::string ops = "BT\n3 Tr\n";
  for (const RecognizedWord& word : text.words) {
    const std::string hex = utf16be_hex(word.text);
    const std::size_t codes = hex.size() / 4;
    if (codes == 0) continue;
    const TextPoint start = on_page(word.base_start), end = on_page(word.base_end);
    // Text runs along the nearest quarter turn of the word's baseline, and
    // sits on the baseline at the word's middle: text tools read turned
    // text only in quarter turns (poppler breaks a word whose letters climb
    // by half a point), and a word of a skewed line lies within a pixel or
    // two of its ink this way. Sideways and upside-down words run their way.
    const double dx = end.x - start.x, dy = end.y - start.y;
    const int quarter = static_cast<int>(std::lround(std::atan2(dy, dx) / (M_PI / 2)));
    const double ux = quarter == 0 ? 1 : quarter == 2 || quarter == -2 ? -1 : 0;
    const double uy = quarter == 1 ? 1 : quarter == -1 ? -1 : 0;
    const double length = dx * ux + dy * uy;
    const double size = word.size * scale;
    if (!(length > 0) || !(size > 0)) continue;
    const double origin_x = (start.x + end.x - length * ux) / 2, origin_y = (start.y + end.y - length * uy) / 2;
    // The size is the line's text height; the horizontal scaling stretches
    // the word to its length.
    const double stretch = 100.0 * length / (static_cast<double>(codes) * kAdvance * size);
    ops += "/" + font + " " + number(size, 2) + " Tf " + number(stretch, 2) + " Tz " + number(ux, 0) + " " +
           number(uy, 0) + " " + number(-uy, 0) + " " + number(ux, 0) + " " + number(origin_x, 2) + " " +
           number(origin_y, 2) + " Tm <" + hex + "> Tj\n";
  }
  ops += "ET\n";
  return ops;
}

}  // namespace scanner
