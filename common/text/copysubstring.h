// Bounded copy of part of a C string into a character array.
#pragma once

namespace kyr {

// Copies from the character at position startPos (counted from 1; 0 and 1
// both mean the first) up to the terminator, at most maxCount characters
// when maxCount is positive, and at most dstSize - 1; always terminates dst.
// Returns the number copied, or -1 for a null pointer or dstSize <= 0.
int copySubString(char* dst, int dstSize, const char* src, int startPos, int maxCount);
int copySubString(wchar_t* dst, int dstSize, const wchar_t* src, int startPos, int maxCount);

}  // namespace kyr
