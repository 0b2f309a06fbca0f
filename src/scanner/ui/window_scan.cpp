// The window's side of scanning: the scanner and source drop-downs in the
// header, the Scan button that turns into Cancel, the progress bar over the
// content and the one toast of arriving pages. The ScanController holds
// the state; these widgets follow its signals and call its actions.
#include <glib/gi18n.h>

#include "scanner/base/i18n.h"
#include "scanner/controllers/export_controller.h"
#include "scanner/controllers/scan_controller.h"
#include "scanner/device/sane_api.h"
#include "scanner/ui/device_item.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/window.h"
#include "scanner/controllers/cleanup_controller.h"

namespace scanner {

namespace {

// Steps of the pulse while a scanner cannot say how tall the page is, in ms.
constexpr guint kPulseIntervalMs = 100;

// Sets a flag for as long as it lives: selection changes made by the window
// itself are not the user's picks.
struct Syncing {
  bool& flag;
  explicit Syncing(bool& f) : flag(f) { flag = true; }
  ~Syncing() { flag = false; }
};

}  // namespace

void ScannerWindow::_bind_scan() {
  ScanController& scan = *_scan;
  _insert_actions(scan.actions());
  scan.devices_changed.connect([this] { _show_devices(); });
  scan.sources_changed.connect([this] { _show_sources(); });
  scan.state_changed.connect([this] {
    _update_header_subtitle();
    _update_empty_page();
    _show_scan_button(_scan->busy(), _scan->cancelling());
    _focus_start();
  });
  scan.scan_started.connect([this] {
    _export->set_scanning(true);
    gtk_progress_bar_set_fraction(_progress, 0.0);
    gtk_widget_set_visible(GTK_WIDGET(_progress), TRUE);
  });
  scan.progress_changed.connect([this] { _show_scan_progress(_scan->progress()); });
  scan.page_added.connect([this](int position) { _pagelist->select(position); });
  scan.blank_skipped.connect([this] { _cleanup->note_skipped(); });
  scan.scan_ended.connect([this] {
    _stop_pulse();
    gtk_widget_set_visible(GTK_WIDGET(_progress), FALSE);
    _export->set_scanning(false);
    _cleanup->report_skipped();
  });
}

GtkWidget* ScannerWindow::_build_device_choice() {
  _device_model = g_list_store_new(SCANNER_TYPE_DEVICE_ITEM);
  GtkExpression* display = gtk_property_expression_new(SCANNER_TYPE_DEVICE_ITEM, nullptr, "display");
  // The dropdown takes a model reference and the expression.
  _device_dropdown = GTK_DROP_DOWN(gtk_drop_down_new(G_LIST_MODEL(g_object_ref(_device_model)), display));
  gtk_widget_set_tooltip_text(GTK_WIDGET(_device_dropdown), _("Scanner"));
  label_accessible(GTK_WIDGET(_device_dropdown), _("Scanner"));
  gtk_widget_set_visible(GTK_WIDGET(_device_dropdown), FALSE);
  gtk_widget_set_name(GTK_WIDGET(_device_dropdown), "scanner-choice");
  open_on_current(GTK_WIDGET(_device_dropdown), _("Scanner"));
  tell_current_value(GTK_WIDGET(_device_dropdown));
  connect<&ScannerWindow::_on_dropdown_selected>(_device_dropdown, "notify::selected", this);
  return GTK_WIDGET(_device_dropdown);
}

void ScannerWindow::_show_devices() {
  const std::vector<Device>& devices = _scan->devices();
  const std::optional<Device>& current = _scan->device();
  Syncing syncing(_syncing_dropdown);
  g_list_store_remove_all(_device_model);
  guint position = GTK_INVALID_LIST_POSITION;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    DeviceItem* item = device_item_new(devices[i]);
    g_list_store_append(_device_model, item);
    g_object_unref(item);
    if (position == GTK_INVALID_LIST_POSITION && current && devices[i].name == current->name)
      position = static_cast<guint>(i);
  }
  gtk_drop_down_set_selected(_device_dropdown, position);
  gtk_widget_set_visible(GTK_WIDGET(_device_dropdown), !devices.empty());
}

void ScannerWindow::_on_dropdown_selected(GObject*, GParamSpec*) {
  if (_syncing_dropdown) return;
  _scan->choose_device(gtk_drop_down_get_selected(_device_dropdown));
}

