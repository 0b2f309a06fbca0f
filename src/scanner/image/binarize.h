// Black and white from grey: Sauvola's adaptive threshold.
#pragma once

#include "scanner/image/image.h"

namespace scanner {

// Half the side of the window that sets each pixel's threshold, for a page
// at `resolution` dots per inch: a twentieth of an inch, so that the window
// spans a few letters and reaches past the thickest strokes of body text.
int binarize_window(int resolution);

// Sauvola's threshold at two scales: a pixel becomes white when its grey is
// above both
//   m1 * (1 + k * (s1 / 128 - 1))  and  m2 * (1 + K * (s2 / 128 - 1)),
// where m1, s1 are the mean and the standard deviation of the grey in the
// (2r + 1) x (2r + 1) window around it and m2, s2 those of a window
// kBinarizeLargeWindow times as wide (windows clipped at the image's edges).
// The small window follows the paper, so text stays black on shaded,
// yellowed or unevenly lit pages, where one global threshold loses it; its
// small k keeps faint print. Inside a filled area wider than the small
// window (a heading, a bar, a box) the small window sees only ink and would
// leave an outline; the large one still sees the paper around and keeps it
// filled. Its large k leaves paper white in the deep shadow of a book's
// spine.
// Any kind in (colour through the program's grey), Mono1 out; a Mono1 image
// is returned unchanged. The window sums slide down the rows (an integral
// image kept one row at a time), so memory stays a few rows per core.
inline constexpr double kBinarizeK = 0.12;
inline constexpr int kBinarizeLargeWindow = 10;
inline constexpr double kBinarizeLargeK = 0.6;
ImagePtr binarize(const ImagePtr& image, int half_window, double k = kBinarizeK);

}  // namespace scanner
