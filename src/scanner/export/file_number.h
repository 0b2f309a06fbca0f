// Real numbers as files write them, whatever the user's locale: a full stop
// for the decimal point, no grouping, no exponent. printf and iostreams
// follow LC_NUMERIC, which the program takes from the user (a German
// desktop writes "595,28"); PDF, JSON and every other format here want "595.28".
#pragma once

#include <string>

namespace scanner {

// `value` rounded to at most `decimals` places (0 to 17), trailing zeros
// dropped: "595.2756", "612", "-0.5". A value that rounds to zero is "0"
// (never "-0"); one that is not finite, which no format here can hold,
// is "0" as well.
std::string file_number(double value, int decimals);

}  // namespace scanner
