// Decoders for imported files. Each checks the pixel count from the file's
// header before it takes pixel memory.
#include "scanner/document/import.h"

#include <cairo.h>
#include <fcntl.h>
#include <glib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>
#include <poppler.h>
// Plain std::shared_ptr in qpdf's interface, without its old PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <spng.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "scanner/base/i18n.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/tiff_io.h"

namespace scanner {

namespace {

// Render resolutions for drawn PDF pages: pdf_page_dpi clamps its result to this range, whatever
// the page's images claim.
constexpr int kMinPdfDpi = 50;
constexpr int kMaxPdfDpi = 1200;
// The highest resolution a page image may claim (as a scan may ask for).
constexpr int kMaxImageDpi = 19200;

// g_filename_display_basename turns a file-system name that may not be UTF-8 into a UTF-8 last
// path element for messages. The returned string is owned by the caller, so it is freed once
// copied.
std::string display_name(const std::string& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  std::string out = name;
  g_free(name);
  return out;
}

// Every path out of refuse throws: the switch builds a translated message for each kind. The width
// and height are used only by TooLarge.
[[noreturn]] void refuse(ImportErrorKind kind, const std::string& path, std::uint64_t width = 0,
                         std::uint64_t height = 0) {
  const std::string name = display_name(path);
  switch (kind) {
    case ImportErrorKind::Unreadable:
      throw ImportError(kind, path, format_message(_("“%1$s” is damaged or cannot be read"), name.c_str()));
    case ImportErrorKind::Encrypted:
      throw ImportError(kind, path, format_message(_("“%1$s” is protected by a password"), name.c_str()));
    case ImportErrorKind::TooLarge:
      throw ImportError(kind, path,
                        format_message(_("“%1$s” is too large to import (%2$llu × %3$llu pixels)"), name.c_str(),
                                       static_cast<unsigned long long>(width), static_cast<unsigned long long>(height)));
    case ImportErrorKind::Empty:
      throw ImportError(kind, path, format_message(_("“%1$s” has no pages"), name.c_str()));
    case ImportErrorKind::Unsupported:
      throw ImportError(kind, path,
                        format_message(_("“%1$s” is not a PNG, JPEG, TIFF or PDF file"), name.c_str()));
  }
  // Reached only for a kind value outside the enumerators; the message is then just the file's
  // name.
  throw ImportError(kind, path, name);
}

// Each side is checked against the int range before the product is taken. With both sides at most
// 2^31−1 the product stays below 2^62, so `width * height` cannot overflow before it is compared
// with max_pixels.
void check_size(const std::string& path, std::uint64_t width, std::uint64_t height, const ImportOptions& options) {
  if (width == 0 || height == 0) refuse(ImportErrorKind::Unreadable, path);
  if (width > 0x7fffffff || height > 0x7fffffff || width * height > options.max_pixels)
    refuse(ImportErrorKind::TooLarge, path, width, height);
}

// A page read: to the caller's sink, else into the result.
void keep(std::vector<ImportedPage>& pages, ImportedPage page, const ImportOptions& options) {
  // With a sink set, every page goes to it as soon as it is read and the returned vector stays
  // empty.
  if (options.page)
    options.page(std::move(page));
  else
    pages.push_back(std::move(page));
}

void check_cancel(const ImportOptions& options) {
  // Throws ImportCancelled, which unwinds through the importers like any other error.
  if (options.cancel && options.cancel->cancelled()) throw ImportCancelled();
}

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File open_file(const std::string& path) {
  // The "e" mode flag is glibc's close-on-exec.
  File file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) refuse(ImportErrorKind::Unreadable, path);
  return file;
}

// RGBA on white, grey when every pixel is.
ImagePtr flatten_rgba(int width, int height, const std::uint8_t* rgba, bool gray) {
  PixelBuffer pixels = alloc_pixels(static_cast<std::size_t>(width) * height * 3);
  const std::size_t n = static_cast<std::size_t>(width) * height;
  // Composites each pixel on white with rounding: out = (c·a + 255·(255−a) + 127) / 255. For black
  // at half alpha (c 0, a 128) this is (32385 + 127) / 255 = 127.
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned a = rgba[4 * i + 3];
    for (int c = 0; c < 3; ++c)
      pixels[3 * i + c] = static_cast<std::uint8_t>((rgba[4 * i + c] * a + 255 * (255 - a) + 127) / 255);
  }
  ImagePtr rgb = Image::wrap(width, height, PixelKind::RGB8, std::move(pixels));
  return gray ? to_gray(rgb) : rgb;
}

// ---- PNG ----

