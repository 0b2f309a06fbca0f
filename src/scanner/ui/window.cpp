// The window frame: widget tree, actions, command state, Escape, closing.
#include "scanner/ui/window.h"

#include "scanner/controllers/action_group.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/controllers/export_controller.h"
#include "scanner/controllers/import_controller.h"

#include <algorithm>
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/controllers/scan_controller.h"
#include "scanner/device/device_source.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/controllers/cleanup_controller.h"
#include "scanner/controllers/page_controller.h"
#include "scanner/ui/page_bar.h"
#include "scanner/ui/accels.h"
#include "scanner/ui/banner.h"
#include "scanner/ui/session_dialogs.h"

namespace scanner {

ScannerWindow* ScannerWindow::create(GtkApplication* app, bool mock, DeviceLister list_devices) {
  return new ScannerWindow(app, mock, std::move(list_devices));
}

ScannerWindow::ScannerWindow(GtkApplication* app, bool mock, DeviceLister list_devices) {
  _workspace.settings = load();
  // Scanning: SANE's scanners (or the mock one); the monitor lists through
  // `list_devices`. Its widgets are bound once built (_bind_scan).
  _scan = std::make_unique<ScanController>(_workspace, mock, device_source(mock),
                                           [list = std::move(list_devices), mock] { return list(mock); });
  _workspace.notices.connect([this](const Notice& notice) { _show_notice(notice); });
  _window = GTK_WINDOW(adw_application_window_new(app));
  gtk_window_set_title(_window, "Paperloom");
  gtk_window_set_default_size(_window, 1100, 720);
  // The C++ side lives exactly as long as the GtkWindow.
  g_object_weak_ref(
      G_OBJECT(_window), [](gpointer data, GObject*) { delete static_cast<ScannerWindow*>(data); }, this);

  // Saving, PDF and printing: the export controller's actions and signals.
  _export = std::make_unique<ExportController>(_workspace);
  _add_action("preferences", [this] { _show_preferences(); });
  _add_action("close", [this] { gtk_window_close(_window); });
  _add_page_commands();
  _add_import();

  _toasts = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
  gtk_widget_set_name(GTK_WIDGET(_toasts), "toasts");
  // Top down: a failure kept on show, what a running scan does, the pages.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(column, "content");
  _banner = std::make_unique<Banner>();
  gtk_box_append(GTK_BOX(column), _banner->widget());
  gtk_box_append(GTK_BOX(column), _build_scan_status());
  gtk_box_append(GTK_BOX(column), _build_content());
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), column);
  _announcer = announcer_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), _announcer);
  adw_toast_overlay_set_child(_toasts, overlay);

  GtkWidget* headerbar = _build_headerbar();
  _content = GTK_WIDGET(g_object_ref_sink(toolbar_view_new(headerbar, GTK_WIDGET(_toasts))));
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(_window), _content);

  _add_key_controller();
  gtk_application_window_set_help_overlay(GTK_APPLICATION_WINDOW(_window),
                                          GTK_SHORTCUTS_WINDOW(build_shortcuts_window()));
  g_weak_ref_init(&_last_focus, nullptr);
  _focus_handler = connect<&ScannerWindow::_on_focus_changed>(_window, "notify::focus-widget", this);

  _bind_scan();

  connect<&ScannerWindow::_on_destroy>(_window, "destroy", this);
  connect<&ScannerWindow::_on_close_request>(_window, "close-request", this);

  _update_scanner_status();
  // The grid keeps its selection on the pages it shows when pages go or
  // move, without reporting it: the chosen positions follow here (this
  // observer runs after the grid's).
  Batch::Observer follow;
  follow.items_changed = [this](int, int, int) {
    const std::vector<int> chosen = _pagelist->get_selected_indices();
    _workspace.select(chosen.empty() ? -1 : *std::min_element(chosen.begin(), chosen.end()), chosen);
  };
  _follow_selection = batch().observe(std::move(follow));
  _bind_export();
  _on_page_state();
  _update_empty_page();

  _scan->start();
  _add_session();
  _focus_start();
}

