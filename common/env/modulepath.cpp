#include "common/env/modulepath.h"

#include "common/text/pathtext.h"
#include "platform/win/version.h"

#include <vector>

namespace kyr {
namespace {

// Module paths are read into a buffer as long as Linux paths may be, not
// Windows' 260 characters, so a deep install folder is never cut.
constexpr DWORD kModulePathChars = 4096;

std::wstring modulePath(HMODULE module) {
    std::vector<wchar_t> buf(kModulePathChars, L'\0');
    DWORD n = GetModuleFileNameW(module, buf.data(), kModulePathChars);
    if (n == 0 || n >= kModulePathChars) return std::wstring();
    return std::wstring(buf.data(), n);
}

}  // namespace

std::wstring moduleFolder(HMODULE module) {
    std::wstring p = modulePath(module);
    // The first character is never taken as the separator.
    for (size_t i = p.size(); i > 1; --i)
        if (p[i - 1] == kPathSeparator) return p.substr(0, i);
    return std::wstring();
}

std::wstring moduleName(HMODULE module, bool withExtension) {
    std::wstring p = modulePath(module);
    size_t dot = std::wstring::npos;
    for (size_t i = p.size(); i > 0; --i) {
        wchar_t c = p[i - 1];
        if (c == kPathSeparator) {
            std::wstring name = p.substr(i);
            if (withExtension || dot == std::wstring::npos) return name;
            return p.substr(i, dot - i);
        }
        if (c == L'.' && dot == std::wstring::npos) dot = i - 1;
    }
    return std::wstring();
}

}  // namespace kyr
