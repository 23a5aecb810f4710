/*
 * Answers the Windows version queries for the running program only, from version numbers fixed at
 * build time. A path counts as the program when it resolves to the same file as the module's own
 * path; any other is reported as having no version resource. The block handed out is a bare
 * VS_FIXEDFILEINFO, which is why VerQueryValueA can return the block itself. The wide forms
 * convert their text to UTF-8 and call the narrow ones.
 */
#include "platform/win/version.h"

#include "platform/win/codepage.h"
#include "platform/win/files.h"
#include "platform/win/lasterror.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef VELARO_VERSION_MAJOR
// Only the major number is tested, so a build that defines it must define the other three as well.
#define VELARO_VERSION_MAJOR 0
#define VELARO_VERSION_MINOR 0
#define VELARO_VERSION_PATCH 0
#define VELARO_VERSION_TWEAK 0
#endif

namespace {

std::string canonical(const char* path) {
    char buf[PATH_MAX];
    // realpath fails for a path that does not exist, and the result is then empty.
    return ::realpath(path, buf) ? std::string(buf) : std::string();
}

bool isProgram(const char* path) {
    if (!path || !*path) return false;
    char self[4096];
    if (!GetModuleFileNameA(nullptr, self, sizeof self)) return false;
    std::string a = canonical(path);
    // The empty check keeps two paths that both fail to resolve from comparing equal.
    return !a.empty() && a == canonical(self);
}

// Null and empty text, and a failed conversion, all give an empty string, which isProgram then
// rejects.
std::string narrow(LPCWSTR path) {
    std::string out;
    if (!path || !*path) return out;
    int n = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, path, -1, &out[0], n, nullptr, nullptr);
    // With a length of -1 the count includes the terminating zero, so it is cut off again: "ab"
    // gives n = 3 and a string of 2.
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

VS_FIXEDFILEINFO programInfo() {
    VS_FIXEDFILEINFO info{};
    info.dwSignature = 0xFEEF04BD;
    info.dwStrucVersion = 0x00010000;
    // Two 16-bit parts share each DWORD: version 1.2 is stored as 0x00010002.
    info.dwFileVersionMS = DWORD(VELARO_VERSION_MAJOR) << 16 | DWORD(VELARO_VERSION_MINOR);
    info.dwFileVersionLS = DWORD(VELARO_VERSION_PATCH) << 16 | DWORD(VELARO_VERSION_TWEAK);
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
    info.dwFileOS = 0x40004;  // VOS_NT_WINDOWS32
    info.dwFileType = 1;      // VFT_APP
    return info;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    // Cleared before the path is checked, so it is 0 on failure too.
    if (handle) *handle = 0;
    if (!isProgram(path)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    return sizeof(VS_FIXEDFILEINFO);
}

DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) {
    return GetFileVersionInfoSizeA(narrow(path).c_str(), handle);
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!isProgram(path)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (size < sizeof(VS_FIXEDFILEINFO)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    VS_FIXEDFILEINFO info = programInfo();
    std::memcpy(data, &info, sizeof info);
    return TRUE;
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data) {
    return GetFileVersionInfoA(narrow(path).c_str(), handle, size, data);
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
    // Only the root block "\" exists; string tables and translations are reported as not found.
    if (!block || !subBlock || !buffer || std::strcmp(subBlock, "\\") != 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *buffer = const_cast<LPVOID>(block);
    // The pointer handed back leads into the caller's own block and is valid only as long as that
    // block is.
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    return VerQueryValueA(block, narrow(subBlock).c_str(), buffer, length);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    char path[4096];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    if (n == 0) return 0;
    // UTF-8 text never yields more wide characters than it has bytes, so n places are enough for
    // the path.
    std::wstring wide(static_cast<size_t>(n) + 1, L'\0');
    int w = MultiByteToWideChar(CP_UTF8, 0, path, static_cast<int>(n), &wide[0], static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(w > 0 ? w : 0));
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equality is already too small, as the terminator needs a place. A path of 10 characters with
    // size 10 gets 9 of them and a zero, and the return value of 10 marks the truncation.
    if (wide.size() >= size) {
        std::memcpy(buffer, wide.data(), (size - 1) * sizeof(wchar_t));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    return static_cast<DWORD>(wide.size());
}
