// Saving as a PDF on a real window: the dialog's formats and page choice,
// the document written, searchable text from a scanned page of real text,
// Cancel, and the toasts.
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "scanner/image/ops.h"
#include "scanner/device/mock_scanner.h"
#include "scanner/ocr/recognition_pool.h"
#include "scanner/ocr/recognizer.h"
#include "scanner/controllers/export_controller.h"
#include "support/fake_sane_control.h"
#include "support/gui_util.h"
#include "support/open_dialog.h"
#include "support/pdf_check.h"
#include "support/process_util.h"
#include "support/text_page.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "unit/image_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_gui;
using scanner::AlertDialog;
using scanner::ImagePtr;
using scanner::PixelKind;
using scanner::test::noise_image;
using scanner::test::shell;

// Widgets of a type under `root`, in tree order.
template <typename T>
void collect(GtkWidget* root, GType type, std::vector<T*>& out) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) out.push_back(reinterpret_cast<T*>(root));
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) collect(c, type, out);
}

// The format rows of the dialog: (title, check button, row).
struct FormatRow {
  std::string title;
  GtkCheckButton* check;
  GtkWidget* row;
};

std::vector<FormatRow> format_rows(AlertDialog* dialog) {
  std::vector<AdwActionRow*> rows;
  collect(adw_message_dialog_get_extra_child(dialog), ADW_TYPE_ACTION_ROW, rows);
  std::vector<FormatRow> out;
  for (AdwActionRow* row : rows) {
    std::vector<GtkCheckButton*> checks;
    collect(GTK_WIDGET(row), GTK_TYPE_CHECK_BUTTON, checks);
    if (!checks.empty())
      out.push_back({adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)), checks.front(), GTK_WIDGET(row)});
  }
  return out;
}

// The dialog's switch of that widget name, or null.
GtkSwitch* named_switch(AlertDialog* dialog, const char* name) {
  std::vector<GtkSwitch*> switches;
  collect(adw_message_dialog_get_extra_child(dialog), GTK_TYPE_SWITCH, switches);
  for (GtkSwitch* s : switches)
    if (std::string(gtk_widget_get_name(GTK_WIDGET(s))) == name) return s;
  return nullptr;
}
GtkSwitch* selected_only_switch(AlertDialog* dialog) { return named_switch(dialog, "save-selected-only"); }
GtkSwitch* archive_switch(AlertDialog* dialog) { return named_switch(dialog, "save-pdfa"); }

GtkEntry* entry_of(AlertDialog* dialog) {
  std::vector<GtkEntry*> entries;
  collect(adw_message_dialog_get_extra_child(dialog), GTK_TYPE_ENTRY, entries);
  return entries.empty() ? nullptr : entries.front();
}

int pdf_pages(const fs::path& file) {
  std::istringstream info(shell("pdfinfo '" + file.string() + "' | sed -n 's/^Pages: *//p'"));
  int n = -1;
  info >> n;
  return n;
}

class PdfSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shell("command -v pdfinfo").empty()) << "poppler-utils is missing (scripts/install-deps.sh)";
    std::string templ = (fs::temp_directory_path() / "pdf-save-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    tmp_ = templ;
    save_dir_ = tmp_ / "Scanned";
    // Every test starts from the defaults; earlier ones remembered a format.
    fs::remove(scanner::CONFIG_PATH());
  }
  void TearDown() override {
    fx_.reset();
    unsetenv("TESSDATA_PREFIX");
    fs::remove_all(tmp_);
  }
  // `state`: the $XDG_STATE_HOME to keep the batch in (empty: a fresh one).
  void make_window(bool mock = true, const fs::path& state = {}) {
    fx_.reset();
    fx_ = std::make_unique<WindowFixture>(mock, /*present=*/false, state.string());
    settings().save_dir = save_dir_.string();
  }

  WindowProbe probe() const { return fx_->probe(); }
  scanner::Batch& batch() const { return probe().batch(); }
  scanner::Settings& settings() const { return probe().workspace().settings; }
  scanner::ExportController& exporter() const { return probe().exporter(); }
  bool saving() const { return exporter().saving(); }
  // Searchable PDF chosen in Preferences: recognition starts in the background.
  void choose_searchable() const {
    settings().save_format = scanner::SAVE_FORMATS[2];
    probe().workspace().settings_changed.emit();
  }

  void add(const std::string& name, ImagePtr image) {
    batch().append(name, image);
    probe().select({batch().size() - 1});
    pump();
  }

  AlertDialog* open_dialog() {
    probe().activate("export.save");
    pump();
    return open_alert();
  }

  // Chooses the format with that title, answers "save" with `name`, and
  // waits for the save to end unless told not to.
  void save_as(const std::string& format, const std::string& name, bool wait = true, bool archive = false) {
    AlertDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    if (GtkSwitch* pdfa = archive_switch(dialog)) gtk_switch_set_active(pdfa, archive);
    bool found = false;
    for (const FormatRow& row : format_rows(dialog)) {
      if (row.title != format) continue;
      gtk_check_button_set_active(row.check, TRUE);
      found = true;
    }
    ASSERT_TRUE(found) << format;
    gtk_editable_set_text(GTK_EDITABLE(entry_of(dialog)), name.c_str());
    scanner::alert_dialog_respond(dialog, "save");
    gtk_window_destroy(GTK_WINDOW(dialog));
    ASSERT_TRUE(saving());
    if (wait) {
      ASSERT_TRUE(wait_until([&] { return !saving(); }, std::chrono::seconds(120)));
    }
    pump();
  }

  std::set<std::string> files() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(save_dir_, ec)) out.insert(e.path().filename().string());
    return out;
  }
  std::string last_toast() const { return fx_->toasts.empty() ? "" : fx_->toasts.back(); }
  // pdftotext finds at least 95 % of the page's words in `file`.
  static void expect_words(const fs::path& file, const scanner::test::TextPage& page) {
    std::istringstream found(shell("pdftotext '" + file.string() + "' -"));
    std::multiset<std::string> words;
    for (std::string w; found >> w;) words.insert(w);
    std::size_t hits = 0;
    for (const std::string& w : page.words) hits += words.count(w) > 0;
    EXPECT_GE(hits * 100, page.words.size() * 95) << hits << " of " << page.words.size();
  }

  // The document is sound whatever the locale: clean for qpdf, each page
  // the size of its image at `dpi`, and drawn (as dark as its image).
  void expect_sound_pages(const fs::path& file, const std::vector<ImagePtr>& images, int dpi) const {
    scanner::test::expect_qpdf_clean(file);
    const std::vector<scanner::test::PdfPageSize> sizes = scanner::test::pdf_page_sizes(file);
    ASSERT_EQ(sizes.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(sizes[i].width, images[i]->width() * 72.0 / dpi, 0.01);
      EXPECT_NEAR(sizes[i].height, images[i]->height() * 72.0 / dpi, 0.01);
      const ImagePtr shown = scanner::test::render_pdf_page(file, static_cast<int>(i) + 1, dpi, tmp_);
      ASSERT_TRUE(shown);
      EXPECT_NEAR(scanner::test::mean_grey(shown), scanner::test::mean_grey(scanner::to_gray(images[i])), 3.0);
    }
  }

  fs::path tmp_, save_dir_;
  std::unique_ptr<WindowFixture> fx_;
};

