// libsane loaded at run time, so that the program starts and runs without it.
// Every SANE entry point the program uses is resolved into one table.
#pragma once

#include <sane/sane.h>

#include <string>

namespace scanner {

// The SANE calls of the program, nothing else of SANE.
struct SaneApi {
  SANE_Status (*init)(SANE_Int* version_code, SANE_Auth_Callback authorize);
  void (*exit)();
  SANE_Status (*get_devices)(const SANE_Device*** device_list, SANE_Bool local_only);
  SANE_Status (*open)(SANE_String_Const name, SANE_Handle* handle);
  void (*close)(SANE_Handle handle);
  const SANE_Option_Descriptor* (*get_option_descriptor)(SANE_Handle handle, SANE_Int option);
  SANE_Status (*control_option)(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                void* value, SANE_Int* info);
  SANE_Status (*get_parameters)(SANE_Handle handle, SANE_Parameters* params);
  SANE_Status (*start)(SANE_Handle handle);
  SANE_Status (*read)(SANE_Handle handle, SANE_Byte* data, SANE_Int max_length, SANE_Int* length);
  void (*cancel)(SANE_Handle handle);
  SANE_String_Const (*strstatus)(SANE_Status status);
};

// The library file that is loaded on first use: "libsane.so.1" unless a test
// chose another one.
inline constexpr const char* kSaneLibrary = "libsane.so.1";

// Chooses the library file to load instead of libsane (tests load a fake or a
// missing file). Only takes effect before the first use of SANE in the
// process; returns false when the library was already loaded (or tried).
bool use_sane_library(const std::string& path);

// The function table, loaded once per process on first call; nullptr when the
// library or one of its entry points is missing. The library is never
// unloaded: a worker may still be inside it when the process exits.
const SaneApi* sane_api();

// The text SANE gives for a status, or a neutral one when it gives none, in
// the user's language.
std::string sane_status_text(SANE_Status status);

// A text a SANE device gives (a source such as "Flatbed"), as sane-backends'
// catalogue translates it; the text itself where it has none.
const char* sane_text(const char* text);

// `if (SANE_AVAILABLE)`: whether libsane could be loaded, decided once.
struct SaneAvailable {
  operator bool() const { return sane_api() != nullptr; }
};
inline constexpr SaneAvailable SANE_AVAILABLE{};

}  // namespace scanner
