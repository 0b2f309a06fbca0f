// The preferences dialog on a real window: what it shows, what each change
// stores and writes, and what a failed write or a cancelled choice leaves.
#include <gtest/gtest.h>

#include "scanner/controllers/scan_controller.h"
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "scanner/config/settings.h"
#include "scanner/ui/settings_dialog.h"
#include "support/gui_util.h"
#include "support/window_fixture.h"
#include "support/window_probe.h"
#include "unit/image_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_gui;
using scanner::SettingsDialog;

// Reads the whole file as raw bytes; a missing or unreadable file yields an empty string rather
// than an error, which the settings parser then receives.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts completed writes of the settings file (in place or by rename).
class ConfigWrites {
 public:
  // The watch is on the folder, not on config.json, so a save that writes a temporary file and
  // renames it over config.json is still seen. The folder must already exist for inotify_add_watch
  // to succeed, which is why SetUp creates it first.
  ConfigWrites() {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, scanner::CONFIG_DIR().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~ConfigWrites() { close(fd_); }
  // Drains every queued event until the non-blocking read fails with nothing pending, and returns
  // a running total kept across calls rather than a per-call delta. A temporary file's close-write
  // event carries another name and is not counted, so a write-then-rename save counts once,
  // through its IN_MOVED_TO on config.json.
  int count() {
    // Aligned to inotify_event so the reinterpret_cast below reads the header fields at proper
    // alignment; 4096 bytes holds many events, and the outer loop reads again if more are queued.
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // len is zero for events about the watched folder itself, which have no name; names are
        // NUL-padded, so the std::string stops at the real end of the name.
        if (event->len > 0 && std::string(event->name) == "config.json") ++count_;
        // Each record is a fixed header followed by len bytes of name and padding, so this steps
        // to the next record.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  // Stays -1 only if inotify_init1 fails; the watch and every read then fail as well, and count()
  // returns 0.
  int fd_ = -1;
  int count_ = 0;
};

// The subtitle as shown (libadwaita 1.2 parses it as markup; an unescaped
// path with markup characters would show as nothing).
std::string subtitle_of(AdwActionRow* row) {
  // A null subtitle becomes an empty string so that tests can compare it with std::string.
  const char* text = adw_action_row_get_subtitle(row);
  return text ? text : "";
}

// Works only on a GtkStringList model; GTK_STRING_LIST type-checks the cast, so a combo row with
// another model type would not give its labels here.
std::vector<std::string> labels_of(AdwComboRow* row) {
  std::vector<std::string> out;
  GListModel* model = adw_combo_row_get_model(row);
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i)
    out.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
  return out;
}

class PreferencesTest : public ::testing::Test {
 protected:
  // The order matters: the folder is cleared, recreated and watched before the window exists, so
  // any write made while the window starts up is counted, and the tests expecting zero writes
  // would see it.
  void SetUp() override {
    // Each test starts without a settings file, as on a first run.
    fs::remove_all(scanner::CONFIG_DIR());
    fs::create_directories(scanner::CONFIG_DIR());
    writes_ = std::make_unique<ConfigWrites>();
    fx_ = std::make_unique<WindowFixture>(/*mock=*/true);
    w_ = fx_->win;
  }
  void TearDown() override {
    // A scan still running in the background is allowed to finish before the window fixture is
    // destroyed underneath it.
    if (w_ && WindowProbe(w_).scan().busy()) wait_until([&] { return !WindowProbe(w_).scan().busy(); });
    fx_.reset();
    fs::remove_all(scanner::CONFIG_DIR());
  }

