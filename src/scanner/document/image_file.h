// The session's own image files: a small header and the raw pixel rows in
// one zstd frame with a content checksum. Lossless, fast to write, and a
// truncated or damaged file is recognised instead of read wrongly.
#pragma once

#include <cstdint>
#include <string>

#include "scanner/image/image.h"

namespace scanner {

// What the header says, read without the pixels.
struct ImageFileInfo {
  int width = 0;
  int height = 0;
  PixelKind kind = PixelKind::RGB8;
  bool thumbnail = false;  // a grid picture, not a page state
};

// Writes `image` to `path` (replacing it) and flushes it to the disk.
// Throws std::system_error with the system's error (ENOSPC when the disk is
// full) or std::bad_alloc.
void write_image_file(const ImagePtr& image, const std::string& path, bool thumbnail = false);
// The same relative to the folder `dir_fd`; a link at `name` is refused.
void write_image_file(const ImagePtr& image, int dir_fd, const std::string& name, bool thumbnail = false);

// The header of a complete file. Throws std::runtime_error when the file is
// missing, is not one of ours, or is shorter or longer than its header says.
ImageFileInfo read_image_file_info(const std::string& path);
ImageFileInfo read_image_file_info(int dir_fd, const std::string& name);

// The whole image. Throws std::runtime_error on a damaged file (bad header,
// wrong length, checksum mismatch), std::system_error on read errors,
// std::bad_alloc when its pixels do not fit in memory.
ImagePtr read_image_file(const std::string& path);
ImagePtr read_image_file(int dir_fd, const std::string& name);

// Reads the whole file and checks its checksum without keeping the pixels
// (a few MB of memory whatever the page's size). Throws as read_image_file.
void verify_image_file(int dir_fd, const std::string& name);

}  // namespace scanner
