/*
 * Unit tests for the scanner settings module. They pin how settings_from_json turns text into a
 * Settings record, how settings_to_json lays one out byte for byte, and how load and save move it
 * through the configuration file. A global gtest environment points HOME and XDG_CONFIG_HOME at a
 * private temporary tree before any test runs, because the module works out its paths once per
 * process. The SettingsFile fixture wipes the xdg part of that tree before and after each test.
 * Small helpers build expected records and compare the six fields most tests check.
 */
#include "scanner/config/settings.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using scanner::Settings;

namespace {

// Carries the temporary root from a test process to its death-test children, so a child that finds
// it set reuses that path instead of making a second folder.
constexpr const char* kRootVariable = "PAPERLOOM_SETTINGS_TEST_ROOT";

// A private home and configuration folder for the whole process, set before
// the settings module first works out its paths. Death-test children reuse
// their parent's folder.
class PrivateHome : public ::testing::Environment {
 public:
  // Shared by the helpers and fixtures below; it stays empty until SetUp runs, so no path may be
  // built from it during static initialisation.
  static inline fs::path root;

  // Runs once before the first test. A parent makes a fresh folder and exports its path; a
  // death-test child inherits the variable, takes the same path and does not own it.
  void SetUp() override {
    if (const char* inherited = std::getenv(kRootVariable)) {
      root = inherited;
    } else {
      std::string pattern = (fs::temp_directory_path() / "settings-test-XXXXXX").string();
      // mkdtemp rewrites the trailing XXXXXX in place and returns null on failure, so the pattern
      // must be a mutable string and the result is checked before use.
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      root = pattern;
      owner_ = true;
      // The third argument 1 overwrites any earlier value, so children see exactly this root.
      setenv(kRootVariable, root.c_str(), 1);
    }
    // HOME must name an existing folder; the default save folder is expected at
    // HOME/Documents/Scanned, as default_dir spells out.
    fs::create_directories(root / "home");
    setenv("HOME", (root / "home").c_str(), 1);
    // Deliberately missing, with a missing parent: save must create both.
    setenv("XDG_CONFIG_HOME", (root / "xdg" / "nested").c_str(), 1);
  }

  // Only the process that created the root removes it; a process that inherited the path leaves
  // the tree alone.
  void TearDown() override {
    if (owner_) fs::remove_all(root);
  }

