// Invisible text placed on the words of the page image.
#include "scanner/pdf/text_layer.h"

#include <glib.h>

#include <charconv>
#include <cmath>

namespace scanner {

namespace {

// The glyphless font's advance: 500 of 1000 units per code.
constexpr double kAdvance = 0.5;

// `v` with at most `decimals` decimals, whatever the locale: PDF wants a
// dot and no exponent.
std::string number(double v, int decimals) {
  char text[48];
  const auto [end, error] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "0";
  std::string s(text, end);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s == "-0" ? "0" : s;
}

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
    const double length = std::hypot(end.x - start.x, end.y - start.y);
    const double size = word.size * scale;
    if (!(length > 0) || !(size > 0)) continue;
    // The text runs along the word's baseline: level on a level page,
    // turned with the words of a skewed or sideways one. The size is the
    // line's text height, the horizontal scaling stretches the word to its
    // length, so that its box lies on the word's ink.
    const double ux = (end.x - start.x) / length, uy = (end.y - start.y) / length;
    const double stretch = 100.0 * length / (static_cast<double>(codes) * kAdvance * size);
    ops += "/" + font + " " + number(size, 2) + " Tf " + number(stretch, 2) + " Tz " + number(ux, 5) + " " +
           number(uy, 5) + " " + number(-uy, 5) + " " + number(ux, 5) + " " + number(start.x, 2) + " " +
           number(start.y, 2) + " Tm <" + hex + "> Tj\n";
  }
  ops += "ET\n";
  return ops;
}

}  // namespace scanner
