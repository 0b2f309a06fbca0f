// Page clean-up steps as the window uses them, free of widgets so that they
// run on worker threads: straightening a page, and what happens to each
// scanned page on its way into the batch.
#pragma once

#include <optional>

#include "scanner/image/image.h"

namespace scanner {

// Angles smaller than this are left alone: turning by them would only
// soften the page.
inline constexpr double kMinStraightenDegrees = 0.05;

struct Straightened {
  ImagePtr image;  // the levelled page (the input itself when already level)
  double angle;    // the skew that was found, degrees
};
// The page turned back by its skew, corners in its paper colour; nothing
// when it gives no reliable angle.
std::optional<Straightened> straighten(const ImagePtr& image);

// The user's choices for arriving pages, taken when a scan starts.
struct ArrivalCleanup {
  bool straighten = false;
  bool skip_blank = false;
  int resolution = 0;  // dpi of the scan, 0 when unknown
};

struct ArrivedPage {
  ImagePtr image;     // null: a blank page that is skipped
  ImagePtr original;  // the page as scanned when straightening changed it, else null
  int resolution = 0;  // dpi of the scan, 0 when unknown
};

// Blank pages are dropped first (nothing else is worth doing to them), the
// rest straightened when asked.
ArrivedPage clean_arrival(ImagePtr image, const ArrivalCleanup& cleanup);

}  // namespace scanner
