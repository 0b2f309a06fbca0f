#include "support/gui_util.h"

#include <glib.h>

namespace testing_gui {

void pump() {
  GMainContext* ctx = g_main_context_default();
  // Several rounds: one callback often queues the next.
  for (int round = 0; round < 3; ++round) {
    while (g_main_context_pending(ctx)) g_main_context_iteration(ctx, FALSE);
  }
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  GMainContext* ctx = g_main_context_default();
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    if (g_main_context_pending(ctx)) {
      g_main_context_iteration(ctx, FALSE);
    } else {
      g_usleep(2000);
    }
  }
  return true;
}

void run_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  wait_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + std::chrono::seconds(1));
}

}  // namespace testing_gui
