// The batch model: pages in order, changes reported and kept on disk.
#include "scanner/document/batch.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "scanner/base/main_loop.h"
#include "scanner/base/worker.h"
#include "scanner/image/thumbnail.h"

namespace scanner {

namespace {

// Pages up to this many pixels get their thumbnail at once on the main
// loop (a few milliseconds); larger ones on a worker.
constexpr std::int64_t kInlineThumbnailPixels = 2'000'000;

// The product is taken in 64 bits so a huge page cannot overflow int. At 300 dpi the mock page is
// 1700 x 2200 = 3,740,000 pixels and goes to a worker; at 150 dpi it is 850 x 1100 = 935,000 and
// is thumbnailed inline.
bool small_image(const ImagePtr& image) {
  return static_cast<std::int64_t>(image->width()) * image->height() <= kInlineThumbnailPixels;
}

// The grid's picture: the display image, scaled down.
ImagePtr thumbnail_of(const ImagePtr& image, double contrast) {
  // Built from display_image with the page's contrast, so the grid shows the contrast the user
  // set.
  return thumbnail_image(display_image(image, contrast), THUMBNAIL_WIDTH);
}

}  // namespace

Batch::~Batch() { close_store(); }

// A linear search by id; -1 is how the other methods detect a page that was deleted while they
// waited.
int Batch::position_of(PageId id) const {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].id == id) return static_cast<int>(i);
  return -1;
}

// Every image gets a fresh id from new_batch_id, and that id is what the index records. Thumbnails
// pass small=true so they stay in memory. Without an attached store, the handle only lives in the
// batch.
StoredImagePtr Batch::_keep(ImagePtr image, bool small) {
  StoredImagePtr handle = StoredImage::in_memory(std::move(image), new_batch_id());
  if (small) handle->keep_in_memory();
  if (store_) store_->keep(handle);
  return handle;
}

PageId Batch::append(std::string name, ImagePtr image, int resolution, ImagePtr scanned) {
  return insert(size(), std::move(name), std::move(image), resolution, std::move(scanned));
}

PageId Batch::insert(int position, std::string name, ImagePtr image, int resolution, ImagePtr scanned) {
  // Everything that can fail comes before the batch changes.
  ImagePtr thumb = thumbnail_image(image, THUMBNAIL_WIDTH);
  Page page(std::move(name), nullptr);
  // When given, the scanned original becomes the page's one undo entry, with contrast 0.0.
  if (scanned) page.undo_stack.push_back({_keep(std::move(scanned)), 0.0});
  page.image = _keep(std::move(image));
  page.thumbnail = _keep(std::move(thumb), true);
  page.id = new_batch_id();
  // A resolution of 0 or less is recorded as ASSUMED_RESOLUTION.
  page.resolution = resolution > 0 ? resolution : ASSUMED_RESOLUTION;
  const PageId id = page.id;
  // An out-of-range position appends instead of failing, so insert(-1, ...) behaves like append.
  if (position < 0 || position > size()) position = size();
  pages_.insert(pages_.begin() + position, std::move(page));
  _items_changed(position, 0, 1);
  return id;
}

void Batch::edit(int position, ImagePtr image) {
  if (!valid(position) || !image) return;
  // The comparison is by pointer, not by pixels: only the very image the page already holds counts
  // as unchanged.
  if (image == page(position).image->peek()) {
    // Nothing changed (an auto-crop with nothing to trim): still one step.
    push_undo(position);
    return;
  }
  StoredImagePtr handle = _keep(std::move(image));
  Page& page = mut(position);
  // history_push runs before the image is replaced, so the entry it records is the old image.
  history_push(page);
  page.image = std::move(handle);
  _content_changed(position);
}

void Batch::replace(int position, ImagePtr image) {
  // Unlike edit, replace records no history step, and the old image cannot be undone back to.
  if (!valid(position) || !image || image == page(position).image->peek()) return;
  mut(position).image = _keep(std::move(image));
  _content_changed(position);
}

void Batch::push_undo(int position) {
  if (!valid(position)) return;
  history_push(mut(position));
  _changed(position);
}

