// Recognised words as JSON: the image size and the turn that puts the page
// upright, then one entry per word with its text, its box, its baseline's
// ends and its text height. Files of the older form (with the line's box
// instead) do not load: those pages are recognised again.
#include "scanner/document/text_file.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace scanner {

namespace {

using nlohmann::json;

json box_json(const Box& b) { return json::array({b.left, b.top, b.right, b.bottom}); }

Box box_from(const json& j) {
  if (!j.is_array() || j.size() != 4) throw std::runtime_error("bad box");
  return {j[0].get<int>(), j[1].get<int>(), j[2].get<int>(), j[3].get<int>()};
}

json baseline_json(const RecognizedWord& w) {
  return json::array({w.base_start.x, w.base_start.y, w.base_end.x, w.base_end.y});
}

}  // namespace

std::string page_text_to_json(const PageText& text) {
  json words = json::array();
  for (const RecognizedWord& w : text.words)
    words.push_back(json::array({w.text, box_json(w.box), baseline_json(w), w.size}));
  return json{{"width", text.width}, {"height", text.height}, {"upright_turn", text.upright_turn},
              {"words", std::move(words)}}
      .dump(
      -1, ' ', false, json::error_handler_t::replace);
}

PageText page_text_from_json(const std::string& text) {
  try {
    const json root = json::parse(text);
    PageText out;
    out.width = root.at("width").get<int>();
    out.height = root.at("height").get<int>();
    out.upright_turn = root.at("upright_turn").get<int>();
    for (const json& w : root.at("words")) {
      if (!w.is_array() || w.size() != 4 || !w[2].is_array() || w[2].size() != 4) throw std::runtime_error("bad word");
      const json& base = w[2];
      out.words.push_back({w[0].get<std::string>(), box_from(w[1]), {base[0].get<double>(), base[1].get<double>()},
                           {base[2].get<double>(), base[3].get<double>()}, w[3].get<double>()});
    }
    return out;
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("bad text file: ") + e.what());
  }
}

}  // namespace scanner
