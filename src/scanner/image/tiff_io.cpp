/*
 * Routes libtiff's process-wide error handler into a per-thread string and silences warnings;
 * begin_tiff_work installs both once and clears the calling thread's message, so each later error
 * on that thread overwrites it.
 */
#include "scanner/image/tiff_io.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace scanner {

namespace {

thread_local std::string last_error;

void on_error(const char* module, const char* format, va_list args) {
  char text[512];
  // Longer messages are cut to 511 bytes plus the terminating null.
  std::vsnprintf(text, sizeof text, format, args);
  last_error = std::string(module ? module : "libtiff") + ": " + text;
}

void on_warning(const char*, const char*, va_list) {}

}  // namespace

void begin_tiff_work() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    TIFFSetErrorHandler(on_error);
    TIFFSetWarningHandler(on_warning);
  });
  last_error.clear();
}

const std::string& last_tiff_error() { return last_error; }

}  // namespace scanner
