// Questions a controller puts to the user through the window: the window
// shows a dialog and calls `answer` once with what the user chose (a
// dialog closed by other means answers "no").
#pragma once

#include <functional>
#include <string>

namespace scanner {

// Cancel, or a destructive `accept_label` ("Delete").
struct Question {
  std::string heading;
  std::string body;
  std::string accept_id;     // the dialog's response id ("delete")
  std::string accept_label;  // its button
  std::function<void(bool accepted)> answer;
};

// A text to confirm or change (rename): `answer` gets the entry's text,
// only when the user accepted.
struct TextQuestion {
  std::string heading;
  std::string body;
  std::string text;
  std::string accept_id;
  std::string accept_label;
  std::function<void(const std::string& text)> answer;
};

}  // namespace scanner
