// Progress and cancel: a progress bar over the top of the content while a
// scan runs, the Scan button turned into Cancel (Escape does the same), and
// the end of a scan or batch with what the user needs to hear about it.
#include <glib/gi18n.h>

#include "scanner/base/i18n.h"
#include "scanner/controllers/export_controller.h"
#include "scanner/ui/window.h"
#include "scanner/ui/window_cleanup.h"

namespace scanner {

namespace {

// Steps of the pulse while a scanner cannot say how tall the page is, in ms.
constexpr guint kPulseIntervalMs = 100;

std::string kept_documents(int pages) {
  return format_message(ngettext("%d document kept", "%d documents kept", static_cast<unsigned long>(pages)), pages);
}

}  // namespace

GtkWidget* ScannerWindow::_with_progress_bar(GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
  _progress = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_widget_add_css_class(GTK_WIDGET(_progress), "osd");
  gtk_widget_set_valign(GTK_WIDGET(_progress), GTK_ALIGN_START);
  gtk_widget_set_can_target(GTK_WIDGET(_progress), FALSE);  // clicks reach the grid below
  gtk_widget_set_visible(GTK_WIDGET(_progress), FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(_progress));
  return overlay;
}

void ScannerWindow::_show_scan_button(bool scanning) {
  GtkWidget* content = gtk_button_get_child(GTK_BUTTON(_scan_button));
  adw_button_content_set_label(ADW_BUTTON_CONTENT(content), scanning ? _("Cancel") : _("Scan"));
  adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content),
                                   scanning ? "process-stop-symbolic" : "scanner-symbolic");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(_scan_button), scanning ? "win.cancel-scan" : "win.scan");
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

void ScannerWindow::_scan_started() {
  gtk_progress_bar_set_fraction(_progress, 0.0);
  gtk_widget_set_visible(GTK_WIDGET(_progress), TRUE);
  g_simple_action_set_enabled(_act_cancel_scan, TRUE);
  _show_scan_button(true);
}

void ScannerWindow::_scan_progress(ScanProgress progress) {
  if (!_busy) return;  // the scan ended meanwhile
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
    struct Dismissed {
      WindowRef window;
      static void call(AdwToast* toast, gpointer data) {
        const WindowRef& ref = static_cast<Dismissed*>(data)->window;
        if (ref.alive.lock() && ref.window->_page_toast.get() == toast) ref.window->_page_toast = {};
      }
      static void destroy(gpointer data, GClosure*) { delete static_cast<Dismissed*>(data); }
    };
    g_signal_connect_data(toast, "dismissed", G_CALLBACK(&Dismissed::call), new Dismissed{_ref()}, &Dismissed::destroy,
                          GConnectFlags(0));
    return;
  }
  // Dismissing a toast while it animates can crash libadwaita 1.2; a new
  // title on the one already shown cannot.
  if (_toast_observer) _toast_observer(message);
  adw_toast_set_title(_page_toast.get(), markup_escape(message).c_str());
}

void ScannerWindow::on_cancel_scan(GSimpleAction*, GVariant*) { _cancel_scan(); }

bool ScannerWindow::_cancel_scan() {
  if (!_busy || !_scan_control) return false;
  if (!_scan_control->cancelled()) {
    // Only a flag: the scan thread tells the device between its own calls,
    // which may be a while when the device is inside a long sane_start.
    // The window answers now.
    _scan_control->cancel();
    g_simple_action_set_enabled(_act_cancel_scan, FALSE);
    GtkWidget* content = gtk_button_get_child(GTK_BUTTON(_scan_button));
    adw_button_content_set_label(ADW_BUTTON_CONTENT(content), _("Cancelling…"));
  }
  return true;
}

void ScannerWindow::_scan_finished(ScanOutcome outcome) {
  _busy = false;
  _scan_control.reset();
  _stop_pulse();
  gtk_widget_set_visible(GTK_WIDGET(_progress), FALSE);
  g_simple_action_set_enabled(_act_cancel_scan, FALSE);
  _show_scan_button(false);
  _update_scan_enabled();
  _export->set_scanning(false);
  _cleanup->report_skipped();

  using End = ScanOutcome::End;
  switch (outcome.end) {
    case End::Done:
      break;
    case End::Cancelled:
      _toast(_("Scan cancelled"));
      break;
    case End::FeederEmpty:
      _toast(outcome.error);
      break;
    case End::Failed:
      _scan_failed(std::move(outcome.error));
      break;
    case End::Stopped:
      _toast(outcome.error + " (" + kept_documents(outcome.pages) + ")");
      if (!_mock) _poll_now();
      break;
    case End::Disconnected:
      _toast(format_message(_("Scanner disconnected at sheet %d"), outcome.sheet) + " (" +
             kept_documents(outcome.pages) + ")");
      _poll_now();
      break;
  }
}

}  // namespace scanner
