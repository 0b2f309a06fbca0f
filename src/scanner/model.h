// A scanned page with its own undo and redo history.
#pragma once

#include <string>
#include <vector>

#include "scanner/image/image.h"

namespace scanner {

struct HistoryEntry {
  ImagePtr image;
  double contrast = 0.0;
};

struct Page {
  Page(std::string name, ImagePtr image) : name(std::move(name)), image(std::move(image)) {}

  std::string name;
  ImagePtr image;
  double contrast = 0.0;
  std::vector<HistoryEntry> undo_stack;
  std::vector<HistoryEntry> redo_stack;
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
ImagePtr display_image(const Page& page);

}  // namespace scanner
