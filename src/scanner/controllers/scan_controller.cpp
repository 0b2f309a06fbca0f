#include "scanner/controllers/scan_controller.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <new>
#include <iterator>
#include <set>
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/base/worker.h"
#include "scanner/image/autocrop.h"

namespace scanner {

namespace {

using End = ScanOutcome::End;
using Kind = ScanFailure::Kind;

// "not enough memory …", with the size of the page when it is known.
ScanFailure out_of_memory(const std::bad_alloc& e) {
  if (const auto* pixels = dynamic_cast<const PixelAllocError*>(&e))
    return {Kind::OutOfMemory,
            format_message(_("not enough memory for a page of %1$zu MB"), (pixels->bytes + (1u << 19)) >> 20)};
  return {Kind::OutOfMemory, _("not enough memory for this page")};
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

std::set<std::string> names_of(const std::vector<Device>& devices) {
  std::set<std::string> names;
  for (const Device& device : devices) names.insert(device.name);
  return names;
}

// One attempt; Failed with the failure when it throws.
ScanOutcome attempt(const Device& device, const ScanRequest& request, const DeviceSource& devices,
                    const ScanCallbacks& callbacks, const CancelToken& cancel, int& pages) {
  ScanCallbacks counting = callbacks;
  counting.page = [&](ScannedPage page) {
    ++pages;
    if (callbacks.page) callbacks.page(std::move(page));
  };
  try {
    devices.scan(device, request, counting, cancel);
    return {End::Done, pages};
  } catch (const ScanCancelled&) {
    return {End::Cancelled, pages, {Kind::Cancelled}};
  } catch (const FeederEmpty& e) {
    return {End::FeederEmpty, pages, e.failure()};
  } catch (const ScanError& e) {
    return {End::Failed, pages, e.failure()};
  } catch (const std::bad_alloc& e) {
    return {End::Failed, pages, out_of_memory(e)};
  } catch (const std::exception& e) {
    return {End::Failed, pages, {Kind::Failed, e.what()}};
  } catch (...) {
    // An error without text still ends in a toast: "Scan failed".
    return {End::Failed, pages};
  }
}

bool still_listed(const Device& device, const DeviceSource& devices) {
  devices.reinit();
  for (const Device& d : devices.list())
    if (d.name == device.name) return true;
  return false;
}

}  // namespace

ScanOutcome scan_with_retry(const Device& device, const ScanRequest& request, const DeviceSource& devices,
                            const ScanCallbacks& callbacks, const CancelToken& cancel) {
  int pages = 0;
  ScanOutcome first = attempt(device, request, devices, callbacks, cancel, pages);
  if (first.end != End::Failed) return first;
  if (pages > 0) {
    // Sheets have arrived: they stay, and a retry would feed the rest of
    // the stack as a new batch. Only say whether the scanner went away.
    first.end = End::Stopped;
    first.failure.kept = pages;
    try {
      if (!device.mock && !still_listed(device, devices)) {
        first.end = End::Disconnected;
        first.failure = {Kind::Disconnected, {}, first.failure.sheet, device.name, pages};
      }
    } catch (...) {
    }
    return first;
  }
  // No retry for a lack of memory: a fresh start of SANE does not make any.
  if (device.mock || cancel.cancelled() || first.failure.kind == Kind::OutOfMemory) return first;
  // A scanner that hiccupped often works after SANE starts afresh; one
  // that was unplugged is no longer listed and is not tried again.
  try {
    if (!still_listed(device, devices)) return first;
  } catch (...) {
    return first;
  }
  ScanOutcome second = attempt(device, request, devices, callbacks, cancel, pages);
  // The retry's own failure is dropped and the first one reported, unless
  // the retry got as far as delivering pages.
  if (second.end == End::Failed && pages == 0) return first;
  if (second.end == End::Failed) {
    second.end = End::Stopped;
    second.failure.kept = pages;
  }
  return second;
}

std::string outcome_text(const ScanOutcome& outcome) {
  return outcome.end == End::Done ? std::string() : failure_text(outcome.failure);
}

SeparatorRule separator_rule(const Settings& settings) {
  static constexpr SeparatorKind kinds[] = {SeparatorKind::None, SeparatorKind::BlankSheet, SeparatorKind::Barcode,
                                            SeparatorKind::EveryPages};
  static_assert(std::size(kinds) == SEPARATORS.size());
  for (std::size_t i = 0; i < SEPARATORS.size(); ++i)
    if (settings.separator == SEPARATORS[i])
      return {kinds[i], kinds[i] == SeparatorKind::EveryPages ? std::max(1, settings.separator_every) : 0};
  return {};
}

std::string scanning_text(const ScanRequest& request) {
  return format_message(_("Scanning at %1$d DPI, %2$s"), request.resolution, mode_label(request.mode).c_str());
}

std::string scanning_status_text(const ScanProgress& progress, bool cancelling) {
  if (cancelling) return _("Cancelling…");
  return format_message(_("Scanning page %1$d…"), progress.page);
}

std::string pages_added_text(int pages) {
  if (pages <= 0) return {};
  return format_message(ngettext("%1$d page added", "%1$d pages added", pages), pages);
}

// ---------------------------------------------------------------- controller

ScanController::ScanController(Workspace& workspace, bool mock, DeviceSource devices,
                               std::function<std::vector<Device>()> monitor)
    : ws_(workspace), mock_(mock), source_(std::move(devices)) {
  poll_->list = monitor ? std::move(monitor) : source_.list;
  poll_->owner = this;
  poll_->back = lifeline_.handoff();
  actions_.add("start", [this] { start_scan(); });
  actions_.add("cancel", [this] { cancel(); });
  update_actions();
}

ScanController::~ScanController() { stop(); }

void ScanController::start() {
  if (mock_) {
    apply_devices(poll_->list());
    return;
  }
  // Detached: a listing stuck in SANE must not keep the process alive.
  run_in_thread("scan-monitor", [poll = poll_] {
    while (!poll->stop.wait_for(POLL_INTERVAL)) poll_once(*poll);
  });
  poll_now();
}

void ScanController::stop() {
  poll_->stop.cancel();
  lifeline_.cut();
}

// ---- scanners ----

void ScanController::poll_now() {
  run_in_thread("scan-listing", [poll = poll_] { poll_once(*poll); });
}

void ScanController::poll_once(Poll& poll) {
  if (poll.stop.cancelled() || poll.busy) return;
  // A request that finds a listing under way is dropped, not queued.
  std::unique_lock<std::mutex> lock(poll.lock, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (poll.stop.cancelled() || poll.busy) return;
  std::vector<Device> devices = poll.list();
  // The controller is only reached while its lifeline holds.
  poll.back.post([owner = poll.owner, devices = std::move(devices)]() mutable {
    owner->apply_devices(std::move(devices));
  });
}

void ScanController::apply_devices(std::vector<Device> devices) {
  devices_listed_ = true;
  const std::set<std::string> current = names_of(devices_);
  const std::set<std::string> incoming = names_of(devices);
  if (current != incoming) {
    if (!current.empty() && incoming.empty()) ws_.tell(_("Scanner disconnected"));
    if (current.empty() && !incoming.empty()) devices_loaded_ = true;
    devices_ = std::move(devices);
    if (!(device_ && incoming.count(device_->name)))
      device_ = devices_.empty() ? std::nullopt : std::optional<Device>(devices_.front());
    devices_changed.emit();
  }
  update_actions();
  state_changed.emit();
  load_sources();
}

void ScanController::choose_device(std::size_t position) {
  if (position < devices_.size()) device_ = devices_[position];
  update_actions();
  state_changed.emit();
  load_sources();
}

// ---- sources ----

void ScanController::load_sources() {
  const std::string name = device_ ? device_->name : std::string();
  if (name == sources_device_) return;
  sources_device_ = name;
  apply_sources(name, {});
  if (!device_) return;
  // Asking means opening the device: never on the main loop. A scan under
  // way holds the SANE lock, and the answer simply comes after it.
  run_in_thread("scan-sources", [back = lifeline_.handoff(), self = this, device = *device_,
                                 choices = source_.choices] {
    ScannerChoices found;
    try {
      found = choices(device);
    } catch (const std::exception&) {
      // No answer, no choice: the device scans with its own source.
    }
    back.post([self, name = device.name, found = std::move(found)]() mutable {
      self->apply_sources(name, std::move(found));
    });
  });
}

void ScanController::apply_sources(const std::string& device, ScannerChoices choices) {
  if (device != sources_device_) return;  // the scanner changed meanwhile
  sources_ = std::move(choices.sources);
  resolutions_ = std::move(choices.resolutions);
  resolution_range_ = choices.resolution_range;
  // The one chosen last time, while the scanner still offers it.
  source_index_ = sources_.empty() ? -1 : 0;
  const auto remembered = ws_.settings.sources.find(device);
  if (remembered != ws_.settings.sources.end()) {
    const auto found = std::find(sources_.begin(), sources_.end(), remembered->second);
    if (found != sources_.end()) source_index_ = static_cast<int>(found - sources_.begin());
  }
  sources_changed.emit();
}

void ScanController::choose_source(std::size_t position) {
  if (sources_device_.empty() || position >= sources_.size()) return;
  source_index_ = static_cast<int>(position);
  ws_.settings.sources[sources_device_] = sources_[position];
  // A failed write changes nothing visible; the next one carries the choice.
  try {
    save(ws_.settings);
  } catch (const std::exception&) {
  }
}

std::string ScanController::chosen_source() const {
  if (!device_) return {};
  if (sources_device_ == device_->name && source_index_ >= 0 &&
      static_cast<std::size_t>(source_index_) < sources_.size())
    return sources_[static_cast<std::size_t>(source_index_)];
  // Not known yet (the scanner is still being asked): the remembered one,
  // which the scan only asks for when the device still offers it.
  const auto remembered = ws_.settings.sources.find(device_->name);
  return remembered == ws_.settings.sources.end() ? std::string() : remembered->second;
}

bool ScanController::resolutions_known() const {
  return device_ && sources_device_ == device_->name && !resolutions_.empty();
}

std::vector<int> ScanController::offered_resolutions() const {
  if (!resolutions_known()) return {RESOLUTIONS.begin(), RESOLUTIONS.end()};
  // A range takes the setting itself when it lies inside: list it too.
  std::vector<int> offered = resolutions_;
  const int fitted = fit_resolution(ws_.settings.resolution, resolutions_, resolution_range_);
  if (std::find(offered.begin(), offered.end(), fitted) == offered.end())
    offered.insert(std::lower_bound(offered.begin(), offered.end(), fitted), fitted);
  return offered;
}

ScanRequest ScanController::request() const {
  ScanRequest request;
  // The user's choice where the scanner offers it, else the nearest it
  // offers; the setting itself stays for a scanner that has it.
  request.resolution = resolutions_known() ? fit_resolution(ws_.settings.resolution, resolutions_, resolution_range_)
                                           : ws_.settings.resolution;
  request.mode = ws_.settings.mode;
  request.source = chosen_source();
  request.page_size = ws_.settings.page_size;
  return request;
}

// ---- the scan ----

void ScanController::hold(bool held) {
  held_ = held;
  update_actions();
}

void ScanController::start_scan() {
  if (busy() || !device_) return;
  poll_->busy = true;
  cancel_ = CancelToken();
  progress_ = ScanProgress{1, 0.0};
  added_ = 0;
  const Device device = *device_;
  const ScanRequest request = this->request();
  // Read now: a change to the settings during the scan counts from the next.
  const ArrivalCleanup cleanup{ws_.settings.straighten_automatically, ws_.settings.skip_blank_pages,
                               request.resolution};
  separators_ = separator_rule(ws_.settings);
  next_document_.reset();
  separators_found_ = 0;
  update_actions();
  scan_started.emit();
  state_changed.emit();
  ws_.tell(scanning_text(request));
  // Detached: closing the window does not wait for a scan.
  run_in_thread("scan", [back = lifeline_.handoff(), self = this, device, request, devices = source_,
                         cancel = cancel_, cleanup, separators = separators_] {
    ScanCallbacks callbacks;
    callbacks.page = [&](ScannedPage page) {
      // Separator checks, the blank test and straightening stay off the
      // main loop, at the resolution the page was really scanned at.
      ArrivalCleanup options = cleanup;
      if (page.resolution > 0) options.resolution = page.resolution;
      Sheet sheet;
      try {
        // A separator leaves the stack before any clean-up.
        const PageRole role = classify_page(page.image, options.resolution, separators);
        if (role.kind == PageRole::Kind::Separator) sheet.separator = role.barcode;
      } catch (const std::bad_alloc&) {
        // Not looked at: kept as a page, which the user can still see.
      }
      if (!sheet.separator) sheet.page = clean_arrival(std::move(page.image), options);
      back.post([self, sheet = std::move(sheet)]() mutable { self->arrived(std::move(sheet)); });
    };
    callbacks.progress = [&](const ScanProgress& progress) {
      back.post([self, progress] {
        if (!self->busy()) return;  // the scan ended meanwhile
        self->progress_ = progress;
        self->progress_changed.emit();
      });
    };
    ScanOutcome outcome = scan_with_retry(device, request, devices, callbacks, cancel);
    back.post([self, outcome = std::move(outcome)]() mutable { self->finished(std::move(outcome)); });
  });
}

void ScanController::arrived(Sheet sheet) {
  if (sheet.separator) {
    // Two in a row start one document, the last one's text kept.
    next_document_ = std::move(sheet.separator);
    ++separators_found_;
    separator_found.emit();
    return;
  }
  ArrivedPage& page = sheet.page;
  if (!page.image) {
    // A blank page left out: counted, and told once the scan ends.
    blank_skipped.emit();
    return;
  }
  const std::string name = page_name_now();
  try {
    ImagePtr image = std::move(page.image);
    // Read now, not when the scan started: a change during the scan counts.
    if (ws_.settings.autocrop_bed) image = autocrop_bed(image);
    // Undo brings back the page as it was scanned, before straightening.
    ws_.batch->append(name, std::move(image), page.resolution, std::move(page.original));
  } catch (const std::bad_alloc& e) {
    // The scan goes on with the next sheet; this one is told and left out.
    ws_.fail(failure_text(out_of_memory(e)));
    return;
  }
  ++added_;
  mark_document(ws_.batch->size() - 1);
  page_added.emit(ws_.batch->size() - 1);
  ws_.tell(Notice{format_message(_("Added %1$s"), name.c_str()), {}, {}, true});
}

void ScanController::mark_document(int position) {
  Batch& batch = *ws_.batch;
  if (next_document_) {
    batch.set_document_start(position, std::exchange(next_document_, std::nullopt));
    return;
  }
  if (separators_.kind != SeparatorKind::EveryPages || position == 0 || batch.starts_document(position)) return;
  // The document before this page, counted back to its start.
  int length = 1;
  for (int i = position - 1; i > 0 && !batch.starts_document(i); --i) ++length;
  if (length >= separators_.every) batch.set_document_start(position, std::string());
}

bool ScanController::cancel() {
  if (!busy()) return false;
  if (!cancel_.cancelled()) {
    // Only a flag: the scan thread tells the device between its own calls,
    // which may be a while when the device is inside a long sane_start.
    // The window answers now.
    cancel_.cancel();
    update_actions();
    state_changed.emit();
  }
  return true;
}

void ScanController::finished(ScanOutcome outcome) {
  poll_->busy = false;
  update_actions();
  state_changed.emit();
  scan_ended.emit();
  if (outcome.end == End::Cancelled)
    ws_.tell(outcome_text(outcome));
  else if (outcome.end != End::Done)
    ws_.fail(outcome_text(outcome));
  if (separators_found_ > 0) {
    const int documents = ws_.batch->document_count();
    const std::string found =
        format_message(ngettext("Found %1$d separator sheet", "Found %1$d separator sheets", separators_found_),
                       separators_found_);
    const std::string holds = format_message(
        ngettext("the batch holds %1$d document", "the batch holds %1$d documents", documents), documents);
    ws_.tell(format_message(_("%1$s; %2$s"), found.c_str(), holds.c_str()));
  }
  ws_.scan_run_ended.emit(added_);
  // A vanished scanner should leave the header bar without waiting for the monitor.
  const bool relist = outcome.end == End::Disconnected ||
                      (!mock_ && (outcome.end == End::Failed || outcome.end == End::Stopped));
  if (relist) poll_now();
}

void ScanController::update_actions() {
  actions_.set_enabled("start", !busy() && !held_ && device_.has_value());
  actions_.set_enabled("cancel", busy() && !cancel_.cancelled());
}

}  // namespace scanner
