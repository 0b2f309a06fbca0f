// Scan flow: one press of Scan becomes one new page at the end of the batch,
// or, from a feeder, one page per sheet as each arrives. The scan runs on a
// detached worker that gets the device and the request by value and reports
// back through idle callbacks: each page, progress, and the end.
#include <ctime>
#include <exception>
#include <new>
#include <thread>

#include "scanner/base/i18n.h"
#include "scanner/controllers/export_controller.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/settings_dialog.h"
#include "scanner/image/autocrop.h"
#include "scanner/ui/window.h"
#include "scanner/ui/window_cleanup.h"

namespace scanner {

namespace {

// "not enough memory …", with the size of the page when it is known.
std::string out_of_memory_message(const std::bad_alloc& e) {
  if (const auto* pixels = dynamic_cast<const PixelAllocError*>(&e))
    return format_message(_("not enough memory for a page of %1$zu MB"), (pixels->bytes + (1u << 19)) >> 20);
  return _("not enough memory for this page");
}

// Twelve digits of local time, yymmddHHMMSS.
std::string page_name_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d%H%M%S", &local);
  return text;
}

// The scan mode as Preferences names it.
std::string mode_label(const std::string& mode) {
  for (const auto& [value, label] : SCAN_MODES)
    if (mode == value) return _(label);
  return mode;
}

}  // namespace

std::string scan_failure_text(const std::string& message) {
  if (message.empty()) return _("Scan failed");
  // Failures while reading already say "Scan failed: …" or "Scan failed at
  // sheet …"; opening failures do not.
  for (const char* said : {_("Scan failed: %1$s"), _("Scan failed at sheet %1$d: %2$s")}) {
    const std::string start = std::string(said).substr(0, std::string(said).find('%'));
    if (!start.empty() && message.compare(0, start.size(), start) == 0) return message;
  }
  return format_message(_("Scan failed: %1$s"), message.c_str());
}

ScannerWindow::ScanOps ScannerWindow::_real_scan_ops() {
  return ScanOps{
      [](const Device& device, const ScanRequest& request, const ScanCallbacks& callbacks, ScanControl* control) {
        device.scan_batch(request, callbacks, control);
      },
      [] { reinit(); },
      [](bool allow_mock) { return get_devices(allow_mock); },
  };
}

namespace {

using End = ScannerWindow::ScanOutcome::End;

// One attempt; Failed with the failure's text when it throws.
ScannerWindow::ScanOutcome attempt(const Device& device, const ScanRequest& request,
                                   const ScannerWindow::ScanOps& ops, const ScanCallbacks& callbacks,
                                   ScanControl* control, int& pages) {
  ScanCallbacks counting = callbacks;
  counting.page = [&](ScannedPage page) {
    ++pages;
    if (callbacks.page) callbacks.page(std::move(page));
  };
  try {
    ops.scan(device, request, counting, control);
    return {End::Done, pages};
  } catch (const ScanCancelled&) {
    return {End::Cancelled, pages};
  } catch (const FeederEmpty& e) {
    return {End::FeederEmpty, pages, 0, e.what()};
  } catch (const ScanError& e) {
    return {End::Failed, pages, e.sheet(), e.what()};
  } catch (const std::bad_alloc& e) {
    // No retry: a fresh start of SANE does not make memory.
    return {End::Failed, pages, 0, out_of_memory_message(e)};
  } catch (const std::exception& e) {
    return {End::Failed, pages, 0, e.what()};
  } catch (...) {
    // An error without text still ends in a toast, just an empty one.
    return {End::Failed, pages};
  }
}

bool still_listed(const Device& device, const ScannerWindow::ScanOps& ops) {
  ops.reinit();
  for (const Device& d : ops.list_devices(false))
    if (d.name == device.name) return true;
  return false;
}

}  // namespace