std::vector<ImportedPage> import_png(const std::string& path, const ImportOptions& options) {
  // The file stays open until the decode ends because spng reads from the FILE* as it goes.
  File file = open_file(path);
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) throw std::bad_alloc();
  // Text and other chunks beyond these sizes are a bomb of their own.
  spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
  spng_set_png_file(ctx.get(), file.get());
  spng_ihdr ihdr{};
  // Only the header has been read here; check_size refuses the image before any pixel memory is
  // taken.
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) refuse(ImportErrorKind::Unreadable, path);
  check_size(path, ihdr.width, ihdr.height, options);
  spng_trns trns{};
  // Alpha is assumed for the alpha colour types and for any image with a tRNS chunk (spng_get_trns
  // returns 0 when one exists). Such images are decoded with SPNG_DECODE_TRNS, so transparent
  // colours become alpha before flattening.
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || spng_get_trns(ctx.get(), &trns) == 0;
  const bool gray = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  const int width = static_cast<int>(ihdr.width), height = static_cast<int>(ihdr.height);
  ImagePtr image;
  auto decode = [&](int format, std::size_t channels) {
    std::size_t size = 0;
    // The decoded size must be exactly width × height × channels, the size of the buffer allocated
    // next and of the Image built from it.
    if (spng_decoded_image_size(ctx.get(), format, &size) != 0 ||
        size != static_cast<std::size_t>(width) * height * channels)
      refuse(ImportErrorKind::Unreadable, path);
    PixelBuffer pixels = alloc_pixels(size);
    if (spng_decode_image(ctx.get(), pixels.get(), size, format, alpha ? SPNG_DECODE_TRNS : 0) != 0)
      refuse(ImportErrorKind::Unreadable, path);
    return pixels;
  };
  if (alpha) {
    PixelBuffer rgba = decode(SPNG_FMT_RGBA8, 4);
    image = flatten_rgba(width, height, rgba.get(), gray);
  } else if (gray && ihdr.bit_depth <= 8) {
    image = Image::wrap(width, height, PixelKind::Gray8, decode(SPNG_FMT_G8, 1));
    if (ihdr.bit_depth == 1) image = threshold_mono(image);
  } else {
    image = Image::wrap(width, height, PixelKind::RGB8, decode(SPNG_FMT_RGB8, 3));
    if (gray) image = to_gray(image);
  }
  int dpi = 0;
  spng_phys phys{};
  // A pHYs unit of 1 means pixels per metre, so 0.0254 gives dots per inch: 11811 × 0.0254 =
  // 299.99, rounded to 300. With no usable pHYs the page keeps dpi 0.
  if (spng_get_phys(ctx.get(), &phys) == 0 && phys.unit_specifier == 1 && phys.ppu_x > 0)
    dpi = static_cast<int>(std::lround(phys.ppu_x * 0.0254));
  return {ImportedPage{image, dpi}};
}

// ---- JPEG ----

struct JpegFailure {
  // `manager` must stay the first member: libjpeg holds only a pointer to it (cinfo.err), and
  // jpeg_failed casts that pointer back to the whole struct to reach `jump`.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpeg_failed(j_common_ptr cinfo) {
  // Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp
  // in decode_jpeg.
  std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1);
}
// A file that ends early is only a warning to libjpeg, which fills the
// rest with grey: here it is a damaged file.
void jpeg_message(j_common_ptr cinfo, int level) {
  // A negative level is a warning. Every other warning and every trace message is dropped, since
  // nothing is printed.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpeg_failed(cinfo);
}

// EXIF orientation 1..8 of the APP1 markers, 1 when there is none.
int exif_orientation(jpeg_decompress_struct& cinfo) {
  // The markers are only there because decode_jpeg asks libjpeg to save APP1 before reading the
  // header. The first APP1 whose data starts with the Exif identifier decides the result.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    ExifData* exif = exif_data_new_from_data(m->data, m->data_length);
    if (!exif) continue;
    int orientation = 1;
    if (ExifEntry* entry = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1)
      orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    exif_data_unref(exif);
    // Values outside 1..8 are treated as 1, so apply_orientation leaves the image as it is.
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
  }
  return 1;
}

// A horizontal mirror reverses the pixel order of each row. A vertical one copies whole rows in
// reverse order.
ImagePtr mirror(const ImagePtr& image, bool horizontal) {
  const int w = image->width(), h = image->height(), c = image->channels();
  const std::size_t stride = image->stride();
  PixelBuffer pixels = alloc_pixels(image->size_bytes());
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* in = image->row(horizontal ? y : h - 1 - y);
    std::uint8_t* out = pixels.get() + stride * static_cast<std::size_t>(y);
    if (!horizontal) {
      std::memcpy(out, in, stride);
      continue;
    }
    for (int x = 0; x < w; ++x) std::memcpy(out + static_cast<std::size_t>(x) * c, in + static_cast<std::size_t>(w - 1 - x) * c, c);
  }
  return Image::wrap(w, h, image->kind(), std::move(pixels));
}

// The image turned upright as an EXIF orientation says.
ImagePtr apply_orientation(ImagePtr image, int orientation) {
  // Turns the image upright for each of the eight EXIF orientations. Case 3 is two quarter turns;
  // cases 5 and 7 are a quarter turn followed by a horizontal or vertical mirror.
  switch (orientation) {
    case 2: return mirror(image, true);
    case 3: return rotate_cw(rotate_cw(image));
    case 4: return mirror(image, false);
    case 5: return mirror(rotate_cw(image), true);
    case 6: return rotate_cw(image);
    case 7: return mirror(rotate_cw(image), false);
    case 8: return rotate_ccw(image);
    default: return image;
  }
}

