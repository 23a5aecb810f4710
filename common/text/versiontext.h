// Version numbers and IPv4 numbers as text, and version comparison.
// A version is a uint64 of four 16-bit parts, major in the top bits (the
// layout of a version resource's fixed block). An IPv4 number here has its
// first octet in the most significant byte.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>
#include <string>

// The file's version (or product version) from its version resource; 0 for
// an empty path or a file without one (on this platform only the running
// program has one).
uint64_t GetFileVersion(const std::string& path, bool product);
uint64_t GetFileVersionW(const std::wstring& path, bool product);
// The version of a loaded module (null: the program).
uint64_t GetModuleVersion(HMODULE module, bool product);

// "major.minor.build.revision"; 0 gives an empty text.
std::string& VersionToString(uint64_t version, std::string& out);
std::wstring& VersionToWString(uint64_t version, std::wstring& out);

// "a.b.c.d" from the most significant byte down; 0 gives an empty text.
std::string& IPv4ToText(uint32_t address, std::string& out);
std::wstring& IPv4ToWText(uint32_t address, std::wstring& out);

// Digits and at least one dot, no dot first, within length characters (or
// up to a terminator): "1.2.3", "1..2" and "12." pass; "12", ".1" and "1a"
// do not.
bool IsDottedNumber(const char* text, int32_t length);
bool IsDottedNumberW(const wchar_t* text, int32_t length);

// -1, 0 or 1. Parts between dots (empty parts dropped) compare as numbers
// from the first; when all shared parts agree the text with fewer parts is
// the smaller: 1.2 < 1.2.0, 1.10 > 1.9.
int32_t CompareVersion(const std::string& a, const std::string& b);
int32_t CompareVersionW(const std::wstring& a, const std::wstring& b);
