// Image operations. Each returns a new image, or the very same pointer when
// the operation changes nothing (noted per function).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scanner/image/image.h"

namespace scanner {

// 8-bit grey with ITU-R 601 luma weights; the one grey conversion of the
// program. Grey input is returned unchanged; alpha is ignored; 1-bit pixels
// become 0 (black) or 255 (white).
ImagePtr to_gray(const ImagePtr& image);
// Grey value of one RGB triple by the same weights.
std::uint8_t gray_of(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// 8-bit RGB (grey g becomes (g, g, g); alpha dropped). RGB input is returned unchanged.
ImagePtr to_rgb(const ImagePtr& image);

// Lanczos-3 resampling to exactly width x height (both >= 1), antialiased
// when shrinking. Same size returns the input. A 1-bit image gives grey:
// when shrinking it is first averaged over whole blocks of pixels (its
// preview and thumbnails need no full-size grey copy).
ImagePtr resize_lanczos(const ImagePtr& image, int width, int height);
// Shrinks by averaging the covered pixels (a box filter: no ringing, for
// thumbnails); enlarging falls back to Lanczos.
ImagePtr resize_area(const ImagePtr& image, int width, int height);

// Lossless quarter turns (every kind). Clockwise moves the top-left pixel to
// the top-right.
ImagePtr rotate_cw(const ImagePtr& image);
ImagePtr rotate_ccw(const ImagePtr& image);

// The part of the image inside `box`, clamped to the image. Throws
// std::invalid_argument when the clamped box is empty. A box equal to the
// whole image returns the input.
ImagePtr crop(const ImagePtr& image, const Box& box);

// Contrast enhancement around the mean grey of the image (rounded to an
// integer): out = mean + factor * (in - mean), rounded and clipped, per colour
// channel, with the factor taken in steps of 1/8192; alpha is kept.
// Factor 1 returns the input; factor 0 gives a uniform image at the mean grey.
// Contrast does not apply to 1-bit images: they are returned unchanged.
ImagePtr enhance_contrast(const ImagePtr& image, double factor);

// Every byte v becomes lut[v] (all channels alike). A 1-bit image is mapped
// as its grey and gives a grey image.
ImagePtr map_lut(const ImagePtr& image, const std::array<std::uint8_t, 256>& lut);

// Bounding box of the pixels with any non-zero channel (for 1-bit images,
// the white pixels); nothing when all are zero.
std::optional<Box> bbox_nonzero(const ImagePtr& image);

// The bytes of a region in row order (for grey images, the grey values;
// for 1-bit images too, one byte of 0 or 255 per pixel).
// The box must lie inside the image.
std::vector<std::uint8_t> region_values(const ImagePtr& image, const Box& box);

// Writes a PNG file: grey stays grey, RGB stays RGB, RGBA stays RGBA, 1-bit
// becomes 1-bit grey, default compression. A positive `dpi` is recorded as
// the image's resolution (pHYs, in pixels per metre). Throws
// std::system_error (file errors, with the system's text) or
// std::runtime_error (encoder errors).
void write_png(const ImagePtr& image, const std::string& path, int dpi = 0);

}  // namespace scanner
