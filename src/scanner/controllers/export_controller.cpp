#include "scanner/controllers/export_controller.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "scanner/base/i18n.h"
#include "scanner/base/worker.h"
#include "scanner/config/settings.h"
#include "scanner/controllers/export_messages.h"
#include "scanner/controllers/workspace.h"
#include "scanner/export/document_files.h"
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
  scan_connection_ = workspace_.scan_run_ended.connect([this](int added) {
    if (added > 0 && workspace_.settings.save_after_scan) save_after_scan();
  });
  update_actions();
}

ExportController::~ExportController() {
  life_.cut();
  workspace_.batch->unobserve(batch_observer_);
  workspace_.settings_changed.disconnect(settings_connection_);
  workspace_.scan_run_ended.disconnect(scan_connection_);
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

  Destination where;
  if (writes_page_files(request.format)) {
    // The typed name is the folder of the pages, as it always was; its
    // last part is the template's {name}.
    if (trim_space(request.name).empty()) {
      where = Destination{workspace_.settings.save_dir, "", true};
    } else {
      const PdfTarget target = pdf_target(workspace_.settings.save_dir, request.name);
      where = Destination{target.folder, target.title, false};
    }
  } else {
    const PdfTarget target = pdf_target(workspace_.settings.save_dir, request.name);
    where = Destination{target.folder, target.title, false};
  }
  start(request.format, request.archive, where, positions, revision);
}

void ExportController::save_after_scan() {
  const Batch& batch = *workspace_.batch;
  if (batch.empty()) return;
  if (saving_) {
    workspace_.tell(_("Not saved after the scan: another save is still running"));
    return;
  }
  SaveChoices choices = save_choices();
  const std::vector<int> positions = all_positions(batch);
  char date[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);  // what the save dialog offers as the name
  start(choices.format, choices.archive, Destination{workspace_.settings.save_dir, date, false}, positions, batch.revision());
}

void ExportController::start(SaveFormat format, bool archive, const Destination& where, const std::vector<int>& chosen,
                             std::optional<std::uint64_t> revision) {
  std::vector<int> positions = chosen;
  left_out_ = drop_unreadable(*workspace_.batch, positions);
  // Images are immutable and shared: later edits and renames cannot reach this.
  std::vector<PageSnapshot> pages = pick(workspace_.batch->snapshot(), positions);
  if (writes_page_files(format)) {
    start_pages(format, where, std::move(pages), revision);
  } else {
    start_file(format, archive, where, std::move(pages), revision);
  }
}

void ExportController::start_pages(SaveFormat format, const Destination& where, std::vector<PageSnapshot> pages,
                                   std::optional<std::uint64_t> revision) {
  PageFileOptions options;
  options.format = format == SaveFormat::Jpeg ? PageFileFormat::Jpeg : PageFileFormat::Png;
  options.jpeg_quality = workspace_.settings.jpeg_quality;
  std::vector<DocumentPages> documents = split_by_document(std::move(pages));
  saving_ = true;
  one_file_ = false;
  const bool one_folder = where.into_folder && documents.size() == 1;
  TemplateFields fields{std::time(nullptr), 1, {}, where.name};
  // The folder of a single document as its name will most likely be (the
  // worker finds the free one); the save folder for several.
  save_folder_ = documents.size() == 1 && !one_folder
                     ? path_join(where.folder, expand_file_template(usable_template(workspace_.settings.file_template),
                                                                    TemplateFields{fields.when, 1, documents[0].barcode,
                                                                                   where.name}))
                     : where.folder;
  update_actions();
  workspace_.tell(_("Saving…"));
  run_in_thread("save", [handoff = life_.handoff(), this, write = write_pngs, options, where, one_folder, fields,
                         file_template = workspace_.settings.file_template,
                         documents = std::move(documents), revision]() mutable {
    // Each document a folder named by the template; a single one with no
    // name typed goes straight into the save folder.
    DocumentNamer namer(where.folder, file_template, fields, "");
    std::vector<SaveResult> results;
    SaveResult all;
    all.ok = true;
    all.folder = where.folder;
    for (DocumentPages& document : documents) {
      const std::string target = one_folder ? where.folder : path_join(where.folder, namer.next(document.barcode));
      SaveResult result = write ? write(target, document.pages) : save_page_files(target, document.pages, options);
      all.ok = all.ok && result.ok;
      all.total += result.total;
      all.failed += result.failed;
      if (!all.error) all.error = result.error;
      if (documents.size() == 1) all.folder = result.folder;
      results.push_back(std::move(result));
    }
    std::string message = all.ok && documents.size() > 1
                               ? documents_saved_message(documents.size(), all.total, all.folder)
                               : save_message(all);
    const std::string folder = all.folder;
    documents.clear();  // let go of the images here, not on the main loop
    handoff.post([this, results = std::move(results), message = std::move(message), folder, revision]() mutable {
      save_folder_ = folder;
      pages_finished(std::move(results), std::move(message), revision);
    });
  });
}

void ExportController::pages_finished(std::vector<SaveResult> results, std::string message,
                                    std::optional<std::uint64_t> revision) {
  bool ok = true;
  for (const SaveResult& result : results) {
    // A later save into the same folder does not write these pages again.
    for (const SavedPage& page : result.saved)
      workspace_.batch->record_saved(page.id, page.version, result.folder, page.file);
    ok = ok && result.ok;
  }
  // Everything is in files now: a later start has nothing to bring back.
  if (ok && revision) workspace_.batch->mark_saved(*revision);
  finish(ok, std::move(message));
}

