// Row kernels of the Lanczos resampler (internal to the image module).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scanner::resample {

// Weights are int16 with 14 fraction bits. Normalised Lanczos-3 weights stay
// below 2 in magnitude (the largest is about 1.1, at a clamped edge), and
// 255 * sum |w| over all taps stays far below 2^31 in an int32 accumulator.
// Pairs of int16 pixel * weight products also fit the int32 lanes of madd.
constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;
constexpr int kRound = 1 << (kWeightBits - 1);

// Per output position: the first input index and `taps` weights. Every
// position has the same (padded) count; unused taps weigh 0, and the window
// [first, first + taps) lies inside the input whenever taps <= input size.
struct Taps {
  int taps = 0;
  std::vector<int> first;
  std::vector<std::int16_t> weights;  // out_size * taps
  const std::int16_t* at(int i) const { return weights.data() + static_cast<std::size_t>(i) * taps; }
};

// out[x] = sum_k w[k] * rows[k][x] for n bytes (every channel alike).
using VerticalFn = void (*)(std::uint8_t* out, const std::uint8_t* const* rows, const std::int16_t* w, int taps,
                            std::size_t n);
// One row resampled along x: out_w pixels of `channels` bytes from in_w.
using HorizontalFn = void (*)(std::uint8_t* out, const std::uint8_t* in, int in_w, const Taps& t, int out_w);

struct Kernels {
  VerticalFn vertical;
  HorizontalFn horizontal;
  int tap_multiple;  // the horizontal kernel wants taps padded to this
};

Kernels scalar_kernels(int channels);
// AVX2 versions, or nothing when the processor or the build lacks them.
bool avx2_kernels(int channels, Kernels& out);

inline std::uint8_t clamp_pixel(int acc) {
  acc >>= kWeightBits;
  return static_cast<std::uint8_t>(acc < 0 ? 0 : (acc > 255 ? 255 : acc));
}

// Output pixels [from, to) of one row, horizontally; the plain kernel, and
// the tail that the vector kernels leave.
template <int C>
void horizontal_pixels(std::uint8_t* out, const std::uint8_t* in, const Taps& t, int from, int to) {
  for (int x = from; x < to; ++x) {
    const std::uint8_t* p = in + static_cast<std::size_t>(t.first[static_cast<std::size_t>(x)]) * C;
    const std::int16_t* w = t.at(x);
    int acc[C];
    for (int c = 0; c < C; ++c) acc[c] = kRound;
    for (int k = 0; k < t.taps; ++k)
      for (int c = 0; c < C; ++c) acc[c] += w[k] * p[k * C + c];
    for (int c = 0; c < C; ++c) out[x * C + c] = clamp_pixel(acc[c]);
  }
}

}  // namespace scanner::resample
