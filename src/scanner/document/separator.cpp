// Separator sheets: barcodes through ZXing-C++ on a reduced grey copy,
// blank sheets by the clean-up's blank rule.
#include "scanner/document/separator.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "scanner/image/cleanup.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/image/pixel_kernels.h"

namespace scanner {

namespace {

constexpr double kLookDpi = 100;
// A4's long side in inches, for pages that do not know their resolution.
constexpr double kAssumedLongSide = 11.69;

// The grey of each factor x factor block's mean colour (the program's luma
// weights), read in one pass on both cores: codes need no finer filter, and
// a general resampler or a full-size grey copy costs more than the reading.
ImagePtr reduce_to_gray(const ImagePtr& page, int factor) {
  if (page->is_mono()) return reduce_mono(page, factor);
  const int w = page->width() / factor, h = page->height() / factor, channels = page->channels();
  const bool colour = channels >= 3;
  PixelBuffer pixels = alloc_pixels(static_cast<std::size_t>(w) * h);
  parallel_rows(h, page->size_bytes(), [&, w, factor, channels, colour](int begin, int end) {
    const std::size_t stride = page->stride();
    const unsigned area = static_cast<unsigned>(factor * factor);
    for (int oy = begin; oy < end; ++oy) {
      const std::uint8_t* top = page->row(oy * factor);
      std::uint8_t* out = pixels.get() + static_cast<std::size_t>(oy) * w;
      for (int ox = 0; ox < w; ++ox) {
        const std::uint8_t* block = top + static_cast<std::size_t>(ox) * factor * channels;
        unsigned r = 0, g = 0, b = 0;
        for (int j = 0; j < factor; ++j, block += stride) {
          const std::uint8_t* p = block;
          for (int i = 0; i < factor; ++i, p += channels) {
            r += p[0];
            if (colour) g += p[1], b += p[2];
          }
        }
        out[ox] = colour ? static_cast<std::uint8_t>((static_cast<std::uint64_t>(r) * kernels::kLumaR +
                                                      static_cast<std::uint64_t>(g) * kernels::kLumaG +
                                                      static_cast<std::uint64_t>(b) * kernels::kLumaB +
                                                      (static_cast<std::uint64_t>(area) << 15)) /
                                                     (static_cast<std::uint64_t>(area) << 16))
                         : static_cast<std::uint8_t>((r + area / 2) / area);
      }
    }
  });
  return Image::wrap(w, h, PixelKind::Gray8, std::move(pixels));
}

}  // namespace

std::optional<std::string> find_barcode(const ImagePtr& page, int dpi) {
  if (!page || page->width() <= 0 || page->height() <= 0) return std::nullopt;
  const double page_dpi = dpi > 0 ? dpi : std::max(page->width(), page->height()) / kAssumedLongSide;
  const int factor = std::max(1, static_cast<int>(std::lround(page_dpi / kLookDpi)));
  const ImagePtr look = factor > 1 && page->width() >= factor && page->height() >= factor ? reduce_to_gray(page, factor)
                                                                                         : to_gray(page);
  ZXing::DecodeHints hints;
  // The codes separator sheets carry; each reader more costs time on
  // every page.
  hints.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::DataMatrix | ZXing::BarcodeFormat::Code128 |
                   ZXing::BarcodeFormat::Code39);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  hints.setMaxNumberOfSymbols(1);
  const ZXing::Result result = ZXing::ReadBarcode(
      ZXing::ImageView(look->data(), look->width(), look->height(), ZXing::ImageFormat::Lum,
                       static_cast<int>(look->stride())),
      hints);
  if (!result.isValid()) return std::nullopt;
  return result.text();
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
