// Lanczos-3 resampling to an exact size. When shrinking, the filter is
// stretched by the reduction factor so that it also averages (antialiasing).
// Same size returns the input; a dimension that keeps its size skips its pass.
//
// Two separable passes in fixed point (see resample_kernels.h), streamed per
// output row so that no full-size intermediate image is ever allocated:
//  - vertical then horizontal: each output row is the weighted sum of a few
//    input rows, then resampled along x;
//  - horizontal then vertical: input rows are resampled along x once each
//    into a small ring that holds just the rows the vertical taps read.
// The order with fewer multiply-adds wins (shrinking: vertical first;
// enlarging: horizontal first).
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/image/resample_kernels.h"

namespace scanner {

using namespace resample;

namespace {

constexpr double kSupport = 3.0;

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -kSupport || x >= kSupport) return 0.0;
  const double px = M_PI * x;
  return kSupport * std::sin(px) * std::sin(px / kSupport) / (px * px);
}

// Taps for in_size -> out_size, padded to a multiple of `multiple` when the
// input is wide enough for that. `area`: each output pixel is the mean of the
// input it covers (shrinking only), with no ringing at hard edges.
Taps make_taps(int in_size, int out_size, int multiple, bool area = false) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double stretch = std::max(scale, 1.0);  // antialias when shrinking
  const double support = area ? scale / 2 + 0.5 : kSupport * stretch;

  std::vector<int> lo(static_cast<std::size_t>(out_size)), hi(static_cast<std::size_t>(out_size));
  int span = 1;
  for (int i = 0; i < out_size; ++i) {
    const double centre = (i + 0.5) * scale;
    lo[static_cast<std::size_t>(i)] = std::max(0, static_cast<int>(std::floor(centre - support + 0.5)));
    hi[static_cast<std::size_t>(i)] = std::min(in_size, static_cast<int>(std::floor(centre + support + 0.5)));
    span = std::max(span, hi[static_cast<std::size_t>(i)] - lo[static_cast<std::size_t>(i)]);
  }
  Taps t;
  t.taps = (span + multiple - 1) / multiple * multiple;
  if (t.taps > in_size) t.taps = span;
  t.first.resize(static_cast<std::size_t>(out_size));
  t.weights.assign(static_cast<std::size_t>(out_size) * t.taps, 0);

  std::vector<double> w(static_cast<std::size_t>(t.taps));
  for (int i = 0; i < out_size; ++i) {
    const double centre = (i + 0.5) * scale;
    const int l = lo[static_cast<std::size_t>(i)];
    const int h = hi[static_cast<std::size_t>(i)];
    // Keep the window inside the input: near the right edge it starts
    // earlier, and the extra taps weigh 0.
    const int first = std::max(0, std::min(l, in_size - t.taps));
    double sum = 0.0;
    for (int k = 0; k < t.taps; ++k) {
      const int x = first + k;
      double v = 0.0;
      if (x >= l && x < h)
        v = area ? std::max(0.0, std::min(x + 1.0, (i + 1) * scale) - std::max<double>(x, i * scale))
                 : lanczos3((x + 0.5 - centre) / stretch);
      w[static_cast<std::size_t>(k)] = v;
      sum += v;
    }
    // Integer weights that sum to exactly kOne, so a constant stays constant.
    std::int16_t* out = t.weights.data() + static_cast<std::size_t>(i) * t.taps;
    int isum = 0;
    int biggest = 0;
    for (int k = 0; k < t.taps; ++k) {
      const int q = static_cast<int>(std::lround(w[static_cast<std::size_t>(k)] / sum * kOne));
      out[k] = static_cast<std::int16_t>(q);
      isum += q;
      if (std::abs(q) > std::abs(out[biggest])) biggest = k;
    }
    out[biggest] = static_cast<std::int16_t>(out[biggest] + (kOne - isum));
    t.first[static_cast<std::size_t>(i)] = first;
  }
  return t;
}

}  // namespace

namespace resample {

namespace {

void vertical_scalar(std::uint8_t* out, const std::uint8_t* const* rows, const std::int16_t* w, int taps,
                     std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    int acc = kRound;
    for (int k = 0; k < taps; ++k) acc += w[k] * rows[k][x];
    out[x] = clamp_pixel(acc);
  }
}

template <int C>
void horizontal_scalar(std::uint8_t* out, const std::uint8_t* in, int, const Taps& t, int out_w) {
  horizontal_pixels<C>(out, in, t, 0, out_w);
}

}  // namespace

Kernels scalar_kernels(int channels) {
  switch (channels) {
    case 1: return {vertical_scalar, horizontal_scalar<1>, 1};
    case 3: return {vertical_scalar, horizontal_scalar<3>, 1};
    default: return {vertical_scalar, horizontal_scalar<4>, 1};
  }
}

}  // namespace resample

