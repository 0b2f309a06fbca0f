/*
 * Turns four SessionController signals into alert dialogs: the question about other unsaved
 * batches, the close question with a progress bar, progress updates for that bar, and taking the
 * close question away. choice_dialog builds a three-button dialog from a Choice table, and
 * answer_of maps the response id back to that table's answer. Only the close dialog is tracked.
 * close_dialog_ and close_progress_ are set together when it opens, and cleared together by its
 * response handler, by dismiss_close or by close_dialog_gone. Of these, only close_dialog_gone
 * tells the session that the question vanished unanswered.
 */
#include "scanner/ui/session_dialogs.h"

#include <array>
#include <cstring>

#include "scanner/base/i18n.h"
#include "scanner/controllers/session_controller.h"
#include "scanner/ui/compat.h"
#include "scanner/ui/gobject_util.h"

namespace scanner {

SessionDialogs::SessionDialogs(GtkWindow* parent, SessionController& session) : parent_(parent), session_(session) {
  // Each handler captures this, so the ids are kept for the destructor to disconnect them before
  // this object goes.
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
  // A close dialog still on show keeps its weak ref; dropping it here stops its later finalization
  // from calling close_dialog_gone with a deleted this.
  if (close_dialog_) g_object_weak_unref(G_OBJECT(close_dialog_), &SessionDialogs::close_dialog_gone, this);
}

namespace {

// One of a dialog's three choices, and the answer it gives.
template <typename Answer>
struct Choice {
  // The response id the dialog reports and answer_of compares; it must be unique within its table.
  const char* id;
  const char* label;
  AdwResponseAppearance appearance;
  Answer answer;
};

// A dialog of three choices, in this order; `close_id` is what closing it
// (Escape) means.
template <typename Answer>
AlertDialog* choice_dialog(GtkWindow* parent, const std::string& heading, const std::string& body,
                           const std::array<Choice<Answer>, 3>& choices, const char* default_id,
                           const char* close_id) {
  AlertDialog* dialog = alert_dialog_new(parent, heading, body);
  for (const Choice<Answer>& choice : choices) {
    // Labels are only marked with N_ in the tables and are translated here, when the dialog is
    // built.
    alert_dialog_add_response(dialog, choice.id, _(choice.label));
    alert_dialog_set_response_appearance(dialog, choice.id, choice.appearance);
  }
  alert_dialog_set_default_response(dialog, default_id);
  alert_dialog_set_close_response(dialog, close_id);
  return dialog;
}

// The answer of the choice `response` names; `fallback` for anything else.
template <typename Answer>
Answer answer_of(const std::array<Choice<Answer>, 3>& choices, const char* response, Answer fallback) {
  // Callers check for a null response first, since strcmp needs both strings. For example, "save"
  // in kCloseChoices gives SaveElsewhere, and an id not in the table gives `fallback`.
  for (const Choice<Answer>& choice : choices)
    if (std::strcmp(response, choice.id) == 0) return choice.answer;
  return fallback;
}

using OthersAnswer = OthersQuestion::Answer;
// Button order follows this table.
const std::array<Choice<OthersAnswer>, 3> kOthersChoices = {{
    {"later", N_("Keep for Later"), ADW_RESPONSE_DEFAULT, OthersAnswer::Later},
    {"discard", N_("Discard"), ADW_RESPONSE_DESTRUCTIVE, OthersAnswer::Discard},
    {"restore", N_("Bring Back"), ADW_RESPONSE_SUGGESTED, OthersAnswer::BringBack},
}};

using CloseAnswer = CloseQuestion::Answer;
const std::array<Choice<CloseAnswer>, 3> kCloseChoices = {{
    {"close", N_("Close Anyway"), ADW_RESPONSE_DESTRUCTIVE, CloseAnswer::CloseAnyway},
    {"save", N_("Save Elsewhere…"), ADW_RESPONSE_DEFAULT, CloseAnswer::SaveElsewhere},
    {"wait", N_("Wait"), ADW_RESPONSE_SUGGESTED, CloseAnswer::Wait},
}};

}  // namespace

void SessionDialogs::ask_others(const OthersQuestion& question) {
  // Enter means Bring Back, while Escape means Keep for Later, so a dismissed question discards
  // nothing.
  AlertDialog* dialog = choice_dialog(parent_, question.heading, question.body, kOthersChoices, "restore", "later");
  // The answer callback is copied into the handler, so it does not depend on `question` after this
  // returns; a null response gives no answer at all.
  connect(dialog, "response", alive_, [answer = question.answer](AlertDialog*, const char* response) {
    if (response) answer(answer_of(kOthersChoices, response, OthersAnswer::Later));
  });
  alert_dialog_present(dialog);
}

void SessionDialogs::ask_close(const CloseQuestion& question) {
  // Both Enter and Escape mean Wait, so only an explicit click closes with pages not yet on disk.
  AlertDialog* dialog = choice_dialog(parent_, question.heading, question.body, kCloseChoices, "wait", "wait");
  close_progress_ = GTK_PROGRESS_BAR(gtk_progress_bar_new());
  gtk_progress_bar_set_show_text(close_progress_, TRUE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(close_progress_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Writing the batch to disk"), -1);
  alert_dialog_set_extra_child(dialog, GTK_WIDGET(close_progress_));
  close_dialog_ = dialog;
  // The weak ref reports the dialog's finalization when it ends by any path other than a response
  // or dismiss_close.
  g_object_weak_ref(G_OBJECT(dialog), &SessionDialogs::close_dialog_gone, this);
  connect(dialog, "response", alive_, [this, answer = question.answer](AlertDialog* d, const char* response) {
    // A second close question replaces close_dialog_. A response from the older dialog then leaves
    // the newer one's tracking and weak ref alone.
    if (d == close_dialog_) {
      g_object_weak_unref(G_OBJECT(d), &SessionDialogs::close_dialog_gone, this);
      close_dialog_ = nullptr;
      close_progress_ = nullptr;
    }
    // Tracking is dropped before answering, so the finalization that follows does not also report
    // the question as gone.
    if (response) answer(answer_of(kCloseChoices, response, CloseAnswer::Wait));
  });
  alert_dialog_present(dialog);
}

void SessionDialogs::show_progress(const CloseProgress& progress) {
  // Progress that arrives after the dialog has ended is ignored.
  if (!close_dialog_) return;
  gtk_progress_bar_set_fraction(close_progress_, progress.fraction);
  gtk_progress_bar_set_text(close_progress_, progress.left.c_str());
  adw_message_dialog_set_body(close_dialog_, progress.body.c_str());
}

void SessionDialogs::dismiss_close() {
  if (!close_dialog_) return;
  AlertDialog* dialog = close_dialog_;
  // The weak ref is removed before the destroy, so close_question_gone is not sent for a dismissal
  // the session itself asked for.
  g_object_weak_unref(G_OBJECT(dialog), &SessionDialogs::close_dialog_gone, this);
  close_dialog_ = nullptr;
  close_progress_ = nullptr;
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void SessionDialogs::close_dialog_gone(gpointer data, GObject* dialog) {
  auto* self = static_cast<SessionDialogs*>(data);
  // Finalization of a dialog that a newer close question replaced changes nothing.
  if (reinterpret_cast<GObject*>(self->close_dialog_) != dialog) return;
  self->close_dialog_ = nullptr;
  self->close_progress_ = nullptr;
  // Reached only for the tracked dialog ending without a response, such as being destroyed with
  // its parent.
  self->session_.close_question_gone();
}

}  // namespace scanner
