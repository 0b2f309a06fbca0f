// Multi-page TIFF. Deflate strips are compressed on every core and handed
// to libtiff raw; Group 4 and JPEG go through libtiff's own codecs.
#include "scanner/export/tiff_writer.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "scanner/base/i18n.h"
#include "scanner/document/page.h"
#include "scanner/export/image_encoding.h"
#include "scanner/export/save_files.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/image/tiff_io.h"

namespace scanner {

namespace {

// Target size of one uncompressed Deflate strip; the rows per strip follow from it, e.g. a stride
// of 7500 bytes gives 262144 / 7500 = 34 rows.
constexpr std::size_t kStripBytes = 256 * 1024;
// Uncompressed pixels above which the file might not fit a classic TIFF
// (compressed pages are hardly ever larger than their pixels).
constexpr std::uint64_t kClassicTiffBytes = std::uint64_t{15} << 28;  // 3.75 GiB
// zlib's default level with run-length matches on the predicted rows, as
// the PNG save does: about as tight on scanned pages, several times faster.
constexpr int kDeflateLevel = 6;

// Appends libtiff's last recorded error text when there is one, so a failure reads like "TIFF
// strip failed (reason)".
[[noreturn]] void fail(const std::string& what) {
  const std::string& why = last_tiff_error();
  throw std::runtime_error("TIFF " + what + " failed" + (why.empty() ? std::string() : " (" + why + ")"));
}

// The libtiff setters and writers called here return 1 on success; any other value throws, naming
// the step.
void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

// Horizontal differencing (TIFF predictor 2) of one row of 8-bit samples.
void predict_row(std::uint8_t* out, const std::uint8_t* row, std::size_t bytes, int channels) {
  // The first pixel's samples are kept as they are, and each later byte becomes its difference
  // from the same channel one pixel back, wrapping mod 256: a grey row 200, 201, 199 becomes 200,
  // 1, 254.
  std::memcpy(out, row, std::min<std::size_t>(bytes, static_cast<std::size_t>(channels)));
  for (std::size_t i = static_cast<std::size_t>(channels); i < bytes; ++i)
    out[i] = static_cast<std::uint8_t>(row[i] - row[i - static_cast<std::size_t>(channels)]);
}

void write_deflate_strips(TIFF* tif, const Image& image) {
  const std::size_t stride = image.stride();
  // At least one row per strip, even when a single row exceeds kStripBytes; the inner max keeps a
  // zero stride from dividing by zero.
  const int rows_per_strip = static_cast<int>(std::max<std::size_t>(1, kStripBytes / std::max<std::size_t>(stride, 1)));
  // Rounds up, so with 3508 rows at 34 rows per strip the last of 104 strips holds only 6 rows.
  const int strips = (image.height() + rows_per_strip - 1) / rows_per_strip;
  check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE), "Deflate");
  check(TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL), "predictor");
  check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip), "strips");
  // Slots indexed by strip, so workers can fill them in any order while libtiff still receives
  // them in strip order below.
  std::vector<std::vector<std::uint8_t>> compressed(static_cast<std::size_t>(strips));
  parallel_rows(strips, image.size_bytes(), [&](int begin, int end) {
    std::vector<std::uint8_t> predicted;
    for (int s = begin; s < end; ++s) {
      const int y0 = s * rows_per_strip, y1 = std::min(image.height(), y0 + rows_per_strip);
      // The last strip can be shorter than rows_per_strip, so the buffer is resized for each
      // strip.
      predicted.resize(stride * static_cast<std::size_t>(y1 - y0));
      for (int y = y0; y < y1; ++y)
        predict_row(predicted.data() + stride * static_cast<std::size_t>(y - y0), image.row(y), stride,
                    image.channels());
      compressed[static_cast<std::size_t>(s)] = deflate_bytes(predicted.data(), predicted.size(), kDeflateLevel, Z_RLE);
    }
  });
  // Written one by one in strip order on this thread. Raw strips skip libtiff's codec, which is
  // why prediction and compression happen above.
  for (int s = 0; s < strips; ++s) {
    auto& strip = compressed[static_cast<std::size_t>(s)];
    if (TIFFWriteRawStrip(tif, static_cast<uint32_t>(s), strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
      fail("strip");
    // Frees each strip once written, so memory drops as the file grows instead of holding every
    // compressed strip to the end.
    std::vector<std::uint8_t>().swap(strip);
  }
}

// Copies each row so that inverting never touches the page image.
void write_scanlines(TIFF* tif, const Image& image, bool invert) {
  std::vector<std::uint8_t> row(image.stride());
  for (int y = 0; y < image.height(); ++y) {
    std::memcpy(row.data(), image.row(y), row.size());
    // Flips every bit for the MinIsWhite photometric that write_page sets for 1-bit pages.
    if (invert)
      for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(~b);
    if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) fail("row");
  }
}