void ScannerWindow::_focus_start() {
  // While the batch is empty the keyboard belongs on Scan, once it can
  // scan; never on a menu button, where GTK's first Tab stop would put it.
  if (!batch().empty()) return;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(_window));
  GtkWidget* grid = _pagelist->grid();
  if (focus && focus != grid && !gtk_widget_is_ancestor(focus, grid)) return;
  auto* scan = _action_groups.count("scan") ? _action_groups["scan"] : nullptr;
  const bool can_scan = scan && g_action_group_get_action_enabled(scan, "start") && !_scan->busy();
  gtk_window_set_focus(_window, can_scan ? _scan_button : grid);
}

// Runs when the GtkWindow is disposed, after "destroy". The window has
// already let go of its content, which _content still holds: every widget
// below is alive here, and no handler into this object fires while the
// tree is torn down last.
ScannerWindow::~ScannerWindow() {
  _scan->stop();
  if (_current_toast) g_signal_handlers_disconnect_by_data(_current_toast.get(), this);
  _page_bar.reset();
  _cleanup.reset();
  _page.reset();
  _preview.reset();
  _pagelist.reset();
  _banner.reset();
  if (_device_model) g_object_unref(_device_model);
  if (_content) g_object_unref(_content);
  g_weak_ref_clear(&_last_focus);
}

void ScannerWindow::_add_action(const char* name, std::function<void()> run) {
  GObjectPtr<GSimpleAction> action(g_simple_action_new(name, nullptr));
  connect(action.get(), "activate", _lifeline.weak(), [run = std::move(run)](GSimpleAction*, GVariant*) { run(); });
  g_action_map_add_action(G_ACTION_MAP(_window), G_ACTION(action.get()));
}

void ScannerWindow::_insert_actions(const ActionGroup& actions) {
  gtk_widget_insert_action_group(GTK_WIDGET(_window), actions.prefix().c_str(), actions.group());
  _action_groups[actions.prefix()] = actions.group();
}

AdwToast* ScannerWindow::_toast(const std::string& message, const char* button, const char* action) {
  if (_toast_observer) _toast_observer(message);
  // A toast says nothing to a screen reader until it goes.
  announce(_announcer, message);
  // Toast titles are markup in libadwaita 1.2; names must show literally.
  const std::string title = markup_escape(message);
  const bool with_button = button && action;
  // The overlay queues toasts behind the one on show; news that old is
  // stale, so every toast replaces the one before at once. libadwaita 1.2
  // crashes when toasts are dismissed in quick succession (two starting to
  // hide within one frame, or one while others still slide away), so
  // while that could happen the toast on show takes the new text in place.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(_toasts));
  const gint64 frame = clock ? gdk_frame_clock_get_frame_counter(clock) : -1;
  const bool hiding = g_get_monotonic_time() < _toast_hidden_at;
  if (_current_toast && (frame < 0 || frame - _toast_frame < 2 || hiding)) {
    adw_toast_set_title(_current_toast.get(), title.c_str());
    adw_toast_set_button_label(_current_toast.get(), with_button ? button : nullptr);
    adw_toast_set_action_name(_current_toast.get(), with_button ? action : nullptr);
    return _current_toast.get();
  }
  // libadwaita's own timeout (5 s): long enough to read and to reach the button.
  GObjectPtr<AdwToast> toast(adw_toast_new(title.c_str()));
  if (with_button) {
    adw_toast_set_button_label(toast.get(), button);
    adw_toast_set_action_name(toast.get(), action);
  }
  // A toast gone by its timeout is no longer the one on show. Dismissed
  // by whatever means, it slides away for a while.
  g_signal_connect(toast.get(), "dismissed", G_CALLBACK(+[](AdwToast* gone, gpointer self) {
                     auto* window = static_cast<ScannerWindow*>(self);
                     if (window->_current_toast.get() == gone) window->_current_toast = {};
                     window->_toast_hidden_at = g_get_monotonic_time() + kToastHideTime;
                   }),
                   this);
  if (_current_toast) adw_toast_dismiss(_current_toast.get());
  _current_toast = toast;
  _toast_frame = frame;
  adw_toast_overlay_add_toast(_toasts, toast.release());
  name_toast_buttons(GTK_WIDGET(_toasts));
  return _current_toast.get();
}

