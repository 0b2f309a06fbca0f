// An image of the batch as it is kept: its pixels in memory, in the session
// folder, or both. Handles are shared by pages, undo histories and the
// snapshots that saving and printing take, on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "scanner/image/image.h"

namespace scanner {

class StoredImage;
using StoredImagePtr = std::shared_ptr<StoredImage>;

// Ids stay below this (2^62): the clock in microseconds reaches it in
// about 146 000 years, and a higher id read from disk is refused rather
// than let the counter wrap to 0.
inline constexpr std::uint64_t kMaxBatchId = std::uint64_t{1} << 62;

// A new id for a page or an image, unique across runs (it starts from the
// clock, so ids of a restored session never come back).
std::uint64_t new_batch_id();
// Makes sure later ids are above `id` (ids read back from disk); ids
// beyond kMaxBatchId are ignored.
void reserve_batch_id(std::uint64_t id);

// The few most recently used images kept in memory, up to a byte budget.
// Thread-safe.
class ImageCache {
 public:
  explicit ImageCache(std::size_t budget_bytes) : budget_(budget_bytes) {}
  void touch(const ImagePtr& image);
  std::size_t bytes() const;

 private:
  mutable std::mutex mutex_;
  std::list<ImagePtr> lru_;  // most recent first
  std::size_t budget_;
  std::size_t bytes_ = 0;
};

// Where a kept image's file lives; the session store.
class ImageHome {
 public:
  virtual ~ImageHome() = default;
  virtual ImagePtr read(std::uint64_t id) = 0;
  virtual ImageCache& cache() = 0;
  // The handle is gone: its file may go once no index names it.
  virtual void forget(std::uint64_t id) = 0;
};

class StoredImage {
 public:
  // An image that lives in memory only, as long as the handle does.
  static StoredImagePtr in_memory(ImagePtr image, std::uint64_t id = new_batch_id());
  // An image whose file is already on disk (restored): loaded on demand.
  static StoredImagePtr on_disk(std::uint64_t id, int width, int height, PixelKind kind,
                                std::shared_ptr<ImageHome> home);
  ~StoredImage();
  StoredImage(const StoredImage&) = delete;
  StoredImage& operator=(const StoredImage&) = delete;

  std::uint64_t id() const { return id_; }
  int width() const { return width_; }
  int height() const { return height_; }
  PixelKind kind() const { return kind_; }
  std::size_t size_bytes() const {
    return row_bytes_of(kind_, width_) * static_cast<std::size_t>(height_);
  }

  // The pixels if they are in memory now; never touches the disk.
  ImagePtr peek() const;
  // The pixels, read back from the session folder when needed. Blocks on
  // the disk: worker threads only. Throws when the file is damaged or gone.
  ImagePtr load() const;

  // ---- for the session store ----
  // Hands the image to `home`: from now on it can leave memory once written.
  void adopt(std::shared_ptr<ImageHome> home);
  bool has_home() const;
  // The pixels that still have to be written (null once on disk).
  ImagePtr unwritten() const;
  // The file is on disk: memory may let go of the pixels (the cache keeps
  // them for a while).
  void written();
  bool is_written() const;
  // Small images the views always need (thumbnails) stay in memory even
  // once written.
  void keep_in_memory();
  bool is_kept_in_memory() const;

  StoredImage(std::uint64_t id, int width, int height, PixelKind kind) : id_(id), width_(width), height_(height), kind_(kind) {}

 private:
  const std::uint64_t id_;
  const int width_, height_;
  const PixelKind kind_;
  mutable std::mutex mutex_;
  mutable ImagePtr strong_;  // until written, or for good without a home
  mutable std::weak_ptr<const Image> weak_;
  bool written_ = false;
  bool keep_ = false;
  std::shared_ptr<ImageHome> home_;
};

}  // namespace scanner
