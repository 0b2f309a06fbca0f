// The program's only door to scanners: listing, re-initialising, scanning.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib/gi18n.h>

#include "scanner/image/image.h"

namespace scanner {

class ScanError : public std::runtime_error {
 public:
  // `sheet`: the sheet of a feeder batch that failed after earlier pages
  // arrived (1-based), or 0 when nothing had arrived.
  explicit ScanError(const std::string& message, int sheet = 0) : std::runtime_error(message), sheet_(sheet) {}
  int sheet() const { return sheet_; }

 private:
  int sheet_;
};

// A feeder that holds no paper when the first sheet is asked for. It is no
// fault of the scanner and gets no retry.
class FeederEmpty : public ScanError {
 public:
  FeederEmpty();
};

// The scan was cancelled; pages delivered before stay delivered.
class ScanCancelled : public std::runtime_error {
 public:
  ScanCancelled() : std::runtime_error("Scan cancelled") {}
};

// The scan mode of black and white pages: SANE's well-known line-art value.
inline constexpr const char* MODE_LINEART = "Lineart";

// A named scan area, in millimetres; width 0 means the scanner's full area.
struct PageSize {
  const char* name;
  double width_mm, height_mm;
};
// The names are also the labels (translated where shown) and the values
// the settings file keeps.
inline constexpr std::array<PageSize, 4> PAGE_SIZES = {{
    {N_("Full scanner area"), 0, 0},
    {N_("A4"), 210, 297},
    {N_("US Letter"), 215.9, 279.4},
    {N_("Legal"), 215.9, 355.6},
}};
// The size of that name; the full area for an unknown one.
const PageSize& page_size_named(const std::string& name);

// What one press of Scan asks for.
struct ScanRequest {
  int resolution = 300;
  // "Color", "Gray" or MODE_LINEART (stored as 1-bit pages).
  std::string mode = "Color";
  // One of the device's sources; empty asks for "Flatbed" where the device
  // has a source option, as single-page scanning always did.
  std::string source;
  // One of PAGE_SIZES; empty leaves the scan area as the device has it.
  std::string page_size;
};

// How far the page being read has come.
struct ScanProgress {
  int page = 1;           // 1-based, in the order pages arrive
  double fraction = 0.0;  // of the page's data, 0 to 1; -1 while its height is unknown
};

struct ScanCallbacks {
  // Each page the moment it has been read, in order. Runs on the scanning thread.
  std::function<void(ImagePtr page)> page;
  // Now and then while a page is read. Runs on the scanning thread.
  std::function<void(const ScanProgress&)> progress;
};

// Stops a running scan from any thread: the device is told at once
// (sane_cancel) and the scan ends with ScanCancelled, dropping the page in
// progress.
class ScanControl {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

  // For the scanner access: while armed, cancel() also runs `interrupt`.
  // disarm() waits for a cancel() under way, so `interrupt` never runs after it.
  void arm(std::function<void()> interrupt);
  void disarm();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> interrupt_;
};

// Whether a source takes sheets from a feeder ("ADF", "Automatic Document
// Feeder", "ADF Duplex", ...) and whether it reads both sides.
bool is_feeder_source(const std::string& source);
bool is_duplex_source(const std::string& source);

struct Device {
  std::string name;
  std::string vendor;
  std::string model;
  bool mock = false;

  const std::string& display() const { return model.empty() ? name : model; }
  // One page: an 8-bit RGB or grey image (1-bit in MODE_LINEART), or ScanError.
  ImagePtr scan(int resolution = 300, const std::string& mode = "Color") const;
  // One page from a flatbed, every sheet from a feeder until it is empty;
  // pages reach `callbacks.page` as they arrive. Throws FeederEmpty when a
  // feeder has no paper at the first sheet, ScanError on a failure (with the
  // sheet when pages had arrived), ScanCancelled after `control` cancelled.
  void scan_batch(const ScanRequest& request, const ScanCallbacks& callbacks, ScanControl* control = nullptr) const;
};

// Never fails; every problem gives an empty list.
std::vector<Device> get_devices(bool allow_mock = false);
// The choices of the device's "source" option, in the device's order; empty
// when it has none or cannot be asked. Opens the device under the SANE lock.
std::vector<std::string> get_sources(const Device& device);
// sane_exit then sane_init under the lock; never fails.
void reinit();
// The real scan of a SANE device; throws ScanError.
ImagePtr _sane_scan(const std::string& name, int resolution, const std::string& mode);
void _sane_scan_batch(const std::string& name, const ScanRequest& request, const ScanCallbacks& callbacks,
                      ScanControl* control);

}  // namespace scanner
