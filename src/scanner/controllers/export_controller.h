// Getting the pages out: saving them as PNG or JPEG files, a multi-page
// TIFF, a PDF document or a searchable PDF (each PDF also as PDF/A), and
// printing them. Owns the running save (its worker, its
// cancel, where it writes), the background recognition that a searchable
// PDF waits for, and the "export" actions:
//   export.save          asks the window for the save dialog (save_asked);
//                        its answer comes back through save()
//   export.cancel-save   stops a running save of one file a document (PDF, TIFF)
//   export.print         hands the chosen pages to the window's print dialog
//   export.open-folder   the folder of the last successful save
//   export.turn-upright  turns the page that recognition found lying wrong
// No widgets: the window shows the dialogs, the progress and the toasts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanner/base/cancel.h"
#include "scanner/base/main_loop.h"
#include "scanner/base/signal.h"
#include "scanner/controllers/action_group.h"
#include "scanner/document/page_snapshot.h"
#include "scanner/export/pdf_export.h"
#include "scanner/export/save_files.h"
#include "scanner/export/tiff_writer.h"
#include "scanner/ocr/recognition_pool.h"

namespace scanner {

class Batch;
class Workspace;

// The formats a save writes, by their key in SAVE_FORMATS (the settings
// file's words): the values follow that array, not the order of the dialog.
enum class SaveFormat { Png = 0, Pdf = 1, SearchablePdf = 2, Jpeg = 3, Tiff = 4 };

// The order the save dialog lists them in.
inline constexpr SaveFormat kSaveFormatOrder[] = {SaveFormat::Png, SaveFormat::Jpeg, SaveFormat::Tiff, SaveFormat::Pdf,
                                                  SaveFormat::SearchablePdf};

// One file a page (PNG, JPEG), not one file for all.
constexpr bool writes_page_files(SaveFormat format) { return format == SaveFormat::Png || format == SaveFormat::Jpeg; }
// A PDF format: these take the PDF/A option.
constexpr bool is_pdf(SaveFormat format) { return format == SaveFormat::Pdf || format == SaveFormat::SearchablePdf; }

// What the save dialog offers.
struct SaveChoices {
  std::string save_dir;      // the folder the typed name goes into
  SaveFormat format = SaveFormat::Png;  // the remembered one, if it can be offered
  bool archive = false;      // the remembered PDF/A choice (for the PDF formats)
  bool searchable = false;   // a text recognition language is installed
  bool selected_only = false;  // offer "Selected pages only": some, not all, pages are chosen
};

// The save dialog's answer.
struct SaveRequest {
  std::string name;  // the entry's text
  SaveFormat format = SaveFormat::Png;
  bool selected_only = false;
  bool archive = false;  // PDF/A-2b; only the PDF formats use it
};

class ExportController {
 public:
  explicit ExportController(Workspace& workspace);
  ~ExportController();
  ExportController(const ExportController&) = delete;
  ExportController& operator=(const ExportController&) = delete;

  ActionGroup& actions() { return actions_; }
  const ActionGroup& actions() const { return actions_; }

  // ---- state ----
  bool saving() const { return saving_; }
  // A save of one file a document (PDF, TIFF) runs: it shows its progress,
  // and Cancel can still stop it.
  bool saving_pdf() const { return saving_ && one_file_; }
  bool can_cancel() const { return saving_pdf() && !cancel_.cancelled(); }
  // Where the running (or last) save writes, and where the last successful one wrote.
  const std::string& save_folder() const { return save_folder_; }
  const std::string& saved_folder() const { return saved_folder_; }
  // A scan is running elsewhere: saving and printing wait for it (the window tells).
  void set_scanning(bool scanning);

  // ---- saving ----
  SaveChoices save_choices() const;
  // Starts the save the dialog asked for; nothing while one runs or
  // without pages. Each document of the batch becomes a file of its own
  // (a folder of PNG files), named by the settings' file-name template,
  // whose {name} is the entry's last part.
  void save(const SaveRequest& request);
  // "Save after each scan": the whole batch in the remembered format into
  // the save folder, {name} being today's date; told when a save runs.
  void save_after_scan();
  // Stops a running save of PDF or TIFF files (no file is left).
  void cancel_save();

