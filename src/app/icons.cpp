/*
 * Finds the compiled icon resource bundle and registers it with GIO and the display's icon theme.
 * In a bundle the path is fixed under its data directory. Otherwise the installed copy is
 * preferred when it exists, and the build tree's copy is the fallback.
 */
#include "app/icons.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <system_error>

#include "app/runtime_gtk4.h"

// Set by the build: the installed resource directory relative to the
// installed program's directory.
#ifndef PAPERLOOM_DATA_FROM_BINDIR
#define PAPERLOOM_DATA_FROM_BINDIR "../share/paperloom"
#endif

namespace scanner {

namespace fs = std::filesystem;

fs::path gresource_path_for(bool bundle, const fs::path& bundle_root, const fs::path& program_dir) {
  if (bundle) return bundle_root / "data" / GRESOURCE_FILE;
  // Example: "/usr/bin" with "../share/paperloom" normalises to
  // "/usr/share/paperloom/scanner.gresource".
  const fs::path installed = (program_dir / PAPERLOOM_DATA_FROM_BINDIR / GRESOURCE_FILE).lexically_normal();
  std::error_code ec;
  // The error_code overload treats an unreadable path as absent instead of throwing.
  if (fs::is_regular_file(installed, ec)) return installed;
  // This fallback is not checked for existence here; register_icons_from reports a missing file as
  // false.
  return (program_dir.parent_path() / "data" / GRESOURCE_FILE).lexically_normal();
}

const char* installed_data_from_bindir() { return PAPERLOOM_DATA_FROM_BINDIR; }

std::string gresource_path() {
  const RuntimeLayout& layout = runtime_layout();
  return gresource_path_for(layout.bundle, layout.bundle_root, program_dir()).string();
}

bool register_icons_from(const std::string& path) {
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return false;
  GError* error = nullptr;
  GResource* resource = g_resource_load(path.c_str(), &error);
  if (resource == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_resources_register(resource);  // keeps its own reference
  g_resource_unref(resource);
  // Without a default display the resource is still registered and true is returned, but the icon
  // theme gains no search path.
  if (GdkDisplay* display = gdk_display_get_default()) {
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), RESOURCE_PATH);
  }
  return true;
}

bool register_icons() { return register_icons_from(gresource_path()); }

}  // namespace scanner
