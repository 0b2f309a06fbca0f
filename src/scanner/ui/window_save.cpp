// The window side of getting pages out: the save dialog (name, format,
// PDF/A, "Selected pages only"), the progress bar with Cancel under the
// preview during a save of one file (PDF, TIFF), the file manager for "Open Folder", and the binding of
// the export controller's signals.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "scanner/base/i18n.h"
#include "scanner/config/settings.h"
#include "scanner/controllers/export_controller.h"
#include "scanner/controllers/scan_controller.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/ui/compat.h"
#include "scanner/ui/preview.h"
#include "scanner/ui/print_job.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

// The save dialog's formats as it lists them (kSaveFormatOrder), with
// their labels.
struct FormatChoice {
  SaveFormat format;
  const char* label;
};
constexpr std::array<FormatChoice, 5> kFormats = {{
    {SaveFormat::Png, N_("PNG images")},
    {SaveFormat::Jpeg, N_("JPEG images")},
    {SaveFormat::Tiff, N_("TIFF document (all pages in one file)")},
    {SaveFormat::Pdf, N_("PDF document")},
    {SaveFormat::SearchablePdf, N_("Searchable PDF (text recognition)")},
}};
static_assert(kFormats.size() == std::size(kSaveFormatOrder));

// The dialog's own widgets, alive as long as its "response" handler.
struct SaveDialog {
  ExportController* exporter = nullptr;
  AliveWeak alive;
  GObjectPtr<GtkEntry> entry;
  std::array<GtkCheckButton*, kFormats.size()> formats{};
  GtkWidget* archive_row = nullptr;
  GtkSwitch* archive = nullptr;
  GtkSwitch* selected_only = nullptr;  // null when the choice is not offered

  SaveFormat format() const {
    for (std::size_t i = 0; i < formats.size(); ++i)
      if (gtk_check_button_get_active(formats[i])) return kFormats[i].format;
    return SaveFormat::Png;
  }
  SaveRequest request() const {
    SaveRequest out;
    out.name = gtk_editable_get_text(GTK_EDITABLE(entry.get()));
    out.format = format();
    out.selected_only = selected_only && gtk_switch_get_active(selected_only);
    out.archive = gtk_switch_get_active(archive);
    return out;
  }

  // PDF/A is a choice of the PDF formats only.
  static void format_toggled(GtkCheckButton*, gpointer data) {
    auto* self = static_cast<SaveDialog*>(data);
    gtk_widget_set_sensitive(self->archive_row, is_pdf(self->format()));
  }
  static void respond(AlertDialog*, const char* response, gpointer data) {
    auto* self = static_cast<SaveDialog*>(data);
    if (!self->alive.lock() || response == nullptr || std::strcmp(response, "save") != 0) return;
    self->exporter->save(self->request());
  }
  static void destroy(gpointer data, GClosure*) { delete static_cast<SaveDialog*>(data); }
};

std::string today() {
  GDateTime* now = g_date_time_new_now_local();
  char* text = g_date_time_format(now, "%Y-%m-%d");
  std::string date(text);
  g_free(text);
  g_date_time_unref(now);
  return date;
}

// A list of rows, read out as `name`.
GtkWidget* boxed_list(const char* name) {
  GtkWidget* list = gtk_list_box_new();
  label_accessible(list, name);
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  gtk_widget_add_css_class(list, "boxed-list");
  return list;
}

GtkWidget* boxed_row(GtkWidget* list, const char* title) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  gtk_list_box_append(GTK_LIST_BOX(list), row);
  return row;
}

}  // namespace

void ScannerWindow::_show_save_dialog() {
  const SaveChoices choices = _export->save_choices();
  // The save folder by its name; the whole path is the entry's tooltip.
  gchar* folder = g_path_get_basename(choices.save_dir.c_str());
  auto [dialog, entry] =
      _build_entry_dialog(_("Save scanned pages"), format_message(_("Enter a subfolder name inside “%1$s”"), folder),
                          today(), "save", _("Save"));
  g_free(folder);
  gtk_widget_set_tooltip_text(GTK_WIDGET(entry), choices.save_dir.c_str());
  auto* state = new SaveDialog{_export.get(), _lifeline.weak(), GObjectPtr<GtkEntry>::ref(entry)};

  // Close-set lists: the dialog with every option fits a 600 px high screen.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  // The entry moves into the box: keep it alive while it has no parent.
  g_object_ref(entry);
  alert_dialog_set_extra_child(dialog, box);
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(entry));
  g_object_unref(entry);

  GtkWidget* list = boxed_list(_("Format"));
  gtk_widget_set_name(list, "save-formats");
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    const SaveFormat format = kFormats[i].format;
    GtkWidget* row = boxed_row(list, _(kFormats[i].label));
    // One of a group: GTK 4.8 reads grouped check buttons as check boxes.
    // The row names it (its activatable widget is labelled by its title).
    auto* check = GTK_CHECK_BUTTON(g_object_new(GTK_TYPE_CHECK_BUTTON, "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO,
                                                nullptr));
    gtk_widget_set_name(GTK_WIDGET(check), (std::string("save-format-") + SAVE_FORMATS[static_cast<std::size_t>(format)]).c_str());
    if (i > 0) gtk_check_button_set_group(check, state->formats[0]);
    gtk_check_button_set_active(check, format == choices.format);
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), GTK_WIDGET(check));
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(check));
    state->formats[i] = check;
    if (format == SaveFormat::SearchablePdf && !choices.searchable) {
      gtk_widget_set_sensitive(row, FALSE);
      gtk_widget_set_tooltip_text(row, _("No text recognition language is installed"));
    }
  }
  gtk_box_append(GTK_BOX(box), list);

  // The options share one list (for the same reason).
  GtkWidget* options = boxed_list(_("Options"));
  state->archive_row = boxed_row(options, _("PDF/A for long-term archiving"));
  adw_action_row_set_subtitle(ADW_ACTION_ROW(state->archive_row), _("For the PDF formats; fonts and colours kept inside the file"));
  state->archive = GTK_SWITCH(gtk_switch_new());
  gtk_widget_set_name(GTK_WIDGET(state->archive), "save-pdfa");
  gtk_switch_set_active(state->archive, choices.archive);
  gtk_widget_set_valign(GTK_WIDGET(state->archive), GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(state->archive_row), GTK_WIDGET(state->archive));
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(state->archive_row), GTK_WIDGET(state->archive));
  gtk_widget_set_sensitive(state->archive_row, is_pdf(choices.format));
  for (GtkCheckButton* check : state->formats)
    g_signal_connect(check, "toggled", G_CALLBACK(&SaveDialog::format_toggled), state);
  gtk_box_append(GTK_BOX(box), options);

  if (choices.selected_only) {
    GtkWidget* row = boxed_row(options, _("Selected pages only"));
    state->selected_only = GTK_SWITCH(gtk_switch_new());
    gtk_widget_set_name(GTK_WIDGET(state->selected_only), "save-selected-only");
    gtk_widget_set_valign(GTK_WIDGET(state->selected_only), GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(state->selected_only));
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(state->selected_only));
  }

  g_signal_connect_data(dialog, "response", G_CALLBACK(&SaveDialog::respond), state, &SaveDialog::destroy,
                        GConnectFlags(0));
  _present_with_focus(dialog, entry);
}

