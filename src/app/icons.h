// The program's own icons: a compiled resource bundle registered once, and
// added to the icon theme so that "scanner-app" and "scanner-symbolic" resolve.
#pragma once

#include <filesystem>
#include <string>

namespace scanner {

inline constexpr const char* RESOURCE_PATH = "/org/orvane/scanner/icons";
inline constexpr const char* GRESOURCE_FILE = "scanner.gresource";

// Where the bundle lies for a program in `program_dir`: in a bundle,
// root/data; otherwise the installed copy when there is one, else the build
// tree's data directory (a sibling of the program's own directory).
std::filesystem::path gresource_path_for(bool bundle, const std::filesystem::path& bundle_root,
                                         const std::filesystem::path& program_dir);
// The installed bundle's directory relative to the installed program's.
const char* installed_data_from_bindir();
// The path for this process.
std::string gresource_path();

// Registers the bundle at `path`. False when the file is missing or is not a
// resource bundle; then nothing is registered.
bool register_icons_from(const std::string& path);
// register_icons_from(gresource_path()).
bool register_icons();

}  // namespace scanner
