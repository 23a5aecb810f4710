// Prefix, suffix and substring tests. With ignoreCase only the ASCII
// letters fold ('a'..'z' against 'A'..'Z').
#pragma once

#include <string>

namespace kyr {

// An empty pattern gives true.
bool startsWith(const std::string& text, const std::string& pattern, bool ignoreCase = false);
bool startsWith(const std::wstring& text, const std::wstring& pattern, bool ignoreCase = false);
bool endsWith(const std::string& text, const std::string& pattern, bool ignoreCase = false);
bool endsWith(const std::wstring& text, const std::wstring& pattern, bool ignoreCase = false);

// The first position at or after start where the pattern occurs, or -1.
// An empty pattern gives 0, whatever the start.
int indexOf(const std::string& text, const std::string& pattern, unsigned start = 0, bool ignoreCase = false);
int indexOf(const std::wstring& text, const std::wstring& pattern, unsigned start = 0, bool ignoreCase = false);

}  // namespace kyr