// The image is taken by value so that converting RGBA to RGB only replaces this local pointer; the
// alpha channel is not written.
void write_page(TIFF* tif, ImagePtr image, int dpi, int number, int total, const TiffOptions& options) {
  if (image->kind() == PixelKind::RGBA8) image = to_rgb(image);
  const bool mono = image->is_mono();
  check(TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE), "page");
  // The page number is zero-based, and both it and the page total are clamped to fit the 16-bit
  // fields.
  check(TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(std::min(number, 65535)),
                     static_cast<uint16_t>(std::min(total, 65535))),
        "page number");
  check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image->width())), "width");
  check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image->height())), "height");
  check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, mono ? 1 : 8), "bits");
  check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image->channels()), "samples");
  check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "planar");
  check(TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT), "orientation");
  // A page with no resolution (zero or negative dpi) is tagged as 300 dpi.
  const float resolution = static_cast<float>(dpi > 0 ? dpi : 300);
  check(TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution), "resolution");
  check(TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution), "resolution");
  check(TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH), "resolution unit");
  check(TIFFSetField(tif, TIFFTAG_SOFTWARE, "Paperloom"), "software");
  if (mono) {
    // White is 0 in fax images, the form archives and viewers expect.
    check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE), "photometric");
    check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4), "Group 4");
    // The whole 1-bit page goes into one strip, which Group 4 codes as a single unit.
    check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(image->height())), "strips");
    write_scanlines(tif, *image, true);
  } else if (options.compression == TiffCompression::Jpeg) {
    const bool rgb = image->channels() == 3;
    check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), "JPEG");
    check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK), "photometric");
    if (rgb) check(TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), "JPEG colour");
    check(TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(options.jpeg_quality, 1, 100)), "JPEG quality");
    // Strips in whole 16-row blocks, as JPEG's subsampled blocks ask.
    check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64), "strips");
    write_scanlines(tif, *image, false);
  } else {
    check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image->channels() == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK),
          "photometric");
    write_deflate_strips(tif, *image);
  }
  // Ends this page's directory; the next page's TIFFSetField calls then fill a new one.
  check(TIFFWriteDirectory(tif), "page directory");
}

}  // namespace

void write_tiff(const std::string& path, const std::vector<PageSnapshot>& pages, const TiffOptions& options,
                const TiffHooks& hooks) {
  begin_tiff_work();
  // Cancellation is checked before any page and after each page, never in the middle of one.
  auto cancelled = [&] { return hooks.cancel && hooks.cancel->cancelled(); };
  if (cancelled()) throw TiffCancelled();
  if (pages.empty()) throw std::invalid_argument("a TIFF file needs at least one page");
  // A classic TIFF is what every reader takes, but it ends at 4 GiB: only a
  // document whose pixels alone come near that is written as BigTIFF.
  std::uint64_t raw = 0;
  // If each page takes 26,099,520 bytes (2480 x 3508 pixels at 3 bytes each), the 155th page
  // pushes the total past kClassicTiffBytes, and the whole file is then opened in mode "w8"
  // (BigTIFF).
  for (const PageSnapshot& page : pages)
    raw += row_bytes_of(page.image->kind(), page.image->width()) * static_cast<std::uint64_t>(page.image->height());
  // The unique_ptr closes the file on every exit, including throws from write_page.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), raw > kClassicTiffBytes ? "w8" : "w"), TIFFClose);
  // When TIFFOpen fails without setting errno, EIO is reported instead.
  if (!tif) throw std::system_error(errno != 0 ? errno : EIO, std::generic_category());
  const int total = static_cast<int>(pages.size());
  for (int i = 0; i < total; ++i) {
    const PageSnapshot& page = pages[static_cast<std::size_t>(i)];
    // Each page is loaded and prepared only when it is written, so only one page's pixels are held
    // at a time.
    write_page(tif.get(), display_image(load_page_image(*page.image, page.name), page.contrast), page.dpi(), i,
               total, options);
    if (cancelled()) throw TiffCancelled();
    if (hooks.progress) hooks.progress(i + 1, total);
  }
  // TIFFClose flushes; a failed flush is only seen by TIFFFlush.
  if (TIFFFlush(tif.get()) != 1) fail("write");
}

std::string write_tiff_new(const std::string& folder, const std::string& stem, const std::vector<PageSnapshot>& pages,
                           const TiffOptions& options, const TiffHooks& hooks) {
  // Only the temporary path is written here; choosing the final name is left to write_new_file.
  return write_new_file(folder, stem, ".tiff",
                        [&](const std::string& temp) { write_tiff(temp, pages, options, hooks); });
}

}  // namespace scanner
