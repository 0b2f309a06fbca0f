// Immutable raster images shared between threads without copies or locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace scanner {

enum class PixelKind : std::uint8_t { Gray8 = 1, RGB8 = 3, RGBA8 = 4 };

constexpr int channels_of(PixelKind kind) { return static_cast<int>(kind); }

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

// Width, height, kind and packed rows (stride = width * channels). Nothing
// changes the pixels once the image exists.
class Image {
 public:
  // Takes ownership of `pixels`, which must hold width * height * channels
  // bytes. Width and height may be 0.
  static ImagePtr wrap(int width, int height, PixelKind kind, PixelBuffer pixels);
  // A new image of one colour (`value` per channel, in channel order).
  static ImagePtr filled(int width, int height, PixelKind kind, const std::uint8_t* value);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelKind kind() const { return kind_; }
  int channels() const { return channels_of(kind_); }
  std::size_t stride() const { return static_cast<std::size_t>(width_) * channels(); }
  std::size_t size_bytes() const { return stride() * static_cast<std::size_t>(height_); }
  const std::uint8_t* data() const { return pixels_.get(); }
  const std::uint8_t* row(int y) const { return pixels_.get() + stride() * static_cast<std::size_t>(y); }
  const std::uint8_t* pixel(int x, int y) const { return row(y) + static_cast<std::size_t>(x) * channels(); }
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
