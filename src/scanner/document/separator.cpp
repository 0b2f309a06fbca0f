// Separator sheets: barcodes through ZXing-C++ on a reduced grey copy,
// blank sheets by the clean-up's blank rule.
#include "scanner/document/separator.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>

#include "scanner/image/cleanup.h"
#include "scanner/image/ops.h"

namespace scanner {

namespace {

constexpr double kLookDpi = 100;
// A4's long side in inches, for pages that do not know their resolution.
constexpr double kAssumedLongSide = 11.69;

}  // namespace

std::optional<std::string> find_barcode(const ImagePtr& page, int dpi) {
  if (!page || page->width() <= 0 || page->height() <= 0) return std::nullopt;
  const double page_dpi = dpi > 0 ? dpi : std::max(page->width(), page->height()) / kAssumedLongSide;
  ImagePtr look = page;
  if (page_dpi > kLookDpi * 1.25) {
    const double f = kLookDpi / page_dpi;
    look = resize_area(page, std::max(1, static_cast<int>(std::lround(page->width() * f))),
                       std::max(1, static_cast<int>(std::lround(page->height() * f))));
  }
  look = to_gray(look);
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
