// Small builders shared by the image tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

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

// Deterministic noise, so that every byte position is distinguishable.
inline ImagePtr noise_image(int width, int height, PixelKind kind, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * channels_of(kind));
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return image_of(width, height, kind, bytes);
}

}  // namespace scanner::test
