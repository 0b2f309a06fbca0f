// Reads a PNG file back as it is stored: colour type and raw 8-bit samples
// (GdkPixbuf would turn grey into RGB).
#pragma once

#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scanner::test {

struct PngData {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  int colour_type = -1;  // SPNG_COLOR_TYPE_*
  int bit_depth = 0;
  std::vector<std::uint8_t> bytes;  // packed rows, the file's own channels
  std::optional<spng_phys> phys;    // the pHYs chunk, when there is one

  int channels() const {
    return colour_type == SPNG_COLOR_TYPE_GRAYSCALE ? 1 : colour_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
  }
  const std::uint8_t* pixel(int x, int y) const {
    return bytes.data() + (static_cast<std::size_t>(y) * width + x) * channels();
  }
};

inline PngData read_png(const std::string& path) {
  PngData png;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return png;
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_set_png_file(ctx.get(), file.get()) != 0 || spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size) != 0)
    return png;
  png.bytes.resize(size);
  if (spng_decode_image(ctx.get(), png.bytes.data(), size, SPNG_FMT_PNG, 0) != 0) return png;
  if (spng_phys phys{}; spng_get_phys(ctx.get(), &phys) == 0) png.phys = phys;
  png.width = ihdr.width;
  png.height = ihdr.height;
  png.colour_type = ihdr.color_type;
  png.bit_depth = ihdr.bit_depth;
  png.ok = true;
  return png;
}

}  // namespace scanner::test
