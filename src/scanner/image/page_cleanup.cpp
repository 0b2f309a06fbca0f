#include "scanner/image/page_cleanup.h"

#include <cmath>

#include "scanner/image/cleanup.h"

namespace scanner {

std::optional<Straightened> straighten(const ImagePtr& image) {
  const std::optional<double> angle = detect_skew(image);
  if (!angle) return std::nullopt;
  if (std::abs(*angle) < kMinStraightenDegrees) return Straightened{image, *angle};
  return Straightened{rotate_angle(image, -*angle), *angle};
}

ArrivedPage clean_arrival(ImagePtr image, const ArrivalCleanup& cleanup) {
  if (!image) return {};
  if (cleanup.skip_blank && is_blank(image, cleanup.resolution)) return {};
  if (cleanup.straighten) {
    const std::optional<Straightened> level = straighten(image);
    if (level && level->image != image) return {level->image, std::move(image), cleanup.resolution};
  }
  return {std::move(image), nullptr, cleanup.resolution};
}

}  // namespace scanner
