// Preloaded into a test: every fsync and fdatasync takes
// PAPERLOOM_SLOW_FSYNC_MS milliseconds longer, as on a slow disk.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

void slow_down() {
  const char* ms = std::getenv("PAPERLOOM_SLOW_FSYNC_MS");
  const long delay = ms ? std::atol(ms) : 0;
  if (delay <= 0) return;
  timespec t{delay / 1000, (delay % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  slow_down();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  slow_down();
  return real(fd);
}
