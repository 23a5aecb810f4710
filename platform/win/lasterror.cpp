/*
 * Holds one error code per thread and translates errno values into Win32 codes.
 * Win32ErrorFromErrno only maps, while SetLastErrorFromErrno also adjusts the code for a device
 * that has gone and stores the result for GetLastError.
 */
#include "platform/win/lasterror.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
thread_local DWORD t_lastError = 0;

bool parentMissing(const char* path) {
    if (!path || !*path) return false;
    // Trailing slashes are dropped first, so "/a/b//" is judged by its parent "/a" and not by
    // "/a/b".
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    // A bare name has no parent to test, so ENOENT stays ERROR_FILE_NOT_FOUND.
    if (slash == std::string::npos) return false;
    // For "/x" the slash is at 0 and the part before it would be empty, so the root is named
    // outright.
    std::string parent = slash == 0 ? "/" : p.substr(0, slash);
    struct stat st;
    return ::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}
}  // namespace

void SetLastError(DWORD code) { t_lastError = code; }
DWORD GetLastError() { return t_lastError; }

namespace platform {

DWORD Win32ErrorFromErrno(int err, ErrnoContext ctx, const char* path) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return parentMissing(path) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EEXIST: return ctx == ErrnoContext::Folder ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
        return ERROR_NOT_READY;
    case EIO: return ERROR_IO_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ctx == ErrnoContext::Folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EFAULT: return ERROR_NOACCESS;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    // Values not listed, such as EAGAIN, still come out as a failure.
    default: return ERROR_GEN_FAILURE;
    }
}

DWORD SetLastErrorFromErrno(int err, ErrnoContext ctx, const char* path, const char* devicePath) {
    DWORD code = Win32ErrorFromErrno(err, ctx, path);
    // Only errors that a removed device can cause lead to this check. If its path can no longer be
    // queried, EIO, for one, becomes ERROR_DEV_NOT_EXIST in place of ERROR_IO_DEVICE.
    if (devicePath && (err == EIO || err == ENXIO || err == ENODEV)) {
        struct stat st;
        if (::stat(devicePath, &st) != 0) code = ERROR_DEV_NOT_EXIST;
    }
    t_lastError = code;
    return code;
}

}  // namespace platform
