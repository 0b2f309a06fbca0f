// Grey and RGB conversions. Grey is the ITU-R 601 luma of pixel_kernels.h,
// the one grey conversion of the program; 1-bit pixels become 0 or 255. Each returns its input when the
// image already has the asked-for kind.
#include <algorithm>

#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/image/pixel_kernels.h"

namespace scanner {

namespace {

using RowFn = void (*)(std::uint8_t* out, const std::uint8_t* in, int width);

// Fixing the channel count at compile time gives each instantiation the plain RowFn signature that
// convert_rows takes as a function pointer.
template <int Channels>
void gray_row(std::uint8_t* out, const std::uint8_t* in, int width) {
  kernels::luma_row(out, in, width, Channels);
}

void gray_to_rgb_row(std::uint8_t* out, const std::uint8_t* in, int width) {
  for (int x = 0; x < width; ++x) {
    out[3 * x] = in[x];
    out[3 * x + 1] = in[x];
    out[3 * x + 2] = in[x];
  }
}

// Unpacks bits starting at pixel 0 of the row into one byte per pixel, each 0 or 255.
void mono_to_gray_row(std::uint8_t* out, const std::uint8_t* in, int width) { unpack_mono_row(out, in, 0, width); }

// Through grey in short pieces that stay in the cache.
void mono_to_rgb_row(std::uint8_t* out, const std::uint8_t* in, int width) {
  // The row is processed in pieces of at most 256 pixels, which fit in this stack buffer. A width
  // of 600 goes as 256, 256 and 88.
  std::uint8_t grey[256];
  for (int x = 0; x < width; x += 256) {
    const int n = std::min(256, width - x);
    unpack_mono_row(grey, in, x, n);
    // Output pixel x starts at byte 3 * x, computed in size_t.
    gray_to_rgb_row(out + 3 * static_cast<std::size_t>(x), grey, n);
  }
}

void rgba_to_rgb_row(std::uint8_t* out, const std::uint8_t* in, int width) {
  for (int x = 0; x < width; ++x) {
    out[3 * x] = in[4 * x];
    out[3 * x + 1] = in[4 * x + 1];
    out[3 * x + 2] = in[4 * x + 2];
  }
}

// The output is packed with stride width * channels of the target kind. parallel_rows receives the
// larger of the input and output byte counts, and each call converts only its rows [y0, y1).
ImagePtr convert_rows(const ImagePtr& image, PixelKind kind, RowFn fn) {
  const int w = image->width();
  const int h = image->height();
  const std::size_t out_stride = static_cast<std::size_t>(w) * channels_of(kind);
  PixelBuffer pixels = alloc_pixels(out_stride * static_cast<std::size_t>(h));
  std::uint8_t* base = pixels.get();
  parallel_rows(h, std::max(image->size_bytes(), out_stride * static_cast<std::size_t>(h)), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) fn(base + out_stride * static_cast<std::size_t>(y), image->row(y), w);
  });
  return Image::wrap(w, h, kind, std::move(pixels));
}

}  // namespace

// Every grey value in the program comes from this luma kernel, so conversions and single pixels
// agree.
std::uint8_t gray_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return kernels::luma(r, g, b); }

ImagePtr to_gray(const ImagePtr& image) {
  switch (image->kind()) {
    case PixelKind::Gray8:
      return image;
    case PixelKind::RGB8:
      return convert_rows(image, PixelKind::Gray8, gray_row<3>);
    case PixelKind::RGBA8:
      return convert_rows(image, PixelKind::Gray8, gray_row<4>);
    case PixelKind::Mono1:
      return convert_rows(image, PixelKind::Gray8, mono_to_gray_row);
  }
  // Reached only for a kind outside the listed cases, which is passed through unchanged.
  return image;
}

ImagePtr to_rgb(const ImagePtr& image) {
  switch (image->kind()) {
    case PixelKind::RGB8:
      return image;
    case PixelKind::Gray8:
      return convert_rows(image, PixelKind::RGB8, gray_to_rgb_row);
    case PixelKind::RGBA8:
      return convert_rows(image, PixelKind::RGB8, rgba_to_rgb_row);
    case PixelKind::Mono1:
      return convert_rows(image, PixelKind::RGB8, mono_to_rgb_row);
  }
  // Same fallback as to_gray: an unlisted kind returns the input.
  return image;
}

}  // namespace scanner
