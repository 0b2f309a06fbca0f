/*
 * Keeps the batch's session on disk across runs and guards closing while it is still being
 * written. open() opens the store and cleans stale temp files on a worker, then session_opened
 * attaches the store to the batch on the main loop, makes missing thumbnails one page at a time
 * and has check_restored verify every restored image on another worker. Unsaved batches of other
 * sessions become a question whose answer may adopt them through others_answered and brought_back.
 * request_close, close_tick, ask_before_close and close_answered form the close path around a 100
 * ms timer. Every callback that comes back later goes through lifeline_, which the destructor and
 * shutdown cut.
 */
#include "scanner/controllers/session_controller.h"

#include "scanner/controllers/export_messages.h"

#include <dirent.h>

#include <algorithm>
#include <new>

#include "scanner/base/i18n.h"
#include "scanner/base/worker.h"
#include "scanner/export/save_files.h"
#include "scanner/image/thumbnail.h"

namespace scanner {

namespace {

// How long a close waits silently for a writer that makes progress.
constexpr gint64 kCloseGraceUs = 1'000'000;
// While a close waits, close_tick runs every 100 ms, so the 1,000,000 µs grace lasts about ten
// ticks.
constexpr guint kCloseTickMs = 100;

// Temporary files that a killed save left in the save folder and the
// folders inside it.
void clean_save_folders(const std::string& save_dir) {
  // Only save_dir and its direct subfolders are searched; deeper folders are not visited.
  remove_stale_temp_files(save_dir);
  if (DIR* dir = opendir(save_dir.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      // Only entries that readdir reports as DT_DIR are entered, and "." and ".." are skipped so
      // the loop stays inside save_dir.
      if (e->d_type == DT_DIR && name != "." && name != "..") remove_stale_temp_files(path_join(save_dir, name));
    }
    closedir(dir);
  }
}

// The clause that restored_message and brought_back_message add after their leading sentence.
std::string not_restored(int lost) {
  return format_message(ngettext("%1$d page could not be restored", "%1$d pages could not be restored", lost), lost);
}

}  // namespace

// ---------------------------------------------------------------- messages

std::string restored_message(const RestoredPages& restored) {
  // Example: 0 pages and 2 lost gives "2 pages of your last session could not be restored"; 5
  // pages and 2 lost gives "Restored 5 pages from your last session" joined with "2 pages could
  // not be restored".
  const int n = static_cast<int>(restored.pages.size());
  const int lost = restored.lost;
  std::string text;
  // session_opened shows no toast for this empty text.
  if (n == 0 && lost == 0 && restored.beyond_limit == 0) return "";
  // With no page back, the lost count is the leading sentence, so it is not repeated below.
  if (n == 0) {
    text = format_message(ngettext("%1$d page of your last session could not be restored",
                                   "%1$d pages of your last session could not be restored", lost),
                          lost);
  } else if (restored.from_images) {
    text = format_message(ngettext("Restored %1$d page; its name and history could not be read",
                                   "Restored %1$d pages; their names and history could not be read", n),
                          n);
  } else {
    text = format_message(
        ngettext("Restored %1$d page from your last session", "Restored %1$d pages from your last session", n), n);
  }
  if (n > 0 && lost > 0) text = join_clauses(text, not_restored(lost));
  // Pages past kMaxPages are reported apart from the lost ones, with the limit named in the
  // message.
  if (restored.beyond_limit > 0)
    text = join_clauses(text, format_message(ngettext("%1$d more page is beyond the limit of %2$d pages and was left out",
                                                      "%1$d more pages are beyond the limit of %2$d pages and were left out",
                                                      restored.beyond_limit),
                                             restored.beyond_limit, static_cast<int>(kMaxPages)));
  return text;
}

// Example: 3 pages and 1 lost gives "Brought back 3 pages" joined with "1 page could not be
// restored".
std::string brought_back_message(int pages, int lost) {
  std::string message = format_message(ngettext("Brought back %1$d page", "Brought back %1$d pages", pages), pages);
  if (lost > 0) message = join_clauses(message, not_restored(lost));
  return message;
}


// KeptAgain breaks out of the switch into the recovery text.
std::string trouble_text(const SessionTrouble& trouble) {
  switch (trouble.kind) {
    case SessionTrouble::Unavailable:
      return format_message(_("The batch can't be kept on disk (%1$s); pages stay in memory only"),
                            trouble.detail.c_str());
    case SessionTrouble::DiskFull: return _("Not enough disk space to keep the batch safe");
    case SessionTrouble::WriteFailed:
      return format_message(_("The batch can't be kept safe: %1$s"), trouble.detail.c_str());
    case SessionTrouble::KeptAgain: break;
  }
  return _("The batch is kept safe again");
}

Notice trouble_notice(const SessionTrouble& trouble) {
  Notice notice{trouble_text(trouble)};
  // Only KeptAgain is a recovery; every other kind is shown as a failure.
  notice.severity = trouble.kind == SessionTrouble::KeptAgain ? Notice::Severity::Recovery : Notice::Severity::Failure;
  return notice;
}

// Kept becomes KeptAgain with no detail. Unavailable never comes from an event, only from a store
// that failed to open.
SessionTrouble trouble_of(const StoreEvent& event) {
  switch (event.kind) {
    case StoreEvent::DiskFull: return {SessionTrouble::DiskFull, event.message};
    case StoreEvent::WriteFailed: return {SessionTrouble::WriteFailed, event.message};
    case StoreEvent::Kept: break;
  }
  return {SessionTrouble::KeptAgain, ""};
}

OthersQuestion others_question(const std::vector<OtherSession>& others) {
  std::string list;
  for (const OtherSession& other : others) {
    // The modified time is shown in local time; "?" stands in when no date could be made.
    GDateTime* when = g_date_time_new_from_unix_local(other.modified);
    gchar* date = when ? g_date_time_format(when, "%x %H:%M") : nullptr;
    if (!list.empty()) list += "\n";
    list += format_message(ngettext("%1$s, %2$d page", "%1$s, %2$d pages", other.pages), date ? date : "?",
                           other.pages);
    g_free(date);
    if (when) g_date_time_unref(when);
  }
  const int n = static_cast<int>(others.size());
  OthersQuestion question;
  question.heading = ngettext("Other Unsaved Batch", "Other Unsaved Batches", n);
  // The positional %2$d lets the count come first in the sentence even though the list is passed
  // first.
  question.body = format_message(ngettext("%2$d more batch was not saved when Paperloom last ended:\n%1$s",
                                          "%2$d more batches were not saved when Paperloom last ended:\n%1$s", n),
                                 list.c_str(), n);
  return question;
}

std::string discarded_message(int batches) {
  return format_message(ngettext("Discarded %1$d unsaved batch", "Discarded %1$d unsaved batches", batches), batches);
}

std::string close_body(const StorePending& pending) {
  switch (pending.problem.kind) {
    case StoreEvent::DiskFull:
      return _("The disk is full, so the batch cannot be written to it. Free some space and wait, or save the batch "
               "elsewhere. Closing now loses what is not written yet.");
    case StoreEvent::WriteFailed:
      return format_message(_("The batch cannot be written to disk (%1$s). Wait, or save the batch elsewhere. "
                              "Closing now loses what is not written yet."),
                            pending.problem.message.c_str());
    case StoreEvent::Kept: break;
  }
  return _("Paperloom is still writing the batch to disk. Closing now loses what is not written yet.");
}

// total is the largest of the starting count, the current count and 1, so the division never hits
// zero and the fraction stays between 0 and 1. Example: 8 at start and 2 pending gives 0.75; 10
// pending against 8 gives 0.
CloseProgress close_progress(const StorePending& pending, int jobs_at_start) {
  const int total = std::max({jobs_at_start, pending.jobs, 1});
  CloseProgress progress;
  progress.fraction = 1.0 - static_cast<double>(pending.jobs) / total;
  progress.left =
      format_message(ngettext("%1$d item left to write", "%1$d items left to write", pending.jobs), pending.jobs);
  progress.body = close_body(pending);
  return progress;
}

// ---------------------------------------------------------------- opening

SessionController::SessionController(Workspace& workspace, std::string root)
    : workspace_(workspace), root_(std::move(root)) {}

SessionController::~SessionController() {
  // The timer holds a raw this, so it is removed before the object goes.
  stop_timer();
  lifeline_.cut();
}

void SessionController::open() {
  // root and save_dir are copied in, so the worker never reads the workspace.
  run_in_thread("session-open", [handoff = lifeline_.handoff(), root = root_, save_dir = workspace_.settings.save_dir,
                                 this] {
    SessionStore::Opened opened = SessionStore::open(root);
    clean_save_folders(save_dir);
    handoff.post([this, opened = std::move(opened)]() mutable { session_opened(std::move(opened)); });
  });
}

void SessionController::session_opened(SessionStore::Opened opened) {
  // Set even when the store failed to open.
  opened_ = true;
  if (!opened.store) {
    // Without a store there is nothing to restore, check or adopt.
    workspace_.fail(trouble_text({SessionTrouble::Unavailable, opened.error}));
    return;
  }
  // Store events are posted to the main loop before they are told.
  opened.store->set_on_event([handoff = lifeline_.handoff(), this](const StoreEvent& event) {
    handoff.post([this, event] { workspace_.tell(trouble_notice(trouble_of(event))); });
  });
  restore_message_ = restored_message(opened.restored);
  others_ = std::move(opened.others);
  Batch& batch = *workspace_.batch;
  // Counted before the pages are moved into the batch.
  const int restored = static_cast<int>(opened.restored.pages.size());
  std::vector<std::pair<PageId, StoredImagePtr>> to_check;
  // The loop below reads positions 0 to restored-1, so the restored pages must sit at the start of
  // the batch.
  batch.attach_store(std::move(opened.store), std::move(opened.restored.pages));
  if (restored > 0) {
    std::vector<PageId> without;
    for (int i = 0; i < restored; ++i) {
      if (!batch.page(i).thumbnail) without.push_back(batch.page(i).id);
      to_check.emplace_back(batch.page(i).id, batch.page(i).image);
    }
    // Only pages without a thumbnail get one, but every restored page is checked.
    make_thumbnails(std::move(without));
    pages_restored.emit(restored);
  }
  if (!restore_message_.empty()) workspace_.tell(restore_message_);
  // With no pages or no store, check_restored returns at once.
  check_restored(std::move(to_check));
  if (!others_.empty()) {
    OthersQuestion question = others_question(others_);
    question.answer = [weak = lifeline_.weak(), this](OthersQuestion::Answer answer) {
      // An answer that comes after the lifeline is cut is ignored.
      if (weak.lock()) others_answered(answer);
    };
    others_found.emit(question);
  }
}

void SessionController::check_restored(std::vector<std::pair<PageId, StoredImagePtr>> pages) {
  std::shared_ptr<SessionStore> store = workspace_.batch->store();
  if (pages.empty() || !store) return;
  // After the window shows: the checks read every page through.
  run_in_thread("session-check", [handoff = lifeline_.handoff(), store = std::move(store), pages = std::move(pages),
                                  this] {
    std::vector<PageId> damaged;
    // Runs after the window shows, since it reads each image through. The ids travel rather than
    // positions, because the batch may change while it runs.
    for (const auto& [id, image] : pages)
      if (!store->verify(image->id())) damaged.push_back(id);
    handoff.post([this, damaged = std::move(damaged)] { restored_checked(damaged); });
  });
}

void SessionController::restored_checked(const std::vector<PageId>& damaged) {
  Batch& batch = *workspace_.batch;
  std::vector<std::string> names;
  for (PageId id : damaged) {
    const int position = batch.position_of(id);
    // A page removed since the check began is skipped.
    if (position < 0) continue;
    names.push_back(batch.page(position).name);
    batch.mark_unreadable(batch.page(position).image->id());
  }
  if (names.empty()) return;
  pages_damaged.emit();
  // The earlier restore summary is repeated with the list of unreadable pages.
  workspace_.tell(join_clauses(restore_message_, unreadable_pages_message(names)));
}

void SessionController::others_answered(OthersQuestion::Answer answer) {
  std::shared_ptr<SessionStore> store = workspace_.batch->store();
  // Exchanging empties others_, so a second answer finds nothing. Later also clears the list, so
  // the question is not asked again this run.
  std::vector<OtherSession> others = std::exchange(others_, {});
  if (!store || others.empty() || answer == OthersQuestion::Answer::Later) return;
  if (answer == OthersQuestion::Answer::Discard) {
    // Discard removes each other session through the store at once.
    for (const OtherSession& other : others) store->drop_other(other.name);
    workspace_.tell(discarded_message(static_cast<int>(others.size())));
    return;
  }
  // Their files come over on a worker; the pages join the batch at its end.
  run_in_thread("session-adopt", [handoff = lifeline_.handoff(), store, others = std::move(others), this] {
    std::vector<std::pair<std::string, RestoredPages>> adopted;
    // The worker keeps its own copy of the store pointer, so the store stays alive while the files
    // come over.
    for (const OtherSession& other : others) adopted.emplace_back(other.name, store->adopt_other(other.name));
    handoff.post([this, adopted = std::move(adopted)]() mutable { brought_back(std::move(adopted)); });
  });
}

void SessionController::brought_back(std::vector<std::pair<std::string, RestoredPages>> adopted) {
  Batch& batch = *workspace_.batch;
  const std::shared_ptr<SessionStore>& now = batch.store();
  int pages = 0, lost = 0;
  std::vector<std::pair<PageId, StoredImagePtr>> to_check;
  std::vector<PageId> without;
  for (auto& [name, restored] : adopted) {
    pages += static_cast<int>(restored.pages.size());
    lost += restored.lost;
    // Pages are appended, so this batch's new pages run from at to the new size.
    const int at = batch.size();
    batch.append_restored(std::move(restored.pages));
    for (int i = at; i < batch.size(); ++i) {
      to_check.emplace_back(batch.page(i).id, batch.page(i).image);
      if (!batch.page(i).thumbnail) without.push_back(batch.page(i).id);
    }
    // The other folder goes once the index naming its pages is on disk.
    if (now) now->drop_other(name);
  }
  make_thumbnails(std::move(without));
  // Replaced, so a later damage message repeats this summary and not the one from opening.
  restore_message_ = brought_back_message(pages, lost);
  workspace_.tell(restore_message_);
  check_restored(std::move(to_check));
}

void SessionController::make_thumbnails(std::vector<PageId> pages) {
  // One page at a time: each is read back whole to make its thumbnail.
  if (pages.empty()) return;
  // Pages are taken from the back, so thumbnails fill in from the last page toward the first. The
  // next read starts only inside this callback, so one whole image is loaded at a time.
  const PageId id = pages.back();
  pages.pop_back();
  workspace_.batch->with_image(id, [this, id, rest = std::move(pages), alive = lifeline_.weak()](ImagePtr image) mutable {
    if (!alive.lock()) return;
    Batch& batch = *workspace_.batch;
    // The position is looked up again because the page may have moved or gone during the read.
    const int position = batch.position_of(id);
    if (image && position >= 0) {
      try {
        batch.set_thumbnail(position,
                            thumbnail_image(display_image(image, batch.page(position).contrast), THUMBNAIL_WIDTH));
      } catch (const std::bad_alloc&) {
        // The grid shows the page without a picture.
      }
    }
    // The chain goes on after a missing image, a removed page or a failed allocation, and stops
    // only when the lifeline is gone.
    make_thumbnails(std::move(rest));
  });
}

// ---------------------------------------------------------------- closing

bool SessionController::request_close() {
  // Returning true holds the close; save_finished closes the window if the save succeeds.
  if (saving()) {
    close_after_save_ = true;
    workspace_.tell(_("Waiting for save to complete…"));
    return true;
  }
  // Set by CloseAnyway and by finish_close, so the close_window they emit is let through.
  if (close_confirmed_) return false;
  const std::shared_ptr<SessionStore>& store = workspace_.batch->store();
  // Nothing to lose: an empty or saved batch leaves no session behind.
  if (!store || workspace_.batch->empty() || workspace_.batch->is_saved()) return false;
  // A running timer means a close is already waiting.
  if (timer_) {
    // Closed again while waiting: ask again.
    if (!asking_) ask_before_close();
    return true;
  }
  const StorePending pending = store->pending();
  // With no queued writes, the window closes at once.
  if (pending.jobs == 0) return false;
  // Starting count and time, used for the progress fraction and the grace period.
  close_jobs_ = pending.jobs;
  close_started_ = g_get_monotonic_time();
  close_waiting_ = false;
  timer_ = g_timeout_add(
      kCloseTickMs,
      +[](gpointer self) -> gboolean {
        return static_cast<SessionController*>(self)->close_tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this);
  // A store that already reports a problem is asked about at once, without the grace.
  if (pending.problem.kind != StoreEvent::Kept) ask_before_close();
  return true;
}

void SessionController::save_finished(bool ok) {
  if (!close_after_save_) return;
  close_after_save_ = false;
  // Closing would throw away the pages that did not reach the disk: after
  // a failure the window stays open with the failure on show.
  if (ok) close_window.emit();
}

bool SessionController::close_tick() {
  const std::shared_ptr<SessionStore>& store = workspace_.batch->store();
  const StorePending pending = store ? store->pending() : StorePending{};
  // Once all writes are done the window closes, whatever the dialog state. Returning false removes
  // the timer.
  if (pending.jobs == 0) {
    finish_close();
    return false;
  }
  const bool stuck = pending.problem.kind != StoreEvent::Kept;
  // It asks after the grace or when the store is stuck, but not while a dialog is open or after
  // the user chose Wait.
  if (!asking_ && !close_waiting_ && (stuck || g_get_monotonic_time() - close_started_ > kCloseGraceUs))
    ask_before_close();
  if (asking_) {
    // Example: 4 jobs at the start and 1 pending shows 0.75.
    close_jobs_ = std::max(close_jobs_, pending.jobs);
    close_progressed.emit(close_progress(pending, close_jobs_));
  }
  return true;
}

void SessionController::ask_before_close() {
  const std::shared_ptr<SessionStore>& store = workspace_.batch->store();
  const StorePending pending = store ? store->pending() : StorePending{};
  CloseQuestion question;
  question.heading = _("Some Pages Are Not Safe Yet");
  question.body = close_body(pending);
  question.answer = [weak = lifeline_.weak(), this](CloseQuestion::Answer answer) {
    if (weak.lock()) close_answered(answer);
  };
  asking_ = true;
  close_asked.emit(question);
  // Sends progress at once rather than after the next tick; if the writes have just finished, this
  // closes the window.
  close_tick();
}

// The timer keeps running, so unless the user chose Wait, the next tick asks again.
void SessionController::close_question_gone() { asking_ = false; }

void SessionController::close_answered(CloseQuestion::Answer answer) {
  asking_ = false;
  switch (answer) {
    case CloseQuestion::Answer::CloseAnyway:
      close_confirmed_ = true;
      // After the dialog has finished with its response and gone.
      lifeline_.handoff().post([this] { close_window.emit(); });
      break;
    case CloseQuestion::Answer::SaveElsewhere:
      // The close is off; the user saves, then closes again.
      stop_timer();
      save_requested.emit();
      break;
    case CloseQuestion::Answer::Wait:
      // The timer goes on and closes the window once the jobs reach 0.
      close_waiting_ = true;
      workspace_.tell(_("Paperloom closes once the batch is on disk"));
      break;
  }
}

void SessionController::finish_close() {
  stop_timer();
  close_confirmed_ = true;
  if (asking_) {
    asking_ = false;
    // An open close dialog is told to go before the window closes.
    close_question_done.emit();
  }
  close_window.emit();
}

void SessionController::stop_timer() {
  // Also from within the timer's own callback, which then returns "remove".
  if (timer_) g_source_remove(timer_);
  // Zero means no timer, which is what request_close tests.
  timer_ = 0;
}

void SessionController::shutdown() {
  stop_timer();
  // Cut first, so nothing posted afterwards reaches this object.
  lifeline_.cut();
  // Whatever is still queued reaches the disk before the program ends,
  // unless the user chose to close without it (a close asks first).
  workspace_.batch->close_store(close_confirmed_ ? std::chrono::milliseconds(0) : std::chrono::milliseconds(10000));
}

}  // namespace scanner
