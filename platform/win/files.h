// Win32 file calls on POSIX: files, raw devices ("\\.\PhysicalDriveN" and
// "\\.\X:" through the drive table), folders and folder searches.
//
// Unbuffered access (FILE_FLAG_NO_BUFFERING) uses O_DIRECT. Where the file
// system refuses O_DIRECT (tmpfs) the file is opened buffered, but offsets,
// sizes and buffer addresses are still checked against the sector size, so
// a misaligned request fails here exactly as it would on a card.
#pragma once

#include "platform/win/kernelobject.h"
#include "platform/win/wintypes.h"

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// A handle opened for reading only (no GENERIC_WRITE) leaves the file's
// access time as it was where the file system allows that to be asked
// (O_NOATIME: files the process owns); elsewhere reads may update it as
// usual.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* sa, DWORD creation,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Reads at most `size` bytes at the file position; fewer at the end of the
// file (0 there). A handle opened unbuffered refuses misaligned requests with
// ERROR_INVALID_PARAMETER.
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD bytesRead, OVERLAPPED* overlapped);
// Writes all `size` bytes, continuing after short writes; a write that cannot
// go on fails with the mapped error (a full disk is ERROR_DISK_FULL) and
// reports in *bytesWritten what did reach the file.
BOOL WriteFile(HANDLE h, LPCVOID data, DWORD size, LPDWORD bytesWritten, OVERLAPPED* overlapped);
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
DWORD SetFilePointer(HANDLE h, LONG distanceLow, LONG* distanceHigh, DWORD method);
// Size of a regular file. Fails for a device, as it does on Windows for a
// volume opened raw.
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE h);
BOOL SetEndOfFile(HANDLE h);

// Fails with ERROR_ACCESS_DENIED for a folder and for a read-only file.
BOOL DeleteFileA(LPCSTR path);
// Sets the last access and last write times of an open file; a null time is
// left as it is. The creation time cannot be set here and is ignored.
BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* sa);
BOOL RemoveDirectoryA(LPCSTR path);
// Hidden and system have no meaning here; succeeds when the path exists.
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);
// A symbolic link carries FILE_ATTRIBUTE_REPARSE_POINT (and the folder bit of
// what it leads to), as Windows reports links.
DWORD GetFileAttributesA(LPCSTR path);
BOOL MoveFileA(LPCSTR from, LPCSTR to);
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);

constexpr DWORD COPY_FILE_FAIL_IF_EXISTS = 0x1;
constexpr DWORD COPY_FILE_COPY_SYMLINK = 0x800;
typedef DWORD (*LPPROGRESS_ROUTINE)(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                                    HANDLE, HANDLE, LPVOID);
// CopyFileA with flags; with COPY_FILE_COPY_SYMLINK a symbolic link is
// copied as a link to the same target instead of as what it leads to. No
// progress calls are made.
BOOL CopyFileExA(LPCSTR from, LPCSTR to, LPPROGRESS_ROUTINE progress, LPVOID data, BOOL* cancel, DWORD flags);
// The mode argument of the C runtime's _access: 0 exists, 2 write, 4 read.
int _access(const char* path, int mode);

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};

// Pattern: a folder, '/' or '\', then "*" or "*.ext" or a plain name. The
// entries "." and ".." are returned as on Windows. Names longer than
// MAX_PATH - 1 bytes are skipped (they cannot be returned whole). A symbolic
// link carries FILE_ATTRIBUTE_REPARSE_POINT besides the attributes of what it
// leads to, as links and junctions do on Windows.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileA(HANDLE h, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE h);

// The executable's path for a null module; else the path of the shared
// library that holds the given address.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

namespace platform {

// Sector size checked for unbuffered requests on this handle (512 for files,
// the logical block size for devices); 0 for a handle opened buffered.
DWORD FileSectorSize(HANDLE h);

// True when the handle was opened unbuffered but the file system refused
// O_DIRECT, so the alignment is checked here instead.
bool FileDirectFallback(HANDLE h);

// Writes `count` buffers of `size` bytes each, one after the other from the
// file position, as one request (one gathered system call where the system
// takes it whole): a run of blocks reaches the medium as one transfer
// instead of one per block. As WriteFile otherwise: all or fail, every
// buffer checked as the handle demands, a slice never written past its
// end, the position moved past what reached the file. *buffersWritten
// counts the whole buffers that did, also after a failure (those after
// them did not, or only in part).
BOOL WriteFileRun(HANDLE h, const void* const* buffers, DWORD count, DWORD size, DWORD* buffersWritten);

}  // namespace platform
