#pragma once

namespace scanner {

inline constexpr const char* VERSION = "0.1.0";
inline constexpr const char* APP_ID = "dev.orvane.scanner";
// Oldest libraries the program is written against.
inline constexpr int REQUIRED_GTK_MINOR = 8;
inline constexpr int REQUIRED_ADW_MINOR = 2;

}  // namespace scanner
