// The rule that keeps the keyboard focus inside the window: when the widget
// holding it goes away or turns insensitive, the focus moves to the page.
#include <utility>

#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/controllers/cleanup_controller.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/window.h"

namespace scanner {

namespace {

// Whether `widget` can still take keys: sensitive, shown, and in `root`.
// A popover's content is left alone: the popover hands the focus back to
// its button as it closes.
bool lost_focus(GtkWidget* widget, GtkRoot* root) {
  if (gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER)) return false;
  return !gtk_widget_is_sensitive(widget) || !gtk_widget_is_visible(widget) || !gtk_widget_get_mapped(widget) ||
         gtk_widget_get_root(widget) != root;
}

}  // namespace

void ScannerWindow::_keep_focus() {
  if (_moving_focus || !gtk_widget_get_mapped(GTK_WIDGET(_window))) return;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(_window));
  if (focus && _preview && lost_focus(focus, GTK_ROOT(_window))) _focus_page(focus == _preview->widget());
}

void ScannerWindow::_on_focus_changed(GObject*, GParamSpec*) {
  GtkWidget* now = gtk_root_get_focus(GTK_ROOT(_window));
  GObjectPtr<GtkWidget> before(static_cast<GtkWidget*>(g_weak_ref_get(&_last_focus)));
  g_weak_ref_set(&_last_focus, now);
  const bool in_text = now && gtk_widget_get_ancestor(now, GTK_TYPE_EDITABLE);
  if (in_text != _text_has_focus) {
    _text_has_focus = in_text;
    _page->set_keys_free(!in_text);
    _cleanup->set_keys_free(!in_text);
  }
  if (_moving_focus || !before || before.get() == now || !gtk_widget_get_mapped(GTK_WIDGET(_window))) return;
  // Focus that moved because its widget can no longer hold it (turned
  // insensitive, hidden, or gone with a page) would otherwise land on
  // nothing, or on the paned, which eats the next Escape. At once: the
  // next key may already be waiting.
  if (lost_focus(before.get(), GTK_ROOT(_window))) _focus_page(before.get() == _preview->widget());
}

void ScannerWindow::_focus_page(bool from_preview) {
  _moving_focus = true;
  const bool preview_shown = g_strcmp0(gtk_stack_get_visible_child_name(_stack), "preview") == 0;
  if (preview_shown)
    gtk_widget_grab_focus(_preview->widget());
  else
    _pagelist->focus_selected();
  _moving_focus = false;
  g_weak_ref_set(&_last_focus, gtk_root_get_focus(GTK_ROOT(_window)));
  if (!from_preview || preview_shown) return;
  // Selecting a page passes through "nothing selected", which hides the
  // preview for a moment: when a page comes back before the main loop
  // turns, the preview takes its focus back (_on_page_selected).
  _preview_wants_focus = true;
  // Ahead of everything else waiting, so that the very next turn clears it.
  using Late = std::pair<ScannerWindow*, AliveWeak>;
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* late = static_cast<Late*>(data);
        if (late->second.lock()) late->first->_preview_wants_focus = false;
        return G_SOURCE_REMOVE;
      },
      new Late(this, _lifeline.weak()), [](gpointer data) { delete static_cast<Late*>(data); });
}

}  // namespace scanner
