// A 256-entry table applied to every byte of the image.
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"

namespace scanner {

ImagePtr map_lut(const ImagePtr& image, const std::array<std::uint8_t, 256>& lut) {
  // Bits cannot hold the mapped values: map their grey.
  if (image->is_mono()) return map_lut(to_gray(image), lut);
  const std::size_t bytes = image->size_bytes();
  PixelBuffer pixels = alloc_pixels(bytes);
  std::uint8_t* out = pixels.get();
  const std::uint8_t* in = image->data();
  const std::size_t stride = image->stride();
  parallel_rows(image->height(), bytes, [&](int y0, int y1) {
    const std::size_t end = stride * static_cast<std::size_t>(y1);
    for (std::size_t i = stride * static_cast<std::size_t>(y0); i < end; ++i) out[i] = lut[in[i]];
  });
  return Image::wrap(image->width(), image->height(), image->kind(), std::move(pixels));
}

}  // namespace scanner
