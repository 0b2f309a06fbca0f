// The locale of the environment, taken as the program takes it
// (setlocale(LC_ALL, "")), so that the runs under de_DE.UTF-8 write and
// read files as on a German desktop (a decimal comma in LC_NUMERIC). A
// locale that is not installed fails the run rather than letting it pass
// in "C".
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace scanner::test {

inline bool use_environment_locale() {
  if (std::setlocale(LC_ALL, "") != nullptr) return true;
  const char* wanted = std::getenv("LC_ALL");
  std::fprintf(stderr, "the locale %s is not installed (scripts/install-deps.sh generates de_DE.UTF-8)\n",
               wanted ? wanted : "of the environment");
  return false;
}

}  // namespace scanner::test
