// Row kernels of the rotation by any angle (internal to the image module):
// a plain loop and, where the processor has it, an AVX2 version that gives
// the very same bytes.
#pragma once

#include <cstdint>

#include "scanner/image/image.h"

namespace scanner::rotation {

// Source positions along one output row in fixed point with 32 fractional
// bits: pixel x samples the source at (x0 + x * dx, y0 + x * dy), measured
// in source pixel indices (the centre of pixel (i, j) is at (i, j)).
struct Walk {
  std::int64_t x0, y0, dx, dy;
};

// Bilinear weights keep 7 bits of the position's fraction. The vertical
// step a * 128 + (b - a) * fy stays within a signed 16-bit lane (at most
// 255 * 128); the horizontal step, in 32 bits, leaves the sum times 2^14.
constexpr int kFractionBits = 7;
constexpr int kOne = 1 << kFractionBits;

// Writes output pixels [from, to) of one row whose four taps all lie inside
// the source (RGB also keeps one pixel clear of the row end, for the vector
// loads).
using InteriorRow = void (*)(std::uint8_t* out, const Image& in, const Walk& walk, int from, int to);
InteriorRow plain_interior(int channels);
// Nothing without AVX2, or for grey.
InteriorRow avx2_interior(int channels);

// Last source column an interior pixel may start its taps at.
inline int interior_last_column(int width, int channels) { return width - (channels == 3 ? 3 : 2); }

}  // namespace scanner::rotation
