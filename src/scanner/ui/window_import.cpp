// Importing files: the file chooser, files dropped on the grid, and the
// progress bar with Cancel under the grid while an import runs.
#include <string>
#include <vector>

#include "scanner/base/i18n.h"
#include "scanner/controllers/import_controller.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

// Builds one chooser filter that accepts a file when either its MIME type or its name suffix
// matches one of those given. The vectors are taken by value so that callers can pass brace lists
// directly, as the "PDF documents" filter does.
GtkFileFilter* file_filter(const char* name, std::vector<const char*> mime_types, std::vector<const char*> suffixes) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (const char* type : mime_types) gtk_file_filter_add_mime_type(filter, type);
  // Suffixes too: without a MIME database (or for a portal) names decide.
  for (const char* suffix : suffixes) gtk_file_filter_add_suffix(filter, suffix);
  return filter;
}

}  // namespace

// Creates the import controller on the shared workspace and wires it to the window. Its actions
// join the window's, so the bar's "import.cancel" resolves. Its request for files opens the
// chooser. State and progress changes both redraw the bar. The pages it reports as imported become
// the grid's selection.
void ScannerWindow::_add_import() {
  _import = std::make_unique<ImportController>(_workspace);
  _insert_actions(_import->actions());
  _import->ask_files.connect(
      [this](const std::function<void(std::vector<std::string>)>& answer) { _ask_import_files(answer); });
  // Both signals lead to the same redraw, which reads busy state and progress afresh, so either
  // signal alone is enough to bring the bar up to date.
  _import->state_changed.connect([this] { _show_import_progress(); });
  _import->progress_changed.connect([this] { _show_import_progress(); });
  _import->imported.connect([this](const std::vector<int>& pages) { _choose_pages(pages); });
}

