// The window's side of the page commands and the clean-up: it composes the
// two controllers, shows what they say (preview, choice of pages, toasts)
// and answers their questions with dialogs.
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/controllers/cleanup_controller.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/page_bar.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

const char* const kCropKeysHelp =
    N_("Arrow keys move the crop selection, Shift with an arrow key moves its bottom-right corner, Ctrl makes the "
       "steps finer. Enter crops, Escape leaves crop mode.");

}  // namespace

void ScannerWindow::_add_page_commands() {
  _page = std::make_unique<PageController>(_workspace);
  _cleanup = std::make_unique<CleanupController>(_workspace);
  _insert_actions(_page->actions());
  _insert_actions(_cleanup->actions());
  auto show = [this](const ImagePtr& image) { _preview->set_image(image); };
  _page->preview.connect(show);
  _cleanup->preview.connect(show);
  _page->changed.connect([this] { _on_page_state(); });
  _page->crop_mode.connect([this](bool on) {
    if (on) {
      // Starts from a selection, so that the keys have something to move.
      _preview->begin_crop();
      gtk_widget_grab_focus(_preview->widget());
    } else {
      _preview->set_crop_mode(false);
    }
  });
  _page->crop_box.connect([this](const std::function<void(std::optional<Box>)>& answer) {
    answer(_preview->apply_crop());
  });
  _page->choose.connect([this](const std::vector<int>& pages) { _choose_pages(pages); });
  _page->ask.connect([this](const Question& q) { _ask(q); });
  _page->ask_text.connect([this](const TextQuestion& q) { _ask_text(q); });
  _cleanup->ask.connect([this](const Question& q) { _ask(q); });
  _cleanup->remove_pages.connect([this](const std::vector<int>& pages) { _page->remove(pages); });
}

void ScannerWindow::_on_page_state() {
  _cleanup->set_editing(_page->editing());
  if (!_preview) return;
  const bool page = _page->has_page();
  _preview->set_accessible_text(
      page ? format_message(_("Preview of %1$s"), batch().page(_workspace.selected()).name.c_str())
           : std::string(_("Page preview")),
      _page->cropping() ? _(kCropKeysHelp) : "");
  // The pane that held the focus may just have gone (the preview gives way
  // to the empty page without telling the window).
  _keep_focus();
}

void ScannerWindow::_show_selected_page() {
  if (!_page) return;
  _page->show();
}

void ScannerWindow::_choose_pages(const std::vector<int>& pages) {
  if (pages.empty()) {
    _pagelist->clear_selection();
    _on_page_selected(-1);
    return;
  }
  const int on_show = _workspace.selected();
  const PageId shown = batch().valid(on_show) ? batch().page(on_show).id : 0;
  // The grid keeps selected items selected through a move and says nothing:
  // the page on show may only have changed its place.
  _pagelist->select_all_of(pages);
  const std::vector<int> selected = _pagelist->get_selected_indices();
  const int lowest = selected.empty() ? -1 : selected.front();
  if (lowest >= 0 && batch().page(lowest).id == shown) {
    _workspace.select(lowest, selected);
  } else {
    _on_page_selected(lowest);
  }
}

void ScannerWindow::_ask(const Question& question) {
  AlertDialog* dialog = alert_dialog_new(_window, question.heading, question.body);
  alert_dialog_add_response(dialog, "cancel", _("Cancel"));
  alert_dialog_add_response(dialog, question.accept_id.c_str(), question.accept_label.c_str());
  alert_dialog_set_default_response(dialog, "cancel");
  alert_dialog_set_close_response(dialog, "cancel");
  alert_dialog_set_response_appearance(dialog, question.accept_id.c_str(), ADW_RESPONSE_DESTRUCTIVE);
  connect(dialog, "response", _lifeline.weak(),
          [accept = question.accept_id, answer = question.answer](AlertDialog*, const char* response) {
            answer(accept == (response ? response : ""));
          });
  alert_dialog_present(dialog);
}

void ScannerWindow::_ask_text(const TextQuestion& question) {
  auto [dialog, entry] = _build_entry_dialog(question.heading, question.body, question.text,
                                             question.accept_id.c_str(), question.accept_label.c_str());
  connect(dialog, "response", _lifeline.weak(),
          [accept = question.accept_id, answer = question.answer, entry = entry](AlertDialog*, const char* response) {
            if (accept == (response ? response : "")) answer(gtk_editable_get_text(GTK_EDITABLE(entry)));
          });
  _present_with_focus(dialog, entry);
}

std::pair<AlertDialog*, GtkEntry*> ScannerWindow::_build_entry_dialog(const std::string& heading,
                                                                      const std::string& body,
                                                                      const std::string& text,
                                                                      const char* accept_id,
                                                                      const char* accept_label) {
  AlertDialog* dialog = alert_dialog_new(_window, heading, body, GTK_ACCESSIBLE_ROLE_DIALOG);
  auto* entry = GTK_ENTRY(gtk_entry_new());
  gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
  gtk_entry_set_activates_default(entry, TRUE);
  // The dialog's body is the entry's prompt.
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, body.c_str(), -1);
  alert_dialog_set_extra_child(dialog, GTK_WIDGET(entry));
  alert_dialog_add_response(dialog, "cancel", _("Cancel"));
  alert_dialog_add_response(dialog, accept_id, accept_label);
  // Save and Rename are what the dialog is for.
  alert_dialog_set_response_appearance(dialog, accept_id, ADW_RESPONSE_SUGGESTED);
  alert_dialog_set_default_response(dialog, accept_id);
  alert_dialog_set_close_response(dialog, "cancel");
  return {dialog, entry};
}

void ScannerWindow::_present_with_focus(AlertDialog* dialog, GtkEntry* entry) {
  // Focus and cursor are set before the dialog shows, and nothing moves them
  // afterwards: keys typed as soon as it is up go to the entry, and a Tab
  // typed that early is not undone by a late grab.
  gtk_window_set_focus(GTK_WINDOW(dialog), GTK_WIDGET(entry));
  // Cursor after the last character, nothing selected.
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  alert_dialog_present(dialog);
}

}  // namespace scanner
