// Loads libsane with dlopen on first use and resolves its entry points.
#include "scanner/device/sane_api.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "scanner/base/i18n.h"

namespace scanner {

namespace {

// The catalogue of sane-backends, which holds its status texts.
constexpr const char* SANE_TEXT_DOMAIN = "sane-backends";

struct Loader {
  std::mutex mutex;
  std::string path = kSaneLibrary;
  std::atomic<bool> done{false};
  const SaneApi* api = nullptr;
};

// Leaked on purpose: a worker thread may still ask for the table while the
// process runs its exit handlers.
Loader& loader() {
  static Loader* instance = new Loader;
  return *instance;
}

template <typename Fn>
bool resolve(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  return fn != nullptr;
}

const SaneApi* load(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto* api = new SaneApi{};
  bool complete = resolve(library, "sane_init", api->init) &&
                  resolve(library, "sane_exit", api->exit) &&
                  resolve(library, "sane_get_devices", api->get_devices) &&
                  resolve(library, "sane_open", api->open) &&
                  resolve(library, "sane_close", api->close) &&
                  resolve(library, "sane_get_option_descriptor", api->get_option_descriptor) &&
                  resolve(library, "sane_control_option", api->control_option) &&
                  resolve(library, "sane_get_parameters", api->get_parameters) &&
                  resolve(library, "sane_start", api->start) &&
                  resolve(library, "sane_read", api->read) &&
                  resolve(library, "sane_cancel", api->cancel) &&
                  resolve(library, "sane_strstatus", api->strstatus);
  if (!complete) {
    delete api;
    // Nothing of it ran, so unloading is safe here (and only here).
    dlclose(library);
    return nullptr;
  }
  return api;
}

}  // namespace

bool use_sane_library(const std::string& path) {
  Loader& l = loader();
  std::lock_guard guard(l.mutex);
  if (l.done.load(std::memory_order_relaxed)) return false;
  l.path = path;
  return true;
}

const SaneApi* sane_api() {
  Loader& l = loader();
  if (l.done.load(std::memory_order_acquire)) return l.api;
  std::lock_guard guard(l.mutex);
  if (!l.done.load(std::memory_order_relaxed)) {
    l.api = load(l.path);
    l.done.store(true, std::memory_order_release);
  }
  return l.api;
}

const char* sane_text(const char* text) {
  // SANE's texts are English; its own catalogue translates them. An empty
  // text would fetch the catalogue's header.
  if (text == nullptr || *text == '\0') return text;
  return g_dgettext(SANE_TEXT_DOMAIN, text);
}

std::string sane_status_text(SANE_Status status) {
  const SaneApi* api = sane_api();
  const char* text = api != nullptr ? api->strstatus(status) : nullptr;
  if (text != nullptr) return sane_text(text);
  return format_message(_("SANE status %1$d"), static_cast<int>(status));
}

}  // namespace scanner
