// Saving as a PDF document, optionally searchable: the save dialog's format
// and page choice, background recognition of the pages, the save thread with
// its progress bar and Cancel, and the end of the save.
#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <exception>
#include <system_error>
#include <thread>

#include "scanner/base/i18n.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/image/ops.h"
#include "scanner/ocr/recognition_pool.h"
#include "scanner/ocr/recognizer.h"
#include "scanner/export/pdf_export.h"
#include "scanner/ui/pagelist.h"
#include "scanner/ui/preview.h"
#include "scanner/image/thumbnail.h"
#include "scanner/controllers/scan_controller.h"
#include "scanner/ui/window.h"

namespace scanner {

// Labels of the save dialog's formats, in the order of SAVE_FORMATS.
inline constexpr std::array<const char*, 3> kFormatLabels = {N_("PNG images"), N_("PDF document"),
                                                              N_("Searchable PDF (text recognition)")};

namespace {

// Key under which the save dialog carries its SaveOptions. _chosen_save_format and _chosen_pages
// read the options back through it.
constexpr const char* kOptionsKey = "paperloom-save-options";

// The save dialog's own choices, kept on the dialog.
struct SaveOptions {
  // One check button per format, in SAVE_FORMATS order. Element 0 leads the radio group.
  std::array<GtkCheckButton*, 3> formats{};
  GtkSwitch* selected_only = nullptr;  // null when no page is selected
};

// A searchable PDF needs at least one installed recognition language.
bool searchable_available() { return !installed_languages().empty(); }

// A remembered format that matches none of SAVE_FORMATS, including an empty one, falls back to
// index 0.
int format_index(const std::string& format) {
  for (std::size_t i = 0; i < SAVE_FORMATS.size(); ++i)
    if (format == SAVE_FORMATS[i]) return static_cast<int>(i);
  return 0;
}

// Markup is off, so a translated title containing "&" or "<" shows exactly as written.
GtkWidget* boxed_row(GtkWidget* list, const char* title) {
  GtkWidget* row = adw_action_row_new();
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  gtk_list_box_append(GTK_LIST_BOX(list), row);
  return row;
}

// "Saved 12 pages to …", and which pages lost their text.
std::string pdf_saved_message(const PdfResult& result) {
  // With 12 pages saved and pages 3 and 7 failing, this reads "Saved 12 pages to … — text
  // recognition failed on 2 pages". With a single failure, the page itself is named, converted
  // from its 0-based index to a 1-based number.
  const int pages = result.pages;
  std::string message =
      format_message(ngettext("Saved %1$d page to %2$s", "Saved %1$d pages to %2$s", pages), pages, result.path.c_str());
  const auto& failed = result.pages_without_text;
  const int count = static_cast<int>(failed.size());
  if (count == 1) {
    message += format_message(_(" — text recognition failed on page %1$d"), failed.front() + 1);
  } else if (count > 1) {
    message += format_message(
        ngettext(" — text recognition failed on %1$d page", " — text recognition failed on %1$d pages", count), count);
  }
  return message;
}

// Declared here so that _save_as_pdf can start the thread; the definition follows that method.
void pdf_save_worker(WindowRef ref, std::string folder, std::string stem, std::vector<PdfPage> snapshot,
                     PdfOptions options, std::shared_ptr<RecognitionPool> recognition,
                     std::vector<RecognitionJob> jobs, std::shared_ptr<std::atomic<bool>> cancelled,
                     std::optional<std::uint64_t> revision);

}  // namespace

// Replaces the dialog's extra child, the entry from _build_entry_dialog, with a box. The box holds
// that entry, the three format radios and, when only part of the batch is selected, a "Selected
// pages only" switch. The SaveOptions belong to the dialog as object data and are deleted along
// with it.
void ScannerWindow::_add_save_options(AlertDialog* dialog, GtkEntry* entry) {
  auto* options = new SaveOptions;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  // The entry moves into the box: keep it alive while it has no parent.
  g_object_ref(entry);
  alert_dialog_set_extra_child(dialog, box);
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(entry));
  // The box now holds the entry, so the extra reference taken above is dropped.
  g_object_unref(entry);

