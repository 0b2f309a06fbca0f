// 1-bit images (PixelKind::Mono1): building them from bits or grey, and
// reading them back as grey. The adaptive threshold lives in binarize.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scanner/image/image.h"

namespace scanner {

// The bits of a row's last byte that hold pixels (0xff when the width is a
// whole number of bytes).
constexpr std::uint8_t mono_tail_mask(int width) {
  return width % 8 == 0 ? 0xff : static_cast<std::uint8_t>(0xff00u >> (width % 8));
}

// Grey values, 0 or 255, of pixels [x0, x0 + n) of one Mono1 row.
void unpack_mono_row(std::uint8_t* out, const std::uint8_t* row, int x0, int n);

// A Mono1 image from `height` rows of bits, most significant bit first,
// `bytes_per_line` apart (at least (width + 7) / 8). SANE line-art sets a
// bit for black: `set_is_black` turns that into this module's white bits.
ImagePtr mono_from_bits(int width, int height, const std::uint8_t* rows, std::size_t bytes_per_line,
                        bool set_is_black);

// Global threshold by the program's grey: brighter than `threshold` is
// white. For devices whose line-art already arrives as 0 and 255.
// Mono1 input is returned unchanged.
ImagePtr threshold_mono(const ImagePtr& image, int threshold = 127);

// Grey image of the mean of each factor x factor block (rounded; the blocks
// at the right and bottom edges may be smaller), for fast previews of
// large 1-bit pages. Factor 1 gives the plain grey conversion.
ImagePtr reduce_mono(const ImagePtr& image, int factor);

}  // namespace scanner
