// The bridge from our images to GdkPixbuf, for widgets that draw them.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "scanner/image/image.h"

namespace scanner {

// A new GdkPixbuf (RGB, or RGBA for RGBA images) with packed rows. Colour
// images lend it their immutable pixel memory (kept alive by the pixbuf)
// instead of a copy; grey and 1-bit images are converted to RGB first. Safe to hand
// to another thread. Returns a full reference.
GdkPixbuf* image_to_pixbuf(const ImagePtr& image);

}  // namespace scanner
