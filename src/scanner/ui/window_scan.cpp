// The window's side of scanning: the scanner and source drop-downs above
// the grid, the Scan button that turns into Cancel, the bar that says what
// a running scan does and the one toast of arriving pages. The ScanController holds
// the state; these widgets follow its signals and call its actions.
#include <glib/gi18n.h>

#include "scanner/base/i18n.h"
#include "scanner/controllers/export_controller.h"
#include "scanner/controllers/scan_controller.h"
#include "scanner/device/sane_api.h"
#include "scanner/ui/banner.h"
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
  // A reference to the window's own member, so the guard switches the window's flag itself rather
  // than a copy of it.
  bool& flag;
  // Guards on one flag must not nest, because the destructor always clears the flag.
  explicit Syncing(bool& f) : flag(f) { flag = true; }
  ~Syncing() { flag = false; }
};

// Items of a drop-down as labels showing `property` of the item. Shown in
// the button they shorten in the middle, so a narrow window still tells
// similar names apart; in the open list they show whole.
GtkListItemFactory* label_factory(const char* property, bool shorten) {
  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  // The bool travels as the user-data pointer, so true arrives as a non-null pointer and false as
  // null, and the setup callback tests exactly that.
  g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer shorten) {
                     GtkWidget* label = gtk_label_new(nullptr);
                     gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
                     if (shorten) {
                       gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
                       // With ellipsizing on, the label asks for only about six characters, so the
                       // button can shrink far below the full name.
                       gtk_label_set_width_chars(GTK_LABEL(label), 6);
                     }
                     gtk_list_item_set_child(item, label);
                   }),
                   GINT_TO_POINTER(shorten));
  // Only the pointer to the property name is kept, so the string must live as long as the factory;
  // both callers pass string literals.
  g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkSignalListItemFactory*, GtkListItem* item, gpointer property) {
                     GObject* object = G_OBJECT(gtk_list_item_get_item(item));
                     gchar* text = nullptr;
                     // g_object_get hands back a copy of the string, hence the g_free below; a
                     // missing item leaves text null, and the label then shows empty.
                     if (object) g_object_get(object, static_cast<const char*>(property), &text, nullptr);
                     gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), text ? text : "");
                     g_free(text);
                   }),
                   const_cast<char*>(property));
  return factory;
}

// Both factories of a drop-down whose items show `property`.
void use_label_factories(GtkDropDown* dropdown, const char* property) {
  GtkListItemFactory* button = label_factory(property, true);
  GtkListItemFactory* list = label_factory(property, false);
  // Each setter keeps its own reference to the factory, so the references from creation are
  // dropped right after.
  gtk_drop_down_set_factory(dropdown, button);
  gtk_drop_down_set_list_factory(dropdown, list);
  g_object_unref(button);
  g_object_unref(list);
}

}  // namespace

void ScannerWindow::_bind_scan() {
  ScanController& scan = *_scan;
  _insert_actions(scan.actions());
  scan.devices_changed.connect([this] { _show_devices(); });
  scan.sources_changed.connect([this] { _show_sources(); });
  // Every state change redraws the button from busy() and cancelling(), but refreshes the status
  // text only while busy, when the bar can be on show.
  scan.state_changed.connect([this] {
    _update_scanner_status();
    _update_empty_page();
    _show_scan_button(_scan->busy(), _scan->cancelling());
    if (_scan->busy()) _show_scan_status();
    _focus_start();
  });
  scan.scan_started.connect([this] {
    // A failure on show belonged to the scan before.
    _banner->dismiss();
    _export->set_scanning(true);
    // Reset here so a new scan does not start from the fill the last one left.
    gtk_progress_bar_set_fraction(_progress, 0.0);
    gtk_widget_set_visible(_scan_status, TRUE);
    gtk_widget_set_visible(GTK_WIDGET(_progress), TRUE);
    _show_scan_status();
  });
  scan.progress_changed.connect([this] {
    _show_scan_status();
    _show_scan_progress(_scan->progress());
  });
  // position is where the controller put the page; selecting it puts the newest page on show.
  scan.page_added.connect([this](int position) {
    _pagelist->select(position);
    _show_scan_status();
  });
  // Each skipped blank is noted as it happens; report_skipped runs once, when the scan ends.
  scan.blank_skipped.connect([this] { _cleanup->note_skipped(); });
  scan.scan_ended.connect([this] {
    // The pulse timer must go before the bar hides, or it would keep pulsing a hidden bar for as
    // long as the window lives.
    _stop_pulse();
    gtk_widget_set_visible(GTK_WIDGET(_progress), FALSE);
    gtk_widget_set_visible(_scan_status, FALSE);
    _export->set_scanning(false);
    _cleanup->report_skipped();
  });
}

