// In-place replacement of every occurrence of a text.
#pragma once

#include <string>

namespace kyr {

// Occurrences are found left to right without overlap; replacement text is
// never searched again. Returns the number of replacements; 0 (and nothing
// changed) for an empty search text or target. At most one reallocation.
int replaceAll(const std::string& search, const std::string& replacement, std::string& target);
int replaceAll(const std::wstring& search, const std::wstring& replacement, std::wstring& target);

}  // namespace kyr
