// AVX2 row kernels for the resampler: int16 pixel pairs times int16 weight
// pairs with madd (two taps per instruction), summed in int32 lanes.
#include "scanner/image/resample_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SCANNER_HAVE_AVX2_KERNELS 1
#endif

namespace scanner::resample {

#ifdef SCANNER_HAVE_AVX2_KERNELS

namespace {

__attribute__((target("avx2"))) void vertical_avx2(std::uint8_t* out, const std::uint8_t* const* rows,
                                                   const std::int16_t* w, int taps, std::size_t n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(kRound);
  std::size_t x = 0;
  for (; x + 32 <= n; x += 32) {
    __m256i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
    int k = 0;
    for (; k + 1 < taps; k += 2) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x));
      const __m256i wk = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(w[k]) |
                                                            (std::uint32_t{static_cast<std::uint16_t>(w[k + 1])} << 16)));
      const __m256i lo = _mm256_unpacklo_epi8(a, b);  // a0 b0 a1 b1 ... per 128-bit lane
      const __m256i hi = _mm256_unpackhi_epi8(a, b);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wk));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wk));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wk));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wk));
    }
    if (k < taps) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      const __m256i wk = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(w[k])));
      const __m256i lo = _mm256_unpacklo_epi8(a, zero);  // a0 0 a1 0 ...: pairs (a, 0)
      const __m256i hi = _mm256_unpackhi_epi8(a, zero);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(lo, zero), wk));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(lo, zero), wk));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi16(hi, zero), wk));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi16(hi, zero), wk));
    }
    // The in-lane unpacks above and packs below cancel out: bytes come back in order.
    const __m256i p01 = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kWeightBits), _mm256_srai_epi32(acc1, kWeightBits));
    const __m256i p23 = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kWeightBits), _mm256_srai_epi32(acc3, kWeightBits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(p01, p23));
  }
  for (; x < n; ++x) {
    int acc = kRound;
    for (int k = 0; k < taps; ++k) acc += w[k] * rows[k][x];
    out[x] = clamp_pixel(acc);
  }
}

// The output pixels from the returned index on would read past the row end
// with 16-byte loads (RGB reads 4 bytes beyond its 4 pixels), or all of them
// when the taps could not be padded (tiny inputs); they take the scalar path.
int first_unsafe(const Taps& t, int in_w, int channels, int out_w, int multiple) {
  if (t.taps % multiple != 0) return 0;
  const long row_bytes = static_cast<long>(in_w) * channels;
  int x = out_w;
  while (x > 0) {
    const long end = (static_cast<long>(t.first[static_cast<std::size_t>(x - 1)]) + t.taps) * channels;
    if (end + (channels == 3 ? 4 : 0) <= row_bytes) break;
    --x;
  }
  return x;
}

// RGB and RGBA: four pixels per step. A shuffle spreads pixels (0, 1) into the
// low lane and (2, 3) into the high lane as int16 pairs per channel, so one
// madd with the weight pairs (w0, w1) and (w2, w3) adds two taps per channel.
template <int C>
__attribute__((target("avx2"))) void horizontal_avx2(std::uint8_t* out, const std::uint8_t* in, int in_w,
                                                     const Taps& t, int out_w) {
  static_assert(C == 3 || C == 4);
  const int safe = first_unsafe(t, in_w, C, out_w, 4);
  const std::int8_t z = -1;  // pshufb: zero byte
  // Pair layout per lane: c0 of pixels a, b; c1 of a, b; c2 ...; (alpha a, b for RGBA).
  const __m256i spread =
      C == 3 ? _mm256_setr_epi8(0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z,  //
                                6, z, 9, z, 7, z, 10, z, 8, z, 11, z, z, z, z, z)
             : _mm256_setr_epi8(0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z,  //
                                8, z, 12, z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z);
  // Weight pairs (w0, w1) for the low lane and (w2, w3) for the high lane;
  // RGB leaves its fourth int32 lane at zero (index 2 points at a zero).
  const __m256i wpick = C == 3 ? _mm256_setr_epi32(0, 0, 0, 2, 1, 1, 1, 2) : _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const int taps = t.taps;
  for (int x = 0; x < safe; ++x) {
    const std::uint8_t* p = in + static_cast<std::size_t>(t.first[static_cast<std::size_t>(x)]) * C;
    const std::int16_t* w = t.at(x);
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < taps; k += 4) {
      const __m256i px = _mm256_shuffle_epi8(
          _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * C))), spread);
      const __m256i wk = _mm256_permutevar8x32_epi32(
          _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k))), wpick);
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, wk));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(kRound)), kWeightBits);
    sum = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
    const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
    std::uint8_t* o = out + static_cast<std::size_t>(x) * C;
    o[0] = static_cast<std::uint8_t>(bytes);
    o[1] = static_cast<std::uint8_t>(bytes >> 8);
    o[2] = static_cast<std::uint8_t>(bytes >> 16);
    if constexpr (C == 4) o[3] = static_cast<std::uint8_t>(bytes >> 24);
  }
  horizontal_pixels<C>(out, in, t, safe, out_w);
}

// Grey: sixteen taps per step, a plain dot product.
__attribute__((target("avx2"))) void horizontal_gray_avx2(std::uint8_t* out, const std::uint8_t* in, int in_w,
                                                          const Taps& t, int out_w) {
  const int safe = first_unsafe(t, in_w, 1, out_w, 16);
  const int taps = t.taps;
  for (int x = 0; x < safe; ++x) {
    const std::uint8_t* p = in + t.first[static_cast<std::size_t>(x)];
    const std::int16_t* w = t.at(x);
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < taps; k += 16) {
      const __m256i px = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
      const __m256i wk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(px, wk));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    out[x] = clamp_pixel(_mm_cvtsi128_si32(s) + kRound);
  }
  horizontal_pixels<1>(out, in, t, safe, out_w);
}

}  // namespace

bool avx2_kernels(int channels, Kernels& out) {
  if (!__builtin_cpu_supports("avx2")) return false;
  switch (channels) {
    case 1: out = {vertical_avx2, horizontal_gray_avx2, 16}; return true;
    case 3: out = {vertical_avx2, horizontal_avx2<3>, 4}; return true;
    case 4: out = {vertical_avx2, horizontal_avx2<4>, 4}; return true;
    default: return false;
  }
}

#else

bool avx2_kernels(int, Kernels&) { return false; }

#endif

}  // namespace scanner::resample
