// The batch: the pages in their order, each with its name, images, contrast,
// resolution and undo/redo history. The one owner of the pages; the grid,
// the window, saving, printing and export are its clients.
//
// Main loop only. Every change is reported to the observers (positions as in
// GListModel's "items-changed") and, with a session store, queued to disk.
// Pixels may live on disk: `image` answers at once with what is in memory,
// `with_image` reads it back off the main loop first when needed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanner/document/session_store.h"
#include "scanner/document/stored_image.h"
#include "scanner/document/page.h"
#include "scanner/document/page_snapshot.h"

namespace scanner {

// Width of the grid's thumbnails, in pixels.
inline constexpr int THUMBNAIL_WIDTH = 90;

class Batch : public std::enable_shared_from_this<Batch> {
 public:
  struct Observer {
    // `removed` pages at `position` were replaced by `added` ones.
    std::function<void(int position, int removed, int added)> items_changed;
    // Name, image, contrast, thumbnail or history of one page changed.
    std::function<void(int position)> page_changed;
  };

  Batch() = default;
  // Closes the store (see close_store).
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // ---- reading ----
  int size() const { return static_cast<int>(pages_.size()); }
  bool empty() const { return pages_.empty(); }
  bool valid(int position) const { return position >= 0 && position < size(); }
  const Page& page(int position) const { return pages_.at(static_cast<std::size_t>(position)); }
  int position_of(PageId id) const;  // -1 when gone
  // Counts every change of the batch.
  std::uint64_t revision() const { return revision_; }
  bool is_saved() const { return saved_revision_ == revision_; }

  // ---- changes ----
  // A new page at the end; its thumbnail is made from `image`. `scanned`,
  // when given, is the page as it came from the scanner before clean-up:
  // it starts the page's undo history.
  PageId append(std::string name, ImagePtr image, int resolution = ASSUMED_RESOLUTION, ImagePtr scanned = nullptr);
  // The same, before the page at `position` (at the end when outside the batch).
  PageId insert(int position, std::string name, ImagePtr image, int resolution = ASSUMED_RESOLUTION,
                ImagePtr scanned = nullptr);
  // Records the current state for undo, then stores `image`.
  void edit(int position, ImagePtr image);
  // Stores `image` without an undo entry: a running edit that already
  // recorded one (the fine rotation slider).
  void replace(int position, ImagePtr image);
  // Records the current state for undo (the contrast popover opening).
  void push_undo(int position);
  // Changes the contrast without an undo entry (the slider moving). The
  // thumbnail follows once the slider rests (contrast_settled), not per step.
  void set_contrast(int position, double contrast);
  // The slider has come to rest: the thumbnail shows the contrast now.
  void contrast_settled(int position);
  bool undo(int position);
  bool redo(int position);
  void rename(int position, std::string name);
  // The grid's picture of the page's current display image. The batch
  // makes it itself whenever the image or the contrast changes, and for
  // restored pages that come without one.
  void set_thumbnail(int position, ImagePtr thumbnail);
  // Positions outside the batch are ignored; returns how many went.
  int remove(std::vector<int> positions);
  // Moves the pages at `positions` (keeping their order) so that the first
  // of them lands at `to` of the new order (clamped). Returns their new
  // positions.
  std::vector<int> move(std::vector<int> positions, int to);
  // Puts the pages in the order of `order`, which must name every page
  // once; false (nothing changed) otherwise.
  bool arrange(const std::vector<PageId>& order);
  // The ids of the pages in their order.
  std::vector<PageId> order() const;
  // Keeps words recognised on the page (kept on disk too); refused (false)
  // when the page went or no longer shows `text.image` at `text.contrast`.
  // Not a change of the batch: a saved batch stays saved.
  bool set_text(PageId id, KeptText text);

  // ---- documents ----
  // The batch holds one or more documents, each a run of pages; a page
  // marked with a DocumentStart begins one, and so does the first page.
  // Removing and moving pages keep every page in its document where it can:
  // a removed first page passes its mark on, a document moved whole stays
  // one, a page moved out of its document joins the one it is dropped into.
  bool starts_document(int position) const;
  int document_count() const;
  // The document of the page, from 0 (-1 outside the batch).
  int document_of(int position) const;
  // The separator text of the document the page belongs to.
  std::string document_barcode(int position) const;
  // With a barcode (empty for a split by hand) the page starts a document;
  // with nothing it joins the one before it. The first page takes a
  // barcode but never joins. Returns whether anything changed.
  bool set_document_start(int position, std::optional<std::string> barcode);

