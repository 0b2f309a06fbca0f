// The program's only door to scanners: listing, re-initialising, scanning.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "scanner/image/image.h"

namespace scanner {

class ScanError : public std::runtime_error {
 public:
  explicit ScanError(const std::string& message) : std::runtime_error(message) {}
};

struct Device {
  std::string name;
  std::string vendor;
  std::string model;
  bool mock = false;

  const std::string& display() const { return model.empty() ? name : model; }
  // Returns an 8-bit RGB or grey image or throws ScanError.
  ImagePtr scan(int resolution = 300, const std::string& mode = "Color") const;
};

// Never fails; every problem gives an empty list.
std::vector<Device> get_devices(bool allow_mock = false);
// sane_exit then sane_init under the lock; never fails.
void reinit();
// The real scan of a SANE device; throws ScanError.
ImagePtr _sane_scan(const std::string& name, int resolution, const std::string& mode);

}  // namespace scanner