ScannerWindow::ScanOutcome ScannerWindow::_scan_with_retry(const Device& device, const ScanRequest& request,
                                                           const ScanOps& ops, const ScanCallbacks& callbacks,
                                                           ScanControl* control) {
  int pages = 0;
  ScanOutcome first = attempt(device, request, ops, callbacks, control, pages);
  if (first.end != End::Failed) return first;
  if (pages > 0) {
    // Sheets have arrived: they stay, and a retry would feed the rest of
    // the stack as a new batch. Only say whether the scanner went away.
    first.end = End::Stopped;
    try {
      if (!device.mock && !still_listed(device, ops)) first.end = End::Disconnected;
    } catch (...) {
    }
    return first;
  }
  if (device.mock || (control != nullptr && control->cancelled())) return first;
  // A scanner that hiccupped often works after SANE starts afresh; one
  // that was unplugged is no longer listed and is not tried again.
  try {
    if (!still_listed(device, ops)) return first;
  } catch (...) {
    return first;
  }
  ScanOutcome second = attempt(device, request, ops, callbacks, control, pages);
  // The retry's own failure is dropped and the first one reported, unless
  // the retry got as far as delivering pages.
  if (second.end == End::Failed && pages == 0) return first;
  if (second.end == End::Failed) second.end = End::Stopped;
  return second;
}

void ScannerWindow::on_scan(GSimpleAction*, GVariant*) {
  if (_busy || !_device) return;
  _busy = true;
  g_simple_action_set_enabled(_act_scan, FALSE);
  _export->set_scanning(true);

  Device device = *_device;
  ScanRequest request = _scan_request();
  _toast(format_message(_("Scanning at %1$d DPI, %2$s"), request.resolution, mode_label(request.mode).c_str()));
  const ArrivalCleanup cleanup = _cleanup->arrival_options(request.resolution);
  _scan_control = std::make_shared<ScanControl>();
  _scan_started();
  // Detached: closing the window does not wait for a scan.
  std::thread(&ScannerWindow::_scan_worker, _ref(), std::move(device), std::move(request), _scan_control, cleanup)
      .detach();
}

void ScannerWindow::_scan_worker(WindowRef ref, Device device, ScanRequest request,
                                 std::shared_ptr<ScanControl> control, ArrivalCleanup cleanup) {
  ScanCallbacks callbacks;
  callbacks.page = [&ref, &cleanup](ScannedPage page) {
    // Blank test and straightening stay off the main loop, at the
    // resolution the page was really scanned at.
    ArrivalCleanup options = cleanup;
    if (page.resolution > 0) options.resolution = page.resolution;
    ArrivedPage arrived = clean_arrival(std::move(page.image), options);
    ref.post([arrived = std::move(arrived)](ScannerWindow& window) mutable { window._scan_ok(std::move(arrived)); });
  };
  callbacks.progress = [&ref](const ScanProgress& progress) {
    ref.post([progress](ScannerWindow& window) { window._scan_progress(progress); });
  };
  ScanOutcome outcome = _scan_with_retry(device, request, _real_scan_ops(), callbacks, control.get());
  ref.post([outcome = std::move(outcome)](ScannerWindow& window) mutable { window._scan_finished(std::move(outcome)); });
}

void ScannerWindow::_scan_ok(ArrivedPage arrived) {
  if (!arrived.image) {
    // A blank page left out: counted, and told once the scan ends.
    _cleanup->note_skipped();
    return;
  }
  const std::string name = page_name_now();
  try {
    ImagePtr image = std::move(arrived.image);
    // Read now, not when the scan started: a change during the scan counts.
    if (_settings.autocrop_bed) image = autocrop_bed(image);
    // Undo brings back the page as it was scanned, before straightening.
    _batch->append(name, std::move(image), arrived.resolution, std::move(arrived.original));
  } catch (const std::bad_alloc& e) {
    // The scan goes on with the next sheet; this one is told and left out.
    _toast(format_message(_("Scan failed: %1$s"), out_of_memory_message(e).c_str()));
    return;
  }
  _pagelist->select(_batch->size() - 1);
  _page_toast_show(format_message(_("Added %1$s"), name.c_str()));
}

void ScannerWindow::_scan_failed(std::string message) {
  _busy = false;
  _update_scan_enabled();
  _export->set_scanning(false);
  _toast(scan_failure_text(message));
  // A vanished scanner should leave the header bar without waiting for the monitor.
  if (!_mock) _poll_now();
}

}  // namespace scanner
