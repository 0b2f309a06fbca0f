/*
 * Works out the executable's directory, decides once whether it is a bundle by the marker file
 * beside it, and sets search-path variables from that directory. All of this must run before GLib,
 * GTK or fontconfig read their variables.
 */
#include "app/runtime_gtk4.h"

#include <cstdlib>
#include <system_error>

namespace scanner {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

fs::path program_dir() {
  std::error_code ec;
  // If the link cannot be read, the current directory is used instead. That is empty if it also
  // fails.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fs::current_path(ec);
  return exe.parent_path();
}

const RuntimeLayout& runtime_layout() {
  // A function-local static is initialised once, even with concurrent first calls. Every later
  // call returns the same object.
  static const RuntimeLayout layout = [] {
    RuntimeLayout l;
    l.bundle_root = program_dir();
    std::error_code ec;
    l.bundle = fs::is_regular_file(l.bundle_root / BUNDLE_MARKER, ec);
    return l;
  }();
  return layout;
}

void prepend_env(const char* name, const std::string& dir) {
  const char* old = std::getenv(name);
  // Example: old "/usr/share" with dir "/b/share" becomes "/b/share:/usr/share".
  std::string value = (old == nullptr || *old == '\0') ? dir : dir + ":" + old;
  setenv(name, value.c_str(), 1);
}

void set_env_if_absent(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 0);
}

void setup_environment(const fs::path& bundle_root) {
  const fs::path share = bundle_root / "share";
  if (is_dir(share)) prepend_env("XDG_DATA_DIRS", share.string());
  const fs::path schemas = share / "glib-2.0" / "schemas";
  if (is_dir(schemas)) set_env_if_absent("GLIB_SCHEMA_DIR", schemas.string());
  const fs::path fonts = share / "fontconfig";
  if (is_dir(fonts)) set_env_if_absent("FONTCONFIG_PATH", fonts.string());
  // Unlike the three variables above, GTK_PATH is set without checking that the directory exists.
  set_env_if_absent("GTK_PATH", (bundle_root / "lib" / "gtk-4.0").string());
  // The program's directory is always prepended, in a bundle or not.
  prepend_env("LD_LIBRARY_PATH", bundle_root.string());
}

void setup_runtime() { setup_environment(runtime_layout().bundle_root); }

}  // namespace scanner