// A JPEG from `file`, or from `data` when `file` is null (an image inside
// a PDF, where viewers ignore EXIF: `exif` false); `path` names the file in
// errors.
ImportedPage decode_jpeg(const std::string& path, FILE* file, const std::uint8_t* data, std::size_t size,
                         const ImportOptions& options, bool exif = true) {
  jpeg_decompress_struct cinfo{};
  JpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = &jpeg_failed;
  failure.manager.emit_message = &jpeg_message;
  // What is read lives in `got`, in memory: locals kept in registers
  // would not survive the jump back.
  struct {
    PixelBuffer pixels;
    int width = 0, height = 0, channels = 0, orientation = 1, dpi = 0;
    bool cmyk = false;
  } got;
  // Every later libjpeg failure lands here. The decompressor is destroyed and the file is refused
  // as unreadable.
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    refuse(ImportErrorKind::Unreadable, path);
  }
  jpeg_create_decompress(&cinfo);
  if (file)
    jpeg_stdio_src(&cinfo, file);
  else
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  // APP1 markers are kept up to 0xFFFF bytes, the longest a marker can be, so exif_orientation can
  // read them after jpeg_read_header.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  got.width = static_cast<int>(cinfo.image_width);
  got.height = static_cast<int>(cinfo.image_height);
  // The size is checked between reading the header and jpeg_start_decompress, before any pixel
  // buffer is allocated. A non-positive side is reported as damage rather than as too large.
  if (got.width <= 0 || got.height <= 0 ||
      static_cast<std::uint64_t>(got.width) * static_cast<std::uint64_t>(got.height) > options.max_pixels) {
    jpeg_destroy_decompress(&cinfo);
    refuse(got.width > 0 && got.height > 0 ? ImportErrorKind::TooLarge : ImportErrorKind::Unreadable, path,
           static_cast<unsigned>(got.width), static_cast<unsigned>(got.height));
  }
  if (exif) got.orientation = exif_orientation(cinfo);
  // Density unit 1 is dots per inch and unit 2 dots per centimetre. For example, 118 dots per cm ×
  // 2.54 = 299.7, rounded to 300.
  if (cinfo.density_unit == 1) got.dpi = cinfo.X_density;
  if (cinfo.density_unit == 2) got.dpi = static_cast<int>(std::lround(cinfo.X_density * 2.54));
  got.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK and YCCK files are both decoded to four CMYK channels, single-component files to grey,
  // and everything else to RGB.
  cinfo.out_color_space = got.cmyk ? JCS_CMYK : cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  got.channels = cinfo.output_components;
  got.pixels = alloc_pixels(static_cast<std::size_t>(got.width) * got.height * got.channels);
  while (cinfo.output_scanline < cinfo.output_height) {
    // One scanline per call, written at the row given by output_scanline, so rows land in order
    // even when libjpeg returns fewer lines than asked.
    JSAMPROW row = got.pixels.get() + static_cast<std::size_t>(cinfo.output_scanline) * got.width * got.channels;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // From here libjpeg can no longer jump back, so the values are copied out of `got` into ordinary
  // locals.
  const int width = got.width, height = got.height, channels = got.channels;
  PixelBuffer pixels = std::move(got.pixels);
  ImagePtr image;
  if (got.cmyk) {
    // Adobe's CMYK JPEG files store the inks inverted.
    PixelBuffer rgb = alloc_pixels(static_cast<std::size_t>(width) * height * 3);
    const std::size_t n = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < n; ++i) {
      // Each RGB value is the stored channel times the stored K over 255, with rounding. A stored
      // C of 255 with a stored K of 128 gives (32640 + 127) / 255 = 128.
      const unsigned k = pixels[4 * i + 3];
      for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<std::uint8_t>((pixels[4 * i + c] * k + 127) / 255);
    }
    image = Image::wrap(width, height, PixelKind::RGB8, std::move(rgb));
  } else {
    image = Image::wrap(width, height, channels == 1 ? PixelKind::Gray8 : PixelKind::RGB8, std::move(pixels));
  }
  return ImportedPage{apply_orientation(std::move(image), got.orientation), got.dpi};
}

std::vector<ImportedPage> import_jpeg(const std::string& path, const ImportOptions& options) {
  File file = open_file(path);
  return {decode_jpeg(path, file.get(), nullptr, 0, options)};
}

// ---- TIFF ----

int tiff_dpi(TIFF* tif) {
  // A resolution that is missing, not positive, NaN or 100000 or more gives 0, as does a
  // resolution unit other than inch or centimetre.
  float x = 0;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) != 1 || !(x > 0) || !(x < 100000)) return 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (unit == RESUNIT_CENTIMETER) return static_cast<int>(std::lround(x * 2.54));
  return unit == RESUNIT_INCH ? static_cast<int>(std::lround(x)) : 0;
}

