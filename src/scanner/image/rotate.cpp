// Quarter turns, lossless. Each returns a new image with width and height
// swapped. The copy walks tiles of 32 source rows by 128 source columns
// (measured best on 1200 dpi pages): within a tile the source rows are read
// in order and the output rows written stay in the cache. RGB and RGBA move
// 4 x 4 pixel blocks with vector transposes where the processor has AVX2,
// grey 8 x 8 blocks with SSE2, 1-bit 8 x 8 blocks of bits in one word.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SCANNER_HAVE_AVX2_KERNELS 1
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/image/rotate_kernels.h"

namespace scanner {

namespace {

constexpr int kTileRows = 32;
constexpr int kTileColumns = 128;

// out(x', y') = in(sx, sy) where, for a clockwise turn, sx = y' and
// sy = h - 1 - x'; counter-clockwise, sx = w - 1 - y' and sy = x'. So a band
// of output rows is a band of source columns.
template <bool Clockwise>
struct Turn {
  int w, h;
  int output_row(int sx) const { return Clockwise ? sx : w - 1 - sx; }
  int output_column(int sy) const { return Clockwise ? h - 1 - sy : sy; }
  // Source columns [sx0, sx1) of output rows [oy0, oy1).
  int first_column(int oy0, int oy1) const { return Clockwise ? oy0 : w - oy1; }
  int end_column(int oy0, int oy1) const { return Clockwise ? oy1 : w - oy0; }
};

// Pixel by pixel over source rows [sy0, sy1) and columns [sx0, sx1).
template <int C, bool Clockwise>
void turn_region(std::uint8_t* out, const Image& in, int sy0, int sy1, int sx0, int sx1) {
  const Turn<Clockwise> t{in.width(), in.height()};
  const std::size_t out_stride = static_cast<std::size_t>(in.height()) * C;
  for (int sy = sy0; sy < sy1; ++sy) {
    const std::uint8_t* row = in.row(sy);
    std::uint8_t* column = out + static_cast<std::size_t>(t.output_column(sy)) * C;
    for (int sx = sx0; sx < sx1; ++sx)
      std::memcpy(column + out_stride * static_cast<std::size_t>(t.output_row(sx)),
                  row + static_cast<std::size_t>(sx) * C, C);
  }
}

template <int C, bool Clockwise>
void turn_band_plain(std::uint8_t* out, const Image& in, int oy0, int oy1) {
  const Turn<Clockwise> t{in.width(), in.height()};
  const int sx0 = t.first_column(oy0, oy1), sx1 = t.end_column(oy0, oy1);
  for (int ty = 0; ty < in.height(); ty += kTileRows)
    for (int tx = sx0; tx < sx1; tx += kTileColumns)
      turn_region<C, Clockwise>(out, in, ty, std::min(ty + kTileRows, in.height()), tx,
                                std::min(tx + kTileColumns, sx1));
}

#ifdef SCANNER_HAVE_AVX2_KERNELS
// Four source rows at a time: a 4 x 4 block is loaded as four rows of four
// pixels (RGB widened to four bytes), transposed as 32-bit lanes, and each
// transposed row is stored as four pixels of one output row. Clockwise, the
// four source rows land right to left.
template <int C, bool Clockwise>
__attribute__((target("avx2"))) void turn_band_avx2(std::uint8_t* out, const Image& in, int oy0, int oy1) {
  const Turn<Clockwise> t{in.width(), in.height()};
  const int w = in.width();
  const int h = in.height();
  const std::size_t in_stride = in.stride();
  const std::size_t out_stride = static_cast<std::size_t>(h) * C;
  const std::int8_t z = -1;
  const __m128i widen = _mm_setr_epi8(0, 1, 2, z, 3, 4, 5, z, 6, 7, 8, z, 9, 10, 11, z);
  const __m128i narrow = Clockwise ? _mm_setr_epi8(12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2, z, z, z, z)
                                   : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, z, z, z, z);
  // 16-byte loads of four RGB pixels read 4 bytes more: two spare pixels
  // after the block keep them inside the row.
  const int vector_end = C == 3 ? w - 2 : w;
  const int sx0 = t.first_column(oy0, oy1), sx1 = t.end_column(oy0, oy1);

