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

// Two output pixels from their taps: `top` and `bottom` hold, per 128-bit
// half, one pixel's (left, right) values of each channel as 16-bit pairs;
// `wx` that pixel's (128 - fx, fx) as 16-bit pairs, `wy` its fy in every
// 16-bit lane. Returns each pixel's channels in the 32-bit lanes of its half.
__attribute__((target("avx2"), always_inline)) inline __m256i blend_pair(__m256i top, __m256i bottom, __m256i wx,
                                                                         __m256i wy) {
  const __m256i v =
      _mm256_add_epi16(_mm256_slli_epi16(top, kFractionBits), _mm256_mullo_epi16(_mm256_sub_epi16(bottom, top), wy));
  const __m256i h = _mm256_madd_epi16(v, wx);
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

// Byte indices of (left, right) per channel of pixels 0 and 1 (run01) and 2
// and 3 (run23) of a run of four, within one 16-byte load (RGB), or within
// the loads at the run's first and second pixel (RGBA); `own` the same for
// one pixel's own eight bytes (it and its right neighbour); `order` puts the
// packed results (pixels 0 and 2 in the low half, 1 and 3 in the high half)
// back in pixel order.
template <int C>
struct Shuffles {
  static constexpr std::int8_t z = -1;
  __m128i run01 = C == 3 ? _mm_setr_epi8(0, 3, 1, 4, 2, 5, z, z, 3, 6, 4, 7, 5, 8, z, z)
                         : _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 5, 9, 6, 10, 7, 11);
  __m128i run23 = C == 3 ? _mm_setr_epi8(6, 9, 7, 10, 8, 11, z, z, 9, 12, 10, 13, 11, 14, z, z)
                         : _mm_setr_epi8(4, 8, 5, 9, 6, 10, 7, 11, 8, 12, 9, 13, 10, 14, 11, 15);
  __m128i own = C == 3 ? _mm_setr_epi8(0, 3, 1, 4, 2, 5, z, z, 8, 11, 9, 12, 10, 13, z, z)
                       : _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  __m128i order = C == 3 ? _mm_setr_epi8(0, 1, 2, 8, 9, 10, 4, 5, 6, 12, 13, 14, z, z, z, z)
                         : _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
};

// Four output pixels starting at x, with their weights in pair order. Where
// the four read one pair of source rows at consecutive columns (the common
// case for the small angles of straightening: the source row changes every
// 1 / sin(angle) pixels), one 16-byte load per source row holds all their
// taps and a shuffle sorts them into (left, right) pairs per channel;
// elsewhere each pixel loads its own taps.
template <int C>
__attribute__((target("avx2"), always_inline)) inline void four_pixels(std::uint8_t* out, const Image& in,
                                                                       const Walk& walk, int x, const __m256i wx[2],
                                                                       const __m256i wy[2], const Shuffles<C>& m) {
  const std::size_t stride = in.stride();
  const std::int64_t x0 = walk.x0 + walk.dx * x, y0 = walk.y0 + walk.dy * x;
  const int ix0 = static_cast<int>(x0 >> 32), iy0 = static_cast<int>(y0 >> 32);
  __m256i top01, bottom01, top23, bottom23;
  if (static_cast<int>((x0 + 3 * walk.dx) >> 32) == ix0 + 3 && static_cast<int>((y0 + 3 * walk.dy) >> 32) == iy0) {
    const std::uint8_t* p = in.pixel(ix0, iy0);
    // The next output rows read the same columns one and two source rows
    // lower: a diagonal walk that the hardware prefetcher does not follow.
    _mm_prefetch(reinterpret_cast<const char*>(p + kPrefetchRows * stride), _MM_HINT_T0);
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
    top01 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(t, m.run01));
    bottom01 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(b, m.run01));
    if constexpr (C == 4) {
      // 20 bytes are needed: pixels 2 and 3 take theirs from a load at pixel 1.
      t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
      b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 + stride));
    }
    top23 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(t, m.run23));
    bottom23 = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(b, m.run23));
  } else {
    const std::uint8_t* p[4];
    for (int k = 0; k < 4; ++k)
      p[k] = in.pixel(static_cast<int>((x0 + k * walk.dx) >> 32), static_cast<int>((y0 + k * walk.dy) >> 32));
    top01 = own_taps(p[0], p[1], m.own);
    bottom01 = own_taps(p[0] + stride, p[1] + stride, m.own);
    top23 = own_taps(p[2], p[3], m.own);
    bottom23 = own_taps(p[2] + stride, p[3] + stride, m.own);
  }
  const __m256i r01 = blend_pair(top01, bottom01, wx[0], wy[0]);
  const __m256i r23 = blend_pair(top23, bottom23, wx[1], wy[1]);
  // 16-bit: (p0, p2 | p1, p3); bytes: p0 p2 p0 p2 | p1 p3 p1 p3 (4 bytes each).
  const __m256i words = _mm256_packus_epi32(r01, r23);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m128i mixed = _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
  const __m128i pixels = _mm_shuffle_epi8(mixed, m.order);
  std::uint8_t* o = out + static_cast<std::size_t>(x) * C;
  if constexpr (C == 3) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), pixels);
    const int tail = _mm_extract_epi32(pixels, 2);
    std::memcpy(o + 8, &tail, 4);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), pixels);
  }
}