void ScannerWindow::_show_notice(const Notice& notice) {
  const char* button = notice.button.empty() ? nullptr : notice.button.c_str();
  const char* action = notice.action.empty() ? nullptr : notice.action.c_str();
  if (notice.severity == Notice::Severity::Failure) {
    if (_toast_observer) _toast_observer(notice.text);
    _banner->show(notice.text, notice.button, notice.action);
    announce(_announcer, notice.text);
    return;
  }
  if (notice.severity == Notice::Severity::Recovery) _banner->dismiss();
  // A page's arrival renames the toast on show.
  if (notice.page_arrival)
    _page_toast_show(notice.text);
  else
    _toast(notice.text, button, action);
}

void ScannerWindow::_update_empty_page() {
  const char* title = _("No pages yet");
  const char* description = _("Press the Scan button to add pages");
  if (_scan->busy() && batch().empty()) {
    title = _("Scanning…");
    description = _("Pages show here as they arrive");
  } else if (!batch().empty()) {
    title = _("Select a page to preview it");
    description = "";
  } else if (_scan->devices_listed() && !_scan->device()) {
    title = _("No scanner found");
    description =
        _("Make sure the scanner is connected and switched on. The scanners that SANE can use are listed by "
          "<tt>scanimage -L</tt> in a terminal.");
  }
  adw_status_page_set_title(_empty_page, title);
  adw_status_page_set_description(_empty_page, description);
}

void ScannerWindow::_update_scanner_status() {
  // The drop-down shows the scanner once there is one to show.
  const bool listed = !_scan->devices().empty();
  gtk_label_set_text(_scanner_status, _scan->devices_loaded() ? _("No scanner") : _("Looking for scanners…"));
  gtk_widget_set_visible(GTK_WIDGET(_scanner_status), !listed);
}

void ScannerWindow::_on_page_selected(int index) {
  _workspace.select(index, _pagelist->get_selected_indices());
  batch().hold(index);
  _page->cancel_crop();
  if (batch().valid(index)) {
    gtk_stack_set_visible_child_name(_stack, "preview");
    _refresh_preview();
    if (_preview_wants_focus) gtk_widget_grab_focus(_preview->widget());
    _preview_wants_focus = false;
  } else {
    gtk_stack_set_visible_child_name(_stack, "empty");
    _preview->set_image(nullptr);
  }
  _update_empty_page();
}

void ScannerWindow::_refresh_preview() { _page->show(); }

gboolean ScannerWindow::_on_close_request(GtkWindow*) { return _session->request_close() ? TRUE : FALSE; }

void ScannerWindow::_on_destroy(GtkWidget*) {
  _scan->stop();
  // Late idle callbacks and worker results are dropped from here on.
  _lifeline.cut();
  // A running save ends on its own; its report and recognition's go with the controller.
  _export.reset();
  batch().unobserve(_follow_selection);
  // Widgets being torn down must not call back into the window.
  g_signal_handler_disconnect(_window, _focus_handler);
  g_signal_handlers_disconnect_by_data(_device_dropdown, this);
  g_signal_handlers_disconnect_by_data(_source_dropdown, this);
  _stop_pulse();
  if (_pagelist) {
    _pagelist->set_on_select(nullptr);
    _pagelist->set_on_rename(nullptr);
    _pagelist->set_on_move(nullptr);
    _pagelist->set_on_files(nullptr, nullptr);
  }
  // A running import stops; its late pages are dropped.
  _import.reset();
  if (_preview) _preview->set_on_crop_changed(nullptr);
  // Pending page work (a slider at rest, a turn on its worker) is dropped.
  if (_page_bar) _page_bar->detach();
  _page_bar.reset();
  _cleanup.reset();
  _page.reset();
  _session->shutdown();
}

gboolean ScannerWindow::_on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType) {
  // The window sees keys before its widgets do (a toast on show would take
  // Escape for itself), so it leaves alone what a focused widget needs.
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(_window));
  const bool enter = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
  if (enter && _page && _page->cropping() && focus == _preview->widget()) {
    _page->apply_crop();
    return TRUE;
  }
  if (keyval != GDK_KEY_Escape) return FALSE;
  // An open popover closes, and a focused split handle puts itself back.
  if (focus && (gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER) || GTK_IS_PANED(focus))) return FALSE;
  if (_page && _page->cropping()) {
    _page->cancel_crop();
  } else if (!_scan->cancel()) {
    _pagelist->clear_selection();
  }
  return TRUE;
}

