/*
 * Formats a double in fixed notation with std::to_chars, which ignores the locale, then trims
 * trailing fractional zeros.
 */
#include "scanner/export/file_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace scanner {

std::string file_number(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  decimals = std::clamp(decimals, 0, 17);
  // The largest double has 309 digits before the point.
  char text[340];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return "0";
  std::string s(text, end);
  // Zeros are trimmed only after a point, so 600 stays "600". With 4 decimals, 2.5 becomes
  // "2.5000" and then "2.5".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") return "0";
  return s;
}

}  // namespace scanner
