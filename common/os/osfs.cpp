/*
 * Wraps the system's file, folder and module calls, mostly one call per function with its result
 * turned into a bool. ListFolder does more: it runs a find-first, find-next search and collects
 * the names.
 */
#include "common/os/osfs.h"

#include "platform/win/windows.h"

bool PathExists(const char* path) { return _access(path, 0) == 0; }

bool RemoveFile(const char* path) { return DeleteFileA(path) != FALSE; }

bool SetFileAttrs(const char* path, uint32_t attributes) {
    // 0x3 (read-only and hidden) is passed on as 0x2.
    return SetFileAttributesA(path, attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NORMAL)) !=
           FALSE;
}

bool CreateFolder(const char* path) { return CreateDirectoryA(path, nullptr) != FALSE; }

bool RemoveFolder(const char* path) { return RemoveDirectoryA(path) != FALSE; }

bool ListFolder(const char* folder, std::list<std::string>* names) {
    if (!names) return false;
    // Cleared before the folder is looked at, so names from an earlier call cannot pass for a
    // result after a failure.
    names->clear();
    if (!folder) return false;
    // Built at full length: a long folder text is searched, never cut.
    std::string pattern = std::string(folder) + "/*";
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        // Drops "." and ".." and every hidden name with them.
        if (data.cFileName[0] != '.') names->push_back(data.cFileName);
    } while (FindNextFileA(search, &data));
    // A search handle is released with FindClose, not CloseHandle.
    FindClose(search);
    return true;
}

uint32_t GetModulePath(HMODULE module, char* buffer, uint32_t size) {
    return GetModuleFileNameA(module, buffer, size);
}
