/*
 * Splits the text at its dots, joins the leading parts again unchanged and steps the last number.
 */
#include "common/text/hostaddress.h"

#include <sstream>
#include <vector>

namespace kyr {

std::string nextHostAddress(const std::string& dotted) {
    std::vector<std::string> parts;
    std::istringstream in(dotted);
    for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
    std::string result;
    if (parts.empty()) return result;
    for (size_t i = 0; i + 1 < parts.size(); ++i) result += parts[i] + ".";
    const int last = std::stoi(parts.back());
    // Turning back at 254 keeps the result different from the input: 253 gives 254, and 254 gives
    // 253.
    result += std::to_string(last < 254 ? last + 1 : last - 1);
    return result;
}

}  // namespace kyr
