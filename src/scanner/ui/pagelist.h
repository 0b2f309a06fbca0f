// The page thumbnail grid: a view of the batch, one item per page in batch
// order. It reports positions through callbacks and changes nothing itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "scanner/document/batch.h"
#include "scanner/image/image.h"

// One list item of the grid: a GObject with the notifying properties "name"
// (string) and "paintable" (the thumbnail, a GdkPaintable), for one page.
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(ScannerPageItem, scanner_page_item, SCANNER, PAGE_ITEM, GObject)
G_END_DECLS

namespace scanner {

// A new item (full reference) with `name` and `paintable` (may be null).
ScannerPageItem* page_item_new(const char* name = "", GdkPaintable* paintable = nullptr);

inline constexpr int THUMB_WIDTH = THUMBNAIL_WIDTH;
inline constexpr int THUMB_HEIGHT = 116;
inline constexpr int COLUMNS = 4;

// GTK 4 seals GtkScrolledWindow, so the list owns one instead of deriving.
// The owner keeps the C++ object alive as long as the widget is in use.
class PageList {
 public:
  // Binds the grid to the batch: a GListModel of page items follows it.
  explicit PageList(std::shared_ptr<Batch> batch);
  ~PageList();
  PageList(const PageList&) = delete;
  PageList& operator=(const PageList&) = delete;

  // The GtkScrolledWindow to place in a parent.
  GtkWidget* widget() const;

  void set_on_select(std::function<void(int)> callback);
  void set_on_rename(std::function<void(int)> callback);
  // A page was dropped: move it (with the other selected pages when it is
  // one of them) before the page now at `before` (the end: count()).
  void set_on_move(std::function<void(int page, int before)> callback);
  // Files were dropped from a file manager before the page at `before`
  // (the end: count()). `welcome` says whether files are taken now.
  void set_on_files(std::function<void(std::vector<std::string> paths, int before)> callback,
                    std::function<bool()> welcome);
  std::vector<int> get_selected_indices() const;
  void select(int index);
  // Exactly these positions selected; the lowest is reported.
  void select_all_of(const std::vector<int>& positions);
  void clear_selection();
  // Keyboard focus to the lowest selected page, or to the grid.
  void focus_selected();

  // For tests and the window: number of items, the page items, the grid
  // view, and the drop handling of the cell showing `position`.
  int count() const;
  GListModel* items() const;
  GtkWidget* grid() const;
  bool drop_on_cell(int position, PageId page, double x) const;
  // The drop target that takes files (on widget()), and where files
  // dropped at (x, y) of widget() would go.
  GtkDropTarget* file_drop_target() const;
  int file_drop_position(double x, double y) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace scanner