  // The newest preferences dialog opened through "win.preferences".
  SettingsDialog* open() {
    // The action only queues the dialog, so pump() runs the main loop until it is shown before the
    // toplevels are searched.
    g_action_group_activate_action(G_ACTION_GROUP(w_->window()), "preferences", nullptr);
    pump();
    // seen_ holds every dialog already returned, so a later call picks the newly opened dialog
    // even if an earlier one is still listed. If several new ones are visible, the last in
    // toplevel order wins.
    SettingsDialog* found = nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
      SettingsDialog* d = SettingsDialog::from_window(GTK_WINDOW(window));
      if (d && gtk_widget_get_visible(GTK_WIDGET(window))) {
        if (std::find(seen_.begin(), seen_.end(), d) == seen_.end()) found = d;
      }
      // g_list_model_get_item returns a new reference, which is dropped here after each window is
      // checked.
      g_object_unref(window);
    }
    if (found) seen_.push_back(found);
    return found;
  }
  static void close(SettingsDialog* d) {
    gtk_window_close(GTK_WINDOW(d->dialog()));
    // The pump lets the close handlers run before the test checks writes or opens another dialog.
    pump();
  }
  void scan_and_wait() {
    WindowProbe(w_).activate("scan.start");
    // An ASSERT in a void helper only returns from the helper; the test continues after a timeout,
    // but the failure is still recorded.
    ASSERT_TRUE(wait_until([&] { return !WindowProbe(w_).scan().busy(); }, std::chrono::seconds(60)));
  }

  std::unique_ptr<ConfigWrites> writes_;
  std::unique_ptr<WindowFixture> fx_;
  scanner::ScannerWindow* w_ = nullptr;
  std::vector<SettingsDialog*> seen_;
};

TEST_F(PreferencesTest, FreshStartShowsTheDefaultsAndWritesNothing) {
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d->dialog())));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d->dialog())), w_->window());
  // Comparing addresses shows the dialog edits the window's own settings record, not a copy, so a
  // change is visible to the window at once.
  EXPECT_EQ(&d->_settings, &testing_gui::WindowProbe(w_).workspace().settings);  // the record itself

  EXPECT_EQ(subtitle_of(d->_row), (fs::path(g_get_home_dir()) / "Documents/Scanned").string());
  EXPECT_EQ(labels_of(d->_resolution_row), (std::vector<std::string>{"75 DPI", "100 DPI", "150 DPI", "200 DPI",
                                                                     "300 DPI", "600 DPI", "1200 DPI"}));
  // Position 4 in the list above is "300 DPI".
  EXPECT_EQ(adw_combo_row_get_selected(d->_resolution_row), 4u);
  EXPECT_EQ(labels_of(d->_mode_row),
            (std::vector<std::string>{"Color", "Monochrome (grayscale)", "Black and white (text)"}));
  EXPECT_EQ(labels_of(d->_page_size_row),
            (std::vector<std::string>{"Full scanner area", "A4", "US Letter", "Legal"}));
  EXPECT_EQ(adw_combo_row_get_selected(d->_page_size_row), 0u);
  EXPECT_EQ(adw_combo_row_get_selected(d->_mode_row), 0u);
  EXPECT_FALSE(gtk_switch_get_active(d->_autocrop_row.toggle));

  // Groups and rows in their order.
  std::vector<std::string> wanted = {"Saving",    "Default save folder", "Scanning",  "Scan resolution",
                                     "Scan mode", "Page size",              "Processing",
                                     "Crop scanner bed automatically"};
  // Each search starts where the previous label was found, so a label that is present but placed
  // before its predecessor also fails.
  std::vector<std::string> shown = label_texts(GTK_WIDGET(d->dialog()));
  auto at = shown.begin();
  for (const auto& text : wanted) {
    at = std::find(at, shown.end(), text);
    EXPECT_NE(at, shown.end()) << text << " missing or out of order";
  }

  close(d);
  // Opening and closing without a change must not create the settings file.
  EXPECT_EQ(writes_->count(), 0);
  EXPECT_FALSE(fs::exists(scanner::CONFIG_PATH()));
}

TEST_F(PreferencesTest, ShowsTheCurrentRecordAndAFreshDialogEachTime) {
  // The path holds markup characters (<, &), so the subtitle check below shows they are displayed
  // literally and not parsed away.
  testing_gui::WindowProbe(w_).workspace().settings.save_dir = "/srv/<scans> & more";
  testing_gui::WindowProbe(w_).workspace().settings.resolution = 1200;
  testing_gui::WindowProbe(w_).workspace().settings.mode = "Gray";
  testing_gui::WindowProbe(w_).workspace().settings.autocrop_bed = true;
  SettingsDialog* first = open();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(subtitle_of(first->_row), "/srv/<scans> & more");
  // 1200 is the last entry, position 6; "Gray" maps to position 1, the grayscale entry.
  EXPECT_EQ(adw_combo_row_get_selected(first->_resolution_row), 6u);
  EXPECT_EQ(adw_combo_row_get_selected(first->_mode_row), 1u);
  EXPECT_TRUE(gtk_switch_get_active(first->_autocrop_row.toggle));

  // Position 0 is 75 DPI; the change is saved at once, which gives the single write counted below.
  adw_combo_row_set_selected(first->_resolution_row, 0);
  close(first);
  SettingsDialog* second = open();
  ASSERT_NE(second, nullptr);
  // A new dialog object is built on each open, and it reads the record as changed by the previous
  // dialog.
  EXPECT_NE(second, first);
  EXPECT_EQ(adw_combo_row_get_selected(second->_resolution_row), 0u);
  EXPECT_EQ(writes_->count(), 1);
}