ImagePtr tiff_page(TIFF* tif, const std::string& path, const ImportOptions& options) {
  uint32_t w = 0, h = 0;
  // These defaults stand when the file omits a tag. A missing photometric tag is read as
  // min-is-white.
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) != 1)
    refuse(ImportErrorKind::Unreadable, path);
  check_size(path, w, h, options);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  const bool grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  const bool plain = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG;
  // The fast path covers strip-organised, contiguous, single-sample grey at 1 or 8 bits, read line
  // by line. Every other layout goes through the RGBA reader below.
  if (plain && grey && samples == 1 && (bits == 1 || bits == 8)) {
    const tmsize_t line = TIFFScanlineSize(tif);
    const std::size_t need = bits == 1 ? (static_cast<std::size_t>(width) + 7) / 8 : static_cast<std::size_t>(width);
    // The scanline must hold at least the row's pixels. A 1-bit row 2481 pixels wide needs (2481 +
    // 7) / 8 = 311 bytes.
    if (line < static_cast<tmsize_t>(need)) refuse(ImportErrorKind::Unreadable, path);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(line) * height);
    for (int y = 0; y < height; ++y)
      if (TIFFReadScanline(tif, rows.data() + static_cast<std::size_t>(line) * y, static_cast<uint32_t>(y), 0) < 0)
        refuse(ImportErrorKind::Unreadable, path);
    if (bits == 1)
      return mono_from_bits(width, height, rows.data(), static_cast<std::size_t>(line),
                            photometric == PHOTOMETRIC_MINISWHITE);
    PixelBuffer pixels = alloc_pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = rows.data() + static_cast<std::size_t>(line) * y;
      std::uint8_t* out = pixels.get() + static_cast<std::size_t>(width) * y;
      for (int x = 0; x < width; ++x)
        out[x] = photometric == PHOTOMETRIC_MINISWHITE ? static_cast<std::uint8_t>(255 - in[x]) : in[x];
    }
    return Image::wrap(width, height, PixelKind::Gray8, std::move(pixels));
  }
  // Everything else (palettes, 16 bits, tiles, planes, CMYK, YCbCr) through
  // libtiff's RGBA reader.
  std::vector<uint32_t> raster(static_cast<std::size_t>(width) * height);
  // ORIENTATION_TOPLEFT makes row 0 of the raster the top row. Each uint32 holds one RGBA pixel,
  // unpacked below with libtiff's TIFFGet macros.
  if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) != 1)
    refuse(ImportErrorKind::Unreadable, path);
  std::vector<std::uint8_t> rgba(raster.size() * 4);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    rgba[4 * i] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    rgba[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    rgba[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    rgba[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
  }
  return flatten_rgba(width, height, rgba.data(), grey);
}

std::vector<ImportedPage> import_tiff(const std::string& path, const ImportOptions& options) {
  begin_tiff_work();
  TIFFOpenOptions* open_options = TIFFOpenOptionsAlloc();
  // libtiff's own buffers (strips, tiles, directories) stay bounded too.
  TIFFOpenOptionsSetMaxSingleMemAlloc(open_options, static_cast<tmsize_t>(std::min<std::uint64_t>(
                                                        options.max_pixels * 4, std::uint64_t{1} << 32)));
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpenExt(path.c_str(), "r", open_options), TIFFClose);
  TIFFOpenOptionsFree(open_options);
  if (!tif) refuse(ImportErrorKind::Unreadable, path);
  // The directories are counted first so progress can report a total. The first directory is
  // current after opening, and each later one is entered with TIFFReadDirectory.
  const int total = TIFFNumberOfDirectories(tif.get());
  if (total <= 0) refuse(ImportErrorKind::Empty, path);
  std::vector<ImportedPage> pages;
  for (int i = 0; i < total; ++i) {
    if (i > 0 && TIFFReadDirectory(tif.get()) != 1) refuse(ImportErrorKind::Unreadable, path);
    check_cancel(options);
    // Cancel is checked before each page and progress reported after it. Each page goes to the
    // sink at once when one is set.
    keep(pages, {tiff_page(tif.get(), path, options), tiff_dpi(tif.get())}, options);
    if (options.progress) options.progress(i + 1, total);
  }
  return pages;
}

// ---- PDF ----

using Document = std::unique_ptr<PopplerDocument, void (*)(gpointer)>;

Document open_pdf(const std::string& path) {
  GError* error = nullptr;
  // poppler opens documents by URI, so the path is converted first; a path that cannot be
  // converted is refused as unreadable.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) refuse(ImportErrorKind::Unreadable, path);
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  if (!doc) {
    // Only poppler's encrypted error is told apart from the others, so a password-protected file
    // gets its own message.
    const bool encrypted = error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED;
    g_clear_error(&error);
    refuse(encrypted ? ImportErrorKind::Encrypted : ImportErrorKind::Unreadable, path);
  }
  return Document(doc, g_object_unref);
}

// A page that is one upright image filling the page, with nothing else
// drawn (invisible text aside): what scanners and this program write. Its
// image is the page, at its own resolution, without rendering.
struct DirectImage {
  QPDFObjGen image;
  bool jpeg = false;  // else Flate, decoded by qpdf
  bool gray = false;
};

// What is known of a page before drawing it.
struct PdfPagePlan {
  std::pair<std::uint64_t, std::uint64_t> largest{0, 0};  // pixels of its largest image
  std::optional<DirectImage> direct;
};

