// Text operations on paths; none touches the file system. The separator is
// '/'; a backslash is accepted on input (paths written for Windows) and
// normalised to '/'. A path is absolute when it begins with '/'.
#pragma once

#include <string>

namespace kyr {

constexpr char kPathSeparator = '/';
// The other separator: accepted on input, never written.
constexpr char kForeignPathSeparator = '\\';

// Every '\' becomes '/'; after the first two characters (so a leading "//"
// survives) every doubled separator is reduced in one left-to-right pass.
std::string& normalizePath(std::string& path);
std::wstring& normalizePath(std::wstring& path);

bool isAbsolutePath(const std::string& path);
bool isAbsolutePath(const std::wstring& path);

// Both normalised; an empty first or an absolute second gives the second;
// otherwise joined with exactly one separator.
std::string joinPath(std::string first, std::string second);
std::wstring joinPath(std::wstring first, std::wstring second);

// The text after the last '/' (when there is none, after the last '\'; when
// neither, the whole path); without the extension it is cut before its last
// '.'. The path is not normalised first.
std::string fileName(const std::string& path, bool withExtension);
std::wstring fileName(const std::wstring& path, bool withExtension);

// The text up to and including the last '/' (or, when there is none, the
// last '\'); empty when there is neither.
std::string folderPart(const std::string& path);
std::wstring folderPart(const std::wstring& path);

}  // namespace kyr
