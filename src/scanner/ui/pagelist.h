// The page thumbnail grid: one item per page of the batch, in batch order.
// It knows nothing of pages; it reports indices through two callbacks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "scanner/image/image.h"

// One list item of the grid: a GObject with the notifying properties "name"
// (string) and "paintable" (the thumbnail, a GdkPaintable).
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(ScannerPageItem, scanner_page_item, SCANNER, PAGE_ITEM, GObject)
G_END_DECLS

namespace scanner {

// A new item (full reference) with `name` and `paintable` (may be null).
ScannerPageItem* page_item_new(const char* name = "", GdkPaintable* paintable = nullptr);

inline constexpr int THUMB_WIDTH = 90;
inline constexpr int THUMB_HEIGHT = 116;
inline constexpr int COLUMNS = 4;

// GTK 4 seals GtkScrolledWindow, so the list owns one instead of deriving.
// The owner keeps the C++ object alive as long as the widget is in use.
class PageList {
 public:
  PageList();
  ~PageList();
  PageList(const PageList&) = delete;
  PageList& operator=(const PageList&) = delete;

  // The GtkScrolledWindow to place in a parent.
  GtkWidget* widget() const;

  void set_on_select(std::function<void(int)> callback);
  void set_on_rename(std::function<void(int)> callback);
  std::vector<int> get_selected_indices() const;
  void select(int index);
  void clear_selection();
  // Keyboard focus to the lowest selected page, or to the grid.
  void focus_selected();
  int add_page(const std::string& name, const ImagePtr& image);
  void update_page(int index, const ImagePtr& image);
  void remove_page(int index);
  void update_name(int index, const std::string& name);

  // For tests and the window: number of items, and the grid view.
  int count() const;
  GtkWidget* grid() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace scanner