// Wraps the page grid in a vertical box with a hidden revealer below it. The revealer stays empty
// until the first import builds its bar in _show_import_progress. This also hands the grid its
// drop handlers.
GtkWidget* ScannerWindow::_with_import_bar(GtkWidget* grid) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(box, "left-pane");
  gtk_box_append(GTK_BOX(box), grid);

  _import_ui.revealer = gtk_revealer_new();
  gtk_widget_set_name(_import_ui.revealer, "import-bar");
  gtk_revealer_set_transition_type(GTK_REVEALER(_import_ui.revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
  gtk_widget_set_visible(_import_ui.revealer, FALSE);
  gtk_box_append(GTK_BOX(box), _import_ui.revealer);

  // Dropped files are imported ahead of page index `before`. The second callback tells the grid
  // whether the controller is free, and it is false while an import runs. Both callbacks reach
  // _import only when called, so the controller must exist by the time files are dropped.
  _pagelist->set_on_files([this](std::vector<std::string> paths, int before) { _import->import_files(paths, before); },
                          [this] { return !_import->busy(); });
  return box;
}

// Runs on every state or progress change. It returns at once until _with_import_bar has made the
// revealer. It builds the bar lazily, shows or hides the revealer along with busy, and while busy
// refreshes the text, the fraction and the accessible label.
void ScannerWindow::_show_import_progress() {
  if (!_import_ui.revealer) return;
  const bool busy = _import->busy();
  // Made on the first import: screen readers would find its Cancel even
  // while it is folded away.
  if (busy && !_import_ui.bar) {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_margin_start(bar, 6);
    gtk_widget_set_margin_end(bar, 6);
    gtk_widget_set_margin_top(bar, 6);
    gtk_widget_set_margin_bottom(bar, 6);
    _import_ui.bar = GTK_PROGRESS_BAR(gtk_progress_bar_new());
    gtk_widget_set_name(GTK_WIDGET(_import_ui.bar), "import-progress");
    gtk_progress_bar_set_show_text(_import_ui.bar, TRUE);
    gtk_progress_bar_set_ellipsize(_import_ui.bar, PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_set_hexpand(GTK_WIDGET(_import_ui.bar), TRUE);
    gtk_widget_set_valign(GTK_WIDGET(_import_ui.bar), GTK_ALIGN_CENTER);
    GtkWidget* cancel = gtk_button_new_with_label(_("Cancel"));
    gtk_widget_set_name(cancel, "import-cancel");
    gtk_widget_set_tooltip_text(cancel, _("Stop importing"));
    // Cancel triggers the controller's "import.cancel" action through the group inserted in
    // _add_import, so the button's sensitivity follows whether that action is enabled.
    gtk_actionable_set_action_name(GTK_ACTIONABLE(cancel), "import.cancel");
    _import_ui.cancel = cancel;
    gtk_box_append(GTK_BOX(bar), GTK_WIDGET(_import_ui.bar));
    gtk_box_append(GTK_BOX(bar), cancel);
    gtk_revealer_set_child(GTK_REVEALER(_import_ui.revealer), bar);
  }
  // Visibility and reveal both follow busy. When an import ends, the bar is hidden at once rather
  // than only folded.
  gtk_widget_set_visible(_import_ui.revealer, busy);
  gtk_revealer_set_reveal_child(GTK_REVEALER(_import_ui.revealer), busy);
  if (!busy) return;
  const ImportProgress& progress = _import->progress();
  // While cancelling, the text says so instead of the count, but the fraction keeps the last
  // progress the controller gave.
  const std::string text = _import->cancelling() ? std::string(_("Cancelling…")) : import_progress_text(progress);
  gtk_progress_bar_set_text(_import_ui.bar, text.c_str());
  gtk_progress_bar_set_fraction(_import_ui.bar, progress.fraction);
  // The same text becomes the accessible label, so a screen reader announces what the bar draws.
  gtk_accessible_update_property(GTK_ACCESSIBLE(_import_ui.bar), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

// Opens a modal native chooser for several files, with three filters and "Images and PDF
// documents" as the default. The response handler captures nothing, so the answer reaches it as
// object data on the chooser.
void ScannerWindow::_ask_import_files(const std::function<void(std::vector<std::string>)>& answer) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(_("Import"), _window, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                              _("_Import"), _("_Cancel"));
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, TRUE);
  const std::vector<const char*> image_types = {"image/png", "image/jpeg", "image/tiff"};
  const std::vector<const char*> image_suffixes = {"png", "jpg", "jpeg", "tif", "tiff"};
  std::vector<const char*> all_types = image_types, all_suffixes = image_suffixes;
  all_types.push_back("application/pdf");
  all_suffixes.push_back("pdf");
  GtkFileFilter* all = file_filter(_("Images and PDF documents"), all_types, all_suffixes);
  gtk_file_chooser_add_filter(files, all);
  gtk_file_chooser_add_filter(files, file_filter(_("PDF documents"), {"application/pdf"}, {"pdf"}));
  gtk_file_chooser_add_filter(files, file_filter(_("Images"), image_types, image_suffixes));
  gtk_file_chooser_set_filter(files, all);
  // `answer` is a reference that does not outlive this call, so it is copied to the heap. The
  // destroy notify deletes the copy when the chooser is finalized.
  auto* pending = new std::function<void(std::vector<std::string>)>(answer);
  g_object_set_data_full(G_OBJECT(chooser), "answer", pending,
                         [](gpointer p) { delete static_cast<std::function<void(std::vector<std::string>)>*>(p); });
  // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer) {
                     auto* reply = static_cast<std::function<void(std::vector<std::string>)>*>(
                         g_object_get_data(G_OBJECT(dialog), "answer"));
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GListModel* chosen = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                       // Files that have no local path, for which g_file_get_path returns null,
                       // are skipped. When none remain, or the dialog was not accepted, the answer
                       // is never called.
                       for (guint i = 0; i < g_list_model_get_n_items(chosen); ++i) {
                         GObjectPtr<GFile> file(G_FILE(g_list_model_get_item(chosen, i)));
                         if (char* path = g_file_get_path(file.get())) {
                           paths.push_back(path);
                           g_free(path);
                         }
                       }
                       // gtk_file_chooser_get_files returns a new reference, which is released
                       // here.
                       g_object_unref(chosen);
                     }
                     // The controller's answer checks that it is still there.
                     if (reply && !paths.empty()) (*reply)(std::move(paths));
                     // Dropping the reference taken by gtk_file_chooser_native_new lets the
                     // chooser go, and the stored answer copy goes with it.
                     gtk_native_dialog_destroy(dialog);
                     g_object_unref(dialog);
                   }),
                   nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace scanner
