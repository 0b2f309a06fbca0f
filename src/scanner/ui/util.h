// Image to pixel-buffer conversion and the automatic crops.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>

#include "scanner/image/image.h"

namespace scanner {

// A new GdkPixbuf (RGB, or RGBA for RGBA images) with packed rows. Colour
// images lend it their immutable pixel memory (kept alive by the pixbuf)
// instead of a copy; grey and 1-bit images are converted to RGB first. Safe to hand
// to another thread. Returns a full reference.
GdkPixbuf* image_to_pixbuf(const ImagePtr& image);
// At most `width` wide, never enlarged; bilinear (1-bit pages are averaged
// over blocks first). Returns a full reference.
GdkPixbuf* thumbnail_pixbuf(const ImagePtr& image, int width = 120);
// The same thumbnail as an image of our own (RGB, or RGBA for RGBA images).
// Throws std::bad_alloc when its memory cannot be had.
ImagePtr thumbnail_image(const ImagePtr& image, int width);
// Thumbnail height for a source of w x h scaled to `width` (round half to even, at least 1).
int thumbnail_height(int w, int h, int width);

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
