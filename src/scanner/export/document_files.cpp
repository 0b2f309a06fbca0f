// Documents of a save and the names of their files.
#include "scanner/export/document_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "scanner/export/save_files.h"

namespace scanner {

namespace {

// Counter values tried before the name is left to write_new_file's numbers.
constexpr long long kCounterTries = 100000;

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
