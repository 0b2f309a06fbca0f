// The dialogs that put the session's questions to the user: other unsaved
// batches at start, and closing while pages are not on disk yet. They show
// what SessionController asks and hand the answers back.
#pragma once

#include <gtk/gtk.h>

#include "scanner/base/main_loop.h"
#include "scanner/ui/compat.h"

namespace scanner {

class SessionController;
struct OthersQuestion;
struct CloseQuestion;
struct CloseProgress;

class SessionDialogs {
 public:
  SessionDialogs(GtkWindow* parent, SessionController& session);
  ~SessionDialogs();
  SessionDialogs(const SessionDialogs&) = delete;
  SessionDialogs& operator=(const SessionDialogs&) = delete;

 private:
  void ask_others(const OthersQuestion& question);
  void ask_close(const CloseQuestion& question);
  void show_progress(const CloseProgress& progress);
  // Takes the close question off the screen without an answer.
  void dismiss_close();
  static void close_dialog_gone(gpointer self, GObject* dialog);

  GtkWindow* parent_;
  SessionController& session_;
  AlertDialog* close_dialog_ = nullptr;  // while on show
  GtkProgressBar* close_progress_ = nullptr;
  // Signal connections, undone on destruction.
  int others_id_ = 0, asked_id_ = 0, progressed_id_ = 0, done_id_ = 0;
  AliveToken alive_ = make_alive_token();
};

}  // namespace scanner