// Follows a page's content stream: the one image it paints, where, and
// whether anything else is painted.
class DirectImageFinder : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit DirectImageFinder(QPDFPageObjectHelper& page) : page_(page) {}
  // Operands are collected until an operator arrives. Each accepted operator clears them, and
  // fail() stops parsing at the first operator that is not allowed.
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      operands_.push_back(object);
      return;
    }
    const std::string op = object.getOperatorValue();
    // q saves the current transformation matrix and Q restores it. A Q without a matching q fails
    // the page.
    if (op == "q") {
      stack_.push_back(ctm_);
    } else if (op == "Q") {
      if (stack_.empty()) return fail();
      ctm_ = stack_.back();
      stack_.pop_back();
    } else if (op == "cm") {
      // cm multiplies the new matrix onto the current one in PDF order. From the identity, "595 0
      // 0 842 0 0 cm" gives [595 0 0 842 0 0], which on a 595 × 842 page is exactly the full-page
      // placement that result() accepts.
      if (operands_.size() != 6) return fail();
      double m[6];
      for (int i = 0; i < 6; ++i) {
        if (!operands_[static_cast<std::size_t>(i)].isNumber()) return fail();
        m[i] = operands_[static_cast<std::size_t>(i)].getNumericValue();
      }
      const auto& c = ctm_;
      ctm_ = {m[0] * c[0] + m[1] * c[2], m[0] * c[1] + m[1] * c[3], m[2] * c[0] + m[3] * c[2],
              m[2] * c[1] + m[3] * c[3], m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5]};
    } else if (op == "Do") {
      // A second Do fails the page, so only pages that paint exactly one XObject qualify.
      if (drawn_ || operands_.size() != 1 || !operands_[0].isName()) return fail();
      drawn_ = true;
      name_ = operands_[0].getName();
      at_ = ctm_;
    } else if (op == "Tr") {
      if (operands_.size() != 1 || !operands_[0].isInteger()) return fail();
      // Render mode 3 is invisible text. Text-showing operators are accepted only while it is in
      // force, so only an invisible text layer may lie over the image.
      invisible_ = operands_[0].getIntValue() == 3;
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      if (!invisible_) return fail();
    } else if (op != "BT" && op != "ET" && op != "Tf" && op != "Tm" && op != "Td" && op != "TD" && op != "T*" &&
               op != "Tz" && op != "Tc" && op != "Tw" && op != "TL" && op != "Ts") {
      return fail();  // any painting, colour, graphics state or inline image
    }
    operands_.clear();
  }
  void handleEOF() override {}

  // The matrix must scale the unit image square to exactly the page size at the origin with no
  // rotation or skew, within 0.01 point.
  std::optional<DirectImage> result(double width, double height) {
    if (failed_ || !drawn_) return std::nullopt;
    const auto& m = at_;
    const double tolerance = 0.01;
    if (std::abs(m[0] - width) > tolerance || std::abs(m[3] - height) > tolerance || std::abs(m[1]) > tolerance ||
        std::abs(m[2]) > tolerance || std::abs(m[4]) > tolerance || std::abs(m[5]) > tolerance)
      return std::nullopt;
    // The painted name is looked up among the page's images. A name that is not found gives a
    // handle that is not a stream, so the page is drawn instead.
    QPDFObjectHandle image = page_.getImages()[name_];
    if (!image.isStream()) return std::nullopt;
    QPDFObjectHandle dict = image.getDict();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    // A filter array of one element is unwrapped. Longer arrays stay arrays and fail the name test
    // below.
    if (filter.isArray() && filter.getArrayNItems() == 1) filter = filter.getArrayItem(0);
    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    const bool gray = space.isName() && space.getName() == "/DeviceGray";
    const bool rgb = space.isName() && space.getName() == "/DeviceRGB";
    // Only 8-bit DeviceGray or DeviceRGB images with no Decode array and no mask qualify, because
    // direct_page uses their bytes as pixels unchanged.
    const bool plain = dict.getKey("/BitsPerComponent").isInteger() && dict.getKey("/BitsPerComponent").getIntValue() == 8 &&
                       !dict.hasKey("/Decode") && !dict.hasKey("/SMask") && !dict.hasKey("/Mask") &&
                       !dict.hasKey("/ImageMask") && (gray || rgb);
    if (!plain || !filter.isName()) return std::nullopt;
    if (filter.getName() != "/DCTDecode" && filter.getName() != "/FlateDecode") return std::nullopt;
    return DirectImage{image.getObjGen(), filter.getName() == "/DCTDecode", gray};
  }

 private:
  void fail() {
    failed_ = true;
    terminateParsing();
  }
  QPDFPageObjectHelper& page_;
  std::vector<QPDFObjectHandle> operands_;
  std::array<double, 6> ctm_{1, 0, 0, 1, 0, 0}, at_{};
  std::vector<std::array<double, 6>> stack_;
  std::string name_;
  bool drawn_ = false, failed_ = false, invisible_ = false;
};

std::optional<DirectImage> find_direct_image(QPDFPageObjectHelper& page) {
  QPDFObjectHandle object = page.getObjectHandle();
  QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
  // A page turned by /Rotate or carrying annotations would look different from its bare image, so
  // it is left to poppler.
  if ((rotate.isInteger() && rotate.getIntValue() % 360 != 0) || object.hasKey("/Annots")) return std::nullopt;
  const QPDFObjectHandle::Rectangle media = page.getMediaBox().getArrayAsRectangle();
  const QPDFObjectHandle::Rectangle crop = page.getCropBox().getArrayAsRectangle();
  // The media box must start at the origin and the crop box must equal it, so the page's size is
  // the media box's upper-right corner.
  if (media.llx != 0 || media.lly != 0 || crop.llx != media.llx || crop.lly != media.lly || crop.urx != media.urx ||
      crop.ury != media.ury)
    return std::nullopt;
  DirectImageFinder finder(page);
  page.parseContents(&finder);
  return finder.result(media.urx, media.ury);
}

