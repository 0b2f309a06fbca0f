// Cropping: the rows of the box, copied (1-bit rows shifted to their new
// first pixel). The whole image returns the input.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"

namespace scanner {

namespace {

// Bits [left, left + width) of each row, shifted to start at bit 0.
void crop_mono_rows(std::uint8_t* out, const Image& in, const Box& b, int y0, int y1) {
  const std::size_t out_stride = row_bytes_of(PixelKind::Mono1, b.width());
  const std::size_t in_stride = in.stride();
  const int shift = b.left & 7;
  const std::uint8_t tail = mono_tail_mask(b.width());
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* src = in.row(b.top + y) + b.left / 8;
    const std::size_t src_left = in_stride - static_cast<std::size_t>(b.left / 8);  // bytes from src to row end
    std::uint8_t* dst = out + out_stride * static_cast<std::size_t>(y);
    if (shift == 0) {
      std::memcpy(dst, src, out_stride);
    } else {
      for (std::size_t i = 0; i < out_stride; ++i) {
        const unsigned next = i + 1 < src_left ? src[i + 1] : 0u;
        dst[i] = static_cast<std::uint8_t>((src[i] << shift) | (next >> (8 - shift)));
      }
    }
    dst[out_stride - 1] &= tail;
  }
}

}  // namespace

ImagePtr crop(const ImagePtr& image, const Box& box) {
  const Box b{std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, image->width()),
              std::min(box.bottom, image->height())};
  if (b.width() <= 0 || b.height() <= 0) throw std::invalid_argument("crop box is empty");
  if (b == Box{0, 0, image->width(), image->height()}) return image;

  const std::size_t out_stride = row_bytes_of(image->kind(), b.width());
  const std::size_t bytes = out_stride * static_cast<std::size_t>(b.height());
  PixelBuffer pixels = alloc_pixels(bytes);
  std::uint8_t* out = pixels.get();
  parallel_rows(b.height(), bytes, [&](int y0, int y1) {
    if (image->is_mono()) return crop_mono_rows(out, *image, b, y0, y1);
    for (int y = y0; y < y1; ++y)
      std::memcpy(out + out_stride * static_cast<std::size_t>(y), image->pixel(b.left, b.top + y), out_stride);
  });
  return Image::wrap(b.width(), b.height(), image->kind(), std::move(pixels));
}

}  // namespace scanner
