#include "scanner/ui/session_dialogs.h"

#include <cstring>

#include "scanner/base/i18n.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/ui/window.h"

namespace scanner {

SessionDialogs::SessionDialogs(GtkWindow* parent, SessionController& session) : parent_(parent), session_(session) {
  others_id_ = session_.others_found.connect([this](const OthersQuestion& q) { ask_others(q); });
  asked_id_ = session_.close_asked.connect([this](const CloseQuestion& q) { ask_close(q); });
  progressed_id_ = session_.close_progressed.connect([this](const CloseProgress& p) { show_progress(p); });
  done_id_ = session_.close_question_done.connect([this] { dismiss_close(); });
}

SessionDialogs::~SessionDialogs() {
  session_.others_found.disconnect(others_id_);
  session_.close_asked.disconnect(asked_id_);
  session_.close_progressed.disconnect(progressed_id_);
  session_.close_question_done.disconnect(done_id_);
  if (close_dialog_) g_object_weak_unref(G_OBJECT(close_dialog_), &SessionDialogs::close_dialog_gone, this);
}

void SessionDialogs::ask_others(const OthersQuestion& question) {
  AlertDialog* dialog = alert_dialog_new(parent_, question.heading, question.body);
  alert_dialog_add_response(dialog, "later", _("Keep for Later"));
  alert_dialog_add_response(dialog, "discard", _("Discard"));
  alert_dialog_add_response(dialog, "restore", _("Bring Back"));
  alert_dialog_set_response_appearance(dialog, "discard", ADW_RESPONSE_DESTRUCTIVE);
  alert_dialog_set_response_appearance(dialog, "restore", ADW_RESPONSE_SUGGESTED);
  alert_dialog_set_default_response(dialog, "restore");
  alert_dialog_set_close_response(dialog, "later");
  on_response(dialog, alive_, [answer = question.answer](AlertDialog*, const char* response) {
    if (!response) return;
    if (std::strcmp(response, "discard") == 0) {
      answer(OthersQuestion::Answer::Discard);
    } else if (std::strcmp(response, "restore") == 0) {
      answer(OthersQuestion::Answer::BringBack);
    } else {
      answer(OthersQuestion::Answer::Later);
    }
  });
  alert_dialog_present(dialog);
}

void SessionDialogs::ask_close(const CloseQuestion& question) {
  AlertDialog* dialog = alert_dialog_new(parent_, question.heading, question.body);
  alert_dialog_add_response(dialog, "close", _("Close Anyway"));
  alert_dialog_add_response(dialog, "save", _("Save Elsewhere…"));
  alert_dialog_add_response(dialog, "wait", _("Wait"));
  alert_dialog_set_response_appearance(dialog, "close", ADW_RESPONSE_DESTRUCTIVE);
  alert_dialog_set_response_appearance(dialog, "wait", ADW_RESPONSE_SUGGESTED);
  alert_dialog_set_default_response(dialog, "wait");
  alert_dialog_set_close_response(dialog, "wait");
  close_progress_ = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_progress_bar_set_show_text(close_progress_, TRUE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(close_progress_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Writing the batch to disk"), -1);
  alert_dialog_set_extra_child(dialog, GTK_WIDGET(close_progress_));
  close_dialog_ = dialog;
  g_object_weak_ref(G_OBJECT(dialog), &SessionDialogs::close_dialog_gone, this);
  on_response(dialog, alive_, [this, answer = question.answer](AlertDialog* d, const char* response) {
    if (d == close_dialog_) {
      g_object_weak_unref(G_OBJECT(d), &SessionDialogs::close_dialog_gone, this);
      close_dialog_ = nullptr;
      close_progress_ = nullptr;
    }
    if (!response) return;
    if (std::strcmp(response, "close") == 0) {
      answer(CloseQuestion::Answer::CloseAnyway);
    } else if (std::strcmp(response, "save") == 0) {
      answer(CloseQuestion::Answer::SaveElsewhere);
    } else {
      answer(CloseQuestion::Answer::Wait);
    }
  });
  alert_dialog_present(dialog);
}

void SessionDialogs::show_progress(const CloseProgress& progress) {
  if (!close_dialog_) return;
  gtk_progress_bar_set_fraction(close_progress_, progress.fraction);
  gtk_progress_bar_set_text(close_progress_, progress.left.c_str());
  adw_message_dialog_set_body(close_dialog_, progress.body.c_str());
}

void SessionDialogs::dismiss_close() {
  if (!close_dialog_) return;
  AlertDialog* dialog = close_dialog_;
  g_object_weak_unref(G_OBJECT(dialog), &SessionDialogs::close_dialog_gone, this);
  close_dialog_ = nullptr;
  close_progress_ = nullptr;
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void SessionDialogs::close_dialog_gone(gpointer data, GObject* dialog) {
  auto* self = static_cast<SessionDialogs*>(data);
  if (reinterpret_cast<GObject*>(self->close_dialog_) != dialog) return;
  self->close_dialog_ = nullptr;
  self->close_progress_ = nullptr;
  self->session_.close_question_gone();
}

}  // namespace scanner
