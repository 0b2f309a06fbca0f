// Helpers for tests that drive real widgets on the real main loop.
#pragma once

#include <chrono>
#include <functional>

#include <gtk/gtk.h>

namespace testing_gui {

// Runs every pending main-loop event until none is left.
void pump();
// Runs the main loop until `done` returns true or `timeout` passes; returns
// the last value of `done`.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the main loop for about `duration` of real time.
void run_for(std::chrono::milliseconds duration);

}  // namespace testing_gui
