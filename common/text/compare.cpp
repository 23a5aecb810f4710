/*
 * Prefix, suffix and substring tests for narrow and wide strings, which all come down to sameRun.
 * That function knows no lengths, so its callers first make sure that both runs hold n units.
 */
#include "common/text/compare.h"

#include "common/text/casefold.h"

namespace kyr {
namespace {

template <class Char>
bool sameRun(const Char* a, const Char* b, size_t n, bool ignoreCase) {
    for (size_t i = 0; i < n; ++i) {
        // Only ASCII letters are folded, so accented letters in different case remain different
        // even with ignoreCase.
        if (ignoreCase ? asciiUpper(a[i]) != asciiUpper(b[i]) : a[i] != b[i]) return false;
    }
    return true;
}

template <class S>
bool starts(const S& text, const S& pattern, bool ignoreCase) {
    // The size test must stand first, as it keeps sameRun inside the text. An empty pattern
    // matches every text.
    return text.size() >= pattern.size() && sameRun(text.data(), pattern.data(), pattern.size(), ignoreCase);
}

template <class S>
bool ends(const S& text, const S& pattern, bool ignoreCase) {
    // For "report.INI" and ".ini" the comparison starts at 10 - 4 = 6.
    return text.size() >= pattern.size() &&
           sameRun(text.data() + (text.size() - pattern.size()), pattern.data(), pattern.size(), ignoreCase);
}

template <class S>
int find(const S& text, const S& pattern, unsigned start, bool ignoreCase) {
    // An empty pattern is found at 0, whatever start is.
    if (pattern.empty()) return 0;
    for (size_t i = start; i < text.size(); ++i) {
        // The rest is too short from here on. Since i is below the size, the subtraction cannot
        // wrap; a start past the end skips the loop and gives -1.
        if (pattern.size() > text.size() - i) break;
        // The index counts from the beginning of the text, not from start: "ab" in "abcab" from 1
        // gives 3.
        if (sameRun(text.data() + i, pattern.data(), pattern.size(), ignoreCase)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

bool startsWith(const std::string& text, const std::string& pattern, bool ignoreCase) {
    return starts(text, pattern, ignoreCase);
}
bool startsWith(const std::wstring& text, const std::wstring& pattern, bool ignoreCase) {
    return starts(text, pattern, ignoreCase);
}
bool endsWith(const std::string& text, const std::string& pattern, bool ignoreCase) {
    return ends(text, pattern, ignoreCase);
}
bool endsWith(const std::wstring& text, const std::wstring& pattern, bool ignoreCase) {
    return ends(text, pattern, ignoreCase);
}
int indexOf(const std::string& text, const std::string& pattern, unsigned start, bool ignoreCase) {
    return find(text, pattern, start, ignoreCase);
}
int indexOf(const std::wstring& text, const std::wstring& pattern, unsigned start, bool ignoreCase) {
    return find(text, pattern, start, ignoreCase);
}

}  // namespace kyr
