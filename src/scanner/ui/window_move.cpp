// Reordering: the selected pages move by keys, by the page menu, or by
// dragging them in the grid. The grid follows the batch; the moved pages
// stay selected.
#include <algorithm>

#include "scanner/ui/pagelist.h"
#include "scanner/ui/window.h"

namespace scanner {

void ScannerWindow::_add_move_actions(GtkApplication* app) {
  struct Move {
    const char* name;
    void (ScannerWindow::*callback)(GSimpleAction*, GVariant*);
    const char* accel;
  };
  for (const Move& m : {Move{"move-left", &ScannerWindow::on_move_left, "<Alt>Left"},
                        Move{"move-right", &ScannerWindow::on_move_right, "<Alt>Right"},
                        Move{"move-to-start", &ScannerWindow::on_move_to_start, "<Alt>Home"},
                        Move{"move-to-end", &ScannerWindow::on_move_to_end, "<Alt>End"}}) {
    _add_action(m.name, m.callback);
    const std::string detailed = std::string("win.") + m.name;
    const char* accels[] = {m.accel, nullptr};
    if (app) gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
  }
}

void ScannerWindow::_move_pages(const std::vector<int>& pages, int to) {
  const PageId shown = _has_selected_page() ? _batch->page(_selected).id : 0;
  const std::vector<int> now = _batch->move(pages, to);
  if (now.empty()) return;
  // The grid keeps selected items selected through a move and says nothing:
  // the page on show only changed its place.
  _pagelist->select_all_of(now);
  const std::vector<int> selected = _pagelist->get_selected_indices();
  const int lowest = selected.empty() ? -1 : selected.front();
  if (lowest >= 0 && _batch->page(lowest).id == shown) {
    _selected = lowest;
  } else {
    _on_page_selected(lowest);
  }
}

void ScannerWindow::_move_selected(int to) {
  const std::vector<int> selected = _pagelist->get_selected_indices();
  if (!selected.empty()) _move_pages(selected, to);
}

void ScannerWindow::_on_page_dropped(int page, int before) {
  std::vector<int> moving = _pagelist->get_selected_indices();
  if (std::find(moving.begin(), moving.end(), page) == moving.end()) moving = {page};
  // Where the first moved page lands once the moved ones are out of the way.
  const int ahead = static_cast<int>(std::count_if(moving.begin(), moving.end(), [&](int p) { return p < before; }));
  _move_pages(moving, before - ahead);
}

void ScannerWindow::on_move_left(GSimpleAction*, GVariant*) {
  const std::vector<int> selected = _pagelist->get_selected_indices();
  if (!selected.empty()) _move_selected(std::max(0, selected.front() - 1));
}

void ScannerWindow::on_move_right(GSimpleAction*, GVariant*) {
  const std::vector<int> selected = _pagelist->get_selected_indices();
  if (!selected.empty()) _move_selected(selected.front() + 1);
}

void ScannerWindow::on_move_to_start(GSimpleAction*, GVariant*) { _move_selected(0); }

void ScannerWindow::on_move_to_end(GSimpleAction*, GVariant*) { _move_selected(_batch->size()); }

}  // namespace scanner
