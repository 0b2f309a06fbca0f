// Where scanners come from, as one set of operations that the scanning
// code is given: SANE's scanners, the mock scanner, or a test's fake.
#pragma once

#include <functional>
#include <vector>

#include "scanner/base/cancel.h"
#include "scanner/device/backend.h"

namespace scanner {

struct DeviceSource {
  // The scanners there are now; never fails (an empty list instead).
  std::function<std::vector<Device>()> list;
  // What a scanner offers; empty when it cannot be asked.
  std::function<ScannerChoices(const Device&)> choices;
  // One batch, as Device::scan_batch.
  std::function<void(const Device&, const ScanRequest&, const ScanCallbacks&, const CancelToken&)> scan;
  // Starts the scanner library afresh; never fails.
  std::function<void()> reinit;
};

// The scanners SANE finds.
DeviceSource sane_source();
// The mock scanner alone; it needs no library.
DeviceSource mock_source();
// What the program scans with: the mock scanner with `mock`, else SANE's.
DeviceSource device_source(bool mock);

}  // namespace scanner
