/*
 * Trims strings in place through three templates, each returning a reference to the string it was
 * given. The copy forms build a local string from the C pointer and trim that. As they return by
 * value, the caller gets a separate string and not a reference to the local.
 */
#include "common/text/trim.h"

namespace kyr {
namespace {

template <class S>
S& left(S& text) {
    size_t n = 0;
    while (n < text.size() && isBlankUnit(text[n])) ++n;
    text.erase(0, n);
    return text;
}

template <class S>
S& right(S& text) {
    size_t end = text.size();
    while (end > 0 && isBlankUnit(text[end - 1])) --end;
    text.resize(end);
    return text;
}

// Finds the kept part from both ends and moves it to the front once.
template <class S>
S& both(S& text) {
    if (text.empty()) return text;
    size_t end = text.size();
    while (end > 0 && isBlankUnit(text[end - 1])) --end;
    // Bounded by end, so for blanks only end is already 0, start stays 0 and nothing is kept.
    size_t start = 0;
    while (start < end && isBlankUnit(text[start])) ++start;
    const size_t kept = end - start;
    // The two ranges may overlap, which move permits and copy does not. For "  ab " end is 4 and
    // start 2, so two units move to the front and the resize leaves "ab".
    if (kept && start) S::traits_type::move(&text[0], &text[start], kept);
    text.resize(kept);
    return text;
}

template <class Char>
std::basic_string<Char> fromC(const Char* text) {
    // Building a basic_string from a null pointer is undefined, so null is caught here.
    return text ? std::basic_string<Char>(text) : std::basic_string<Char>();
}

}  // namespace

std::string& trimLeft(std::string& text) { return left(text); }
std::wstring& trimLeft(std::wstring& text) { return left(text); }
std::string& trimRight(std::string& text) { return right(text); }
std::wstring& trimRight(std::wstring& text) { return right(text); }
std::string& trim(std::string& text) { return both(text); }
std::wstring& trim(std::wstring& text) { return both(text); }

std::string trimLeftCopy(const char* text) {
    std::string s = fromC(text);
    return left(s);
}
std::wstring trimLeftCopy(const wchar_t* text) {
    std::wstring s = fromC(text);
    return left(s);
}
std::string trimRightCopy(const char* text) {
    std::string s = fromC(text);
    return right(s);
}
std::wstring trimRightCopy(const wchar_t* text) {
    std::wstring s = fromC(text);
    return right(s);
}
std::string trimCopy(const char* text) {
    std::string s = fromC(text);
    return both(s);
}
std::wstring trimCopy(const wchar_t* text) {
    std::wstring s = fromC(text);
    return both(s);
}

}  // namespace kyr
