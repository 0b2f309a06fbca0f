#include "scanner/base/worker.h"

#include <glib.h>
#include <pthread.h>

#include <exception>
#include <thread>

namespace scanner {

// Runs work on a detached, named thread. Any exception it throws is logged as a GLib warning
// instead of terminating the process.
void run_in_thread(const std::string& name, std::function<void()> work) {
  std::thread([name, work = std::move(work)] {
    // Linux thread names hold 15 characters plus the terminator, so longer names are cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      work();
    } catch (const std::exception& e) {
      g_warning("%s: %s", name.c_str(), e.what());
    } catch (...) {
      g_warning("%s: unknown exception", name.c_str());
    }
  }).detach();
}

}  // namespace scanner
