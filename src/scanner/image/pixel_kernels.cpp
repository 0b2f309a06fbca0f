// Row kernels for grey conversion and contrast: plain loops, and AVX2
// versions that give the very same bytes.
#include "scanner/image/pixel_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SCANNER_HAVE_AVX2_KERNELS 1
#endif

namespace scanner::kernels {

bool have_avx2() {
#ifdef SCANNER_HAVE_AVX2_KERNELS
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

namespace {

void luma_row_plain(std::uint8_t* out, const std::uint8_t* in, int width, int channels, int from) {
  for (int x = from; x < width; ++x) {
    const std::uint8_t* p = in + static_cast<std::size_t>(x) * channels;
    out[x] = luma(p[0], p[1], p[2]);
  }
}

std::uint64_t luma_sum_plain(const std::uint8_t* in, int width, int channels, int from) {
  std::uint64_t sum = 0;
  for (int x = from; x < width; ++x) {
    const std::uint8_t* p = in + static_cast<std::size_t>(x) * channels;
    sum += luma(p[0], p[1], p[2]);
  }
  return sum;
}

#ifdef SCANNER_HAVE_AVX2_KERNELS

// Luma of eight pixels as int32 lanes in the order (0 1 4 5 | 2 3 6 7).
// A shuffle turns each pixel into the int16 pairs (r, g) and (g, b), so that
// madd with (19595, 19235) and (19235, 7471) gives the exact weighted sum:
// 38470 = 2 * 19235, and every weight fits a signed 16-bit lane.
template <int C>
__attribute__((target("avx2"), always_inline)) inline __m256i luma8(const std::uint8_t* p) {
  const std::int8_t z = -1;
  const __m256i spread = _mm256_setr_epi8(0, z, 1, z, 1, z, 2, z, C, z, C + 1, z, C + 1, z, C + 2, z,  //
                                          2 * C, z, 2 * C + 1, z, 2 * C + 1, z, 2 * C + 2, z,          //
                                          3 * C, z, 3 * C + 1, z, 3 * C + 1, z, 3 * C + 2, z);
  const __m256i weights = _mm256_setr_epi16(19595, 19235, 19235, 7471, 19595, 19235, 19235, 7471,  //
                                            19595, 19235, 19235, 7471, 19595, 19235, 19235, 7471);
  const __m256i round = _mm256_set1_epi32(0x8000);
  const __m256i a = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), spread);
  const __m256i b = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * C))), spread);
  // Lane 0 of `spread` picks pixels 0, 1 and lane 1 picks 2, 3 of each load.
  const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(a, weights), _mm256_madd_epi16(b, weights));
  return _mm256_srli_epi32(_mm256_add_epi32(sums, round), 16);
}

// The loads read 16 bytes per 4 pixels: RGB looks 4 bytes past the last of
// 16 pixels, so the vector loop stops early enough to stay in the row.
template <int C>
int vector_end(int width) {
  int end = C == 3 ? width - 2 : width;
  return end < 0 ? 0 : end / 16 * 16;
}

template <int C>
__attribute__((target("avx2"))) void luma_row_avx2(std::uint8_t* out, const std::uint8_t* in, int width) {
  const int end = vector_end<C>(width);
  // After the packs, 16 lumas sit in the order 0 1 4 5 8 9 12 13 | 2 3 6 7 ...
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int x = 0; x < end; x += 16) {
    const std::uint8_t* p = in + static_cast<std::size_t>(x) * C;
    const __m256i lo = luma8<C>(p);          // pixels 0..7
    const __m256i hi = luma8<C>(p + 8 * C);  // pixels 8..15
    const __m256i words = _mm256_packus_epi32(lo, hi);  // 0 1 4 5 8 9 12 13 | 2 3 6 7 10 11 14 15
    const __m256i bytes = _mm256_packus_epi16(words, words);
    // bytes, as int32: lane 0 = (0 1 4 5)(8 9 12 13)(same) ; lane 1 = (2 3 6 7)(10 11 14 15)(same)
    const __m256i shuffled = _mm256_permutevar8x32_epi32(bytes, order);
    // int32 order now: (0 1 4 5)(2 3 6 7)(8 9 12 13)(10 11 14 15); fix the pairs inside 8-byte halves.
    const __m128i fix = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    const __m128i ordered = _mm_shuffle_epi8(_mm256_castsi256_si128(shuffled), fix);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), ordered);
  }
  luma_row_plain(out, in, width, C, end);
}

template <int C>
__attribute__((target("avx2"))) std::uint64_t luma_sum_avx2(const std::uint8_t* in, int width) {
  const int end = vector_end<C>(width) / 8 * 8;
  // Each lane gains at most 255 per step: an int32 lane holds 8 M steps.
  __m256i acc = _mm256_setzero_si256();
  for (int x = 0; x < end; x += 8) acc = _mm256_add_epi32(acc, luma8<C>(in + static_cast<std::size_t>(x) * C));
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
  std::uint64_t sum = 0;
  for (std::uint32_t v : lanes) sum += v;
  return sum + luma_sum_plain(in, width, C, end);
}

// (v - mean) * 4 * factor13 with pmulhrsw: (a * b + 2^14) >> 15 is exactly
// floor((v - mean) * factor13 / 8192 + 1/2), and |4 * (v - mean)| <= 1020
// keeps both operands in int16.
__attribute__((target("avx2"))) void contrast_bytes_avx2(std::uint8_t* out, const std::uint8_t* in, std::size_t n,
                                                         int mean, int factor13) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i m = _mm256_set1_epi16(static_cast<short>(mean));
  const __m256i f = _mm256_set1_epi16(static_cast<short>(factor13));
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i lo = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(v, zero), m), 2);
    __m256i hi = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(v, zero), m), 2);
    lo = _mm256_add_epi16(_mm256_mulhrs_epi16(lo, f), m);
    hi = _mm256_add_epi16(_mm256_mulhrs_epi16(hi, f), m);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  for (; i < n; ++i) out[i] = contrast_value(in[i], mean, factor13);
}

#endif

}  // namespace

void luma_row(std::uint8_t* out, const std::uint8_t* in, int width, int channels) {
#ifdef SCANNER_HAVE_AVX2_KERNELS
  if (have_avx2()) {
    if (channels == 3) return luma_row_avx2<3>(out, in, width);
    if (channels == 4) return luma_row_avx2<4>(out, in, width);
  }
#endif
  luma_row_plain(out, in, width, channels, 0);
}

std::uint64_t luma_sum(const std::uint8_t* in, int width, int channels) {
#ifdef SCANNER_HAVE_AVX2_KERNELS
  if (have_avx2()) {
    if (channels == 3) return luma_sum_avx2<3>(in, width);
    if (channels == 4) return luma_sum_avx2<4>(in, width);
  }
#endif
  return luma_sum_plain(in, width, channels, 0);
}

std::uint8_t contrast_value(int v, int mean, int factor13) {
  // Arithmetic shift: floor division by 2^15, as pmulhrsw does.
  const int delta = ((v - mean) * 4 * factor13 + (1 << 14)) >> 15;
  const int out = mean + delta;
  return static_cast<std::uint8_t>(out < 0 ? 0 : (out > 255 ? 255 : out));
}

void contrast_bytes(std::uint8_t* out, const std::uint8_t* in, std::size_t n, int mean, int factor13) {
#ifdef SCANNER_HAVE_AVX2_KERNELS
  if (have_avx2()) return contrast_bytes_avx2(out, in, n, mean, factor13);
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = contrast_value(in[i], mean, factor13);
}

}  // namespace scanner::kernels