GtkWidget* ScannerWindow::_build_scanner_row() {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_name(row, "scanner-row");
  gtk_widget_set_margin_start(row, 6);
  gtk_widget_set_margin_end(row, 6);
  gtk_widget_set_margin_top(row, 6);
  gtk_widget_set_margin_bottom(row, 6);
  _scanner_status = GTK_LABEL(gtk_label_new(nullptr));
  gtk_widget_set_name(GTK_WIDGET(_scanner_status), "scanner-status");
  gtk_widget_add_css_class(GTK_WIDGET(_scanner_status), "dim-label");
  gtk_label_set_ellipsize(_scanner_status, PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(_scanner_status, 0.0f);
  gtk_widget_set_hexpand(GTK_WIDGET(_scanner_status), TRUE);
  // Keeps the row's height while the drop-downs are hidden.
  gtk_widget_set_size_request(GTK_WIDGET(_scanner_status), -1, 34);
  GtkWidget* device = _build_device_choice();
  // The status label and the device drop-down both expand and share the spare width, while the
  // source drop-down keeps its natural size.
  gtk_widget_set_hexpand(device, TRUE);
  gtk_box_append(GTK_BOX(row), GTK_WIDGET(_scanner_status));
  gtk_box_append(GTK_BOX(row), device);
  gtk_box_append(GTK_BOX(row), _build_source_choice());
  return row;
}

GtkWidget* ScannerWindow::_build_device_choice() {
  _device_model = g_list_store_new(SCANNER_TYPE_DEVICE_ITEM);
  GtkExpression* display = gtk_property_expression_new(SCANNER_TYPE_DEVICE_ITEM, nullptr, "display");
  // The dropdown takes a model reference and the expression.
  _device_dropdown = GTK_DROP_DOWN(gtk_drop_down_new(G_LIST_MODEL(g_object_ref(_device_model)), display));
  // These factories replace the drop-down's default ones for drawing; the expression stays set on
  // the drop-down.
  use_label_factories(_device_dropdown, "display");
  gtk_widget_set_tooltip_text(GTK_WIDGET(_device_dropdown), _("Scanner"));
  label_accessible(GTK_WIDGET(_device_dropdown), _("Scanner"));
  // Hidden until _show_devices finds at least one device.
  gtk_widget_set_visible(GTK_WIDGET(_device_dropdown), FALSE);
  gtk_widget_set_name(GTK_WIDGET(_device_dropdown), "scanner-choice");
  open_on_current(GTK_WIDGET(_device_dropdown), _("Scanner"));
  tell_current_value(GTK_WIDGET(_device_dropdown));
  // notify::selected also fires for selections set in code, which is why _show_devices holds the
  // syncing guard.
  connect<&ScannerWindow::_on_dropdown_selected>(_device_dropdown, "notify::selected", this);
  return GTK_WIDGET(_device_dropdown);
}

void ScannerWindow::_show_devices() {
  const std::vector<Device>& devices = _scan->devices();
  const std::optional<Device>& current = _scan->device();
  // The guard covers the whole refill, since both clearing the store and setting the selection can
  // change the selected position.
  Syncing syncing(_syncing_dropdown);
  g_list_store_remove_all(_device_model);
  // Stays invalid when no device is current or the current one is no longer listed, which leaves
  // the drop-down with no selection.
  guint position = GTK_INVALID_LIST_POSITION;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    DeviceItem* item = device_item_new(devices[i]);
    g_list_store_append(_device_model, item);
    // The store holds its own reference to the item, so this one is dropped.
    g_object_unref(item);
    // The first name match wins. For example, devices A, B, A with A current select position 0.
    if (position == GTK_INVALID_LIST_POSITION && current && devices[i].name == current->name)
      position = static_cast<guint>(i);
  }
  gtk_drop_down_set_selected(_device_dropdown, position);
  gtk_widget_set_visible(GTK_WIDGET(_device_dropdown), !devices.empty());
  _update_scanner_status();
}

