// One file per document: the pages of a save grouped by document, and the
// names the template gives them, which stay inside the folder, never take
// a name that is there and go on counting where an earlier save stopped.
#include "scanner/export/document_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scanner {
namespace {

namespace fs = std::filesystem;

class DocumentNames : public ::testing::Test {
 protected:
  // Gives each test its own new folder under the system temp directory: mkdtemp rewrites the
  // trailing XXXXXX inside templ's buffer, so templ holds the created path afterwards, and a null
  // return stops the test before dir_ is set.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "document-names-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  // remove_all takes the folder and everything the cases wrote into it.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(DocumentNames, EachDocumentGetsASafeFreeName) {
  // Far longer than kMaxFieldBytes, so the barcode field must come out cut to exactly that many
  // bytes before the counter is added.
  const std::string long_code(10000, 'Z');
  const struct {
    const char* what;
    std::string file_template;
    std::vector<std::string> barcodes;
    std::vector<std::string> there;  // files already in the folder
    std::string extension;
    std::vector<std::string> names;
  } cases[] = {
      {"the default names by the typed name", "{name}", {"", ""}, {}, ".pdf", {"Letters", "Letters (2)"}},
      {"barcodes", "{barcode}", {"INV-1", "INV-2"}, {}, ".pdf", {"INV-1", "INV-2"}},
      {"path characters stay in the folder", "{barcode}", {"../x", "/etc/passwd", ".."}, {}, ".pdf",
       {"-x", "-etc-passwd", "document"}},
      {"a very long barcode is cut", "{barcode} {counter}", {long_code}, {}, ".pdf",
       {std::string(kMaxFieldBytes, 'Z') + " 1"}},
      {"the counter goes on after the highest there", "scan {counter:3}", {"", ""},
       {"scan 001.pdf", "scan 003 (2).pdf", "scan 9.png", "other 7.pdf"}, ".pdf", {"scan 004", "scan 005"}},
      {"earlier barcodes do not restart the counter", "{barcode} {counter:2}", {"", "C"},
       {"01.pdf", "A 02.pdf", "B 03.pdf"}, ".pdf", {"04", "C 05"}},
      {"names with the typed name count too", "{counter}{name}", {""}, {"2Letters.pdf", "1.pdf"}, ".pdf", {"3Letters"}},
      {"a taken folder counts on too", "box {counter}", {""}, {"box 1"}, "", {"box 2"}},
      {"same barcode twice in one save", "{barcode}", {"A", "A"}, {}, ".pdf", {"A", "A (2)"}},
      {"an empty barcode", "{barcode}", {""}, {}, ".pdf", {"document"}},
      {"an unusable template falls back", "{nope}", {"A"}, {}, ".pdf", {"Letters"}},
      {"barcode and counter", "{barcode}-{counter:2}", {"A", "B"}, {"A-01.pdf"}, ".pdf", {"A-02", "B-03"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_ / "case";
    // Each case starts from an emptied folder, so names and counter values left by one case never
    // count in the next.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& name : c.there) {
      // An empty extension means the namer names folders, so existing entries are made as
      // directories; otherwise they are small files.
      if (c.extension.empty()) fs::create_directory(folder / name);
      else std::ofstream(folder / name) << "x";
    }
    // The last field is the typed name: the {name} case and the unusable {nope} template both come
    // out as Letters.
    DocumentNamer namer(folder.string(), c.file_template, TemplateFields{0, 1, {}, "Letters"}, c.extension);
    std::vector<std::string> names;
    for (const std::string& barcode : c.barcodes) {
      names.push_back(namer.next(barcode));
      // lexically_normal folds away . and .. parts; if the parent is still the folder, the name
      // neither climbs out nor reaches into a subfolder.
      const fs::path path = (folder / (names.back() + c.extension)).lexically_normal();
      EXPECT_EQ(path.parent_path(), folder.lexically_normal()) << names.back();
      EXPECT_LE(names.back().size(), kMaxStemBytes);
    }
    // Worked case: scan 001.pdf and scan 003 (2).pdf make 3 the highest counter, scan 9.png has
    // another extension and other 7.pdf does not fit the template, so the next names are scan 004
    // and scan 005.
    EXPECT_EQ(names, c.names);
  }
}

TEST(SplitByDocument, RunsOfOneDocumentEachWithItsBarcode) {
  auto page = [](int document, const char* barcode) {
    PageSnapshot p;
    p.document = document;
    p.barcode = barcode;
    return p;
  };
  // A selection that skips the first page of document 1 still starts a file.
  const std::vector<DocumentPages> docs =
      split_by_document({page(0, ""), page(0, ""), page(1, "B"), page(3, "D"), page(3, "D")});
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].pages.size(), 2u);
  EXPECT_EQ(docs[1].barcode, "B");
  EXPECT_EQ(docs[2].pages.size(), 2u);
  EXPECT_EQ(docs[2].barcode, "D");
  EXPECT_TRUE(split_by_document({}).empty());
}

}  // namespace
}  // namespace scanner
