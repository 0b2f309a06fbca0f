// 1-bit images: packing, unpacking, the global threshold and block means.
#include "scanner/image/mono.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"

namespace scanner {

namespace {

// The eight grey pixels of each byte of bits.
using UnpackTable = std::array<std::array<std::uint8_t, 8>, 256>;
constexpr UnpackTable make_unpack_table() {
  UnpackTable table{};
  for (int byte = 0; byte < 256; ++byte)
    for (int bit = 0; bit < 8; ++bit) table[byte][bit] = (byte & (0x80 >> bit)) != 0 ? 255 : 0;
  return table;
}
constexpr UnpackTable kUnpack = make_unpack_table();

// Bits of eight grey pixels: brighter than `threshold` sets the bit.
std::uint8_t pack8(const std::uint8_t* p, int threshold, int n = 8) {
  std::uint8_t bits = 0;
  for (int i = 0; i < n; ++i) bits |= static_cast<std::uint8_t>((p[i] > threshold ? 0x80u : 0u) >> i);
  return bits;
}

}  // namespace

void unpack_mono_row(std::uint8_t* out, const std::uint8_t* row, int x0, int n) {
  int x = x0;
  const int end = x0 + n;
  for (; x < end && (x & 7) != 0; ++x) *out++ = kUnpack[row[x >> 3]][x & 7];
  for (; x + 8 <= end; x += 8, out += 8) std::memcpy(out, kUnpack[row[x >> 3]].data(), 8);
  for (; x < end; ++x) *out++ = kUnpack[row[x >> 3]][x & 7];
}

ImagePtr mono_from_bits(int width, int height, const std::uint8_t* rows, std::size_t bytes_per_line,
                        bool set_is_black) {
  const std::size_t stride = row_bytes_of(PixelKind::Mono1, width);
  if (bytes_per_line < stride) throw std::invalid_argument("line shorter than its pixels");
  PixelBuffer pixels = alloc_pixels(stride * static_cast<std::size_t>(height));
  std::uint8_t* base = pixels.get();
  const std::uint8_t flip = set_is_black ? 0xff : 0x00;
  const std::uint8_t tail = mono_tail_mask(width);
  parallel_rows(height, stride * static_cast<std::size_t>(height), [&](int y0, int y1) {
    for (int y = y0; y < y1 && stride > 0; ++y) {
      std::uint8_t* out = base + stride * static_cast<std::size_t>(y);
      const std::uint8_t* in = rows + bytes_per_line * static_cast<std::size_t>(y);
      for (std::size_t i = 0; i < stride; ++i) out[i] = in[i] ^ flip;
      out[stride - 1] &= tail;
    }
  });
  return Image::wrap(width, height, PixelKind::Mono1, std::move(pixels));
}

ImagePtr threshold_mono(const ImagePtr& image, int threshold) {
  if (image->is_mono()) return image;
  const ImagePtr grey = to_gray(image);
  const int w = grey->width();
  const std::size_t stride = row_bytes_of(PixelKind::Mono1, w);
  PixelBuffer pixels = alloc_pixels(stride * static_cast<std::size_t>(grey->height()));
  std::uint8_t* base = pixels.get();
  parallel_rows(grey->height(), grey->size_bytes(), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* in = grey->row(y);
      std::uint8_t* out = base + stride * static_cast<std::size_t>(y);
      int x = 0;
      for (; x + 8 <= w; x += 8) out[x / 8] = pack8(in + x, threshold);
      if (x < w) out[x / 8] = pack8(in + x, threshold, w - x);
    }
  });
  return Image::wrap(w, grey->height(), PixelKind::Mono1, std::move(pixels));
}

ImagePtr reduce_mono(const ImagePtr& image, int factor) {
  if (!image->is_mono()) throw std::invalid_argument("reduce_mono needs a 1-bit image");
  if (factor < 1) throw std::invalid_argument("reduce_mono needs a factor of at least 1");
  const int w = image->width(), h = image->height();
  const int ow = (w + factor - 1) / factor, oh = (h + factor - 1) / factor;
  PixelBuffer pixels = alloc_pixels(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh));
  std::uint8_t* base = pixels.get();
  parallel_rows(oh, image->size_bytes(), [&](int oy0, int oy1) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(w));
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(ow));
    for (int oy = oy0; oy < oy1; ++oy) {
      std::fill(sums.begin(), sums.end(), 0u);
      const int y0 = oy * factor, y1 = std::min(h, y0 + factor);
      for (int y = y0; y < y1; ++y) {
        unpack_mono_row(grey.data(), image->row(y), 0, w);
        for (int ox = 0, x = 0; ox < ow; ++ox) {
          const int x1 = std::min(w, x + factor);
          std::uint32_t s = 0;
          for (; x < x1; ++x) s += grey[static_cast<std::size_t>(x)];
          sums[static_cast<std::size_t>(ox)] += s;
        }
      }
      std::uint8_t* out = base + static_cast<std::size_t>(ow) * static_cast<std::size_t>(oy);
      for (int ox = 0; ox < ow; ++ox) {
        const std::uint32_t count =
            static_cast<std::uint32_t>((std::min(w, (ox + 1) * factor) - ox * factor) * (y1 - y0));
        out[ox] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(ox)] + count / 2) / count);
      }
    }
  });
  return Image::wrap(ow, oh, PixelKind::Gray8, std::move(pixels));
}

}  // namespace scanner
