// File-name templates: parsing, filling in and the safe form of a name.
#include "scanner/document/file_template.h"

#include <glib.h>

#include <stdexcept>

#include "scanner/base/i18n.h"

namespace scanner {

namespace {

// ASCII characters that safe_name_part turns into '-', along with control characters and U+FFFD.
constexpr std::string_view kRefused = "/\\:*?\"<>|";

// Takes the text of a field before any colon; a name not listed gives nullopt, which the parser
// reports as UnknownField with that name.
std::optional<TemplateField> field_named(std::string_view name) {
  if (name == "date") return TemplateField::Date;
  if (name == "time") return TemplateField::Time;
  if (name == "counter") return TemplateField::Counter;
  if (name == "barcode") return TemplateField::Barcode;
  if (name == "name") return TemplateField::Name;
  return std::nullopt;
}

std::string local_time(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Cuts `text` to at most `max_bytes` at a UTF-8 character boundary.
std::string cut_utf8(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // When the text is too long, text[max_bytes] is the first byte to drop; stepping back over UTF-8
  // continuation bytes drops its whole character. Example: "aé" (61 C3 A9) cut to 2: text[2] is a
  // continuation byte, so keep becomes 1 and the result is "a".
  std::size_t keep = max_bytes;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  return text;
}

}  // namespace

// Literal runs merge into one Text part between fields. On any problem the parts are emptied and
// the problem keeps its kind, the byte offset of the brace and the field name.
ParsedTemplate parse_file_template(std::string_view text) {
  ParsedTemplate parsed;
  auto fail = [&](TemplateProblem::Kind kind, std::size_t offset, std::string field = {}) {
    parsed.parts.clear();
    parsed.problem = TemplateProblem{kind, offset, std::move(field)};
    return parsed;
  };
  std::string literal;
  // Clearing after the move leaves `literal` empty for the next run.
  auto flush = [&] {
    if (!literal.empty()) parsed.parts.push_back({TemplateField::Text, std::move(literal), 0});
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Doubled braces stand for one brace: "{{date}}" gives the text "{date}" and no field.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      literal += c;
      i += 2;
      continue;
    }
    if (c == '}') return fail(TemplateProblem::Kind::Unclosed, i);
    if (c != '{') {
      literal += c;
      ++i;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    const std::size_t reopen = text.find('{', i + 1);
    // A '{' before the next '}', as in "{da{te}", makes the first brace unclosed.
    if (close == std::string_view::npos || reopen < close) return fail(TemplateProblem::Kind::Unclosed, i);
    std::string_view inside = text.substr(i + 1, close - i - 1);
    // With no colon, find gives npos and the name is the whole inside.
    std::string_view name = inside.substr(0, inside.find(':'));
    const auto field = field_named(name);
    if (!field) return fail(TemplateProblem::Kind::UnknownField, i, std::string(name));
    TemplatePart part{*field, {}, 0};
    if (name.size() < inside.size()) {
      const std::string_view width = inside.substr(name.size() + 1);
      // Only the counter takes a width, and only as one digit from 1 to 9: "{counter:3}" gives
      // width 3, while "{counter:10}" or "{date:2}" fail.
      if (*field != TemplateField::Counter || width.size() != 1 || width[0] < '1' || width[0] > '9')
        return fail(TemplateProblem::Kind::BadWidth, i, std::string(name));
      part.width = width[0] - '0';
    }
    flush();
    parsed.parts.push_back(std::move(part));
    i = close + 1;
  }
  flush();
  // Every character adds text, a field or a failure, so only an empty template reaches this.
  if (parsed.parts.empty()) return fail(TemplateProblem::Kind::Empty, 0);
  return parsed;
}

std::string safe_name_part(std::string_view text, std::size_t max_bytes) {
  // Invalid bytes become U+FFFD, which the loop below turns into '-'.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  bool space = false;
  for (const gchar* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_isspace(c)) {
      // Whitespace runs collapse into one space, written only when a visible character follows: "
      // a\t\tb/" gives "a b-".
      space = !out.empty();  // leading white space goes
      continue;
    }
    if (space) out += ' ';
    space = false;
    if (g_unichar_iscntrl(c) || c == 0xFFFD || (c < 0x80 && kRefused.find(static_cast<char>(c)) != kRefused.npos)) {
      out += '-';
    } else if (c == '.' && out.empty()) {
      continue;  // no hidden files, no "." or ".."
    } else {
      out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  g_free(valid);
  out = cut_utf8(std::move(out), max_bytes);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Throws when the template has a problem, so callers check it with parse_file_template first, as
// file_template_example does.
std::string expand_file_template(std::string_view text, const TemplateFields& fields) {
  const ParsedTemplate parsed = parse_file_template(text);
  if (parsed.problem) throw std::invalid_argument("file-name template cannot be used");
  std::string stem;
  for (const TemplatePart& part : parsed.parts) {
    switch (part.field) {
      case TemplateField::Text: stem += part.text; break;
      case TemplateField::Date: stem += local_time(fields.when, "%Y-%m-%d"); break;
      case TemplateField::Time: stem += local_time(fields.when, "%H-%M-%S"); break;
      case TemplateField::Counter: {
        std::string digits = std::to_string(fields.counter < 0 ? -fields.counter : fields.counter);
        if (digits.size() < static_cast<std::size_t>(part.width))
          digits.insert(0, static_cast<std::size_t>(part.width) - digits.size(), '0');
        // The sign stays outside the padding: counter -5 at width 3 gives "-005".
        stem += (fields.counter < 0 ? "-" : "") + digits;
        break;
      }
      case TemplateField::Barcode: stem += safe_name_part(fields.barcode); break;
      case TemplateField::Name: stem += safe_name_part(fields.name); break;
    }
  }
  // The barcode and name were made safe alone; the whole stem is cleaned again and cut, and
  // "document" stands in when nothing is left.
  stem = safe_name_part(stem, kMaxStemBytes);
  return stem.empty() ? "document" : stem;
}

std::string file_template_example(std::string_view text, const TemplateFields& fields, const std::string& extension) {
  const ParsedTemplate parsed = parse_file_template(text);
  if (!parsed.problem) return format_message(_("Example: %1$s"), (expand_file_template(text, fields) + extension).c_str());
  const TemplateProblem& p = *parsed.problem;
  switch (p.kind) {
    case TemplateProblem::Kind::Empty: return _("Enter a file name or a field such as {date}");
    case TemplateProblem::Kind::UnknownField:
      return format_message(_("Unknown field “%1$s”: use {date}, {time}, {counter}, {barcode} or {name}"),
                            p.field.c_str());
    case TemplateProblem::Kind::Unclosed:
      // The offset counts bytes from 0; adding 1 counts from 1 for the message.
      return format_message(_("Unmatched brace at character %1$zu; write {{ or }} for a brace"), p.offset + 1);
    case TemplateProblem::Kind::BadWidth:
      return _("Only the counter takes a width, from 1 to 9: {counter:3}");
  }
  return {};
}

}  // namespace scanner
