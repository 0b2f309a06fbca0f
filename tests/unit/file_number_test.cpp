// Real numbers for files in a locale whose decimal point is a comma.
#include "scanner/export/file_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace scanner {
namespace {

// The process in German, as setlocale(LC_ALL, "") puts it on a German desktop.
class GermanLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    previous_ = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
    // The fault this guards against is really there.
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 408.5);
    ASSERT_STREQ(text, "408,50");
  }
  void TearDown() override { std::setlocale(LC_ALL, previous_.c_str()); }

  std::string previous_;
};

TEST_F(GermanLocale, FileNumbersUseAFullStopAndNoExtraDigits) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {408.0, 4, "408"},                       // the mock page's width in points
      {595.2755905511812, 4, "595.2756"},      // A4 at 300 dpi
      {841.8897637795276, 4, "841.8898"},
      {0.5, 2, "0.5"},
      {12.345, 0, "12"},
      {99.996, 2, "100"},                      // rounding carries into the whole part
      {-13.25, 2, "-13.25"},
      {-0.00004, 4, "0"},                      // never "-0"
      {1e-9, 4, "0"},
      {1234567.891, 2, "1234567.89"},          // no grouping
      {1e20, 2, "100000000000000000000"},      // no exponent
      {std::numeric_limits<double>::max(), 2, "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368"},
      {std::nan(""), 2, "0"},                  // no format here can hold these
      {std::numeric_limits<double>::infinity(), 2, "0"},
      {-std::numeric_limits<double>::infinity(), 2, "0"},
      {0.1, 30, "0.10000000000000001"},        // at most 17 places
  };
  for (const Case& c : cases) EXPECT_EQ(file_number(c.value, c.decimals), c.text) << c.value << " to " << c.decimals;
}

}  // namespace
}  // namespace scanner
