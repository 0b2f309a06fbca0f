// Small helpers for tests that run other programs or check dated folders.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace scanner::test {

// Today's local date as the save dialog proposes it: YYYY-MM-DD.
inline std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Runs a shell command and returns what it printed on standard output.
inline std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

}  // namespace scanner::test
