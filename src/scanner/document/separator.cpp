// Separator sheets: barcodes through ZXing-C++ on a reduced grey copy,
// blank sheets by the clean-up's blank rule.
#include "scanner/document/separator.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

#include "scanner/image/cleanup.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/pixel_kernels.h"

namespace scanner {

namespace {

constexpr double kLookDpi = 100;
// A4's long side in inches, for pages that do not know their resolution.
constexpr double kAssumedLongSide = 11.69;

// A grey copy at 1/factor of the size: the middle pixel of each
// factor x factor block, in the program's luma weights. Printed codes have
// modules of several source pixels, so one sample a block keeps them (0.6 mm
// modules are read at any phase of the sampling; an average of each block
// costs more than reading the codes). Only a third of the rows is read: far
// less than a copy of the page.
ImagePtr reduce_to_gray(const ImagePtr& page, int factor) {
  if (page->is_mono()) return reduce_mono(page, factor);
  const int w = page->width() / factor, h = page->height() / factor, channels = page->channels();
  PixelBuffer pixels = alloc_pixels(static_cast<std::size_t>(w) * h);
  // One thread: the work is smaller than what starting another costs on a
  // busy machine (measured: the wall time doubled at load 7).
  const std::size_t step = static_cast<std::size_t>(factor) * channels;
  for (int oy = 0; oy < h; ++oy) {
    const std::uint8_t* p = page->row(oy * factor + factor / 2) + static_cast<std::size_t>(factor / 2) * channels;
    std::uint8_t* out = pixels.get() + static_cast<std::size_t>(oy) * w;
    if (channels >= 3) {
      for (int ox = 0; ox < w; ++ox, p += step) out[ox] = kernels::luma(p[0], p[1], p[2]);
    } else {
      for (int ox = 0; ox < w; ++ox, p += step) out[ox] = p[0];
    }
  }
  return Image::wrap(w, h, PixelKind::Gray8, std::move(pixels));
}

std::optional<std::string> read_codes(const ImagePtr& look, ZXing::BarcodeFormats formats, bool harder) {
  ZXing::DecodeHints hints;
  hints.setFormats(formats);
  hints.setTryHarder(harder);
  // The copy is already as small as the codes allow; turns are tried by
  // the caller where they matter.
  hints.setTryRotate(false);
  hints.setTryDownscale(false);
  hints.setMaxNumberOfSymbols(1);
  const ZXing::Result result = ZXing::ReadBarcode(
      ZXing::ImageView(look->data(), look->width(), look->height(), ZXing::ImageFormat::Lum,
                       static_cast<int>(look->stride())),
      hints);
  if (!result.isValid()) return std::nullopt;
  return result.text();
}

}  // namespace

std::optional<std::string> find_barcode(const ImagePtr& page, int dpi) {
  if (!page || page->width() <= 0 || page->height() <= 0) return std::nullopt;
  const double page_dpi = dpi > 0 ? dpi : std::max(page->width(), page->height()) / kAssumedLongSide;
  const int factor = std::max(1, static_cast<int>(std::lround(page_dpi / kLookDpi)));
  const ImagePtr look = factor > 1 && page->width() >= factor && page->height() >= factor ? reduce_to_gray(page, factor)
                                                                                         : to_gray(page);
  // QR and Data Matrix: their finder patterns are found at any turn, and
  // one quick pass over the page is enough for them. Bar codes are read
  // along rows: the page as it lies and turned a quarter (which also
  // covers the other two turns, as rows are read both ways). One core
  // reads the 2D codes and the rows as they lie, the other turns the copy
  // and reads its rows; a 2D code wins over a bar code.
  const ZXing::BarcodeFormats square = ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::DataMatrix;
  const ZXing::BarcodeFormats linear = ZXing::BarcodeFormat::Code128 | ZXing::BarcodeFormat::Code39;
  std::optional<std::string> found[3];
  std::atomic<bool> square_found{false};
  std::exception_ptr failed[2];
  std::thread turned_rows([&] {
    try {
      const ImagePtr turned = rotate_cw(look);
      // A 2D code found meanwhile is the answer.
      if (!square_found) found[2] = read_codes(turned, linear, true);
    } catch (...) {
      failed[1] = std::current_exception();
    }
  });
  try {
    found[0] = read_codes(look, square, false);
    square_found = found[0].has_value();
    if (!found[0]) found[1] = read_codes(look, linear, true);
  } catch (...) {
    failed[0] = std::current_exception();
  }
  turned_rows.join();
  for (const std::exception_ptr& error : failed)
    if (error) std::rethrow_exception(error);
  for (auto& text : found)
    if (text) return text;
  return std::nullopt;
}

PageRole classify_page(const ImagePtr& page, int dpi, const SeparatorRule& rule) {
  PageRole role;
  switch (rule.kind) {
    case SeparatorKind::BlankSheet:
      if (is_blank(page, dpi)) role.kind = PageRole::Kind::Separator;
      break;
    case SeparatorKind::Barcode:
      if (auto text = find_barcode(page, dpi)) {
        role.kind = PageRole::Kind::Separator;
        role.barcode = std::move(*text);
      }
      break;
    case SeparatorKind::None:
    case SeparatorKind::EveryPages:
      break;
  }
  return role;
}

std::vector<SplitDocument> split_documents(const std::vector<PageRole>& roles, int every) {
  std::vector<SplitDocument> documents;
  SplitDocument current;
  auto close = [&] {
    if (!current.pages.empty()) documents.push_back(std::move(current));
    current = SplitDocument{};
  };
  for (std::size_t i = 0; i < roles.size(); ++i) {
    switch (roles[i].kind) {
      case PageRole::Kind::Separator:
        close();
        current.barcode = roles[i].barcode;
        continue;
      case PageRole::Kind::StartsDocument: {
        std::string barcode = current.pages.empty() ? current.barcode : std::string();
        close();
        current.barcode = std::move(barcode);
        break;
      }
      case PageRole::Kind::Content:
        if (every > 0 && current.pages.size() >= static_cast<std::size_t>(every)) close();
        break;
    }
    current.pages.push_back(i);
  }
  close();
  return documents;
}

}  // namespace scanner