  for (int ty = 0; ty < h; ty += kTileRows) {
    const int ty1 = std::min(ty + kTileRows, h);
    for (int tx = sx0; tx < sx1; tx += kTileColumns) {
      const int tx1 = std::min(tx + kTileColumns, sx1);
      int sy = ty;
      for (; sy + 4 <= ty1; sy += 4) {
        const std::uint8_t* p = in.row(sy);
        // Leftmost output column of the four source rows.
        const std::size_t column = static_cast<std::size_t>(Clockwise ? h - 4 - sy : sy) * C;
        int sx = tx;
        for (; sx + 4 <= tx1 && sx + 4 <= vector_end; sx += 4) {
          const std::uint8_t* s = p + static_cast<std::size_t>(sx) * C;
          __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
          __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + in_stride));
          __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * in_stride));
          __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * in_stride));
          if constexpr (C == 3) {
            r0 = _mm_shuffle_epi8(r0, widen);
            r1 = _mm_shuffle_epi8(r1, widen);
            r2 = _mm_shuffle_epi8(r2, widen);
            r3 = _mm_shuffle_epi8(r3, widen);
          }
          const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
          const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
          const __m128i cols[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                   _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
          for (int i = 0; i < 4; ++i) {
            std::uint8_t* d = out + out_stride * static_cast<std::size_t>(t.output_row(sx + i)) + column;
            if constexpr (C == 3) {
              const __m128i v = _mm_shuffle_epi8(cols[i], narrow);
              _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
              const int tail = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
              std::memcpy(d + 8, &tail, 4);
            } else {
              const __m128i v = Clockwise ? _mm_shuffle_epi32(cols[i], _MM_SHUFFLE(0, 1, 2, 3)) : cols[i];
              _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
            }
          }
        }
        turn_region<C, Clockwise>(out, in, sy, sy + 4, sx, tx1);
      }
      turn_region<C, Clockwise>(out, in, sy, ty1, tx, tx1);
    }
  }
}
#endif

#ifdef __SSE2__
// Grey: 8 x 8 blocks, eight source rows of eight bytes transposed with three
// rounds of unpacks. Clockwise feeds the rows bottom up, which reverses each
// output row as the turn needs.
template <bool Clockwise>
void turn_band_gray_sse2(std::uint8_t* out, const Image& in, int oy0, int oy1) {
  const Turn<Clockwise> t{in.width(), in.height()};
  const int h = in.height();
  const std::size_t in_stride = in.stride();
  const std::size_t out_stride = static_cast<std::size_t>(h);
  const int sx0 = t.first_column(oy0, oy1), sx1 = t.end_column(oy0, oy1);
  for (int ty = 0; ty < h; ty += kTileRows) {
    const int ty1 = std::min(ty + kTileRows, h);
    for (int tx = sx0; tx < sx1; tx += kTileColumns) {
      const int tx1 = std::min(tx + kTileColumns, sx1);
      int sy = ty;
      for (; sy + 8 <= ty1; sy += 8) {
        const std::uint8_t* p = in.row(sy);
        const std::size_t column = static_cast<std::size_t>(Clockwise ? h - 8 - sy : sy);
        int sx = tx;
        for (; sx + 8 <= tx1; sx += 8) {
          __m128i r[8];
          for (int j = 0; j < 8; ++j)
            r[j] = _mm_loadl_epi64(
                reinterpret_cast<const __m128i*>(p + in_stride * static_cast<std::size_t>(Clockwise ? 7 - j : j) + sx));
          const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpacklo_epi8(r[2], r[3]);
          const __m128i a2 = _mm_unpacklo_epi8(r[4], r[5]), a3 = _mm_unpacklo_epi8(r[6], r[7]);
          const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
          const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
          const __m128i pairs[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                                    _mm_unpackhi_epi32(b1, b3)};  // source columns (0, 1), (2, 3), ...
          for (int i = 0; i < 8; i += 2) {
            const __m128i v = pairs[i / 2];
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + out_stride * static_cast<std::size_t>(t.output_row(sx + i)) + column), v);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + out_stride * static_cast<std::size_t>(t.output_row(sx + i + 1)) + column),
                             _mm_unpackhi_epi64(v, v));
          }
        }
        turn_region<1, Clockwise>(out, in, sy, sy + 8, sx, tx1);
      }
      turn_region<1, Clockwise>(out, in, sy, ty1, tx, tx1);
    }
  }
}
#endif

template <int C>
rotate::Kernels plain_pair() {
  return {turn_band_plain<C, true>, turn_band_plain<C, false>};
}

rotate::Kernels kernels_for(PixelKind kind) {
  rotate::Kernels k;
  return rotate::vector_kernels(kind, k) ? k : rotate::plain_kernels(kind);
}

