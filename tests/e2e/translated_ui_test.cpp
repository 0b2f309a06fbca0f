// The built program in German: started with LANGUAGE=de in a German UTF-8
// locale on a private screen and session bus, read through the
// accessibility tree (atspi_texts.py) as a screen reader reads it. Its
// buttons, its empty state, the scanner's source and the toast of a scan
// must be German; the catalogue comes from the build tree.
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scanner_process.h"
#include "support/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace scanner::test;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The texts of one kind ("button", "label", "shown") the probe printed.
std::vector<std::string> texts(const std::string& output, const std::string& kind) {
  std::vector<std::string> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(kind + "\t", 0) == 0) found.push_back(line.substr(kind.size() + 1));
  return found;
}

bool has(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The accessibility probe, reading one program and waiting for one toast.
class Probe {
 public:
  Probe(XSession& screen, pid_t program, const std::string& toast) : dir_(fs::temp_directory_path()) {
    std::string templ = (dir_ / "paperloom-probe-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = templ;
    pid_ = spawn_child({SYSTEM_PYTHON3, ATSPI_TEXTS, std::to_string(program), toast}, screen.environment(),
                       dir_ / "out", dir_ / "err");
  }
  ~Probe() {
    if (!status_) end_child(pid_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string output() const { return read_file(dir_ / "out"); }
  std::string errors() const { return read_file(dir_ / "err"); }
  bool ready() const { return output().find("\nready\n") != std::string::npos; }
  // Its exit status once it has ended, or -1 while it runs.
  int status() {
    if (!status_) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    }
    return status_ ? *status_ : -1;
  }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  std::optional<int> status_;
};

TEST(TranslatedUi, ButtonsEmptyStateAndScanToastAreGerman) {
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  ASSERT_NE(german, nullptr) << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
  freelocale(german);
  XSession screen({.dbus = true});
  // Accessibility on (the harness turns it off for other tests), German
  // whatever the test's own locale is.
  ScannerProcess app(screen, {.args = {"--mock"},
                              .env = {"LANGUAGE=de", "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8", "GTK_A11Y",
                                      "NO_AT_BRIDGE"}});
  XWindow window = app.wait_for_window();
  ASSERT_TRUE(window) << app.errors();

  // The toast of the page that arrives ("Added {name}"): it stays until the
  // next news, where "Scanning at …" lasts only as long as the scan.
  const std::string toast = " hinzugefügt";
  Probe probe(screen, app.pid(), toast);
  ASSERT_TRUE(eventually([&] { return probe.ready() || probe.status() >= 0; }, 90s));
  ASSERT_TRUE(probe.ready()) << probe.output() << probe.errors();

  const std::string seen = probe.output();
  const std::vector<std::string> buttons = texts(seen, "button"), labels = texts(seen, "label");
  for (const char* german : {"Scannen", "Speichern"}) EXPECT_TRUE(has(buttons, german)) << german << "\n" << seen;
  for (const char* english : {"Scan", "Save"}) EXPECT_FALSE(has(buttons, english)) << english << "\n" << seen;
  EXPECT_TRUE(has(labels, "Noch keine Seiten")) << seen;
  EXPECT_TRUE(has(labels, "Testscanner (ohne SANE-Backend)")) << seen;
  // The device's own word for its source, through sane-backends' catalogue.
  EXPECT_TRUE(has(labels, "Flachbett")) << seen;

  ASSERT_TRUE(screen.key(window, "ctrl+shift+s"));
  EXPECT_TRUE(eventually([&] { return probe.status() >= 0; }, 90s));
  EXPECT_EQ(probe.status(), 0) << probe.output() << probe.errors();
  const std::vector<std::string> shown = texts(probe.output(), "shown");
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string& s) {
    return s.size() > toast.size() && s.compare(s.size() - toast.size(), toast.size(), toast) == 0;
  })) << probe.output();
}

}  // namespace
