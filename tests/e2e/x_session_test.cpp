// The private X screens that window tests run on: each is its own, has a
// working bus when asked for one, and leaves nothing behind.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "support/scanner_process.h"

namespace {

using namespace scanner::test;

bool server_answers(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x) XCloseDisplay(x);
  return x != nullptr;
}

// Whether `pid` is alive (not gone, not a zombie). Tests running beside
// this one may start a server on a display number once it is free, so a
// gone server is told by its process, not by its display.
bool process_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(XSession, AProgramShowsOnlyOnItsOwnScreen) {
  XSession a, b;
  ASSERT_NE(a.display(), b.display());
  ScannerProcess app(a, {.args = {"--mock"}});
  const XWindow win = app.wait_for_window();
  ASSERT_TRUE(win);
  const auto [width, height] = a.size(win);
  const scanner::ImagePtr shot = a.capture(win);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->width(), width);
  EXPECT_EQ(shot->height(), height);
  EXPECT_TRUE(b.windows(app.pid()).empty());
}

TEST(XSession, GivesABusOnlyWhenAskedAndEndsItsServers) {
  std::string display;
  pid_t server = 0;
  {
    XSession plain;
    display = plain.display();
    EXPECT_TRUE(server_answers(display));
    server = plain.server_pid();
    EXPECT_TRUE(server > 0 && process_runs(server)) << display;
    EXPECT_EQ(plain.bus_address(), "");
    const auto env = plain.environment();
    EXPECT_TRUE(std::none_of(env.begin(), env.end(), [](const std::string& e) {
      return e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
    }));

    XSession with_bus({.dbus = true});
    EXPECT_NE(with_bus.bus_address(), "");
    const std::string id = with_bus.shell(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetId");
    EXPECT_EQ(id.rfind("('", 0), 0u) << id;
  }
  EXPECT_FALSE(process_runs(server)) << display;
}

// A test program that crashes runs no destructor: its servers must still go.
TEST(XSession, ServersDieWithTheTestProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    auto* screen = new XSession();  // never torn down
    const std::string line = std::to_string(screen->server_pid()) + "\n";
    if (write(fds[1], line.data(), line.size()) < 0) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  const pid_t server = line.empty() ? 0 : static_cast<pid_t>(std::stol(line));
  ASSERT_GT(server, 0);
  EXPECT_TRUE(eventually([&] { return !process_runs(server); }, 10s)) << server;
}

}  // namespace
