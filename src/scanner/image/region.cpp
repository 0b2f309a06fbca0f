// Reading parts of an image: the box of the non-zero pixels and the bytes of
// a rectangle.
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"

namespace scanner {

namespace {

// Index of the first / last non-zero byte of p[0, n), or n when all are zero.
// Eight bytes at a time: masks are mostly long runs of zeros.
std::size_t first_nonzero(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word != 0) break;
  }
  while (i < n && p[i] == 0) ++i;
  return i;
}

std::size_t last_nonzero(const std::uint8_t* p, std::size_t n) {
  std::size_t end = n;
  for (; end >= 8; end -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p + end - 8, 8);
    if (word != 0) break;
  }
  while (end > 0 && p[end - 1] == 0) --end;
  return end == 0 ? n : end - 1;
}

}  // namespace

std::optional<Box> bbox_nonzero(const ImagePtr& image) {
  // Bytes of 1-bit rows are looked up like grey bytes, then narrowed to bits.
  const bool mono = image->is_mono();
  const int ch = mono ? 1 : image->channels();
  const std::size_t stride = image->stride();
  std::mutex lock;
  Box found{image->width(), image->height(), 0, 0};  // empty until a pixel is seen
  parallel_rows(image->height(), image->size_bytes(), [&](int y0, int y1) {
    Box band{image->width(), image->height(), 0, 0};
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* p = image->row(y);
      const std::size_t first = first_nonzero(p, stride);
      if (first == stride) continue;
      const std::size_t last = last_nonzero(p, stride);
      if (mono) {
        // Padding bits are 0, so the last set bit is a pixel.
        band.left = std::min(band.left, static_cast<int>(first * 8) + std::countl_zero(p[first]));
        band.right = std::max(band.right, static_cast<int>(last * 8) + 8 - std::countr_zero(p[last]));
      } else {
        band.left = std::min(band.left, static_cast<int>(first / static_cast<std::size_t>(ch)));
        band.right = std::max(band.right, static_cast<int>(last / static_cast<std::size_t>(ch)) + 1);
      }
      band.top = std::min(band.top, y);
      band.bottom = y + 1;
    }
    std::lock_guard guard(lock);
    found.left = std::min(found.left, band.left);
    found.top = std::min(found.top, band.top);
    found.right = std::max(found.right, band.right);
    found.bottom = std::max(found.bottom, band.bottom);
  });
  if (found.right <= found.left) return std::nullopt;
  return found;
}

std::vector<std::uint8_t> region_values(const ImagePtr& image, const Box& box) {
  if (box.left < 0 || box.top < 0 || box.right > image->width() || box.bottom > image->height() ||
      box.width() < 0 || box.height() < 0)
    throw std::out_of_range("region outside the image");
  const std::size_t row_bytes = static_cast<std::size_t>(box.width()) * image->channels();
  std::vector<std::uint8_t> values(row_bytes * static_cast<std::size_t>(box.height()));
  if (values.empty()) return values;
  if (image->is_mono()) {
    for (int y = 0; y < box.height(); ++y)
      unpack_mono_row(values.data() + row_bytes * static_cast<std::size_t>(y), image->row(box.top + y), box.left,
                      box.width());
    return values;
  }
  for (int y = 0; y < box.height(); ++y)
    std::memcpy(values.data() + row_bytes * static_cast<std::size_t>(y), image->pixel(box.left, box.top + y),
                row_bytes);
  return values;
}

}  // namespace scanner
