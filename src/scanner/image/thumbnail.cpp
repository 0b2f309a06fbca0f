// Thumbnails through the program's own resampling, so that the document
// layer needs no toolkit to make them.
#include "scanner/image/thumbnail.h"

#include <algorithm>
#include <cmath>

#include "scanner/image/mono.h"
#include "scanner/image/ops.h"

namespace scanner {

int thumbnail_height(int w, int h, int width) {
  const double r = static_cast<double>(static_cast<long long>(h) * width) / w;
  double rounded = std::floor(r);
  const double fraction = r - rounded;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) rounded += 1.0;
  return std::max(1, static_cast<int>(rounded));
}

ImagePtr thumbnail_image(const ImagePtr& image, int width) {
  ImagePtr source = image;
  // Block means first: a full-size RGB copy of a 1-bit page is 24 times
  // its size.
  if (source->is_mono() && source->width() >= 2 * width) source = reduce_mono(source, source->width() / width / 2);
  if (source->kind() != PixelKind::RGB8 && source->kind() != PixelKind::RGBA8) source = to_rgb(source);
  if (source->width() <= width) return source;
  return resize_area(source, width, thumbnail_height(image->width(), image->height(), width));
}

}  // namespace scanner
