// The "Files" group of the preferences: JPEG quality (JPEG files, and the
// pages of PDF and TIFF files), lossless images (PDF and TIFF) and the
// language of text recognition.
#pragma once

#include <adwaita.h>

#include <functional>

#include "scanner/config/settings.h"

namespace scanner {

// A new group editing `settings` in place; `changed` runs after every change
// (it writes the settings file). `settings` must outlive the group.
AdwPreferencesGroup* pdf_preferences_group(Settings& settings, std::function<void()> changed);

}  // namespace scanner
