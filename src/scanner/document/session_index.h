// The session's index file: the batch without its pixels (order, names,
// contrast, resolution, histories, which images and thumbnails belong to
// which page). Read leniently: a bad page is skipped, not the whole index.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scanner/document/stored_image.h"
#include "scanner/document/page.h"

namespace scanner {

struct StateRecord {
  std::uint64_t image = 0;
  double contrast = 0.0;
};

// Recognised words of a page, in a file of their own, and what they were
// found under (see KeptText).
struct TextRecord {
  std::uint64_t file = 0;
  std::uint64_t image = 0;
  double contrast = 0.0;
  int resolution = ASSUMED_RESOLUTION;
  std::string language;
};

// The most pages a session brings back: beyond it thumbnails alone would
// take gigabytes of memory.
inline constexpr std::size_t kMaxPages = 10000;

struct PageRecord {
  std::uint64_t id = 0;  // 0: a duplicate, to be given a new one
  std::string name;
  int resolution = ASSUMED_RESOLUTION;
  StateRecord current;
  std::uint64_t thumbnail = 0;  // 0: none
  std::uint64_t version = 0;
  std::vector<StateRecord> undo;
  std::vector<StateRecord> redo;
  std::optional<SavedCopy> saved;
  std::optional<TextRecord> text;
  std::optional<DocumentStart> starts_document;  // absent in indexes of older versions
};

struct SessionIndex {
  // Every page was saved and nothing changed since: nothing to restore.
  bool saved = false;
  std::vector<PageRecord> pages;
};

struct ParsedIndex {
  SessionIndex index;
  int bad_pages = 0;     // entries that could not be read
  int beyond_limit = 0;  // pages after the first kMaxPages, not read
};

std::string index_to_json(const SessionIndex& index);
// Throws std::runtime_error when the text is not an index at all.
ParsedIndex index_from_json(const std::string& text);
// Every image id the index names (images, histories, thumbnails).
std::set<std::uint64_t> referenced_images(const SessionIndex& index);
// The ids of the text files the index names.
std::set<std::uint64_t> referenced_texts(const SessionIndex& index);

}  // namespace scanner
