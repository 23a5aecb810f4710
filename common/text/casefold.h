// ASCII case mapping. Only 'A'..'Z' and 'a'..'z' change; every other unit
// (bytes from 0x80 up, wide units of any value) stays as it is, whatever the
// C locale says.
#pragma once

#include <string>

namespace kyr {

// One unit folded to upper case (only 'a'..'z' change). Used for the
// case-insensitive comparisons as well.
template <class Char>
constexpr Char asciiUpper(Char c) {
    return (c >= Char('a') && c <= Char('z')) ? Char(c - 32) : c;
}
template <class Char>
constexpr Char asciiLower(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? Char(c + 32) : c;
}

// In place; return the same string.
std::string& toLower(std::string& text);
std::wstring& toLower(std::wstring& text);
std::string& toUpper(std::string& text);
std::wstring& toUpper(std::wstring& text);

std::string toLowerCopy(const std::string& text);
std::wstring toLowerCopy(const std::wstring& text);
std::string toUpperCopy(const std::string& text);
std::wstring toUpperCopy(const std::wstring& text);

}  // namespace kyr
