/*
 * Converts between narrow and wide text in two stages: the whole result is built in a string
 * first, then a shared step hands it out. Size queries, short buffers and full copies thus follow
 * the same conversion path. UTF-8 code pages use the platform converters; other pages go through
 * iconv, in loops that put a replacement where it stops and resume behind it.
 */
#include "platform/win/codepage.h"

#include "platform/win/lasterror.h"
#include "platform/win/widetext.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string>

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool isUtf8(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Owns one iconv descriptor. Copying is deleted because two owners would close the same descriptor
// twice.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) ::iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    // Converts as much as it can; returns false at the first sequence it
    // cannot take (in/left then point at it), true when all went through.
    bool run(char** in, size_t* left, std::string& out) {
        char buf[256];
        while (*left > 0) {
            char* o = buf;
            size_t room = sizeof buf;
            size_t r = ::iconv(m_cd, in, left, &o, &room);
            out.append(buf, static_cast<size_t>(o - buf));
            // E2BIG only means that buf is full: its content has been appended and the loop goes
            // on with the rest. Any other error stops the run, after the descriptor is put back
            // into its initial state so that the caller can resume.
            if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
                return false;
            }
        }
        char* o = buf;
        size_t room = sizeof buf;
        ::iconv(m_cd, nullptr, nullptr, &o, &room);  // shift back to the initial state
        out.append(buf, static_cast<size_t>(o - buf));
        return true;
    }

private:
    iconv_t m_cd;
};

std::string codePageName(UINT codePage) { return "CP" + std::to_string(codePage); }

// Returns false only when iconv does not know the code page; bad input is replaced instead.
bool decodeIconv(UINT codePage, const char* p, size_t n, std::wstring& out) {
    Iconv cd("WCHAR_T", codePageName(codePage).c_str());
    if (!cd.ok()) return false;
    char* in = const_cast<char*>(p);
    size_t left = n;
    std::string bytes;
    while (!cd.run(&in, &left, bytes)) {
        // A byte that starts no valid sequence (or a cut one at the end).
        size_t whole = bytes.size() / sizeof(wchar_t) * sizeof(wchar_t);
        bytes.resize(whole);
        const wchar_t r = kReplacement;
        bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
        // Skips a single byte and tries again from the next one. A lead byte cut off at the end of
        // the text gives one U+FFFD, left drops to 0 and the next run ends the loop.
        ++in;
        --left;
    }
    const size_t count = bytes.size() / sizeof(wchar_t);
    const size_t start = out.size();
    out.resize(start + count);
    if (count) std::memcpy(&out[start], bytes.data(), count * sizeof(wchar_t));
    return true;
}

bool encodeIconv(UINT codePage, const wchar_t* p, size_t n, std::string& out, bool* replaced) {
    Iconv cd(codePageName(codePage).c_str(), "WCHAR_T");
    if (!cd.ok()) return false;
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(p));
    // iconv counts bytes, so the character count is scaled here, and the loop below steps by a
    // whole wchar_t to stay aligned on characters.
    size_t left = n * sizeof(wchar_t);
    while (!cd.run(&in, &left, out)) {
        out.push_back('?');
        *replaced = true;
        in += sizeof(wchar_t);
        left -= sizeof(wchar_t);
    }
    return true;
}

template <class Unit>
size_t measure(const Unit* text, int length) {
    // An explicit length is taken as it is, and no terminator is added: "abc" measures 3 with
    // length 3 but 4 with length -1.
    if (length >= 0) return static_cast<size_t>(length);
    size_t n = 0;
    while (text[n]) ++n;
    return n + 1;  // the terminator is converted too
}

template <class Unit, class Result>
int deliver(const Result& result, Unit* out, int outCount) {
    if (result.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int size = static_cast<int>(result.size());
    // The size query must come before the room check, which would otherwise reject it. For a
    // result of 4 units, outCount 0 returns 4, 3 fails with nothing written, and 4 copies.
    if (outCount == 0) return size;
    if (size > outCount) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (size) std::memcpy(out, result.data(), result.size() * sizeof(Unit));
    return size;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outCount) {
    if (!text || length == 0 || length < -1 || outCount < 0 || (outCount > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t n = measure(text, length);
    std::wstring result;
    if (isUtf8(codePage)) {
        platform::AppendUtf8AsWide(text, n, result);
    } else if (!decodeIconv(codePage, text, n, result)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return deliver(result, out, outCount);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefault) {
    if (!text || length == 0 || length < -1 || outSize < 0 || (outSize > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t n = measure(text, length);
    std::string result;
    bool replaced = false;
    if (isUtf8(codePage)) {
        replaced = platform::AppendWideAsUtf8(text, n, result);
    } else if (!encodeIconv(codePage, text, n, result, &replaced)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Set before delivery, so a size query or a buffer that is too small also reports whether
    // characters were replaced.
    if (usedDefault) *usedDefault = replaced ? TRUE : FALSE;
    return deliver(result, out, outSize);
}
