// Scanner monitor and device choice: listings on background threads, applied
// on the main loop to the current scanner, the dropdown and the subtitle.
#include <set>
#include <thread>

#include "scanner/base/i18n.h"
#include "scanner/ui/device_item.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

std::set<std::string> names_of(const std::vector<Device>& devices) {
  std::set<std::string> names;
  for (const Device& device : devices) names.insert(device.name);
  return names;
}

}  // namespace

void ScannerWindow::_start_monitor() {
  // Detached: a listing stuck in SANE must not keep the process alive.
  std::thread thread(&ScannerWindow::_poll_loop, _poll_state);
  _monitor_thread = thread.get_id();
  thread.detach();
}

void ScannerWindow::_poll_loop(const std::shared_ptr<PollState>& state) {
  while (!state->stop.wait_for(POLL_INTERVAL)) _poll_once(*state);
}

void ScannerWindow::_poll_now() {
  std::thread([state = _poll_state] { _poll_once(*state); }).detach();
}

void ScannerWindow::_poll_once(PollState& state) {
  if (state.stop.is_set() || state.busy) return;
  // A request that finds a listing under way is dropped, not queued.
  std::unique_lock<std::mutex> lock(state.lock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (state.stop.is_set() || state.busy) return;
  std::vector<Device> devices = state.list_devices(state.mock);
  state.window.post([devices = std::move(devices)](ScannerWindow& window) mutable {
    window._apply_devices(std::move(devices));
  });
}

void ScannerWindow::_apply_devices(std::vector<Device> devices) {
  _devices_listed = true;
  const std::set<std::string> current = names_of(_devices);
  const std::set<std::string> incoming = names_of(devices);
  if (current != incoming) {
    if (!current.empty() && incoming.empty()) _toast(_("Scanner disconnected"));
    if (current.empty() && !incoming.empty()) _devices_loaded = true;
    _devices = std::move(devices);
    if (!(_device && incoming.count(_device->name))) {
      _device = _devices.empty() ? std::nullopt : std::optional<Device>(_devices.front());
    }

    // Selection changes caused by the refill are not picks.
    struct Guard {
      bool& flag;
      explicit Guard(bool& f) : flag(f) { flag = true; }
      ~Guard() { flag = false; }
    } guard(_syncing_dropdown);
    g_list_store_remove_all(_device_model);
    guint position = GTK_INVALID_LIST_POSITION;
    for (std::size_t i = 0; i < _devices.size(); ++i) {
      DeviceItem* item = device_item_new(_devices[i]);
      g_list_store_append(_device_model, item);
      g_object_unref(item);
      if (position == GTK_INVALID_LIST_POSITION && _device && _devices[i].name == _device->name) {
        position = static_cast<guint>(i);
      }
    }
    gtk_drop_down_set_selected(_device_dropdown, position);
    gtk_widget_set_visible(GTK_WIDGET(_device_dropdown), !_devices.empty());
  }
  _update_header_subtitle();
  _update_scan_enabled();
  _update_empty_page();
  _load_sources();
}

void ScannerWindow::_on_dropdown_selected(GObject*, GParamSpec*) {
  if (_syncing_dropdown) return;
  const guint position = gtk_drop_down_get_selected(_device_dropdown);
  if (position < _devices.size()) _device = _devices[position];
  _update_header_subtitle();
  _update_scan_enabled();
  _load_sources();
}

}  // namespace scanner
