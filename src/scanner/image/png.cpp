// PNG writing with libspng: grey, RGB and RGBA stay as they are, 8 bits per
// sample, and 1-bit images become 1-bit grey; zlib's default compression level. Rows are handed to the encoder one
// at a time, so no second copy of the image is built.
//
// Speed: every row uses the Sub filter and zlib runs with the Z_RLE strategy.
// On scanned pages RLE codes the filtered rows about as tightly as the full
// match search (3 % larger on a noisy 600 dpi scan) at up to fifteen times
// the speed; trying all five filters per row, libspng's default, costs more
// than it saves. Clean synthetic pages grow more (0.1 MB to 0.6 MB), which
// does not matter at that size.
#include <spng.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "scanner/image/ops.h"

namespace scanner {

namespace {

// The open output file. Unless committed, it is closed and, when it is a
// regular file, removed, so that no broken PNG is left behind (a device such
// as /dev/null is never removed).
class OutputFile {
 public:
  explicit OutputFile(const std::string& path) : path_(path) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw std::system_error(errno != 0 ? errno : EIO, std::generic_category());
    struct stat st {};
    regular_ = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    if (regular_) std::remove(path_.c_str());
  }

  static int write(spng_ctx*, void* user, void* data, std::size_t length) {
    auto* self = static_cast<OutputFile*>(user);
    errno = 0;
    if (std::fwrite(data, 1, length, self->file_) != length) {
      self->error_ = errno != 0 ? errno : EIO;
      return SPNG_IO_ERROR;
    }
    return 0;
  }

  // Throws the file error that made the encoder stop, else the encoder's own.
  [[noreturn]] void fail(int spng_error) const {
    if (error_ != 0) throw std::system_error(error_, std::generic_category());
    throw std::runtime_error(std::string("PNG encoder: ") + spng_strerror(spng_error));
  }

  // Flushes and closes; a failure here (a full disk) is a failed save.
  void commit() {
    errno = 0;
    int e = std::fflush(file_) == 0 ? 0 : (errno != 0 ? errno : EIO);
    std::FILE* f = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(f) != 0 && e == 0) e = errno != 0 ? errno : EIO;
    if (e != 0) {
      if (regular_) std::remove(path_.c_str());
      throw std::system_error(e, std::generic_category());
    }
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool regular_ = false;
  int error_ = 0;
};

std::uint8_t colour_type(PixelKind kind) {
  switch (kind) {
    case PixelKind::Gray8: return SPNG_COLOR_TYPE_GRAYSCALE;
    case PixelKind::RGB8: return SPNG_COLOR_TYPE_TRUECOLOR;
    case PixelKind::RGBA8: return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    case PixelKind::Mono1: return SPNG_COLOR_TYPE_GRAYSCALE;
  }
  return SPNG_COLOR_TYPE_TRUECOLOR;
}

}  // namespace

void write_png(const ImagePtr& image, const std::string& path, int dpi) {
  const Image& img = *image;
  if (img.width() < 1 || img.height() < 1) throw std::invalid_argument("PNG of an empty image");
  OutputFile out(path);
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) throw std::bad_alloc();

  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(img.width());
  ihdr.height = static_cast<std::uint32_t>(img.height());
  // 1-bit rows are already PNG rows: set bits are white.
  ihdr.bit_depth = img.is_mono() ? 1 : 8;
  ihdr.color_type = colour_type(img.kind());
  int err = spng_set_ihdr(ctx.get(), &ihdr);
  if (err == 0 && dpi > 0) {
    // Viewers and printers show the page at its paper size from this.
    // (PNG allows at most 2^31 - 1.)
    const auto per_metre = static_cast<std::uint32_t>(std::lround(std::min(dpi / 0.0254, 2147483647.0)));
    spng_phys phys{per_metre, per_metre, 1};
    err = spng_set_phys(ctx.get(), &phys);
  }
  if (err == 0) err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, Z_DEFAULT_COMPRESSION);
  // Bits are eight times fewer bytes: the full match search pays there, and
  // filters only hurt bilevel rows.
  if (err == 0)
    err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, img.is_mono() ? Z_DEFAULT_STRATEGY : Z_RLE);
  if (err == 0)
    err = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, img.is_mono() ? SPNG_FILTER_CHOICE_NONE : SPNG_FILTER_CHOICE_SUB);
  if (err == 0) err = spng_set_png_stream(ctx.get(), OutputFile::write, &out);
  if (err == 0)
    err = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  if (err != 0) out.fail(err);
  // The last row finishes the file and is answered with SPNG_EOI.
  for (int y = 0; y < img.height(); ++y) {
    err = spng_encode_row(ctx.get(), img.row(y), img.stride());
    if (err != 0 && !(err == SPNG_EOI && y == img.height() - 1)) out.fail(err);
  }
  if (err != SPNG_EOI) out.fail(err);
  ctx.reset();
  out.commit();
}

}  // namespace scanner
