// The "Documents" group of the preferences: what splits a scanned stack
// into documents, the file-name template with its live example, and
// "Save after each scan".
#pragma once

#include <adwaita.h>

#include <functional>

#include "scanner/config/settings.h"

namespace scanner {

// A new group editing `settings` in place; `changed` runs after every change
// (it writes the settings file). `settings` must outlive the group. Its
// widgets are named for tests: "separator_rule", "separator_every",
// "file_template", "file_template_example", "save_after_scan".
AdwPreferencesGroup* document_preferences_group(Settings& settings, std::function<void()> changed);

}  // namespace scanner
