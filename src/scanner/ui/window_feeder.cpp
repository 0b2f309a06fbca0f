// Sources: the scanner's "source" choices next to the scanner, the one last
// chosen remembered per scanner, its resolutions for Preferences, and what
// the next scan asks for. Also the
// contrast button, which black and white pages do not use.
#include <glib/gi18n.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "scanner/device/sane_api.h"
#include "scanner/ui/window.h"

namespace scanner {

GtkWidget* ScannerWindow::_build_source_choice() {
  // The dropdown takes the model's reference.
  _source_dropdown = GTK_DROP_DOWN(gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(nullptr)), nullptr));
  gtk_widget_set_tooltip_text(GTK_WIDGET(_source_dropdown), _("Source"));
  label_accessible(GTK_WIDGET(_source_dropdown), _("Source"));  // and the button inside
  // Shown once the scanner says it has sources.
  gtk_widget_set_visible(GTK_WIDGET(_source_dropdown), FALSE);
  connect<&ScannerWindow::_on_source_selected>(_source_dropdown, "notify::selected", this);
  return GTK_WIDGET(_source_dropdown);
}

void ScannerWindow::_load_sources() {
  const std::string name = _device ? _device->name : std::string();
  if (name == _sources_device) return;
  _sources_device = name;
  _apply_sources(name, {});
  if (!_device) return;
  // Asking means opening the device: never on the main loop. A scan under
  // way holds the SANE lock, and the answer simply comes after it.
  std::thread([ref = _ref(), device = *_device, list = _list_choices] {
    ScannerChoices choices;
    try {
      choices = list(device);
    } catch (const std::exception&) {
      // No answer, no choice: the device scans with its own source.
    }
    ref.post([name = device.name, choices = std::move(choices)](ScannerWindow& window) mutable {
      window._apply_sources(name, std::move(choices));
    });
  }).detach();
}

void ScannerWindow::_apply_sources(const std::string& device, ScannerChoices choices) {
  if (device != _sources_device) return;  // the scanner changed meanwhile
  _sources = std::move(choices.sources);
  _resolutions = std::move(choices.resolutions);
  _resolution_range = choices.resolution_range;
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(_syncing_sources);

  std::vector<const char*> labels;
  for (const std::string& source : _sources) labels.push_back(sane_text(source.c_str()));
  labels.push_back(nullptr);
  GtkStringList* model = GTK_STRING_LIST(gtk_drop_down_get_model(_source_dropdown));
  gtk_string_list_splice(model, 0, g_list_model_get_n_items(G_LIST_MODEL(model)), labels.data());

  // The one chosen last time, while the scanner still offers it.
  guint position = _sources.empty() ? GTK_INVALID_LIST_POSITION : 0;
  const auto remembered = _settings.sources.find(device);
  if (remembered != _settings.sources.end()) {
    const auto found = std::find(_sources.begin(), _sources.end(), remembered->second);
    if (found != _sources.end()) position = static_cast<guint>(found - _sources.begin());
  }
  gtk_drop_down_set_selected(_source_dropdown, position);
  gtk_widget_set_visible(GTK_WIDGET(_source_dropdown), !_sources.empty());
}

void ScannerWindow::_on_source_selected(GObject*, GParamSpec*) {
  if (_syncing_sources || _sources_device.empty()) return;
  const guint position = gtk_drop_down_get_selected(_source_dropdown);
  if (position >= _sources.size()) return;
  _settings.sources[_sources_device] = _sources[position];
  // A failed write changes nothing visible; the next one carries the choice.
  try {
    save(_settings);
  } catch (const std::exception&) {
  }
}

std::string ScannerWindow::_chosen_source() const {
  if (!_device) return {};
  if (_sources_device == _device->name && !_sources.empty()) {
    const guint position = gtk_drop_down_get_selected(_source_dropdown);
    if (position < _sources.size()) return _sources[position];
  }
  // Not known yet (the scanner is still being asked): the remembered one,
  // which the scan only asks for when the device still offers it.
  const auto remembered = _settings.sources.find(_device->name);
  return remembered == _settings.sources.end() ? std::string() : remembered->second;
}

bool ScannerWindow::_resolutions_known() const {
  return _device && _sources_device == _device->name && !_resolutions.empty();
}

std::vector<int> ScannerWindow::_offered_resolutions() const {
  if (!_resolutions_known()) return {RESOLUTIONS.begin(), RESOLUTIONS.end()};
  // A range takes the setting itself when it lies inside: list it too.
  std::vector<int> offered = _resolutions;
  const int fitted = fit_resolution(_settings.resolution, _resolutions, _resolution_range);
  if (std::find(offered.begin(), offered.end(), fitted) == offered.end())
    offered.insert(std::lower_bound(offered.begin(), offered.end(), fitted), fitted);
  return offered;
}

ScanRequest ScannerWindow::_scan_request() const {
  ScanRequest request;
  // The user's choice where the scanner offers it, else the nearest it
  // offers; the setting itself stays for a scanner that has it.
  request.resolution = _resolutions_known() ? fit_resolution(_settings.resolution, _resolutions, _resolution_range)
                                            : _settings.resolution;
  request.mode = _settings.mode;
  request.source = _chosen_source();
  request.page_size = _settings.page_size;
  return request;
}

}  // namespace scanner
