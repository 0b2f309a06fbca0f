// Scan flow: one press of Scan becomes one new page at the end of the batch.
// The scan runs on a detached worker that gets the device, resolution and
// mode by value and reports back through one idle callback.
#include <ctime>
#include <exception>
#include <thread>

#include "scanner/ui/pagelist.h"
#include "scanner/ui/util.h"
#include "scanner/window.h"
#include "scanner/window_cleanup.h"

namespace scanner {

namespace {

// Twelve digits of local time, yymmddHHMMSS.
std::string page_name_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d%H%M%S", &local);
  return text;
}

}  // namespace

std::string scan_failure_text(const std::string& message) {
  static const std::string prefix = "Scan failed: ";
  if (message.empty()) return "Scan failed";
  // Failures while reading already say so; opening failures do not.
  if (message.compare(0, prefix.size(), prefix) == 0) return message;
  return prefix + message;
}

ScannerWindow::ScanOps ScannerWindow::_real_scan_ops() {
  return ScanOps{
      [](const Device& device, int resolution, const std::string& mode) { return device.scan(resolution, mode); },
      [] { reinit(); },
      [](bool allow_mock) { return get_devices(allow_mock); },
  };
}

ScannerWindow::ScanOutcome ScannerWindow::_scan_with_retry(const Device& device, int resolution,
                                                           const std::string& mode, const ScanOps& ops) {
  std::string first_error;
  try {
    return {ops.scan(device, resolution, mode), {}};
  } catch (const std::exception& e) {
    first_error = e.what();
  } catch (...) {
    // An error without text still ends in a toast, just an empty one.
  }
  if (!device.mock) {
    // A scanner that hiccupped often works after SANE starts afresh; one
    // that was unplugged is no longer listed and is not tried again.
    try {
      ops.reinit();
      bool listed = false;
      for (const Device& d : ops.list_devices(false)) listed = listed || d.name == device.name;
      if (listed) return {ops.scan(device, resolution, mode), {}};
    } catch (...) {
      // The retry's own failure is dropped; the first one is reported.
    }
  }
  return {nullptr, std::move(first_error)};
}

void ScannerWindow::on_scan(GSimpleAction*, GVariant*) {
  if (_busy || !_device) return;
  _busy = true;
  g_simple_action_set_enabled(_act_scan, FALSE);
  g_simple_action_set_enabled(_act_save, FALSE);
  g_simple_action_set_enabled(_act_print, FALSE);

  Device device = *_device;
  const int resolution = _settings.resolution;
  std::string mode = _settings.mode;
  _toast("Scanning at " + std::to_string(resolution) + " DPI, " + mode);
  const ArrivalCleanup cleanup = _cleanup->arrival_options(resolution);
  // Detached: closing the window does not wait for a scan.
  std::thread(&ScannerWindow::_scan_worker, _ref(), std::move(device), resolution, std::move(mode), cleanup).detach();
}

void ScannerWindow::_scan_worker(WindowRef ref, Device device, int resolution, std::string mode,
                                 ArrivalCleanup cleanup) {
  ScanOutcome outcome = _scan_with_retry(device, resolution, mode, _real_scan_ops());
  if (outcome.image) {
    // Blank test and straightening stay off the main loop.
    ArrivedPage page = clean_arrival(std::move(outcome.image), cleanup);
    ref.post([page = std::move(page)](ScannerWindow& window) mutable { window._scan_ok(std::move(page)); });
  } else {
    ref.post([message = std::move(outcome.error)](ScannerWindow& window) mutable {
      window._scan_failed(std::move(message));
    });
  }
}

void ScannerWindow::_scan_ok(ArrivedPage arrived) {
  _busy = false;
  if (!arrived.image) {
    _update_scan_enabled();
    g_simple_action_set_enabled(_act_save, !pages.empty());
    g_simple_action_set_enabled(_act_print, !pages.empty());
    _cleanup->note_skipped();
    _cleanup->report_skipped();
    return;
  }
  ImagePtr image = std::move(arrived.image);
  // Read now, not when the scan started: a change during the scan counts.
  if (_settings.autocrop_bed) image = autocrop_bed(image);
  pages.emplace_back(page_name_now(), std::move(image));
  // Undo brings back the page as it was scanned, before straightening.
  if (arrived.original) pages.back().undo_stack.push_back({std::move(arrived.original), 0.0});
  const Page& page = pages.back();
  const std::string name = page.name;
  const int position = _pagelist->add_page(page.name, page.image);
  _pagelist->select(position);
  _update_scan_enabled();
  g_simple_action_set_enabled(_act_save, TRUE);
  g_simple_action_set_enabled(_act_print, TRUE);
  _toast("Added " + name);
  _sync_recognition();
}

void ScannerWindow::_scan_failed(std::string message) {
  _busy = false;
  _update_scan_enabled();
  const bool have_pages = !pages.empty();
  g_simple_action_set_enabled(_act_save, have_pages);
  g_simple_action_set_enabled(_act_print, have_pages);
  _toast(scan_failure_text(message));
  // A vanished scanner should leave the header bar without waiting for the monitor.
  if (!_mock) _poll_now();
}

}  // namespace scanner
