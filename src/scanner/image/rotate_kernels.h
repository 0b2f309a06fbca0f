// Band kernels of the quarter turns (internal to the image module). The
// turn picks one pair per image; tests reach both, because this machine
// only ever runs the vector ones.
#pragma once

#include <cstdint>

#include "scanner/image/image.h"

namespace scanner::rotate {

// Output rows [oy0, oy1) of a quarter turn of `in` into `out`, which holds
// the turned image: in.width() rows of in.height() pixels.
using BandFn = void (*)(std::uint8_t* out, const Image& in, int oy0, int oy1);

struct Kernels {
  BandFn clockwise;
  BandFn counter_clockwise;
};

// The plain loops, what a processor without the vector units runs.
Kernels plain_kernels(PixelKind kind);
// SSE2 for grey, AVX2 for RGB and RGBA (1-bit pages have only their word-
// wide plain kernel); false when the processor or the
// build lacks them.
bool vector_kernels(PixelKind kind, Kernels& out);

}  // namespace scanner::rotate