void Batch::set_contrast(int position, double contrast) {
  if (!valid(position) || page(position).contrast == contrast) return;
  Page& page = mut(position);
  page.contrast = contrast;
  ++page.version;
  // Recognised text belongs to one image and one contrast, so it is dropped. The thumbnail is left
  // alone here; contrast_settled rebuilds it once the slider stops.
  page.text.reset();
  _changed(position);
}

void Batch::contrast_settled(int position) {
  if (!valid(position)) return;
  const Page& p = page(position);
  // The slider's steps made none; the resting value gets one.
  if (ImagePtr image = p.image->peek()) {
    // The image is in memory, so a thumbnail is made for it straight away; otherwise
    // _refresh_thumbnail reads it back from disk first.
    _make_thumbnail(p.id, p.image->id(), p.contrast, std::move(image));
  } else {
    _refresh_thumbnail(position);
  }
}

bool Batch::undo(int position) {
  if (!valid(position) || !history_undo(mut(position))) return false;
  _content_changed(position);
  return true;
}

bool Batch::redo(int position) {
  if (!valid(position) || !history_redo(mut(position))) return false;
  _content_changed(position);
  return true;
}

void Batch::rename(int position, std::string name) {
  if (!valid(position)) return;
  mut(position).name = std::move(name);
  _changed(position);
}

void Batch::set_thumbnail(int position, ImagePtr thumbnail) {
  if (!valid(position) || !thumbnail) return;
  mut(position).thumbnail = _keep(std::move(thumbnail), true);
  _changed(position);
}

int Batch::remove(std::vector<int> positions) {
  // Sorting and removing duplicates means each page is removed at most once, even when it is
  // listed twice.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // Document membership is captured before any page goes. Each entry is erased along with its
  // page, so _remark sees the survivors' old document numbers. Example: documents [0,0,1,1,1];
  // removing position 2 leaves [0,0,1,1], and the new page 2 becomes document 1's start.
  Membership membership = _membership();
  int removed = 0;
  // From the highest down, so every lower position still names the same page.
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    if (!valid(*it)) continue;
    pages_.erase(pages_.begin() + *it);
    membership.document.erase(membership.document.begin() + *it);
    ++removed;
    _items_changed(*it, 1, 0);
  }
  if (removed > 0) _remark(membership.document, membership.barcode);
  return removed;
}

std::vector<int> Batch::move(std::vector<int> positions, int to) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  positions.erase(std::remove_if(positions.begin(), positions.end(), [&](int p) { return !valid(p); }),
                  positions.end());
  // After dropping invalid positions an empty list changes nothing and reports nothing.
  if (positions.empty()) return {};
  const int n = static_cast<int>(positions.size());
  // `to` is the index within the pages that stay where the moved block is inserted, which is also
  // the block's final first position. Clamping to size() - n keeps the block inside the batch.
  to = std::clamp(to, 0, size() - n);

  Membership membership = _membership();
  std::set<int> chosen(positions.begin(), positions.end());
  // A document moved whole stays itself; a page taken out of a document
  // joins the one it is dropped into (the page before the drop, or after
  // it at the very start).
  std::map<int, int> moving_pages, document_pages;
  for (int i = 0; i < size(); ++i) {
    const int d = membership.document[static_cast<std::size_t>(i)];
    ++document_pages[d];
    if (chosen.count(i)) ++moving_pages[d];
  }
  std::vector<Page> moving, rest;
  std::vector<int> moving_doc, rest_doc;
  for (int i = 0; i < size(); ++i) {
    const int d = membership.document[static_cast<std::size_t>(i)];
    if (chosen.count(i)) {
      moving.push_back(std::move(mut(i)));
      moving_doc.push_back(d);
    } else {
      rest.push_back(std::move(mut(i)));
      rest_doc.push_back(d);
    }
  }
  if (!rest_doc.empty()) {
    // Example: documents [0,0,1,1], moving position 1 to 3. The rest is pages 0, 2, 3 with
    // documents [0,1,1], and joined is rest_doc[2] = 1. Document 0 moves only one of its two
    // pages, so that page takes document 1. The result is [0,2,3,1] with documents [0,1,1,1].
    const int joined = rest_doc[static_cast<std::size_t>(to > 0 ? to - 1 : 0)];
    for (int& d : moving_doc)
      if (moving_pages[d] != document_pages[d]) d = joined;
  }
  std::vector<Page> order;
  std::vector<int> order_doc;
  order.reserve(pages_.size());
  for (int i = 0; i < to; ++i) {
    order.push_back(std::move(rest[static_cast<std::size_t>(i)]));
    order_doc.push_back(rest_doc[static_cast<std::size_t>(i)]);
  }
  for (std::size_t i = 0; i < moving.size(); ++i) {
    order.push_back(std::move(moving[i]));
    order_doc.push_back(moving_doc[i]);
  }
  for (std::size_t i = static_cast<std::size_t>(to); i < rest.size(); ++i) {
    order.push_back(std::move(rest[i]));
    order_doc.push_back(rest_doc[i]);
  }
  pages_ = std::move(order);

  std::vector<int> now(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) now[static_cast<std::size_t>(i)] = to + i;
  // Observers hear only of a real reorder. The span runs from the lowest old or new position to
  // the highest and is reported as that many removed and added.
  if (now != positions) {
    const int lo = std::min(positions.front(), to);
    const int hi = std::max(positions.back(), to + n - 1);
    _items_changed(lo, hi - lo + 1, hi - lo + 1);
  }
  // _remark rebuilds the start marks from the new document numbers and notifies only the pages
  // whose mark changed.
  _remark(order_doc, membership.barcode);
  return now;
}

