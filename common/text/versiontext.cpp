/*
 * Reads versions from version resources, writes version and IPv4 numbers as text, and checks and
 * compares dotted text. Narrow and wide entry points share templates, and small overloads choose
 * the A or W system call by character type. A version travels as one 64-bit number from the
 * resource to the formatter, while comparison works on the text itself.
 */
#include "common/text/versiontext.h"

#include "common/text/format.h"
#include "common/text/split.h"
#include "platform/win/version.h"

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

DWORD versionInfoSize(const char* path) { return GetFileVersionInfoSizeA(path, nullptr); }
DWORD versionInfoSize(const wchar_t* path) { return GetFileVersionInfoSizeW(path, nullptr); }
BOOL versionInfo(const char* path, DWORD size, void* data) { return GetFileVersionInfoA(path, 0, size, data); }
BOOL versionInfo(const wchar_t* path, DWORD size, void* data) { return GetFileVersionInfoW(path, 0, size, data); }
// The unnamed pointer only selects the overload by character type. The query for "\" yields the
// fixed block that holds both version numbers.
BOOL rootBlock(const void* data, const char*, void** info, UINT* length) {
    return VerQueryValueA(data, "\\", info, length);
}
BOOL rootBlock(const void* data, const wchar_t*, void** info, UINT* length) {
    return VerQueryValueW(data, L"\\", info, length);
}

template <class S>
uint64_t fileVersion(const S& path, bool product) {
    if (path.empty()) return 0;
    const DWORD size = versionInfoSize(path.c_str());
    if (size == 0) return 0;
    // The queried info pointer refers into this buffer, so the buffer has to live until the
    // numbers have been read.
    std::vector<unsigned char> block(size);
    void* info = nullptr;
    UINT length = 0;
    if (!versionInfo(path.c_str(), size, block.data()) || !rootBlock(block.data(), path.c_str(), &info, &length) ||
        !info || length < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info);
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High word
    // 0x00010002 and low word 0x00030004 give 0x0001000200030004, which prints as 1.2.3.4.
    return product ? uint64_t(fixed->dwProductVersionMS) << 32 | fixed->dwProductVersionLS
                   : uint64_t(fixed->dwFileVersionMS) << 32 | fixed->dwFileVersionLS;
}

int part(uint64_t version, int shift) { return static_cast<int>(version >> shift & 0xFFFF); }

template <class S, class C>
S& versionText(uint64_t version, S& out, const C* format) {
    out.clear();
    if (version) kyr::formatTo(out, format, part(version, 48), part(version, 32), part(version, 16), part(version, 0));
    return out;
}

template <class S, class C>
S& ipv4Text(uint32_t address, S& out, const C* format) {
    out.clear();
    if (address) {
        // Each octet is cast to int to match %d: 0xC0A80001 gives 192.168.0.1.
        kyr::formatTo(out, format, static_cast<int>(address >> 24), static_cast<int>(address >> 16 & 255),
                      static_cast<int>(address >> 8 & 255), static_cast<int>(address & 255));
    }
    return out;
}

template <class C>
bool dotted(const C* text, int32_t length) {
    if (!text || length < 1) return false;
    bool dot = false;
    // Stops at the length or at a terminator, whichever comes first, so the text need not be
    // terminated within length.
    for (int32_t i = 0; i < length && text[i]; ++i) {
        const C c = text[i];
        if (c >= C('0') && c <= C('9')) continue;
        if (c != C('.') || i == 0) return false;
        dot = true;
    }
    return dot;
}

// atoi's reading (leading blanks, a sign, digits up to the first other
// character; 0 when there is no number), held to the int range.
int toInt(const std::string& s) {
    // strtol saturates at the range of long, which can be wider than int, so the result is clamped
    // again. A plain cast could turn a huge part into a small or negative one.
    const long v = std::strtol(s.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}
int toInt(const std::wstring& s) {
    const long v = std::wcstol(s.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

template <class S>
int32_t compare(const S& a, const S& b) {
    std::vector<S> pa, pb;
    const S dot(1, typename S::value_type('.'));
    kyr::split(a, dot, pa);
    kyr::split(b, dot, pb);
    // The first differing part decides: "1.10" against "1.9" compares 10 with 9 and gives 1. Parts
    // without a leading number read as 0, so "1.x" equals "1.0".
    for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        const int x = toInt(pa[i]), y = toInt(pb[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // Reached only when all shared parts agree: "1.2" against "1.2.0" has 2 parts against 3 and
    // gives -1.
    if (pa.size() == pb.size()) return 0;
    return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace

uint64_t GetFileVersion(const std::string& path, bool product) { return fileVersion(path, product); }
uint64_t GetFileVersionW(const std::wstring& path, bool product) { return fileVersion(path, product); }

uint64_t GetModuleVersion(HMODULE module, bool product) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    // A path that does not fit is cut and reported as MAX_PATH, so that count is refused rather
    // than looking up a shortened path.
    if (n == 0 || n >= MAX_PATH) return 0;
    return GetFileVersionW(std::wstring(path, n), product);
}

std::string& VersionToString(uint64_t version, std::string& out) { return versionText(version, out, "%d.%d.%d.%d"); }
std::wstring& VersionToWString(uint64_t version, std::wstring& out) {
    return versionText(version, out, L"%d.%d.%d.%d");
}

std::string& IPv4ToText(uint32_t address, std::string& out) { return ipv4Text(address, out, "%d.%d.%d.%d"); }
std::wstring& IPv4ToWText(uint32_t address, std::wstring& out) { return ipv4Text(address, out, L"%d.%d.%d.%d"); }

bool IsDottedNumber(const char* text, int32_t length) { return dotted(text, length); }
bool IsDottedNumberW(const wchar_t* text, int32_t length) { return dotted(text, length); }

int32_t CompareVersion(const std::string& a, const std::string& b) { return compare(a, b); }
int32_t CompareVersionW(const std::wstring& a, const std::wstring& b) { return compare(a, b); }