// Each page's largest image (from the image dictionaries: nothing is
// decoded) and whether it is the page. Empty when qpdf cannot read the file
// (poppler may still: its repairs differ).
std::vector<PdfPagePlan> plan_pdf_pages(const std::string& path) {
  std::vector<PdfPagePlan> plans;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      PdfPagePlan plan;
      // The first argument makes forEachImage also look inside form XObjects. Only the image with
      // the most pixels is kept, read from its /Width and /Height, and nothing is decoded.
      page.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, const std::string&) {
        QPDFObjectHandle dict = image.getDict();
        const long long w = dict.getKey("/Width").isInteger() ? dict.getKey("/Width").getIntValue() : 0;
        const long long h = dict.getKey("/Height").isInteger() ? dict.getKey("/Height").getIntValue() : 0;
        if (w > 0 && h > 0 &&
            static_cast<double>(w) * h > static_cast<double>(plan.largest.first) * plan.largest.second)
          plan.largest = {static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)};
      });
      try {
        plan.direct = find_direct_image(page);
      } catch (const std::exception&) {
        plan.direct.reset();  // drawn by poppler then
      }
      plans.push_back(plan);
    }
  } catch (const std::exception&) {
    // Any qpdf failure empties the whole list, which makes import_pdf fall back to an empty plan
    // for every page.
    plans.clear();
  }
  return plans;
}

// The page's one image as the page: JPEG data decoded here, Flate by qpdf.
ImportedPage direct_page(QPDF& pdf, const DirectImage& direct, double page_width, const std::string& path,
                         const ImportOptions& options) {
  QPDFObjectHandle image = pdf.getObject(direct.image);
  QPDFObjectHandle dict = image.getDict();
  // These values come from the image dictionary; check_size refuses a size of zero or one too
  // large before anything is decoded.
  const long long w = dict.getKey("/Width").getIntValue(), h = dict.getKey("/Height").getIntValue();
  check_size(path, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), options);
  // The image's own resolution, unclamped: its pixels stay as they are, so
  // only this keeps the page its size (the limits are for drawing).
  const int dpi = std::clamp(static_cast<int>(std::lround(w / (page_width / 72.0))), 1, kMaxImageDpi);
  ImagePtr out;
  if (direct.jpeg) {
    // The raw stream is the JPEG file itself. It is decoded by libjpeg with EXIF turned off.
    const std::shared_ptr<Buffer> data = image.getRawStreamData();
    out = decode_jpeg(path, nullptr, data->getBuffer(), data->getSize(), options, false).image;
  } else {
    // qpdf_dl_generalized lets qpdf undo Flate. The result must hold at least w × h × channels
    // bytes; any bytes beyond that are not used.
    const std::shared_ptr<Buffer> data = image.getStreamData(qpdf_dl_generalized);
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * (direct.gray ? 1 : 3);
    if (data->getSize() < bytes) refuse(ImportErrorKind::Unreadable, path);
    PixelBuffer pixels = alloc_pixels(bytes);
    std::memcpy(pixels.get(), data->getBuffer(), bytes);
    out = Image::wrap(static_cast<int>(w), static_cast<int>(h), direct.gray ? PixelKind::Gray8 : PixelKind::RGB8,
                      std::move(pixels));
  }
  // What was decoded must agree with the dictionary's size and colour space, or the page is
  // refused as unreadable.
  if (out->width() != w || out->height() != h || (out->kind() == PixelKind::Gray8) != direct.gray)
    refuse(ImportErrorKind::Unreadable, path);
  return ImportedPage{out, dpi};
}

// The resolution of the page's largest image: its pixels over the largest
// area an image covers on the page (either way round); vector pages get the
// default.
int pdf_page_dpi(PopplerPage* page, std::pair<std::uint64_t, std::uint64_t> pixels, const ImportOptions& options) {
  // poppler gives each image's placement in points. Only the largest area is used, whichever image
  // it belongs to.
  GList* mapping = poppler_page_get_image_mapping(page);
  double largest_area = 0;
  for (GList* l = mapping; l; l = l->next) {
    const auto* m = static_cast<const PopplerImageMapping*>(l->data);
    largest_area = std::max(largest_area, std::abs((m->area.x2 - m->area.x1) * (m->area.y2 - m->area.y1)));
  }
  poppler_page_free_image_mapping(mapping);
  int dpi = options.pdf_default_dpi;
  // Images smaller than a square centimetre are logos and bullets.
  const double count = static_cast<double>(pixels.first) * static_cast<double>(pixels.second);
  // 28.35 points is one centimetre. For example, a 2480 × 3508 image covering 595 × 842 points
  // (96.6 square inches) gives sqrt(8,699,840 / 96.6) ≈ 300.
  if (largest_area > 28.35 * 28.35 && count > 0)
    dpi = static_cast<int>(std::lround(std::sqrt(count / (largest_area / (72.0 * 72.0)))));
  return std::clamp(dpi, kMinPdfDpi, kMaxPdfDpi);
}

