#include "scanner/controllers/export_controller.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "scanner/base/i18n.h"
#include "scanner/base/worker.h"
#include "scanner/config/settings.h"
#include "scanner/controllers/export_messages.h"
#include "scanner/controllers/workspace.h"
#include "scanner/image/ops.h"
#include "scanner/image/thumbnail.h"
#include "scanner/ocr/recognizer.h"

namespace scanner {

namespace {

std::vector<int> all_positions(const Batch& batch) {
  std::vector<int> all(static_cast<std::size_t>(batch.size()));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return all;
}

std::vector<PageSnapshot> pick(const std::vector<PageSnapshot>& pages, const std::vector<int>& positions) {
  std::vector<PageSnapshot> out;
  out.reserve(positions.size());
  for (int i : positions) out.push_back(pages[static_cast<std::size_t>(i)]);
  return out;
}

const char* format_key(SaveFormat format) { return SAVE_FORMATS[static_cast<std::size_t>(format)]; }

SaveFormat format_of(const std::string& key) {
  for (std::size_t i = 0; i < SAVE_FORMATS.size(); ++i)
    if (key == SAVE_FORMATS[i]) return static_cast<SaveFormat>(i);
  return SaveFormat::Png;
}

}  // namespace

ExportController::ExportController(Workspace& workspace) : workspace_(workspace) {
  actions_.add("save", [this] {
    if (workspace_.batch->empty() || saving_) return;
    save_asked.emit();
  });
  actions_.add("print", [this] {
    std::vector<PageSnapshot> pages = print_pages();
    if (!pages.empty()) print_asked.emit(pages);
  });
  actions_.add("cancel-save", [this] { cancel_save(); });
  actions_.add("open-folder", [this] { open_folder(); });
  actions_.add("turn-upright", [this] { turn_upright(); });

  Batch::Observer observer;
  observer.items_changed = [this](int, int, int) {
    update_actions();
    sync_recognition();
  };
  observer.page_changed = [this](int) { sync_recognition(); };
  batch_observer_ = workspace_.batch->observe(std::move(observer));
  // The chosen format or language may have changed in Preferences.
  settings_connection_ = workspace_.settings_changed.connect([this] { sync_recognition(); });
  update_actions();
}

ExportController::~ExportController() {
  life_.cut();
  workspace_.batch->unobserve(batch_observer_);
  workspace_.settings_changed.disconnect(settings_connection_);
  // A running save goes on to its end on its own (it holds what it needs);
  // only its report is dropped.
}

// Saving and printing need pages, and wait for a running save or scan.
void ExportController::update_actions() {
  const bool available = !workspace_.batch->empty() && !saving_ && !scanning_;
  actions_.set_enabled("save", available);
  actions_.set_enabled("print", available);
  actions_.set_enabled("cancel-save", can_cancel());
  actions_.set_enabled("open-folder", !saved_folder_.empty());
  actions_.set_enabled("turn-upright", turn_offer_.has_value());
  state_changed.emit();
}

void ExportController::set_scanning(bool scanning) {
  if (scanning_ == scanning) return;
  scanning_ = scanning;
  update_actions();
}

// ---- rules ----

std::vector<int> ExportController::job_positions(const Batch& batch, const std::vector<int>& chosen,
                                                 bool chosen_only) {
  std::vector<int> positions = chosen_only ? chosen : std::vector<int>{};
  if (positions.empty()) positions = all_positions(batch);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::erase_if(positions, [&](int i) { return !batch.valid(i); });
  return positions;
}

std::vector<std::string> ExportController::drop_unreadable(const Batch& batch, std::vector<int>& positions) {
  std::vector<std::string> names;
  std::erase_if(positions, [&](int i) {
    if (!batch.unreadable(i)) return false;
    names.push_back(batch.page(i).name);
    return true;
  });
  return names;
}

ExportController::PdfTarget ExportController::pdf_target(const std::string& save_dir, const std::string& entry_text) {
  // "{folder name}.pdf" in the folder the name is typed into.
  std::string name = trim_space(entry_text);
  while (!name.empty() && name.back() == '/') name.pop_back();  // "Letters/" names the file too
  if (name.empty()) name = _("Scanned documents");
  const std::string target = save_target(save_dir, name);
  const std::size_t slash = target.find_last_of('/');
  PdfTarget out;
  out.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  out.title = target.substr(slash == std::string::npos ? 0 : slash + 1);
  return out;
}

std::string ExportController::text_language(const std::string& preferred) {
  return choose_language(installed_languages(), preferred);
}

// ---- saving ----

SaveChoices ExportController::save_choices() const {
  SaveChoices choices;
  choices.save_dir = workspace_.settings.save_dir;
  choices.searchable = !installed_languages().empty();
  choices.format = format_of(workspace_.settings.save_format);
  if (choices.format == SaveFormat::SearchablePdf && !choices.searchable) choices.format = SaveFormat::Pdf;
  choices.archive = workspace_.settings.pdf_archive;
  const std::size_t chosen = workspace_.chosen().size();
  choices.selected_only = chosen > 0 && chosen < static_cast<std::size_t>(workspace_.batch->size());
  return choices;
}

void ExportController::remember_choice(const SaveRequest& request) {
  Settings& settings = workspace_.settings;
  // The PDF/A choice belongs to the PDF formats: another format leaves it.
  const bool archive = is_pdf(request.format) ? request.archive : settings.pdf_archive;
  if (settings.save_format == format_key(request.format) && settings.pdf_archive == archive) return;
  settings.save_format = format_key(request.format);
  settings.pdf_archive = archive;
  try {
    scanner::save(settings);
  } catch (const std::exception&) {
    // Not remembered this time; the save itself goes on.
  }
  // Recognition starts or stops with the format.
  sync_recognition();
}

void ExportController::save(const SaveRequest& request) {
  const Batch& batch = *workspace_.batch;
  if (saving_ || batch.empty()) return;
  remember_choice(request);

  std::vector<int> positions = job_positions(batch, workspace_.chosen(), request.selected_only);
  // Only a save of every page leaves nothing for a later start to restore;
  // damaged pages, which no save can write, are left out and named (the
  // rest still clears the session).
  const std::optional<std::uint64_t> revision =
      positions.size() == static_cast<std::size_t>(batch.size()) ? std::optional(batch.revision()) : std::nullopt;
  left_out_ = drop_unreadable(batch, positions);
  // Images are immutable and shared: later edits and renames cannot reach this.
  std::vector<PageSnapshot> pages = pick(batch.snapshot(), positions);

  if (writes_page_files(request.format)) {
    PageFileOptions options;
    options.format = request.format == SaveFormat::Jpeg ? PageFileFormat::Jpeg : PageFileFormat::Png;
    options.jpeg_quality = workspace_.settings.jpeg_quality;
    start_pages(save_target(workspace_.settings.save_dir, request.name), std::move(pages), options, revision);
  } else {
    start_file(request, std::move(pages), revision);
  }
}

void ExportController::start_pages(const std::string& target, std::vector<PageSnapshot> pages, PageFileOptions options,
                                   std::optional<std::uint64_t> revision) {
  saving_ = true;
  one_file_ = false;
  save_folder_ = target;
  update_actions();
  workspace_.tell(_("Saving…"));
  run_in_thread("save", [handoff = life_.handoff(), this, write = write_pngs, target, pages = std::move(pages),
                          options, revision]() mutable {
    SaveResult result = write ? write(target, pages) : save_page_files(target, pages, options);
    pages.clear();  // let go of the images here, not on the main loop
    handoff.post([this, result = std::move(result), revision]() mutable { pages_finished(std::move(result), revision); });
  });
}

void ExportController::pages_finished(SaveResult result, std::optional<std::uint64_t> revision) {
  // A later save into the same folder does not write these pages again.
  for (const SavedPage& page : result.saved)
    workspace_.batch->record_saved(page.id, page.version, result.folder, page.file);
  // Everything is in files now: a later start has nothing to bring back.
  if (result.ok && revision) workspace_.batch->mark_saved(*revision);
  finish(result.ok, save_message(result));
}

void ExportController::start_file(const SaveRequest& request, std::vector<PageSnapshot> pages,
                                  std::optional<std::uint64_t> revision) {
  const bool searchable = request.format == SaveFormat::SearchablePdf;
  const bool tiff = request.format == SaveFormat::Tiff;
  const PdfTarget target = pdf_target(workspace_.settings.save_dir, request.name);
  std::string language;
  std::shared_ptr<RecognitionPool> recognition;
  if (searchable) {
    sync_recognition();  // the whole batch, so both cores start at once
    language = text_language(workspace_.settings.text_language);
    recognition = recognition_;
  } else {
    // Only a searchable PDF has a text layer, whatever words the pages keep.
    for (PageSnapshot& page : pages) page.text.reset();
  }

  PdfOptions pdf;
  pdf.images.jpeg_quality = workspace_.settings.jpeg_quality;
  pdf.images.lossless = workspace_.settings.lossless_images;
  pdf.title = target.title;
  pdf.created = std::time(nullptr);
  pdf.archive = request.archive;
  TiffOptions tiff_options;
  tiff_options.compression = workspace_.settings.lossless_images ? TiffCompression::Deflate : TiffCompression::Jpeg;
  tiff_options.jpeg_quality = workspace_.settings.jpeg_quality;

  saving_ = true;
  one_file_ = true;
  cancel_ = CancelToken();
  save_folder_ = target.folder;  // the save toast opens it
  update_actions();
  save_progress.emit(0, static_cast<int>(pages.size()));

  // The save thread: recognition results are waited for page by page while
  // the pages are encoded and written.
  run_in_thread(tiff ? "tiff-save" : "pdf-save", [handoff = life_.handoff(), this, folder = target.folder,
                                                   stem = safe_file_stem(target.title), pages = std::move(pages),
                                                   pdf = std::move(pdf), tiff, tiff_options,
                                                   recognition = std::move(recognition),
                                                   language = std::move(language), cancel = cancel_,
                                                   revision]() mutable {
    auto progress = [handoff, this](int written, int total) {
      handoff.post([this, written, total] { save_progress.emit(written, total); });
    };
    bool ok = false;
    std::string message;
    try {
      if (g_mkdir_with_parents(folder.c_str(), 0777) != 0) throw std::system_error(errno, std::generic_category());
      if (tiff) {
        const TiffHooks hooks{&cancel, progress};
        const std::string path = write_tiff_new(folder, stem, pages, tiff_options, hooks);
        message = pdf_saved_message(PdfResult{path, static_cast<int>(pages.size()), {}});
      } else {
        PdfHooks hooks;
        hooks.cancel = cancel;
        hooks.progress = progress;
        if (recognition && !language.empty()) {
          hooks.text = [&](std::size_t index) {
            std::optional<RecognitionResult> result = recognition->wait(pages[index], language, cancel);
            if (!result) return PageTextOutcome{nullptr, !cancel.cancelled()};
            return PageTextOutcome{result->text, result->text == nullptr};
          };
        }
        message = pdf_saved_message(write_pdf_new(folder, stem, pages, pdf, hooks));
      }
      ok = true;
    } catch (const PdfCancelled&) {
      message = save_cancelled_message();
    } catch (const TiffCancelled&) {
      message = save_cancelled_message();
    } catch (...) {
      message = save_failed_message(export_error_of(std::current_exception()));
    }
    pages.clear();  // let go of the images here, not on the main loop
    handoff.post([this, ok, message = std::move(message), revision]() mutable {
      file_finished(ok, std::move(message), revision);
    });
  });
}

void ExportController::file_finished(bool ok, std::string message, std::optional<std::uint64_t> revision) {
  if (ok && revision) workspace_.batch->mark_saved(*revision);
  finish(ok, std::move(message));
}

void ExportController::cancel_save() {
  if (!can_cancel()) return;
  cancel_.cancel();
  update_actions();
}

void ExportController::finish(bool ok, std::string message) {
  saving_ = false;
  one_file_ = false;
  message = with_left_out(std::move(message), std::exchange(left_out_, {}));
  if (ok) saved_folder_ = save_folder_;
  update_actions();
  if (ok) {
    // The toast leads on to the result: the folder in the file manager.
    workspace_.tell(Notice{std::move(message), _("Open Folder"), "export.open-folder"});
  } else {
    workspace_.tell(std::move(message));
  }
  save_finished.emit(ok);
}

void ExportController::open_folder() {
  if (!saved_folder_.empty()) open_folder_asked.emit(saved_folder_);
}

// ---- printing ----

std::vector<PageSnapshot> ExportController::print_pages() {
  const Batch& batch = *workspace_.batch;
  // Batch order, whatever order the selection was made in.
  std::vector<int> positions = job_positions(batch, workspace_.chosen(), true);
  // Damaged pages cannot be printed: named, and the others go on.
  const std::vector<std::string> left_out = drop_unreadable(batch, positions);
  if (!left_out.empty()) workspace_.tell(unreadable_pages_message(left_out));
  return pick(batch.snapshot(), positions);
}

// ---- recognition ----

void ExportController::sync_recognition() {
  const std::string language = text_language(workspace_.settings.text_language);
  const bool wanted = workspace_.settings.save_format == format_key(SaveFormat::SearchablePdf) && !language.empty();
  if (!wanted) {
    if (recognition_) recognition_->want({}, language);
    return;
  }
  if (!recognition_) {
    recognition_ = std::make_shared<RecognitionPool>();
    // Each result is kept with its page, so a restored batch is not read again.
    recognition_->set_on_result(
        [this, handoff = life_.handoff()] { handoff.post([this] { keep_recognised_text(); }); });
  }
  recognition_->want(workspace_.batch->snapshot(), language);
}

void ExportController::keep_recognised_text() {
  if (!recognition_) return;
  Batch& batch = *workspace_.batch;
  const std::string language = text_language(workspace_.settings.text_language);
  const std::vector<PageSnapshot> pages = batch.snapshot();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageSnapshot& page = pages[i];
    if (page.words_for(language)) continue;
    const std::optional<RecognitionResult> result = recognition_->result(page, language);
    if (!result || !result->text) continue;
    batch.set_text(page.id, KeptText{0, page.image->id(), page.contrast, page.dpi(), language, result->text});
    if (result->text->upright_turn != 0) offer_turn(static_cast<int>(i), result->text->upright_turn);
  }
}

