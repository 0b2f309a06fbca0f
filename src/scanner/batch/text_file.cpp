// Recognised words as JSON: the image size, then one entry per word with its
// text, its box and its line's box.
#include "scanner/batch/text_file.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace scanner {

namespace {

using nlohmann::json;

// A box is stored as [left, top, right, bottom]. `box_from` expects exactly this order and exactly
// four entries.
json box_json(const Box& b) { return json::array({b.left, b.top, b.right, b.bottom}); }

Box box_from(const json& j) {
  if (!j.is_array() || j.size() != 4) throw std::runtime_error("bad box");
  return {j[0].get<int>(), j[1].get<int>(), j[2].get<int>(), j[3].get<int>()};
}

}  // namespace

// Each word is stored as [text, box, line box]. The output is compact, and invalid UTF-8 in the
// text is replaced rather than refused.
std::string page_text_to_json(const PageText& text) {
  json words = json::array();
  for (const RecognizedWord& w : text.words) words.push_back(json::array({w.text, box_json(w.box), box_json(w.line)}));
  return json{{"width", text.width}, {"height", text.height}, {"words", std::move(words)}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

// JSON errors are rethrown as runtime_error. Shape errors are already runtime_error and pass
// through unchanged, so callers need catch only std::exception.
PageText page_text_from_json(const std::string& text) {
  try {
    const json root = json::parse(text);
    PageText out;
    out.width = root.at("width").get<int>();
    out.height = root.at("height").get<int>();
    for (const json& w : root.at("words")) {
      if (!w.is_array() || w.size() != 3) throw std::runtime_error("bad word");
      out.words.push_back({w[0].get<std::string>(), box_from(w[1]), box_from(w[2])});
    }
    return out;
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("bad text file: ") + e.what());
  }
}

}  // namespace scanner
