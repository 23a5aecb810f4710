// Win32 system figures, page memory, GUIDs and the clock.
#pragma once

#include "platform/win/wintypes.h"

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    ULONG_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};

struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
};

constexpr DWORD MEM_COMMIT = 0x1000;
constexpr DWORD MEM_RESERVE = 0x2000;
constexpr DWORD MEM_DECOMMIT = 0x4000;
constexpr DWORD MEM_RELEASE = 0x8000;
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;

void GetSystemInfo(SYSTEM_INFO* info);
void GlobalMemoryStatus(MEMORYSTATUS* status);
// Idle, kernel (idle included, as on Windows) and user time of all processors.
BOOL GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user);

// Page-aligned, zero-filled memory. MEM_RELEASE frees a whole block given by
// its start address (size 0); MEM_DECOMMIT drops the pages' contents.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protection);
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

// A new random (version 4) GUID, or one from the test hook.
HRESULT CoCreateGuid(GUID* out);

// The clock (through the test hook when one is set).
void GetSystemTimeAsFileTime(FILETIME* out);
void GetSystemTime(SYSTEMTIME* out);
void GetLocalTime(SYSTEMTIME* out);
BOOL FileTimeToSystemTime(const FILETIME* in, SYSTEMTIME* out);
BOOL SystemTimeToFileTime(const SYSTEMTIME* in, FILETIME* out);
// Converts through the local time zone of the TZ setting, with the summer
// time the zone had at that moment.
BOOL FileTimeToLocalFileTime(const FILETIME* in, FILETIME* out);
BOOL LocalFileTimeToFileTime(const FILETIME* in, FILETIME* out);

namespace platform {
namespace testhooks {
bool FillGuid(GUID* out);
}
}  // namespace platform
