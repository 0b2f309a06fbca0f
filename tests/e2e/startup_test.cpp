// The built program's command line, as a user runs it.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/scanner_process.h"

namespace {

using namespace scanner::test;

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
  XSession screen;
  for (std::vector<std::string> args : {std::vector<std::string>{"--mock"}, {"--mock", "leftover"}, {"--mo"}}) {
    ScannerProcess app(screen, {.args = args, .env = {"PAPERLOOM_BENCH_FIRST_FRAME=1"}});
    EXPECT_EQ(app.wait_exit(60s), 0) << app.errors();
    EXPECT_EQ(app.output().rfind("first-frame ", 0), 0u) << app.output();
  }
}

TEST(Cli, StatusIsZeroEvenWhenTheRunFails) {
  XSession screen;
  // Two leftovers: the second is a file to open, which the application
  // refuses; the run fails and the process still ends with 0.
  ScannerProcess app(screen, {.args = {"--mock", "prog", "file.png"}, .env = {"PAPERLOOM_BENCH_FIRST_FRAME=1"}});
  EXPECT_EQ(app.wait_exit(60s), 0);
  EXPECT_EQ(app.output(), "");  // no window was made
}

// Closing the window by its close button while the scanner monitor and the
// first listing run (no --mock): the process ends at once with status 0.
TEST(Cli, ClosingTheWindowEndsTheProcessWithStatusZero) {
  XSession screen;
  ScannerProcess app(screen);
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win) << "the window never showed";
  // The close button sits at the right end of the header bar.
  ASSERT_TRUE(screen.click(win, screen.size(win).first - 30, 27));
  EXPECT_EQ(app.wait_exit(30s), 0) << "the process did not end after the window was closed";
}

}  // namespace
