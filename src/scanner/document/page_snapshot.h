// One page as a job takes it (saving, PDF export, printing, recognition):
// copied from the batch when the job starts, so later changes to the batch
// do not reach it. Images are immutable and shared; load() them on a worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scanner/document/page.h"
#include "scanner/document/stored_image.h"

namespace scanner {

struct PageSnapshot {
  PageId id = 0;
  std::uint64_t version = 0;  // Page::version when copied
  std::string name;           // for file names and messages
  StoredImagePtr image;
  double contrast = 0.0;      // the display-image rule
  int resolution = ASSUMED_RESOLUTION;  // dots per inch of the scan; 0: not known
  std::optional<SavedCopy> saved;  // where an earlier save of the batch put it
  KeptTextPtr text;                // words kept from an earlier recognition
  bool unreadable = false;         // its image file is damaged
  int document = 0;                // which document of the batch it belongs to, from 0
  std::string barcode;             // the text of that document's separator sheet

  // The resolution a page is laid out and read at.
  int dpi() const { return resolution > 0 ? resolution : ASSUMED_RESOLUTION; }
  // The kept words when they were found on this very image, contrast,
  // resolution and language; else null.
  PageTextPtr words_for(const std::string& language) const {
    if (text && image && text->image == image->id() && text->contrast == contrast && text->resolution == dpi() &&
        text->language == language)
      return text->words;
    return nullptr;
  }
};

}  // namespace scanner
