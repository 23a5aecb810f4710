// Small text helpers shared by the markup document's files.
#pragma once

#include <string>

// printf into a string of whatever length the result needs.
std::string MarkupFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Space, tab, line feed and carriage return.
inline bool IsMarkupBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
