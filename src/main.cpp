#include <cstdio>

#include "scanner/version.h"

int main() {
  std::printf("scanner %s\n", scanner::VERSION);
  return 0;
}
