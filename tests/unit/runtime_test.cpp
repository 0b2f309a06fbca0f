/*
 * Checks how setup_environment fills five environment variables from a bundle root, and that
 * runtime_layout finds the program's own directory. The Environment fixture saves and unsets the
 * five variables and makes a temporary root named after the process id. After each test it
 * restores the variables and removes the root. The tests create subfolders under the root, and
 * those folders decide whether each variable is set, prepended to or kept.
 */
#include "app/runtime_gtk4.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace scanner {
namespace {

namespace fs = std::filesystem;

// TearDown walks this same list, so a variable that is missing here would keep whatever value a
// test left behind.
const char* const VARS[] = {"XDG_DATA_DIRS", "GLIB_SCHEMA_DIR", "FONTCONFIG_PATH", "GTK_PATH", "LD_LIBRARY_PATH"};

// An unset variable gives nullopt and an empty one gives an empty string, which lets the
// empty-value test tell absent from empty.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Gives each test a bundle directory and a clean slate for the five
// variables, and puts the test process's own values back afterwards.
class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : VARS) {
      saved_.emplace_back(name, env(name));
      unsetenv(name);
    }
    // The process id keeps parallel runs of this binary apart; remove_all first clears a folder
    // left by an earlier process with the same id.
    root_ = fs::temp_directory_path() / ("paperloom-runtime-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // setenv with overwrite 1 puts a saved value back; a variable that was unset before the test
      // is unset again.
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
    fs::remove_all(root_);
  }
  void make(const fs::path& relative) { fs::create_directories(root_ / relative); }
  std::string at(const fs::path& relative) const { return (root_ / relative).string(); }

  fs::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(Environment, BareRootSetsOnlyTheUnconditionalVariables) {
  setup_environment(root_);
  EXPECT_EQ(env("XDG_DATA_DIRS"), std::nullopt);
  EXPECT_EQ(env("GLIB_SCHEMA_DIR"), std::nullopt);
  EXPECT_EQ(env("FONTCONFIG_PATH"), std::nullopt);
  // GTK_PATH is set although lib/gtk-4.0 does not exist.
  EXPECT_EQ(env("GTK_PATH"), at("lib/gtk-4.0"));
  // LD_LIBRARY_PATH gets the root itself, not a lib folder under it, and it is set even when the
  // root holds nothing.
  EXPECT_EQ(env("LD_LIBRARY_PATH"), root_.string());
}

TEST_F(Environment, FullBundleFromUnsetVariables) {
  make("share/glib-2.0/schemas");
  make("share/fontconfig");
  make("lib/gtk-4.0");
  const auto gsettings = env("GSETTINGS_SCHEMA_DIR");
  setup_environment(root_);
  EXPECT_EQ(env("XDG_DATA_DIRS"), at("share"));
  EXPECT_EQ(env("GLIB_SCHEMA_DIR"), at("share/glib-2.0/schemas"));
  EXPECT_EQ(env("GSETTINGS_SCHEMA_DIR"), gsettings);  // the variable is GLIB_SCHEMA_DIR
  EXPECT_EQ(env("FONTCONFIG_PATH"), at("share/fontconfig"));
  EXPECT_EQ(env("GTK_PATH"), at("lib/gtk-4.0"));
  EXPECT_EQ(env("LD_LIBRARY_PATH"), root_.string());
}

TEST_F(Environment, EmptyValuesPrependWithoutColonAndAreKeptWhenAbsentOnly) {
  make("share/glib-2.0/schemas");
  make("share/fontconfig");
  for (const char* name : VARS) setenv(name, "", 1);
  setup_environment(root_);
  EXPECT_EQ(env("XDG_DATA_DIRS"), at("share"));
  EXPECT_EQ(env("LD_LIBRARY_PATH"), root_.string());
  // "set if absent": an empty value exists and stays.
  EXPECT_EQ(env("GLIB_SCHEMA_DIR"), "");
  EXPECT_EQ(env("FONTCONFIG_PATH"), "");
  EXPECT_EQ(env("GTK_PATH"), "");
}

TEST_F(Environment, ExistingValuesArePrependedToOrKept) {
  make("share");
  make("lib/gtk-4.0");
  setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
  setenv("GTK_PATH", "/opt/gtk", 1);
  setenv("LD_LIBRARY_PATH", "/opt/lib", 1);
  setup_environment(root_);
  // The root's share folder goes in front, joined to the old value by a colon, while GTK_PATH
  // keeps "/opt/gtk" because it is only set when absent.
  EXPECT_EQ(env("XDG_DATA_DIRS"), at("share") + ":/usr/local/share:/usr/share");
  EXPECT_EQ(env("GTK_PATH"), "/opt/gtk");
  EXPECT_EQ(env("LD_LIBRARY_PATH"), root_.string() + ":/opt/lib");
}

TEST_F(Environment, LibraryPathGainsTheRootAgainWhenItAlreadyListsIt) {
  setenv("LD_LIBRARY_PATH", root_.c_str(), 1);
  setup_environment(root_);
  // There is no check for duplicates: the root is prepended even when it is already the whole
  // value.
  EXPECT_EQ(env("LD_LIBRARY_PATH"), root_.string() + ":" + root_.string());
}

TEST(RuntimeLayout, RootIsTheProgramsDirectoryAndNoBundleWithoutMarker) {
  const RuntimeLayout& layout = runtime_layout();
  // The test binary runs from its build directory, which has no bundle marker, so bundle is false
  // and the root is that directory.
  EXPECT_EQ(layout.bundle_root, program_dir());
  EXPECT_TRUE(fs::exists(program_dir() / "runtime_test"));
  EXPECT_FALSE(layout.bundle);
}

}  // namespace
}  // namespace scanner
