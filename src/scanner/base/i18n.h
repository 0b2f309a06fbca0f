// Translations: every user-visible string goes through gettext.
//   _("text")            a translated string
//   N_("text")           marked for translation, translated where it is used
//   ngettext(one, many, n)
// Strings with placeholders use positional formats ("%1$s") so that
// translators can reorder them; see format_message.
#pragma once

#include <glib/gi18n.h>

#include <filesystem>
#include <string>

namespace scanner {

inline constexpr const char* GETTEXT_DOMAIN = "paperloom";

// Where the catalogues are: inside a bundle its share/locale, in the build
// tree the build's locale folder, else the install prefix's, found relative
// to the program.
std::filesystem::path locale_dir_for(bool bundle, const std::filesystem::path& bundle_root,
                                     const std::filesystem::path& program_dir);

// setlocale and the text domain bound to `locale_dir`; runs before GTK
// starts.
void setup_translations(const std::filesystem::path& locale_dir);

// printf-style formatting of a translated template, positional arguments
// ("%1$s", "%2$d") included.
std::string format_message(const char* format, ...) G_GNUC_PRINTF(1, 2);

// Two whole clauses told in one message ("Saved 3 pages; 1 page could not
// be read"), joined as the translation says: a message is never glued from
// translated pieces. `first` empty: `second` alone, and the other way round.
std::string join_clauses(const std::string& first, const std::string& second);

}  // namespace scanner
