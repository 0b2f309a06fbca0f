// scanner: the Paperloom document scanner.
#include "app.h"
#include "runtime_gtk4.h"

int main(int argc, char** argv) {
  // Before anything reads the environment.
  scanner::setup_runtime();
  return scanner::app_main(argc, argv);
}
