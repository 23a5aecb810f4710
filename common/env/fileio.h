// Whole-file reading and writing, folder creation and file times, in narrow
// (UTF-8) and wide forms.
#pragma once

#include "platform/win/wintypes.h"

#include <string>

namespace kyr {

// Creates every missing folder of the path, each level in turn; a level that
// exists already is fine. A path ending in '/' names folders only. False for
// an empty path or when a level cannot be created.
bool createFolders(const std::string& path);
bool createFolders(const std::wstring& path);

// The file's bytes, of any size (also beyond 4 GiB). False, with `content`
// empty, when the file cannot be opened or read whole.
bool readFile(std::string path, std::string& content);
bool readFile(std::wstring path, std::string& content);

// Replaces the file with `size` bytes of `data`, or appends them. True only
// when every byte reached the file (a full disk is a failure).
bool writeFile(std::string path, const void* data, unsigned size, bool append);
bool writeFile(std::wstring path, const void* data, unsigned size, bool append);

// Sets the times that are given (null leaves one unchanged). The creation
// time cannot be set on Linux and is ignored.
bool setFileTimes(std::wstring path, const FILETIME* creation, const FILETIME* lastAccess,
                  const FILETIME* lastWrite);

}  // namespace kyr