void ScannerWindow::_build_save_progress() {
  if (_save_progress.revealer) return;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  gtk_widget_set_margin_top(box, 6);
  gtk_widget_set_margin_bottom(box, 6);
  _save_progress.bar = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_widget_set_name(GTK_WIDGET(_save_progress.bar), "save-progress");
  label_accessible(GTK_WIDGET(_save_progress.bar), _("Saving progress"));
  gtk_progress_bar_set_show_text(_save_progress.bar, TRUE);
  gtk_widget_set_hexpand(GTK_WIDGET(_save_progress.bar), TRUE);
  gtk_widget_set_valign(GTK_WIDGET(_save_progress.bar), GTK_ALIGN_CENTER);
  GtkWidget* cancel = gtk_button_new_with_label(_("Cancel"));
  gtk_widget_set_name(cancel, "save-cancel");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(cancel), "export.cancel-save");
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(_save_progress.bar));
  gtk_box_append(GTK_BOX(box), cancel);
  _save_progress.revealer = gtk_revealer_new();
  gtk_widget_set_name(_save_progress.revealer, "save-progress-revealer");
  gtk_revealer_set_child(GTK_REVEALER(_save_progress.revealer), box);
  gtk_box_insert_child_after(GTK_BOX(_right_pane), _save_progress.revealer, GTK_WIDGET(_stack));
}

void ScannerWindow::_show_save_progress(int written, int total) {
  _build_save_progress();
  const int left = std::max(0, total - written);
  gtk_progress_bar_set_fraction(_save_progress.bar, total > 0 ? static_cast<double>(written) / total : 0.0);
  const std::string text = format_message(ngettext("%1$d page left", "%1$d pages left", left), left);
  gtk_progress_bar_set_text(_save_progress.bar, text.c_str());
  gtk_revealer_set_reveal_child(GTK_REVEALER(_save_progress.revealer), _export->saving_pdf());
}

void ScannerWindow::_open_folder(const std::string& path) {
  GObjectPtr<GFile> folder(g_file_new_for_path(path.c_str()));
  char* uri = g_file_get_uri(folder.get());
  GObjectPtr<GdkAppLaunchContext> context(
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(_window))));
  // Asynchronous: finding and starting the file manager may take a while.
  g_app_info_launch_default_for_uri_async(
      uri, G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<ScannerWindow*, Handoff>> back(static_cast<std::pair<ScannerWindow*, Handoff>*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
        std::string message = format_message(_("Could not open the folder: %1$s"), error->message);
        g_error_free(error);
        back->second.post([window = back->first, message = std::move(message)] { window->_toast(message); });
      },
      new std::pair<ScannerWindow*, Handoff>(this, _lifeline.handoff()));
  g_free(uri);
}

void ScannerWindow::_bind_export() {
  _insert_actions(_export->actions());
  _export->save_asked.connect([this] { _show_save_dialog(); });
  _export->save_progress.connect([this](int written, int total) { _show_save_progress(written, total); });
  _export->state_changed.connect([this] {
    // A PDF save shows its progress while it runs; scanning waits for a save.
    if (_save_progress.revealer)
      gtk_revealer_set_reveal_child(GTK_REVEALER(_save_progress.revealer), _export->saving_pdf());
    _scan->hold(_export->saving());
  });
  // A close asked for during the save goes on, or not, with its end.
  _export->save_finished.connect([this](bool ok) { _session->save_finished(ok); });
  _export->print_asked.connect([this](const std::vector<PageSnapshot>& pages) { run_print_dialog(_window, pages); });
  _export->open_folder_asked.connect([this](const std::string& folder) { _open_folder(folder); });
  _export->page_turned.connect([this](int position) {
    if (position == _workspace.selected()) _refresh_preview();
  });
}

}  // namespace scanner