TEST_F(PdfSaveTest, DialogOffersTheFormatsAndRemembersThePdfChoice) {
  make_window();
  const ImagePtr a = scanner::_mock_scan(100), b = scanner::_mock_scan(100, "Gray");
  add("a", a);
  add("b", b);
  AlertDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  const auto rows = format_rows(dialog);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].title, "PNG images");
  EXPECT_EQ(rows[1].title, "JPEG images");
  EXPECT_EQ(rows[2].title, "TIFF document (all pages in one file)");
  EXPECT_EQ(rows[3].title, "PDF document");
  EXPECT_EQ(rows[4].title, "Searchable PDF (text recognition)");
  EXPECT_TRUE(gtk_check_button_get_active(rows[0].check));  // the default
  EXPECT_TRUE(gtk_widget_get_sensitive(rows[4].row));
  EXPECT_NE(selected_only_switch(dialog), nullptr);  // one page selected of two: offered
  // PDF/A: off by default, and a choice of the PDF formats only.
  GtkSwitch* archive = archive_switch(dialog);
  ASSERT_NE(archive, nullptr);
  EXPECT_FALSE(gtk_switch_get_active(archive));
  const struct {
    std::size_t row;
    bool offered;
  } formats[] = {{3, true}, {2, false}, {4, true}, {1, false}};
  for (const auto& f : formats) {
    gtk_check_button_set_active(rows[f.row].check, TRUE);
    EXPECT_EQ(gtk_widget_is_sensitive(GTK_WIDGET(archive)), f.offered) << rows[f.row].title;
  }
  gtk_window_destroy(GTK_WINDOW(dialog));

  save_as("PDF document", "Letters");
  const fs::path file = save_dir_ / "Letters.pdf";
  EXPECT_EQ(files(), std::set<std::string>{"Letters.pdf"});
  EXPECT_EQ(pdf_pages(file), 2);
  expect_sound_pages(file, {a, b}, scanner::ASSUMED_RESOLUTION);
  EXPECT_EQ(last_toast(), "Saved 2 pages to “" + file.filename().string() + "”");
  EXPECT_NE(shell("pdfinfo '" + file.string() + "'").find("Title:           Letters"), std::string::npos);
  EXPECT_NE(shell("pdfimages -list '" + file.string() + "'").find("jpeg"), std::string::npos);
  EXPECT_TRUE(probe().action_enabled("export.save"));

  // Remembered in the settings file, and chosen in the next dialog; the
  // same name again does not replace the first file.
  EXPECT_EQ(scanner::load().save_format, "pdf");
  dialog = open_dialog();
  EXPECT_TRUE(gtk_check_button_get_active(format_rows(dialog)[3].check));
  gtk_window_destroy(GTK_WINDOW(dialog));
  save_as("PDF document", "Letters");
  EXPECT_EQ(files(), (std::set<std::string>{"Letters.pdf", "Letters (2).pdf"}));
}

