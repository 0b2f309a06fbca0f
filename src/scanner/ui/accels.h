// The program's keyboard accelerators and the shortcuts window listing them.
#pragma once

#include <gtk/gtk.h>

namespace scanner {

// Sets the accelerators of every window and application action on `app`.
void set_accels(GtkApplication* app);

// A new shortcuts window (the window's help overlay) for those actions.
GtkWidget* build_shortcuts_window();

}  // namespace scanner
