// The batch kept on disk: the window's side of SessionController. It shows
// the controller's questions (SessionDialogs), puts restored pages on show
// and closes when the controller says so.
#include "scanner/controllers/export_controller.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/session_dialogs.h"
#include "scanner/ui/window.h"

namespace scanner {

void ScannerWindow::_add_session() {
  _session = std::make_unique<SessionController>(_workspace);
  // The export side will report whether a save runs; until then, the window's flag.
  _session->saving = [this] { return _export && _export->saving(); };
  _session_dialogs = std::make_unique<SessionDialogs>(_window, *_session);
  _session->pages_restored.connect([this](int count) {
    // The page on show moved back by the restored ones.
    const int on_show = _workspace.selected();
    _pagelist->select(on_show < 0 ? 0 : on_show + count);
  });
  _session->pages_damaged.connect([this] {
    const int on_show = _workspace.selected();
    if (on_show >= 0 && batch().unreadable(on_show)) _show_selected_page();
  });
  // Saving elsewhere goes through the save command, as its button would.
  _session->save_requested.connect([this] { _export->actions().activate("save"); });
  _session->close_window.connect([this] { gtk_window_close(_window); });
  _session->open();
}

}  // namespace scanner
