// main() of every GUI test: a display is required, and its absence fails
// loudly instead of skipping.
#include <cstdio>
#include <cstdlib>

#include <adwaita.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "GUI tests need an X display (run them through scripts/test.sh)\n");
    return 1;
  }
  adw_init();
  return RUN_ALL_TESTS();
}
