// Splitting one scanned stack into documents: separator sheets (a blank
// sheet, or a sheet carrying a barcode or QR code) and splits every N pages
// or by hand. Display-free; pages are looked at on a worker.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "scanner/image/image.h"

namespace scanner {

enum class SeparatorKind {
  None,        // one document
  BlankSheet,  // a blank page (the "Skip blank pages" rule) separates; it is removed
  Barcode,     // a page carrying a barcode or QR code separates; it is removed
  EveryPages,  // a new document every N pages; nothing is removed
};

struct SeparatorRule {
  SeparatorKind kind = SeparatorKind::None;
  int every = 0;  // EveryPages: N >= 1
};

// The text of the first barcode or QR code found on `page`, read on a copy
// reduced to about 100 dpi (codes on separator sheets are printed large:
// modules of 0.6 mm and more); QR and Data Matrix first, then Code 128 and
// Code 39 as the page lies and turned; nothing when there is none. `dpi` 0
// assumes an A4 or Letter page.
std::optional<std::string> find_barcode(const ImagePtr& page, int dpi = 0);

// What a page is for the split.
struct PageRole {
  enum class Kind { Content, Separator, StartsDocument } kind = Kind::Content;
  std::string barcode;  // a separator's text, given to the document after it
};

// The role of one page under `rule` (EveryPages and splits by hand are
// counted by split_documents, not seen on the page).
PageRole classify_page(const ImagePtr& page, int dpi, const SeparatorRule& rule);

struct SplitDocument {
  std::vector<std::size_t> pages;  // positions in the stack, in order
  std::string barcode;             // text of the separator before it, raw (see safe_name_part)
};

// The documents of a stack whose pages have `roles`: a Separator ends a
// document and is left out; StartsDocument (a split by hand) starts one
// with that page; `every` > 0 also starts one after every `every` pages of
// a document. Documents left without pages (separators in a row, at the
// start or the end) are dropped.
std::vector<SplitDocument> split_documents(const std::vector<PageRole>& roles, int every = 0);

}  // namespace scanner
