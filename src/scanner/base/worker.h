// The one way to run work off the main loop: a named, detached thread.
// Work that must report back posts through a Handoff (main_loop.h); work
// that may be stopped takes a CancelToken (cancel.h). What the thread
// touches after its owner is gone must be held by shared_ptr.
#pragma once

#include <functional>
#include <string>

namespace scanner {

// Starts `work` on a new thread named `name` (at most 15 characters show in
// debuggers and `top -H`). An exception escaping `work` is logged, never
// thrown across the thread's end.
void run_in_thread(const std::string& name, std::function<void()> work);

}  // namespace scanner
