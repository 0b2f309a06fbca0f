// A scanned page with its own undo and redo history.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanner/document/stored_image.h"
#include "scanner/image/image.h"
#include "scanner/document/page_text.h"

namespace scanner {

using PageId = std::uint64_t;

// The scan resolution assumed for a page that does not know its own.
inline constexpr int ASSUMED_RESOLUTION = 300;

struct HistoryEntry {
  StoredImagePtr image;
  double contrast = 0.0;
};

// Where an earlier save of this batch wrote the page, and which version of
// it (see Page::version).
struct SavedCopy {
  std::string folder;
  std::string file;
  std::string name;  // the page's name then
  std::uint64_t version = 0;
  friend bool operator==(const SavedCopy&, const SavedCopy&) = default;
};

// Words recognised on a page's display image, with what they were found
// under. Kept with the batch (on disk too), so a restored page is not read
// again.
struct KeptText {
  std::uint64_t id = 0;     // its file in the session
  std::uint64_t image = 0;  // the image they were found on
  double contrast = 0.0;
  int resolution = ASSUMED_RESOLUTION;
  std::string language;
  PageTextPtr words;
};
using KeptTextPtr = std::shared_ptr<const KeptText>;

// A page that starts a document of the batch (the batch's first page always
// does, marked or not). `barcode` is the text of the separator sheet before
// it, for the file-name template; empty for other splits.
struct DocumentStart {
  std::string barcode;
  friend bool operator==(const DocumentStart&, const DocumentStart&) = default;
};

struct Page {
  Page(std::string name, StoredImagePtr image) : name(std::move(name)), image(std::move(image)) {}

  PageId id = 0;
  std::string name;
  StoredImagePtr image;
  double contrast = 0.0;
  int resolution = ASSUMED_RESOLUTION;  // dots per inch of the scan
  std::vector<HistoryEntry> undo_stack;
  std::vector<HistoryEntry> redo_stack;
  // The grid's picture of the display image; always in memory.
  StoredImagePtr thumbnail;
  // Counts every change of the image or the contrast (what saving, printing
  // and export see); results computed from an older version are stale.
  std::uint64_t version = 0;
  // Recognised words of the current image and contrast; dropped whenever
  // either changes.
  KeptTextPtr text;
  std::optional<SavedCopy> saved;
  std::optional<DocumentStart> starts_document;
};

// Records the current state before an edit and forgets what was undone.
void history_push(Page& page);
// Both return false (and change nothing) when their stack is empty.
bool history_undo(Page& page);
bool history_redo(Page& page);

// Contrast slider value (-2..2) to enhancement factor (0..2).
double contrast_factor(double contrast);
// What is shown, saved and printed: the stored image with the contrast applied.
ImagePtr display_image(const ImagePtr& image, double contrast);

}  // namespace scanner