  GtkWidget* list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
  gtk_widget_add_css_class(list, "boxed-list");
  const bool searchable = searchable_available();
  int chosen = format_index(_settings.save_format);
  // A remembered searchable format with no language installed starts as plain PDF, so the active
  // radio is never the disabled row.
  if (chosen == 2 && !searchable) chosen = 1;
  for (std::size_t i = 0; i < kFormatLabels.size(); ++i) {
    GtkWidget* row = boxed_row(list, _(kFormatLabels[i]));
    auto* check = GTK_CHECK_BUTTON(gtk_check_button_new());
    // Joining the first button's group turns the three into radio buttons, with only one active at
    // a time.
    if (i > 0) gtk_check_button_set_group(check, options->formats[0]);
    gtk_check_button_set_active(check, static_cast<int>(i) == chosen);
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), GTK_WIDGET(check));
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(check));
    options->formats[i] = check;
    // The row is disabled rather than left out, so every radio keeps its index in SAVE_FORMATS.
    if (i == 2 && !searchable) {
      gtk_widget_set_sensitive(row, FALSE);
      gtk_widget_set_tooltip_text(row, _("No text recognition language is installed"));
    }
  }
  gtk_box_append(GTK_BOX(box), list);

  const std::size_t selected = _pagelist->get_selected_indices().size();
  // The switch appears only for a proper subset. With 3 of 10 pages selected it is shown. With
  // none or all 10 selected it would change nothing, so selected_only stays null.
  if (selected > 0 && selected < static_cast<std::size_t>(_batch->size())) {
    GtkWidget* pick = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(pick), GTK_SELECTION_NONE);
    gtk_widget_add_css_class(pick, "boxed-list");
    GtkWidget* row = boxed_row(pick, _("Selected pages only"));
    options->selected_only = GTK_SWITCH(gtk_switch_new());
    gtk_widget_set_valign(GTK_WIDGET(options->selected_only), GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(options->selected_only));
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(options->selected_only));
    gtk_box_append(GTK_BOX(box), pick);
  }
  g_object_set_data_full(G_OBJECT(dialog), kOptionsKey, options,
                         [](gpointer data) { delete static_cast<SaveOptions*>(data); });
}

// Returns the format of the first active radio. It falls back to the first format when the dialog
// carries no options or no radio is active.
std::string ScannerWindow::_chosen_save_format(AlertDialog* dialog) const {
  auto* options = static_cast<SaveOptions*>(g_object_get_data(G_OBJECT(dialog), kOptionsKey));
  if (options)
    for (std::size_t i = 0; i < options->formats.size(); ++i)
      if (gtk_check_button_get_active(options->formats[i])) return SAVE_FORMATS[i];
  return SAVE_FORMATS[0];
}

// Uses the selected indices when the switch exists, is on and something is selected; otherwise
// every page. Sorting makes the document follow batch order, and indices the batch no longer holds
// are dropped.
std::vector<int> ScannerWindow::_chosen_pages(AlertDialog* dialog) const {
  auto* options = static_cast<SaveOptions*>(g_object_get_data(G_OBJECT(dialog), kOptionsKey));
  std::vector<int> indices;
  if (options && options->selected_only && gtk_switch_get_active(options->selected_only))
    indices = _pagelist->get_selected_indices();
  if (indices.empty())
    for (int i = 0; i < _batch->size(); ++i) indices.push_back(i);
  std::sort(indices.begin(), indices.end());
  indices.erase(std::remove_if(indices.begin(), indices.end(), [&](int i) { return !_batch->valid(i); }),
                indices.end());
  return indices;
}

// Writes the settings only when the format actually changed.
void ScannerWindow::_remember_save_format(const std::string& format) {
  if (_settings.save_format == format) return;
  _settings.save_format = format;
  try {
    save(_settings);
  } catch (const std::exception&) {
    // Not remembered this time; the save itself goes on.
  }
}

// A page with no recorded resolution (zero or less) is treated as ASSUMED_RESOLUTION.
int ScannerWindow::_page_resolution(const Page& page) const {
  return page.resolution > 0 ? page.resolution : ASSUMED_RESOLUTION;
}

// An empty result here turns recognition off in _sync_recognition.
std::string ScannerWindow::_text_language() const {
  return choose_language(installed_languages(), _settings.text_language);
}