void ScannerWindow::_add_key_controller() {
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  connect<&ScannerWindow::_on_key_pressed>(keys, "key-pressed", this);
  gtk_widget_add_controller(GTK_WIDGET(_window), keys);
}

GtkWidget* ScannerWindow::_build_content() {
  _paned = GTK_PANED(gtk_paned_new(GTK_ORIENTATION_HORIZONTAL));
  gtk_widget_set_name(GTK_WIDGET(_paned), "paned");
  gtk_paned_set_wide_handle(_paned, TRUE);
  gtk_paned_set_resize_start_child(_paned, TRUE);
  gtk_paned_set_resize_end_child(_paned, TRUE);
  gtk_paned_set_shrink_start_child(_paned, FALSE);
  // Neither side is ever cut: the window's minimum width is both sides'.
  gtk_paned_set_shrink_end_child(_paned, FALSE);

  connect<&ScannerWindow::_on_realize>(_window, "realize", this);

  _pagelist = std::make_unique<PageList>(_workspace.batch);
  _pagelist->set_on_select([this](int index) { _on_page_selected(index); });
  _pagelist->set_on_rename([this](int index) { _page->rename(index); });
  _pagelist->set_on_move([this](int page, int before) { _page->drop(page, before); });

  _build_preview();

  GtkWidget* pages = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(pages, "pages-pane");
  gtk_box_append(GTK_BOX(pages), _build_scanner_row());
  gtk_box_append(GTK_BOX(pages), _with_import_bar(_pagelist->widget()));
  gtk_paned_set_start_child(_paned, pages);
  gtk_paned_set_end_child(_paned, _right_pane);
  return GTK_WIDGET(_paned);
}

void ScannerWindow::_build_preview() {
  _right_pane = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(_right_pane, "right-pane");
  gtk_widget_set_vexpand(_right_pane, TRUE);

  _stack = GTK_STACK(gtk_stack_new());
  gtk_widget_set_name(GTK_WIDGET(_stack), "pages-or-empty");
  gtk_widget_set_vexpand(GTK_WIDGET(_stack), TRUE);

  GtkWidget* empty = adw_status_page_new();
  _empty_page = ADW_STATUS_PAGE(empty);
  gtk_widget_set_name(empty, "empty-page");
  adw_status_page_set_icon_name(_empty_page, "scanner-symbolic");
  gtk_stack_add_named(_stack, empty, "empty");

  _preview = std::make_unique<PreviewArea>();
  _preview->set_on_crop_changed([this] { _page->set_crop_selection(_preview->crop_selection().has_value()); });
  gtk_stack_add_named(_stack, _preview->widget(), "preview");
  gtk_stack_set_visible_child_name(_stack, "empty");

  gtk_box_append(GTK_BOX(_right_pane), GTK_WIDGET(_stack));
  _page_bar = std::make_unique<PageBar>(*_page, *_cleanup, *_preview);
  gtk_box_append(GTK_BOX(_right_pane), _page_bar->widget());
}

namespace {

// A header bar button for a window action, showing an icon and a label.
GtkWidget* action_button(const char* action, const char* css_class, const char* icon, const char* label) {
  GtkWidget* button = gtk_button_new();
  gtk_actionable_set_action_name(GTK_ACTIONABLE(button), action);
  if (css_class) gtk_widget_add_css_class(button, css_class);
  // Named by its content's label, which follows it when the button changes.
  GtkWidget* content = adw_button_content_new();
  adw_button_content_set_icon_name(ADW_BUTTON_CONTENT(content), icon);
  adw_button_content_set_label(ADW_BUTTON_CONTENT(content), label);
  gtk_button_set_child(GTK_BUTTON(button), content);
  return button;
}

}  // namespace