namespace {

Kernels kernels_for(int channels) {
  Kernels k;
  if (avx2_kernels(channels, k)) return k;
  return scalar_kernels(channels);
}

struct Job {
  const Image& in;
  std::uint8_t* out;
  int out_w, out_h;
  const Taps* tx;  // nullptr: width unchanged
  const Taps* ty;  // nullptr: height unchanged
  Kernels kernels;
};

// Vertical then horizontal, one output row at a time.
void run_vertical_first(const Job& job, int y0, int y1) {
  const int ch = job.in.channels();
  const std::size_t in_bytes = job.in.stride();
  const std::size_t out_stride = static_cast<std::size_t>(job.out_w) * ch;
  std::vector<std::uint8_t> tmp(job.tx ? in_bytes : 0);
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(job.ty ? job.ty->taps : 1));
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* out = job.out + out_stride * static_cast<std::size_t>(y);
    const std::uint8_t* row = job.in.row(y);
    if (job.ty) {
      const int first = job.ty->first[static_cast<std::size_t>(y)];
      for (int k = 0; k < job.ty->taps; ++k) rows[static_cast<std::size_t>(k)] = job.in.row(first + k);
      std::uint8_t* dst = job.tx ? tmp.data() : out;
      job.kernels.vertical(dst, rows.data(), job.ty->at(y), job.ty->taps, in_bytes);
      row = dst;
    }
    if (job.tx) job.kernels.horizontal(out, row, job.in.width(), *job.tx, job.out_w);
  }
}

// Horizontal then vertical: input rows resampled along x into a ring of
// `taps` rows; input row r lives in slot r % taps. The rows the vertical taps
// read only move forward, so a row is never needed again once overwritten.
void run_horizontal_first(const Job& job, int y0, int y1) {
  const int ch = job.in.channels();
  const std::size_t out_stride = static_cast<std::size_t>(job.out_w) * ch;
  const int taps = job.ty->taps;
  std::vector<std::uint8_t> ring(out_stride * static_cast<std::size_t>(taps));
  std::vector<int> held(static_cast<std::size_t>(taps), -1);
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(taps));
  for (int y = y0; y < y1; ++y) {
    const int first = job.ty->first[static_cast<std::size_t>(y)];
    for (int k = 0; k < taps; ++k) {
      const int r = first + k;
      const std::size_t slot = static_cast<std::size_t>(r % taps);
      std::uint8_t* dst = ring.data() + out_stride * slot;
      if (held[slot] != r) {
        job.kernels.horizontal(dst, job.in.row(r), job.in.width(), *job.tx, job.out_w);
        held[slot] = r;
      }
      rows[static_cast<std::size_t>(k)] = dst;
    }
    job.kernels.vertical(job.out + out_stride * static_cast<std::size_t>(y), rows.data(), job.ty->at(y), taps,
                         out_stride);
  }
}

}  // namespace

namespace {

ImagePtr resize(const ImagePtr& image, int width, int height, bool area) {
  if (width < 1 || height < 1) throw std::invalid_argument("resize to an empty size");
  const Image& in = *image;
  if (width == in.width() && height == in.height()) return image;
  if (in.width() < 1 || in.height() < 1) throw std::invalid_argument("resize of an empty image");
  if (in.is_mono()) {
    // Whole-block means take at most half of the reduction, so the filter
    // still antialiases what is left; no full-size grey copy is made.
    const int factor = std::max(1, std::min(in.width() / width, in.height() / height) / 2);
    return resize(reduce_mono(image, factor), width, height, area);
  }

  const int ch = in.channels();
  const Kernels kernels = kernels_for(ch);
  const bool do_x = width != in.width();
  const bool do_y = height != in.height();
  Taps tx, ty;
  if (do_x) tx = make_taps(in.width(), width, kernels.tap_multiple, area);
  if (do_y) ty = make_taps(in.height(), height, 1, area);

  const std::size_t out_bytes = static_cast<std::size_t>(width) * ch * static_cast<std::size_t>(height);
  PixelBuffer pixels = alloc_pixels(out_bytes);
  const Job job{in, pixels.get(), width, height, do_x ? &tx : nullptr, do_y ? &ty : nullptr, kernels};

  // Multiply-adds of each order. Horizontal-first resamples every input row
  // the output needs once; vertical-first resamples every output row.
  bool horizontal_first = false;
  if (do_x && do_y) {
    const double rows_needed = std::min<double>(in.height(), static_cast<double>(height) * ty.taps);
    const double vh = static_cast<double>(height) * (static_cast<double>(in.width()) * ty.taps + width * tx.taps);
    const double hv = rows_needed * width * tx.taps + static_cast<double>(height) * width * ty.taps;
    horizontal_first = hv < vh;
  }
  parallel_rows(height, std::max(out_bytes, in.size_bytes()), [&](int y0, int y1) {
    if (horizontal_first)
      run_horizontal_first(job, y0, y1);
    else
      run_vertical_first(job, y0, y1);
  });
  return Image::wrap(width, height, in.kind(), std::move(pixels));
}

}  // namespace

ImagePtr resize_lanczos(const ImagePtr& image, int width, int height) { return resize(image, width, height, false); }

ImagePtr resize_area(const ImagePtr& image, int width, int height) {
  if (width > image->width() || height > image->height()) return resize(image, width, height, false);
  return resize(image, width, height, true);
}

}  // namespace scanner
