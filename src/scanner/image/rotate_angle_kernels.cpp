// Interior row kernels of the rotation by any angle: plain loops, and AVX2
// versions for RGB and RGBA that give the very same bytes.
#include "scanner/image/rotate_angle_kernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SCANNER_HAVE_AVX2_KERNELS 1
#endif

namespace scanner::rotation {

namespace {

constexpr int kShift = 32 - kFractionBits;
constexpr int kRound = 1 << (2 * kFractionBits - 1);

template <int C>
void interior_plain(std::uint8_t* out, const Image& in, const Walk& walk, int from, int to) {
  const std::size_t stride = in.stride();
  for (int x = from; x < to; ++x) {
    const std::int64_t sx = walk.x0 + walk.dx * x, sy = walk.y0 + walk.dy * x;
    const int fx = static_cast<int>(sx >> kShift) & (kOne - 1);
    const int fy = static_cast<int>(sy >> kShift) & (kOne - 1);
    const std::uint8_t* top = in.pixel(static_cast<int>(sx >> 32), static_cast<int>(sy >> 32));
    const std::uint8_t* bottom = top + stride;
    std::uint8_t* o = out + static_cast<std::size_t>(x) * C;
    for (int c = 0; c < C; ++c) {
      const int left = top[c] * kOne + (bottom[c] - top[c]) * fy;
      const int right = top[C + c] * kOne + (bottom[C + c] - top[C + c]) * fy;
      o[c] = static_cast<std::uint8_t>((left * (kOne - fx) + right * fx + kRound) >> (2 * kFractionBits));
    }
  }
}

#ifdef SCANNER_HAVE_AVX2_KERNELS

constexpr int kPrefetchRows = 3;

// Weights of two output pixels, one per 128-bit half: (128 - fx, fx) as
// 16-bit pairs for the horizontal madd, fy in every 16-bit lane for the
// vertical step. `f` holds the two pixels' fractions in 32-bit lanes 0 and 4.
struct PairWeights {
  __m256i fx, fy;
};

__attribute__((target("avx2"), always_inline)) inline PairWeights pair_weights(__m256i fx, __m256i fy) {
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4);
  const __m256i one = _mm256_set1_epi32(kOne);
  fx = _mm256_permutevar8x32_epi32(fx, spread);
  fy = _mm256_permutevar8x32_epi32(fy, spread);
  return {_mm256_or_si256(_mm256_slli_epi32(fx, 16), _mm256_sub_epi32(one, fx)),
          _mm256_or_si256(_mm256_slli_epi32(fy, 16), fy)};
}

// Two output pixels from their taps: `top` and `bottom` hold, per 128-bit
// half, one pixel's (left, right) values of each channel as 16-bit pairs.
// Returns each pixel's channels in the 32-bit lanes of its half.
__attribute__((target("avx2"), always_inline)) inline __m256i blend_pair(__m256i top, __m256i bottom,
                                                                         const PairWeights& w) {
  const __m256i v = _mm256_add_epi16(_mm256_slli_epi16(top, kFractionBits),
                                     _mm256_mullo_epi16(_mm256_sub_epi16(bottom, top), w.fy));
  const __m256i h = _mm256_madd_epi16(v, w.fx);
  return _mm256_srli_epi32(_mm256_add_epi32(h, _mm256_set1_epi32(kRound)), 2 * kFractionBits);
}

// Two pixels' own taps: eight bytes from each of a and b (a pixel and its
// right neighbour), sorted into (left, right) pairs by `own`.
__attribute__((target("avx2"), always_inline)) inline __m256i own_taps(const std::uint8_t* a, const std::uint8_t* b,
                                                                       __m128i own) {
  return _mm256_cvtepu8_epi16(_mm_shuffle_epi8(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))),
                                               own));
}