// Eight output pixels per step, as two runs of four. The weights of all
// eight come from the positions' fractions, which wrap around with the low
// 32 bits of the walk: eight 32-bit lanes step by 8 dx at once.
template <int C>
__attribute__((target("avx2"))) void interior_avx2(std::uint8_t* out, const Image& in, const Walk& walk, int from,
                                                   int to) {
  const Shuffles<C> m;
  const auto low = [](std::int64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); };
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i fx_step = _mm256_set1_epi32(low(walk.dx * 8)), fy_step = _mm256_set1_epi32(low(walk.dy * 8));
  __m256i fx_pos = _mm256_add_epi32(_mm256_set1_epi32(low(walk.x0 + walk.dx * from)),
                                    _mm256_mullo_epi32(lanes, _mm256_set1_epi32(low(walk.dx))));
  __m256i fy_pos = _mm256_add_epi32(_mm256_set1_epi32(low(walk.y0 + walk.dy * from)),
                                    _mm256_mullo_epi32(lanes, _mm256_set1_epi32(low(walk.dy))));
  const __m256i one = _mm256_set1_epi32(kOne);
  // Lanes (k, k, k, k, k + 1, k + 1, k + 1, k + 1) for the pairs 01, 23, 45, 67.
  const __m256i pair[4] = {_mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3),
                           _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7)};
  int x = from;
  // The last pixel is left to the plain loop: RGB's four-byte store reaches
  // one byte past each pixel.
  for (; x + 8 + (C == 3) <= to; x += 8) {
    const __m256i fx = _mm256_srli_epi32(fx_pos, 32 - kFractionBits);
    const __m256i fy = _mm256_srli_epi32(fy_pos, 32 - kFractionBits);
    fx_pos = _mm256_add_epi32(fx_pos, fx_step);
    fy_pos = _mm256_add_epi32(fy_pos, fy_step);
    const __m256i wx8 = _mm256_or_si256(_mm256_slli_epi32(fx, 16), _mm256_sub_epi32(one, fx));
    const __m256i wy8 = _mm256_or_si256(_mm256_slli_epi32(fy, 16), fy);
    __m256i wx[4], wy[4];
    for (int k = 0; k < 4; ++k) {
      wx[k] = _mm256_permutevar8x32_epi32(wx8, pair[k]);
      wy[k] = _mm256_permutevar8x32_epi32(wy8, pair[k]);
    }
    four_pixels<C>(out, in, walk, x, wx, wy, m);
    four_pixels<C>(out, in, walk, x + 4, wx + 2, wy + 2, m);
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
