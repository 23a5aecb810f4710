// The folder and the file name of a loaded module (the executable for a
// null handle, else the shared library that holds the given address).
#pragma once

#include "platform/win/wintypes.h"

#include <string>

namespace kyr {

// The folder with its final '/'; empty when the module's path cannot be read
// or holds no separator.
std::wstring moduleFolder(HMODULE module = nullptr);

// The file name with its extension, or without the part from its last '.'
// (the whole name when it has none; a dot in a folder name never counts).
// Empty when the path cannot be read or holds no separator.
std::wstring moduleName(HMODULE module = nullptr, bool withExtension = true);

}  // namespace kyr