// Builds one job per index, in the order given, so that in _save_as_pdf jobs[k] belongs to the
// k-th snapshot page. Kept words are reused only while the image, contrast, resolution and
// language all still match. A change to any of them leaves `known` null and the page is read
// again.
std::vector<RecognitionJob> ScannerWindow::_recognition_jobs(const std::vector<int>& indices) const {
  const std::string language = _text_language();
  std::vector<RecognitionJob> jobs;
  for (int i : indices) {
    const Page& page = _batch->page(i);
    RecognitionJob job{page.image, page.contrast, _page_resolution(page), language, nullptr};
    // Words kept with the batch from an earlier run or result.
    if (const KeptTextPtr& text = page.text; text && text->image == page.image->id() &&
                                             text->contrast == page.contrast &&
                                             text->resolution == job.resolution && text->language == language)
      job.known = text->words;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Runs on the main loop after each pool result. It stores every newly finished text with its page,
// so the next _recognition_jobs call marks that page known and this loop skips it from then on.
void ScannerWindow::_keep_recognised_text() {
  if (!_recognition) return;
  std::vector<int> all(static_cast<std::size_t>(_batch->size()));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  const std::vector<RecognitionJob> jobs = _recognition_jobs(all);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const RecognitionJob& job = jobs[i];
    if (job.known) continue;
    const std::optional<RecognitionResult> result = _recognition->result(job);
    if (!result || !result->text) continue;
    // Stored by page id rather than position, so the text stays with its page through moves.
    _batch->set_text(_batch->page(all[i]).id,
                     KeptText{0, job.image->id(), job.contrast, job.resolution, job.language, result->text});
    // A page that recognition found turned gets a toast offering to set it upright.
    if (result->text->upright_turn != 0) _offer_turn(all[i], result->text->upright_turn);
  }
}

// Holds one offer at a time, so a later offer replaces an earlier one. It records the page id and
// image id so the action can tell whether the page changed in the meantime.
void ScannerWindow::_offer_turn(int position, int degrees) {
  const Page& page = _batch->page(position);
  _turn_offer = TurnOffer{page.id, page.image->id(), degrees};
  // 180 degrees reads as upside down; 90 and 270 both read as sideways.
  const std::string message = degrees == 180 ? format_message(_("Page %1$d is upside down"), position + 1)
                                             : format_message(_("Page %1$d lies sideways"), position + 1);
  _toast(message, _("Turn Page"), "win.turn-upright");
}

// The action behind the toast's button. The offer is consumed first, so a second activation does
// nothing. The image arrives through with_image, whose callback checks again that the window is
// alive and the page still holds the same image.
void ScannerWindow::_on_turn_upright(GSimpleAction*, GVariant*) {
  if (!_turn_offer) return;
  const TurnOffer offer = *_turn_offer;
  _turn_offer.reset();
  // Only the very image that was read: an edit since then decides anew.
  const int position = _batch->position_of(offer.page);
  if (position < 0 || _batch->page(position).image->id() != offer.image) return;
  _batch->with_image(offer.page, [this, offer, alive = AliveWeak(_alive)](ImagePtr image) {
    if (!alive.lock()) return;
    const int at = _batch->position_of(offer.page);
    if (!image || at < 0 || _batch->page(at).image->id() != offer.image) return;
    ImagePtr upright;
    try {
      // 90 turns clockwise, 270 counter-clockwise, and any other value (180) turns clockwise
      // twice.
      upright = offer.degrees == 90    ? rotate_cw(image)
                : offer.degrees == 270 ? rotate_ccw(image)
                                       : rotate_cw(rotate_cw(image));
    } catch (const std::bad_alloc&) {
      _toast(_("Not enough memory to rotate this page"));
      return;
    }
    // The edit gives the page a new image, so its kept text no longer matches. The
    // _sync_recognition call at the end therefore queues the upright image to be read again.
    _batch->edit(at, upright);
    try {
      const ImagePtr shown = display_image(upright, _batch->page(at).contrast);
      _batch->set_thumbnail(at, thumbnail_image(shown, THUMB_WIDTH));
      if (at == _selected) _preview->set_image(shown);
    } catch (const std::bad_alloc&) {
      // Turned; only its pictures are behind until it is shown again.
    }
    _update_undo_sensitivity();
    _sync_recognition();
  });
}

// Keeps the pool's wanted jobs in line with the settings. Jobs are wanted only while searchable
// PDF is the remembered format and a language is available; otherwise an existing pool is told to
// want nothing but is kept. The pool is made lazily, and its result callback posts
// _keep_recognised_text to the window.
void ScannerWindow::_sync_recognition() {
  const bool wanted = _settings.save_format == SAVE_FORMATS[2] && !_text_language().empty();
  if (!wanted) {
    if (_recognition) _recognition->want({});
    return;
  }
  if (!_recognition) {
    _recognition = std::make_shared<RecognitionPool>();
    // Each result is kept with its page, so a restored batch is not read again.
    _recognition->set_on_result(
        [ref = _ref()] { ref.post([](ScannerWindow& window) { window._keep_recognised_text(); }); });
  }
  std::vector<int> all(static_cast<std::size_t>(_batch->size()));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  _recognition->want(_recognition_jobs(all));
}

// Built on the first PDF save and inserted into the right pane just after the stack; later saves
// reuse it.
void ScannerWindow::_build_pdf_progress() {
  if (_pdf_ui) return;
  _pdf_ui = std::make_shared<PdfSaveUi>();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  gtk_widget_set_margin_top(box, 6);
  gtk_widget_set_margin_bottom(box, 6);
  _pdf_ui->bar = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_progress_bar_set_show_text(_pdf_ui->bar, TRUE);
  gtk_widget_set_hexpand(GTK_WIDGET(_pdf_ui->bar), TRUE);
  gtk_widget_set_valign(GTK_WIDGET(_pdf_ui->bar), GTK_ALIGN_CENTER);
  _pdf_ui->cancel = gtk_button_new_with_label(_("Cancel"));
  connect<&ScannerWindow::_on_cancel_pdf_save>(_pdf_ui->cancel, "clicked", this);
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(_pdf_ui->bar));
  gtk_box_append(GTK_BOX(box), _pdf_ui->cancel);
  _pdf_ui->revealer = gtk_revealer_new();
  gtk_revealer_set_child(GTK_REVEALER(_pdf_ui->revealer), box);
  gtk_box_insert_child_after(GTK_BOX(_right_pane), _pdf_ui->revealer, GTK_WIDGET(_stack));
}

