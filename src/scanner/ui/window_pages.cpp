// Deleting and renaming pages, each confirmed in an alert dialog.
#include <algorithm>
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

bool is_space(gunichar c) { return g_unichar_isspace(c); }

// The text without leading and trailing white space (Unicode spaces too).
std::string trim(const std::string& text) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  while (begin < end && is_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !is_space(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

}  // namespace

void ScannerWindow::on_delete(GtkButton*) {
  std::vector<int> indices = _pagelist->get_selected_indices();
  if (indices.empty()) return;

  AlertDialog* dialog = nullptr;
  if (indices.size() == 1) {
    const int index = indices.front();
    const std::string name = _batch->valid(index) ? _batch->page(index).name : std::string();
    dialog = alert_dialog_new(_window, _("Delete document"), format_message(_("Remove %1$s from the batch?"), name.c_str()));
  } else {
    dialog = alert_dialog_new(_window, _("Delete documents"),
                              format_message(ngettext("Remove %1$zu selected page from the batch?", "Remove %1$zu selected pages from the batch?", indices.size()), indices.size()));
  }
  alert_dialog_add_response(dialog, "cancel", _("Cancel"));
  alert_dialog_add_response(dialog, "delete", _("Delete"));
  alert_dialog_set_default_response(dialog, "cancel");
  alert_dialog_set_close_response(dialog, "cancel");
  alert_dialog_set_response_appearance(dialog, "delete", ADW_RESPONSE_DESTRUCTIVE);
  on_response(dialog, _alive, [this, indices = std::move(indices)](AlertDialog* d, const char* response) {
    _delete_response(d, response, indices);
  });
  alert_dialog_present(dialog);
}

void ScannerWindow::_delete_response(AlertDialog*, const char* response, std::vector<int> indices) {
  if (g_strcmp0(response, "delete") != 0 || indices.empty()) return;
  std::sort(indices.begin(), indices.end());
  const int removed = _batch->remove(indices);
  _toast(format_message(ngettext("Deleted %1$d document", "Deleted %1$d documents", removed), removed));

  if (!_batch->empty()) {
    // The page that moved into the first deleted place, or the new last one.
    _pagelist->select(std::min(indices.front(), _batch->size() - 1));
    return;
  }
  _selected = -1;
  gtk_stack_set_visible_child_name(_stack, "empty");
  _preview->set_image(nullptr);
  _update_undo_sensitivity();
  _update_empty_page();
}

void ScannerWindow::_on_page_rename(int index) {
  if (!_batch->valid(index)) return;
  auto [dialog, entry] = _build_entry_dialog(_("Rename document"), _("Enter a new name for this page"),
                                             _batch->page(index).name, "rename", _("Rename"));
  on_response(dialog, _alive, [this, index, entry = entry](AlertDialog* d, const char* response) {
    _rename_response(d, response, index, entry);
  });
  _present_with_focus(dialog, entry);
}

std::pair<AlertDialog*, GtkEntry*> ScannerWindow::_build_entry_dialog(const std::string& heading,
                                                                      const std::string& body,
                                                                      const std::string& text,
                                                                      const char* accept_id,
                                                                      const char* accept_label) {
  AlertDialog* dialog = alert_dialog_new(_window, heading, body);
  auto* entry = GTK_ENTRY(gtk_entry_new());
  gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
  gtk_entry_set_activates_default(entry, TRUE);
  // The dialog's body is the entry's prompt.
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, body.c_str(), -1);
  alert_dialog_set_extra_child(dialog, GTK_WIDGET(entry));
  alert_dialog_add_response(dialog, "cancel", _("Cancel"));
  alert_dialog_add_response(dialog, accept_id, accept_label);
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

void ScannerWindow::_rename_response(AlertDialog*, const char* response, int index, GtkEntry* entry) {
  if (g_strcmp0(response, "rename") != 0) return;
  if (!_batch->valid(index)) return;
  std::string name = trim(gtk_editable_get_text(GTK_EDITABLE(entry)));
  if (name.empty()) name = _batch->page(index).name;
  _batch->rename(index, name);
  _update_edit_actions();  // the preview is named after the page
  _toast(format_message(_("Renamed to %1$s"), name.c_str()));
}

}  // namespace scanner
