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

// Two output pixels per step, one in each 128-bit half: eight bytes from
// each source row (the pixel and its right neighbour) widen to 16 bits, the
// vertical step blends the rows, a shuffle pairs each channel's left and
// right values and madd blends them horizontally.
template <int C>
__attribute__((target("avx2"))) void interior_avx2(std::uint8_t* out, const Image& in, const Walk& walk, int from,
                                                   int to) {
  const std::size_t stride = in.stride();
  const std::int8_t z = -1;
  // Byte indices of the 16-bit pairs (channel c left, channel c right).
  const __m128i pairs128 = C == 3 ? _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, z, z, z, z)
                                  : _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i pairs = _mm256_broadcastsi128_si256(pairs128);
  const __m256i round = _mm256_set1_epi32(kRound);
  int x = from;
  // The four-byte stores of RGB reach one byte past the pixel: the last
  // pixel of the span is left to the plain loop.
  for (; x + 2 + (C == 3) <= to; x += 2) {
    const std::int64_t ax = walk.x0 + walk.dx * x, ay = walk.y0 + walk.dy * x;
    const std::int64_t bx = ax + walk.dx, by = ay + walk.dy;
    const std::uint8_t* a = in.pixel(static_cast<int>(ax >> 32), static_cast<int>(ay >> 32));
    const std::uint8_t* b = in.pixel(static_cast<int>(bx >> 32), static_cast<int>(by >> 32));
    const __m128i top = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
    const __m128i bottom = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + stride)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + stride)));
    const short afx = static_cast<short>((ax >> kShift) & (kOne - 1)), afy = static_cast<short>((ay >> kShift) & (kOne - 1));
    const short bfx = static_cast<short>((bx >> kShift) & (kOne - 1)), bfy = static_cast<short>((by >> kShift) & (kOne - 1));
    const __m256i fy = _mm256_setr_m128i(_mm_set1_epi16(afy), _mm_set1_epi16(bfy));
    const __m256i fx = _mm256_setr_m128i(_mm_set1_epi32((afx << 16) | (kOne - afx)),
                                         _mm_set1_epi32((bfx << 16) | (kOne - bfx)));
    const __m256i t = _mm256_cvtepu8_epi16(top);
    const __m256i u = _mm256_cvtepu8_epi16(bottom);
    const __m256i v = _mm256_add_epi16(_mm256_slli_epi16(t, kFractionBits),
                                       _mm256_mullo_epi16(_mm256_sub_epi16(u, t), fy));
    const __m256i h = _mm256_madd_epi16(_mm256_shuffle_epi8(v, pairs), fx);
    const __m256i r = _mm256_srli_epi32(_mm256_add_epi32(h, round), 2 * kFractionBits);
    const __m256i words = _mm256_packus_epi32(r, r);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const int pa = _mm256_extract_epi32(bytes, 0), pb = _mm256_extract_epi32(bytes, 4);
    std::uint8_t* o = out + static_cast<std::size_t>(x) * C;
    std::memcpy(o, &pa, 4);
    std::memcpy(o + C, &pb, 4);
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