  // ---- pixels ----
  // The page's image if it is in memory now, else null.
  ImagePtr image(int position) const;
  // Keeps this page's image in memory while it is on show (-1: none).
  void hold(int position);
  // Calls `fn` with the page's current image: at once when it is in memory,
  // else on the main loop once a worker has read it back (null when it
  // could not be read). Not called when the page is gone by then.
  void with_image(PageId id, std::function<void(ImagePtr)> fn);
  // The page's current image is known to be damaged on disk.
  bool unreadable(int position) const;
  // A read or a check found the image `image_id` damaged: the pages showing
  // it are reported changed.
  void mark_unreadable(std::uint64_t image_id);

  // ---- saving ----
  std::vector<PageSnapshot> snapshot() const;
  // A save wrote `id` as it was at `version` into `folder`/`file`.
  void record_saved(PageId id, std::uint64_t version, const std::string& folder, const std::string& file);
  // Every page of revision `revision` was saved: nothing left to restore
  // unless the batch changes again.
  void mark_saved(std::uint64_t revision);

  // ---- keeping on disk ----
  // From now on the batch is kept in `store`; restored pages come first,
  // before pages added meanwhile.
  void attach_store(std::shared_ptr<SessionStore> store, std::vector<Page> restored);
  // Pages brought back from another session, after the others.
  void append_restored(std::vector<Page> pages);
  const std::shared_ptr<SessionStore>& store() const { return store_; }
  // Ends keeping, after waiting at most `timeout` for what is queued: the
  // session stays for the next start unless everything was saved or there
  // is nothing.
  void close_store(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  int observe(Observer observer);
  void unobserve(int id);

 private:
  Page& mut(int position) { return pages_.at(static_cast<std::size_t>(position)); }
  StoredImagePtr _keep(ImagePtr image, bool small = false);
  void _content_changed(int position);
  void _changed(int position);
  void _items_changed(int position, int removed, int added);
  void _commit();
  void _rehold();
  // Each page's document (numbered in batch order) and each document's
  // barcode, taken before pages are removed or moved.
  struct Membership {
    std::vector<int> document;  // per page
    std::vector<std::string> barcode;  // per document
  };
  Membership _membership() const;
  // Marks the pages (in the new order, `document` alongside) so that each
  // run of one document starts with a mark carrying its barcode; reports
  // the pages whose mark changed.
  void _remark(const std::vector<int>& document, const std::vector<std::string>& barcode);
  void _loaded(std::uint64_t image_id, ImagePtr image, bool damaged);
  // A new thumbnail for the page's image and contrast: made at once for
  // small images in memory (the caller reports the change), else on a
  // worker, landing only while the page still shows what it was made of.
  void _refresh_thumbnail(int position);
  void _make_thumbnail(PageId id, std::uint64_t image_id, double contrast, ImagePtr image,
                       std::function<void()> then = {});
  void _thumbnail_made(PageId id, std::uint64_t image_id, double contrast, ImagePtr thumbnail);
  // Restored pages without a thumbnail get one, one page at a time (each is
  // read back whole).
  void _thumbnail_missing();

  std::vector<Page> pages_;
  std::shared_ptr<SessionStore> store_;
  std::uint64_t revision_ = 0;
  std::uint64_t saved_revision_ = ~std::uint64_t{0};
  PageId held_id_ = 0;
  ImagePtr held_;
  // Reads in progress, by image id: the callbacks waiting for them.
  std::map<std::uint64_t, std::vector<std::pair<PageId, std::function<void(ImagePtr)>>>> loading_;
  std::map<int, Observer> observers_;
  std::set<std::uint64_t> unreadable_;  // image ids
  std::vector<PageId> without_thumbnail_;  // restored pages waiting for theirs
  PageId making_missing_ = 0;  // the page whose missing thumbnail is being made
  int next_observer_ = 1;
};

}  // namespace scanner