// Four output pixels per step. Where the four read one pair of source rows
// at consecutive columns (the common case for the small angles of
// straightening: the source row changes every 1 / sin(angle) pixels), one
// 16-byte load per source row holds all their taps; a shuffle sorts them
// into (left, right) pairs per channel. Elsewhere each pixel loads its own
// taps. The vertical blend runs on 16-bit lanes, the horizontal one by madd.
template <int C>
__attribute__((target("avx2"))) void interior_avx2(std::uint8_t* out, const Image& in, const Walk& walk, int from,
                                                   int to) {
  const std::size_t stride = in.stride();
  const std::int8_t z = -1;
  // Byte indices of (left, right) per channel of pixels 0 and 1 (first
  // mask) and 2 and 3 (second) of a run, within one 16-byte load (RGB), or
  // within the loads at the run's first and second pixel (RGBA).
  const __m128i run01 = C == 3 ? _mm_setr_epi8(0, 3, 1, 4, 2, 5, z, z, 3, 6, 4, 7, 5, 8, z, z)
                               : _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 5, 9, 6, 10, 7, 11);
  const __m128i run23 = C == 3 ? _mm_setr_epi8(6, 9, 7, 10, 8, 11, z, z, 9, 12, 10, 13, 11, 14, z, z)
                               : _mm_setr_epi8(4, 8, 5, 9, 6, 10, 7, 11, 8, 12, 9, 13, 10, 14, 11, 15);
  // The same for one pixel's own eight bytes (it and its right neighbour).
  const __m128i own = C == 3 ? _mm_setr_epi8(0, 3, 1, 4, 2, 5, z, z, 8, 11, 9, 12, 10, 13, z, z)
                             : _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  // Packed results (pixel 0 and 2 in the low half, 1 and 3 in the high half
  // after the packs) back into pixel order.
  const __m128i order = C == 3 ? _mm_setr_epi8(0, 1, 2, 8, 9, 10, 4, 5, 6, 12, 13, 14, z, z, z, z)
                               : _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
  const __m256i steps = _mm256_setr_epi64x(0, 1, 2, 3);
  const __m256i fraction = _mm256_set1_epi64x(kOne - 1);
  int x = from;
  for (; x + 4 <= to; x += 4) {
    const std::int64_t x0 = walk.x0 + walk.dx * x, y0 = walk.y0 + walk.dy * x;
    const __m256i xs = _mm256_add_epi64(_mm256_set1_epi64x(x0), _mm256_mul_epi32(steps, _mm256_set1_epi64x(walk.dx)));
    const __m256i ys = _mm256_add_epi64(_mm256_set1_epi64x(y0), _mm256_mul_epi32(steps, _mm256_set1_epi64x(walk.dy)));
    // Fractions of pixels 0..3 in the 32-bit lanes 0, 2, 4, 6.
    const __m256i fx = _mm256_and_si256(_mm256_srli_epi64(xs, 32 - kFractionBits), fraction);
    const __m256i fy = _mm256_and_si256(_mm256_srli_epi64(ys, 32 - kFractionBits), fraction);
    const PairWeights w01 = pair_weights(_mm256_permutevar8x32_epi32(fx, _mm256_setr_epi32(0, 1, 2, 3, 2, 3, 2, 3)),
                                         _mm256_permutevar8x32_epi32(fy, _mm256_setr_epi32(0, 1, 2, 3, 2, 3, 2, 3)));
    const PairWeights w23 = pair_weights(_mm256_permutevar8x32_epi32(fx, _mm256_setr_epi32(4, 5, 6, 7, 6, 7, 6, 7)),
                                         _mm256_permutevar8x32_epi32(fy, _mm256_setr_epi32(4, 5, 6, 7, 6, 7, 6, 7)));
    const int ix0 = static_cast<int>(x0 >> 32), iy0 = static_cast<int>(y0 >> 32);
    const std::int64_t x3 = x0 + 3 * walk.dx, y3 = y0 + 3 * walk.dy;
    __m256i top01, bottom01, top23, bottom23;
    if (static_cast<int>(x3 >> 32) == ix0 + 3 && static_cast<int>(y3 >> 32) == iy0) {
      const std::uint8_t* p = in.pixel(ix0, iy0);
      // The next output rows read the same columns one and two source rows
      // lower: a diagonal walk that the hardware prefetcher does not follow.
      _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchRows * stride), _MM_HINT_T0);
      __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
      top01 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(t, run01));
      bottom01 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(b, run01));
      if constexpr (C == 4) {
        // 20 bytes are needed: pixels 2 and 3 take theirs from a load at pixel 1.
        t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
        b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 + stride));
      }
      top23 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(t, run23));
      bottom23 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(b, run23));
    } else {
      const std::uint8_t* p[4];
      for (int k = 0; k < 4; ++k)
        p[k] = in.pixel(static_cast<int>((x0 + k * walk.dx) >> 32), static_cast<int>((y0 + k * walk.dy) >> 32));
      top01 = own_taps(p[0], p[1], own);
      bottom01 = own_taps(p[0] + stride, p[1] + stride, own);
      top23 = own_taps(p[2], p[3], own);
      bottom23 = own_taps(p[2] + stride, p[3] + stride, own);
    }
    const __m256i r01 = blend_pair(top01, bottom01, w01);
    const __m256i r23 = blend_pair(top23, bottom23, w23);
    // 16-bit: (p0, p2 | p1, p3); bytes: p0 p2 p0 p2 | p1 p3 p1 p3 (4 bytes each).
    const __m256i words = _mm256_packus_epi32(r01, r23);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i mixed = _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    const __m128i pixels = _mm_shuffle_epi8(mixed, order);
    std::uint8_t* o = out + static_cast<std::size_t>(x) * C;
    if constexpr (C == 3) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), pixels);
      const int tail = _mm_extract_epi32(pixels, 2);
      std::memcpy(o + 8, &tail, 4);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), pixels);
    }
  }
  interior_plain<C>(out, in, walk, x, to);
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

}  // namespace

InteriorRow plain_interior(int channels) {
  switch (channels) {
    case 1: return &interior_plain<1>;
    case 3: return &interior_plain<3>;
    default: return &interior_plain<4>;
  }
}

InteriorRow avx2_interior(int channels) {
#ifdef SCANNER_HAVE_AVX2_KERNELS
  if (!have_avx2()) return nullptr;
  if (channels == 3) return &interior_avx2<3>;
  if (channels == 4) return &interior_avx2<4>;
#endif
  return nullptr;
}

}  // namespace scanner::rotation
