// Win32 file version resources. Linux executables carry none, so only the
// running program has one: its fixed block holds the project's version (as
// file and as product version). Every other file reports no resource.
#pragma once

#include "platform/win/wintypes.h"

constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 52 bytes");

// The size of the file's version resource; 0 (ERROR_RESOURCE_TYPE_NOT_FOUND)
// when it has none.
DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle);
// Copies the resource into data (at least the size asked above).
BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);
BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);
// Only the root block "\" (the VS_FIXEDFILEINFO) is known.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

// GetModuleFileNameA in wide characters.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
