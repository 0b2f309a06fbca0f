// The small grey copy the page analyses work on, with its histogram, in one
// pass over the page on both cores.
#include "scanner/image/analysis.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <thread>

#include "scanner/image/mono.h"
#include "scanner/image/parallel.h"
#include "scanner/image/pixel_kernels.h"

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace scanner::analysis {

namespace {

// Sums of `factor` neighbours added to acc. Pairs, the common case (A4 at
// 300 dpi), take sixteen bytes per step.
void add_blocks(std::uint16_t* acc, const std::uint8_t* grey, int width, int factor) {
  int u = 0;
#ifdef __SSE2__
  if (factor == 2) {
    const __m128i low = _mm_set1_epi16(0xff);
    for (; u + 8 <= width; u += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + 2 * u));
      const __m128i pairs = _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
      __m128i* a = reinterpret_cast<__m128i*>(acc + u);
      _mm_storeu_si128(a, _mm_add_epi16(_mm_loadu_si128(a), pairs));
    }
  }
#endif
  for (; u < width; ++u) {
    unsigned sum = 0;
    for (int k = 0; k < factor; ++k) sum += grey[u * factor + k];
    acc[u] = static_cast<std::uint16_t>(acc[u] + sum);
  }
}

constexpr std::size_t kPrefetchBytes = 1024;

// The rounded-up mean of two rows of bytes.
void average_rows(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i + 64 <= n; i += 64) {
    // Two rows at once are two streams; asking for them early keeps the
    // loads from waiting on memory.
    _mm_prefetch(reinterpret_cast<const char*>(a + i + kPrefetchBytes), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + i + kPrefetchBytes), _MM_HINT_T0);
    for (std::size_t j = i; j < i + 64; j += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                       _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j))));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
}

// out = round(acc / count); a shift when count is a power of two.
void divide(std::uint8_t* out, const std::uint16_t* acc, int width, unsigned count) {
  int u = 0;
  const int shift = __builtin_ctz(count);
  if ((count & (count - 1)) == 0) {
#ifdef __SSE2__
    const __m128i half = _mm_set1_epi16(static_cast<short>(count / 2));
    const __m128i bits = _mm_cvtsi32_si128(shift);
    for (; u + 16 <= width; u += 16) {
      const __m128i a = _mm_srl_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + u)), half), bits);
      const __m128i b = _mm_srl_epi16(_mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + u + 8)), half), bits);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + u), _mm_packus_epi16(a, b));
    }
#endif
    for (; u < width; ++u) out[u] = static_cast<std::uint8_t>((acc[u] + count / 2) >> shift);
    return;
  }
  // acc <= 255 * count, so acc * reciprocal stays below 2^24 * 255 / 256.
  const std::uint32_t reciprocal = (65536u + count / 2) / count;
  for (; u < width; ++u) out[u] = static_cast<std::uint8_t>((acc[u] * reciprocal + 32768u) >> 16);
}

// Runs of rows [y0, y1). Sixteen pixels at a time become a mask of ink
// bits, and the runs are read from the mask's changes: most of a page is
// paper, and a line of text changes every few pixels.
void find_runs_in(const GrayPlane& plane, int low, int high, int y0, int y1, std::vector<Run>& runs) {
  auto ink = [low, high](std::uint8_t v) { return v < low || v > high; };
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = plane.row(y);
    int begin = -1;  // of the open run
    int x = 0;
#ifdef __SSE2__
    const __m128i floor = _mm_set1_epi8(static_cast<char>(low));
    const __m128i ceiling = _mm_set1_epi8(static_cast<char>(high));
    for (; x + 16 <= plane.width; x += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      // low <= v <= high exactly where max(v, low) == v == min(v, high).
      const __m128i paper = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, floor), v),
                                          _mm_cmpeq_epi8(_mm_min_epu8(v, ceiling), v));
      const unsigned bits = ~static_cast<unsigned>(_mm_movemask_epi8(paper)) & 0xffffu;
      if (bits == (begin < 0 ? 0u : 0xffffu)) continue;
      for (int at = 0; at < 16;) {
        // The next change: an ink bit when outside a run, a paper bit inside one.
        const unsigned rest = (begin < 0 ? bits : ~bits & 0xffffu) >> at;
        if (rest == 0) break;
        at += __builtin_ctz(rest);
        if (begin < 0) {
          begin = x + at;
        } else {
          runs.push_back({y, begin, x + at});
          begin = -1;
        }
      }
    }
#endif
    for (; x < plane.width; ++x) {
      if (begin < 0 && ink(row[x])) {
        begin = x;
      } else if (begin >= 0 && !ink(row[x])) {
        runs.push_back({y, begin, x});
        begin = -1;
      }
    }
    if (begin >= 0) runs.push_back({y, begin, plane.width});
  }
}

int find_root(std::vector<int>& parent, int i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// Every fourth row is enough for the percentiles the analyses read.
constexpr int kHistogramRowStep = 4;

}  // namespace

