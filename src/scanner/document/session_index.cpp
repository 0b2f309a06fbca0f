// The index file as JSON.
#include "scanner/document/session_index.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace scanner {

namespace {

using nlohmann::json;

// index_to_json writes this value, and index_from_json refuses any root whose "format" differs. A
// missing "format" reads as 0 and is refused too.
constexpr int kFormat = 1;

// A number of the index, also when written as a string ("300"); anything
// else, or a value outside T, is refused rather than wrapped or cut.
template <typename T>
T number(const json& j) {
  // The whole string must parse as T. For example, "300" gives 300, but "300x" leaves end short of
  // the text's end and throws. from_chars also reports a value outside T as an error.
  if (j.is_string()) {
    const std::string& text = j.get_ref<const std::string&>();
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) throw std::runtime_error("bad number");
    return number<T>(json(value));
  }
  if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) throw std::runtime_error("not a number");
    return j.get<T>();
  } else {
    // An unsigned JSON value is checked against T's maximum. For example, with T = int, 3000000000
    // exceeds 2147483647 and throws instead of wrapping.
    if (j.is_number_unsigned()) {
      const auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw std::runtime_error("out of range");
      return static_cast<T>(v);
    }
    // Negative values are checked against T's minimum. For example, with T = std::uint64_t the
    // minimum is 0, so -1 throws. Positive values are compared as unsigned, so a maximum above
    // int64's range is still compared correctly.
    if (j.is_number_integer()) {
      const auto v = j.get<std::int64_t>();
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        throw std::runtime_error("out of range");
      return static_cast<T>(v);
    }
    // A fraction is refused for whole-number types, for example 300.5 for an int resolution.
    throw std::runtime_error("not a whole number");
  }
}

// A missing key or a null yields `fallback`. A present value that is bad still throws, so callers
// decide whether that costs the page.
template <typename T>
T number_or(const json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? fallback : number<T>(*it);
}

// An id of a page or an image: never 0, never near the end of the range
// (new ids count up from the highest seen).
std::uint64_t id_from(const json& j) {
  // Ids above kMaxBatchId are refused, so counting up from the highest id seen cannot run off the
  // end of the range.
  const auto id = number<std::uint64_t>(j);
  if (id == 0 || id > kMaxBatchId) throw std::runtime_error("bad id");
  return id;
}

json state_json(const StateRecord& s) { return json{{"image", s.image}, {"contrast", s.contrast}}; }

// "contrast" defaults to 0.0 when absent. The check is written negated so that a NaN, which
// from_chars accepts in a string, fails it as well.
StateRecord state_from(const json& j) {
  StateRecord s;
  s.image = id_from(j.at("image"));
  s.contrast = number_or(j, "contrast", 0.0);
  if (s.image == 0 || !(s.contrast >= -2.0 && s.contrast <= 2.0)) throw std::runtime_error("bad state");
  return s;
}

// An absent history is empty. One bad state throws out of the whole list, and index_from_json then
// counts the page as bad.
std::vector<StateRecord> states_from(const json& j, const char* key) {
  std::vector<StateRecord> out;
  if (!j.contains(key)) return out;
  const json& list = j.at(key);
  if (!list.is_array()) throw std::runtime_error("bad history");
  for (const json& s : list) out.push_back(state_from(s));
  return out;
}

// Any error inside the record drops only the text. "text" is known to exist before operator[] is
// used on the const object.
std::optional<TextRecord> text_from(const json& page) {
  if (!page.contains("text")) return std::nullopt;
  try {
    const json& j = page["text"];
    TextRecord t;
    t.file = id_from(j.at("file"));
    t.image = id_from(j.at("image"));
    t.contrast = number<double>(j.at("contrast"));
    t.resolution = number<int>(j.at("resolution"));
    t.language = j.at("language").get<std::string>();
    return t;
  } catch (const std::exception&) {
    return std::nullopt;  // recognised again, the page itself is fine
  }
}

// A bad mark costs only the split, never the page.
std::optional<DocumentStart> document_from(const json& page) {
  const auto it = page.find("document");
  if (it == page.end() || !it->is_object()) return std::nullopt;
  const auto barcode = it->find("barcode");
  if (barcode == it->end() || !barcode->is_string()) return DocumentStart{};
  return DocumentStart{barcode->get<std::string>()};
}

}  // namespace

