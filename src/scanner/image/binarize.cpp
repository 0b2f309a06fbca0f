// Sauvola binarisation at two window sizes with sliding window sums, in row
// bands on every core.
//
// Each band keeps, per column and per window, the sum and the sum of squares of the grey
// over the window's rows, updated by one row in and one row out per output
// row; a running sum along the row then gives the window's totals. Grey is
// taken as v - 128 so that squares fit 16 bits and column sums 32 bits, and
// the window totals are exact integers until they become floats for the
// threshold test. The test itself needs no division per pixel: 1 / n comes
// from a table per column and one factor per row.
#include "scanner/image/binarize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SCANNER_HAVE_AVX2_KERNELS 1
#endif

#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/image/pixel_kernels.h"

namespace scanner {

namespace {

constexpr float kRange = 128.0f;  // Sauvola's R: the largest deviation of 8-bit grey
// The large window: half an inch each way against a twentieth.
constexpr int kLargeWindow = kBinarizeLargeWindow;
constexpr double kLargeK = kBinarizeLargeK;

// Bit order of _mm256_movemask_ps (first pixel in bit 0) to ours (first
// pixel in bit 7).
constexpr std::array<std::uint8_t, 256> make_reverse() {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    int r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= 0x80 >> i;
    table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kReverse = make_reverse();

// What one band needs per column.
struct Columns {
  std::vector<std::int32_t> sum, squares;  // over the window's rows, grey - 128
  std::vector<float> s, q;                 // window totals of the current row
  explicit Columns(int w)
      : sum(static_cast<std::size_t>(w)), squares(static_cast<std::size_t>(w)), s(static_cast<std::size_t>(w)),
        q(static_cast<std::size_t>(w)) {}
};

// Adds row `in` to the column sums (sign +1) or takes it away (-1).
void column_update_plain(Columns& c, const std::uint8_t* in, int w, int sign, int from) {
  for (int x = from; x < w; ++x) {
    const int v = in[x] - 128;
    c.sum[static_cast<std::size_t>(x)] += sign * v;
    c.squares[static_cast<std::size_t>(x)] += sign * v * v;
  }
}

// One row in and one out at once.
void column_slide_plain(Columns& c, const std::uint8_t* add, const std::uint8_t* sub, int w, int from) {
  for (int x = from; x < w; ++x) {
    const int a = add[x] - 128, b = sub[x] - 128;
    c.sum[static_cast<std::size_t>(x)] += a - b;
    c.squares[static_cast<std::size_t>(x)] += a * a - b * b;
  }
}

// Running window totals along the row: columns [x - r, x + r] inside it.
void row_totals(Columns& c, int w, int r) {
  const std::int32_t* sum = c.sum.data();
  const std::int32_t* sq = c.squares.data();
  std::int64_t s = 0, q = 0;
  for (int x = 0; x < std::min(r, w); ++x) {
    s += sum[x];
    q += sq[x];
  }
  int x = 0;
  for (; x < w && x - r - 1 < 0; ++x) {  // the window still grows
    if (x + r < w) {
      s += sum[x + r];
      q += sq[x + r];
    }
    c.s[static_cast<std::size_t>(x)] = static_cast<float>(s);
    c.q[static_cast<std::size_t>(x)] = static_cast<float>(q);
  }
  for (; x + r < w; ++x) {  // it slides
    s += sum[x + r] - sum[x - r - 1];
    q += sq[x + r] - sq[x - r - 1];
    c.s[static_cast<std::size_t>(x)] = static_cast<float>(s);
    c.q[static_cast<std::size_t>(x)] = static_cast<float>(q);
  }
  for (; x < w; ++x) {  // it shrinks
    s -= sum[x - r - 1];
    q -= sq[x - r - 1];
    c.s[static_cast<std::size_t>(x)] = static_cast<float>(s);
    c.q[static_cast<std::size_t>(x)] = static_cast<float>(q);
  }
}

struct Threshold {
  float one_minus_k, k_over_range;
  // mean * ((1 - k) + k / R * sd) of a window's sums.
  float at(float s, float q, float inv_n) const {
    const float m = s * inv_n;
    const float var = std::max(q * inv_n - m * m, 0.0f);
    // Rounding of 1 / n must not push a black page's mean below 0.
    return std::max(m + 128.0f, 0.0f) * (one_minus_k + k_over_range * std::sqrt(var));
  }
};

// One window size: its sums and its rule.
struct Scale {
  int r;
  Threshold rule;
  const float* inv_cols;  // 1 / the window's width, per column
};

// White where the pixel is above the thresholds of both windows.
void threshold_row_plain(std::uint8_t* out, const std::uint8_t* in, const Columns& a, const Columns& b,
                         const Scale& small, const Scale& large, float rows_a, float rows_b, int w, int from) {
  for (int x = from; x < w; x += 8) {
    std::uint8_t bits = 0;
    for (int i = 0; i < 8 && x + i < w; ++i) {
      const std::size_t at = static_cast<std::size_t>(x + i);
      const float t = std::max(small.rule.at(a.s[at], a.q[at], rows_a * small.inv_cols[at]),
                               large.rule.at(b.s[at], b.q[at], rows_b * large.inv_cols[at]));
      if (in[at] > t) bits |= static_cast<std::uint8_t>(0x80 >> i);
    }
    out[x / 8] = bits;
  }
}

#ifdef SCANNER_HAVE_AVX2_KERNELS
__attribute__((target("avx2"))) void column_slide_avx2(Columns& c, const std::uint8_t* add, const std::uint8_t* sub,
                                                       int w, int sign_of_sub) {
  const __m256i bias = _mm256_set1_epi16(128);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m256i a = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(add + x))), bias);
    __m256i b = _mm256_setzero_si256();
    if (sub != nullptr)
      b = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + x))), bias);
    // |a|, |b| <= 128, so each difference and each square fits 16 bits.
    __m256i ds = _mm256_sub_epi16(a, b);
    __m256i dq = _mm256_sub_epi16(_mm256_mullo_epi16(a, a), _mm256_mullo_epi16(b, b));
    if (sign_of_sub < 0) {  // taking a row away
      ds = _mm256_sub_epi16(_mm256_setzero_si256(), ds);
      dq = _mm256_sub_epi16(_mm256_setzero_si256(), dq);
    }
    auto* ps = reinterpret_cast<__m256i*>(c.sum.data() + x);
    auto* pq = reinterpret_cast<__m256i*>(c.squares.data() + x);
    _mm256_storeu_si256(ps, _mm256_add_epi32(_mm256_loadu_si256(ps), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(ds))));
    _mm256_storeu_si256(ps + 1, _mm256_add_epi32(_mm256_loadu_si256(ps + 1),
                                                 _mm256_cvtepi16_epi32(_mm256_extracti128_si256(ds, 1))));
    _mm256_storeu_si256(pq, _mm256_add_epi32(_mm256_loadu_si256(pq), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(dq))));
    _mm256_storeu_si256(pq + 1, _mm256_add_epi32(_mm256_loadu_si256(pq + 1),
                                                 _mm256_cvtepi16_epi32(_mm256_extracti128_si256(dq, 1))));
  }
  if (sub == nullptr)
    column_update_plain(c, add, w, sign_of_sub, x);
  else
    column_slide_plain(c, add, sub, w, x);
}

