// Where the catalogues are found, positional formats, and the German
// catalogue of this build read through gettext as the program reads it.
#include "scanner/base/i18n.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scanner/controllers/export_messages.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;

TEST(FormatMessage, PositionalArgumentsInAnyOrder) {
  EXPECT_EQ(format_message("%1$s: %2$d", "Blatt", 3), "Blatt: 3");
  // A translation may name the arguments in another order.
  EXPECT_EQ(format_message("%2$d. %1$s", "Blatt", 3), "3. Blatt");
  EXPECT_EQ(format_message("%1$zu von %2$zu Byte", std::size_t{6}, std::size_t{12}), "6 von 12 Byte");
  EXPECT_EQ(format_message("plain"), "plain");
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "i18n-test-XXXXXX").string();
    path = mkdtemp(templ.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(LocaleDir, BundleBuildTreeAndInstalledProgram) {
  TempDir tmp;
  const fs::path build = tmp.path / "build", installed = tmp.path / "usr";
  fs::create_directories(build / "src");
  fs::create_directories(build / "locale");
  std::ofstream(build / "CMakeCache.txt") << "\n";
  fs::create_directories(installed / "bin");
  // A folder named like a build without its catalogues is no build tree.
  const fs::path bare = tmp.path / "bare";
  fs::create_directories(bare / "src");
  std::ofstream(bare / "CMakeCache.txt") << "\n";

  EXPECT_EQ(locale_dir_for(true, "/opt/paperloom", build / "src"), fs::path("/opt/paperloom/share/locale"));
  EXPECT_EQ(locale_dir_for(false, "", build / "src"), build / "locale");
  EXPECT_EQ(locale_dir_for(false, "", installed / "bin"), installed / "share" / "locale");
  EXPECT_EQ(locale_dir_for(false, "", bare / "src"), bare / "share" / "locale");
}

// The program's own set-up with this build's catalogues: German words,
// German plural forms, and a German text built from positional arguments.
TEST(GermanCatalogue, TextsPluralsAndPlaceholders) {
  const char* binary_dir = std::getenv("PAPERLOOM_BINARY_DIR");
  ASSERT_NE(binary_dir, nullptr);
  const fs::path locale = fs::path(binary_dir) / "locale";
  ASSERT_TRUE(fs::exists(locale / "de" / "LC_MESSAGES" / "paperloom.mo"));
  setenv("LANGUAGE", "de", 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  setup_translations(locale);
  ASSERT_NE(std::setlocale(LC_MESSAGES, nullptr), std::string("C")) << "de_DE.UTF-8 is not installed";

  EXPECT_STREQ(_("Scan"), "Scannen");
  EXPECT_STREQ(_("Loading…"), "Wird geladen …");
  EXPECT_EQ(format_message(ngettext("Deleted %1$d page", "Deleted %1$d pages", 1), 1), "1 Seite gelöscht");
  EXPECT_EQ(format_message(ngettext("Deleted %1$d page", "Deleted %1$d pages", 2), 2), "2 Seiten gelöscht");
  EXPECT_EQ(format_message(ngettext("Deleted %1$d page", "Deleted %1$d pages", 0), 0), "0 Seiten gelöscht");
  EXPECT_EQ(saved_message(3, "/d"), "3 Seiten in „d“ gespeichert");
  EXPECT_EQ(format_message(_("Scan failed at sheet %1$d: %2$s"), 2, "Papierstau"),
            "Scannen bei Blatt 2 fehlgeschlagen: Papierstau");
}

}  // namespace
}  // namespace scanner
