// Trimming of blanks. The blank units are 0 to 29 and 32 (space); 30, 31
// and every unit from 0x80 up (every narrow byte from 0x80 up too) are kept.
#pragma once

#include <string>

namespace kyr {

template <class Char>
constexpr bool isBlankUnit(Char c) {
    return (c >= Char(0) && c <= Char(29)) || c == Char(32);
}

// In place; return the same string. A string of blanks only becomes empty.
std::string& trimLeft(std::string& text);
std::wstring& trimLeft(std::wstring& text);
std::string& trimRight(std::string& text);
std::wstring& trimRight(std::wstring& text);
std::string& trim(std::string& text);
std::wstring& trim(std::wstring& text);

// A trimmed string made from a C string (null counts as empty).
std::string trimLeftCopy(const char* text);
std::wstring trimLeftCopy(const wchar_t* text);
std::string trimRightCopy(const char* text);
std::wstring trimRightCopy(const wchar_t* text);
std::string trimCopy(const char* text);
std::wstring trimCopy(const wchar_t* text);

}  // namespace kyr