// 1-bit: 8 x 8 blocks of bits. Row i of a block is byte 7 - i of a word
// (row 0 in the high byte), column j its bit 7 - j; three rounds of swaps
// transpose it (Hacker's Delight, 7-3).
std::uint64_t transpose8(std::uint64_t x) {
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Groups of eight output columns handled per pass over a byte column, so
// the source rows they read stay in the cache.
constexpr int kMonoGroups = 32;

// Output byte g of an output row holds output columns 8g..8g+7, that is
// source rows sy = h - 1 - 8g - i clockwise and sy = 8g + i counter-
// clockwise (i = 0..7, most significant bit first). Source rows outside
// the image give 0, which is exactly the padding the output row needs.
template <bool Clockwise>
void turn_band_mono(std::uint8_t* out, const Image& in, int oy0, int oy1) {
  const Turn<Clockwise> t{in.width(), in.height()};
  const int h = in.height();
  const std::size_t out_stride = row_bytes_of(PixelKind::Mono1, h);
  const int groups = static_cast<int>(out_stride);
  const int sx0 = t.first_column(oy0, oy1), sx1 = t.end_column(oy0, oy1);
  // Rows outside the image read from a row of zeros.
  const std::vector<std::uint8_t> zeros(in.stride(), 0);
  const std::uint8_t* rows[8 * kMonoGroups];
  for (int g0 = 0; g0 < groups; g0 += kMonoGroups) {
    const int g1 = std::min(groups, g0 + kMonoGroups);
    for (int k = 0; k < 8 * (g1 - g0); ++k) {
      const int g = g0 + k / 8, i = k % 8;
      const int sy = Clockwise ? h - 1 - 8 * g - i : 8 * g + i;
      rows[k] = sy >= 0 && sy < h ? in.row(sy) : zeros.data();
    }
    for (int bx = sx0 / 8; bx * 8 < sx1; ++bx) {
      for (int g = g0; g < g1; ++g) {
        const std::uint8_t* const* r = rows + 8 * (g - g0);
        std::uint64_t block = 0;
        for (int i = 0; i < 8; ++i) block |= std::uint64_t{r[i][bx]} << (8 * (7 - i));
        block = transpose8(block);
        for (int j = 0; j < 8; ++j) {
          const int sx = 8 * bx + j;
          if (sx < sx0 || sx >= sx1) continue;  // another band's row, or padding
          out[out_stride * static_cast<std::size_t>(t.output_row(sx)) + static_cast<std::size_t>(g)] =
              static_cast<std::uint8_t>(block >> (8 * (7 - j)));
        }
      }
    }
  }
}

template <bool Clockwise>
ImagePtr turn(const ImagePtr& image) {
  const Image& in = *image;
  const rotate::Kernels kernels = kernels_for(in.kind());
  const rotate::BandFn band = Clockwise ? kernels.clockwise : kernels.counter_clockwise;
  // The turned image's rows: in.width() of them, each in.height() wide
  // (for 1-bit images not the same bytes as before the turn).
  const std::size_t out_bytes = row_bytes_of(in.kind(), in.height()) * static_cast<std::size_t>(in.width());
  PixelBuffer pixels = alloc_pixels(out_bytes);
  std::uint8_t* out = pixels.get();
  parallel_rows(in.width(), std::max(out_bytes, in.size_bytes()), [&](int y0, int y1) { band(out, in, y0, y1); });
  return Image::wrap(in.height(), in.width(), in.kind(), std::move(pixels));
}

}  // namespace

namespace rotate {

Kernels plain_kernels(PixelKind kind) {
  switch (kind) {
    case PixelKind::Gray8: return plain_pair<1>();
    case PixelKind::RGB8: return plain_pair<3>();
    case PixelKind::RGBA8: break;
    case PixelKind::Mono1: return {turn_band_mono<true>, turn_band_mono<false>};
  }
  return plain_pair<4>();
}

bool vector_kernels(PixelKind kind, Kernels& out) {
#ifdef __SSE2__
  if (kind == PixelKind::Gray8) {
    out = {turn_band_gray_sse2<true>, turn_band_gray_sse2<false>};
    return true;
  }
#endif
#ifdef SCANNER_HAVE_AVX2_KERNELS
  if ((kind == PixelKind::RGB8 || kind == PixelKind::RGBA8) && __builtin_cpu_supports("avx2")) {
    if (kind == PixelKind::RGB8) out = {turn_band_avx2<3, true>, turn_band_avx2<3, false>};
    else out = {turn_band_avx2<4, true>, turn_band_avx2<4, false>};
    return true;
  }
#endif
  (void)kind;
  (void)out;
  return false;
}

}  // namespace rotate

ImagePtr rotate_cw(const ImagePtr& image) { return turn<true>(image); }
ImagePtr rotate_ccw(const ImagePtr& image) { return turn<false>(image); }

}  // namespace scanner
