// A bar across the top of the content that keeps a failure on show until
// the user dismisses it (libadwaita 1.2 has no AdwBanner): its text, an
// optional button bound to an action, and a close button.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace scanner {

class Banner {
 public:
  Banner();
  Banner(const Banner&) = delete;
  Banner& operator=(const Banner&) = delete;

  // The GtkRevealer to place in a parent (named "banner").
  GtkWidget* widget() const { return revealer_; }
  // Shows `text` in place of what was on show. With a button label and a
  // detailed action ("export.open-folder"), the button runs that action.
  void show(const std::string& text, const std::string& button = {}, const std::string& action = {});
  void dismiss();
  bool shown() const;
  std::string text() const;

 private:
  GtkWidget* revealer_ = nullptr;  // borrowed: owned by the widget tree
  GtkWidget* label_ = nullptr;
  GtkWidget* button_ = nullptr;
};

}  // namespace scanner