bool Batch::starts_document(int position) const {
  // Page 0 starts a document even without a mark; every other page starts one only when it carries
  // a mark.
  return position == 0 || (valid(position) && page(position).starts_document.has_value());
}

int Batch::document_count() const {
  int count = 0;
  for (int i = 0; i < size(); ++i) count += starts_document(i) ? 1 : 0;
  return count;
}

int Batch::document_of(int position) const {
  if (!valid(position)) return -1;
  int document = -1;
  // The count starts at -1, so page 0 belongs to document 0. An invalid position gives -1.
  for (int i = 0; i <= position; ++i) document += starts_document(i) ? 1 : 0;
  return document;
}

std::string Batch::document_barcode(int position) const {
  for (int i = position; valid(i); --i)
    if (starts_document(i)) return page(i).starts_document ? page(i).starts_document->barcode : std::string();
  return {};
}

bool Batch::set_document_start(int position, std::optional<std::string> barcode) {
  if (!valid(position)) return false;
  // The first page starts the batch's first document whatever it carries:
  // it keeps a barcode only, and never joins.
  if (position == 0 && !barcode) return false;
  std::optional<DocumentStart> mark;
  // A barcode of nullopt clears the start; a string sets one. Page 0 with an empty string stores
  // no mark, because it starts a document anyway. Example: set_document_start(0, "") on an
  // unmarked page 0 returns false.
  if (barcode && !(position == 0 && barcode->empty())) mark = DocumentStart{std::move(*barcode)};
  if (page(position).starts_document == mark) return false;
  mut(position).starts_document = std::move(mark);
  _changed(position);
  return true;
}

// Returns one document number per page and one barcode per document. Example: page 0 unmarked and
// page 2 marked "X" give document [0,0,1] and barcode ["", "X"].
Batch::Membership Batch::_membership() const {
  Membership out;
  out.document.reserve(pages_.size());
  for (int i = 0; i < size(); ++i) {
    if (starts_document(i)) out.barcode.push_back(page(i).starts_document ? page(i).starts_document->barcode : "");
    out.document.push_back(static_cast<int>(out.barcode.size()) - 1);
  }
  return out;
}