// The page as a viewer shows it at `dpi`, on white; grey and 1-bit pages
// come back as such.
ImagePtr render_pdf_page(PopplerPage* page, int dpi, const std::string& path, const ImportOptions& options,
                         std::vector<std::uint32_t>& canvas) {
  double wpt = 0, hpt = 0;
  poppler_page_get_size(page, &wpt, &hpt);
  const double scale = dpi / 72.0;
  // Subtracting 0.01 stops floating-point noise from adding a column or row. 612 points at 300 dpi
  // gives 2550, not 2551.
  const double wpx = std::ceil(wpt * scale - 0.01), hpx = std::ceil(hpt * scale - 0.01);
  if (!(wpx >= 1 && hpx >= 1)) refuse(ImportErrorKind::Unreadable, path);
  // Sides beyond 32767 pixels are refused before cairo, which cannot make image surfaces that
  // large.
  if (wpx > 32767 || hpx > 32767) refuse(ImportErrorKind::TooLarge, path, static_cast<std::uint64_t>(wpx), static_cast<std::uint64_t>(hpx));
  check_size(path, static_cast<std::uint64_t>(wpx), static_cast<std::uint64_t>(hpx), options);
  const int width = static_cast<int>(wpx), height = static_cast<int>(hpx);
  // The thread's canvas is kept from page to page: fresh memory is what
  // costs most on virtual machines.
  canvas.assign(static_cast<std::size_t>(width) * height, 0xFFFFFFFFu);
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(canvas.data()), CAIRO_FORMAT_RGB24, width,
                                          height, width * 4);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    // A surface that cannot be created is reported as a failed pixel allocation of the canvas's
    // size.
    throw PixelAllocError(static_cast<std::size_t>(width) * height * 4);
  }
  cairo_t* cr = cairo_create(surface);
  // Scales PDF points to pixels at `dpi`, so poppler draws the page into the whole canvas.
  cairo_scale(cr, scale, scale);
  poppler_page_render(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const std::uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  PixelBuffer rgb = alloc_pixels(static_cast<std::size_t>(width) * height * 3);
  bool gray = true, bilevel = true;
  for (int y = 0; y < height; ++y) {
    // RGB24 pixels are native 32-bit words with red in bits 16–23, green in bits 8–15 and blue in
    // bits 0–7.
    const auto* in = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(stride) * y);
    std::uint8_t* out = rgb.get() + static_cast<std::size_t>(width) * 3 * y;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = in[x];
      const std::uint8_t r = static_cast<std::uint8_t>(p >> 16), g = static_cast<std::uint8_t>(p >> 8),
                         b = static_cast<std::uint8_t>(p);
      out[3 * x] = r, out[3 * x + 1] = g, out[3 * x + 2] = b;
      // The page comes back grey if every pixel has equal channels. It comes back 1-bit if, in
      // addition, every value is 0 or 255.
      gray = gray && r == g && g == b;
      bilevel = bilevel && (r == 0 || r == 255);
    }
  }
  cairo_surface_destroy(surface);
  ImagePtr image = Image::wrap(width, height, PixelKind::RGB8, std::move(rgb));
  if (!gray) return image;
  image = to_gray(image);
  return bilevel ? threshold_mono(image) : image;
}

// Pages are rendered on every core, each thread with a document of its own
// (poppler documents are not shared between threads), and handed over in
// order.
std::vector<ImportedPage> import_pdf(const std::string& path, const ImportOptions& options) {
  Document first = open_pdf(path);
  const int total = poppler_document_get_n_pages(first.get());
  if (total <= 0) refuse(ImportErrorKind::Empty, path);
  // When qpdf failed or counted the pages differently, every page gets an empty plan. It then has
  // no direct image, no size check beforehand, and poppler's drawing at a dpi worked out from
  // image areas.
  auto plans = plan_pdf_pages(path);
  if (plans.size() != static_cast<std::size_t>(total)) plans.assign(static_cast<std::size_t>(total), {});
  // An image too large to decode is refused before any page is drawn.
  for (const PdfPagePlan& plan : plans) {
    const auto [w, h] = plan.largest;
    // Checked for every page before any thread starts, so an oversized image refuses the file
    // without drawing a page.
    if (w > 0x7fffffff || h > 0x7fffffff || w * h > options.max_pixels) refuse(ImportErrorKind::TooLarge, path, w, h);
  }
  // A hardware_concurrency of 0 still gives one thread. For example, 10 pages on 8 cores use 4
  // threads, and 2 pages use 2.
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, std::min(total, 4));
  std::mutex mutex;
  std::condition_variable cv;
  std::map<int, ImportedPage> done;
  std::exception_ptr error;
  int taken = 0;
  bool stop = false;
  // Lane t draws pages t, t + threads, and so on: with 3 threads, lane 0 draws pages 0, 3, 6. Each
  // lane uses only its own poppler document and its own qpdf object.
  auto work = [&](int lane, PopplerDocument* doc) {
    std::vector<std::uint32_t> canvas;
    std::unique_ptr<QPDF> direct_source;  // this thread's own, opened for the first direct page
    try {
      for (int i = lane; i < total; i += threads) {
        {
          // At most two pages per thread wait to be taken.
          std::unique_lock lock(mutex);
          // A page may start only while it lies within 2 × threads of the next page to be taken.
          // With 3 threads and none taken, pages 0–5 may be drawn while page 6 waits for page 0 to
          // be handed over.
          cv.wait(lock, [&] { return stop || i < taken + 2 * threads; });
          if (stop) return;
        }
        // A cancelled lane only leaves its loop. The consumer sees the cancel through its own poll
        // and throws ImportCancelled.
        if (options.cancel && options.cancel->cancelled()) break;
        std::unique_ptr<PopplerPage, void (*)(gpointer)> page(poppler_document_get_page(doc, i), g_object_unref);
        if (!page) refuse(ImportErrorKind::Unreadable, path);
        const PdfPagePlan& plan = plans[static_cast<std::size_t>(i)];
        ImportedPage out;
        if (plan.direct) {
          // qpdf is opened lazily, on this thread's first direct page, so lanes without direct
          // pages never parse the file with it.
          if (!direct_source) {
            direct_source = std::make_unique<QPDF>();
            direct_source->setSuppressWarnings(true);
            direct_source->processFile(path.c_str());
          }
          double width = 0, height = 0;
          poppler_page_get_size(page.get(), &width, &height);
          try {
            out = direct_page(*direct_source, *plan.direct, width, path, options);
          } catch (const ImportError&) {
            throw;
          } catch (const std::bad_alloc&) {
            throw;
          } catch (const std::exception&) {
            out = {};  // qpdf could not read the image: poppler draws the page
          }
        }
        if (!out.image) {
          const int dpi = pdf_page_dpi(page.get(), plan.largest, options);
          out = ImportedPage{render_pdf_page(page.get(), dpi, path, options, canvas), dpi};
        }
        std::lock_guard lock(mutex);
        // Finished pages wait in `done` by index until the consumer takes them in order.
        done.emplace(i, std::move(out));
        cv.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!error) error = std::current_exception();
      stop = true;
    }
    // Wakes the consumer and the waiting lanes when a lane ends, also after a cancel break.
    cv.notify_all();
  };
  std::vector<Document> docs;
  docs.push_back(std::move(first));
  // Each extra thread gets a document of its own, opened here on the calling thread before any
  // worker starts.
  for (int t = 1; t < threads; ++t) docs.push_back(open_pdf(path));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(work, t, docs[static_cast<std::size_t>(t)].get());
  std::vector<ImportedPage> pages;
  // Stops and joins every worker. It runs on both the normal and the throwing path, so no thread
  // outlives the locals its lambda captured by reference.
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    cv.notify_all();
    for (std::thread& t : workers) t.join();
  };
  try {
    for (int i = 0; i < total; ++i) {
      std::unique_lock lock(mutex);
      // Polled for the cancel, which has no condition variable of ours.
      while (!done.count(i) && !error) {
        if (options.cancel && options.cancel->cancelled()) break;
        cv.wait_for(lock, std::chrono::milliseconds(50));
      }
      if (error) std::rethrow_exception(error);
      // Neither page nor error means the loop was left for a cancel.
      if (!done.count(i)) throw ImportCancelled();
      ImportedPage page = std::move(done.at(i));
      done.erase(i);
      // Moving `taken` forward lets the lanes waiting on the two-pages-per-thread window start
      // their next page.
      taken = i + 1;
      cv.notify_all();
      // The mutex is released before the sink and progress callbacks run, so lanes can keep
      // storing pages meanwhile.
      lock.unlock();
      keep(pages, std::move(page), options);
      if (options.progress) options.progress(i + 1, total);
      check_cancel(options);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return pages;
}

}  // namespace

