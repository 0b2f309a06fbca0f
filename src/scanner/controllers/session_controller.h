// The batch kept on disk: opening the session at start (restoring what an
// earlier run left and checking it), offering other unsaved sessions, telling
// the user how keeping the batch goes, and the close rule: a window holding
// pages that are not on disk yet does not close without asking.
//
// No widgets: the window shows the questions this asks as dialogs and hands
// back the answers; it closes when close_window says so.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scanner/base/main_loop.h"
#include "scanner/base/signal.h"
#include "scanner/controllers/workspace.h"
#include "scanner/document/session_store.h"

namespace scanner {

// ---- what the user reads (each sentence is made here, once) ----

// "Restored 12 pages from your last session", with what could not be
// restored or was left out; "" when there was nothing to restore.
std::string restored_message(const RestoredPages& restored);
// "Brought back 3 pages", and the ones that could not be.
std::string brought_back_message(int pages, int lost);

// How keeping the batch on disk goes, as the user is told it.
struct SessionTrouble {
  enum Kind {
    Unavailable,  // no session folder: pages stay in memory only
    DiskFull,
    WriteFailed,
    KeptAgain,  // writing works again after a failure
  } kind = KeptAgain;
  std::string detail;  // the system's error, where there is one
};
std::string trouble_text(const SessionTrouble& trouble);
// The same as a notice: a failure that stays on show, or the end of one.
Notice trouble_notice(const SessionTrouble& trouble);
SessionTrouble trouble_of(const StoreEvent& event);

// The question about other unsaved sessions beside the restored one.
struct OthersQuestion {
  enum class Answer { Later, Discard, BringBack };
  std::string heading;  // "Other Unsaved Batches"
  std::string body;     // how many, and when each was left with how many pages
  std::function<void(Answer)> answer;
};
// `others` newest first, as the store lists them.
OthersQuestion others_question(const std::vector<OtherSession>& others);
std::string discarded_message(int batches);

// The question on closing with pages not on disk yet, and its progress.
struct CloseQuestion {
  enum class Answer { CloseAnyway, SaveElsewhere, Wait };
  std::string heading;
  std::string body;
  std::function<void(Answer)> answer;
};
struct CloseProgress {
  double fraction = 0;  // of what was queued when the close began
  std::string left;     // "3 items left to write"
  std::string body;     // why it is not on disk yet (it can change while asking)
};
// The question's text for what the writer has left and why.
std::string close_body(const StorePending& pending);
CloseProgress close_progress(const StorePending& pending, int jobs_at_start);

class SessionController {
 public:
  // `root`: the folder that holds sessions (session_root() in the program).
  SessionController(Workspace& workspace, std::string root = session_root());
  ~SessionController();
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  // Finds or starts the session on a worker; restored pages arrive later.
  void open();
  bool opened() const { return opened_; }

  // ---- closing ----
  // Whether a save is running; a close during one waits for its end.
  std::function<bool()> saving = [] { return false; };
  // The window's close request: true keeps the window open (a save runs, or
  // pages are not on disk yet and the close waits or asks).
  bool request_close();
  // A running save ended; a close asked for meanwhile goes ahead when it wrote.
  void save_finished(bool ok);
  bool close_after_save() const { return close_after_save_; }
  // The close question's dialog went away without an answer.
  void close_question_gone();
  bool closing() const { return timer_ != 0; }
  bool asking_to_close() const { return asking_; }
  // The window is being destroyed: what is queued reaches the disk (unless
  // the user chose to close without it) and late results are dropped.
  void shutdown();

  // ---- signals to the window ----
  // `count` restored pages joined the batch at its front; the page on show
  // moved back by as many (none on show: the first page shows).
  Signal<int> pages_restored;
  // Restored pages turned out damaged and are marked unreadable.
  Signal<> pages_damaged;
  Signal<const OthersQuestion&> others_found;
  Signal<const CloseQuestion&> close_asked;
  Signal<const CloseProgress&> close_progressed;
  // The close question is answered by itself (all is on disk): it goes.
  Signal<> close_question_done;
  // The user chose to save elsewhere instead of closing.
  Signal<> save_requested;
  // Close the window now.
  Signal<> close_window;

  // New thumbnails for pages that lost theirs, one at a time.
  void make_thumbnails(std::vector<PageId> pages);

 private:
  void session_opened(SessionStore::Opened opened);
  void check_restored(std::vector<std::pair<PageId, StoredImagePtr>> pages);
  void restored_checked(const std::vector<PageId>& damaged);
  void others_answered(OthersQuestion::Answer answer);
  void brought_back(std::vector<std::pair<std::string, RestoredPages>> adopted);
  void ask_before_close();
  void close_answered(CloseQuestion::Answer answer);
  // One look at the writer while closing; false once the close is done.
  bool close_tick();
  void finish_close();
  void stop_timer();

  Workspace& workspace_;
  const std::string root_;
  bool opened_ = false;
  std::string restore_message_;  // the toast of the restore
  std::vector<OtherSession> others_;

  bool close_after_save_ = false;
  bool close_confirmed_ = false;  // the user chose to close anyway, or all is on disk
  bool close_waiting_ = false;    // the user chose to wait
  bool asking_ = false;           // the close question is on show
  guint timer_ = 0;               // watches the writer while closing, 0 when none
  gint64 close_started_ = 0;      // monotonic µs
  int close_jobs_ = 0;            // queued when the close began

  Lifeline lifeline_;
};

}  // namespace scanner