// "undo" and "redo" are always written, even when empty. "saved", "text" and "document" appear
// only when the page has them, matching what index_from_json treats as optional.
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
    if (p.starts_document) page["document"] = json{{"barcode", p.starts_document->barcode}};
    pages.push_back(std::move(page));
  }
  // Names are the user's text: invalid UTF-8 is replaced rather than refused.
  return json{{"format", kFormat}, {"saved", index.saved}, {"pages", std::move(pages)}}.dump(
      1, ' ', false, json::error_handler_t::replace);
}

// Only text that is not JSON, not an object, lacks a "pages" array or has a wrong format throws.
// Problems inside a page are counted instead.
ParsedIndex index_from_json(const std::string& text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    throw std::runtime_error(std::string("bad index: ") + e.what());
  }
  if (!root.is_object() || !root.contains("pages") || !root["pages"].is_array()) throw std::runtime_error("bad index");
  try {
    // A non-numeric or out-of-range format reports the same "bad index" as a wrong one.
    if (number_or(root, "format", 0) != kFormat) throw std::runtime_error("unknown format");
  } catch (const std::exception&) {
    throw std::runtime_error("bad index");
  }
  ParsedIndex out;
  const auto saved = root.find("saved");
  // Anything other than a literal true reads as not saved.
  out.index.saved = saved != root.end() && saved->is_boolean() && saved->get<bool>();
  std::set<std::uint64_t> ids;
  for (const json& j : root["pages"]) {
    // Entries past the limit are counted whether or not they would have parsed.
    if (out.index.pages.size() >= kMaxPages) {
      ++out.beyond_limit;
      continue;
    }
    try {
      if (!j.is_object()) throw std::runtime_error("not a page");
      PageRecord p;
      // A page id out of range is replaced, like a duplicate (below).
      try {
        // An id of 0 tells the caller to assign a fresh id later.
        p.id = id_from(j.at("id"));
      } catch (const std::exception&) {
        p.id = 0;
      }
      p.name = j.at("name").get<std::string>();
      // Pages kept before the resolution was recorded were scanned at the default.
      try {
        p.resolution = number_or(j, "resolution", ASSUMED_RESOLUTION);
      } catch (const std::exception&) {
        p.resolution = 0;
      }
      // Both a throwing value and an out-of-range value end at ASSUMED_RESOLUTION. For example, -5
      // or 200000 is replaced.
      if (p.resolution <= 0 || p.resolution > 100000) p.resolution = ASSUMED_RESOLUTION;
      // Unlike the thumbnail, a bad version is not caught here, so the page is lost.
      p.version = number_or(j, "version", std::uint64_t{0});
      p.current = state_from(j.at("current"));
      // A bad thumbnail only means making it again.
      try {
        p.thumbnail = number_or(j, "thumbnail", std::uint64_t{0});
        if (p.thumbnail > kMaxBatchId) p.thumbnail = 0;
      } catch (const std::exception&) {
        p.thumbnail = 0;
      }
      p.undo = states_from(j, "undo");
      p.redo = states_from(j, "redo");
      if (j.contains("saved")) {
        const json& s = j["saved"];
        // "name" defaults to the page's own name. A missing folder, file or version throws and
        // loses the page.
        p.saved = SavedCopy{s.at("folder").get<std::string>(), s.at("file").get<std::string>(),
                            s.value("name", p.name), number<std::uint64_t>(s.at("version"))};
      }
      p.text = text_from(j);
      p.starts_document = document_from(j);
      // Two pages with one id would be one page to every command: the
      // second keeps its pixels under an id of its own.
      if (p.id != 0 && !ids.insert(p.id).second) p.id = 0;
      out.index.pages.push_back(std::move(p));
    } catch (const std::exception&) {
      ++out.bad_pages;
    }
  }
  return out;
}

// The current image, any nonzero thumbnail and every undo and redo state are included; ids
// repeated across pages appear once.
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

// Only the text files' own ids are collected, not the image ids the text records were made from.
std::set<std::uint64_t> referenced_texts(const SessionIndex& index) {
  std::set<std::uint64_t> ids;
  for (const PageRecord& p : index.pages)
    if (p.text) ids.insert(p.text->file);
  return ids;
}

}  // namespace scanner
