/*
 * Runs the built program as a child on an XSession, inside a run folder made by temp_dir() that
 * holds a fresh home (unless one is given), an XDG runtime folder and files catching its standard
 * output and error. Window queries and key presses are handed to the XSession with this child's
 * pid. wait_exit() stores the exit status in status_ once the child is reaped; running(), signal()
 * and the destructor read it so that a reaped pid is neither signalled nor waited for again. On a
 * failed test the destructor saves the screen and prints the program's errors before killing it
 * and deleting the run folder.
 */
#include "support/scanner_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "scanner/image/ops.h"

namespace fs = std::filesystem;

namespace scanner::test {

// mkdtemp overwrites the XXXXXX in the buffer it is given, hence the writable data() pointer.
fs::path temp_dir(const char* prefix) {
  std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
  return templ;
}

namespace {

// A missing file yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

ScannerProcess::ScannerProcess(XSession& screen, Options options) : screen_(screen) {
  run_dir_ = temp_dir("paperloom-run");
  own_home_ = options.home.empty();
  home_ = own_home_ ? run_dir_ / "home" : options.home;
  const fs::path runtime = run_dir_ / "runtime";
  fs::create_directories(home_ / ".config");
  fs::create_directories(runtime);
  // The XDG runtime folder must be private to its owner.
  chmod(runtime.c_str(), 0700);

  const std::string h = home_.string();
  std::vector<std::string> env = with_changes(
      screen.environment(),
      {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config", "XDG_DATA_HOME=" + h + "/.local/share",
       "XDG_CACHE_HOME=" + h + "/.cache", "XDG_STATE_HOME=" + h + "/.local/state",
       "XDG_RUNTIME_DIR=" + runtime.string(), "GSETTINGS_BACKEND=memory", "GSK_RENDERER=cairo", "GTK_A11Y=none",
       "NO_AT_BRIDGE=1"});
  // options.env goes on last, so a test's entries override the ones above.
  env = with_changes(std::move(env), options.env);

  std::vector<std::string> argv = {SCANNER_BIN};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // Standard output and error go to files in the run folder that output() and errors() read back.
  pid_ = spawn_child(argv, env, run_dir_ / "stdout", run_dir_ / "stderr");
}

ScannerProcess::~ScannerProcess() {
  // HasFailure covers failures of the current test so far, so the picture shows the screen at the
  // end of a failed test.
  if (::testing::Test::HasFailure()) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* build = std::getenv("PAPERLOOM_BINARY_DIR");
    // With PAPERLOOM_BINARY_DIR unset, pictures go under the temporary folder.
    const fs::path dir = fs::path(build ? build : fs::temp_directory_path().string()) / "test-failures";
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path picture = dir / (name + ".png");
    try {
      if (ImagePtr screen = screen_.capture_screen()) write_png(screen, picture.string());
      std::fprintf(stderr, "screen at the failure: %s\n", picture.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no picture of the screen: %s\n", e.what());
    }
    std::fprintf(stderr, "--- standard error of %s\n%s---\n", SCANNER_BIN, errors().c_str());
  }
  // A child already reaped (status_ set) is not killed, since its pid may now belong to another
  // process.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  // This removes the fresh home and runtime folder; a home given in Options lies outside and
  // stays.
  fs::remove_all(run_dir_, ec);
}

// With a zero timeout eventually() checks without sleeping.
bool ScannerProcess::running() { return !wait_exit(0ms).has_value(); }

XWindow ScannerProcess::wait_for_window(const std::string& title, std::chrono::milliseconds timeout) {
  return screen_.wait_for_window(pid_, title, timeout);
}

std::vector<XWindow> ScannerProcess::windows() { return screen_.windows(pid_); }

// windows() lists bottom to top, so walking backwards finds the topmost window that is not `main`.
XWindow ScannerProcess::dialog(const XWindow& main) {
  const std::vector<XWindow> all = windows();
  for (auto w = all.rbegin(); w != all.rend(); ++w)
    if (w->id != main.id) return *w;
  return {};
}

XWindow ScannerProcess::press_until_dialog(const XWindow& main, const std::string& keys,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // It also stops when the program has ended, so a crash does not wait out the whole timeout.
  while (!dialog(main) && std::chrono::steady_clock::now() < deadline && running()) {
    screen_.key(main, keys);
    // Up to 2 s for a dialog after each press before pressing again.
    eventually([&] { return bool(dialog(main)); }, 2s);
  }
  const XWindow found = dialog(main);
  if (found) eventually([&] { return screen_.drawn(found); });
  return found;
}

void ScannerProcess::signal(int signal_number) {
  if (!status_) kill(pid_, signal_number);
}

std::optional<int> ScannerProcess::wait_exit(std::chrono::milliseconds timeout) {
  eventually(
      [&] {
        // Once reaped, the stored status answers at once; a second waitpid would fail.
        if (status_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // The same mapping as a shell: 128 plus the signal number when a signal ended it.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return status_;
}

std::string ScannerProcess::output() const { return read_file(run_dir_ / "stdout"); }

std::string ScannerProcess::errors() const { return read_file(run_dir_ / "stderr"); }

// The error_code form turns a missing folder into an empty loop; extension() includes the dot, so
// pass ".png".
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder, const std::string& extension) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == extension) found.push_back(e.path());
  return found;
}

}  // namespace scanner::test
