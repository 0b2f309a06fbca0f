// The two automatic crops: borders of one grey, and the darker scanner bed
// around a page.
#include "scanner/image/autocrop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"

namespace scanner {

namespace {

// ---- grey content search -------------------------------------------------

// A pixel is content when its grey lies outside [lo, lo + span], tested as
// (p - lo) > span in unsigned bytes so that the loops vectorise.
struct Background {
  std::uint8_t lo;
  std::uint8_t span;
  bool content(std::uint8_t p) const { return static_cast<std::uint8_t>(p - lo) > span; }
};

constexpr int kChunk = 64;

// Index of the first content pixel of a grey row, or -1.
int first_content(const std::uint8_t* p, int n, Background bg) {
  int x = 0;
  for (; x + kChunk <= n; x += kChunk) {
    std::uint8_t most = 0;
    for (int k = 0; k < kChunk; ++k) most = std::max<std::uint8_t>(most, static_cast<std::uint8_t>(p[x + k] - bg.lo));
    if (most > bg.span) break;
  }
  for (; x < n; ++x)
    if (bg.content(p[x])) return x;
  return -1;
}

// Index of the last content pixel of a grey row, or -1.
int last_content(const std::uint8_t* p, int n, Background bg) {
  int x = n;
  for (; x - kChunk >= 0; x -= kChunk) {
    std::uint8_t most = 0;
    for (int k = x - kChunk; k < x; ++k) most = std::max<std::uint8_t>(most, static_cast<std::uint8_t>(p[k] - bg.lo));
    if (most > bg.span) break;
  }
  for (--x; x >= 0; --x)
    if (bg.content(p[x])) return x;
  return -1;
}

// Colour blocks are converted this many bytes at a time, so that the grey
// rows stay in cache and the conversion itself never spawns threads.
constexpr std::size_t kBlockBytes = 256 * 1024;

// The grey version of columns [x0, x1) of rows [y0, y1), made by the
// program's one grey conversion. Grey images are read in place.
class GreyBlock {
 public:
  GreyBlock(const ImagePtr& image, int x0, int y0, int x1, int y1) {
    if (image->kind() == PixelKind::Gray8) {
      base_ = image->pixel(x0, y0);
      stride_ = image->stride();
      return;
    }
    const int w = x1 - x0, h = y1 - y0;
    if (image->is_mono()) {
      owned_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      for (int r = 0; r < h; ++r)
        unpack_mono_row(owned_.data() + static_cast<std::size_t>(w) * static_cast<std::size_t>(r), image->row(y0 + r),
                        x0, w);
      base_ = owned_.data();
      stride_ = static_cast<std::size_t>(w);
      return;
    }
    ImagePtr colour;
    if (w == image->width()) {
      // Whole rows are contiguous: convert them where they are.
      PixelBuffer alias(image->buffer(), const_cast<std::uint8_t*>(image->row(y0)));
      colour = Image::wrap(w, h, image->kind(), std::move(alias));
    } else {
      const std::size_t row_bytes = static_cast<std::size_t>(w) * image->channels();
      PixelBuffer gathered = alloc_pixels(row_bytes * static_cast<std::size_t>(h));
      for (int r = 0; r < h; ++r)
        std::memcpy(gathered.get() + row_bytes * static_cast<std::size_t>(r), image->pixel(x0, y0 + r), row_bytes);
      colour = Image::wrap(w, h, image->kind(), std::move(gathered));
    }
    grey_ = to_gray(colour);
    base_ = grey_->data();
    stride_ = grey_->stride();
  }
  const std::uint8_t* row(int r) const { return base_ + stride_ * static_cast<std::size_t>(r); }

