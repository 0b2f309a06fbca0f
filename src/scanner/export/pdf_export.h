// The batch as one PDF document: pages encoded on every core, written in
// order to a temporary file that takes its final name only when complete.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scanner/base/cancel.h"
#include "scanner/document/page_snapshot.h"
#include "scanner/document/page_text.h"
#include "scanner/export/image_encoding.h"

namespace scanner {

struct PdfOptions {
  ImageOptions images;
  std::string title;
  std::string producer;  // empty: "Paperloom {version}"
  std::time_t created = 0;  // 0: now
  std::string font_path;    // empty: Tesseract's glyphless font
  // PDF/A-2b for long-term keeping: sRGB output intent, XMP metadata,
  // every font embedded. Off, the file is exactly as without the option.
  bool archive = false;
  std::string srgb_profile_path;  // empty: kDefaultSrgbProfile
};

// A page's text when it is only known during the save (recognition still
// running): the words, or `failed` when that page cannot have text.
struct PageTextOutcome {
  PageTextPtr text;
  bool failed = false;
};

struct PdfHooks {
  CancelToken cancel;
  // After every written page, on the writing thread.
  std::function<void(int written, int total)> progress;
  // When set, asked for each page's text in page order, on the writing
  // thread (it may wait); else each page carries its kept words (PageSnapshot::text).
  std::function<PageTextOutcome(std::size_t index)> text;
};

struct PdfCancelled : std::runtime_error {
  PdfCancelled() : std::runtime_error("Save cancelled") {}
};

struct PdfResult {
  std::string path;
  int pages = 0;
  std::vector<int> pages_without_text;  // 0-based, where the text source failed
};

// Writes the document to `fd`. Throws PdfCancelled, std::system_error for
// file errors, std::runtime_error for encoder errors.
PdfResult write_pdf(int fd, const std::vector<PageSnapshot>& pages, const PdfOptions& options, const PdfHooks& hooks = {});

// Writes the document into `folder` as the first free "{stem}.pdf",
// "{stem} (2).pdf", ... through a temporary file: a failure or a cancel
// leaves no file at all.
PdfResult write_pdf_new(const std::string& folder, const std::string& stem, const std::vector<PageSnapshot>& pages,
                        const PdfOptions& options, const PdfHooks& hooks = {});

}  // namespace scanner