void Batch::_remark(const std::vector<int>& document, const std::vector<std::string>& barcode) {
  std::vector<int> changed;
  for (int i = 0; i < size(); ++i) {
    const int d = document[static_cast<std::size_t>(i)];
    std::optional<DocumentStart> mark;
    // Page 0 keeps a mark only to carry a non-empty barcode. Any later page gets a mark when its
    // document differs from that of the page before it.
    if (i == 0 ? !barcode[static_cast<std::size_t>(d)].empty() : d != document[static_cast<std::size_t>(i - 1)])
      mark = DocumentStart{barcode[static_cast<std::size_t>(d)]};
    if (page(i).starts_document == mark) continue;
    mut(i).starts_document = std::move(mark);
    changed.push_back(i);
  }
  if (changed.empty()) return;
  // Marks changing is a change of the batch, so the revision is bumped, but observers hear
  // page_changed and never items_changed.
  ++revision_;
  _commit();
  auto observers = observers_;
  for (int position : changed)
    for (auto& [id, o] : observers)
      if (o.page_changed) o.page_changed(position);
}

bool Batch::arrange(const std::vector<PageId>& order) {
  // `order` must name every current page exactly once. Each id found is set to -1 in `at`, so
  // naming an id a second time fails the check.
  if (order.size() != pages_.size()) return false;
  std::map<PageId, int> at;
  for (int i = 0; i < size(); ++i) at[page(i).id] = i;
  std::vector<int> from;
  from.reserve(order.size());
  for (PageId id : order) {
    const auto it = at.find(id);
    if (it == at.end() || it->second < 0) return false;  // unknown or named twice
    from.push_back(std::exchange(it->second, -1));
  }
  // Unmoved pages are trimmed from both ends, so only the changed span is reported. Example:
  // [a,b,c,d] arranged as [a,c,b,d] gives from [0,2,1,3], lo 1 and hi 2, and one change of 2 items
  // at 1.
  int lo = 0, hi = size() - 1;
  while (lo <= hi && from[static_cast<std::size_t>(lo)] == lo) ++lo;
  while (hi >= lo && from[static_cast<std::size_t>(hi)] == hi) --hi;
  if (lo > hi) return true;  // already in this order
  std::vector<Page> arranged;
  arranged.reserve(pages_.size());
  for (int i : from) arranged.push_back(std::move(mut(i)));
  pages_ = std::move(arranged);
  _items_changed(lo, hi - lo + 1, hi - lo + 1);
  return true;
}

std::vector<PageId> Batch::order() const {
  std::vector<PageId> ids;
  ids.reserve(pages_.size());
  for (const Page& p : pages_) ids.push_back(p.id);
  return ids;
}

bool Batch::set_text(PageId id, KeptText text) {
  const int position = position_of(id);
  if (position < 0 || !text.words) return false;
  const Page& p = page(position);
  // Text recognised from an older image or contrast is refused, so a late result cannot attach to
  // a page that has since changed.
  if (p.image->id() != text.image || p.contrast != text.contrast) return false;
  text.id = new_batch_id();
  if (store_) store_->keep_text(text.id, text.words);
  mut(position).text = std::make_shared<const KeptText>(std::move(text));
  _commit();  // bookkeeping only: not a change of the batch
  return true;
}

ImagePtr Batch::image(int position) const { return valid(position) ? page(position).image->peek() : nullptr; }

void Batch::hold(int position) {
  // Holding keeps the page's full image referenced in held_. A position of -1 releases it.
  held_id_ = valid(position) ? page(position).id : 0;
  held_.reset();
  _rehold();
}

void Batch::_rehold() {
  const int position = position_of(held_id_);
  if (position < 0) {
    held_id_ = 0;
    held_.reset();
    return;
  }
  const StoredImagePtr& handle = page(position).image;
  held_ = handle->peek();
  // Read back in the background; _loaded holds it once there.
  if (!held_) with_image(held_id_, [](ImagePtr) {});
}