GrayPlane reduce_gray(const Image& image, const Box& box, int factor, int rows) {
  GrayPlane plane;
  factor = std::clamp(factor, 1, 16);
  rows = std::clamp(rows, 1, factor);
  plane.width = std::max(0, box.width() / factor);
  plane.height = std::max(0, box.height() / factor);
  if (plane.width == 0 || plane.height == 0) return plane;
  plane.pixels.resize(static_cast<std::size_t>(plane.width) * plane.height);

  // 1-bit rows are unpacked to grey first, a byte per pixel.
  const bool mono = image.is_mono();
  const int ch = image.channels();
  const int span = plane.width * factor;  // source columns read per row
  // An even number of rows is averaged in pairs before the grey conversion,
  // which halves the costly part.
  const bool pairs = rows % 2 == 0;
  const int grey_rows = pairs ? rows / 2 : rows;
  const unsigned count = static_cast<unsigned>(factor * grey_rows);
  const std::size_t row_bytes = static_cast<std::size_t>(span) * ch;
  std::mutex lock;
  const std::size_t work = row_bytes * static_cast<std::size_t>(plane.height) * rows;
  parallel_rows(plane.height, work, [&](int y0, int y1) {
    std::vector<std::uint8_t> grey(ch == 1 ? 0 : static_cast<std::size_t>(span));
    std::vector<std::uint8_t> bits(mono ? static_cast<std::size_t>(span) * (pairs ? 2 : 1) : 0);
    std::vector<std::uint8_t> mean(pairs ? row_bytes : 0);
    std::vector<std::uint16_t> acc(static_cast<std::size_t>(plane.width));
    Histogram histogram{};
    for (int y = y0; y < y1; ++y) {
      std::fill(acc.begin(), acc.end(), std::uint16_t{0});
      for (int r = 0; r < rows; r += pairs ? 2 : 1) {
        const int sy = box.top + y * factor + r;
        const std::uint8_t* src = image.pixel(box.left, sy);
        const std::uint8_t* next = src + image.stride();
        if (mono) {
          unpack_mono_row(bits.data(), image.row(sy), box.left, span);
          if (pairs) unpack_mono_row(bits.data() + span, image.row(sy + 1), box.left, span);
          src = bits.data();
          next = src + span;
        }
        if (pairs) {
          average_rows(mean.data(), src, next, row_bytes);
          src = mean.data();
        }
        if (ch != 1) {
          kernels::luma_row(grey.data(), src, span, ch);
          src = grey.data();
        }
        add_blocks(acc.data(), src, plane.width, factor);
      }
      std::uint8_t* out = plane.pixels.data() + static_cast<std::size_t>(y) * plane.width;
      divide(out, acc.data(), plane.width, count);
      if (y % kHistogramRowStep == 0 || plane.height < 16 * kHistogramRowStep)
        for (int u = 0; u < plane.width; ++u) ++histogram[out[u]];
    }
    std::lock_guard guard(lock);
    for (int v = 0; v < 256; ++v) plane.histogram[v] += histogram[v];
  });
  return plane;
}

int percentile(const Histogram& histogram, double share) {
  std::uint64_t total = 0;
  for (std::uint32_t n : histogram) total += n;
  const double wanted = share * static_cast<double>(total);
  std::uint64_t seen = 0;
  for (int v = 0; v < 256; ++v) {
    seen += histogram[v];
    if (static_cast<double>(seen) > wanted) return v;
  }
  return 255;
}

std::vector<Run> find_runs(const GrayPlane& plane, int low, int high) {
  low = std::clamp(low, 0, 255);
  high = std::clamp(high, 0, 255);
  std::vector<Run> runs;
  if (plane.width == 0 || plane.height == 0) return runs;
  if (low == 0 && high == 255) return runs;  // nothing can be ink
  // Bands on both cores, joined in row order.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::vector<Run>> bands(std::min<unsigned>(cores, 8));
  const int count = static_cast<int>(bands.size());
  const int band_rows = (plane.height + count - 1) / count;
  parallel_rows(count, plane.pixels.size(), [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b)
      find_runs_in(plane, low, high, b * band_rows,
                   std::min(plane.height, (b + 1) * band_rows), bands[static_cast<std::size_t>(b)]);
  });
  for (auto& band : bands) runs.insert(runs.end(), band.begin(), band.end());
  return runs;
}

int join_runs(const std::vector<Run>& runs, std::vector<int>& mark_of) {
  std::vector<int> parent(runs.size());
  std::iota(parent.begin(), parent.end(), 0);
  // Runs of a row are in column order, so one pass over the row above
  // serves the whole row: a run above that ends before this one begins
  // cannot reach the ones further right either.
  std::size_t above = 0, above_end = 0;  // the previous row's runs
  for (std::size_t row_start = 0; row_start < runs.size();) {
    const int row = runs[row_start].row;
    std::size_t row_end = row_start;
    while (row_end < runs.size() && runs[row_end].row == row) ++row_end;
    if (above == above_end || runs[above].row != row - 1) above = above_end = row_start;
    for (std::size_t i = row_start, j = above; i < row_end; ++i) {
      const Run& r = runs[i];
      while (j < above_end && runs[j].end < r.begin) ++j;
      for (std::size_t k = j; k < above_end && runs[k].begin <= r.end; ++k) {
        const int a = find_root(parent, static_cast<int>(i)), b = find_root(parent, static_cast<int>(k));
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
    above = row_start;
    above_end = row_end;
    row_start = row_end;
  }
  // Roots come before their members, so one pass numbers the marks.
  mark_of.assign(runs.size(), 0);
  int count = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const int root = find_root(parent, static_cast<int>(i));
    mark_of[i] = root == static_cast<int>(i) ? count++ : mark_of[static_cast<std::size_t>(root)];
  }
  return count;
}

void add_u16(std::uint16_t* out, const std::uint16_t* in, int n) {
  int i = 0;
#ifdef __SSE2__
  for (; i + 8 <= n; i += 8) {
    __m128i* o = reinterpret_cast<__m128i*>(out + i);
    _mm_storeu_si128(o, _mm_add_epi16(_mm_loadu_si128(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint16_t>(out[i] + in[i]);
}

}  // namespace scanner::analysis