 private:
  bool owner_ = false;
};

// gtest takes ownership of the environment; the pointer only forces the registration to run during
// static initialisation.
const auto* const kPrivateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Builds root/home/Documents/Scanned from root at call time, so it must only be called after the
// environment's SetUp.
std::string default_dir() { return (PrivateHome::root / "home" / "Documents" / "Scanned").string(); }

// Sets the four original fields and leaves every other field at the constructor's defaults, so
// comparisons also check that those stay untouched.
Settings record(std::string save_dir, int resolution, std::string mode, bool autocrop_bed) {
  Settings s;
  s.save_dir = std::move(save_dir);
  s.resolution = resolution;
  s.mode = std::move(mode);
  s.autocrop_bed = autocrop_bed;
  return s;
}

// Checks six fields and tags each failure with context, usually the input text, so a loop of cases
// shows which row broke; page_size, sources and the PDF fields are checked separately.
void expect_settings(const Settings& actual, const Settings& expected, const std::string& context) {
  EXPECT_EQ(actual.save_dir, expected.save_dir) << context;
  EXPECT_EQ(actual.resolution, expected.resolution) << context;
  EXPECT_EQ(actual.mode, expected.mode) << context;
  EXPECT_EQ(actual.autocrop_bed, expected.autocrop_bed) << context;
  EXPECT_EQ(actual.straighten_automatically, expected.straighten_automatically) << context;
  EXPECT_EQ(actual.skip_blank_pages, expected.skip_blank_pages) << context;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, so a test can place a file inside a configuration folder the
// fixture removed; the temporary stream is flushed and closed at the end of the statement.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sorted names let tests compare against a one-element list, showing that save leaves no helper
// file next to config.json.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test starts without a configuration folder and leaves none behind.
class SettingsFile : public ::testing::Test {
 protected:
  // Removing all of xdg, not only nested, means the first save must recreate both the missing
  // parent and the configuration folder.
  void SetUp() override { fs::remove_all(PrivateHome::root / "xdg"); }
  void TearDown() override { fs::remove_all(PrivateHome::root / "xdg"); }

  // These read the module's own paths rather than rebuilding them, so a test fails if the module's
  // layout changes.
  static fs::path config_dir() { return scanner::CONFIG_DIR(); }
  static fs::path config_path() { return scanner::CONFIG_PATH(); }
};

// The first call fixes the paths; changing HOME afterwards must not change the default save
// folder. The config path is XDG_CONFIG_HOME/scanner/config.json.
TEST_F(SettingsFile, PathsComeFromTheEnvironmentOnce) {
  EXPECT_EQ(scanner::DEFAULT_SAVE_DIR(), default_dir());
  EXPECT_EQ(config_dir(), PrivateHome::root / "xdg" / "nested" / "scanner");
  EXPECT_EQ(config_path(), PrivateHome::root / "xdg" / "nested" / "scanner" / "config.json");

  // Copied into a string because the pointer from getenv may not survive the next setenv; HOME is
  // restored so later tests keep the private home.
  std::string home = getenv("HOME");
  setenv("HOME", "/elsewhere", 1);
  EXPECT_EQ(scanner::DEFAULT_SAVE_DIR(), default_dir());
  setenv("HOME", home.c_str(), 1);
}

TEST(SettingsHome, PasswordDatabaseWhenHomeIsUnset) {
  // With the threadsafe style the child re-runs the test binary, so the module's paths are
  // computed anew there, after HOME is unset.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the paths are not worked out yet
  // The expected folder is built in the parent from the current user's password database entry.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string expected = (fs::path(pw->pw_dir) / "Documents" / "Scanned").string();
  // std::_Exit skips destructors and gtest's shutdown in the child; the exit code alone reports
  // whether the fallback path matched.
  EXPECT_EXIT(
      {
        unsetenv("HOME");
        std::_Exit(scanner::DEFAULT_SAVE_DIR() == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// With no file, load returns the same values a freshly constructed Settings holds (300, Color,
// autocrop off, the default folder) and must not create the configuration folder.
TEST_F(SettingsFile, NoFileGivesDefaultsAndWritesNothing) {
  expect_settings(scanner::load(), record(default_dir(), 300, "Color", false), "no file");
  EXPECT_FALSE(fs::exists(PrivateHome::root / "xdg"));

  Settings fresh;
  expect_settings(fresh, record(default_dir(), 300, "Color", false), "constructor");
}

// Keys missing from the file keep their defaults, so a file holding only mode still gives 300 and
// the default folder.
TEST_F(SettingsFile, LoadReadsTheFile) {
  write_file(config_path(), R"({"mode": "Gray"})");
  expect_settings(scanner::load(), record(default_dir(), 300, "Gray", false), "mode only");

  write_file(config_path(), R"({"save_dir": "/srv/scans", "resolution": 600, "mode": "Gray", "autocrop_bed": true})");
  expect_settings(scanner::load(), record("/srv/scans", 600, "Gray", true), "all four");
}

// A folder in the file's place and a truncated JSON text must both fall back to all defaults
// rather than throw.
TEST_F(SettingsFile, UnreadableFileGivesDefaults) {
  fs::create_directories(config_path());  // a folder where the file should be
  expect_settings(scanner::load(), record(default_dir(), 300, "Color", false), "folder");
  fs::remove(config_path());

  write_file(config_path(), "{\"mode\": \"Gr");  // cut short by a failed write
  expect_settings(scanner::load(), record(default_dir(), 300, "Color", false), "truncated");
}

struct ReadCase {
  const char* json;
  Settings expected;
};

// A fully non-default record, so that "all defaults" is visible.
constexpr const char* kOthers = R"("save_dir": "/x", "mode": "Gray", "autocrop_bed": true)";

// Wraps one key in an object whose other three fields are non-default, so a row that rejects the
// whole text shows up as /x and Gray being lost.
std::string with_others(const std::string& field) { return "{" + field + ", " + kOthers + "}"; }

// From the table: an exact numeric zero, false, null, an empty string, [] and {} keep 300; other
// numbers are clamped to 50..19200, so 0.3 and -0.5 give 50 and 1e300 gives 19200, and 600.7 reads
// as 600; true gives 50; a string of optional sign and decimal digits with surrounding white space
// reads like a number, even "0" (50); any other string, array or object rejects the whole text.
TEST(SettingsRead, Resolution) {
  struct Case {
    std::string value;
    int expected;  // 0: the whole file is unusable
  };
  // A resolution from any scanner's list is kept; beyond 50 and 19200 it is clamped.
  const std::vector<Case> cases = {
      {"300", 300},   {"250", 250},     {"450", 450},        {"900", 900},         {"125", 125},
      {"175", 175},   {"74", 74},       {"-5", 50},          {"1201", 1201},       {"99999999999999999999999", 19200},
      {"1e300", 19200}, {"-1e300", 50}, {"600.7", 600},      {"-0.5", 50},         {"0.3", 50},
      {"0", 300},     {"0.0", 300},     {"false", 300},      {"null", 300},        {"\"\"", 300},
      {"[]", 300},    {"{}", 300},      {"true", 50},        {"\"600\"", 600},     {"\" +150\\n\"", 150},
      {"\"0600\"", 600}, {"\"-600\"", 50}, {"\"0\"", 50},    {"\"99999999999999999999999\"", 19200},
      {"\"4800\"", 4800}, {"49", 50},
      {"\"abc\"", 0}, {"\"1.5\"", 0},   {"\"6 00\"", 0},     {"\" \"", 0},         {"\"+\"", 0},
      {"\"0x10\"", 0}, {"[300]", 0},    {"{\"a\": 1}", 0},
  };
  for (const Case& c : cases) {
    // A zero in the table means the whole text is rejected, so the expectation is a
    // default-constructed Settings rather than /x and Gray.
    Settings expected = c.expected == 0 ? Settings{} : record("/x", c.expected, "Gray", true);
    expect_settings(scanner::settings_from_json(with_others("\"resolution\": " + c.value)), expected, c.value);
  }
}

// mode must be Color, Gray or Lineart exactly, case and spacing included; any other value or type
// is skipped and leaves Color. save_dir keeps any non-empty string as written, without expanding ~
// or checking that the folder exists; an empty string, false or [] keep the default, while a
// number, true, a filled array or an object reject the whole text.
TEST(SettingsRead, ModeSaveDirAndSwitch) {
  // The rows that expect defaults show that the valid mode Gray in the same text is discarded too.
  const Settings defaults{};
  const std::vector<ReadCase> cases = {
      {R"({"mode": "Gray"})", record(default_dir(), 300, "Gray", false)},
      {R"({"mode": "Color"})", record(default_dir(), 300, "Color", false)},
      {R"({"mode": "color"})", record(default_dir(), 300, "Color", false)},
      {R"({"mode": "Gray "})", record(default_dir(), 300, "Color", false)},
      {R"({"mode": "Lineart"})", record(default_dir(), 300, "Lineart", false)},
      {R"({"mode": "lineart"})", record(default_dir(), 300, "Color", false)},
      {R"({"mode": 1})", record(default_dir(), 300, "Color", false)},
      {R"({"mode": ["Gray"]})", record(default_dir(), 300, "Color", false)},
      {R"({"save_dir": ""})", record(default_dir(), 300, "Color", false)},
      {R"({"save_dir": false})", record(default_dir(), 300, "Color", false)},
      {R"({"save_dir": []})", record(default_dir(), 300, "Color", false)},
      {R"({"save_dir": "~/scans"})", record("~/scans", 300, "Color", false)},
      {R"({"save_dir": "relative/dir"})", record("relative/dir", 300, "Color", false)},
      {R"({"save_dir": "/no/such/folder"})", record("/no/such/folder", 300, "Color", false)},
      {R"({"save_dir": 5, "mode": "Gray", "resolution": 600})", defaults},
      {R"({"save_dir": true, "mode": "Gray"})", defaults},
      {R"({"save_dir": ["/x"], "mode": "Gray"})", defaults},
      {R"({"save_dir": {"a": 1}, "mode": "Gray"})", defaults},
      {R"({"autocrop_bed": null})", record(default_dir(), 300, "Color", false)},
      {R"({"autocrop_bed": false})", record(default_dir(), 300, "Color", false)},
      {R"({"autocrop_bed": 0})", record(default_dir(), 300, "Color", false)},
      {R"({"autocrop_bed": ""})", record(default_dir(), 300, "Color", false)},
      {R"({"autocrop_bed": {}})", record(default_dir(), 300, "Color", false)},
      {R"({"autocrop_bed": true})", record(default_dir(), 300, "Color", true)},
      {R"({"autocrop_bed": "yes"})", record(default_dir(), 300, "Color", true)},
      {R"({"autocrop_bed": "false"})", record(default_dir(), 300, "Color", true)},
      {R"({"autocrop_bed": [0]})", record(default_dir(), 300, "Color", true)},
      {R"({"autocrop_bed": 0.5})", record(default_dir(), 300, "Color", true)},
      // The last occurrence of a key counts; unknown keys are ignored.
      {R"({"mode": "Gray", "mode": "Color"})", record(default_dir(), 300, "Color", false)},
      {R"({"mode": "Color", "mode": "Gray", "extra": [1, 2]})", record(default_dir(), 300, "Gray", false)},
      {R"({"resolution": "abc", "resolution": 150})", record(default_dir(), 150, "Color", false)},
  };
  // Each JSON text doubles as the failure context.
  for (const ReadCase& c : cases) expect_settings(scanner::settings_from_json(c.json), c.expected, c.json);
}

// Anything other than one JSON object of valid UTF-8 gives defaults: blank text, a top-level
// array, null, string or number, an unterminated object, trailing text, single quotes, Latin-1
// bytes in a value and the non-standard NaN.
TEST(SettingsRead, UnusableTextGivesDefaults) {
  const std::vector<std::string> texts = {
      "",
      "   ",
      "[{\"mode\": \"Gray\"}]",
      "null",
      "\"Gray\"",
      "42",
      "{\"mode\": \"Gray\"",
      "{\"mode\": \"Gray\"} trailing",
      "{'mode': 'Gray'}",
      "{\"mode\": \"Gray\", \"save_dir\": \"/caf\xe9\"}",  // Latin-1, not UTF-8
      "{\"mode\": \"Gray\", \"resolution\": NaN}",
  };
  for (const std::string& text : texts)
    expect_settings(scanner::settings_from_json(text), Settings{}, "text: " + text);
}

// The layout is fixed byte for byte: two-space indent, keys in the order save_dir, resolution,
// mode, autocrop_bed, one space after each colon, and no final line feed.
TEST(SettingsWrite, ExactLayout) {
  const std::string text = scanner::settings_to_json(record("/home/user/Documents/Scanned", 300, "Color", false));
  EXPECT_EQ(text,
            "{\n"
            "  \"save_dir\": \"/home/user/Documents/Scanned\",\n"
            "  \"resolution\": 300,\n"
            "  \"mode\": \"Color\",\n"
            "  \"autocrop_bed\": false\n"
            "}");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);  // six lines, the last without a line feed
  EXPECT_EQ(text.back(), '}');

  EXPECT_EQ(scanner::settings_to_json(record("/srv", 1200, "Gray", true)),
            "{\n  \"save_dir\": \"/srv\",\n  \"resolution\": 1200,\n  \"mode\": \"Gray\",\n  \"autocrop_bed\": true\n}");

  // The clean-up switches appear only when on.
  Settings clean = record("/srv", 300, "Color", false);
  // When on, the two switches follow autocrop_bed, straighten_automatically first.
  clean.straighten_automatically = true;
  clean.skip_blank_pages = true;
  EXPECT_EQ(scanner::settings_to_json(clean),
            "{\n  \"save_dir\": \"/srv\",\n  \"resolution\": 300,\n  \"mode\": \"Color\",\n  \"autocrop_bed\": false,\n"
            "  \"straighten_automatically\": true,\n  \"skip_blank_pages\": true\n}");
}

// Both switches read 1 as on, so the reader accepts more than a JSON true.
TEST(SettingsRead, CleanUpSwitches) {
  // Files of older versions lack the keys: both stay off.
  Settings older = scanner::settings_from_json(R"({"save_dir": "/x", "resolution": 300, "mode": "Gray", "autocrop_bed": true})");
  EXPECT_FALSE(older.straighten_automatically);
  EXPECT_FALSE(older.skip_blank_pages);
  Settings on = scanner::settings_from_json(R"({"straighten_automatically": true, "skip_blank_pages": 1})");
  EXPECT_TRUE(on.straighten_automatically);
  EXPECT_TRUE(on.skip_blank_pages);
  // Written and read back unchanged.
  Settings mixed;
  mixed.skip_blank_pages = true;
  // With only skip_blank_pages on, the written text has one switch key and must still read back to
  // an equal record.
  expect_settings(scanner::settings_from_json(scanner::settings_to_json(mixed)), mixed, "round trip");
}

// sources is written as a nested object with four-space indent in map key order, so the net key
// comes before test:0 though inserted second; quotes inside a key are escaped like any string.
TEST(SettingsNewerKeys, PageSizeAndSourcesRoundTripAndStayOutOfADefaultFile) {
  Settings s = record("/srv", 300, "Lineart", false);
  s.page_size = "US Letter";
  s.sources = {{"test:0", "Automatic Document Feeder"}, {"net:\"b\"", "ADF Duplex"}};
  const std::string text = scanner::settings_to_json(s);
  EXPECT_EQ(text,
            "{\n  \"save_dir\": \"/srv\",\n  \"resolution\": 300,\n  \"mode\": \"Lineart\",\n  \"autocrop_bed\": false,\n"
            "  \"page_size\": \"US Letter\",\n  \"sources\": {\n    \"net:\\\"b\\\"\": \"ADF Duplex\",\n"
            "    \"test:0\": \"Automatic Document Feeder\"\n  }\n}");
  const Settings back = scanner::settings_from_json(text);
  expect_settings(back, s, text);
  EXPECT_EQ(back.page_size, "US Letter");
  EXPECT_EQ(back.sources, s.sources);

  // Unusable values of the new keys are skipped alone; the rest is read.
  const Settings lenient = scanner::settings_from_json(
      R"({"mode": "Gray", "page_size": "A5", "sources": {"a": "ADF", "b": 3, "c": ""}})");
  // The value A5 is not accepted, so page_size keeps its default; in sources only entries with a
  // non-empty string value survive, so b and c are dropped.
  EXPECT_EQ(lenient.mode, "Gray");
  EXPECT_EQ(lenient.page_size, "Full scanner area");
  EXPECT_EQ(lenient.sources, (std::map<std::string, std::string>{{"a", "ADF"}}));
  // A sources value that is not an object leaves the map empty instead of rejecting the file.
  EXPECT_TRUE(scanner::settings_from_json(R"({"sources": ["ADF"]})").sources.empty());
}

TEST(SettingsWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"/home/user/Re\xc3\xa7us", "/home/user/Re\\u00e7us"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("x\0y", 3), "x\\u0000y"},
      {"\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
      {" /~!?'", " /~!?'"},
      {"\xe2\x82\xac", "\\u20ac"},                      // euro sign, lower-case hex
      {"\xef\xbf\xbf", "\\uffff"},                      // last of the BMP
      {"\xf0\x90\x80\x80", "\\ud800\\udc00"},           // first beyond it
      {"\xf0\x9d\x84\x9e", "\\ud834\\udd1e"},           // musical G clef
      {"\xf4\x8f\xbf\xbf", "\\udbff\\udfff"},           // last code point
      {"\xc2\x80\xdf\xbf\xe0\xa0\x80", "\\u0080\\u07ff\\u0800"},
  };
  for (const Case& c : cases) {
    const std::string text = scanner::settings_to_json(record(c.in, 300, "Color", false));
    // The save_dir line is found by its exact surrounding text, so the escape must be complete and
    // followed by a comma and line feed.
    EXPECT_NE(text.find("  \"save_dir\": \"" + c.out + "\",\n"), std::string::npos) << text;
    // Each byte must be a line feed or printable ASCII, which rules out raw UTF-8 or control bytes
    // anywhere in the output.
    for (char ch : text) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << text;
  }
}

// Each malformed save_dir must throw std::system_error with illegal_byte_sequence rather than be
// written.
TEST(SettingsWrite, InvalidUtf8IsRefused) {
  const std::vector<std::string> bad = {
      "/caf\xe9",            // Latin-1
      "/x\xc3",              // cut short
      "/x\xe2\x82",          // cut short
      "/x\xc0\xaf",          // overlong slash
      "/x\xed\xa0\x80",      // encoded surrogate
      "/x\xf4\x90\x80\x80",  // beyond U+10FFFF
      "/x\x80",              // stray continuation byte
  };
  for (const std::string& dir : bad) {
    try {
      scanner::settings_to_json(record(dir, 300, "Color", false));
      // Reached only when no exception was thrown.
      ADD_FAILURE() << "accepted " << dir;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::illegal_byte_sequence);
    }
  }
}

// Each record is saved over the previous one; the file must hold exactly the writer's text and
// load back unchanged, including non-ASCII text, control characters and a relative folder.
TEST_F(SettingsFile, SaveCreatesTheFolderAndRoundTrips) {
  const std::vector<Settings> records = {
      record(default_dir(), 300, "Color", false),
      record("/home/user/Re\xc3\xa7us/\xe6\x96\x87\xe6\x9b\xb8 \xf0\x9f\x93\x84", 75, "Gray", true),
      record("C:\\odd \"quoted\"\tpath\n/\x7f", 1200, "Color", true),
      record("relative", 150, "Gray", false),
  };
  for (const Settings& s : records) {
    // The first save also creates xdg/nested/scanner, which the fixture removed.
    scanner::save(s);
    EXPECT_EQ(read_file(config_path()), scanner::settings_to_json(s));
    expect_settings(scanner::load(), s, s.save_dir);
  }
  // Only config.json remains, so repeated saves leave no helper files behind.
  EXPECT_EQ(entries_of(config_dir()), std::vector<std::string>{"config.json"});
}

// A new file follows the umask (022 gives 0644); a later save keeps an existing file's 0600
// instead of resetting it.
TEST_F(SettingsFile, SaveKeepsPermissionsAndLinks) {
  // umask is process-wide, so it is restored right after the one save that depends on it.
  const mode_t old_mask = umask(022);
  scanner::save(record("/a", 300, "Color", false));
  umask(old_mask);
  EXPECT_EQ(fs::status(config_path()).permissions(), fs::perms(0644));

  fs::permissions(config_path(), fs::perms(0600));
  scanner::save(record("/b", 300, "Color", false));
  EXPECT_EQ(fs::status(config_path()).permissions(), fs::perms(0600));

  // A configuration file kept elsewhere and linked in stays a link.
  const fs::path real = PrivateHome::root / "xdg" / "dotfiles" / "config.json";
  write_file(real, "{}");
  fs::remove(config_path());
  // config.json becomes a symbolic link to a file in another folder.
  fs::create_symlink(real, config_path());
  scanner::save(record("/c", 600, "Gray", false));
  // save must write through to the link's target and leave the link itself in place.
  EXPECT_TRUE(fs::is_symlink(config_path()));
  expect_settings(scanner::load(), record("/c", 600, "Gray", false), "through the link");
  // The target's folder holds only the rewritten file, so no helper file was left beside it.
  EXPECT_EQ(entries_of(real.parent_path()), std::vector<std::string>{"config.json"});
}

// A write that fails half-way (here: the file-size limit, as a full disk
// would) must leave the previous settings intact.
TEST_F(SettingsFile, FailedSaveKeepsThePreviousFile) {
  const Settings before = record("/home/user/scans", 600, "Gray", true);
  scanner::save(before);
  const std::string stored = read_file(config_path());

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // 40 bytes is far below the new text, whose save_dir alone is 200 characters, so the write runs
  // into the limit.
  small.rlim_cur = 40;
  // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignored, the
  // write fails with EFBIG instead, which save must report.
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, so an unprivileged process may raise it back to the saved
  // value below.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::error_code code;
  // If save does not throw, code stays empty and the check below fails.
  try {
    scanner::save(record(std::string(200, 'x'), 300, "Color", false));
  } catch (const std::system_error& e) {
    code = e.code();
  }
  // Limit and handler are restored before any check, so later reads and tests run unlimited.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  // EFBIG maps to errc::file_too_large.
  EXPECT_EQ(code, std::errc::file_too_large);
  EXPECT_EQ(read_file(config_path()), stored);
  expect_settings(scanner::load(), before, "after the failed save");
  // No partial or temporary file remains beside the intact old file.
  EXPECT_EQ(entries_of(config_dir()), std::vector<std::string>{"config.json"});
}

TEST_F(SettingsFile, SaveFailuresReachTheCaller) {
  // The settings file's place taken by a folder: the rename fails.
  fs::create_directories(config_path() / "inside");
  // A non-empty folder named config.json cannot be replaced, so save must throw with a non-zero
  // code whose message appears in what().
  try {
    scanner::save(Settings{});
    ADD_FAILURE() << "save into a folder succeeded";
  } catch (const std::system_error& e) {
    EXPECT_NE(e.code().value(), 0);
    EXPECT_NE(std::string(e.what()).find(e.code().message()), std::string::npos) << e.what();
  }
  // The failed save added nothing; only the folder in the way remains.
  EXPECT_EQ(entries_of(config_dir()), std::vector<std::string>{"config.json"});

  // The configuration folder's place taken by a file.
  fs::remove_all(PrivateHome::root / "xdg");
  // write_file creates xdg/nested and puts a plain file named scanner there, so save cannot create
  // the configuration folder.
  write_file(config_dir(), "not a folder");
  EXPECT_THROW(scanner::save(Settings{}), std::system_error);

  // A text that cannot be written leaves the stored file alone.
  fs::remove_all(PrivateHome::root / "xdg");
  scanner::save(record("/kept", 300, "Color", false));
  // The refused text throws before anything is written, so load still returns the /kept record.
  EXPECT_THROW(scanner::save(record("/caf\xe9", 300, "Color", false)), std::system_error);
  expect_settings(scanner::load(), record("/kept", 300, "Color", false), "after the refused text");
}

// Only a regular file of sane size is read; anything else means defaults,
// at once: a FIFO without a writer must not hang the start, and a link to
// an endless device must not be read until memory runs out.
TEST_F(SettingsFile, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  // load must return at once for a FIFO instead of blocking in open, and give defaults for a link
  // to /dev/zero without reading it.
  const Settings defaults = record(default_dir(), 300, "Color", false);
  const std::string gray = R"({"mode": "Gray"})";
  fs::create_directories(config_dir());

  // A named pipe with no writer; a plain open for reading would block.
  ASSERT_EQ(mkfifo(config_path().c_str(), 0600), 0);
  expect_settings(scanner::load(), defaults, "FIFO");
  fs::remove(config_path());

  fs::create_symlink("/dev/zero", config_path());
  expect_settings(scanner::load(), defaults, "link to /dev/zero");
  fs::remove(config_path());

  // A link to a real settings file is followed, as users keep dotfiles.
  write_file(config_dir() / "real.json", gray);
  fs::create_symlink(config_dir() / "real.json", config_path());
  expect_settings(scanner::load(), record(default_dir(), 300, "Gray", false), "link to a file");
  fs::remove(config_path());

  // At the limit: white space after the object pads it to exactly 1 MiB.
  write_file(config_path(), gray + std::string(scanner::kMaxSettingsBytes - gray.size(), ' '));
  ASSERT_EQ(fs::file_size(config_path()), scanner::kMaxSettingsBytes);
  expect_settings(scanner::load(), record(default_dir(), 300, "Gray", false), "exactly 1 MiB");
  // One more space puts the file one byte over the limit, and the whole file is ignored.
  write_file(config_path(), gray + std::string(scanner::kMaxSettingsBytes - gray.size() + 1, ' '));
  expect_settings(scanner::load(), defaults, "one byte over");
}

// The PDF keys follow the older ones in the order save_format, jpeg_quality, lossless_images,
// pdf_archive, text_language, and are left out when untouched.
TEST(SettingsPdf, NewKeysAreWrittenOnlyWhenChangedAndReadLeniently) {
  // Untouched PDF preferences leave the file as older versions wrote it.
  const std::string plain = scanner::settings_to_json(record("/srv", 300, "Color", false));
  EXPECT_EQ(plain.find("save_format"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("jpeg"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("pdf_archive"), std::string::npos) << plain;

  Settings pdf = record("/srv", 300, "Color", false);
  pdf.save_format = "searchable-pdf";
  pdf.jpeg_quality = 60;
  pdf.lossless_images = true;
  pdf.pdf_archive = true;
  pdf.text_language = "deu";
  const std::string text = scanner::settings_to_json(pdf);
  EXPECT_EQ(text,
            "{\n  \"save_dir\": \"/srv\",\n  \"resolution\": 300,\n  \"mode\": \"Color\",\n"
            "  \"autocrop_bed\": false,\n  \"save_format\": \"searchable-pdf\",\n  \"jpeg_quality\": 60,\n"
            "  \"lossless_images\": true,\n  \"pdf_archive\": true,\n  \"text_language\": \"deu\"\n}");
  const Settings back = scanner::settings_from_json(text);
  EXPECT_EQ(back.save_format, "searchable-pdf");
  EXPECT_EQ(back.jpeg_quality, 60);
  EXPECT_TRUE(back.lossless_images);
  EXPECT_TRUE(back.pdf_archive);
  EXPECT_EQ(back.text_language, "deu");

  struct Case {
    const char* json;
    const char* format;
    int quality;
    bool lossless;
    // Defaults to false so most rows need only four values.
    bool archive = false;
  } cases[] = {
      {R"({"mode": "Gray"})", "png", 85, false},  // an older file
      {R"({"save_format": "pdf", "future_key": [1, 2]})", "pdf", 85, false},
      {R"({"save_format": "PDF"})", "png", 85, false},
      {R"({"save_format": 2})", "png", 85, false},
      {R"({"jpeg_quality": 0})", "png", 85, false},
      {R"({"jpeg_quality": 101})", "png", 85, false},
      {R"({"jpeg_quality": "90"})", "png", 85, false},
      {R"({"jpeg_quality": 100, "lossless_images": "yes"})", "png", 100, false},
      {R"({"save_format": "tiff", "pdf_archive": true})", "tiff", 85, false, true},
      {R"({"save_format": "jpeg", "pdf_archive": 1})", "jpeg", 85, false, false},
  };
  // From the table: save_format keeps lower-case pdf, tiff and jpeg but not PDF or a number, which
  // leave png; jpeg_quality keeps 100 but 0, 101 and the string "90" leave 85; lossless_images
  // "yes" stays off; unknown keys are ignored, and each bad value is skipped alone while the rest
  // of the text still counts.
  for (const auto& c : cases) {
    const Settings s = scanner::settings_from_json(c.json);
    EXPECT_EQ(s.save_format, c.format) << c.json;
    EXPECT_EQ(s.jpeg_quality, c.quality) << c.json;
    EXPECT_EQ(s.lossless_images, c.lossless) << c.json;
    EXPECT_EQ(s.pdf_archive, c.archive) << c.json;
    EXPECT_TRUE(s.text_language.empty()) << c.json;
  }
}

}  // namespace
