// Stepping the last number of a dotted address.
#pragma once

#include <string>

namespace kyr {

// Every part but the last is kept; the last, read as a decimal int, becomes
// value + 1 below 254 and value - 1 from 254 up ("192.168.1.10" gives
// "192.168.1.11"). An empty text gives an empty text. A last part that does
// not start with a number throws std::invalid_argument, one outside the int
// range std::out_of_range.
std::string nextHostAddress(const std::string& dotted);

}  // namespace kyr
