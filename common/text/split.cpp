/*
 * Cuts text into non-empty items in two ways. The pointer versions run the C library's tokeniser
 * over a private copy; the string versions search the text directly and fill the caller's list or
 * vector. Both treat the separators as a set of single characters.
 */
#include "common/text/split.h"

#include <cstring>
#include <cwchar>

namespace kyr {
namespace {

// These overloads let the template below pick the tokeniser by character type. Both keep their
// position in the caller's context, not in hidden shared state.
char* tokenStep(char* text, const char* delimiters, char** context) { return ::strtok_r(text, delimiters, context); }
wchar_t* tokenStep(wchar_t* text, const wchar_t* delimiters, wchar_t** context) {
    return std::wcstok(text, delimiters, context);
}

template <class Char>
std::list<std::basic_string<Char>> tokens(const Char* text, const Char* delimiters) {
    std::list<std::basic_string<Char>> result;
    if (!text || !*text) return result;
    // Used in place of a null delimiters pointer, because the tokeniser needs a string.
    static const Char kNone[1] = {0};
    // The tokeniser overwrites delimiters with terminators, so it must not be given the caller's
    // text.
    std::basic_string<Char> copy(text);
    Char* context = nullptr;
    for (Char* t = tokenStep(&copy[0], delimiters ? delimiters : kNone, &context); t;
         t = tokenStep(nullptr, delimiters ? delimiters : kNone, &context)) {
        result.emplace_back(t);
    }
    return result;
}

template <class S, class Out>
int items(const S& text, const S& separators, Out& out) {
    // Cleared before the text is read, so text must not be an element of out.
    out.clear();
    size_t pos = 0;
    for (;;) {
        // Skips a whole run of separators: ",a,,b" gives "a" from 1 to 2, continues at 3, and
        // finds "b" at 4.
        const size_t start = text.find_first_not_of(separators, pos);
        if (start == S::npos) break;
        const size_t end = text.find_first_of(separators, start);
        if (end == S::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        pos = end + 1;
    }
    return static_cast<int>(out.size());
}

}  // namespace

std::list<std::string> tokenize(const char* text, const char* delimiters) { return tokens(text, delimiters); }
std::list<std::wstring> tokenize(const wchar_t* text, const wchar_t* delimiters) { return tokens(text, delimiters); }

int split(const std::string& text, const std::string& separators, std::list<std::string>& out) {
    return items(text, separators, out);
}
int split(const std::wstring& text, const std::wstring& separators, std::list<std::wstring>& out) {
    return items(text, separators, out);
}
int split(const std::string& text, const std::string& separators, std::vector<std::string>& out) {
    return items(text, separators, out);
}
int split(const std::wstring& text, const std::wstring& separators, std::vector<std::wstring>& out) {
    return items(text, separators, out);
}

}  // namespace kyr