void Batch::with_image(PageId id, std::function<void(ImagePtr)> fn) {
  const int position = position_of(id);
  if (position < 0) return;
  StoredImagePtr handle = page(position).image;
  if (ImagePtr image = handle->peek()) {
    fn(std::move(image));
    return;
  }
  // Requests for the same stored image queue under its id. Only the first one starts a read; later
  // ones wait for that read's result.
  auto& waiting = loading_[handle->id()];
  waiting.emplace_back(id, std::move(fn));
  if (waiting.size() > 1) return;  // a read is already on its way
  std::thread([handle, self = weak_from_this()] {
    ImagePtr image;
    bool damaged = false;
    try {
      image = handle->load();
    } catch (const std::bad_alloc&) {
      // No memory: the callers hear null, the page is fine.
    } catch (...) {
      damaged = true;
    }
    // The result hops back to the main loop. The weak pointer lets a destroyed batch drop the
    // result instead of being touched.
    run_on_main([self, id = handle->id(), image = std::move(image), damaged] {
      if (auto batch = self.lock()) batch->_loaded(id, image, damaged);
    });
  }).detach();
}

bool Batch::unreadable(int position) const {
  return valid(position) && unreadable_.count(page(position).image->id()) > 0;
}

void Batch::mark_unreadable(std::uint64_t image_id) {
  // Only the first report of an image notifies. page_changed goes to every page whose current
  // image has that id.
  if (!unreadable_.insert(image_id).second) return;
  for (int i = 0; i < size(); ++i) {
    if (page(i).image->id() != image_id) continue;
    auto observers = observers_;
    for (auto& [id, o] : observers)
      if (o.page_changed) o.page_changed(i);
  }
}

void Batch::_loaded(std::uint64_t image_id, ImagePtr image, bool damaged) {
  if (damaged) mark_unreadable(image_id);
  // Extracting the entry means requests that come in while the callbacks run start a fresh read. A
  // failed read hands every caller a null image.
  auto node = loading_.extract(image_id);
  if (node.empty()) return;
  for (auto& [page_id, fn] : node.mapped()) {
    const int position = position_of(page_id);
    if (position < 0) continue;
    if (page(position).image->id() == image_id) {
      if (page_id == held_id_ && image) held_ = image;
      fn(image);
    } else {
      // The page moved on (an undo, say) while it was read: serve its new image.
      with_image(page_id, std::move(fn));
    }
  }
}

std::vector<PageSnapshot> Batch::snapshot() const {
  std::vector<PageSnapshot> out;
  out.reserve(pages_.size());
  // Each snapshot records whether its current image is unreadable, and then its document number
  // and barcode from _membership.
  for (const Page& p : pages_)
    out.push_back({p.id, p.version, p.name, p.image, p.contrast, p.resolution, p.saved, p.text,
                   unreadable_.count(p.image->id()) > 0});
  const Membership membership = _membership();
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].document = membership.document[i];
    out[i].barcode = membership.barcode[static_cast<std::size_t>(out[i].document)];
  }
  return out;
}

void Batch::record_saved(PageId id, std::uint64_t version, const std::string& folder, const std::string& file) {
  const int position = position_of(id);
  if (position < 0) return;
  // The saved copy keeps the name and version the page had at the time of saving.
  mut(position).saved = SavedCopy{folder, file, page(position).name, version};
  _commit();  // bookkeeping only: not a change of the batch
}

void Batch::mark_saved(std::uint64_t revision) {
  // A revision taken before later changes no longer matches revision_ and is ignored, so the batch
  // stays unsaved.
  if (revision != revision_) return;
  saved_revision_ = revision_;
  _commit();
}

void Batch::attach_store(std::shared_ptr<SessionStore> store, std::vector<Page> restored) {
  store_ = std::move(store);
  if (!store_) return;
  // Pages already in the batch hand their images, their undo and redo images, their thumbnail and
  // their text to the new store.
  for (Page& page : pages_) {
    store_->keep(page.image);
    for (const HistoryEntry& e : page.undo_stack) store_->keep(e.image);
    for (const HistoryEntry& e : page.redo_stack) store_->keep(e.image);
    if (page.thumbnail) store_->keep(page.thumbnail);
    if (page.text) store_->keep_text(page.text->id, page.text->words);
  }
  const int added = static_cast<int>(restored.size());
  if (added > 0) {
    for (Page& page : restored) {
      // Restored pages go in front of the existing ones. A page with id 0 gets a fresh id, and
      // pages without a thumbnail are queued for one.
      if (page.id == 0) page.id = new_batch_id();
      if (!page.thumbnail) without_thumbnail_.push_back(page.id);
    }
    pages_.insert(pages_.begin(), std::make_move_iterator(restored.begin()), std::make_move_iterator(restored.end()));
    _items_changed(0, 0, added);
    _thumbnail_missing();
  } else {
    // With nothing restored, this commit still writes the index to the new store; otherwise
    // _items_changed commits.
    _commit();
  }
}

