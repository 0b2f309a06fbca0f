// Environment set-up for a run from the stand-alone bundle. Runs first
// thing in main, before GLib, GTK or fontconfig read any variable.
//
// A bundle is a relocatable directory tree: the program with a marker file
// BUNDLE_MARKER beside it, and the subdirectories "share", "lib" and "data"
// next to them. bundle_root is the directory holding the program, in a
// bundle and outside it alike (outside, steps 1 to 3 find nothing to add).
#pragma once

#include <filesystem>
#include <string>

namespace scanner {

inline constexpr const char* BUNDLE_MARKER = "paperloom-bundle";

struct RuntimeLayout {
  bool bundle = false;
  std::filesystem::path bundle_root;  // directory that holds the program
};

// The directory of the running executable (from /proc/self/exe).
std::filesystem::path program_dir();
// Worked out once per process.
const RuntimeLayout& runtime_layout();

// "prepend": unset or empty gives `dir` alone, else "dir:old".
void prepend_env(const char* name, const std::string& dir);
// "set if absent": an existing value, even an empty one, is kept.
void set_env_if_absent(const char* name, const std::string& value);

// The five variables, relative to `bundle_root`; never fails.
void setup_environment(const std::filesystem::path& bundle_root);
// setup_environment(runtime_layout().bundle_root).
void setup_runtime();

}  // namespace scanner