TEST_F(PreferencesTest, ResolutionIsStoredWrittenOnceAndUsedByTheNextScan) {
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  // Position 5 is 600 DPI; the record, the file and the next scan's toast should all carry 600.
  adw_combo_row_set_selected(d->_resolution_row, 5);
  EXPECT_EQ(testing_gui::WindowProbe(w_).workspace().settings.resolution, 600);
  EXPECT_EQ(writes_->count(), 1);
  EXPECT_EQ(scanner::settings_from_json(file_text(scanner::CONFIG_PATH())).resolution, 600);
  close(d);

  scan_and_wait();
  ASSERT_FALSE(fx_->toasts.empty());
  // The first toast of the scan names the resolution and the mode's label.
  EXPECT_EQ(fx_->toasts.front(), "Scanning at 600 DPI, Color");
}

TEST_F(PreferencesTest, MonochromeStoresGray) {
  testing_gui::WindowProbe(w_).workspace().settings.resolution = 75;  // a quick scan
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  // Position 1 stores the backend value "Gray", not the label text.
  adw_combo_row_set_selected(d->_mode_row, 1);
  EXPECT_EQ(testing_gui::WindowProbe(w_).workspace().settings.mode, "Gray");
  EXPECT_EQ(writes_->count(), 1);
  EXPECT_EQ(scanner::settings_from_json(file_text(scanner::CONFIG_PATH())).mode, "Gray");
  // A position outside the list is ignored.
  adw_combo_row_set_selected(d->_mode_row, GTK_INVALID_LIST_POSITION);
  // The record is unchanged and there is no extra write, so no save happens for a position outside
  // the list.
  EXPECT_EQ(testing_gui::WindowProbe(w_).workspace().settings.mode, "Gray");
  EXPECT_EQ(writes_->count(), 1);
  close(d);

  scan_and_wait();
  ASSERT_FALSE(fx_->toasts.empty());
  EXPECT_EQ(fx_->toasts.front(), "Scanning at 75 DPI, Monochrome (grayscale)");
}

TEST_F(PreferencesTest, SwitchOnAndOffWritesTwiceAndEndsOff) {
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  gtk_switch_set_active(d->_autocrop_row.toggle, TRUE);
  EXPECT_TRUE(testing_gui::WindowProbe(w_).workspace().settings.autocrop_bed);
  gtk_switch_set_active(d->_autocrop_row.toggle, FALSE);
  EXPECT_FALSE(testing_gui::WindowProbe(w_).workspace().settings.autocrop_bed);
  // Each toggle is saved on its own; two flips give two writes, with the file ending on the last
  // value.
  EXPECT_EQ(writes_->count(), 2);
  EXPECT_FALSE(scanner::settings_from_json(file_text(scanner::CONFIG_PATH())).autocrop_bed);
}

// The named widget under `root`, or null.
GtkWidget* named(GtkWidget* root, const char* name) {
  // Depth-first search in child order; the root itself is checked first, and the first widget
  // whose name matches is returned.
  if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = named(c, name)) return found;
  return nullptr;
}

