/*
 * Drives the default GLib main context from test code. pump drains queued events, and wait_until
 * alternates between dispatching one event and sleeping while it checks a predicate. run_for and
 * wait_drawn are built on wait_until, and wait_for_frame waits on the frame clock's after-paint
 * signal.
 */
#include "support/gui_util.h"

#include <gdk/x11/gdkx.h>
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
    // The predicate is asked once more after the deadline, so a condition that became true during
    // the last iteration still counts as success.
    if (std::chrono::steady_clock::now() > deadline) return done();
    if (g_main_context_pending(ctx)) {
      g_main_context_iteration(ctx, FALSE);
    } else {
      // With nothing pending, a 2 ms sleep keeps the loop from spinning on a busy CPU.
      g_usleep(2000);
    }
  }
  return true;
}

void run_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  // The timeout is a second longer than the duration, so the time predicate ends the loop, not
  // wait_until's deadline.
  wait_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + std::chrono::seconds(1));
}

bool wait_for_frame(GtkWidget* widget, std::chrono::milliseconds timeout) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) return false;
  bool painted = false;
  // The handler writes to a stack flag, so it must be disconnected before this function returns.
  const gulong handler = g_signal_connect_swapped(
      clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
  gtk_widget_queue_draw(widget);
  const bool ok = wait_until([&] { return painted; }, timeout);
  g_signal_handler_disconnect(clock, handler);
  return ok;
}

scanner::test::XWindow x_window(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  // An unrealized or non-X11 window yields an empty XWindow, which wait_drawn treats as not yet
  // drawn.
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return {};
  const char* title = gtk_window_get_title(window);
  return {gdk_x11_surface_get_xid(surface), title ? title : ""};
}

bool wait_drawn(GtkWindow* window, std::chrono::milliseconds timeout) {
  return wait_until([&] {
    const scanner::test::XWindow x = x_window(window);
    return x && screen().drawn(x);
  }, timeout);
}

}  // namespace testing_gui
