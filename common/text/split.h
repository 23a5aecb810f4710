// Cutting text into items at single separator characters.
#pragma once

#include <list>
#include <string>
#include <vector>

namespace kyr {

// Tokens between runs of delimiter characters, in order; leading and
// trailing delimiters give nothing. The caller's text is not changed.
std::list<std::string> tokenize(const char* text, const char* delimiters);
std::list<std::wstring> tokenize(const wchar_t* text, const wchar_t* delimiters);

// Empties out, then appends the non-empty items between separator
// characters (a set, not a string). Returns the number of items.
int split(const std::string& text, const std::string& separators, std::list<std::string>& out);
int split(const std::wstring& text, const std::wstring& separators, std::list<std::wstring>& out);
int split(const std::string& text, const std::string& separators, std::vector<std::string>& out);
int split(const std::wstring& text, const std::wstring& separators, std::vector<std::wstring>& out);

}  // namespace kyr
