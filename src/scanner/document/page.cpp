// Page history and the display-image rule.
#include "scanner/document/page.h"

#include "scanner/image/ops.h"

namespace scanner {

void history_push(Page& page) {
  page.undo_stack.push_back({page.image, page.contrast});
  page.redo_stack.clear();
}

namespace {

// Moves the current state onto `to` and restores the top of `from`.
bool step(Page& page, std::vector<HistoryEntry>& from, std::vector<HistoryEntry>& to) {
  if (from.empty()) return false;
  to.push_back({page.image, page.contrast});
  HistoryEntry entry = std::move(from.back());
  from.pop_back();
  page.image = std::move(entry.image);
  page.contrast = entry.contrast;
  return true;
}

}  // namespace

bool history_undo(Page& page) { return step(page, page.undo_stack, page.redo_stack); }

bool history_redo(Page& page) { return step(page, page.redo_stack, page.undo_stack); }

double contrast_factor(double contrast) { return contrast / 2.0 + 1.0; }

ImagePtr display_image(const ImagePtr& image, double contrast) {
  return enhance_contrast(image, contrast_factor(contrast));
}

}  // namespace scanner
