// Quarter turns, lossless. Each returns a new image with width and height
// swapped. The copy walks cache-sized tiles so that neither the rows read nor
// the rows written leave the cache between neighbouring pixels.
#include <cstring>

#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"

namespace scanner {

namespace {

constexpr int kTile = 64;  // pixels per tile side: 64 x 64 x 4 bytes = 16 KiB

// Copies one pixel. RGB moves four bytes when that is safe, which is one
// load and one store instead of three: the extra byte written is the next
// output pixel's first, rewritten right after (so never at a row end), and
// the extra byte read must lie inside the image.
template <int C>
inline void copy_pixel(std::uint8_t* o, const std::uint8_t* p, bool wide) {
  if constexpr (C == 3) {
    if (wide) {
      std::memcpy(o, p, 4);
      return;
    }
  }
  std::memcpy(o, p, C);
}

// out(x', y') = in(sx, sy) where, for a clockwise turn, sx = y' and
// sy = h - 1 - x'; for a counter-clockwise one, sx = w - 1 - y' and sy = x'.
template <int C, bool Clockwise>
void turn_band(std::uint8_t* out, const Image& in, int oy0, int oy1) {
  const int w = in.width();
  const int h = in.height();
  const int ow = h;  // output width
  const std::size_t out_stride = static_cast<std::size_t>(ow) * C;
  const std::size_t in_stride = in.stride();
  const std::uint8_t* src = in.data();
  const std::uint8_t* src_end = src + in.size_bytes();
  for (int ty = oy0; ty < oy1; ty += kTile) {
    const int ty1 = ty + kTile < oy1 ? ty + kTile : oy1;
    for (int tx = 0; tx < ow; tx += kTile) {
      const int tx1 = tx + kTile < ow ? tx + kTile : ow;
      for (int oy = ty; oy < ty1; ++oy) {
        std::uint8_t* o = out + out_stride * static_cast<std::size_t>(oy);
        const int sx = Clockwise ? oy : w - 1 - oy;
        for (int ox = tx; ox < tx1; ++ox) {
          const int sy = Clockwise ? h - 1 - ox : ox;
          const std::uint8_t* p = src + in_stride * static_cast<std::size_t>(sy) + static_cast<std::size_t>(sx) * C;
          copy_pixel<C>(o + static_cast<std::size_t>(ox) * C, p, ox + 1 < ow && p + 4 <= src_end);
        }
      }
    }
  }
}

template <bool Clockwise>
ImagePtr turn(const ImagePtr& image) {
  const Image& in = *image;
  const int ow = in.height();
  const int oh = in.width();
  PixelBuffer pixels = alloc_pixels(in.size_bytes());
  std::uint8_t* out = pixels.get();
  parallel_rows(oh, in.size_bytes(), [&](int y0, int y1) {
    switch (in.kind()) {
      case PixelKind::Gray8:
        turn_band<1, Clockwise>(out, in, y0, y1);
        break;
      case PixelKind::RGB8:
        turn_band<3, Clockwise>(out, in, y0, y1);
        break;
      case PixelKind::RGBA8:
        turn_band<4, Clockwise>(out, in, y0, y1);
        break;
    }
  });
  return Image::wrap(ow, oh, in.kind(), std::move(pixels));
}

}  // namespace

ImagePtr rotate_cw(const ImagePtr& image) { return turn<true>(image); }
ImagePtr rotate_ccw(const ImagePtr& image) { return turn<false>(image); }

}  // namespace scanner
