#include "scanner/base/i18n.h"

#include <clocale>
#include <cstdarg>
#include <system_error>

// Set by the build: the installed locale directory relative to the
// installed program's directory.
#ifndef PAPERLOOM_LOCALE_FROM_BINDIR
#define PAPERLOOM_LOCALE_FROM_BINDIR "../share/locale"
#endif

namespace scanner {

namespace fs = std::filesystem;

fs::path locale_dir_for(bool bundle, const fs::path& bundle_root, const fs::path& program_dir) {
  if (bundle) return bundle_root / "share" / "locale";
  // The build tree keeps its catalogues in <build>/locale, beside src/.
  const fs::path built = (program_dir.parent_path() / "locale").lexically_normal();
  std::error_code ec;
  if (fs::is_regular_file(program_dir.parent_path() / "CMakeCache.txt", ec) && fs::is_directory(built, ec)) {
    return built;
  }
  return (program_dir / PAPERLOOM_LOCALE_FROM_BINDIR).lexically_normal();
}

void setup_translations(const fs::path& locale_dir) {
  std::setlocale(LC_ALL, "");
  bindtextdomain(GETTEXT_DOMAIN, locale_dir.c_str());
  bind_textdomain_codeset(GETTEXT_DOMAIN, "UTF-8");
  textdomain(GETTEXT_DOMAIN);
}

std::string format_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = g_strdup_vprintf(format, args);
  va_end(args);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

std::string join_clauses(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  // TRANSLATORS: two clauses of one message, e.g. "Saved 3 pages; 1 page could not be read".
  return format_message(_("%1$s; %2$s"), first.c_str(), second.c_str());
}

}  // namespace scanner
