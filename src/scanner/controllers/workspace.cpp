/*
 * Turns a failed settings write into the user's sentence, and keeps the workspace's selection
 * consistent: select() cleans the page on show and the chosen pages before storing them, and emits
 * selection_changed only on a real change.
 */
#include "scanner/controllers/workspace.h"

#include <glib.h>

#include <algorithm>

#include "scanner/base/i18n.h"

namespace scanner {

// A SettingsError names the file and the system's reason for its error code; any other exception
// gives only its what() text.
std::string settings_error_text(const std::exception& error) {
  const auto* settings_error = dynamic_cast<const SettingsError*>(&error);
  if (!settings_error) return format_message(_("The settings could not be saved: %1$s"), error.what());
  const std::string path = settings_error->path();
  const char* reason = g_strerror(settings_error->code().value());
  switch (settings_error->kind()) {
    case SettingsError::Kind::InvalidText:
      return _("The settings could not be saved: a text is not valid UTF-8");
    case SettingsError::Kind::Create:
      return format_message(_("The settings could not be saved: %1$s could not be created (%2$s)"), path.c_str(), reason);
    case SettingsError::Kind::Write:
      return format_message(_("The settings could not be saved: %1$s could not be written (%2$s)"), path.c_str(), reason);
    case SettingsError::Kind::Replace:
      return format_message(_("The settings could not be saved: %1$s could not be replaced (%2$s)"), path.c_str(), reason);
  }
  // Reached only by a kind outside the cases above.
  return format_message(_("The settings could not be saved: %1$s"), error.what());
}

bool Workspace::save_settings() {
  try {
    save(settings);
    return true;
  } catch (const std::exception& e) {
    fail(settings_error_text(e));
    return false;
  }
}

void Workspace::select(int page, std::vector<int> chosen) {
  // An invalid page means none on show; invalid chosen pages are dropped.
  if (!batch->valid(page)) page = -1;
  std::erase_if(chosen, [this](int p) { return !batch->valid(p); });
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  // The page on show is always among the chosen: page 5 with {7,3,3} becomes {3,5,7}.
  if (page >= 0 && !std::binary_search(chosen.begin(), chosen.end(), page)) {
    chosen.insert(std::lower_bound(chosen.begin(), chosen.end(), page), page);
  }
  if (page == selected_ && chosen == chosen_) return;
  selected_ = page;
  chosen_ = std::move(chosen);
  selection_changed.emit();
}

}  // namespace scanner
