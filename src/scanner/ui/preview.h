// The large preview of the selected page with its crop rectangle. Every image
// is scaled down on a background thread; frames paint a cached copy.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "scanner/image/image.h"

namespace scanner {

inline constexpr int PREVIEW_MAX_DIM = 1600;  // pixels, longer side of a preview
inline constexpr int HIT_MARGIN = 8;          // widget pixels

class PreviewArea {
 public:
  PreviewArea();
  ~PreviewArea();
  PreviewArea(const PreviewArea&) = delete;
  PreviewArea& operator=(const PreviewArea&) = delete;

  // The GtkDrawingArea to place in a parent.
  GtkWidget* widget() const;

  void set_on_crop_changed(std::function<void()> callback);
  // nullptr shows nothing.
  void set_image(ImagePtr image);
  ImagePtr get_image() const;
  void set_crop_mode(bool active);
  // Crop mode with a selection to start from: the automatic crop box of the
  // shown image, or the whole image (set once the preview has arrived).
  void begin_crop();
  bool is_crop_mode() const;
  // The selection in whole preview pixels, or nothing.
  std::optional<Box> crop_selection() const;
  // Crops the shown image to the selection mapped to image pixels and
  // returns that box, or nothing without a selection or an image.
  std::optional<Box> apply_crop();

  // The name and description that assistive technology reads out.
  void set_accessible_text(const std::string& label, const std::string& description);

  // Draws the current preview turned by `degrees` (clockwise) about its
  // centre, with the uncovered corners in `fill`: a cheap live stand-in while
  // the page itself is being turned. The next set_image ends it.
  void set_view_rotation(double degrees, Rgb fill);
  double view_rotation() const;

  // For tests: the generation awaited and whether its preview has arrived.
  unsigned preview_generation() const;
  bool has_preview() const;

  // Paints one frame of a width x height area exactly as the widget's draw
  // function does (tests and benchmarks draw into their own surfaces).
  void draw(cairo_t* cr, int width, int height);

  // The state behind the widget (scanner/ui/preview_impl.h), for tests.
  struct Impl;
  Impl& impl_for_testing() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace scanner
