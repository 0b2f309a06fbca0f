#pragma once

#include <string>

#include "scanner/image/image.h"

namespace scanner {

// A synthetic letter page: RGB when mode is exactly "Color", grey otherwise.
// The same arguments give the same pixels on every call and in every run.
ImagePtr _mock_scan(int resolution, const std::string& mode = "Color");

}  // namespace scanner
