/*
 * Applies the ASCII mapping of the header to whole strings, with one template for each direction
 * serving both narrow and wide text.
 */
#include "common/text/casefold.h"

namespace kyr {
namespace {

template <class S>
S& lowerInPlace(S& text) {
    // One unit replaces one unit, so the length and all positions in the text stay the same.
    for (auto& c : text) c = asciiLower(c);
    return text;
}

template <class S>
S& upperInPlace(S& text) {
    for (auto& c : text) c = asciiUpper(c);
    return text;
}

}  // namespace

std::string& toLower(std::string& text) { return lowerInPlace(text); }
std::wstring& toLower(std::wstring& text) { return lowerInPlace(text); }
std::string& toUpper(std::string& text) { return upperInPlace(text); }
std::wstring& toUpper(std::wstring& text) { return upperInPlace(text); }

std::string toLowerCopy(const std::string& text) {
    std::string copy(text);
    // The call returns a reference to the local copy. Returning by value makes a new string from
    // it in time; a reference as return type would dangle.
    return lowerInPlace(copy);
}
std::wstring toLowerCopy(const std::wstring& text) {
    std::wstring copy(text);
    return lowerInPlace(copy);
}
std::string toUpperCopy(const std::string& text) {
    std::string copy(text);
    return upperInPlace(copy);
}
std::wstring toUpperCopy(const std::wstring& text) {
    std::wstring copy(text);
    return upperInPlace(copy);
}

}  // namespace kyr
