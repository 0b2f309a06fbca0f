// One file per document: a save's pages grouped by the document they
// belong to, and each document's file (or folder) named by the user's
// template without ever taking a name that is already there.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "scanner/document/file_template.h"
#include "scanner/document/page_snapshot.h"

namespace scanner {

struct DocumentPages {
  std::string barcode;  // the separator's text, raw
  std::vector<PageSnapshot> pages;
};

// `pages` (batch order) in runs of one document each; a document whose
// first pages are not among them still starts a file of its own.
std::vector<DocumentPages> split_by_document(std::vector<PageSnapshot> pages);

// Gives each document of one save its name in `folder`: `file_template`
// filled in with `fields` and the document's barcode. A counter counts the
// documents of the save, starting after the highest number found in names
// of the folder the template could have made (with `extension`, "" for a
// folder), so that a later save goes on where the last one stopped, and
// skips names that are taken; names repeated within the save are told
// apart as "name (2)". write_new_file still never overwrites.
// A template that cannot be used is replaced by DEFAULT_FILE_TEMPLATE.
class DocumentNamer {
 public:
  DocumentNamer(std::string folder, std::string file_template, TemplateFields fields, std::string extension);
  std::string next(const std::string& barcode);

 private:
  bool taken(const std::string& stem) const;

  std::string folder_;
  std::string template_;
  TemplateFields fields_;
  std::string extension_;
  bool counts_ = false;  // the template has a counter
  std::set<std::string> given_;
};

// The template when it can be used, else the default one.
std::string usable_template(const std::string& file_template);

}  // namespace scanner
