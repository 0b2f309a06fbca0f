// libtiff reports errors through process-wide handlers; these keep the last
// message of the calling thread instead of printing it.
#pragma once

#include <string>

namespace scanner {

// Installs the handlers (once per process) and forgets this thread's message.
void begin_tiff_work();
// This thread's last libtiff error since begin_tiff_work, or "".
const std::string& last_tiff_error();

}  // namespace scanner
