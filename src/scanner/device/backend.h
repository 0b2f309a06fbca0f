// The program's only door to scanners: listing, re-initialising, scanning.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <glib/gi18n.h>

#include "scanner/base/cancel.h"
#include "scanner/device/scan_failure.h"
#include "scanner/device/scan_options.h"
#include "scanner/image/image.h"

namespace scanner {

// How far the page being read has come.
struct ScanProgress {
  int page = 1;           // 1-based, in the order pages arrive
  double fraction = 0.0;  // of the page's data, 0 to 1; -1 while its height is unknown
};

// One page as it came from the scanner, with the resolution it was really
// scanned at (which may differ from the one asked for).
struct ScannedPage {
  ImagePtr image;
  int resolution = 0;  // dots per inch; 0 when unknown
};

struct ScanCallbacks {
  // Each page the moment it has been read, in order. Runs on the scanning thread.
  std::function<void(ScannedPage page)> page;
  // Now and then while a page is read. Runs on the scanning thread.
  std::function<void(const ScanProgress&)> progress;
};

// A resolution option's range constraint, in dots per inch.
struct ResolutionRange {
  double min = 0, max = 0, quant = 0;
};

// The choices of a resolution option that declares a range: the common
// steps (75, 100, 150, 200, 300, 400, 600, 1200, ...) inside it that sit on
// its quantisation, and its ends from 50 dpi up; ascending.
std::vector<int> resolutions_in_range(double min, double max, double quant);
// The member of `offered` (ascending) nearest to `wanted`, the smaller one
// on a tie; `wanted` itself when `offered` is empty.
int nearest_resolution(int wanted, const std::vector<int>& offered);
// What a scanner would take for `wanted`: within its range (on its steps)
// when it declares one, else the nearest of its list, else `wanted`.
int fit_resolution(int wanted, const std::vector<int>& offered, const std::optional<ResolutionRange>& range);

// Whether a source takes sheets from a feeder ("ADF", "Automatic Document
// Feeder", "ADF Duplex", ...) and whether it reads both sides.
bool is_feeder_source(const std::string& source);
bool is_duplex_source(const std::string& source);

struct Device {
  std::string name;
  std::string vendor;
  std::string model;
  bool mock = false;
  // How the scanner is reached ("airscan, network"), set by get_devices only
  // when another entry would read the same; empty otherwise.
  std::string via;

  // The name shown: the model (or the SANE name), and the way it is reached
  // when that is needed to tell it apart.
  std::string display() const;
  // One page: an 8-bit RGB or grey image (1-bit in MODE_LINEART), or ScanError.
  ImagePtr scan(int resolution = 300, const std::string& mode = "Color") const;
  // One page from a flatbed, every sheet from a feeder until it is empty;
  // pages reach `callbacks.page` as they arrive. Throws FeederEmpty when a
  // feeder has no paper at the first sheet, ScanError on a failure (with the
  // sheet when pages had arrived), ScanCancelled once `cancel` is cancelled.
  //
  // Cancelling only raises a flag, from any thread: the scanning thread
  // itself tells the device (sane_cancel) between two of its own SANE
  // calls, since backends crash when a call comes from another thread while
  // one is under way. The page in progress is dropped and no further sheet
  // is started.
  void scan_batch(const ScanRequest& request, const ScanCallbacks& callbacks,
                  const CancelToken& cancel = CancelToken()) const;
};

// The mock scanner alone with `allow_mock`, else SANE's scanners (see
// sane_devices). Never fails.
std::vector<Device> get_devices(bool allow_mock = false);
// Never fails; every problem gives an empty list. Entries that would read the
// same get `via` (see tell_apart).
std::vector<Device> sane_devices();
// Sets `via` on every device whose display would equal another's: the SANE
// backend and, where the device name tells, "network" or "USB"; the rest of
// the device name when even that is the same.
void tell_apart(std::vector<Device>& devices);

// What a scanner offers to choose from.
struct ScannerChoices {
  // The "source" option's choices in the device's order; empty: no choice.
  std::vector<std::string> sources;
  // The resolutions it declares, ascending (for a range, the common steps
  // inside it); empty when it declares none.
  std::vector<int> resolutions;
  std::optional<ResolutionRange> resolution_range;  // when it declares a range
};
// What the device offers; the mock scanner offers RESOLUTIONS (settings.h).
ScannerChoices get_choices(const Device& device);
// Opens a SANE device under the SANE lock and reads its choices; empty when
// it cannot be asked.
ScannerChoices sane_choices(const std::string& name);
// The sources of get_choices.
std::vector<std::string> get_sources(const Device& device);
// sane_exit then sane_init under the lock; never fails.
void reinit();
// The real scan of a SANE device; throws ScanError.
ImagePtr _sane_scan(const std::string& name, int resolution, const std::string& mode);
void _sane_scan_batch(const std::string& name, const ScanRequest& request, const ScanCallbacks& callbacks,
                      const CancelToken& cancel);

}  // namespace scanner
