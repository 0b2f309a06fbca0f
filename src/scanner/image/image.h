// Immutable raster images shared between threads without copies or locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace scanner {

// Mono1 packs one bit per pixel, the leftmost pixel in the most significant
// bit; a set bit is white, as in a 1-bit grey PNG. Rows are padded to whole
// bytes and the padding bits are always 0, so equal images have equal bytes.
enum class PixelKind : std::uint8_t { Gray8 = 1, RGB8 = 3, RGBA8 = 4, Mono1 = 8 };

// Samples per pixel (Mono1 has one, of one bit).
constexpr int channels_of(PixelKind kind) {
  switch (kind) {
    case PixelKind::Gray8: return 1;
    case PixelKind::RGB8: return 3;
    case PixelKind::RGBA8: return 4;
    case PixelKind::Mono1: return 1;
  }
  return 1;
}

// Bytes of one packed row.
constexpr std::size_t row_bytes_of(PixelKind kind, int width) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  return kind == PixelKind::Mono1 ? (w + 7) / 8 : w * static_cast<std::size_t>(channels_of(kind));
}

// Pixel memory. Large buffers are 2 MiB-aligned and advised to use huge
// pages: on virtual machines the first touch of fresh memory dominates the
// cost of every edit.
using PixelBuffer = std::shared_ptr<std::uint8_t[]>;
// Throws PixelAllocError when the memory cannot be had.
PixelBuffer alloc_pixels(std::size_t bytes);

// Pixel memory that could not be allocated, with its size.
struct PixelAllocError : std::bad_alloc {
  explicit PixelAllocError(std::size_t requested) : bytes(requested) {}
  const char* what() const noexcept override { return "not enough memory for the image"; }
  std::size_t bytes;
};
// For tests: every later allocation of more than `bytes` fails (0: none does).
void limit_pixel_allocations_for_testing(std::size_t bytes);

class Image;
using ImagePtr = std::shared_ptr<const Image>;

// Width, height, kind and packed rows (stride = width * channels bytes, or
// whole bytes of bits for Mono1). Nothing changes the pixels once the image
// exists.
class Image {
 public:
  // Takes ownership of `pixels`, which must hold stride * height bytes.
  // Width and height may be 0.
  static ImagePtr wrap(int width, int height, PixelKind kind, PixelBuffer pixels);
  // A new image of one colour (`value` per channel, in channel order; for
  // Mono1, value[0] 0 is black and anything else white).
  static ImagePtr filled(int width, int height, PixelKind kind, const std::uint8_t* value);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelKind kind() const { return kind_; }
  int channels() const { return channels_of(kind_); }
  bool is_mono() const { return kind_ == PixelKind::Mono1; }
  std::size_t stride() const { return row_bytes_of(kind_, width_); }
  std::size_t size_bytes() const { return stride() * static_cast<std::size_t>(height_); }
  const std::uint8_t* data() const { return pixels_.get(); }
  const std::uint8_t* row(int y) const { return pixels_.get() + stride() * static_cast<std::size_t>(y); }
  // The first byte of pixel (x, y); for Mono1 the byte that holds its bit.
  const std::uint8_t* pixel(int x, int y) const {
    return row(y) + (is_mono() ? static_cast<std::size_t>(x) / 8 : static_cast<std::size_t>(x) * channels());
  }
  // Mono1 only: whether pixel (x, y) is white.
  bool white(int x, int y) const { return (*pixel(x, y) & (0x80u >> (x & 7))) != 0; }
  // The shared pixel memory, for handing to GBytes without a copy.
  const PixelBuffer& buffer() const { return pixels_; }

  Image(int width, int height, PixelKind kind, PixelBuffer pixels)
      : width_(width), height_(height), kind_(kind), pixels_(std::move(pixels)) {}

 private:
  int width_;
  int height_;
  PixelKind kind_;
  PixelBuffer pixels_;
};

struct Rgb {
  std::uint8_t r, g, b;
};

// (left, top, right, bottom); right and bottom are exclusive.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const Box&, const Box&) = default;
};

}  // namespace scanner
