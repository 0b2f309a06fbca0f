// The automatic crops.
#pragma once

#include <optional>

#include "scanner/image/image.h"

namespace scanner {

// The part of `image` inside borders that match the top-left pixel's grey;
// nothing when that part is smaller than 2 x 2 pixels.
std::optional<Box> autocrop_box(const ImagePtr& image, int threshold = 20);
// Trims borders that match the top-left pixel's grey. Returns the input when
// there is nothing to trim.
ImagePtr autocrop(const ImagePtr& image, int threshold = 20);
// Removes the darker scanner bed around a page. Returns the input when there
// is nothing to remove.
ImagePtr autocrop_bed(const ImagePtr& image, int threshold = 40);

}  // namespace scanner