TEST_F(PdfSaveTest, PdfAIsChosenInTheDialogAndRemembered) {
  make_window();
  add("a", scanner::_mock_scan(100));
  save_as("PDF document", "Archive", true, /*archive=*/true);
  const fs::path file = save_dir_ / "Archive.pdf";
  scanner::test::expect_qpdf_clean(file);
  EXPECT_NE(shell("pdfinfo -meta '" + file.string() + "'").find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
  EXPECT_TRUE(scanner::load().pdf_archive);
  AlertDialog* dialog = open_dialog();
  EXPECT_TRUE(gtk_switch_get_active(archive_switch(dialog)));
  gtk_window_destroy(GTK_WINDOW(dialog));

  // Other formats go their own way and leave the choice as it is.
  save_as("TIFF document (all pages in one file)", "Archive");
  save_as("JPEG images", "Pictures");
  EXPECT_EQ(files(), (std::set<std::string>{"Archive.pdf", "Archive.tiff", "Pictures"}));
  EXPECT_TRUE(fs::is_regular_file(save_dir_ / "Pictures" / "a.jpg"));
  EXPECT_EQ(last_toast(), "Saved 1 page to “Pictures”");
  EXPECT_TRUE(scanner::load().pdf_archive);
}

TEST_F(PdfSaveTest, SelectedPagesOnly) {
  make_window();
  for (const char* name : {"a", "b", "c"}) add(name, noise_image(60, 80, PixelKind::RGB8));
  probe().select({1});
  pump();
  AlertDialog* dialog = open_dialog();
  GtkSwitch* only = selected_only_switch(dialog);
  ASSERT_NE(only, nullptr);
  EXPECT_FALSE(gtk_switch_get_active(only));
  gtk_switch_set_active(only, TRUE);
  gtk_check_button_set_active(format_rows(dialog)[3].check, TRUE);  // PDF document
  scanner::alert_dialog_respond(dialog, "save");
  gtk_window_destroy(GTK_WINDOW(dialog));
  ASSERT_TRUE(wait_until([&] { return !saving(); }));
  pump();
  const fs::path file = save_dir_ / (scanner::test::today() + ".pdf");
  EXPECT_EQ(pdf_pages(file), 1) << last_toast();
  EXPECT_EQ(last_toast(), "Saved 1 page to “" + file.filename().string() + "”");
}

TEST_F(PdfSaveTest, CancelStopsTheSaveAndLeavesNothing) {
  make_window();
  // Noise at this size takes a while to encode: Cancel comes in time.
  for (int i = 0; i < 12; ++i) add("p" + std::to_string(i), noise_image(2000, 2000, PixelKind::RGB8, i + 1));
  save_as("PDF document", "big", /*wait=*/false);
  GtkWidget* revealer = probe().widget("save-progress-revealer");
  ASSERT_NE(revealer, nullptr);
  EXPECT_TRUE(gtk_revealer_get_reveal_child(GTK_REVEALER(revealer)));
  EXPECT_NE(std::string(gtk_progress_bar_get_text(GTK_PROGRESS_BAR(probe().widget("save-progress")))).find("pages left"),
            std::string::npos);
  EXPECT_FALSE(probe().action_enabled("export.save"));
  // Its Cancel button: pressed once, it is off while the save winds down.
  GtkWidget* cancel = probe().widget("save-cancel");
  ASSERT_TRUE(probe().action_enabled("export.cancel-save"));
  g_signal_emit_by_name(cancel, "clicked");
  EXPECT_FALSE(probe().action_enabled("export.cancel-save"));
  ASSERT_TRUE(wait_until([&] { return !saving(); }, std::chrono::seconds(60)));
  pump();
  EXPECT_EQ(last_toast(), "Save cancelled");
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(gtk_revealer_get_reveal_child(GTK_REVEALER(revealer)));
  EXPECT_TRUE(probe().action_enabled("export.save"));
  EXPECT_EQ(batch().size(), 12);
}

TEST_F(PdfSaveTest, UnwritableFolderFailsClearlyAndKeepsThePages) {
  make_window();
  add("a", noise_image(60, 80, PixelKind::RGB8));
  fs::create_directories(tmp_);
  std::ofstream(tmp_ / "file") << "x";
  settings().save_dir = (tmp_ / "file").string();  // a file where the folder should be
  save_as("PDF document", "x");
  EXPECT_EQ(last_toast(), "Save failed — Not a directory");
  EXPECT_EQ(batch().size(), 1);
  EXPECT_TRUE(probe().action_enabled("export.save"));
}

TEST_F(PdfSaveTest, SearchableIsOffWithoutLanguagesAndAFailedPageIsNamed) {
  const fs::path empty = tmp_ / "tessdata-empty";
  fs::create_directories(empty);
  setenv("TESSDATA_PREFIX", empty.c_str(), 1);
  make_window();
  add("a", noise_image(60, 80, PixelKind::RGB8));
  AlertDialog* dialog = open_dialog();
  const auto rows = format_rows(dialog);
  ASSERT_EQ(rows[4].title, "Searchable PDF (text recognition)");
  EXPECT_FALSE(gtk_widget_get_sensitive(rows[4].row));
  EXPECT_STREQ(gtk_widget_get_tooltip_text(rows[4].row), "No text recognition language is installed");
  gtk_window_destroy(GTK_WINDOW(dialog));

  // Data that cannot be loaded: the page is saved without text, and the toast says so.
  const fs::path broken = tmp_ / "tessdata-broken";
  fs::create_directories(broken);
  std::ofstream(broken / "eng.traineddata") << "not a model";
  setenv("TESSDATA_PREFIX", broken.c_str(), 1);
  save_as("Searchable PDF (text recognition)", "broken");
  const fs::path file = save_dir_ / "broken.pdf";
  EXPECT_EQ(pdf_pages(file), 1);
  EXPECT_EQ(last_toast(), "Saved 1 page to “" + file.filename().string() + "”; text recognition failed on page 1");
}

// A page of real text served by the fake scanner library goes through a
// scan and a searchable save; its words come back out of the file.
TEST_F(PdfSaveTest, ScannedTextPageIsSearchable) {
  FakeSane& fake = FakeSane::load();
  fake.reset();
  fake.add_device("fake:text", "Acme", "Letter Scanner");
  const scanner::test::TextPage page = scanner::test::text_page(300);
  fake.clear_frames("fake:text");
  const SANE_Parameters params{SANE_FRAME_RGB, SANE_TRUE, page.image->width() * 3, page.image->width(),
                               page.image->height(), 8};
  fake.add_frame("fake:text", params, page.image->data(), page.image->size_bytes());

  make_window(/*mock=*/false);
  scanner::ScannerWindow* w_ = fx_->win;  // the scan side, until it has a controller of its own
  fx_->scanners->set({device("fake:text", "Letter Scanner")});
  WindowProbe(w_).scan().poll_now();
  ASSERT_TRUE(wait_until([&] { return WindowProbe(w_).scan().device().has_value(); }));
  settings().resolution = 300;
  WindowProbe(w_).scan().start_scan();
  ASSERT_TRUE(wait_until([&] { return batch().size() == 1 && !WindowProbe(w_).scan().busy(); }, std::chrono::seconds(60)));
  EXPECT_EQ(batch().page(0).resolution, 300);
  // The page keeps the resolution it was scanned at: A4 whatever the setting says now.
  settings().resolution = 75;

  save_as("Searchable PDF (text recognition)", "Letter");
  const fs::path file = save_dir_ / "Letter.pdf";
  ASSERT_EQ(last_toast(), "Saved 1 page to “" + file.filename().string() + "”");
  const std::string info = shell("pdfinfo '" + file.string() + "'");
  EXPECT_NE(info.find("A4"), std::string::npos) << info;
  expect_sound_pages(file, {page.image}, 300);
  expect_words(file, page);
}

// Words recognised for a page stay with it, in the session folder too: after
// a restart the searchable save recognises nothing again. (The language
// data is unusable by then: recognising would fail, and the toast say so.)
TEST_F(PdfSaveTest, RecognisedWordsStayWithTheBatchAcrossARestart) {
  const fs::path state = tmp_ / "state";
  const scanner::test::TextPage page = scanner::test::text_page(300);
  make_window(true, state);
  fx_->wait_for_session();
  add("letter", page.image);
  choose_searchable();
  ASSERT_TRUE(wait_until([&] { return batch().page(0).text != nullptr; }, std::chrono::seconds(120)));
  save_as("Searchable PDF (text recognition)", "First");
  EXPECT_TRUE(batch().is_saved()) << "a document of every page leaves nothing to restore";
  batch().rename(0, "renamed");  // a change again, which keeps the words
  fx_.reset();

  const fs::path broken = tmp_ / "tessdata-broken";
  fs::create_directories(broken);
  std::ofstream(broken / "eng.traineddata") << "not a model";
  setenv("TESSDATA_PREFIX", broken.c_str(), 1);
  make_window(true, state);
  fx_->wait_for_session();
  ASSERT_EQ(batch().size(), 1);
  ASSERT_NE(batch().page(0).text, nullptr);
  choose_searchable();
  ASSERT_TRUE(exporter().recognition());
  EXPECT_EQ(exporter().recognition()->pending(), 0u);
  save_as("Searchable PDF (text recognition)", "Again");
  const fs::path file = save_dir_ / "Again.pdf";
  EXPECT_EQ(last_toast(), "Saved 1 page to “" + file.filename().string() + "”");
  expect_words(file, page);
}

// A page scanned sideways is read upright, and a toast offers to turn the
// page itself: its button turns it (one undo step), and the turned page is
// read again as it now lies.
TEST_F(PdfSaveTest, SidewaysPageIsOfferedAnUprightTurn) {
  if (!scanner::orientation_data_installed()) GTEST_SKIP() << "tesseract-ocr-osd is missing (scripts/install-deps.sh)";
  const scanner::test::TextPage page = scanner::test::text_page(300);
  make_window();
  choose_searchable();
  add("letter", scanner::rotate_cw(page.image));
  ASSERT_TRUE(wait_until([&] { return batch().page(0).text != nullptr; }, std::chrono::seconds(120)));
  EXPECT_EQ(batch().page(0).text->words->upright_turn, 270);
  EXPECT_EQ(last_toast(), "Page 1 lies sideways");
  const std::uint64_t sideways = batch().page(0).image->id();

  ASSERT_TRUE(probe().activate("export.turn-upright"));
  ASSERT_TRUE(wait_until([&] { return batch().page(0).image->id() != sideways; }));
  EXPECT_EQ(batch().page(0).image->width(), page.image->width());
  EXPECT_EQ(batch().page(0).image->height(), page.image->height());
  EXPECT_EQ(batch().page(0).undo_stack.size(), 1u);
  ASSERT_TRUE(wait_until([&] { return batch().page(0).text != nullptr; }, std::chrono::seconds(120)));
  EXPECT_EQ(batch().page(0).text->words->upright_turn, 0);
  EXPECT_EQ(last_toast(), "Page 1 lies sideways") << "no new offer for the upright page";
}

}  // namespace
