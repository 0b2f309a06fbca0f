// The action bar under the preview: the page commands' buttons (bound to
// "page.*" and "cleanup.*" actions), the contrast and fine rotation
// popovers, and crop mode's hint, Cancel and Apply. It shows what the page and
// clean-up controllers say and tells them what the sliders do.
#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace scanner {

class CleanupController;
class PageController;
class PreviewArea;

class PageBar {
 public:
  // `preview` shows the fine rotation's turned stand-in.
  PageBar(PageController& pages, CleanupController& cleanup, PreviewArea& preview);
  ~PageBar();
  PageBar(const PageBar&) = delete;
  PageBar& operator=(const PageBar&) = delete;

  // The GtkActionBar to place in a parent.
  GtkWidget* widget() const { return bar_; }
  // The popovers and their sliders (tests look inside).
  GtkPopover* contrast_popover() const { return contrast_popover_; }
  GtkAdjustment* contrast_adjustment() const { return contrast_adjustment_; }
  GtkPopover* fine_popover() const { return fine_popover_; }
  GtkAdjustment* fine_adjustment() const { return fine_adjustment_; }
  GtkWidget* fine_button() const { return fine_button_; }
  // The buttons that give way to Apply and Cancel in crop mode.
  const std::vector<GtkWidget*>& command_buttons() const { return commands_; }

  // The widgets stop talking to the controllers (the window is going).
  void detach();

 private:
  void build_contrast_popover();
  void build_fine_popover();
  void update();

  PageController& pages_;
  CleanupController& cleanup_;
  PreviewArea& preview_;
  GtkWidget* bar_ = nullptr;
  GtkWidget* contrast_button_ = nullptr;
  GtkWidget* apply_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  GtkWidget* crop_hint_ = nullptr;
  GtkWidget* fine_button_ = nullptr;  // a GtkMenuButton owning its popover
  std::vector<GtkWidget*> commands_;
  GtkPopover* contrast_popover_ = nullptr;        // owned reference until attached
  GtkAdjustment* contrast_adjustment_ = nullptr;  // owned reference
  GtkPopover* fine_popover_ = nullptr;
  GtkAdjustment* fine_adjustment_ = nullptr;
  bool syncing_ = false;  // a slider is being set, not moved
  std::vector<GObject*> handlers_;  // widgets whose handlers point here
  std::vector<int> page_handlers_, cleanup_handlers_;
  bool detached_ = false;
};

}  // namespace scanner