 private:
  ImagePtr grey_;
  std::vector<std::uint8_t> owned_;  // unpacked bits
  const std::uint8_t* base_ = nullptr;
  std::size_t stride_ = 0;
};

int rows_per_block(const ImagePtr& image, int columns) {
  const std::size_t row_bytes = std::max<std::size_t>(1, static_cast<std::size_t>(columns) * image->channels());
  return static_cast<int>(std::clamp<std::size_t>(kBlockBytes / row_bytes, 1, 4096));
}

// Content found so far: its rows and the columns of its outermost pixels.
struct Extent {
  int top = INT_MAX, bottom = -1, left = INT_MAX, right = -1;
  bool found() const { return bottom >= 0; }
  void add_row(int y, int first, int last) {
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    left = std::min(left, first);
    right = std::max(right, last);
  }
  void merge(const Extent& o) {
    top = std::min(top, o.top);
    bottom = std::max(bottom, o.bottom);
    left = std::min(left, o.left);
    right = std::max(right, o.right);
  }
};

void scan_full_rows(const ImagePtr& image, int y0, int y1, Background bg, Extent& extent) {
  const int w = image->width();
  const GreyBlock grey(image, 0, y0, w, y1);
  for (int r = 0; r < y1 - y0; ++r) {
    const std::uint8_t* p = grey.row(r);
    const int first = first_content(p, w, bg);
    if (first >= 0) extent.add_row(y0 + r, first, first + last_content(p + first, w - first, bg));
  }
}

// Bounding box of the pixels whose grey is content: the same box as
// converting, masking and boxing the whole image, with far less converted.
// One worker walks down from the top and one up from the bottom until each
// meets content (or the other's rows); rows between those two can only
// widen the box, so only their columns outside the box so far are read.
std::optional<Box> content_box(const ImagePtr& image, Background bg) {
  const int w = image->width();
  const int h = image->height();
  if (w <= 0 || h <= 0) return std::nullopt;

  const int band = rows_per_block(image, w);
  std::atomic<int> top_end{0};       // rows [0, top_end) are done
  std::atomic<int> bottom_begin{h};  // rows [bottom_begin, h) are done
  Extent from_top, from_bottom;
  parallel_rows(2, image->size_bytes(), [&](int begin, int end) {
    for (int worker = begin; worker < end; ++worker) {
      if (worker == 0) {
        while (!from_top.found()) {
          const int y0 = top_end.load();
          const int y1 = std::min(y0 + band, bottom_begin.load());
          if (y1 <= y0) break;
          scan_full_rows(image, y0, y1, bg, from_top);
          top_end.store(y1);
        }
      } else {
        while (!from_bottom.found()) {
          const int y1 = bottom_begin.load();
          const int y0 = std::max(y1 - band, top_end.load());
          if (y1 <= y0) break;
          scan_full_rows(image, y0, y1, bg, from_bottom);
          bottom_begin.store(y0);
        }
      }
    }
  });
  Extent extent = from_top;
  extent.merge(from_bottom);
  if (!extent.found()) return std::nullopt;

  // When rows are left between the two walks, both found content, so the
  // top and bottom are settled; only the sides can still move out.
  const int middle_begin = top_end.load();
  const int middle_end = bottom_begin.load();
  if (middle_end > middle_begin && (extent.left > 0 || extent.right < w - 1)) {
    std::mutex lock;
    const int known_left = extent.left, known_right = extent.right;
    const std::size_t side_bytes = static_cast<std::size_t>(extent.left + (w - 1 - extent.right)) * image->channels();
    parallel_rows(middle_end - middle_begin, side_bytes * static_cast<std::size_t>(middle_end - middle_begin),
                  [&](int begin, int end) {
                    int left = known_left, right = known_right;
                    for (int y0 = middle_begin + begin; y0 < middle_begin + end && (left > 0 || right < w - 1);) {
                      const int y1 = std::min(middle_begin + end, y0 + rows_per_block(image, left + (w - 1 - right)));
                      const int block_right = right + 1;  // first column of the right-hand block
                      std::optional<GreyBlock> left_block, right_block;
                      if (left > 0) left_block.emplace(image, 0, y0, left, y1);
                      if (block_right < w) right_block.emplace(image, block_right, y0, w, y1);
                      for (int r = 0; r < y1 - y0; ++r) {
                        if (left > 0) {
                          const int x = first_content(left_block->row(r), left, bg);
                          if (x >= 0) left = x;
                        }
                        if (right < w - 1) {
                          const int x = last_content(right_block->row(r) + (right + 1 - block_right), w - 1 - right, bg);
                          if (x >= 0) right += 1 + x;
                        }
                      }
                      y0 = y1;
                    }
                    std::lock_guard guard(lock);
                    extent.left = std::min(extent.left, left);
                    extent.right = std::max(extent.right, right);
                  });
  }
  return Box{extent.left, extent.top, extent.right + 1, extent.bottom + 1};
}

// Grey of one pixel by the program's one grey conversion.
std::uint8_t grey_at(const ImagePtr& image, int x, int y) {
  if (image->kind() == PixelKind::Gray8) return *image->pixel(x, y);
  if (image->is_mono()) return image->white(x, y) ? 255 : 0;
  PixelBuffer alias(image->buffer(), const_cast<std::uint8_t*>(image->pixel(x, y)));
  return *to_gray(Image::wrap(1, 1, image->kind(), std::move(alias)))->data();
}

}  // namespace

std::optional<Box> autocrop_box(const ImagePtr& image, int threshold) {
  const int background = grey_at(image, 0, 0);
  const int lo = background - threshold;
  const int hi = background + threshold;
  std::optional<Box> box;
  if (lo > hi) {
    box = Box{0, 0, image->width(), image->height()};  // a negative threshold: every pixel differs
  } else {
    const int clamped_lo = std::max(lo, 0);
    const int clamped_hi = std::min(hi, 255);
    box = content_box(image, {static_cast<std::uint8_t>(clamped_lo), static_cast<std::uint8_t>(clamped_hi - clamped_lo)});
  }
  if (!box || box->width() < 2 || box->height() < 2) return std::nullopt;
  return box;
}

ImagePtr autocrop(const ImagePtr& image, int threshold) {
  const std::optional<Box> box = autocrop_box(image, threshold);
  return box ? crop(image, *box) : image;
}

ImagePtr autocrop_bed(const ImagePtr& image, int threshold) {
  const int w = image->width();
  const int h = image->height();
  const int border_w = std::min(w / 20, 50);
  const int border_h = std::min(h / 20, 50);

  // The outer frame, each pixel once: top and bottom strips across the
  // whole width, left and right strips between them.
  const std::array<Box, 4> strips = {{
      {0, 0, w, border_h},
      {0, h - border_h, w, h},
      {0, border_h, border_w, h - border_h},
      {w - border_w, border_h, w, h - border_h},
  }};
  std::array<std::size_t, 256> histogram{};
  std::size_t n = 0;
  for (const Box& strip : strips) {
    if (strip.width() <= 0 || strip.height() <= 0) continue;
    ImagePtr grey = to_gray(crop(image, strip));
    const std::uint8_t* values = grey->data();
    for (std::size_t i = 0, count = grey->size_bytes(); i < count; ++i) ++histogram[values[i]];
    n += static_cast<std::size_t>(strip.width()) * strip.height();
  }
  if (n == 0) return image;

  // The value at index n / 2 of the sorted frame values.
  int bed_color = 0;
  for (std::size_t below = 0; bed_color < 256; ++bed_color) {
    below += histogram[static_cast<std::size_t>(bed_color)];
    if (below > n / 2) break;
  }

  const int bound = bed_color + threshold;  // content is strictly brighter
  if (bound >= 255) return image;
  std::optional<Box> box = bound < 0 ? Box{0, 0, w, h} : content_box(image, {0, static_cast<std::uint8_t>(bound)});
  if (!box) return image;

  const int margin = static_cast<int>(std::min(w, h) * 0.02);
  const Box widened{std::max(0, box->left - margin), std::max(0, box->top - margin), std::min(w, box->right + margin),
                    std::min(h, box->bottom + margin)};
  return crop(image, widened);
}

}  // namespace scanner