void ExportController::offer_turn(int position, int degrees) {
  const Page& page = workspace_.batch->page(position);
  turn_offer_ = TurnOffer{page.id, page.image->id(), degrees};
  update_actions();
  workspace_.tell(Notice{turn_offer_message(position, degrees), _("Turn Page"), "export.turn-upright"});
}

void ExportController::turn_upright() {
  if (!turn_offer_) return;
  const TurnOffer offer = *turn_offer_;
  turn_offer_.reset();
  update_actions();
  Batch& batch = *workspace_.batch;
  // Only the very image that was read: an edit since then decides anew.
  const int position = batch.position_of(offer.page);
  if (position < 0 || batch.page(position).image->id() != offer.image) return;
  batch.with_image(offer.page, [this, offer, alive = life_.weak()](ImagePtr image) {
    if (!alive.lock()) return;
    Batch& batch = *workspace_.batch;
    const int at = batch.position_of(offer.page);
    if (!image || at < 0 || batch.page(at).image->id() != offer.image) return;
    ImagePtr upright;
    try {
      upright = offer.degrees == 90    ? rotate_cw(image)
                : offer.degrees == 270 ? rotate_ccw(image)
                                       : rotate_cw(rotate_cw(image));
    } catch (const std::bad_alloc&) {
      workspace_.tell(_("Not enough memory to rotate this page"));
      return;
    }
    batch.edit(at, upright);
    try {
      const ImagePtr shown = display_image(upright, batch.page(at).contrast);
      batch.set_thumbnail(at, thumbnail_image(shown, THUMBNAIL_WIDTH));
    } catch (const std::bad_alloc&) {
      // Turned; only its pictures are behind until it is shown again.
    }
    page_turned.emit(at);
  });
}

}  // namespace scanner
