/*
 * Converts text between narrow and wide through two overloads of one call, so that a single
 * template serves both directions. The string functions make two passes, one to measure and one to
 * write. The buffer functions make only the writing pass, into the caller's memory.
 */
#include "common/text/convert.h"

#include "platform/win/codepage.h"

namespace kyr {
namespace {

int toWideCall(unsigned codePage, const char* text, int length, wchar_t* out, int outCount) {
    return MultiByteToWideChar(codePage, 0, text, length, out, outCount);
}
int toWideCall(unsigned codePage, const wchar_t* text, int length, char* out, int outCount) {
    return WideCharToMultiByte(codePage, 0, text, length, out, outCount, nullptr, nullptr);
}

// Measures, sizes out (without the terminator that length -1 brings) and
// converts.
template <class In, class Out>
bool convert(const In* text, int length, Out& out, unsigned codePage) {
    out.clear();
    // A null buffer of size 0 makes the call return the number of units needed and write nothing.
    const int needed = toWideCall(codePage, text, length, nullptr, 0);
    if (needed < 1) return false;
    // For "abc" with length -1, needed is 4 and kept is 3; with an explicit length of 3, both are
    // 3.
    const size_t kept = static_cast<size_t>(length == -1 ? needed - 1 : needed);
    if (kept == 0) return true;
    // The terminator is written too, so the string first takes the full needed size and is cut to
    // kept afterwards.
    out.resize(static_cast<size_t>(needed));
    const int written = toWideCall(codePage, text, length, &out[0], needed);
    out.resize(written > 0 ? kept : 0);
    return written > 0;
}

}  // namespace

bool toWide(const char* text, int length, std::wstring& out, unsigned codePage) {
    return convert(text, length, out, codePage);
}

bool toWide(const char* text, std::wstring& out, unsigned codePage) { return convert(text, -1, out, codePage); }

bool toMultiByte(const wchar_t* text, int length, std::string& out, unsigned codePage) {
    return convert(text, length, out, codePage);
}

bool toMultiByte(const std::wstring& text, std::string& out, unsigned codePage) {
    out.clear();
    // The platform call takes an int length, so a longer text is refused before the cast could
    // change its value.
    if (text.size() > 0x7FFFFFFF) return false;
    const int length = static_cast<int>(text.size());
    const int needed = toWideCall(codePage, text.data(), length, nullptr, 0);
    if (needed < 1) return true;
    out.resize(static_cast<size_t>(needed));
    const int written = toWideCall(codePage, text.data(), length, &out[0], needed);
    if (written <= 0) out.clear();
    return written > 0;
}

bool toWideBuffer(const char* text, int length, wchar_t* out, int outCount, unsigned codePage) {
    // An outCount of 0 would turn the call into a measuring pass, whose positive result would look
    // like success with nothing written.
    if (!out || outCount <= 0) return false;
    return toWideCall(codePage, text, length, out, outCount) > 0;
}

bool toMultiByteBuffer(const wchar_t* text, int length, char* out, int outSize, unsigned codePage) {
    if (!out || outSize <= 0) return false;
    return toWideCall(codePage, text, length, out, outSize) > 0;
}

}  // namespace kyr
