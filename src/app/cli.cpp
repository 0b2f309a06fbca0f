/*
 * Reads the arguments after the program name into a CommandLine, in order, stopping at the first
 * help request or usage error. Known long options may be abbreviated, "--" ends option reading,
 * and unrecognised words go to leftovers unchanged. The text builders all start from usage_text,
 * so help and error output share the same first line.
 */
#include "app/cli.h"

#include <array>
#include <string_view>

#include "scanner/base/i18n.h"

namespace scanner {

namespace {

constexpr std::string_view PROG = "scanner";
constexpr const char* DESCRIPTION = N_("GTK4/libadwaita document scanner");
constexpr const char* MOCK_HELP = N_("force the built-in mock scanner (no SANE lookup)");

enum class Option { None, Help, Mock };

// Long options may be abbreviated to any prefix that names only one of them.
Option match_long(std::string_view name) {
  // Example: "--m" is a prefix only of "--mock", so it gives Mock. A word that is a prefix of both
  // entries, or of neither, gives None.
  constexpr std::array<std::pair<std::string_view, Option>, 2> longs = {
      {{"--help", Option::Help}, {"--mock", Option::Mock}}};
  Option found = Option::None;
  int matches = 0;
  for (const auto& [full, option] : longs) {
    if (name == full) return option;
    if (full.substr(0, name.size()) == name) {
      found = option;
      ++matches;
    }
  }
  return matches == 1 ? found : Option::None;
}

std::string ignored_value(Option option, std::string_view value) {
  // Only Help or Mock reach this point, because callers filter out None first.
  std::string label = option == Option::Help ? "-h/--help" : "--mock";
  return format_message(_("argument %1$s: ignored explicit argument '%2$s'"), label.c_str(), std::string(value).c_str());
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine result;
  bool options_ended = false;
  for (const std::string& arg : args) {
    if (options_ended) {
      result.leftovers.push_back(arg);
      continue;
    }
    // A bare "--" is too short for the long-option test below, so it must be caught here.
    if (arg == "--") {
      // Everything after "--" is a plain argument; the marker is kept too.
      options_ended = true;
      result.leftovers.push_back(arg);
      continue;
    }
    // "--mock=1" and "--mo=1" both match Mock and then fail on the '=' with "argument --mock:
    // ignored explicit argument '1'". "--x" matches nothing and stays a leftover.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const std::size_t eq = arg.find('=');
      const std::string_view name = std::string_view(arg).substr(0, eq);
      const Option option = match_long(name);
      if (option == Option::None) {
        result.leftovers.push_back(arg);
        continue;
      }
      if (eq != std::string::npos) {
        result.action = CommandLine::Action::Error;
        result.error = ignored_value(option, std::string_view(arg).substr(eq + 1));
        return result;
      }
      if (option == Option::Help) {
        result.action = CommandLine::Action::Help;
        return result;
      }
      // Unlike help, --mock does not end the reading, so "--mock --help" still yields Help, with
      // mock set.
      result.mock = true;
      continue;
    }
    // Examples: "-hh" gives Help. "-hx" gives an error for 'x'. "-h=v" drops the '=' and reports
    // 'v'.
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] == 'h') {
      // -h, or short flags run together after it ("-hh"); anything else
      // attached to a flag that takes no value is a usage error.
      std::string_view rest = std::string_view(arg).substr(2);
      while (!rest.empty() && rest[0] == 'h') rest.remove_prefix(1);
      if (rest.empty()) {
        result.action = CommandLine::Action::Help;
        return result;
      }
      if (rest[0] == '=') rest.remove_prefix(1);
      result.action = CommandLine::Action::Error;
      result.error = ignored_value(Option::Help, rest);
      return result;
    }
    result.leftovers.push_back(arg);
  }
  return result;
}

// The usage line ends in a newline, so error_text's message starts on its own line.
std::string usage_text() { return format_message(_("usage: %1$s [-h] [--mock]"), std::string(PROG).c_str()) + "\n"; }

std::string help_text() {
  std::string text = usage_text();
  text += "\n";
  text += std::string(_(DESCRIPTION)) + "\n";
  text += "\n";
  text += std::string(_("options:")) + "\n";
  text += "  -h, --help  " + std::string(_("show this help message and exit")) + "\n";
  text += "  --mock      " + std::string(_(MOCK_HELP)) + "\n";
  return text;
}

std::string error_text(const std::string& message) {
  return usage_text() + format_message(_("%1$s: error: %2$s"), std::string(PROG).c_str(), message.c_str()) + "\n";
}

}  // namespace scanner
