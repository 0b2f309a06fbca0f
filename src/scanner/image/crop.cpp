// Cropping: the rows of the box, copied. The whole image returns the input.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"

namespace scanner {

ImagePtr crop(const ImagePtr& image, const Box& box) {
  const Box b{std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, image->width()),
              std::min(box.bottom, image->height())};
  if (b.width() <= 0 || b.height() <= 0) throw std::invalid_argument("crop box is empty");
  if (b == Box{0, 0, image->width(), image->height()}) return image;

  const int ch = image->channels();
  const std::size_t out_stride = static_cast<std::size_t>(b.width()) * ch;
  const std::size_t bytes = out_stride * static_cast<std::size_t>(b.height());
  PixelBuffer pixels = alloc_pixels(bytes);
  std::uint8_t* out = pixels.get();
  parallel_rows(b.height(), bytes, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      std::memcpy(out + out_stride * static_cast<std::size_t>(y), image->pixel(b.left, b.top + y), out_stride);
  });
  return Image::wrap(b.width(), b.height(), image->kind(), std::move(pixels));
}

}  // namespace scanner
