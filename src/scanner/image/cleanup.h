// Page clean-up: rotation by any angle, the paper colour, skew finding and
// blank-page detection. Angles are in degrees; positive turns the page
// clockwise on screen, as rotate_cw does for 90.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "scanner/image/image.h"

namespace scanner {

// One pixel's channel values in the image's channel order (unused channels 0).
using PixelValue = std::array<std::uint8_t, 4>;

// The colour of the paper: per channel, the median of a ring along the
// image's border, where scanned pages show paper (or the scanner's lid).
// White for an empty image.
PixelValue paper_colour(const ImagePtr& image);

// Bilinear rotation about the centre into the bounding box of the turned
// page; the corners the page no longer covers get `fill`, and pixels along
// the page's edges blend into it. Angles that are whole multiples of 360
// return the input; multiples of 90 give exactly the quarter turns.
ImagePtr rotate_angle(const ImagePtr& image, double degrees, const PixelValue& fill);
// The same, filled with the page's own paper colour.
ImagePtr rotate_angle(const ImagePtr& image, double degrees);

// Text, tables and forms lie on horizontal lines; this finds their angle
// (within kMaxSkewDegrees) as the angle the page is turned by, so that
// rotate_angle(image, -angle) levels it. Nothing when the page gives no
// reliable angle: empty pages, photos, too little or too much ink.
inline constexpr double kMaxSkewDegrees = 15.0;
std::optional<double> detect_skew(const ImagePtr& image);

// What the blank test saw, for callers that show or log it.
struct BlankReport {
  bool blank = false;
  double ink_share = 0.0;  // share of the looked-at page covered by ink that counts
  int marks = 0;           // ink marks that count
};

// A page is blank when, leaving out a strip of 3 mm along its edges, specks
// smaller than about 1 mm and the marks of punched holes, staples and the
// edges' shadows, hardly any of it differs from the paper: darker or
// lighter, clearly or faintly with sharp edges (faded print, pencil).
// Scanner noise, paper texture, dust and soft show-through from the back do
// not count; a page whose paper is dark (a cover, white on black, a photo)
// is never blank. `dpi` sets what a millimetre is; 0 assumes a page the
// size of A4 or Letter.
BlankReport blank_report(const ImagePtr& image, int dpi = 0);
inline bool is_blank(const ImagePtr& image, int dpi = 0) { return blank_report(image, dpi).blank; }

}  // namespace scanner