// Returns false for the first format, leaving that case to the caller. For PDF it works out the
// folder and title, snapshots the pages, lines up recognition, disables save, print and scanning,
// shows the progress bar and starts the detached worker. The worker gets copies or shared pointers
// and reaches the window only through ref.post.
bool ScannerWindow::_save_as_pdf(AlertDialog* dialog, GtkEntry* entry) {
  const std::string format = _chosen_save_format(dialog);
  _remember_save_format(format);
  if (format == SAVE_FORMATS[0]) return false;
  const bool searchable = format == SAVE_FORMATS[2];

  // "{folder name}.pdf" in the folder the name is typed into.
  std::string name = trim_space(gtk_editable_get_text(GTK_EDITABLE(entry)));
  while (!name.empty() && name.back() == '/') name.pop_back();  // "Letters/" names the file too
  if (name.empty()) name = _("Scanned documents");
  const std::string target = save_target(_settings.save_dir, name);
  const std::size_t slash = target.find_last_of('/');
  // Target "/docs/Letters" gives folder "/docs" and title "Letters"; "/Letters" gives "/"; a bare
  // "Letters" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string title = target.substr(slash == std::string::npos ? 0 : slash + 1);

  std::vector<int> indices = _chosen_pages(dialog);
  // Damaged pages are left out and named; the rest still clears the session.
  const bool every_page = indices.size() == static_cast<std::size_t>(_batch->size());
  // drop_unreadable prunes the unreadable pages from indices. Its message is kept on the window,
  // and every_page was counted before the pruning.
  _left_out_message = drop_unreadable(*_batch, indices);
  std::vector<PdfPage> snapshot;
  for (int i : indices) {
    const Page& page = _batch->page(i);
    snapshot.push_back({page.image, page.contrast, _page_resolution(page), nullptr, page.name});
  }
  // A document of every page leaves nothing for a later start to restore.
  const std::optional<std::uint64_t> revision = every_page ? std::optional(_batch->revision()) : std::nullopt;
  std::vector<RecognitionJob> jobs;
  if (searchable) {
    _sync_recognition();  // the whole batch, so both cores start at once
    jobs = _recognition_jobs(indices);
  }

  PdfOptions options;
  options.images.jpeg_quality = _settings.jpeg_quality;
  options.images.lossless = _settings.lossless_images;
  options.title = title;
  options.created = std::time(nullptr);

  // Save and print stay disabled and scanning stays held while the worker runs, so no second save
  // or print starts on top of this one.
  _saving = true;
  _save_folder = folder;  // the save toast opens it
  g_simple_action_set_enabled(_act_save, FALSE);
  g_simple_action_set_enabled(_act_print, FALSE);
  _scan->hold(true);
  _build_pdf_progress();
  // A fresh flag for each save, so a Cancel from an earlier save cannot stop this one. The worker
  // holds its own shared copy.
  _pdf_ui->cancelled = std::make_shared<std::atomic<bool>>(false);
  // Shows the full count as left before the first page is written.
  _pdf_progress(0, static_cast<int>(snapshot.size()));
  gtk_widget_set_sensitive(_pdf_ui->cancel, TRUE);
  gtk_revealer_set_reveal_child(GTK_REVEALER(_pdf_ui->revealer), TRUE);

  // `_recognition` may be null when the format is not searchable. `jobs` is then empty, and the
  // worker never sets the text hook that uses it.
  std::thread(pdf_save_worker, _ref(), folder, safe_file_stem(title), std::move(snapshot), std::move(options),
              _recognition, std::move(jobs), _pdf_ui->cancelled, revision)
      .detach();
  return true;
}

