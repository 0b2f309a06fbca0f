// scanner: the Paperloom document scanner.
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/runtime_gtk4.h"

int main(int argc, char** argv) {
  // Before anything reads the environment.
  scanner::setup_runtime();
  const int status = scanner::app_main(argc, argv);
  // Listing and scan threads are detached and may still be inside SANE,
  // whose backends' libraries (OpenSSL through net-snmp) tear down their
  // state in exit handlers under them. Nothing is left to clean up: end
  // without running exit handlers.
  std::fflush(nullptr);
  std::_Exit(status);
}
