// The command line of "scanner": one flag, --mock, read leniently. Anything
// it does not know is handed on unchanged, in order, to the application.
#pragma once

#include <string>
#include <vector>

namespace scanner {

struct CommandLine {
  enum class Action { Run, Help, Error };
  Action action = Action::Run;
  bool mock = false;
  std::vector<std::string> leftovers;
  std::string error;  // with Action::Error: the message after "scanner: error: "
};

// `args` are the arguments after the program name. Options are read in
// order; the first help request or usage error ends the reading.
CommandLine parse_command_line(const std::vector<std::string>& args);

// "usage: scanner [-h] [--mock]\n"
std::string usage_text();
// The usage line, the description and both options with their help texts.
std::string help_text();
// The usage line and "scanner: error: {message}".
std::string error_text(const std::string& message);

}  // namespace scanner