void Batch::append_restored(std::vector<Page> pages) {
  if (pages.empty()) return;
  const int at = size();
  for (Page& page : pages) {
    // An id that is 0 or already used in the batch is replaced, so ids stay unique.
    if (page.id == 0 || position_of(page.id) >= 0) page.id = new_batch_id();
    if (!page.thumbnail) without_thumbnail_.push_back(page.id);
    pages_.push_back(std::move(page));
  }
  _items_changed(at, 0, static_cast<int>(pages.size()));
  _thumbnail_missing();
}

void Batch::close_store(std::chrono::milliseconds timeout) {
  if (!store_) return;
  // The store is moved out first, so the batch writes nothing more into it while it closes. close
  // is told whether the batch is empty or saved.
  std::shared_ptr<SessionStore> store = std::move(store_);
  store->close(pages_.empty() || is_saved(), timeout);
}

int Batch::observe(Observer observer) {
  // Observer ids only count up and are never reused, so unobserve cannot remove a later observer.
  const int id = next_observer_++;
  observers_[id] = std::move(observer);
  return id;
}

void Batch::unobserve(int id) { observers_.erase(id); }

void Batch::_content_changed(int position) {
  Page& page = mut(position);
  ++page.version;
  page.text.reset();
  // A held page drops its old image and holds the new one.
  if (page.id == held_id_) _rehold();
  _refresh_thumbnail(position);
  _changed(position);
}

void Batch::_refresh_thumbnail(int position) {
  Page& p = mut(position);
  ImagePtr image = p.image->peek();
  // A small image in memory gets its thumbnail inline, so observers hear of it together with the
  // change itself. A large image goes to a worker, and an image kept only on disk is read back
  // first.
  if (image && small_image(image)) {
    try {
      // Part of the change itself: observers hear of both at once.
      p.thumbnail = _keep(thumbnail_of(image, p.contrast), true);
    } catch (const std::bad_alloc&) {
      // The old picture stays until the page changes again.
    }
    return;
  }
  const PageId id = p.id;
  const std::uint64_t image_id = p.image->id();
  const double contrast = p.contrast;
  if (image) {
    _make_thumbnail(id, image_id, contrast, std::move(image));
    return;
  }
  // Kept on disk only (an undo to an older image): read back first.
  with_image(id, [self = weak_from_this(), id, image_id, contrast](ImagePtr image) {
    auto batch = self.lock();
    if (batch && image) batch->_make_thumbnail(id, image_id, contrast, std::move(image));
  });
}

void Batch::_make_thumbnail(PageId id, std::uint64_t image_id, double contrast, ImagePtr image,
                            std::function<void()> then) {
  if (small_image(image)) {
    ImagePtr thumbnail;
    try {
      thumbnail = thumbnail_of(image, contrast);
    } catch (const std::bad_alloc&) {
    }
    _thumbnail_made(id, image_id, contrast, std::move(thumbnail));
    // `then` runs even when the thumbnail failed for lack of memory. In the worker case it only
    // runs while the batch still exists.
    if (then) then();
    return;
  }
  run_in_thread("thumbnail", [self = weak_from_this(), id, image_id, contrast, image = std::move(image),
                              then = std::move(then)]() mutable {
    ImagePtr thumbnail;
    try {
      thumbnail = thumbnail_of(image, contrast);
    } catch (const std::bad_alloc&) {
      // No memory now: the old picture stays.
    }
    // The worker drops its reference to the full page before going back to the main loop.
    image.reset();
    run_on_main([self, id, image_id, contrast, thumbnail = std::move(thumbnail), then = std::move(then)] {
      auto batch = self.lock();
      if (!batch) return;
      batch->_thumbnail_made(id, image_id, contrast, thumbnail);
      if (then) then();
    });
  });
}

