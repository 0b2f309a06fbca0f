// The batch kept on disk: opening the session at start (restoring what an
// earlier run left), and telling the user when pages cannot be kept safe.
#include <dirent.h>

#include <thread>

#include "scanner/i18n.h"
#include "scanner/save_files.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/util.h"
#include "scanner/window.h"

namespace scanner {

namespace {

// "Restored 12 pages from your last session", and what could not be.
std::string restored_message(const RestoredPages& restored) {
  const int n = static_cast<int>(restored.pages.size());
  const int lost = restored.lost;
  if (n == 0 && lost == 0) return restored.damaged_index ? _("Your last session could not be restored") : "";
  if (n == 0)
    return format_message(ngettext("%1$d page of your last session could not be restored",
                                   "%1$d pages of your last session could not be restored", lost),
                          lost);
  std::string text =
      format_message(ngettext("Restored %1$d page from your last session", "Restored %1$d pages from your last session", n), n);
  if (lost > 0)
    text += format_message(ngettext("; %1$d page could not be restored", "; %1$d pages could not be restored", lost), lost);
  return text;
}

// Temporary files that a killed save left in the save folder and the
// folders inside it.
void clean_save_folders(const std::string& save_dir) {
  remove_stale_temp_files(save_dir);
  if (DIR* dir = opendir(save_dir.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (e->d_type == DT_DIR && name != "." && name != "..") remove_stale_temp_files(path_join(save_dir, name));
    }
    closedir(dir);
  }
}

}  // namespace

void ScannerWindow::_open_session() {
  std::thread([ref = _ref(), root = session_root(), save_dir = _settings.save_dir] {
    SessionStore::Opened opened = SessionStore::open(root);
    clean_save_folders(save_dir);
    ref.post([opened = std::move(opened)](ScannerWindow& window) mutable { window._session_opened(std::move(opened)); });
  }).detach();
}

void ScannerWindow::_session_opened(SessionStore::Opened opened) {
  if (!opened.store) {
    _toast(format_message(_("The batch can't be kept on disk (%1$s); pages stay in memory only"), opened.error.c_str()));
    return;
  }
  opened.store->set_on_event([ref = _ref()](const StoreEvent& event) {
    ref.post([event](ScannerWindow& window) { window._on_store_event(event); });
  });
  const std::string message = restored_message(opened.restored);
  const int restored = static_cast<int>(opened.restored.pages.size());
  _batch->attach_store(std::move(opened.store), std::move(opened.restored.pages));
  if (restored > 0) {
    std::vector<PageId> without;
    for (int i = 0; i < restored; ++i)
      if (!_batch->page(i).thumbnail) without.push_back(_batch->page(i).id);
    _make_thumbnails(std::move(without));
    if (_selected < 0) {
      _pagelist->select(0);
    } else {
      // The page on show moved back by the restored ones.
      _pagelist->select(_selected + restored);
    }
  }
  if (!message.empty()) _toast(message);
}

void ScannerWindow::_make_thumbnails(std::vector<PageId> pages) {
  // One page at a time: each is read back whole to make its thumbnail.
  if (pages.empty()) return;
  const PageId id = pages.back();
  pages.pop_back();
  _batch->with_image(id, [this, id, rest = std::move(pages), alive = AliveWeak(_alive)](ImagePtr image) mutable {
    if (!alive.lock()) return;
    const int position = _batch->position_of(id);
    if (image && position >= 0) {
      try {
        _batch->set_thumbnail(position,
                              thumbnail_image(display_image(image, _batch->page(position).contrast), THUMB_WIDTH));
      } catch (const std::bad_alloc&) {
        // The grid shows the page without a picture.
      }
    }
    _make_thumbnails(std::move(rest));
  });
}

void ScannerWindow::_on_store_event(const StoreEvent& event) {
  switch (event.kind) {
    case StoreEvent::DiskFull: _toast(_("Not enough disk space to keep the batch safe")); break;
    case StoreEvent::WriteFailed: _toast(format_message(_("The batch can't be kept safe: %1$s"), event.message.c_str())); break;
    case StoreEvent::Kept: _toast(_("The batch is kept safe again")); break;
  }
}

}  // namespace scanner
