// Page images for PDF: JPEG through libjpeg-turbo's libjpeg API (which,
// unlike its TurboJPEG API in Debian 12, can optimise the Huffman tables),
// Flate with the PNG "Sub" predictor (as our PNG files), each row filtered
// and fed to zlib in turn, and CCITT Group 4 through Leptonica for 1-bit
// pages.
#include "scanner/export/image_encoding.h"

#include <leptonica/allheaders.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "scanner/image/mono.h"
#include "scanner/image/ops.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace scanner {

namespace {

// Gray8 and RGB8 as they are; anything else becomes RGB8.
ImagePtr plain_pixels(const ImagePtr& image) {
  return image->kind() == PixelKind::Gray8 ? image : to_rgb(image);
}

class Deflater {
 public:
  explicit Deflater(int level, int strategy = Z_DEFAULT_STRATEGY) {
    if (deflateInit2(&z_, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) throw std::runtime_error("zlib failed");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void reserve(std::size_t bytes) { out_.reserve(deflateBound(&z_, static_cast<uLong>(bytes))); }
  void feed(const std::uint8_t* data, std::size_t size, bool last) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      std::uint8_t chunk[1 << 16];
      z_.next_out = chunk;
      z_.avail_out = sizeof chunk;
      const int status = deflate(&z_, flush);
      if (status == Z_STREAM_ERROR) throw std::runtime_error("zlib failed");
      out_.insert(out_.end(), chunk, chunk + (sizeof chunk - z_.avail_out));
      if (last ? status == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
    }
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  z_stream z_{};
  std::vector<std::uint8_t> out_;
};

// Rows with the PNG "Sub" filter: one filter byte, then each byte minus the
// byte one pixel to its left.
std::vector<std::uint8_t> deflate_sub_rows(const Image& image) {
  const int channels = image.channels();
  const std::size_t stride = image.stride();
  Deflater z(6, Z_RLE);
  std::vector<std::uint8_t> row(stride + 1);
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* in = image.row(y);
    row[0] = 1;
    for (std::size_t i = 0; i < stride; ++i)
      row[i + 1] = static_cast<std::uint8_t>(in[i] - (i >= static_cast<std::size_t>(channels) ? in[i - channels] : 0));
    z.feed(row.data(), row.size(), y + 1 == image.height());
  }
  if (image.height() == 0) z.feed(nullptr, 0, true);
  return z.take();
}

// CCITT Group 4 by Leptonica. Its 1-bit images set a bit for black (ours
// for white) and keep each row in 32-bit words, the first pixel in the
// word's most significant bit; padding bits stay clear.
std::vector<std::uint8_t> encode_g4(const Image& image) {
  std::unique_ptr<PIX, void (*)(PIX*)> pix(pixCreate(image.width(), image.height(), 1),
                                          [](PIX* p) { pixDestroy(&p); });
  if (!pix) throw std::runtime_error("CCITT G4 encoding failed: out of memory");
  l_uint32* data = pixGetData(pix.get());
  const std::size_t words = static_cast<std::size_t>(pixGetWpl(pix.get()));
  const std::size_t stride = image.stride();
  const std::uint8_t tail = mono_tail_mask(image.width());
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* row = image.row(y);
    l_uint32* line = data + words * static_cast<std::size_t>(y);
    for (std::size_t i = 0; i < words; ++i) {
      l_uint32 word = 0;
      for (std::size_t b = 0; b < 4; ++b) {
        const std::size_t at = 4 * i + b;
        if (at >= stride) break;
        const std::uint8_t ink = static_cast<std::uint8_t>(~row[at] & (at + 1 == stride ? tail : 0xff));
        word |= static_cast<l_uint32>(ink) << (24 - 8 * b);
      }
      line[i] = word;
    }
  }
  L_COMP_DATA* cid = nullptr;
  if (pixGenerateCIData(pix.get(), L_G4_ENCODE, 0, 0, &cid) != 0 || cid == nullptr)
    throw std::runtime_error("CCITT G4 encoding failed");
  std::vector<std::uint8_t> out(cid->datacomp, cid->datacomp + cid->nbytescomp);
  l_CIDataDestroy(&cid);
  return out;
}

// libjpeg ends the process on errors unless its handler jumps back out.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_failed(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

}  // namespace

ImageEncoding choose_encoding(PixelKind kind, const ImageOptions& options) {
  // Black and white pages: Group 4, lossless and far smaller than either.
  if (kind == PixelKind::Mono1) return ImageEncoding::CcittG4;
  return options.lossless ? ImageEncoding::Flate : ImageEncoding::Jpeg;
}

std::string EncodedImage::filter_entries() const {
  switch (encoding) {
    case ImageEncoding::Jpeg:
      return "/Filter /DCTDecode";
    case ImageEncoding::Flate:
      return "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " + std::to_string(gray ? 1 : 3) +
             " /BitsPerComponent 8 /Columns " + std::to_string(width) + " >>";
    case ImageEncoding::CcittG4:
      return "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + std::to_string(width) + " /Rows " +
             std::to_string(height) + " /BlackIs1 false >>";
  }
  return {};
}

std::vector<std::uint8_t> encode_jpeg(const ImagePtr& source, int quality, int dpi) {
  ImagePtr image = plain_pixels(source);
  const bool gray = image->kind() == PixelKind::Gray8;
  jpeg_compress_struct cinfo{};
  JpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = &jpeg_failed;
  failure.manager.output_message = [](j_common_ptr) {};  // warnings change nothing here
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    throw std::runtime_error(std::string("JPEG encoding failed: ") + failure.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image->width());
  cinfo.image_height = static_cast<JDIMENSION>(image->height());
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);  // colour: YCbCr 4:2:0
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  if (dpi > 0 && dpi <= 65535) {
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(dpi);
  }
  // Huffman tables made for this image: about 1 % smaller for a second
  // pass over the coefficients, which costs little beside the transform.
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW rows[16];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION n = std::min<JDIMENSION>(16, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = const_cast<JSAMPROW>(image->row(static_cast<int>(cinfo.next_scanline + i)));
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

std::vector<std::uint8_t> deflate_bytes(const std::uint8_t* bytes, std::size_t size, int level, int strategy) {
  Deflater z(level, strategy);
  z.reserve(size);
  z.feed(bytes, size, true);
  return z.take();
}

EncodedImage encode_image(const ImagePtr& source, const ImageOptions& options) {
  if (source->is_mono()) {
    EncodedImage out;
    out.encoding = ImageEncoding::CcittG4;
    out.width = source->width();
    out.height = source->height();
    out.gray = true;
    out.data = encode_g4(*source);
    return out;
  }
  ImagePtr image = plain_pixels(source);
  EncodedImage out;
  out.width = image->width();
  out.height = image->height();
  out.gray = image->kind() == PixelKind::Gray8;
  out.encoding = choose_encoding(source->kind(), options);
  switch (out.encoding) {
    case ImageEncoding::Jpeg:
      out.data = encode_jpeg(image, options.jpeg_quality);
      break;
    case ImageEncoding::Flate:
    case ImageEncoding::CcittG4:  // only 1-bit pages, handled above
      out.encoding = ImageEncoding::Flate;
      out.data = deflate_sub_rows(*image);
      break;
  }
  return out;
}

}  // namespace scanner
