// The preferences command: a fresh dialog over the window on every call.
#include "scanner/ui/settings_dialog.h"
#include "scanner/controllers/scan_controller.h"
#include "scanner/ui/window.h"

namespace scanner {

void ScannerWindow::_show_preferences() {
  // The dialog edits _workspace.settings itself and owns its own lifetime.
  SettingsDialog::create(_window, _workspace.settings, _scan->offered_resolutions())->present();
}

}  // namespace scanner
