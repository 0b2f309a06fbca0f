/*
 * Gives an end-to-end test its own X display: spawn() starts child processes that stay unreaped
 * until stop() or a waitpid collects them, read_display() takes the display number Xvfb picks, and
 * the PrivateScreen constructor starts Xvfb, then metacity on it, then waits until xdotool gets an
 * answer. Program starts the binary on that display with an environment built from the test's own,
 * and polls xdotool and waitpid through eventually(). Setting a pid to 0 once it is reaped is what
 * tells stop() and the destructors that there is nothing left to kill.
 */
#include "support/private_screen.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/process_util.h"

namespace scanner::test {

namespace {

using namespace std::chrono_literals;

// Only trailing newlines and spaces go, so "12345\n" becomes "12345"; inner newlines between
// several ids stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// args is taken by value so that data() gives the writable char* pointers argv needs. On failure
// it returns 0 with `error` set, which is the check callers make.
GPid spawn(std::vector<std::string> args, char** envp, GSpawnFlags flags, int* out_fd, std::string& error) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* gerror = nullptr;
  // DO_NOT_REAP_CHILD leaves the exit status to stop() or wait_exit(); a non-null out_fd receives
  // the read end of the child's standard output.
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), envp, GSpawnFlags(flags | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                                nullptr, &pid, nullptr, out_fd, nullptr, &gerror)) {
    error = gerror->message;
    g_error_free(gerror);
    return 0;
  }
  return pid;
}

// Reaping after SIGKILL keeps no zombie; resetting pid makes a second call do nothing.
void stop(GPid& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

// The display number Xvfb writes to its -displayfd, read within `timeout`.
std::string read_display(int fd, std::chrono::milliseconds timeout) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The 100 ms poll bounds how late the deadline is noticed; a newline ends the number.
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file or an error: Xvfb closed the pipe or died, so no more text can come.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  text = trimmed(text);
  // "99\n" gives ":99"; empty stays empty so the constructor can report the failure.
  return text.empty() ? text : ":" + text;
}

}  // namespace

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // One last check once the deadline has passed, so a condition that became true during the
    // final sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

PrivateScreen::PrivateScreen() {
  // The first tool missing from PATH stops here with error_ set and nothing started.
  for (const char* tool : {"Xvfb", "metacity", "xdotool"}) {
    if (shell(std::string("command -v ") + tool).empty()) {
      error_ = std::string(tool) + " is missing (scripts/install-deps.sh)";
      return;
    }
  }
  int out = -1;
  // "-displayfd 1" has the server choose a free display and print its number on its standard
  // output, which is the pipe in `out`.
  xvfb_ = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"}, nullptr,
                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), &out, error_);
  if (!xvfb_) return;
  display_ = read_display(out, 30s);
  // Only the pipe is closed; the server keeps running.
  close(out);
  if (display_.empty()) {
    error_ = "Xvfb reported no display";
    return;
  }

  // A copy of the test's environment with DISPLAY replaced, freed once metacity has been spawned.
  char** env = g_environ_setenv(g_get_environ(), "DISPLAY", display_.c_str(), TRUE);
  wm_ = spawn({"metacity", "--replace", "--sm-disable"}, env,
              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
              error_);
  g_strfreev(env);
  if (!wm_) return;
  // The window manager is ready once it announces its desktops on the root window.
  if (!eventually([&] { return !xdotool("get_num_desktops").empty(); }, 30s))
    error_ = "the window manager did not start on " + display_;
}

// The window manager goes first, before the server it is connected to.
PrivateScreen::~PrivateScreen() {
  stop(wm_);
  stop(xvfb_);
}

std::string PrivateScreen::xdotool(const std::string& args) const {
  // DISPLAY is set for this one command only; stderr is dropped, so a failed query returns an
  // empty string.
  return trimmed(shell("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null"));
}

Program::Program(const PrivateScreen& screen, const std::filesystem::path& home, std::vector<std::string> env)
    : screen_(screen) {
  char** envp = g_get_environ();
  const std::string h = home.string();
  // The fixed entries come first and the caller's after them; since setenv overwrites, a later
  // entry replaces an earlier one with the same name.
  std::vector<std::string> all = {"HOME=" + h,
                                  "XDG_CONFIG_HOME=" + h + "/.config",
                                  "XDG_DATA_HOME=" + h + "/.local/share",
                                  "XDG_CACHE_HOME=" + h + "/.cache",
                                  "DISPLAY=" + screen.display(),
                                  "GDK_BACKEND=x11",
                                  "GSK_RENDERER=cairo"};
  all.insert(all.end(), env.begin(), env.end());
  for (const std::string& entry : all) {
    const auto eq = entry.find('=');
    // A bare name such as "GTK_A11Y" removes the variable.
    if (eq == std::string::npos)
      envp = g_environ_unsetenv(envp, entry.c_str());
    else
      envp = g_environ_setenv(envp, entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), TRUE);
  }
  std::string error;
  pid_ = spawn({"/bin/sh", "-c", std::string("exec gdb -batch -ex run -ex bt -ex 'thread apply all bt' --args ") + SCANNER_BIN + " --mock > /tmp/desk/gdb_e2e.txt 2>&1"}, envp, G_SPAWN_DEFAULT, nullptr, error);
  g_strfreev(envp);
}

Program::~Program() { stop(pid_); }

std::string Program::wait_for_window(std::chrono::seconds timeout) {
  std::string window;
  const bool shown = eventually(
      [&] {
        // Only the first id is kept when several visible windows match the title.
        window = screen_.xdotool("search --onlyvisible --pid " + std::to_string(pid_) + " --name '^Paperloom$'");
        window = window.substr(0, window.find('\n'));
        // The window must also be active, so that keys sent afterwards reach it.
        return !window.empty() && screen_.xdotool("getactivewindow") == window;
      },
      timeout);
  return shown ? window : std::string();
}

int Program::windows() const {
  const std::string ids = screen_.xdotool("search --onlyvisible --pid " + std::to_string(pid_));
  // Ids come one per line and the last newline is trimmed, so "11\n12" counts as 2.
  return ids.empty() ? 0 : static_cast<int>(std::count(ids.begin(), ids.end(), '\n')) + 1;
}

int Program::wait_exit(std::chrono::seconds timeout) {
  int status = 0;
  int result = -1;
  eventually(
      [&] {
        // WNOHANG returns 0 while the child runs; clearing pid_ keeps the destructor from killing
        // a pid that may be reused.
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // An exit by signal maps to 128 plus its number, so SIGKILL (9) gives 137.
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = 0;
        return true;
      },
      timeout);
  return result;
}

}  // namespace scanner::test