void Batch::_thumbnail_made(PageId id, std::uint64_t image_id, double contrast, ImagePtr thumbnail) {
  const int position = position_of(id);
  // Made from what the page no longer shows: a newer one is on its way.
  if (!thumbnail || position < 0 || page(position).image->id() != image_id || page(position).contrast != contrast)
    return;
  mut(position).thumbnail = _keep(std::move(thumbnail), true);
  // Not a change of the batch: a saved batch stays saved.
  _commit();
  auto observers = observers_;
  for (auto& [observer, o] : observers)
    if (o.page_changed) o.page_changed(position);
}

void Batch::_thumbnail_missing() {
  // One at a time; a page deleted while read back frees the turn.
  if (making_missing_ != 0 && position_of(making_missing_) >= 0) return;
  making_missing_ = 0;
  while (!without_thumbnail_.empty()) {
    const PageId id = without_thumbnail_.front();
    without_thumbnail_.erase(without_thumbnail_.begin());
    const int position = position_of(id);
    if (position < 0 || page(position).thumbnail) continue;
    making_missing_ = id;
    const std::uint64_t image_id = page(position).image->id();
    const double contrast = page(position).contrast;
    // Only the next page is read once this one is done.
    with_image(id, [self = weak_from_this(), id, image_id, contrast](ImagePtr image) {
      auto batch = self.lock();
      if (!batch) return;
      auto next = [self, id] {
        if (auto b = self.lock(); b && b->making_missing_ == id) {
          b->making_missing_ = 0;
          b->_thumbnail_missing();
        }
      };
      const int at = batch->position_of(id);
      // Given one meanwhile (the page changed): nothing left to make.
      if (!image || at < 0 || batch->page(at).thumbnail) {
        next();
        return;
      }
      batch->_make_thumbnail(id, image_id, contrast, std::move(image), next);
    });
    return;
  }
}

void Batch::_changed(int position) {
  ++revision_;
  // _commit comes before notifying, so the index on disk already shows the change when observers
  // run.
  _commit();
  // Observers may change the batch in turn: iterate over a copy.
  auto observers = observers_;
  for (auto& [id, o] : observers)
    if (o.page_changed) o.page_changed(position);
}

void Batch::_items_changed(int position, int removed, int added) {
  ++revision_;
  _commit();
  // If the held page was removed, holding is released. If the page whose missing thumbnail was
  // being made was removed, the queue moves on to the next page.
  if (removed > 0 && held_id_ != 0 && position_of(held_id_) < 0) hold(-1);
  if (removed > 0 && making_missing_ != 0 && position_of(making_missing_) < 0) _thumbnail_missing();
  auto observers = observers_;
  for (auto& [id, o] : observers)
    if (o.items_changed) o.items_changed(position, removed, added);
}

// The whole index is rebuilt on every commit. Images are named only by their ids, and the store
// already holds their pixels through _keep.
void Batch::_commit() {
  if (!store_) return;
  SessionIndex index;
  index.saved = is_saved();
  index.pages.reserve(pages_.size());
  for (const Page& p : pages_) {
    PageRecord r;
    r.id = p.id;
    r.name = p.name;
    r.resolution = p.resolution;
    r.current = {p.image->id(), p.contrast};
    r.thumbnail = p.thumbnail ? p.thumbnail->id() : 0;
    r.version = p.version;
    for (const HistoryEntry& e : p.undo_stack) r.undo.push_back({e.image->id(), e.contrast});
    for (const HistoryEntry& e : p.redo_stack) r.redo.push_back({e.image->id(), e.contrast});
    r.saved = p.saved;
    r.starts_document = p.starts_document;
    if (p.text) r.text = TextRecord{p.text->id, p.text->image, p.text->contrast, p.text->resolution, p.text->language};
    index.pages.push_back(std::move(r));
  }
  store_->commit(std::move(index));
}

}  // namespace scanner
