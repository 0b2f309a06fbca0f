// Documents of a save and the names of their files.
#include "scanner/export/document_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>

#include "scanner/export/save_files.h"

namespace scanner {

namespace {

// Counter values tried before the name is left to write_new_file's numbers.
constexpr long long kCounterTries = 100000;
// Entries of the folder looked at for earlier counters.
constexpr int kMaxEntries = 100000;

// A pattern (POSIX extended) for the names `parts` can have made, whatever
// the date, time, barcode and name were; the first counter is captured.
// Literal white space may have been folded or trimmed, and write_new_file
// may have added " (2)".
std::regex names_made_by(const std::vector<TemplatePart>& parts, const std::string& extension) {
  std::string pattern = "^";
  bool counted = false;
  for (const TemplatePart& part : parts) {
    switch (part.field) {
      case TemplateField::Text:
        for (const char c : part.text) {
          if (c == ' ') {
            pattern += " *";
          } else if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
            pattern += c;
          } else {
            pattern += '.';  // itself, or what the safe form made of it
          }
        }
        break;
      case TemplateField::Date: pattern += "[0-9]{4}-[0-9]{2}-[0-9]{2}"; break;
      case TemplateField::Time: pattern += "[0-9]{2}-[0-9]{2}-[0-9]{2}"; break;
      case TemplateField::Counter:
        pattern += counted ? "[0-9]+" : "([0-9]+)";
        counted = true;
        break;
      case TemplateField::Barcode:
      case TemplateField::Name: pattern += ".*"; break;
    }
  }
  pattern += "( \\([0-9]+\\))?";
  for (const char c : extension)
    pattern += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : "\\" + std::string(1, c);
  return std::regex(pattern + "$", std::regex::extended);
}

// The highest counter among the names in `folder` the template made; 0 for none.
long long highest_counter(const std::string& folder, const std::vector<TemplatePart>& parts,
                          const std::string& extension) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  const std::regex made = names_made_by(parts, extension);
  long long highest = 0;
  int seen = 0;
  std::smatch match;
  while (const dirent* entry = ::readdir(dir)) {
    if (++seen > kMaxEntries) break;
    const std::string name = entry->d_name;
    if (!std::regex_match(name, match, made) || !match[1].matched || match[1].length() > 15) continue;
    long long value = 0;
    const std::string digits = match[1].str();
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    highest = std::max(highest, value);
  }
  ::closedir(dir);
  return highest;
}

}  // namespace

std::vector<DocumentPages> split_by_document(std::vector<PageSnapshot> pages) {
  std::vector<DocumentPages> out;
  int current = -1;
  for (PageSnapshot& page : pages) {
    if (out.empty() || page.document != current) {
      current = page.document;
      out.push_back({page.barcode, {}});
    }
    out.back().pages.push_back(std::move(page));
  }
  return out;
}

std::string usable_template(const std::string& file_template) {
  return parse_file_template(file_template).problem ? DEFAULT_FILE_TEMPLATE : file_template;
}

DocumentNamer::DocumentNamer(std::string folder, std::string file_template, TemplateFields fields,
                             std::string extension)
    : folder_(std::move(folder)),
      template_(usable_template(file_template)),
      fields_(std::move(fields)),
      extension_(std::move(extension)) {
  const ParsedTemplate parsed = parse_file_template(template_);
  counts_ = std::any_of(parsed.parts.begin(), parsed.parts.end(),
                        [](const TemplatePart& part) { return part.field == TemplateField::Counter; });
  if (fields_.counter < 1) fields_.counter = 1;
  // A later save goes on after the highest number an earlier one used.
  if (counts_) fields_.counter = std::max(fields_.counter, highest_counter(folder_, parsed.parts, extension_) + 1);
}

bool DocumentNamer::taken(const std::string& stem) const {
  struct stat st{};
  return given_.count(stem) > 0 || ::lstat(path_join(folder_, stem + extension_).c_str(), &st) == 0;
}

std::string DocumentNamer::next(const std::string& barcode) {
  TemplateFields fields = fields_;
  fields.barcode = barcode;
  std::string stem = expand_file_template(template_, fields);
  if (counts_) {
    for (long long tries = 1; taken(stem) && tries < kCounterTries; ++tries) {
      ++fields.counter;
      stem = expand_file_template(template_, fields);
    }
    fields_.counter = fields.counter + 1;
  }
  if (given_.count(stem)) {
    // The same name twice in one save (no counter): told apart as "name (2)".
    std::string numbered;
    for (int n = 2;; ++n) {
      numbered = numbered_name(stem, n, "");
      if (!given_.count(numbered)) break;
    }
    stem = std::move(numbered);
  }
  given_.insert(stem);
  return stem;
}

}  // namespace scanner
