// Saving the batch: the dialog, the snapshot, the save thread and its end.
#include <cstring>
#include <thread>
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/controllers/scan_controller.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

// The dialog's "response", bound to the window (if still alive) and the entry.
struct SaveResponse {
  WindowRef window;
  GObjectPtr<GtkEntry> entry;

  static void call(AlertDialog* dialog, const char* response, gpointer data) {
    auto* self = static_cast<SaveResponse*>(data);
    if (self->window.alive.lock()) self->window.window->_save_response(dialog, response, self->entry.get());
  }
  static void destroy(gpointer data, GClosure*) { delete static_cast<SaveResponse*>(data); }
};

std::string today() {
  GDateTime* now = g_date_time_new_now_local();
  char* text = g_date_time_format(now, "%Y-%m-%d");
  std::string date(text);
  g_free(text);
  g_date_time_unref(now);
  return date;
}

}  // namespace

void ScannerWindow::on_save(GSimpleAction*, GVariant*) {
  if (_batch->empty() || _saving) return;
  auto [dialog, entry] = _build_save_dialog();
  g_signal_connect_data(dialog, "response", G_CALLBACK(&SaveResponse::call),
                        new SaveResponse{_ref(), GObjectPtr<GtkEntry>::ref(entry)}, &SaveResponse::destroy,
                        GConnectFlags(0));
  _present_with_focus(dialog, entry);
}

std::pair<AlertDialog*, GtkEntry*> ScannerWindow::_build_save_dialog() {
  auto built = _build_entry_dialog(_("Save scanned documents"), format_message(_("Enter a subfolder name inside %1$s"), _settings.save_dir.c_str()),
                                   today(), "save", _("Save"));
  _add_save_options(built.first, built.second);
  return built;
}

void ScannerWindow::_save_response(AlertDialog* dialog, const char* response, GtkEntry* entry) {
  if (response == nullptr || std::strcmp(response, "save") != 0 || _saving) return;
  if (_save_as_pdf(dialog, entry)) return;
  std::string target = save_target(_settings.save_dir, gtk_editable_get_text(GTK_EDITABLE(entry)));

  _saving = true;
  g_simple_action_set_enabled(_act_save, FALSE);
  g_simple_action_set_enabled(_act_print, FALSE);
  _scan->hold(true);
  _save_folder = target;
  _toast(_("Saving…"));

  // Images are immutable and shared: later edits and renames cannot reach this.
  std::vector<SaveEntry> snapshot;
  std::vector<int> chosen = _chosen_pages(dialog);
  const std::vector<PageSnapshot> pages = _batch->snapshot();
  // Only a save of every page leaves nothing for a later start to restore;
  // damaged pages, which no save can write, are left out and named.
  const std::optional<std::uint64_t> revision =
      chosen.size() == pages.size() ? std::optional(_batch->revision()) : std::nullopt;
  _left_out_message = drop_unreadable(*_batch, chosen);
  for (int i : chosen) {
    const PageSnapshot& page = pages[static_cast<std::size_t>(i)];
    snapshot.push_back({page.name, page.image, page.contrast, page.id, page.version, page.saved, page.resolution});
  }

  std::thread(&ScannerWindow::_save_worker, _ref(), std::move(target), std::move(snapshot), revision).detach();
}

void ScannerWindow::_save_worker(WindowRef ref, std::string target, std::vector<SaveEntry> snapshot,
                                 std::optional<std::uint64_t> revision) {
  SaveResult result = save_snapshot(target, snapshot);
  snapshot.clear();  // let go of the images here, not on the main loop
  ref.post([result = std::move(result), revision](ScannerWindow& window) mutable {
    window._save_finished(std::move(result), revision);
  });
}

void ScannerWindow::_save_finished(SaveResult result, std::optional<std::uint64_t> revision) {
  // A later save into the same folder does not write these pages again.
  for (const SavedPage& page : result.saved) _batch->record_saved(page.id, page.version, result.folder, page.file);
  // Everything is in files now: a later start has nothing to bring back.
  if (result.ok && revision) _batch->mark_saved(*revision);
  _save_done(result.ok, std::move(result.message));
}

gboolean ScannerWindow::_save_done(bool ok, std::string message) {
  _saving = false;
  if (!_left_out_message.empty()) message += "; " + std::exchange(_left_out_message, {});
  if (ok) {
    // The toast leads on to the result: the folder in the file manager.
    _saved_folder = _save_folder;
    _toast(message, _("Open Folder"), "win.open-folder");
  } else {
    _toast(message);
  }
  _scan->hold(false);
  const bool available = !_batch->empty();
  g_simple_action_set_enabled(_act_save, available);
  g_simple_action_set_enabled(_act_print, available);
  // A close asked for during the save (the export side's save-finished signal, once it has one).
  _session->save_finished(ok);
  return FALSE;
}

}  // namespace scanner
