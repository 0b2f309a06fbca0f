// Thumbnails: small copies of a page for the grid.
#pragma once

#include "scanner/image/image.h"

namespace scanner {

// At most `width` wide, never enlarged (RGB, or RGBA for RGBA images).
// 1-bit pages are averaged over blocks first. Throws std::bad_alloc when its
// memory cannot be had.
ImagePtr thumbnail_image(const ImagePtr& image, int width);
// Thumbnail height for a source of w x h scaled to `width` (round half to even, at least 1).
int thumbnail_height(int w, int h, int width);

}  // namespace scanner
