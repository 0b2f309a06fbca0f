/*
 * Gives each test program a private X screen: it starts Xvfb, optionally a D-Bus session bus and
 * metacity as child processes, and reads the display number and bus address back through pipes.
 * Children are spawned through GLib with a parent-death signal and are ended and reaped in reverse
 * order by teardown. Window queries read EWMH properties through one Xlib connection, always under
 * an ErrorTrap, because windows may vanish between requests. Input goes through xdotool runs in
 * environment(). Waits poll a condition, pumping idle_ when a test set one.
 */
#include "support/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/sync.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>


extern char** environ;

namespace fs = std::filesystem;

namespace scanner::test {

// The condition is checked once more after the deadline, so a condition that becomes true during
// the last sleep still counts as success.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout) {
  return eventually([&] { return fs::exists(path); }, timeout);
}

// An entry without '=' makes find return npos, so substr takes the whole string as the name.
// "DISPLAY=:5" drops every "DISPLAY=..." entry and appends the new one. "WAYLAND_DISPLAY" only
// drops entries.
std::vector<std::string> with_changes(std::vector<std::string> env, const std::vector<std::string>& changes) {
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    // The name is compared with its '=' so that removing "DISPLAY" leaves "DISPLAY_X=..." in
    // place.
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

namespace {

// Passed to child_setup. It is read in the child, which has its own copy of the parent's memory
// after fork.
struct ChildSetup {
  pid_t parent;
  bool own_group;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
void child_setup(gpointer data) {
  const auto* setup = static_cast<const ChildSetup*>(data);
  // Leading a new group lets end_child signal the process and everything it starts with a negative
  // pid.
  if (setup->own_group) setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before prctl ran would leave the child unguarded, because the death signal
  // is only sent for later deaths.
  if (getppid() != setup->parent) _exit(127);  // the test died before prctl
}

pid_t spawn_fds(const std::vector<std::string>& args, const std::vector<std::string>& env, int out_fd, int err_fd,
                bool own_group) {
  std::vector<char*> argv, envp;
  // The pointers point into the callers' strings, which outlive the spawn call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ChildSetup setup{getpid(), own_group};
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD keeps the exit status for the caller's waitpid in alive, end_child and
  // xdotool.
  const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH_FROM_ENVP | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDIN_FROM_DEV_NULL);
  if (!g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), envp.data(), flags, child_setup, &setup, -1, out_fd,
                                        err_fd, nullptr, nullptr, 0, &pid, nullptr, nullptr, nullptr, &error)) {
    std::string message = "cannot start " + args[0] + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  return pid;
}

// O_CLOEXEC keeps this descriptor out of every other child. GLib duplicates it onto the child's
// stdout or stderr.
int open_log(const fs::path& path) {
  return open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// One line from `fd` (without its line feed), or nullopt at end of file or
// after `timeout`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or is interrupted loops back; the next pass finds no time left and
    // returns nullopt.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    const ssize_t n = read(fd, &c, 1);
    // End of file means the writer closed its end or exited before finishing a line.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// A child that has ended is reaped here, so later calls for the same pid return false because
// waitpid fails.
bool alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

// Xlib errors inside the trap are expected (a window may vanish between two
// requests) and ignored; the previous handler, GTK's in GUI tests, is back
// afterwards.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* x) : x_(x), old_(XSetErrorHandler(&ignore)) {}
  ~ErrorTrap() {
    // XSync makes the server report errors from the trapped requests while ignore is still
    // installed.
    XSync(x_, False);
    XSetErrorHandler(old_);
  }

 private:
  static int ignore(Display*, XErrorEvent*) { return 0; }
  Display* x_;
  XErrorHandler old_;
};

// Format-32 properties come back from Xlib as an array of longs, which is why data is read as
// unsigned long. At most 4096 items are read. A missing property or another format yields an empty
// vector.
std::vector<unsigned long> cardinals(Display* x, unsigned long window, const char* property) {
  std::vector<unsigned long> values;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, window, XInternAtom(x, property, False), 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

std::string text_property(Display* x, unsigned long window, const char* property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(x, window, XInternAtom(x, property, False), 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 8)
    text.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

// Prefers the EWMH title and falls back to the older WM_NAME when it is empty or missing.
std::string title_of(Display* x, unsigned long window) {
  std::string title = text_property(x, window, "_NET_WM_NAME");
  return title.empty() ? text_property(x, window, "WM_NAME") : title;
}

// The part of a window that GTK draws content in: client-side shadows
// (_GTK_FRAME_EXTENTS: left, right, top, bottom) lie around it.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// Example: a 600x400 window with extents 20, 20, 15, 25 gives x 20, y 15, width 560, height 360.
// Unmapped windows and windows whose shadows leave no content give nullopt.
std::optional<Area> content_area(Display* x, unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  Area area{0, 0, attributes.width, attributes.height};
  const auto extents = cardinals(x, window, "_GTK_FRAME_EXTENTS");
  if (extents.size() == 4) {
    area.x = static_cast<int>(extents[0]);
    area.y = static_cast<int>(extents[2]);
    area.width -= static_cast<int>(extents[0] + extents[1]);
    area.height -= static_cast<int>(extents[2] + extents[3]);
  }
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

// Counts trailing zero bits, so a 0xff0000 red mask gives 16. A zero mask gives 0.
int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

ImagePtr grab(Display* x, unsigned long window, const Area& area) {
  XImage* image = XGetImage(x, window, area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (!image) return nullptr;
  // Three bytes per pixel, packed as RGB8 row by row with no padding.
  const std::size_t bytes = static_cast<std::size_t>(area.width) * area.height * 3;
  PixelBuffer pixels = alloc_pixels(bytes);
  const int rs = mask_shift(image->red_mask), gs = mask_shift(image->green_mask), bs = mask_shift(image->blue_mask);
  std::uint8_t* out = pixels.get();
  for (int y = 0; y < area.height; ++y) {
    for (int px = 0; px < area.width; ++px) {
      // Each channel is masked and shifted down to its low bits. On the 24-bit screen that Xvfb is
      // started with, each channel is 8 bits wide.
      const unsigned long value = XGetPixel(image, px, y);
      *out++ = static_cast<std::uint8_t>((value & image->red_mask) >> rs);
      *out++ = static_cast<std::uint8_t>((value & image->green_mask) >> gs);
      *out++ = static_cast<std::uint8_t>((value & image->blue_mask) >> bs);
    }
  }
  XDestroyImage(image);
  return Image::wrap(area.width, area.height, PixelKind::RGB8, std::move(pixels));
}

// Compares every 3-byte pixel with the first. An image with at most one pixel counts as uniform.
bool uniform(const Image& image) {
  const std::uint8_t* first = image.data();
  for (std::size_t i = 3; i < image.size_bytes(); i += 3)
    if (std::memcmp(first, image.data() + i, 3) != 0) return false;
  return true;
}

}  // namespace

pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out,
                  const fs::path& err, bool own_group) {
  // Both descriptors are closed in the parent on every path; the child keeps its own duplicates.
  const int out_fd = open_log(out), err_fd = open_log(err);
  pid_t pid = 0;
  try {
    pid = spawn_fds(argv, env, out_fd, err_fd, own_group);
  } catch (...) {
    close(out_fd);
    close(err_fd);
    throw;
  }
  close(out_fd);
  close(err_fd);
  return pid;
}

void end_child(pid_t pid, std::chrono::milliseconds grace, bool group) {
  if (pid <= 0) return;
  // A negative pid sends the signal to the whole process group that the child leads.
  const pid_t target = group ? -pid : pid;
  kill(target, SIGTERM);
  const bool ended = eventually([&] { return waitpid(pid, nullptr, WNOHANG) != 0; }, grace);
  // A group always gets SIGKILL, because processes started by the leader may outlive it even after
  // the leader has ended.
  if (group || !ended) kill(target, SIGKILL);
  // When the child ended in time, waitpid inside eventually has already reaped it.
  if (!ended) waitpid(pid, nullptr, 0);
}

XSession::XSession(Options options) {
  std::string templ = (fs::temp_directory_path() / "paperloom-x-XXXXXX").string();
  // mkdtemp replaces the Xs in place, which is why it is given the string's own buffer.
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
  dir_ = templ;
  try {
    start_xvfb(options);
    // Order matters: the bus gets DISPLAY from display_, and the window manager's environment()
    // takes the bus address from bus_.
    if (options.dbus) start_bus();
    if (options.window_manager) start_window_manager(options.compositing);
  } catch (...) {
    // A constructor that throws runs no destructor, so servers that did start are stopped here.
    teardown();
    throw;
  }
}

XSession::~XSession() { teardown(); }

void XSession::teardown() {
  // The connection is closed first, and Xvfb is ended last because the window manager is one of
  // its clients. Zeroing the fields afterwards makes a second call do nothing.
  if (x_) XCloseDisplay(x_);
  x_ = nullptr;
  end_child(wm_);
  end_child(bus_pid_, 5s, true);
  end_child(xvfb_);
  wm_ = bus_pid_ = xvfb_ = 0;
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  dir_.clear();
}

void XSession::start_xvfb(const Options& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int err_fd = open_log(dir_ / "xvfb.log");
  // A depth of 24 gives the 8-bit channels that grab packs into RGB8.
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  try {
    // -displayfd: the server takes a free number and writes it once ready.
    xvfb_ = spawn_fds({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                      current_environment(), fds[1], err_fd, false);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    close(err_fd);
    throw;
  }
  // The write end is closed here so that read_line sees end of file if Xvfb exits without printing
  // a number.
  close(fds[1]);
  close(err_fd);
  const auto number = read_line(fds[0], 30s);
  close(fds[0]);
  if (!number || number->empty()) fail("Xvfb did not start");
  display_ = ":" + *number;
  x_ = XOpenDisplay(display_.c_str());
  if (!x_) fail("cannot connect to Xvfb on " + display_);
  int major = 0, minor = 0;
  // Loads the SYNC extension on this connection; drawn later reads GTK's frame counter through
  // XSyncQueryCounter.
  XSyncInitialize(x_, &major, &minor);
}

void XSession::start_bus() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int err_fd = open_log(dir_ / "bus.log");
  try {
    // Its own process group: services it starts end with it.
    bus_pid_ = spawn_fds({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                         with_changes(current_environment(), {"DISPLAY=" + display_}), fds[1], err_fd, true);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    close(err_fd);
    throw;
  }
  close(fds[1]);
  close(err_fd);
  const auto address = read_line(fds[0], 30s);
  close(fds[0]);
  if (!address || address->empty()) fail("the D-Bus session bus did not start");
  bus_ = *address;
}

void XSession::start_window_manager(bool compositing) {
  const std::string compositor = compositing ? "--compositor=xrender" : "--compositor=none";
  // An in-memory GSettings backend means the window manager reads and writes no settings on disk.
  // Its stdout and stderr both go to wm.log.
  wm_ = spawn_child({"metacity", "--display=" + display_, "--sm-disable", compositor},
                    with_changes(environment(), {"GSETTINGS_BACKEND=memory"}), dir_ / "wm.log", dir_ / "wm.log");
  // The manager has taken the screen once the root window names its check
  // window and that window names itself (EWMH).
  const bool ready = eventually(
      [&] {
        // Returning true ends the wait early, and the check below then reports the dead manager.
        if (!alive(wm_)) return true;
        ErrorTrap trap(x_);
        const auto check = cardinals(x_, DefaultRootWindow(x_), "_NET_SUPPORTING_WM_CHECK");
        if (check.size() != 1) return false;
        const auto self = cardinals(x_, check[0], "_NET_SUPPORTING_WM_CHECK");
        return self.size() == 1 && self[0] == check[0];
      },
      30s);
  if (!ready || !alive(wm_)) fail("metacity did not take the screen");
}

std::vector<std::string> XSession::environment() const {
  // Unsetting WAYLAND_DISPLAY and forcing GDK_BACKEND to x11 keeps GTK children on this X screen.
  std::vector<std::string> changes = {"DISPLAY=" + display_, "GDK_BACKEND=x11", "WAYLAND_DISPLAY"};
  // Without a bus of its own nothing may reach the developer's session.
  changes.push_back(bus_.empty() ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS=" + bus_);
  return with_changes(current_environment(), changes);
}

std::string XSession::shell(const std::string& command) const {
  std::vector<std::string> env = environment();
  std::vector<char*> envp;
  // The pointers refer to env, which lives until g_spawn_sync returns.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr};
  char* out = nullptr;
  std::string result;
  // /bin/sh is given as an absolute path, so no PATH search is needed. When spawning fails, the
  // result is an empty string.
  if (g_spawn_sync(nullptr, argv, envp.data(), G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr, nullptr,
                   nullptr)) {
    result = out ? out : "";
    g_free(out);
  }
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

std::string XSession::logs() const {
  std::string text;
  // Logs that are missing are skipped; each log found is appended under a "--- name" header.
  for (const char* name : {"xvfb.log", "bus.log", "wm.log"}) {
    std::ifstream in(dir_ / name);
    if (!in) continue;
    std::stringstream content;
    content << in.rdbuf();
    text += std::string("\n--- ") + name + "\n" + content.str();
  }
  return text;
}

// The thrown message carries every server log, so a failure to start shows why.
void XSession::fail(const std::string& what) { throw std::runtime_error(what + logs()); }

std::vector<XWindow> XSession::windows(pid_t pid) {
  ErrorTrap trap(x_);
  // The window manager keeps this list bottom to top, which gives the order that windows()
  // documents.
  std::vector<unsigned long> candidates = cardinals(x_, DefaultRootWindow(x_), "_NET_CLIENT_LIST_STACKING");
  if (!wm_) {
    // No manager: top-level windows are the root's children.
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    // Without a manager, the root's children from XQueryTree come in stacking order, bottom to
    // top.
    if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count))
      candidates.assign(children, children + count);
    if (children) XFree(children);
  }
  std::vector<XWindow> found;
  for (unsigned long id : candidates) {
    const auto owner = cardinals(x_, id, "_NET_WM_PID");
    XWindowAttributes attributes;
    // Windows that do not name exactly one owning pid, or name another pid, are skipped.
    if (owner.size() != 1 || static_cast<pid_t>(owner[0]) != pid) continue;
    if (!XGetWindowAttributes(x_, id, &attributes) || attributes.map_state != IsViewable) continue;
    found.push_back({id, title_of(x_, id)});
  }
  return found;
}

std::vector<XWindow> XSession::popups(pid_t pid) {
  ErrorTrap trap(x_);
  std::vector<XWindow> found;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // Override-redirect windows bypass the window manager, so they never appear in its client
    // list; they are found among the root's children instead.
    if (!XGetWindowAttributes(x_, children[i], &attributes) || attributes.map_state != IsViewable ||
        !attributes.override_redirect)
      continue;
    const auto owner = cardinals(x_, children[i], "_NET_WM_PID");
    if (owner.size() == 1 && static_cast<pid_t>(owner[0]) == pid) found.push_back({children[i], ""});
  }
  if (children) XFree(children);
  return found;
}

bool XSession::drawn(const XWindow& window) {
  ErrorTrap trap(x_);
  const auto area = content_area(x_, window.id);
  if (!area) return false;
  // GTK counts frames on its extended sync counter (EWMH frame sync): odd
  // while it draws, even once a frame is complete, zero before the first.
  // The server runs a client's requests in order, so the frame's drawing is
  // on the window by the time the counter reads even.
  const auto counters = cardinals(x_, window.id, "_NET_WM_SYNC_REQUEST_COUNTER");
  // The property holds a basic counter and then an extended counter; the extended one is the frame
  // counter. Example: a reading of 4 means the second frame is complete, while 3 means the second
  // frame is still being drawn.
  if (counters.size() == 2) {
    XSyncValue value;
    if (!XSyncQueryCounter(x_, counters[1], &value)) return false;
    // The counter's two 32-bit halves are joined into one 64-bit value.
    const long long frame = (static_cast<long long>(XSyncValueHigh32(value)) << 32) | XSyncValueLow32(value);
    return frame > 0 && frame % 2 == 0;
  }
  // Other programs: a window not yet painted is one flat colour.
  const ImagePtr pixels = grab(x_, window.id, *area);
  return pixels && !uniform(*pixels);
}

XWindow XSession::wait_for_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout) {
  XWindow result;
  // Windows are tried in stacking order and the first drawn match wins. On a timeout, result stays
  // the empty XWindow.
  wait(
      [&] {
        for (const XWindow& w : windows(pid)) {
          if ((title.empty() || w.title == title) && drawn(w)) {
            result = w;
            return true;
          }
        }
        return false;
      },
      timeout);
  return result;
}

bool XSession::activate(const XWindow& window, std::chrono::milliseconds timeout) {
  ErrorTrap trap(x_);
  const Window root = DefaultRootWindow(x_);
  auto active = [&] {
    ErrorTrap inner(x_);
    const auto ids = cardinals(x_, root, "_NET_ACTIVE_WINDOW");
    return ids.size() == 1 && ids[0] == window.id;
  };
  if (!wm_) {
    // Without a manager, raising and focusing are done directly. XSync makes the server process
    // them before this returns true without checking.
    XRaiseWindow(x_, window.id);
    XSetInputFocus(x_, window.id, RevertToParent, CurrentTime);
    XSync(x_, False);
    return true;
  }
  // The window manager names the active window before it moves the X input
  // focus: keys sent in between would still reach the window before.
  auto focused = [&] {
    ErrorTrap inner(x_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_, &focus, &revert);
    // The focus may sit on a child of the window, so the walk climbs parents until it meets the
    // window, the root or 32 levels.
    for (int depth = 0; focus != 0 && focus != PointerRoot && depth < 32; ++depth) {
      if (focus == window.id) return true;
      Window root_return = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(x_, focus, &root_return, &parent, &children, &count)) return false;
      if (children) XFree(children);
      // A parent equal to the root means the walk reached a top-level window that is not this one.
      if (parent == root_return) return false;
      focus = parent;
    }
    return false;
  };
  // Nothing is sent when the window is already both active and focused.
  if (active() && focused()) return true;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: the user asked for it
  event.xclient.data.l[1] = CurrentTime;
  // EWMH requests go to the root window with these masks so that the window manager, which selects
  // substructure redirect there, receives them.
  XSendEvent(x_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x_);
  return wait([&] { return active() && focused(); }, timeout);
}

bool XSession::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // With a pump set, polling uses a 2 ms sleep instead of 20 ms, so the test's own windows keep
  // handling events.
  if (!idle_) return eventually(done, timeout);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    idle_();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool XSession::xdotool(const std::string& arguments) {
  gchar** parsed = nullptr;
  // Shell-style parsing lets quoted arguments inside `arguments` stay single arguments.
  if (!g_shell_parse_argv(("xdotool " + arguments).c_str(), nullptr, &parsed, nullptr)) return false;
  std::vector<std::string> argv(parsed, parsed + g_strv_length(parsed));
  g_strfreev(parsed);
  // Output goes to /dev/null. xdotool.log is truncated on each run, so it keeps only the last
  // run's errors.
  const pid_t pid = spawn_child(argv, environment(), {}, dir_ / "xdotool.log");
  int status = -1;
  // The status is read in the same waitpid call that reaps the child, so the exit status is kept
  // in status.
  if (!wait([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
    // A run that hangs is killed and reaped before false is returned.
    end_child(pid);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool XSession::key(const XWindow& window, const std::string& keys) {
  // Keys go to whichever window has the X focus, so activation must succeed before xdotool types.
  return activate(window) && xdotool("key --clearmodifiers " + keys);
}

std::optional<std::pair<int, int>> XSession::on_screen(const XWindow& window, int x, int y) {
  ErrorTrap trap(x_);
  const auto area = content_area(x_, window.id);
  if (!area) return std::nullopt;
  int root_x = 0, root_y = 0;
  Window child;
  // The content offset skips client-side shadows. With area x 20, y 15, content point (10, 10) is
  // window point (30, 25) before translation to root coordinates.
  if (!XTranslateCoordinates(x_, window.id, DefaultRootWindow(x_), area->x + x, area->y + y, &root_x, &root_y, &child))
    return std::nullopt;
  return std::pair{root_x, root_y};
}

bool XSession::pointer(const XWindow& window, int x, int y, const std::string& actions) {
  if (!activate(window)) return false;
  const auto at = on_screen(window, x, y);
  if (!at) return false;
  // One xdotool run: the server handles the move and the clicks in order.
  return xdotool("mousemove " + std::to_string(at->first) + " " + std::to_string(at->second) + " " + actions);
}

// Returns {0, 0} when the window is gone or not viewable.
std::pair<int, int> XSession::size(const XWindow& window) {
  ErrorTrap trap(x_);
  const auto area = content_area(x_, window.id);
  return area ? std::pair{area->width, area->height} : std::pair{0, 0};
}

ImagePtr XSession::capture(const XWindow& window) {
  ErrorTrap trap(x_);
  const auto area = content_area(x_, window.id);
  return area ? grab(x_, window.id, *area) : nullptr;
}

ImagePtr XSession::capture_screen() {
  ErrorTrap trap(x_);
  const int screen = DefaultScreen(x_);
  // The root window covers the whole screen, and a root window has no shadows, so content_area is
  // not used here.
  return grab(x_, DefaultRootWindow(x_), {0, 0, DisplayWidth(x_, screen), DisplayHeight(x_, screen)});
}

}  // namespace scanner::test