// The threshold of one window for eight pixels.
__attribute__((target("avx2"))) inline __m256 threshold_avx2(const Columns& c, const Scale& scale, __m256 rows, int x) {
  const __m256 inv_n = _mm256_mul_ps(rows, _mm256_loadu_ps(scale.inv_cols + x));
  const __m256 m = _mm256_mul_ps(_mm256_loadu_ps(c.s.data() + x), inv_n);
  const __m256 var = _mm256_max_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_loadu_ps(c.q.data() + x), inv_n), _mm256_mul_ps(m, m)),
                                   _mm256_setzero_ps());
  return _mm256_mul_ps(_mm256_max_ps(_mm256_add_ps(m, _mm256_set1_ps(128.0f)), _mm256_setzero_ps()),
                       _mm256_add_ps(_mm256_set1_ps(scale.rule.one_minus_k),
                                     _mm256_mul_ps(_mm256_set1_ps(scale.rule.k_over_range), _mm256_sqrt_ps(var))));
}

__attribute__((target("avx2"))) void threshold_row_avx2(std::uint8_t* out, const std::uint8_t* in, const Columns& a,
                                                        const Columns& b, const Scale& small, const Scale& large,
                                                        float rows_a, float rows_b, int w) {
  const __m256 ra = _mm256_set1_ps(rows_a), rb = _mm256_set1_ps(rows_b);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256 t = _mm256_max_ps(threshold_avx2(a, small, ra, x), threshold_avx2(b, large, rb, x));
    const __m256 p = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x))));
    out[x / 8] = kReverse[static_cast<std::size_t>(_mm256_movemask_ps(_mm256_cmp_ps(p, t, _CMP_GT_OQ)))];
  }
  if (x < w) threshold_row_plain(out, in, a, b, small, large, rows_a, rows_b, w, x);
}
#endif

