// New, terminated copies of C texts (char or char16_t) that the caller
// deletes with delete[].
#pragma once

#include <algorithm>
#include <cstddef>

namespace Sqlw {

template <class Char>
size_t TextLength(const Char* text) {
    size_t length = 0;
    while (text != nullptr && text[length] != Char(0)) {
        ++length;
    }
    return length;
}

// count characters of text, then a terminating zero.
template <class Char>
Char* NewTerminatedCopy(const Char* text, size_t count) {
    Char* copy = new Char[count + 1];
    std::copy(text, text + count, copy);
    copy[count] = Char(0);
    return copy;
}

// The text up to its first zero; a null text gives an empty one.
template <class Char>
Char* NewTextCopy(const Char* text) {
    return NewTerminatedCopy(text, TextLength(text));
}

}  // namespace Sqlw