ImportFormat sniff_import_format(const std::uint8_t* bytes, std::size_t size) {
  // Fixed signatures at the start of the file cover PNG, JPEG and TIFF; the four TIFF forms are
  // both byte orders of the classic and the big format. The PDF header is accepted anywhere within
  // the first 1024 bytes.
  auto starts = [&](const char* magic, std::size_t n) { return size >= n && std::memcmp(bytes, magic, n) == 0; };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return ImportFormat::Png;
  if (starts("\xFF\xD8\xFF", 3)) return ImportFormat::Jpeg;
  if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return ImportFormat::Tiff;
  const std::size_t window = std::min<std::size_t>(size, 1024);
  for (std::size_t i = 0; i + 5 <= window; ++i)
    if (std::memcmp(bytes + i, "%PDF-", 5) == 0) return ImportFormat::Pdf;
  return ImportFormat::Unknown;
}

std::vector<ImportedPage> import_file(const std::string& path, const ImportOptions& options) {
  check_cancel(options);
  // 1024 bytes matches the window that sniff_import_format searches for a PDF header.
  std::uint8_t head[1024];
  std::size_t size = 0;
  {
    File file = open_file(path);
    struct stat st {};
    if (fstat(fileno(file.get()), &st) != 0) refuse(ImportErrorKind::Unreadable, path);
    // A folder dropped with the files is not a damaged file.
    if (S_ISDIR(st.st_mode)) refuse(ImportErrorKind::Unsupported, path);
    // Anything other than a regular file or a folder, such as a device or pipe, is refused as
    // unreadable before it is read.
    if (!S_ISREG(st.st_mode)) refuse(ImportErrorKind::Unreadable, path);
    if (st.st_size == 0) refuse(ImportErrorKind::Empty, path);
    // fread may return fewer than 1024 bytes for a short file, and `size` tells the sniffer how
    // many are valid.
    size = std::fread(head, 1, sizeof head, file.get());
  }
  std::vector<ImportedPage> pages;
  switch (sniff_import_format(head, size)) {
    case ImportFormat::Png: pages = import_png(path, options); break;
    case ImportFormat::Jpeg: pages = import_jpeg(path, options); break;
    // TIFF and PDF pass each page to keep and report progress themselves. PNG and JPEG return one
    // page here, which is kept and reported as 1 of 1 below.
    case ImportFormat::Tiff: return import_tiff(path, options);
    case ImportFormat::Pdf: return import_pdf(path, options);
    case ImportFormat::Unknown: refuse(ImportErrorKind::Unsupported, path);
  }
  std::vector<ImportedPage> kept;
  for (ImportedPage& page : pages) keep(kept, std::move(page), options);
  if (options.progress) options.progress(1, 1);
  return kept;
}

}  // namespace scanner
