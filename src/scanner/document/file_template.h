// File names made from a template such as "{date} {name} {counter:3}": the
// fields, the live example the preferences show, and names made safe for
// any folder. The never-overwrite rule stays with the writer
// (write_new_file numbers a name that is taken).
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanner {

// The name a save gives each document unless the user chose otherwise: the
// name typed in the save dialog, as before templates existed.
inline constexpr const char* DEFAULT_FILE_TEMPLATE = "{name}";

// What the fields stand for when a file is named.
struct TemplateFields {
  std::time_t when = 0;      // {date} as 2024-05-31, {time} as 14-05-09 (local time)
  long long counter = 1;     // {counter}, {counter:N} with at least N digits (1..9)
  std::string barcode;       // {barcode}: the separator sheet's text, may be empty
  std::string name;          // {name}: the name the user typed
};

enum class TemplateField { Text, Date, Time, Counter, Barcode, Name };

struct TemplatePart {
  TemplateField field = TemplateField::Text;
  std::string text;  // Text only
  int width = 0;     // Counter only: 0 for no padding
};

// Why a template cannot be used, with the byte offset where it goes wrong.
struct TemplateProblem {
  enum class Kind { Empty, UnknownField, Unclosed, BadWidth } kind;
  std::size_t offset = 0;
  std::string field;  // the unknown field's name
};

// "{{" and "}}" stand for the braces themselves.
struct ParsedTemplate {
  std::vector<TemplatePart> parts;
  std::optional<TemplateProblem> problem;
};
ParsedTemplate parse_file_template(std::string_view text);

// Longest name part a field or a whole stem may take, in bytes: far below
// what file systems allow (255), leaving room for " (99).tiff".
inline constexpr std::size_t kMaxFieldBytes = 64;
inline constexpr std::size_t kMaxStemBytes = 200;

// `text` fit for one piece of a file name: control characters and the
// characters other systems refuse ( / \ : * ? " < > | ) become '-', runs of
// white space one space, invalid UTF-8 is replaced, leading dots and spaces
// and trailing spaces dropped, and the result cut at a character boundary
// to `max_bytes`. May be empty.
std::string safe_name_part(std::string_view text, std::size_t max_bytes = kMaxFieldBytes);

// The file stem for `fields` (no extension): fields filled in, each kept to
// kMaxFieldBytes, the whole made safe and cut to kMaxStemBytes; never empty
// ("document" when nothing is left). Throws std::invalid_argument for a
// template with a problem.
std::string expand_file_template(std::string_view text, const TemplateFields& fields);

// The line under the template field: the name a document would get now
// ("2024-05-31 Invoice 007.pdf"), or what is wrong with the template.
std::string file_template_example(std::string_view text, const TemplateFields& fields, const std::string& extension);

}  // namespace scanner
