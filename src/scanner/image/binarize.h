// Black and white from grey: Sauvola's adaptive threshold.
#pragma once

#include "scanner/image/image.h"

namespace scanner {

// Half the side of the window that sets each pixel's threshold, for a page
// at `resolution` dots per inch: a twentieth of an inch, so that the window
// spans a few letters and reaches past the thickest strokes of body text.
int binarize_window(int resolution);

// Sauvola's threshold: a pixel becomes white when its grey is above
//   m * (1 + k * (s / 128 - 1)),
// where m and s are the mean and the standard deviation of the grey in the
// (2r + 1) x (2r + 1) window around it (clipped at the image's edges).
// Because the threshold follows the paper, text stays black on shaded,
// yellowed or unevenly lit pages, where one global threshold loses it.
// Any kind in (colour through the program's grey), Mono1 out; a Mono1 image
// is returned unchanged. The window sums slide down the rows (an integral
// image kept one row at a time), so memory stays a few rows per core.
ImagePtr binarize(const ImagePtr& image, int half_window, double k = 0.2);

}  // namespace scanner
