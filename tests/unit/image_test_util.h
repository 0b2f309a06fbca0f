// Small builders shared by the image tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "scanner/document/stored_image.h"
#include "scanner/image/image.h"

namespace scanner::test {

// An image with exactly these bytes (rows packed).
inline ImagePtr image_of(int width, int height, PixelKind kind, const std::vector<std::uint8_t>& bytes) {
  PixelBuffer pixels = alloc_pixels(bytes.size());
  if (!bytes.empty()) std::memcpy(pixels.get(), bytes.data(), bytes.size());
  return Image::wrap(width, height, kind, std::move(pixels));
}

inline std::vector<std::uint8_t> bytes_of(const ImagePtr& image) {
  return std::vector<std::uint8_t>(image->data(), image->data() + image->size_bytes());
}

// An image as the batch hands it to jobs, in memory only.
inline StoredImagePtr stored(ImagePtr image) { return StoredImage::in_memory(std::move(image)); }

// Deterministic noise, so that every byte position is distinguishable.
inline ImagePtr noise_image(int width, int height, PixelKind kind, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * channels_of(kind));
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return image_of(width, height, kind, bytes);
}

// A 1-bit image and its grey twin (0 or 255 per pixel) from random bits,
// packed here by hand so that tests do not rely on the module's packing.
struct MonoPair {
  ImagePtr mono, grey;
};
inline MonoPair noise_mono(int width, int height, std::uint32_t seed = 1) {
  const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
  std::vector<std::uint8_t> bits(stride * height, 0), grey(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const bool white = (seed >> 28) < 9;  // a little more white than black, like paper
      grey[static_cast<std::size_t>(y) * width + x] = white ? 255 : 0;
      if (white) bits[stride * y + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  return {image_of(width, height, PixelKind::Mono1, bits), image_of(width, height, PixelKind::Gray8, grey)};
}

}  // namespace scanner::test
