// Plain file, folder and module functions of the portable OS layer. Paths
// may separate folders with '/' or '\'; a failure's reason is read right
// after with GetErrorCode.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>
#include <list>
#include <string>

// True when the file or folder exists.
bool PathExists(const char* path);
bool RemoveFile(const char* path);
// Only hidden (0x2), system (0x4) and normal (0x80) are passed on; every
// other bit, read-only included, is dropped.
bool SetFileAttrs(const char* path, uint32_t attributes);
// One level; the parent folder must exist.
bool CreateFolder(const char* path);
// The folder must be empty.
bool RemoveFolder(const char* path);
// Fills `names` with the bare names of the files and folders in `folder`,
// in the order the system returns them, leaving out every name that begins
// with '.'. False (with `names` empty) when the folder cannot be searched.
// No limit on the folder text's length.
bool ListFolder(const char* folder, std::list<std::string>* names);
// The executable's path for a null module, else the path of the library
// holding that address; the length written (the buffer size when the path
// did not fit and was cut).
uint32_t GetModulePath(HMODULE module, char* buffer, uint32_t size);