TEST_F(PreferencesTest, DocumentsRulesAndTheFileNameTemplateWithItsExample) {
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  GtkWidget* root = GTK_WIDGET(d->dialog());
  // The widget casts do not reject a null pointer, so the single ASSERT below catches any widget
  // that was not found.
  auto* rule = ADW_COMBO_ROW(named(root, "separator_rule"));
  auto* every = GTK_SPIN_BUTTON(named(root, "separator_every"));
  auto* name = GTK_EDITABLE(named(root, "file_template"));
  auto* example = GTK_LABEL(named(root, "file_template_example"));
  auto* after = GTK_SWITCH(named(root, "save_after_scan"));
  ASSERT_TRUE(rule && every && name && example && after);
  const auto& settings = WindowProbe(w_).workspace().settings;
  EXPECT_EQ(labels_of(rule), (std::vector<std::string>{"None", "At blank sheets", "At barcode or QR code sheets",
                                                       "Every few pages"}));
  EXPECT_STREQ(gtk_editable_get_text(name), "{name}");
  // rfind with start position 0 is a starts-with check: the example line must begin with "Example:
  // ".
  EXPECT_EQ(std::string(gtk_label_get_text(example)).rfind("Example: ", 0), 0u);
  // The page count only applies to the "every few pages" rule, so it starts insensitive under the
  // default rule.
  EXPECT_FALSE(gtk_widget_is_sensitive(GTK_WIDGET(every)));
  EXPECT_EQ(writes_->count(), 0);

  // Position 3, "Every few pages", stores "every" and enables the spin button.
  adw_combo_row_set_selected(rule, 3);
  EXPECT_EQ(settings.separator, "every");
  EXPECT_TRUE(gtk_widget_is_sensitive(GTK_WIDGET(every)));
  gtk_spin_button_set_value(every, 4);
  EXPECT_EQ(settings.separator_every, 4);

  // The line under the field follows every key; only a usable template is kept.
  gtk_editable_set_text(name, "{barcode} {counter:3}");
  // The example is rebuilt on each text change from sample values: {barcode} gives INV-0042 and
  // {counter:3} gives 001.
  EXPECT_STREQ(gtk_label_get_text(example), "Example: INV-0042 001");
  EXPECT_EQ(settings.file_template, "{barcode} {counter:3}");
  gtk_editable_set_text(name, "{barcode/}");
  EXPECT_EQ(std::string(gtk_label_get_text(example)).rfind("Unknown field", 0), 0u) << gtk_label_get_text(example);
  // The rejected template leaves the last usable one in the record while the example line reports
  // the error.
  EXPECT_EQ(settings.file_template, "{barcode} {counter:3}");
  gtk_editable_set_text(name, "../{barcode}");
  // This template is accepted and stored as typed; only the example shows it rendered as
  // "-INV-0042".
  EXPECT_STREQ(gtk_label_get_text(example), "Example: -INV-0042");

  gtk_switch_set_active(after, TRUE);
  EXPECT_TRUE(settings.save_after_scan);
  // One read of the file after the last change shows that every change above reached disk.
  const scanner::Settings written = scanner::settings_from_json(file_text(scanner::CONFIG_PATH()));
  EXPECT_EQ(written.separator, "every");
  EXPECT_EQ(written.separator_every, 4);
  EXPECT_EQ(written.file_template, "../{barcode}");
  EXPECT_TRUE(written.save_after_scan);
}