void ExportController::start_file(SaveFormat format, bool archive, const Destination& where,
                                  std::vector<PageSnapshot> pages, std::optional<std::uint64_t> revision) {
  const bool searchable = format == SaveFormat::SearchablePdf;
  const bool tiff = format == SaveFormat::Tiff;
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

  PdfOptions options;
  options.images.jpeg_quality = workspace_.settings.jpeg_quality;
  options.images.lossless = workspace_.settings.lossless_images;
  options.created = std::time(nullptr);
  options.archive = archive;
  TiffOptions tiff_options;
  tiff_options.compression = workspace_.settings.lossless_images ? TiffCompression::Deflate : TiffCompression::Jpeg;
  tiff_options.jpeg_quality = workspace_.settings.jpeg_quality;

  saving_ = true;
  one_file_ = true;
  cancel_ = CancelToken();
  save_folder_ = where.folder;  // the save toast opens it
  update_actions();
  const int total = static_cast<int>(pages.size());
  save_progress.emit(0, total);

  // The save thread: recognition results are waited for page by page while
  // the pages are encoded and written, one file per document.
  run_in_thread(tiff ? "tiff-save" : "pdf-save",
                [handoff = life_.handoff(), this, where, total, file_template = workspace_.settings.file_template,
                 documents = split_by_document(std::move(pages)), options = std::move(options), tiff, tiff_options,
                 recognition = std::move(recognition), language = std::move(language), cancel = cancel_,
                 revision]() mutable {
    bool ok = false, cancelled = false;
    std::string message;
    std::vector<std::string> written;
    PdfResult all{where.folder, 0, {}};
    try {
      // Looks into the folder for earlier counters: here, not on the main loop.
      DocumentNamer namer(where.folder, file_template, TemplateFields{options.created, 1, {}, where.name},
                          tiff ? ".tiff" : ".pdf");
      if (g_mkdir_with_parents(where.folder.c_str(), 0777) != 0)
        throw std::system_error(errno, std::generic_category());
      PdfResult last;
      for (DocumentPages& document : documents) {
        const int before = all.pages;
        auto progress = [handoff, this, before, total](int written_pages, int) {
          handoff.post([this, done = before + written_pages, total] { save_progress.emit(done, total); });
        };
        const std::string stem = namer.next(document.barcode);
        if (tiff) {
          const std::string path =
              write_tiff_new(where.folder, stem, document.pages, tiff_options, TiffHooks{&cancel, progress});
          last = PdfResult{path, static_cast<int>(document.pages.size()), {}};
          written.push_back(path);
          all.pages += last.pages;
          continue;
        }
        PdfHooks hooks;
        hooks.cancel = cancel;
        hooks.progress = progress;
        if (recognition && !language.empty()) {
          hooks.text = [&, pages = &document.pages](std::size_t index) {
            std::optional<RecognitionResult> result = recognition->wait((*pages)[index], language, cancel);
            if (!result) return PageTextOutcome{nullptr, !cancel.cancelled()};
            return PageTextOutcome{result->text, result->text == nullptr};
          };
        }
        options.title = stem;
        last = write_pdf_new(where.folder, stem, document.pages, options, hooks);
        written.push_back(last.path);
        for (int page : last.pages_without_text) all.pages_without_text.push_back(before + page);
        all.pages += last.pages;
      }
      ok = true;
      message = documents.size() == 1 ? pdf_saved_message(last) : pdf_documents_saved_message(documents.size(), all);
    } catch (const PdfCancelled&) {
      cancelled = true;
      message = save_cancelled_message();
    } catch (const TiffCancelled&) {
      cancelled = true;
      message = save_cancelled_message();
    } catch (...) {
      message = save_failed_message(export_error_of(std::current_exception()));
    }
    // A save that did not finish leaves no file at all, as a single one.
    if (!ok)
      for (const std::string& path : written) ::unlink(path.c_str());
    documents.clear();  // let go of the images here, not on the main loop
    handoff.post([this, ok, cancelled, message = std::move(message), revision]() mutable {
      file_finished(ok, std::move(message), cancelled, revision);
    });
  });
}

void ExportController::file_finished(bool ok, std::string message, bool cancelled,
                                     std::optional<std::uint64_t> revision) {
  if (ok && revision) workspace_.batch->mark_saved(*revision);
  finish(ok, std::move(message), cancelled);
}

void ExportController::cancel_save() {
  if (!can_cancel()) return;
  cancel_.cancel();
  update_actions();
}

void ExportController::finish(bool ok, std::string message, bool cancelled) {
  saving_ = false;
  one_file_ = false;
  message = with_left_out(std::move(message), std::exchange(left_out_, {}));
  if (ok) saved_folder_ = save_folder_;
  update_actions();
  if (ok) {
    // The toast leads on to the result: the folder in the file manager.
    workspace_.tell(Notice{std::move(message), _("Open Folder"), "export.open-folder"});
  } else if (cancelled) {
    workspace_.tell(std::move(message));
  } else {
    workspace_.fail(std::move(message));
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
      workspace_.fail(_("Not enough memory to rotate this page"));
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
