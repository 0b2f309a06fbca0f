// The built program's command line, as a user runs it.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/process_util.h"

namespace {

using scanner::test::shell;

struct Result {
  int status = -1;
  std::string out, err;
};

Result run(std::vector<std::string> args, std::vector<std::string> env_changes = {}) {
  std::vector<char*> argv;
  std::string bin = SCANNER_BIN;
  argv.push_back(bin.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char** envp = g_get_environ();
  for (const std::string& change : env_changes) {
    auto eq = change.find('=');
    if (eq == std::string::npos) {
      envp = g_environ_unsetenv(envp, change.c_str());
    } else {
      envp = g_environ_setenv(envp, change.substr(0, eq).c_str(), change.substr(eq + 1).c_str(), TRUE);
    }
  }
  Result r;
  char *out = nullptr, *err = nullptr;
  int wait_status = 0;
  GError* error = nullptr;
  if (g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status, &error)) {
    r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    r.out = out ? out : "";
    r.err = err ? err : "";
  } else {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(envp);
  return r;
}

const char* const USAGE = "usage: scanner [-h] [--mock]\n";

TEST(Cli, HelpNeedsNoDisplay) {
  for (const char* flag : {"--help", "-h", "--he"}) {
    Result r = run({flag}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out.rfind(USAGE, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("GTK4/libadwaita document scanner"), std::string::npos);
    EXPECT_NE(r.out.find("--mock      force the built-in mock scanner (no SANE lookup)"), std::string::npos);
    EXPECT_NE(r.out.find("-h, --help"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, AValueOnTheFlagIsAUsageError) {
  Result r = run({"--mock=yes"}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(USAGE) + "scanner: error: argument --mock: ignored explicit argument 'yes'\n");
}

// The start-up probe prints when the first frame is painted and quits.
TEST(Cli, StartsToTheFirstFrameAndEndsWithStatusZero) {
  if (!g_getenv("DISPLAY")) GTEST_FAIL() << "needs the X display of scripts/with-xvfb.sh";
  for (std::vector<std::string> args : {std::vector<std::string>{"--mock"}, {"--mock", "leftover"}, {"--mo"}}) {
    Result r = run(args, {"PAPERLOOM_BENCH_FIRST_FRAME=1", "GSK_RENDERER=cairo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("first-frame ", 0), 0u) << r.out;
  }
}

TEST(Cli, StatusIsZeroEvenWhenTheRunFails) {
  if (!g_getenv("DISPLAY")) GTEST_FAIL() << "needs the X display of scripts/with-xvfb.sh";
  // Two leftovers: the second is a file to open, which the application
  // refuses; the run fails and the process still ends with 0.
  Result r = run({"--mock", "prog", "file.png"}, {"PAPERLOOM_BENCH_FIRST_FRAME=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");  // no window was made
}

}  // namespace

namespace {

// Closing the window by its close button while the scanner monitor and the
// first listing run (no --mock): the process ends at once with status 0.
TEST(Cli, ClosingTheWindowEndsTheProcessWithStatusZero) {
  if (!g_getenv("DISPLAY")) GTEST_FAIL() << "needs the X display of scripts/with-xvfb.sh";
  ASSERT_FALSE(shell("command -v xdotool").empty()) << "xdotool is missing (scripts/install-deps.sh)";
  std::string bin = SCANNER_BIN;
  char* argv[] = {bin.data(), nullptr};
  char** envp = g_environ_setenv(g_get_environ(), "GSK_RENDERER", "cairo", TRUE);
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv, envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error));
  g_strfreev(envp);
  int status = 0;
  bool reaped = false;
  // Whatever fails below, the program does not outlive the test.
  struct Reaper {
    GPid pid;
    bool& reaped;
    ~Reaper() {
      if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid, reaped};

  std::string win = shell("timeout 60 xdotool search --sync --onlyvisible --name '^Paperloom$' | head -n 1");
  while (!win.empty() && win.back() == '\n') win.pop_back();
  ASSERT_FALSE(win.empty());
  // The close button sits at the right end of the header bar.
  const std::string width = shell("xdotool getwindowgeometry --shell " + win + " | sed -n 's/^WIDTH=//p'");
  ASSERT_FALSE(width.empty());
  shell("xdotool mousemove --window " + win + " " + std::to_string(std::stoi(width) - 30) + " 27 click 1");
  for (int i = 0; i < 300 && !reaped; ++i) {
    reaped = waitpid(pid, &status, WNOHANG) == pid;
    if (!reaped) g_usleep(100000);
  }
  ASSERT_TRUE(reaped) << "the process did not end after the window was closed";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
