#include "scanner/controllers/workspace.h"

#include <algorithm>

namespace scanner {

void Workspace::select(int page, std::vector<int> chosen) {
  if (!batch->valid(page)) page = -1;
  std::erase_if(chosen, [this](int p) { return !batch->valid(p); });
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  if (page >= 0 && !std::binary_search(chosen.begin(), chosen.end(), page)) {
    chosen.insert(std::lower_bound(chosen.begin(), chosen.end(), page), page);
  }
  if (page == selected_ && chosen == chosen_) return;
  selected_ = page;
  chosen_ = std::move(chosen);
  selection_changed.emit();
}

}  // namespace scanner
