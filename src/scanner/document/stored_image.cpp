// Image handles and the small cache behind them.
#include "scanner/document/stored_image.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace scanner {

namespace {

std::atomic<std::uint64_t>& id_counter() {
  // Microseconds since 1970: far above every id an earlier run handed out.
  static std::atomic<std::uint64_t> counter{static_cast<std::uint64_t>(g_get_real_time())};
  return counter;
}

}  // namespace

// fetch_add returns the previous value, so the id handed out equals the counter's new value; a
// counter at 1000 returns 1001 and then holds 1001.
std::uint64_t new_batch_id() { return id_counter().fetch_add(1) + 1; }

void reserve_batch_id(std::uint64_t id) {
  // Ids above kMaxBatchId are ignored, so a bad id read from disk cannot push the counter towards
  // wrapping.
  if (id > kMaxBatchId) return;
  std::uint64_t current = id_counter().load();
  // The counter is only ever raised: a failed exchange reloads `current`, and the loop ends once
  // the counter is at least `id`; after reserving 5000, the next new id is 5001.
  while (current < id && !id_counter().compare_exchange_weak(current, id)) {
  }
}

// An image already listed moves to the front without its bytes being counted again; only a new
// entry adds bytes and may evict.
void ImageCache::touch(const ImagePtr& image) {
  if (!image) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(lru_.begin(), lru_.end(), image);
  if (it != lru_.end()) {
    lru_.splice(lru_.begin(), lru_, it);
    return;
  }
  lru_.push_front(image);
  bytes_ += image->size_bytes();
  // The newest always stays, even when it alone is over the budget.
  while (bytes_ > budget_ && lru_.size() > 1) {
    bytes_ -= lru_.back()->size_bytes();
    lru_.pop_back();
  }
}

std::size_t ImageCache::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

StoredImagePtr StoredImage::in_memory(ImagePtr image, std::uint64_t id) {
  if (!image) throw std::invalid_argument("no image");
  auto stored = std::make_shared<StoredImage>(id, image->width(), image->height(), image->kind());
  // Holding both pointers lets peek and load find the pixels; without a home, strong_ keeps them
  // for the handle's whole life.
  stored->weak_ = image;
  stored->strong_ = std::move(image);
  return stored;
}

StoredImagePtr StoredImage::on_disk(std::uint64_t id, int width, int height, PixelKind kind,
                                    std::shared_ptr<ImageHome> home) {
  auto stored = std::make_shared<StoredImage>(id, width, height, kind);
  // Marked written so no file is queued for it; its pixels come only through load.
  stored->written_ = true;
  stored->home_ = std::move(home);
  return stored;
}

StoredImage::~StoredImage() {
  if (home_) home_->forget(id_);
}

ImagePtr StoredImage::peek() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (strong_) return strong_;
  return weak_.lock();
}

ImagePtr StoredImage::load() const {
  std::shared_ptr<ImageHome> home;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (strong_) return strong_;
    if (ImagePtr image = weak_.lock()) {
      if (home_) home_->cache().touch(image);
      return image;
    }
    // The lock is released before the disk read so other calls on this handle are not blocked.
    home = home_;
  }
  if (!home) throw std::runtime_error("image is gone");
  // Two threads may read the same file at once; both get the same pixels.
  ImagePtr image = home->read(id_);
  home->cache().touch(image);
  std::lock_guard<std::mutex> lock(mutex_);
  // If another thread loaded the file meanwhile, its image is returned instead, so callers share
  // one copy.
  if (ImagePtr other = weak_.lock()) return other;
  weak_ = image;
  return image;
}

void StoredImage::adopt(std::shared_ptr<ImageHome> home) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!home_) home_ = std::move(home);
}

bool StoredImage::has_home() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return home_ != nullptr;
}

ImagePtr StoredImage::unwritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_ ? nullptr : strong_;
}

void StoredImage::written() {
  ImagePtr image;
  std::shared_ptr<ImageHome> home;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ = true;
    // The pixels are dropped unless kept in memory; the cache then holds them for a while, and
    // touch runs outside the lock.
    if (!keep_) image = std::move(strong_);
    home = home_;
  }
  if (home && image) home->cache().touch(image);
}

void StoredImage::keep_in_memory() {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_ = true;
  // Re-pins pixels from the weak pointer if they were already released; if they have expired,
  // strong_ stays null.
  if (!strong_) strong_ = weak_.lock();
}

bool StoredImage::is_kept_in_memory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keep_;
}

bool StoredImage::is_written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

}  // namespace scanner