void ScannerWindow::_on_dropdown_selected(GObject*, GParamSpec*) {
  // Refills by the window are ignored; only a user's pick reaches the controller, as a position in
  // devices().
  if (_syncing_dropdown) return;
  _scan->choose_device(gtk_drop_down_get_selected(_device_dropdown));
}

GtkWidget* ScannerWindow::_build_source_choice() {
  // The dropdown takes the model's reference.
  _source_dropdown = GTK_DROP_DOWN(gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(nullptr)), nullptr));
  // The items of a GtkStringList are GtkStringObjects, whose "string" property holds the text.
  use_label_factories(_source_dropdown, "string");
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
  // The splice copies each string, so the pointers only have to last until then.
  for (const std::string& source : sources) labels.push_back(sane_text(source.c_str()));
  // gtk_string_list_splice reads the new strings up to a null entry.
  labels.push_back(nullptr);
  GtkStringList* model = GTK_STRING_LIST(gtk_drop_down_get_model(_source_dropdown));
  // Replaces the whole list in one step, from 0 over every current item. For example, 3 old and 2
  // new sources leave 2 items.
  gtk_string_list_splice(model, 0, g_list_model_get_n_items(G_LIST_MODEL(model)), labels.data());
  const int chosen = _scan->source_index();
  // A negative index, meaning no source is chosen, gives no selection. For example, -1 gives
  // GTK_INVALID_LIST_POSITION, and 2 selects the third entry.
  gtk_drop_down_set_selected(_source_dropdown, chosen < 0 ? GTK_INVALID_LIST_POSITION : static_cast<guint>(chosen));
  gtk_widget_set_visible(GTK_WIDGET(_source_dropdown), !sources.empty());
}

void ScannerWindow::_on_source_selected(GObject*, GParamSpec*) {
  // The same guard as for devices keeps refills by _show_sources from reaching the controller.
  if (_syncing_sources) return;
  _scan->choose_source(gtk_drop_down_get_selected(_source_dropdown));
}