namespace {

// The save thread: recognition results are waited for page by page while
// the pages are encoded and written.
void pdf_save_worker(WindowRef ref, std::string folder, std::string stem, std::vector<PdfPage> snapshot,
                     PdfOptions options, std::shared_ptr<RecognitionPool> recognition,
                     std::vector<RecognitionJob> jobs, std::shared_ptr<std::atomic<bool>> cancelled,
                     std::optional<std::uint64_t> revision) {
  // hooks.cancel points into the shared flag, which the `cancelled` parameter keeps alive for the
  // whole write.
  PdfHooks hooks;
  hooks.cancel = cancelled.get();
  hooks.progress = [ref](int written, int total) {
    ref.post([written, total](ScannerWindow& window) { window._pdf_progress(written, total); });
  };
  if (!jobs.empty()) {
    // Captures by reference, which holds because the hooks are used only inside this call. For
    // each page it waits on the pool. The second value is true when the page should count as
    // lacking text: no result without a cancel, or a result with no text. A wait cut short by
    // Cancel does not count.
    hooks.text = [&](std::size_t index) {
      std::optional<RecognitionResult> result = recognition->wait(jobs[index], *cancelled);
      if (!result) return PageTextOutcome{nullptr, !cancelled->load()};
      return PageTextOutcome{result->text, result->text == nullptr};
    };
  }
  bool ok = false;
  std::string message;
  try {
    // The mode is reduced by the process umask. A failure becomes a system_error, which is
    // reported with its errno text below.
    if (g_mkdir_with_parents(folder.c_str(), 0777) != 0) throw std::system_error(errno, std::generic_category());
    const PdfResult result = write_pdf_new(folder, stem, snapshot, options, hooks);
    ok = true;
    message = pdf_saved_message(result);
  } catch (const PdfCancelled&) {
    message = _("Save cancelled");
  } catch (const std::system_error& e) {
    message = format_message(_("Save failed — %1$s"), e.code().message().c_str());
  } catch (const std::exception& e) {
    message = format_message(_("Save failed — %1$s"), e.what());
  }
  snapshot.clear();  // let go of the images here, not on the main loop
  jobs.clear();
  // The revision travels back unchanged, and it is set only when every page was included.
  ref.post([ok, message = std::move(message), revision](ScannerWindow& window) mutable {
    window._pdf_save_done(ok, std::move(message), revision);
  });
}

}  // namespace

// With 3 of 10 written, the fraction is 0.3 and the text says "7 pages left". A total of 0 gives
// fraction 0 instead of dividing by zero.
void ScannerWindow::_pdf_progress(int written, int total) {
  if (!_pdf_ui) return;
  const int left = std::max(0, total - written);
  gtk_progress_bar_set_fraction(_pdf_ui->bar, total > 0 ? static_cast<double>(written) / total : 0.0);
  const std::string text = format_message(ngettext("%1$d page left", "%1$d pages left", left), left);
  gtk_progress_bar_set_text(_pdf_ui->bar, text.c_str());
}

// Only raises the flag. The worker sees it through hooks.cancel and the recognition wait. The
// button is greyed so a second press does nothing, and the bar stays until _pdf_save_done.
void ScannerWindow::_on_cancel_pdf_save(GtkButton*) {
  if (!_pdf_ui || !_pdf_ui->cancelled) return;
  *_pdf_ui->cancelled = true;
  gtk_widget_set_sensitive(_pdf_ui->cancel, FALSE);
}

// The batch is marked saved only on success, and only when the save covered every page. It uses
// the revision taken when the save began.
void ScannerWindow::_pdf_save_done(bool ok, std::string message, std::optional<std::uint64_t> revision) {
  if (_pdf_ui) gtk_revealer_set_reveal_child(GTK_REVEALER(_pdf_ui->revealer), FALSE);
  if (ok && revision) _batch->mark_saved(*revision);
  // After a cancel, as after a failure, a held-back close does not happen:
  // the pages have not reached the disk.
  _save_done(ok, std::move(message));
}

}  // namespace scanner