// sign +1 adds `add`; with `sub`, slides the window; sign -1 without `sub` takes `add` away.
void column_change(Columns& c, const std::uint8_t* add, const std::uint8_t* sub, int w, int sign) {
#ifdef SCANNER_HAVE_AVX2_KERNELS
  if (kernels::have_avx2()) return column_slide_avx2(c, add, sub, w, sign);
#endif
  if (sub == nullptr)
    column_update_plain(c, add, w, sign, 0);
  else
    column_slide_plain(c, add, sub, w, 0);
}

void threshold_row(std::uint8_t* out, const std::uint8_t* in, const Columns& a, const Columns& b, const Scale& small,
                   const Scale& large, float rows_a, float rows_b, int w) {
#ifdef SCANNER_HAVE_AVX2_KERNELS
  if (kernels::have_avx2()) return threshold_row_avx2(out, in, a, b, small, large, rows_a, rows_b, w);
#endif
  threshold_row_plain(out, in, a, b, small, large, rows_a, rows_b, w, 0);
}

std::vector<float> inverse_widths(int w, int r) {
  std::vector<float> inv(static_cast<std::size_t>(std::max(w, 0)));
  for (int x = 0; x < w; ++x)
    inv[static_cast<std::size_t>(x)] = 1.0f / static_cast<float>(std::min(w - 1, x + r) - std::max(0, x - r) + 1);
  return inv;
}

// Keeps a band's column sums on the window of the current row.
class Window {
 public:
  Window(const Image& grey, int r, int y0) : grey_(grey), r_(r), c_(grey.width()) {
    const int h = grey.height();
    for (int y = std::max(0, y0 - r); y <= std::min(h - 1, y0 + r); ++y) column_change(c_, grey.row(y), nullptr, grey.width(), +1);
  }
  const Columns& columns() const { return c_; }
  // 1 / the number of rows in row y's window.
  float inv_rows(int y) const {
    const int h = grey_.height();
    return 1.0f / static_cast<float>(std::min(h - 1, y + r_) - std::max(0, y - r_) + 1);
  }
  void totals() { row_totals(c_, grey_.width(), r_); }
  // From row y's window to row y + 1's: it gains row y + 1 + r, loses row y - r.
  void next(int y) {
    const int h = grey_.height(), w = grey_.width();
    const int in_row = y + 1 + r_, out_row = y - r_;
    if (in_row < h && out_row >= 0)
      column_change(c_, grey_.row(in_row), grey_.row(out_row), w, +1);
    else if (in_row < h)
      column_change(c_, grey_.row(in_row), nullptr, w, +1);
    else if (out_row >= 0)
      column_change(c_, grey_.row(out_row), nullptr, w, -1);
  }

 private:
  const Image& grey_;
  int r_;
  Columns c_;
};

}  // namespace

int binarize_window(int resolution) { return std::max(2, resolution / 20); }

ImagePtr binarize(const ImagePtr& image, int half_window, double k) {
  if (image->is_mono()) return image;
  const ImagePtr grey = to_gray(image);
  const int w = grey->width(), h = grey->height();
  // Beyond this the column sums of squares would leave 32 bits.
  constexpr int kMaxRadius = 32767;
  const int r = std::clamp(half_window, 1, kMaxRadius);
  const int big = std::min(kMaxRadius, r * kLargeWindow);
  const std::vector<float> inv_small = inverse_widths(w, r), inv_large = inverse_widths(w, big);
  const Scale small{r, {static_cast<float>(1.0 - k), static_cast<float>(k) / kRange}, inv_small.data()};
  const Scale large{big, {static_cast<float>(1.0 - kLargeK), static_cast<float>(kLargeK) / kRange}, inv_large.data()};

  const std::size_t stride = row_bytes_of(PixelKind::Mono1, w);
  PixelBuffer pixels = alloc_pixels(stride * static_cast<std::size_t>(h));
  std::uint8_t* base = pixels.get();
  parallel_rows(h, grey->size_bytes(), [&](int y0, int y1) {
    if (y0 >= y1 || w == 0) return;
    Window a(*grey, small.r, y0), b(*grey, large.r, y0);
    for (int y = y0; y < y1; ++y) {
      a.totals();
      b.totals();
      threshold_row(base + stride * static_cast<std::size_t>(y), grey->row(y), a.columns(), b.columns(), small, large,
                    a.inv_rows(y), b.inv_rows(y), w);
      if (y + 1 >= y1) break;
      a.next(y);
      b.next(y);
    }
  });
  return Image::wrap(w, h, PixelKind::Mono1, std::move(pixels));
}

}  // namespace scanner
