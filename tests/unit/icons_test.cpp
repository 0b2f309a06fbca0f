/*
 * Checks where the compiled GResource bundle of icons is looked for and whether loading it
 * registers the icons with GIO. The Layout fixture builds a throwaway directory tree for each
 * test. In it, gresource_path_for is asked for the bundle path in three cases: inside a
 * relocatable bundle, in a build tree, and when an installed copy sits beside the build copy. The
 * RegisterIcons tests give register_icons_from a missing file, a junk file and the bundle built in
 * the directory named by an environment variable. They check the outcome only through
 * g_resources_get_info.
 */
#include "app/icons.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace scanner {
namespace {

namespace fs = std::filesystem;

class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes apart. Any tree left by an
    // earlier run is removed first.
    root_ = fs::temp_directory_path() / ("paperloom-icons-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override { fs::remove_all(root_); }
  void touch(const fs::path& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }
  fs::path root_;
};

TEST_F(Layout, BundleUsesItsDataDirectory) {
  // With the first argument true, the bundle is taken from data/ under the given root, whatever
  // the executable's directory is.
  EXPECT_EQ(gresource_path_for(true, root_, root_ / "bin"), root_ / "data" / "scanner.gresource");
}

TEST_F(Layout, BuildTreeIsTheSiblingDataDirectory) {
  // build/src/scanner -> build/data/scanner.gresource
  EXPECT_EQ(gresource_path_for(false, root_ / "bin", root_ / "bin"), root_ / "data" / "scanner.gresource");
}

TEST_F(Layout, InstalledCopyWinsWhenPresent) {
  // The installed location is found relative to bin and normalised, so it compares equal to the
  // path the function returns.
  const fs::path installed = (root_ / "bin" / installed_data_from_bindir() / "scanner.gresource").lexically_normal();
  touch(fs::relative(installed, root_));
  // Both the build-tree copy and the installed copy exist, and the installed one must be chosen.
  touch("data/scanner.gresource");
  EXPECT_EQ(gresource_path_for(false, root_ / "bin", root_ / "bin"), installed);
}

TEST(RegisterIcons, FailsForMissingOrUnreadableFiles) {
  // A missing file and a file that is not a resource bundle both give false.
  EXPECT_FALSE(register_icons_from("/nonexistent/scanner.gresource"));
  const fs::path junk = fs::temp_directory_path() / ("paperloom-junk-" + std::to_string(getpid()) + ".gresource");
  std::ofstream(junk) << "not a resource bundle";
  EXPECT_FALSE(register_icons_from(junk.string()));
  fs::remove(junk);
  // A failed load must not make the app icon's resource path resolvable.
  EXPECT_FALSE(g_resources_get_info("/org/orvane/scanner/icons/scalable/apps/scanner-app.svg",
                                    G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr));
}

TEST(RegisterIcons, RegistersTheBuiltBundleWithoutADisplay) {
  const char* build = std::getenv("PAPERLOOM_BINARY_DIR");
  ASSERT_NE(build, nullptr);
  // The bundle produced by the build; the test stops if the build did not make it.
  const fs::path bundle = fs::path(build) / "data" / "scanner.gresource";
  ASSERT_TRUE(fs::exists(bundle)) << bundle;
  EXPECT_TRUE(register_icons_from(bundle.string()));
  // Both the app icon and the symbolic action icon must resolve under RESOURCE_PATH.
  for (const char* icon : {"scalable/apps/scanner-app.svg", "scalable/actions/scanner-symbolic.svg"}) {
    const std::string path = std::string(RESOURCE_PATH) + "/" + icon;
    EXPECT_TRUE(g_resources_get_info(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr))
        << path;
  }
}

}  // namespace
}  // namespace scanner
