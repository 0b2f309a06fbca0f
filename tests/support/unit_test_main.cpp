// main() of the unit tests: the environment's locale first, as the program
// sets it (see test_locale.h).
#include <gtest/gtest.h>

#include "support/test_locale.h"

int main(int argc, char** argv) {
  if (!scanner::test::use_environment_locale()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