  // ---- printing ----
  // The pages a print job takes: the chosen ones (or all) in batch order,
  // without damaged ones, which are named in a notice.
  std::vector<PageSnapshot> print_pages();

  // ---- recognition ----
  // Keeps the background recognition in step with the batch while
  // searchable PDF is the chosen format (the batch and the settings call
  // it; public for a change made outside them).
  void sync_recognition();
  const std::shared_ptr<RecognitionPool>& recognition() const { return recognition_; }

  // What writes a save of page files on the worker; empty: save_page_files
  // with the format asked for. Tests put a
  // stand-in here to hold a save under way.
  using PngWriter = std::function<SaveResult(const std::string& target, const std::vector<PageSnapshot>& pages)>;
  PngWriter write_pngs;

  // ---- the window listens ----
  Signal<> save_asked;                     // show the save dialog, answer with save()
  Signal<int, int> save_progress;          // PDF pages written, of total
  Signal<> state_changed;                  // saving, can_cancel or the actions changed
  Signal<bool> save_finished;              // after its notice; true: every page reached the disk
  Signal<const std::vector<PageSnapshot>&> print_asked;  // run the print dialog on these pages
  Signal<const std::string&> open_folder_asked;          // show this folder in the file manager
  Signal<int> page_turned;                 // the page at this position was turned upright

  // ---- rules (no state) ----
  // Batch positions of a job: `chosen` (when `chosen_only` and not empty)
  // or every page, sorted, inside the batch.
  static std::vector<int> job_positions(const Batch& batch, const std::vector<int>& chosen, bool chosen_only);
  // Takes the damaged pages out of `positions`; returns their names.
  static std::vector<std::string> drop_unreadable(const Batch& batch, std::vector<int>& positions);
  // The folder and file stem of a PDF named by the entry's text.
  struct PdfTarget {
    std::string folder;
    std::string title;
  };
  static PdfTarget pdf_target(const std::string& save_dir, const std::string& entry_text);
  // The language recognition reads in: the preferred one if installed.
  static std::string text_language(const std::string& preferred);

 private:
  struct TurnOffer {
    PageId page = 0;
    std::uint64_t image = 0;
    int degrees = 0;  // clockwise
  };

  // Where a save writes: the folder its files go into, the {name} of the
  // template, and for PNG a blank entry (one document: straight into the
  // folder, as the files of a single save always went).
  struct Destination {
    std::string folder;
    std::string name;
    bool into_folder = false;
  };

  void update_actions();
  void start(SaveFormat format, bool archive, const Destination& where, const std::vector<int>& positions,
             std::optional<std::uint64_t> revision);
  void start_pages(SaveFormat format, const Destination& where, std::vector<PageSnapshot> pages,
                   std::optional<std::uint64_t> revision);
  void start_file(SaveFormat format, bool archive, const Destination& where, std::vector<PageSnapshot> pages,
                  std::optional<std::uint64_t> revision);
  void pages_finished(std::vector<SaveResult> results, std::string message, std::optional<std::uint64_t> revision);
  void file_finished(bool ok, std::string message, bool cancelled, std::optional<std::uint64_t> revision);
  void finish(bool ok, std::string message, bool cancelled = false);
  void remember_choice(const SaveRequest& request);
  void keep_recognised_text();
  void offer_turn(int position, int degrees);
  void turn_upright();
  void open_folder();

  Workspace& workspace_;
  ActionGroup actions_{"export"};
  Lifeline life_;
  int batch_observer_ = 0;
  int settings_connection_ = 0;
  int scan_connection_ = 0;

  bool saving_ = false;
  bool scanning_ = false;
  bool one_file_ = false;  // the running save writes one file (PDF, TIFF)
  CancelToken cancel_;
  std::string save_folder_;
  std::string saved_folder_;
  std::vector<std::string> left_out_;  // damaged pages the running save leaves out

  std::shared_ptr<RecognitionPool> recognition_;  // made when first needed
  std::optional<TurnOffer> turn_offer_;
};

}  // namespace scanner
