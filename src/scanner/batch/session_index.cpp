// The index file as JSON.
#include "scanner/batch/session_index.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace scanner {

namespace {

using nlohmann::json;

// The index format number. `index_from_json` refuses any other value, and also refuses a missing
// "format" key, because that key then reads as 0.
constexpr int kFormat = 1;

// One history state as {"image", "contrast"}. `state_from` reads back the same shape.
json state_json(const StateRecord& s) { return json{{"image", s.image}, {"contrast", s.contrast}}; }

// Reads one state. The image id is required and may not be 0; the contrast defaults to 0.0. The
// negated range test also rejects NaN. A throw here drops the whole page in `index_from_json`.
StateRecord state_from(const json& j) {
  StateRecord s;
  s.image = j.at("image").get<std::uint64_t>();
  s.contrast = j.value("contrast", 0.0);
  if (s.image == 0 || !(s.contrast >= -2.0 && s.contrast <= 2.0)) throw std::runtime_error("bad state");
  return s;
}

// A missing key gives an empty history. One bad state throws, and the page is lost with it.
std::vector<StateRecord> states_from(const json& j, const char* key) {
  std::vector<StateRecord> out;
  if (!j.contains(key)) return out;
  for (const json& s : j.at(key)) out.push_back(state_from(s));
  return out;
}

// Unlike every other page field, a bad or incomplete text record is swallowed. It gives no text
// rather than failing the page. A file id of 0 counts as no text.
std::optional<TextRecord> text_from(const json& page) {
  if (!page.contains("text")) return std::nullopt;
  try {
    const json& j = page["text"];
    TextRecord t;
    t.file = j.at("file").get<std::uint64_t>();
    t.image = j.at("image").get<std::uint64_t>();
    t.contrast = j.at("contrast").get<double>();
    t.resolution = j.at("resolution").get<int>();
    t.language = j.at("language").get<std::string>();
    if (t.file == 0) return std::nullopt;
    return t;
  } catch (const std::exception&) {
    return std::nullopt;  // recognised again, the page itself is fine
  }
}

}  // namespace

// Undo and redo are always written, as empty arrays if need be. "saved" and "text" appear only
// when the page has them.
std::string index_to_json(const SessionIndex& index) {
  json pages = json::array();
  for (const PageRecord& p : index.pages) {
    json page{{"id", p.id},
              {"name", p.name},
              {"resolution", p.resolution},
              {"version", p.version},
              {"current", state_json(p.current)},
              {"thumbnail", p.thumbnail},
              {"undo", json::array()},
              {"redo", json::array()}};
    for (const StateRecord& s : p.undo) page["undo"].push_back(state_json(s));
    for (const StateRecord& s : p.redo) page["redo"].push_back(state_json(s));
    if (p.saved) page["saved"] = json{{"folder", p.saved->folder}, {"file", p.saved->file}, {"name", p.saved->name},
                                    {"version", p.saved->version}};
    if (p.text)
      page["text"] = json{{"file", p.text->file},
                          {"image", p.text->image},
                          {"contrast", p.text->contrast},
                          {"resolution", p.text->resolution},
                          {"language", p.text->language}};
    pages.push_back(std::move(page));
  }
  // Names are the user's text: invalid UTF-8 is replaced rather than refused.
  return json{{"format", kFormat}, {"saved", index.saved}, {"pages", std::move(pages)}}.dump(
      1, ' ', false, json::error_handler_t::replace);
}

// A parse error, a root that is not an object, a wrong format or a missing pages array refuses the
// whole index. A single page that fails is skipped and counted in `bad_pages`, so the caller can
// tell lost pages apart from an empty index.
ParsedIndex index_from_json(const std::string& text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("bad index: ") + e.what());
  }
  if (!root.is_object() || root.value("format", 0) != kFormat || !root.contains("pages") || !root["pages"].is_array())
    throw std::runtime_error("bad index");
  ParsedIndex out;
  out.index.saved = root.value("saved", false);
  for (const json& j : root["pages"]) {
    try {
      PageRecord p;
      p.id = j.at("id").get<std::uint64_t>();
      p.name = j.at("name").get<std::string>();
      // Pages kept before the resolution was recorded were scanned at the default.
      p.resolution = j.value("resolution", ASSUMED_RESOLUTION);
      // Out of range, for example 0 or 200000: the stored value is replaced by
      // `ASSUMED_RESOLUTION`.
      if (p.resolution <= 0 || p.resolution > 100000) p.resolution = ASSUMED_RESOLUTION;
      p.version = j.value("version", std::uint64_t{0});
      p.current = state_from(j.at("current"));
      p.thumbnail = j.value("thumbnail", std::uint64_t{0});
      p.undo = states_from(j, "undo");
      p.redo = states_from(j, "redo");
      if (j.contains("saved")) {
        const json& s = j["saved"];
        // The saved copy's name falls back to the page's own name when absent.
        p.saved = SavedCopy{s.at("folder").get<std::string>(), s.at("file").get<std::string>(),
                            s.value("name", p.name), s.at("version").get<std::uint64_t>()};
      }
      p.text = text_from(j);
      out.index.pages.push_back(std::move(p));
    } catch (const std::exception&) {
      ++out.bad_pages;
    }
  }
  return out;
}

// Every image id some page still needs: each current image, each nonzero thumbnail and every undo
// and redo state. The set merges states that share one image. Text files are not included.
std::set<std::uint64_t> referenced_images(const SessionIndex& index) {
  std::set<std::uint64_t> ids;
  for (const PageRecord& p : index.pages) {
    ids.insert(p.current.image);
    if (p.thumbnail) ids.insert(p.thumbnail);
    for (const StateRecord& s : p.undo) ids.insert(s.image);
    for (const StateRecord& s : p.redo) ids.insert(s.image);
  }
  return ids;
}

}  // namespace scanner

namespace scanner {

// Collects the words file of every page with a text record, whether or not that text still matches
// the page's current state.
std::set<std::uint64_t> referenced_texts(const SessionIndex& index) {
  std::set<std::uint64_t> ids;
  for (const PageRecord& p : index.pages)
    if (p.text) ids.insert(p.text->file);
  return ids;
}

}  // namespace scanner
