// Row kernels shared by the conversions and the contrast enhancement
// (internal to the image module). Each has a plain loop and, where the
// processor has it, an AVX2 version chosen once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanner::kernels {

// Whether the processor has AVX2 (asked once).
bool have_avx2();

// ITU-R 601 luma in 16-bit fixed point; 19595 + 38470 + 7471 = 65536, so
// white stays 255. The one grey conversion of the program.
constexpr unsigned kLumaR = 19595, kLumaG = 38470, kLumaB = 7471;
inline std::uint8_t luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<std::uint8_t>((r * kLumaR + g * kLumaG + b * kLumaB + 0x8000u) >> 16);
}

// Grey of `width` pixels of `channels` (3 or 4; alpha ignored) bytes.
void luma_row(std::uint8_t* out, const std::uint8_t* in, int width, int channels);
// Sum of those grey values (at most 255 * width).
std::uint64_t luma_sum(const std::uint8_t* in, int width, int channels);

// The contrast curve in fixed point: `factor13` is the factor times 8192,
// |factor13| < 32768. Every byte v becomes
//   clamp(mean + floor((v - mean) * factor13 / 8192 + 1/2), 0, 255).
std::uint8_t contrast_value(int v, int mean, int factor13);
void contrast_bytes(std::uint8_t* out, const std::uint8_t* in, std::size_t n, int mean, int factor13);

}  // namespace scanner::kernels