GtkWidget* ScannerWindow::_build_source_choice() {
  // The dropdown takes the model's reference.
  _source_dropdown = GTK_DROP_DOWN(gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(nullptr)), nullptr));
  gtk_widget_set_tooltip_text(GTK_WIDGET(_source_dropdown), _("Source"));
  label_accessible(GTK_WIDGET(_source_dropdown), _("Source"));  // and the button inside
  gtk_widget_set_name(GTK_WIDGET(_source_dropdown), "source-choice");
  open_on_current(GTK_WIDGET(_source_dropdown), _("Source"));
  tell_current_value(GTK_WIDGET(_source_dropdown));
  // Shown once the scanner says it has sources.
  gtk_widget_set_visible(GTK_WIDGET(_source_dropdown), FALSE);
  connect<&ScannerWindow::_on_source_selected>(_source_dropdown, "notify::selected", this);
  return GTK_WIDGET(_source_dropdown);
}

void ScannerWindow::_show_sources() {
  const std::vector<std::string>& sources = _scan->sources();
  Syncing syncing(_syncing_sources);
  std::vector<const char*> labels;
  for (const std::string& source : sources) labels.push_back(sane_text(source.c_str()));
  labels.push_back(nullptr);
  GtkStringList* model = GTK_STRING_LIST(gtk_drop_down_get_model(_source_dropdown));
  gtk_string_list_splice(model, 0, g_list_model_get_n_items(G_LIST_MODEL(model)), labels.data());
  const int chosen = _scan->source_index();
  gtk_drop_down_set_selected(_source_dropdown, chosen < 0 ? GTK_INVALID_LIST_POSITION : static_cast<guint>(chosen));
  gtk_widget_set_visible(GTK_WIDGET(_source_dropdown), !sources.empty());
}

void ScannerWindow::_on_source_selected(GObject*, GParamSpec*) {
  if (_syncing_sources) return;
  _scan->choose_source(gtk_drop_down_get_selected(_source_dropdown));
}

GtkWidget* ScannerWindow::_with_progress_bar(GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
  _progress = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_widget_set_name(GTK_WIDGET(_progress), "scan-progress");
  label_accessible(GTK_WIDGET(_progress), _("Scan progress"));
  gtk_widget_add_css_class(GTK_WIDGET(_progress), "osd");
  gtk_widget_set_valign(GTK_WIDGET(_progress), GTK_ALIGN_START);
  gtk_widget_set_can_target(GTK_WIDGET(_progress), FALSE);  // clicks reach the grid below
  gtk_widget_set_visible(GTK_WIDGET(_progress), FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(_progress));
  return overlay;
}

void ScannerWindow::_show_scan_button(bool scanning, bool cancelling) {
  GtkWidget* content = gtk_button_get_child(GTK_BUTTON(_scan_button));
  const char* label = cancelling ? _("Cancelling…") : scanning ? _("Cancel") : _("Scan");
  adw_button_content_set_label(ADW_BUTTON_CONTENT(content), label);
  adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content),
                                   scanning ? "process-stop-symbolic" : "scanner-symbolic");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(_scan_button), scanning ? "scan.cancel" : "scan.start");
  if (scanning)
    gtk_widget_remove_css_class(_scan_button, "suggested-action");
  else
    gtk_widget_add_css_class(_scan_button, "suggested-action");
}

void ScannerWindow::_stop_pulse() {
  if (_pulse_timer == 0) return;
  g_source_remove(_pulse_timer);
  _pulse_timer = 0;
}

void ScannerWindow::_show_scan_progress(const ScanProgress& progress) {
  if (progress.fraction >= 0) {
    _stop_pulse();
    gtk_progress_bar_set_fraction(_progress, progress.fraction);
    return;
  }
  if (_pulse_timer != 0) return;
  gtk_progress_bar_pulse(_progress);
  _pulse_timer = g_timeout_add(
      kPulseIntervalMs,
      [](gpointer self) -> gboolean {
        gtk_progress_bar_pulse(static_cast<ScannerWindow*>(self)->_progress);
        return G_SOURCE_CONTINUE;
      },
      this);
}

void ScannerWindow::_page_toast_show(const std::string& message) {
  if (!_page_toast) {
    AdwToast* toast = _toast(message);
    _page_toast = GObjectPtr<AdwToast>::ref(toast);
    // Gone from the screen: the next page gets a toast of its own.
    connect(toast, "dismissed", _lifeline.weak(), [this](AdwToast* gone) {
      if (_page_toast.get() == gone) _page_toast = {};
    });
    return;
  }
  // Dismissing a toast while it animates can crash libadwaita 1.2; a new
  // title on the one already shown cannot.
  if (_toast_observer) _toast_observer(message);
  announce(_announcer, message);
  adw_toast_set_title(_page_toast.get(), markup_escape(message).c_str());
}

}  // namespace scanner
