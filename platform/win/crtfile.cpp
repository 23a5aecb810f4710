/*
 * Encodes path and mode to UTF-8 for fopen, and translates the errno of a failed open into the
 * Win32 last error.
 */
#include "platform/win/crtfile.h"

#include "platform/win/lasterror.h"
#include "platform/win/widetext.h"

#include <cerrno>
#include <string>

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
    if (!path || !mode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string p = platform::WideToUtf8(path);
    FILE* f = std::fopen(p.c_str(), platform::WideToUtf8(mode).c_str());
    if (!f) platform::SetLastErrorFromErrno(errno, platform::ErrnoContext::File, p.c_str());
    return f;
}
