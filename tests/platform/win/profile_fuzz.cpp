// Any ini file through the settings lists: the section list and each
// section's key list, narrow and wide, into a buffer of exactly the size
// the reader is told (the first two bytes, little-endian, plus one; the
// rest is the file). A list stays inside its buffer and ends with two NULs.
#include "platform/win/profile.h"
#include "tests/support/tempdir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A file of the process's own, written anew for each input.
const std::string& IniPath() {
    static const testsupport::TempDir dir("velaro-profile-fuzz");
    static const std::string path = dir.file("a.ini");
    return path;
}

template <class Ch>
void CheckList(const std::vector<Ch>& buf, DWORD n) {
    const DWORD size = static_cast<DWORD>(buf.size());
    if (size == 0) return;
    if (n >= size || buf[n] != 0) __builtin_trap();
    // Whole: the last name's NUL before the final one; cut: a second NUL
    // after the returned count.
    const bool nulBefore = n == 0 || buf[n - 1] == 0;
    const bool nulAfter = n + 1 < size && buf[n + 1] == 0;
    if (!nulBefore && !nulAfter) __builtin_trap();
}

// The sections, and the keys of each section the narrow section list names,
// narrow and wide, each into a buffer of `size` characters.
void ReadLists(DWORD size) {
    const std::string& path = IniPath();
    const std::wstring wpath(path.begin(), path.end());
    std::vector<char> sections(size);
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", sections.data(), size, path.c_str());
    CheckList(sections, n);
    std::vector<wchar_t> wsections(size);
    CheckList(wsections, GetPrivateProfileStringW(nullptr, nullptr, L"", wsections.data(), size, wpath.c_str()));
    for (DWORD at = 0; at < n;) {
        const std::string section(&sections[at]);
        at += static_cast<DWORD>(section.size()) + 1;
        std::vector<char> keys(size);
        CheckList(keys, GetPrivateProfileStringA(section.c_str(), nullptr, "", keys.data(), size, path.c_str()));
        std::vector<wchar_t> wkeys(size);
        const std::wstring wsection(section.begin(), section.end());
        CheckList(wkeys, GetPrivateProfileStringW(wsection.c_str(), nullptr, L"", wkeys.data(), size, wpath.c_str()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const DWORD bufferSize = 1 + (data[0] | (DWORD(data[1]) << 8));
    FILE* f = std::fopen(IniPath().c_str(), "wb");
    if (!f) std::abort();
    if (size > 2 && std::fwrite(data + 2, 1, size - 2, f) != size - 2) std::abort();
    if (std::fclose(f) != 0) std::abort();
    ReadLists(bufferSize);
    return 0;
}
