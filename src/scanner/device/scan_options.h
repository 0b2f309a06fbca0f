// What a scan can ask for: modes, resolutions and scan areas, shared by the
// scanners, the settings file and Preferences.
#pragma once

#include <array>
#include <utility>
#include <string>

#include <glib/gi18n.h>

namespace scanner {

// The scan mode of black and white pages: SANE's well-known line-art value.
inline constexpr const char* MODE_LINEART = "Lineart";
// "Lineart" is black and white: 1-bit pages.
inline constexpr std::array<const char*, 3> MODES = {"Color", "Gray", "Lineart"};
// The resolutions offered while no scanner has said what it offers (and the
// mock scanner's own list). A scanner's list replaces them in Preferences.
inline constexpr std::array<int, 7> RESOLUTIONS = {75, 100, 150, 200, 300, 600, 1200};
// The scan modes (value stored in `mode`, label shown once translated), in
// the order of Preferences' mode row.
inline constexpr std::array<std::pair<const char*, const char*>, 3> SCAN_MODES = {{
    {"Color", N_("Color")},
    {"Gray", N_("Monochrome (grayscale)")},
    {"Lineart", N_("Black and white (text)")},
}};

// What the settings file keeps of a resolution; beyond, it is clamped.
inline constexpr int MIN_RESOLUTION = 50;
inline constexpr int MAX_RESOLUTION = 19200;
inline constexpr int DEFAULT_RESOLUTION = 300;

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

}  // namespace scanner
