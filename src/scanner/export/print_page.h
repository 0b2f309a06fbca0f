// One printed sheet: a page's display image scaled to fit the sheet,
// keeping its proportions, anchored at the top-left. Cairo only, so the
// drawing is the same for a printer and for a test's PDF surface.
#pragma once

#include <cairo.h>

#include "scanner/image/image.h"

namespace scanner {

// The scale that fits `image_width` x `image_height` into the sheet.
double fit_scale(double sheet_width, double sheet_height, double image_width, double image_height);

// Draws `shown` on `cr`, whose sheet is `sheet_width` x `sheet_height` in
// its user units. Leaves the cairo state as it found it.
void draw_page_image(cairo_t* cr, double sheet_width, double sheet_height, const ImagePtr& shown);

}  // namespace scanner