TEST_F(PreferencesTest, AFailedWriteIsReportedInTheDialogAndKeepsTheValue) {
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  std::vector<std::string> reports;
  d->_toast_observer = [&](const std::string& text) { reports.push_back(text); };
  // Root writes anywhere, but no folder can be made where a file stands.
  fs::remove_all(scanner::CONFIG_DIR());
  { std::ofstream(scanner::CONFIG_DIR()) << "in the way"; }
  adw_combo_row_set_selected(d->_resolution_row, 1);
  pump();
  EXPECT_EQ(testing_gui::WindowProbe(w_).workspace().settings.resolution, 100);
  // The choice stays in both the record and the row after the failed save; nothing is rolled back.
  EXPECT_EQ(adw_combo_row_get_selected(d->_resolution_row), 1u);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(d->dialog())));
  EXPECT_TRUE(fx_->toasts.empty());  // said in the dialog, where the change was made
  ASSERT_EQ(reports.size(), 1u);
  // rfind with start position 0 checks that the report begins with this prefix; the error detail
  // follows it.
  EXPECT_EQ(reports[0].rfind("The settings could not be saved: ", 0), 0u) << reports[0];

  // The next successful write carries every current value.
  fs::remove(scanner::CONFIG_DIR());
  adw_combo_row_set_selected(d->_mode_row, 1);
  scanner::Settings stored = scanner::settings_from_json(file_text(scanner::CONFIG_PATH()));
  // The resolution from the failed save is on disk now, written together with the new mode.
  EXPECT_EQ(stored.resolution, 100);
  EXPECT_EQ(stored.mode, "Gray");
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(PreferencesTest, AFolderNameThatIsNotUtf8IsRefusedAndLaterSavesStillWork) {
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  std::vector<std::string> reports;
  d->_toast_observer = [&](const std::string& text) { reports.push_back(text); };
  const std::string before = testing_gui::WindowProbe(w_).workspace().settings.save_dir;
  // The byte 0xE9 on its own is not valid UTF-8, so the picked path must be refused before it
  // reaches the record.
  d->_dir_picked(std::string("/tmp/caf\xe9"));  // Latin-1, as an old disk may name it
  EXPECT_EQ(testing_gui::WindowProbe(w_).workspace().settings.save_dir, before);
  EXPECT_EQ(subtitle_of(d->_row), before);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("not valid UTF-8"), std::string::npos) << reports[0];
  // A refused folder causes no save attempt at all.
  EXPECT_EQ(writes_->count(), 0);

  adw_combo_row_set_selected(d->_resolution_row, 2);
  // The refusal leaves the save path working: the next change writes normally and adds no report.
  EXPECT_EQ(writes_->count(), 1);
  EXPECT_EQ(scanner::settings_from_json(file_text(scanner::CONFIG_PATH())).resolution, 150);
  EXPECT_EQ(reports.size(), 1u);
}

TEST(NearestExistingFolder, WalksUpToAFolderThatExists) {
  const fs::path tmp = fs::temp_directory_path();
  struct Case {
    std::string path, expected;
  };
  // An existing folder maps to itself; a missing path walks up to its first existing ancestor,
  // ending at "/" for absolute paths. A relative path with no existing part gives an empty string,
  // as does an empty path.
  const Case cases[] = {
      {tmp.string(), tmp.string()},
      {(tmp / "paperloom-none" / "deeper").string(), tmp.string()},
      {"/paperloom-none/at/all", "/"},
      {"relative-none/x", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scanner::nearest_existing_folder(c.path), c.expected) << c.path;
  // A file is no folder: its parent is.
  const fs::path file = tmp / "paperloom-nearest-file";
  { std::ofstream(file) << "x"; }
  // The walk skips the file and stops at its folder.
  EXPECT_EQ(scanner::nearest_existing_folder((file / "sub").string()), tmp.string());
  fs::remove(file);
}

TEST_F(PreferencesTest, TheModeRowShowsMonochromeInFull) {
  testing_gui::WindowProbe(w_).workspace().settings.mode = "Gray";
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  // present() maps the dialog so the row gets a real size; the wait runs until the label holding
  // the full text has a nonzero width.
  d->present();
  GtkLabel* shown = nullptr;
  ASSERT_TRUE(wait_until([&] {
    for (GtkWidget* label : descendants(GTK_WIDGET(d->_mode_row), GTK_TYPE_LABEL))
      if (g_strcmp0(gtk_label_get_text(GTK_LABEL(label)), "Monochrome (grayscale)") == 0 &&
          gtk_widget_get_width(label) > 0)
        shown = GTK_LABEL(label);
    return shown != nullptr;
  }));
  // Checked on the laid-out label: an ellipsized layout would show the mode text cut short.
  EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(shown)));
  close(d);
}

