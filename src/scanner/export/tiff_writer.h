// A document as one multi-page TIFF file through libtiff: Group 4 for 1-bit
// pages, Deflate (lossless) or JPEG for grey and colour, each page with its
// resolution. The file appears under its final name only when complete.
// Documents whose pixels come near 4 GiB are written as BigTIFF.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "scanner/base/cancel.h"
#include "scanner/export/pdf_export.h"

namespace scanner {

enum class TiffCompression { Deflate, Jpeg };

struct TiffOptions {
  TiffCompression compression = TiffCompression::Deflate;  // grey and colour pages; 1-bit pages are always Group 4
  int jpeg_quality = 85;                                   // 1..100
};

struct TiffHooks {
  const CancelToken* cancel = nullptr;
  std::function<void(int written, int total)> progress;  // after every page, on the writing thread
};

struct TiffCancelled : std::runtime_error {
  TiffCancelled() : std::runtime_error("Save cancelled") {}
};

// Pages are given as for a PDF (their display image is written; words are
// not used). Writes `path`, replacing it. Throws TiffCancelled,
// std::system_error for file errors, std::runtime_error for encoder errors
// and pages that cannot be read (named by the page).
void write_tiff(const std::string& path, const std::vector<PageSnapshot>& pages, const TiffOptions& options,
                const TiffHooks& hooks = {});

// The same into `folder` as the first free "{stem}.tiff", "{stem} (2).tiff",
// ... through a temporary file: a failure or a cancel leaves no file.
// Returns the path written.
std::string write_tiff_new(const std::string& folder, const std::string& stem, const std::vector<PageSnapshot>& pages,
                           const TiffOptions& options, const TiffHooks& hooks = {});

}  // namespace scanner
