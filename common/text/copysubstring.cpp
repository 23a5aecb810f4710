/*
 * Walks the source one character at a time, skipping up to the start position, and stops at
 * whichever bound comes first. One template serves both character types.
 */
#include "common/text/copysubstring.h"

namespace kyr {
namespace {

template <class Char>
int copyPart(Char* dst, int dstSize, const Char* src, int startPos, int maxCount) {
    // A negative size would make every bound meaningless: refuse it as 0.
    if (!dst || !src || dstSize <= 0) return -1;
    int copied = 0;
    int position = 1;
    for (const Char* p = src; *p; ++p, ++position) {
        if (position < startPos) continue;
        // One place stays free for the terminator: "abcdef" from position 3 into dstSize 3 gives
        // "cd" and returns 2.
        if (copied >= dstSize - 1 || (maxCount > 0 && copied >= maxCount)) break;
        dst[copied++] = *p;
    }
    dst[copied] = 0;
    return copied;
}

}  // namespace

int copySubString(char* dst, int dstSize, const char* src, int startPos, int maxCount) {
    return copyPart(dst, dstSize, src, startPos, maxCount);
}
int copySubString(wchar_t* dst, int dstSize, const wchar_t* src, int startPos, int maxCount) {
    return copyPart(dst, dstSize, src, startPos, maxCount);
}

}  // namespace kyr