TEST_F(PreferencesTest, FolderChoiceChosenOrCancelled) {
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  const std::string before = testing_gui::WindowProbe(w_).workspace().settings.save_dir;
  // nullopt is a cancelled chooser: no change, no write.
  d->_dir_picked(std::nullopt);
  EXPECT_EQ(testing_gui::WindowProbe(w_).workspace().settings.save_dir, before);
  EXPECT_EQ(subtitle_of(d->_row), before);
  EXPECT_EQ(writes_->count(), 0);

  const std::string chosen = "/media/Tom & Jerry <scans>";
  // The chosen path holds markup characters; it is stored, shown and written exactly as given.
  d->_dir_picked(chosen);
  EXPECT_EQ(testing_gui::WindowProbe(w_).workspace().settings.save_dir, chosen);
  EXPECT_EQ(subtitle_of(d->_row), chosen);
  EXPECT_EQ(writes_->count(), 1);
  EXPECT_EQ(scanner::settings_from_json(file_text(scanner::CONFIG_PATH())).save_dir, chosen);
  close(d);

  // The next save dialog offers the new folder.
  auto image = scanner::test::noise_image(4, 4, scanner::PixelKind::RGB8);
  // A page has to be in the batch for the save action to open its dialog.
  testing_gui::WindowProbe(w_).batch().append("p", image);
  ASSERT_TRUE(WindowProbe(w_).activate("export.save"));
  pump();
  ASSERT_EQ(open_dialogs().size(), 1u);
  scanner::AlertDialog* dialog = open_dialogs().front();
  EXPECT_EQ(std::string(adw_message_dialog_get_body(dialog)),
            "Enter a subfolder name inside “" + fs::path(chosen).filename().string() + "”");
  gtk_window_destroy(GTK_WINDOW(dialog));
}

TEST_F(PreferencesTest, ActivatingTheFolderRowOpensAChooserThatCanBeCancelled) {
  // A fresh account: the save folder is not there yet, its parent is.
  const fs::path parent = fs::path(g_get_home_dir()) / "Documents";
  fs::create_directories(parent);
  // Neither "Scanned" nor "not yet" exists, so the chooser must start at the nearest existing
  // folder, Documents.
  testing_gui::WindowProbe(w_).workspace().settings.save_dir = (parent / "Scanned" / "not yet").string();
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  const int before = count_toplevels(GTK_TYPE_FILE_CHOOSER_DIALOG);
  g_signal_emit_by_name(d->_row, "activated");
  pump();
  GtkWindow* chooser = nullptr;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    GObject* window = G_OBJECT(g_list_model_get_item(toplevels, i));
    if (GTK_IS_FILE_CHOOSER_DIALOG(window)) chooser = GTK_WINDOW(window);
    g_object_unref(window);
  }
  // Counting before and after shows exactly one new chooser was opened; if several are listed, the
  // loop above keeps the last.
  ASSERT_EQ(count_toplevels(GTK_TYPE_FILE_CHOOSER_DIALOG), before + 1);
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_window_get_title(chooser), "Choose default save folder");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  GFile* start = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
  ASSERT_NE(start, nullptr);
  char* start_path = g_file_get_path(start);
  // A null path (a non-local GFile) becomes an empty string and fails the comparison without
  // crashing.
  EXPECT_EQ(std::string(start_path ? start_path : ""), parent.string());
  g_free(start_path);
  g_object_unref(start);
  const std::string before_dir = testing_gui::WindowProbe(w_).workspace().settings.save_dir;
  // Cancelling the chooser must leave the record as it was and write nothing.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  pump();
  EXPECT_EQ(testing_gui::WindowProbe(w_).workspace().settings.save_dir, before_dir);
  EXPECT_EQ(writes_->count(), 0);
}

}  // namespace

// Down in an open list picks the entry after the current one, not the
// second: the list opens on the current entry, with the keyboard there.
TEST_F(PreferencesTest, AComboRowOpensOnItsCurrentEntry) {
  SettingsDialog* d = open();
  ASSERT_NE(d, nullptr);
  // The current entry is set to the last position, so opening on the first entry would put the
  // focus on an unselected item.
  adw_combo_row_set_selected(d->_mode_row, 2);
  // Activation opens the popup only once the row is mapped, so the test waits for that first.
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(d->_mode_row)); }));
  adw_action_row_activate(ADW_ACTION_ROW(d->_mode_row));
  GtkWidget* focus = nullptr;
  ASSERT_TRUE(wait_until([&] {
    focus = gtk_root_get_focus(GTK_ROOT(d->dialog()));
    // The focus must be inside the open popover and on an item marked selected, that is, the row's
    // current entry.
    return focus && gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER) &&
           (gtk_widget_get_state_flags(focus) & GTK_STATE_FLAG_SELECTED);
  })) << (focus ? G_OBJECT_TYPE_NAME(focus) : "no focus");
  close(d);
}
