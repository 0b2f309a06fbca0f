// main() of every GUI test: GTK and libadwaita on a private X screen with a
// window manager, so that no other test's windows share it. A screen that
// cannot start fails loudly instead of skipping.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <adwaita.h>
#include <gtest/gtest.h>

#include "support/gui_util.h"
#include "support/test_locale.h"
#include "support/x_session.h"

namespace {
scanner::test::XSession* the_screen = nullptr;
}

scanner::test::XSession& testing_gui::screen() { return *the_screen; }

int main(int argc, char** argv) {
  // gtk_init sets the locale too, but carries on in "C" when it is missing.
  if (!scanner::test::use_environment_locale()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<scanner::test::XSession> screen;
  try {
    // Compositing costs CPU time and changes nothing these tests look at.
    scanner::test::XSession::Options options{.compositing = false};
    // A test of small screens asks for one ("800x600").
    if (const char* size = std::getenv("PAPERLOOM_TEST_SCREEN"))
      std::sscanf(size, "%dx%d", &options.width, &options.height);
    screen = std::make_unique<scanner::test::XSession>(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "GUI tests need Xvfb and metacity (scripts/install-deps.sh): %s\n", e.what());
    return 1;
  }
  the_screen = screen.get();
  setenv("DISPLAY", screen->display().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!gtk_init_check()) {
    std::fprintf(stderr, "cannot open the X display %s\n", screen->display().c_str());
    return 1;
  }
  adw_init();
  screen->set_idle(testing_gui::pump);
  return RUN_ALL_TESTS();
}