GtkWidget* ScannerWindow::_build_headerbar() {
  GtkWidget* headerbar = adw_header_bar_new();
  GtkWidget* title = adw_window_title_new("Paperloom", "");
  gtk_widget_set_name(title, "title");
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(headerbar), title);
  // The title stays in the middle of the window, whatever the buttons' widths.
  adw_header_bar_set_centering_policy(ADW_HEADER_BAR(headerbar), ADW_CENTERING_POLICY_STRICT);

  GtkWidget* scan = action_button("scan.start", "suggested-action", "scanner-symbolic", _("Scan"));
  gtk_widget_set_name(scan, "scan-button");
  _scan_button = scan;
  // One suggested action: Scan. Save is a plain button beside it.
  GtkWidget* save = action_button("export.save", nullptr, "document-save-symbolic", _("Save"));
  gtk_widget_set_name(save, "save-button");

  GMenu* menu = g_menu_new();
  GMenu* import_section = g_menu_new();
  g_menu_append(import_section, _("Import…"), "import.open");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(import_section));
  g_object_unref(import_section);
  GMenu* page_section = g_menu_new();
  g_menu_append(page_section, _("Rename…"), "page.rename");
  g_menu_append(page_section, _("Remove blank pages"), "cleanup.remove-blank-pages");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(page_section));
  g_object_unref(page_section);
  // Two or more chosen pages, else the whole batch.
  GMenu* arrange_section = g_menu_new();
  g_menu_append(arrange_section, _("Combine sides"), "page.combine-sides");
  g_menu_append(arrange_section, _("Combine sides (backs reversed)"), "page.combine-sides-reversed");
  g_menu_append(arrange_section, _("Reverse order"), "page.reverse-order");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(arrange_section));
  g_object_unref(arrange_section);
  GMenu* document_section = g_menu_new();
  g_menu_append(document_section, _("Start New Document Here"), "page.split-document");
  g_menu_append(document_section, _("Join with Previous Document"), "page.join-document");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(document_section));
  g_object_unref(document_section);
  GMenu* app_section = g_menu_new();
  g_menu_append(app_section, _("Preferences"), "win.preferences");
  g_menu_append(app_section, _("Keyboard Shortcuts"), "win.show-help-overlay");
  g_menu_append(app_section, _("About Paperloom"), "app.about");
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(app_section));
  g_object_unref(app_section);
  GtkWidget* menu_button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), G_MENU_MODEL(menu));
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(menu_button), TRUE);
  gtk_widget_set_tooltip_text(menu_button, _("Main Menu"));
  label_accessible(menu_button, _("Main Menu"));
  g_object_unref(menu);

  _print_button = gtk_button_new_from_icon_name("document-print-symbolic");
  gtk_widget_set_name(_print_button, "print-button");
  gtk_widget_set_tooltip_text(_print_button, _("Print selected pages"));
  label_accessible(_print_button, _("Print selected pages"));
  gtk_widget_set_name(_print_button, "print-button");
  gtk_actionable_set_action_name(GTK_ACTIONABLE(_print_button), "export.print");

  adw_header_bar_pack_start(ADW_HEADER_BAR(headerbar), scan);
  adw_header_bar_pack_start(ADW_HEADER_BAR(headerbar), save);
  adw_header_bar_pack_end(ADW_HEADER_BAR(headerbar), menu_button);
  adw_header_bar_pack_end(ADW_HEADER_BAR(headerbar), _print_button);
  return headerbar;
}

void ScannerWindow::_on_realize(GtkWidget*) {
  _lifeline.handoff().post([this] { _set_initial_split(); });
}

void ScannerWindow::_set_initial_split() {
  // Not laid out yet: a window manager maps the window later, and its width
  // is then not the default size (that includes the frame). Try again before
  // each frame until it is known.
  gtk_widget_add_tick_callback(
      GTK_WIDGET(_window),
      [](GtkWidget* window, GdkFrameClock*, gpointer paned) -> gboolean {
        const int width = gtk_widget_get_width(window);
        if (width <= 0) return G_SOURCE_CONTINUE;
        gtk_paned_set_position(GTK_PANED(paned), width / 2);
        return G_SOURCE_REMOVE;
      },
      _paned, nullptr);
}

}  // namespace scanner
