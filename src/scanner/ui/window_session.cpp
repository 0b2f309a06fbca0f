// The batch kept on disk: opening the session at start (restoring what an
// earlier run left), and telling the user when pages cannot be kept safe.
#include <dirent.h>

#include <thread>
#include <algorithm>
#include <cstring>
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/controllers/export_messages.h"
#include "scanner/export/save_files.h"
#include "scanner/ui/pagelist.h"
#include "scanner/image/thumbnail.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

// "Restored 12 pages from your last session", and what could not be.
std::string restored_message(const RestoredPages& restored) {
  const int n = static_cast<int>(restored.pages.size());
  const int lost = restored.lost;
  std::string text;
  if (n == 0 && lost == 0 && restored.beyond_limit == 0) return "";
  if (n == 0) {
    text = format_message(ngettext("%1$d page of your last session could not be restored",
                                   "%1$d pages of your last session could not be restored", lost),
                          lost);
  } else if (restored.from_images) {
    text = format_message(ngettext("Restored %1$d page; its name and history could not be read",
                                   "Restored %1$d pages; their names and history could not be read", n),
                          n);
  } else {
    text = format_message(
        ngettext("Restored %1$d page from your last session", "Restored %1$d pages from your last session", n), n);
  }
  if (n > 0 && lost > 0)
    text += format_message(ngettext("; %1$d page could not be restored", "; %1$d pages could not be restored", lost), lost);
  if (restored.beyond_limit > 0)
    text += format_message(ngettext("; %1$d more page is beyond the limit of %2$d pages and was left out",
                                    "; %1$d more pages are beyond the limit of %2$d pages and were left out",
                                    restored.beyond_limit),
                           restored.beyond_limit, static_cast<int>(kMaxPages));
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
  _restore_message = restored_message(opened.restored);
  _other_sessions = std::move(opened.others);
  const int restored = static_cast<int>(opened.restored.pages.size());
  std::vector<std::pair<PageId, StoredImagePtr>> to_check;
  _batch->attach_store(std::move(opened.store), std::move(opened.restored.pages));
  if (restored > 0) {
    std::vector<PageId> without;
    for (int i = 0; i < restored; ++i) {
      if (!_batch->page(i).thumbnail) without.push_back(_batch->page(i).id);
      to_check.emplace_back(_batch->page(i).id, _batch->page(i).image);
    }
    _make_thumbnails(std::move(without));
    if (_selected < 0) {
      _pagelist->select(0);
    } else {
      // The page on show moved back by the restored ones.
      _pagelist->select(_selected + restored);
    }
  }
  if (!_restore_message.empty()) _toast(_restore_message);
  _check_restored(std::move(to_check));
  if (!_other_sessions.empty()) _offer_other_sessions();
}

void ScannerWindow::_check_restored(std::vector<std::pair<PageId, StoredImagePtr>> pages) {
  std::shared_ptr<SessionStore> store = _batch->store();
  if (pages.empty() || !store) return;
  // After the window shows: the checks read every page through.
  std::thread([ref = _ref(), store = std::move(store), pages = std::move(pages)] {
    std::vector<PageId> damaged;
    for (const auto& [id, image] : pages)
      if (!store->verify(image->id())) damaged.push_back(id);
    ref.post([damaged = std::move(damaged)](ScannerWindow& window) { window._restored_checked(damaged); });
  }).detach();
}

void ScannerWindow::_restored_checked(std::vector<PageId> damaged) {
  std::vector<std::string> names;
  for (PageId id : damaged) {
    const int position = _batch->position_of(id);
    if (position < 0) continue;
    names.push_back(_batch->page(position).name);
    _batch->mark_unreadable(_batch->page(position).image->id());
  }
  if (names.empty()) return;
  if (_selected >= 0 && _batch->unreadable(_selected)) _show_selected_page();
  std::string message = _restore_message;
  if (!message.empty()) message += "; ";
  _toast(message + unreadable_pages_message(names));
}


