// The device sources, and the device calls that pick the mock scanner or
// SANE by the device.
#include "scanner/device/device_source.h"

#include "scanner/device/mock_scanner.h"

namespace scanner {

// Builds the SANE-backed source; every function forwards only the device's name to the SANE layer,
// and its re-initialise step calls reinit.
DeviceSource sane_source() {
  return DeviceSource{
      [] { return sane_devices(); },
      [](const Device& device) { return sane_choices(device.name); },
      [](const Device& device, const ScanRequest& request, const ScanCallbacks& callbacks, const CancelToken& cancel) {
        _sane_scan_batch(device.name, request, callbacks, cancel);
      },
      [] { reinit(); },
  };
}

DeviceSource mock_source() {
  return DeviceSource{
      [] { return std::vector<Device>{mock_device()}; },
      [](const Device&) {
        // The mock offers the fixed RESOLUTIONS list and no range, so fitting a resolution for it
        // falls back to the nearest listed value.
        return ScannerChoices{_mock_sources(), std::vector<int>(RESOLUTIONS.begin(), RESOLUTIONS.end()), {}};
      },
      [](const Device&, const ScanRequest& request, const ScanCallbacks& callbacks, const CancelToken& cancel) {
        _mock_scan_batch(request, callbacks, cancel);
      },
      [] {},
  };
}

// The source is chosen per call from the mock flag; the lambdas capture nothing, so building a
// fresh source each time carries no state.
DeviceSource device_source(bool mock) { return mock ? mock_source() : sane_source(); }

// With allow_mock the list is the mock device alone, never mixed with SANE's scanners.
std::vector<Device> get_devices(bool allow_mock) { return device_source(allow_mock).list(); }

ScannerChoices get_choices(const Device& device) { return device_source(device.mock).choices(device); }

std::vector<std::string> get_sources(const Device& device) { return get_choices(device).sources; }

// Single-page scans skip DeviceSource and dispatch directly on the mock flag.
ImagePtr Device::scan(int resolution, const std::string& mode) const {
  if (mock) return _mock_scan(resolution, mode);
  return _sane_scan(name, resolution, mode);
}

void Device::scan_batch(const ScanRequest& request, const ScanCallbacks& callbacks, const CancelToken& cancel) const {
  // Batch scans go through the chosen source, so request, callbacks and cancel token reach the
  // mock or SANE batch scan unchanged.
  device_source(mock).scan(*this, request, callbacks, cancel);
}

}  // namespace scanner