GtkWidget* ScannerWindow::_build_scan_status() {
  _scan_status = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_name(_scan_status, "scan-status");
  gtk_widget_add_css_class(_scan_status, "paperloom-scan-status");
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_set_spinning(GTK_SPINNER(spinner), TRUE);
  // Decoration: the text beside it says what goes on.
  gtk_accessible_update_state(GTK_ACCESSIBLE(spinner), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  _scan_status_text = GTK_LABEL(gtk_label_new(nullptr));
  gtk_widget_set_name(GTK_WIDGET(_scan_status_text), "scan-status-text");
  gtk_widget_add_css_class(GTK_WIDGET(_scan_status_text), "heading");
  _scan_count = GTK_LABEL(gtk_label_new(nullptr));
  gtk_widget_set_name(GTK_WIDGET(_scan_count), "scan-status-count");
  gtk_widget_add_css_class(GTK_WIDGET(_scan_count), "dim-label");
  gtk_label_set_ellipsize(_scan_count, PANGO_ELLIPSIZE_END);
  _progress = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_widget_set_name(GTK_WIDGET(_progress), "scan-progress");
  gtk_widget_set_hexpand(GTK_WIDGET(_progress), TRUE);
  gtk_widget_set_valign(GTK_WIDGET(_progress), GTK_ALIGN_CENTER);
  // Sixty pixels at least, so a crowded row cannot squeeze the bar away.
  gtk_widget_set_size_request(GTK_WIDGET(_progress), 60, -1);
  label_accessible(GTK_WIDGET(_progress), _("Scan progress"));
  gtk_box_append(GTK_BOX(_scan_status), spinner);
  gtk_box_append(GTK_BOX(_scan_status), GTK_WIDGET(_scan_status_text));
  gtk_box_append(GTK_BOX(_scan_status), GTK_WIDGET(_scan_count));
  gtk_box_append(GTK_BOX(_scan_status), GTK_WIDGET(_progress));
  gtk_widget_set_visible(GTK_WIDGET(_progress), FALSE);
  // Hidden until scan_started shows the status and the bar.
  gtk_widget_set_visible(_scan_status, FALSE);
  return _scan_status;
}

void ScannerWindow::_show_scan_status() {
  gtk_label_set_text(_scan_status_text, scanning_status_text(_scan->progress(), _scan->cancelling()).c_str());
  const std::string added = pages_added_text(_scan->pages_added());
  gtk_label_set_text(_scan_count, added.c_str());
  // An empty text hides the label, so it leaves no gap in the row.
  gtk_widget_set_visible(GTK_WIDGET(_scan_count), !added.empty());
}

void ScannerWindow::_show_scan_button(bool scanning, bool cancelling) {
  GtkWidget* content = gtk_button_get_child(GTK_BUTTON(_scan_button));
  // Cancelling wins over scanning, and with neither set the button reads Scan.
  const char* label = cancelling ? _("Cancelling…") : scanning ? _("Cancel") : _("Scan");
  adw_button_content_set_label(ADW_BUTTON_CONTENT(content), label);
  adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content),
                                   scanning ? "process-stop-symbolic" : "scanner-symbolic");
  // One button switches its action, so one press starts a scan and the next cancels it.
  gtk_actionable_set_action_name(GTK_ACTIONABLE(_scan_button), scanning ? "scan.cancel" : "scan.start");
  if (scanning)
    gtk_widget_remove_css_class(_scan_button, "suggested-action");
  else
    gtk_widget_add_css_class(_scan_button, "suggested-action");
}

// Zero means no timer; it is reset after removal because the old id no longer names a source.
void ScannerWindow::_stop_pulse() {
  if (_pulse_timer == 0) return;
  g_source_remove(_pulse_timer);
  _pulse_timer = 0;
}

void ScannerWindow::_show_scan_progress(const ScanProgress& progress) {
  // A negative fraction marks a page of unknown height. For example, 0.4 stops any pulse and fills
  // the bar to 40%, while -1 starts pulsing.
  if (progress.fraction >= 0) {
    _stop_pulse();
    gtk_progress_bar_set_fraction(_progress, progress.fraction);
    return;
  }
  // At most one timer runs, however many unknown-height updates arrive.
  if (_pulse_timer != 0) return;
  // One pulse now, so motion starts without waiting for the first interval.
  gtk_progress_bar_pulse(_progress);
  // The timer holds the raw window pointer and runs until _stop_pulse removes it, which scan_ended
  // does.
  _pulse_timer = g_timeout_add(
      kPulseIntervalMs,
      [](gpointer self) -> gboolean {
        gtk_progress_bar_pulse(static_cast<ScannerWindow*>(self)->_progress);
        return G_SOURCE_CONTINUE;
      },
      this);
}

void ScannerWindow::_page_toast_show(const std::string& message) {
  // At most one page toast is kept: the first message makes it, and later ones retitle it while it
  // is on show.
  if (!_page_toast) {
    AdwToast* toast = _toast(message);
    _page_toast = GObjectPtr<AdwToast>::ref(toast);
    // Gone from the screen: the next page gets a toast of its own.
    connect(toast, "dismissed", _lifeline.weak(), [this](AdwToast* gone) {
      // Clears only when the dismissed toast is still the remembered one.
      if (_page_toast.get() == gone) _page_toast = {};
    });
    return;
  }
  // Dismissing a toast while it animates can crash libadwaita 1.2; a new
  // title on the one already shown cannot.
  if (_toast_observer) _toast_observer(message);
  // The retitled toast is announced here explicitly.
  announce(_announcer, message);
  // The title is read as markup, so the message is escaped first.
  adw_toast_set_title(_page_toast.get(), markup_escape(message).c_str());
}

}  // namespace scanner