void ScannerWindow::_offer_other_sessions() {
  std::string list;
  for (const OtherSession& other : _other_sessions) {
    GDateTime* when = g_date_time_new_from_unix_local(other.modified);
    gchar* date = when ? g_date_time_format(when, "%x %H:%M") : nullptr;
    if (!list.empty()) list += "\n";
    list += format_message(ngettext("%1$s, %2$d page", "%1$s, %2$d pages", other.pages), date ? date : "?",
                           other.pages);
    g_free(date);
    if (when) g_date_time_unref(when);
  }
  const int n = static_cast<int>(_other_sessions.size());
  const std::string body =
      format_message(ngettext("%2$d more batch was not saved when Paperloom last ended:\n%1$s",
                              "%2$d more batches were not saved when Paperloom last ended:\n%1$s", n),
                     list.c_str(), n);
  AlertDialog* dialog = alert_dialog_new(_window, ngettext("Other Unsaved Batch", "Other Unsaved Batches", n), body);
  alert_dialog_add_response(dialog, "later", _("Keep for Later"));
  alert_dialog_add_response(dialog, "discard", _("Discard"));
  alert_dialog_add_response(dialog, "restore", _("Bring Back"));
  alert_dialog_set_response_appearance(dialog, "discard", ADW_RESPONSE_DESTRUCTIVE);
  alert_dialog_set_response_appearance(dialog, "restore", ADW_RESPONSE_SUGGESTED);
  alert_dialog_set_default_response(dialog, "restore");
  alert_dialog_set_close_response(dialog, "later");
  on_response(dialog, _alive, [this](AlertDialog*, const char* response) { _other_sessions_response(response); });
  alert_dialog_present(dialog);
}

