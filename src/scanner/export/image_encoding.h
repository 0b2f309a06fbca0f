// How a page image goes into a PDF: chosen once per page, encoded once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scanner/image/image.h"

namespace scanner {

// JPEG (DCTDecode) for colour and grey, Flate for lossless archives, CCITT
// Group 4 for 1-bit pages (whatever the options say).
enum class ImageEncoding { Jpeg, Flate, CcittG4 };

struct ImageOptions {
  int jpeg_quality = 85;  // 1..100
  bool lossless = false;
};

inline constexpr int kDefaultJpegQuality = 85;

ImageEncoding choose_encoding(PixelKind kind, const ImageOptions& options);

// An image stream's data and what its dictionary says about it.
struct EncodedImage {
  ImageEncoding encoding = ImageEncoding::Jpeg;
  int width = 0;
  int height = 0;
  bool gray = false;
  std::vector<std::uint8_t> data;
  // The rest of the image dictionary (filter and its parameters), e.g.
  // "/Filter /DCTDecode".
  std::string filter_entries() const;
};

// Encodes the image as its kind and the options say (alpha is dropped).
// Throws std::runtime_error when the encoder fails.
EncodedImage encode_image(const ImagePtr& image, const ImageOptions& options);

// Baseline JPEG by libjpeg-turbo: grey stays grey, colour is 4:2:0, the
// Huffman tables optimised for the image. A positive `dpi` goes into the
// JFIF header (pixels per inch), for JPEG files of their own.
std::vector<std::uint8_t> encode_jpeg(const ImagePtr& image, int quality, int dpi = 0);

// zlib data of `bytes` (for content streams and fonts); `strategy` is
// zlib's (Z_RLE, 3, for predicted image rows).
std::vector<std::uint8_t> deflate_bytes(const std::uint8_t* bytes, std::size_t size, int level = 6, int strategy = 0);

}  // namespace scanner
