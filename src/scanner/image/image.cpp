// Pixel memory and the two ways of making an image from it.
#include "scanner/image/image.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "scanner/image/mono.h"
#include "scanner/image/parallel.h"

namespace scanner {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;   // 2 MiB
constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;  // 1 MiB

void free_pixels(std::uint8_t* p) { std::free(p); }

std::atomic<std::size_t> g_limit{0};

// All white or all black; the padding bits stay 0.
ImagePtr filled_mono(int width, int height, bool white) {
  const std::size_t stride = row_bytes_of(PixelKind::Mono1, width);
  PixelBuffer pixels = alloc_pixels(stride * static_cast<std::size_t>(height));
  std::uint8_t* base = pixels.get();
  const std::uint8_t tail = mono_tail_mask(width);
  parallel_rows(height, stride * static_cast<std::size_t>(height), [&](int y0, int y1) {
    for (int y = y0; y < y1 && stride > 0; ++y) {
      std::uint8_t* row = base + stride * static_cast<std::size_t>(y);
      std::memset(row, white ? 0xff : 0x00, stride);
      row[stride - 1] &= tail;
    }
  });
  return Image::wrap(width, height, PixelKind::Mono1, std::move(pixels));
}

}  // namespace

void limit_pixel_allocations_for_testing(std::size_t bytes) { g_limit = bytes; }

PixelBuffer alloc_pixels(std::size_t bytes) {
  void* p = nullptr;
  if (const std::size_t limit = g_limit.load(); limit != 0 && bytes > limit) throw PixelAllocError(bytes);
  if (bytes >= kLargeBuffer) {
    // Huge pages cut the first-touch cost of fresh memory about twentyfold.
    std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < bytes || posix_memalign(&p, kHugePage, rounded) != 0) throw PixelAllocError(bytes);
    madvise(p, rounded, MADV_HUGEPAGE);  // only advice: failure is harmless
  } else {
    p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw PixelAllocError(bytes);
  }
  return PixelBuffer(static_cast<std::uint8_t*>(p), free_pixels);
}

ImagePtr Image::wrap(int width, int height, PixelKind kind, PixelBuffer pixels) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
  if (!pixels) throw std::invalid_argument("image without pixel memory");
  return std::make_shared<const Image>(width, height, kind, std::move(pixels));
}

ImagePtr Image::filled(int width, int height, PixelKind kind, const std::uint8_t* value) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
  if (kind == PixelKind::Mono1) return filled_mono(width, height, value[0] != 0);
  const int ch = channels_of(kind);
  const std::size_t stride = static_cast<std::size_t>(width) * ch;
  PixelBuffer pixels = alloc_pixels(stride * static_cast<std::size_t>(height));
  std::uint8_t* base = pixels.get();
  bool same = true;
  for (int c = 1; c < ch; ++c) same = same && value[c] == value[0];
  parallel_rows(height, stride * static_cast<std::size_t>(height), [&](int y0, int y1) {
    if (y0 >= y1) return;
    std::uint8_t* out = base + stride * static_cast<std::size_t>(y0);
    if (same) {
      std::memset(out, value[0], stride * static_cast<std::size_t>(y1 - y0));
      return;
    }
    // One row pixel by pixel, the others copied from it.
    for (std::size_t i = 0; i < stride; i += static_cast<std::size_t>(ch))
      for (int c = 0; c < ch; ++c) out[i + static_cast<std::size_t>(c)] = value[c];
    for (int y = y0 + 1; y < y1; ++y) std::memcpy(base + stride * static_cast<std::size_t>(y), out, stride);
  });
  return wrap(width, height, kind, std::move(pixels));
}

}  // namespace scanner