void ScannerWindow::_other_sessions_response(const char* response) {
  std::shared_ptr<SessionStore> store = _batch->store();
  std::vector<OtherSession> others = std::exchange(_other_sessions, {});
  if (!store || !response || std::strcmp(response, "later") == 0) return;
  if (std::strcmp(response, "discard") == 0) {
    for (const OtherSession& other : others) store->drop_other(other.name);
    _toast(format_message(ngettext("Discarded %1$d unsaved batch", "Discarded %1$d unsaved batches",
                                   static_cast<int>(others.size())),
                          static_cast<int>(others.size())));
    return;
  }
  if (std::strcmp(response, "restore") != 0) return;
  // Their files come over on a worker; the pages join the batch at its end.
  std::thread([ref = _ref(), store, others = std::move(others)] {
    std::vector<std::pair<std::string, RestoredPages>> adopted;
    for (const OtherSession& other : others) adopted.emplace_back(other.name, store->adopt_other(other.name));
    ref.post([adopted = std::move(adopted)](ScannerWindow& window) mutable {
      const std::shared_ptr<SessionStore>& now = window._batch->store();
      int pages = 0, lost = 0;
      std::vector<std::pair<PageId, StoredImagePtr>> to_check;
      std::vector<PageId> without;
      for (auto& [name, restored] : adopted) {
        pages += static_cast<int>(restored.pages.size());
        lost += restored.lost;
        const int at = window._batch->size();
        window._batch->append_restored(std::move(restored.pages));
        for (int i = at; i < window._batch->size(); ++i) {
          to_check.emplace_back(window._batch->page(i).id, window._batch->page(i).image);
          if (!window._batch->page(i).thumbnail) without.push_back(window._batch->page(i).id);
        }
        // The other folder goes once the index naming its pages is on disk.
        if (now) now->drop_other(name);
      }
      window._make_thumbnails(std::move(without));
      std::string message =
          format_message(ngettext("Brought back %1$d page", "Brought back %1$d pages", pages), pages);
      if (lost > 0)
        message += format_message(ngettext("; %1$d page could not be restored", "; %1$d pages could not be restored", lost),
                                  lost);
      window._restore_message = message;
      window._toast(message);
      window._check_restored(std::move(to_check));
    });
  }).detach();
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

namespace scanner {

namespace {

// How long a close waits silently for a writer that makes progress.
constexpr gint64 kCloseGraceUs = 1'000'000;
constexpr guint kCloseTickMs = 100;

std::string close_body(const StorePending& pending) {
  switch (pending.problem.kind) {
    case StoreEvent::DiskFull:
      return _("The disk is full, so the batch cannot be written to it. Free some space and wait, or save the batch "
               "elsewhere. Closing now loses what is not written yet.");
    case StoreEvent::WriteFailed:
      return format_message(_("The batch cannot be written to disk (%1$s). Wait, or save the batch elsewhere. "
                              "Closing now loses what is not written yet."),
                            pending.problem.message.c_str());
    case StoreEvent::Kept: break;
  }
  return _("Paperloom is still writing the batch to disk. Closing now loses what is not written yet.");
}

}  // namespace

bool ScannerWindow::_hold_close() {
  if (_close_confirmed) return false;
  const std::shared_ptr<SessionStore>& store = _batch->store();
  // Nothing to lose: an empty or saved batch leaves no session behind.
  if (!store || _batch->empty() || _batch->is_saved()) return false;
  if (_close_timer) {
    // Closed again while waiting: ask again.
    if (!_close_dialog) _ask_before_close();
    return true;
  }
  const StorePending pending = store->pending();
  if (pending.jobs == 0) return false;
  _close_jobs = pending.jobs;
  _close_started = g_get_monotonic_time();
  _close_waiting = false;
  _close_timer = g_timeout_add(kCloseTickMs, +[](gpointer self) { return static_cast<ScannerWindow*>(self)->_close_tick(); },
                               this);
  if (pending.problem.kind != StoreEvent::Kept) _ask_before_close();
  return true;
}

gboolean ScannerWindow::_close_tick() {
  const std::shared_ptr<SessionStore>& store = _batch->store();
  const StorePending pending = store ? store->pending() : StorePending{};
  if (pending.jobs == 0) {
    _close_timer = 0;
    _finish_close();
    return G_SOURCE_REMOVE;
  }
  const bool stuck = pending.problem.kind != StoreEvent::Kept;
  if (!_close_dialog && !_close_waiting && (stuck || g_get_monotonic_time() - _close_started > kCloseGraceUs))
    _ask_before_close();
  if (_close_dialog) {
    _close_jobs = std::max(_close_jobs, pending.jobs);
    gtk_progress_bar_set_fraction(_close_progress, 1.0 - static_cast<double>(pending.jobs) / _close_jobs);
    const std::string left =
        format_message(ngettext("%1$d item left to write", "%1$d items left to write", pending.jobs), pending.jobs);
    gtk_progress_bar_set_text(_close_progress, left.c_str());
    adw_message_dialog_set_body(_close_dialog, close_body(pending).c_str());
  }
  return G_SOURCE_CONTINUE;
}

void ScannerWindow::_ask_before_close() {
  const std::shared_ptr<SessionStore>& store = _batch->store();
  const StorePending pending = store ? store->pending() : StorePending{};
  AlertDialog* dialog = alert_dialog_new(_window, _("Some Pages Are Not Safe Yet"), close_body(pending));
  alert_dialog_add_response(dialog, "close", _("Close Anyway"));
  alert_dialog_add_response(dialog, "save", _("Save Elsewhere…"));
  alert_dialog_add_response(dialog, "wait", _("Wait"));
  alert_dialog_set_response_appearance(dialog, "close", ADW_RESPONSE_DESTRUCTIVE);
  alert_dialog_set_response_appearance(dialog, "wait", ADW_RESPONSE_SUGGESTED);
  alert_dialog_set_default_response(dialog, "wait");
  alert_dialog_set_close_response(dialog, "wait");
  _close_progress = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_progress_bar_set_show_text(_close_progress, TRUE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(_close_progress), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Writing the batch to disk"), -1);
  alert_dialog_set_extra_child(dialog, GTK_WIDGET(_close_progress));
  _close_dialog = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&_close_dialog));
  on_response(dialog, _alive, [this](AlertDialog*, const char* response) { _close_response(response); });
  _close_tick();
  alert_dialog_present(dialog);
}

void ScannerWindow::_close_response(const char* response) {
  if (_close_dialog) g_object_remove_weak_pointer(G_OBJECT(_close_dialog), reinterpret_cast<gpointer*>(&_close_dialog));
  _close_dialog = nullptr;
  _close_progress = nullptr;
  if (!response) return;
  if (std::strcmp(response, "close") == 0) {
    _close_confirmed = true;
    // After the dialog has finished with its response and gone.
    _ref().post([](ScannerWindow& window) { gtk_window_close(window._window); });
  } else if (std::strcmp(response, "save") == 0) {
    // The close is off; the user saves, then closes again.
    if (_close_timer) g_source_remove(_close_timer);
    _close_timer = 0;
    g_action_group_activate_action(G_ACTION_GROUP(_window), "save", nullptr);
  } else {
    _close_waiting = true;
    _toast(_("Paperloom closes once the batch is on disk"));
  }
}

void ScannerWindow::_finish_close() {
  _close_confirmed = true;
  if (_close_dialog) {
    AlertDialog* dialog = _close_dialog;
    g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&_close_dialog));
    _close_dialog = nullptr;
    _close_progress = nullptr;
    gtk_window_destroy(GTK_WINDOW(dialog));
  }
  gtk_window_close(_window);
}

}  // namespace scanner
