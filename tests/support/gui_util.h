// Helpers for tests that drive real widgets on the real main loop.
#pragma once

#include <chrono>
#include <functional>

#include <gtk/gtk.h>

#include "support/x_session.h"

namespace testing_gui {

// Runs every pending main-loop event until none is left.
void pump();
// Runs the main loop until `done` returns true or `timeout` passes; returns
// the last value of `done`.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the main loop for about `duration` of real time.
void run_for(std::chrono::milliseconds duration);

// Runs the main loop until `widget`'s window has painted a new frame, so
// that what a snapshot or the screen shows includes every change before.
bool wait_for_frame(GtkWidget* widget, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The private X screen this test program runs on (see x_session.h), for
// tests that act through the X server: real pointer and keys, pictures.
scanner::test::XSession& screen();
// `window` as the X server knows it (GTK must have realized it).
scanner::test::XWindow x_window(GtkWindow* window);
// Runs the main loop until the X server shows `window` mapped and drawn.
bool wait_drawn(GtkWindow* window, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testing_gui
