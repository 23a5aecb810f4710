/*
 * Makes a lock that other processes can see by taking flock on a file without waiting. lockFolder
 * picks the folder, the name becomes one file name in it, and the open descriptor is registered as
 * a handle. The last error tells whether this handle got the lock.
 */
#include "platform/win/lockfile.h"

#include "platform/win/fileobject.h"
#include "platform/win/lasterror.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// The runtime folder; a folder of our own in /tmp, private to the user,
// when the session names none.
bool lockFolder(std::string* folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        *folder = runtime;
        return true;
    }
    *folder = "/tmp/kyr-" + std::to_string(::getuid());
    // A folder that exists already passes here and is judged below by lstat, which does not follow
    // links, so a symbolic link is refused too.
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // Someone else's folder of that name is not used.
    if (::lstat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

HANDLE CreateLockFileMutex(LPCSTR name) {
    std::string folder;
    if (!lockFolder(&folder)) {
        SetLastErrorFromErrno(errno, ErrnoContext::Folder);
        return nullptr;
    }
    std::string file = name && *name ? name : "unnamed";
    for (char& c : file)
        if (c == '/' || c == '\\') c = '_';
    std::string path = folder + "/" + file + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::File, path.c_str());
        return nullptr;
    }
    // The lock belongs to this one opening of the file, so a second call in the same process finds
    // it taken as well.
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!held && errno != EWOULDBLOCK) {
        // Saved first because close may change errno.
        int err = errno;
        ::close(fd);
        SetLastErrorFromErrno(err);
        return nullptr;
    }
    auto* f = new FileObject;
    f->fd = fd;
    f->path = path;
    f->winPath = file;
    HANDLE h = RegisterObject(f);
    SetLastError(held ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return h;
}
