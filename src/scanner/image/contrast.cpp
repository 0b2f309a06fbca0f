// Contrast enhancement around the mean grey: every colour channel v becomes
// clamp(round(mean + factor * (v - mean))), with the factor taken in steps of
// 1/8192. Factor 1 returns the input; factor 0 makes every colour channel the
// mean. Alpha is kept as it is. 1-bit images are returned unchanged.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/image/pixel_kernels.h"

namespace scanner {

namespace {

// Sum of the grey values of all pixels (the program's grey conversion).
std::uint64_t gray_total(const Image& image) {
  std::atomic<std::uint64_t> total{0};
  parallel_rows(image.height(), image.size_bytes(), [&](int y0, int y1) {
    std::uint64_t sum = 0;
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = image.row(y);
      if (image.kind() == PixelKind::Gray8) {
        for (int x = 0; x < image.width(); ++x) sum += row[x];
      } else {
        sum += kernels::luma_sum(row, image.width(), image.channels());
      }
    }
    total += sum;
  });
  return total;
}

}  // namespace

ImagePtr enhance_contrast(const ImagePtr& image, double factor) {
  // Black and white has no contrast to change.
  if (factor == 1.0 || image->is_mono()) return image;
  const std::uint64_t n = static_cast<std::uint64_t>(image->width()) * static_cast<std::uint64_t>(image->height());
  if (n == 0) return image;
  const int mean = static_cast<int>((gray_total(*image) + n / 2) / n);

  // The fixed-point curve covers every factor this program uses (0 to 2);
  // others go through a table of the exact curve.
  const bool fixed = std::abs(factor) < 3.99;
  const int factor13 = fixed ? static_cast<int>(std::lround(factor * 8192)) : 0;
  std::array<std::uint8_t, 256> lut;
  for (int v = 0; v < 256; ++v) {
    const double exact = std::round(mean + factor * (v - mean));
    lut[static_cast<std::size_t>(v)] = fixed ? kernels::contrast_value(v, mean, factor13)
                                             : static_cast<std::uint8_t>(std::clamp(exact, 0.0, 255.0));
  }

  const std::size_t bytes = image->size_bytes();
  const std::size_t stride = image->stride();
  const std::uint8_t* in = image->data();
  PixelBuffer pixels = alloc_pixels(bytes);
  std::uint8_t* out = pixels.get();
  const bool alpha = image->kind() == PixelKind::RGBA8;
  parallel_rows(image->height(), bytes, [&](int y0, int y1) {
    const std::size_t begin = stride * static_cast<std::size_t>(y0);
    const std::size_t end = stride * static_cast<std::size_t>(y1);
    if (alpha) {
      for (std::size_t i = begin; i < end; i += 4) {
        out[i] = lut[in[i]];
        out[i + 1] = lut[in[i + 1]];
        out[i + 2] = lut[in[i + 2]];
        out[i + 3] = in[i + 3];
      }
    } else if (fixed) {
      kernels::contrast_bytes(out + begin, in + begin, end - begin, mean, factor13);
    } else {
      for (std::size_t i = begin; i < end; ++i) out[i] = lut[in[i]];
    }
  });
  return Image::wrap(image->width(), image->height(), image->kind(), std::move(pixels));
}

}  // namespace scanner
