/*
 * Carries out Windows-style file calls with Linux system calls. CreateFileA turns a path into a
 * FileObject and registers it; the handle calls fetch it back with LookupObject. Reads, writes and
 * seeks then work under its lock on a position the object keeps itself, relative to `base`, which
 * is added at the system call. Reads and writes share transferRefusal, and both write calls go
 * through writeRequest and pwriteAll. Calls that take a file path translate it first with
 * drives::TranslateFilePath, and a directory search lives in a FindObject from FindFirstFileA to
 * FindClose. Failures are told through the last error.
 */
#include "platform/win/files.h"

#include "platform/drives/drivetable.h"
#include "platform/win/fileobject.h"
#include "platform/win/lasterror.h"
#include "platform/win/testhooks.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <linux/fs.h>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

// Either descriptor may still be -1, after a failed open or when no twin was needed. The file is
// removed by its path, so `path` must keep naming the opened file for as long as the object lives.
FileObject::~FileObject() {
    if (fd >= 0) ::close(fd);
    if (bufferedFd >= 0) ::close(bufferedFd);
    if (deleteOnClose) ::unlink(path.c_str());
}

// A slice answers from `limit` without asking the system. Otherwise the size runs from `base` to
// the end, and is 0 when `base` lies beyond it: 4,194,304 bytes with a base of 1,048,576 give
// 3,145,728. On false, errno still holds the cause and the callers turn it into the last error.
bool FileObject::size(uint64_t* out) const {
    if (limit) {
        *out = limit;
        return true;
    }
    // fstat gives no useful st_size for a block device, so its length has to come from the driver.
    if (isBlockDevice) {
        uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return false;
        *out = bytes > base ? bytes - base : 0;
        return true;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    uint64_t s = static_cast<uint64_t>(st.st_size);
    *out = s > base ? s - base : 0;
    return true;
}

// 0 stands both for a handle without alignment rules and for one that is not a file handle.
DWORD FileSectorSize(HANDLE h) {
    ObjectRef r = LookupObject(h, ObjectKind::File);
    return r ? r.as<FileObject>()->sectorSize : 0;
}

// True when CreateFileA was asked for unbuffered access but had to open without O_DIRECT. A twin
// opened later by openBufferedTwin does not change the answer.
bool FileDirectFallback(HANDLE h) {
    ObjectRef r = LookupObject(h, ObjectKind::File);
    return r && r.as<FileObject>()->directFallback;
}

}  // namespace platform

using namespace platform;

namespace {

// The distance from 1601 to 1970 in 100-ns units, the offset between FILETIME and Unix time.
constexpr uint64_t kEpochDiff = 116444736000000000ULL;

// Follows symbolic links, so a link that leads nowhere counts as missing.
bool pathExists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Seconds and nanoseconds become 100-ns units, and anything finer is dropped: 1 s and 250 ns after
// 1970 give kEpochDiff + 10,000,002. The sum is then split into its low and high 32 bits, in that
// order.
FILETIME toFileTime(const timespec& ts) {
    uint64_t v = kEpochDiff + uint64_t(ts.tv_sec) * 10000000ULL + uint64_t(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Offset, length and buffer address must each be a multiple of the sector size. With 512, an
// offset of 1024 passes but a length of 1000 does not (rest 488). A sector size of 0 turns the
// check off.
bool misaligned(const FileObject* f, uint64_t pos, DWORD size, const void* buffer) {
    if (!f->sectorSize) return false;
    uint64_t s = f->sectorSize;
    return (pos % s) != 0 || (size % s) != 0 || (reinterpret_cast<uintptr_t>(buffer) % s) != 0;
}

// True when a buffer of the request, from the file position on, breaks the
// alignment an unbuffered handle demands.
bool misalignedRequest(const FileObject* f, const iovec* iov, size_t count) {
    // This offset counts from the start of the slice; `base` is not part of the check.
    uint64_t at = f->position;
    for (size_t i = 0; i < count; ++i) {
        if (misaligned(f, at, static_cast<DWORD>(iov[i].iov_len), iov[i].iov_base)) return true;
        // Each buffer is checked at the offset where it will land, that is, after all buffers
        // before it.
        at += iov[i].iov_len;
    }
    return false;
}

// Checks common to reads and writes, made under the file's lock: the
// caller's arguments, the handle's access, an injected fault (*landed: the
// bytes such a failing write still puts on the file) and the alignment an
// unbuffered handle demands of every buffer. 0 when the transfer may go on.
DWORD transferRefusal(FileObject* f, const iovec* iov, size_t count, OVERLAPPED* overlapped, testhooks::FileOp op,
                      uint32_t* landed = nullptr) {
    // Transfers always go from the object's own position, so an OVERLAPPED with an offset of its
    // own is refused. A null buffer is accepted only with length 0.
    if (overlapped) return ERROR_INVALID_PARAMETER;
    for (size_t i = 0; i < count; ++i)
        if (!iov[i].iov_base && iov[i].iov_len) return ERROR_INVALID_PARAMETER;
    bool write = op == testhooks::FileOp::Write;
    if (!(write ? f->canWrite : f->canRead)) return ERROR_ACCESS_DENIED;
    DWORD injected = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += iov[i].iov_len;
    // The hook is given the absolute offset, slice start included. A fault without a code becomes
    // ERROR_GEN_FAILURE, because returning 0 would let the transfer go on.
    if (testhooks::ShouldFail(op, f->winPath, &injected, landed, f->base + f->position, bytes))
        return injected ? injected : ERROR_GEN_FAILURE;
    // Checked after the injected fault, so a request the hook fails may still be misaligned;
    // writeRequest tests that again before it lets any bytes land.
    if (misalignedRequest(f, iov, count)) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// open(2), and for a handle that only reads, without updating the file's
// access time where the file system lets us ask so (O_NOATIME is refused
// with EPERM to whoever does not own the file; then the plain open). A card
// keeps access dates (FAT), and a player that only reads must not change
// them.
int openNoAtime(const char* path, int flags, mode_t mode) {
    // Opens that may create or truncate go straight to the plain call, so they are never tried
    // twice here.
    if ((flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC))) {
        int fd = ::open(path, flags | O_NOATIME, mode);
        // Errors other than EPERM go back to the caller unchanged. CreateFileA relies on seeing
        // the EINVAL of a refused O_DIRECT.
        if (fd >= 0 || errno != EPERM) return fd;
    }
    return ::open(path, flags, mode);
}

// The descriptor to use for this request: a buffered twin when the file
// system turned O_DIRECT down for a request we had found aligned.
int openBufferedTwin(FileObject* f) {
    // Opened once at most and kept until the object is destroyed. The flags carry the handle's
    // access but no O_CREAT or O_TRUNC, so opening the file again cannot empty it. Both
    // descriptors can be used in turn, since the position is kept in the object and not in the
    // kernel.
    if (f->bufferedFd >= 0) return f->bufferedFd;
    int flags = (f->canRead && f->canWrite) ? O_RDWR : (f->canWrite ? O_WRONLY : O_RDONLY);
    f->bufferedFd = openNoAtime(f->path.c_str(), flags | O_CLOEXEC, 0);
    return f->bufferedFd;
}

}  // namespace

HANDLE CreateFileA(LPCSTR pathText, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES*, DWORD creation,
                   DWORD flagsAndAttributes, HANDLE) {
    if (!pathText || !*pathText) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string winPath(pathText);
    DWORD injected = 0;
    if (testhooks::ShouldFail(testhooks::FileOp::Open, winPath, &injected)) {
        SetLastError(injected);
        return INVALID_HANDLE_VALUE;
    }

    // Until RegisterObject takes it over, the object belongs to this pointer and every early
    // return destroys it. `fd` and `deleteOnClose` are therefore set only after the open has
    // succeeded: a failed open must neither close a descriptor nor delete a file that was there
    // before.
    std::unique_ptr<FileObject> f(new FileObject);
    f->winPath = winPath;
    f->canRead = (access & GENERIC_READ) != 0;
    f->canWrite = (access & GENERIC_WRITE) != 0;

    if (drives::IsDevicePath(winPath)) {
        drives::DeviceTarget t;
        if (!drives::TranslateDevicePath(winPath, &t)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // The target may be a slice of a larger device or file. `base` and `limit` confine later
        // reads and writes to it.
        f->path = t.path;
        f->base = t.offset;
        f->limit = t.length;
        f->isDevicePath = true;
        f->isBlockDevice = t.isBlockDevice;
        f->physicalNumber = t.physicalNumber;
        f->partitionNumber = t.partitionNumber;
        if (creation != OPEN_EXISTING && creation != OPEN_ALWAYS) {
            // Devices are never created or truncated.
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        // OPEN_ALWAYS would otherwise add O_CREAT below and report ERROR_ALREADY_EXISTS at the
        // end.
        creation = OPEN_EXISTING;
    } else {
        f->path = drives::TranslateFilePath(winPath);
    }

    int flags = O_CLOEXEC;
    // With neither access bit the file is still opened for reading, so that sizes can be queried.
    // canRead stays false, and ReadFile refuses such a handle with ERROR_ACCESS_DENIED.
    if (f->canRead && f->canWrite) flags |= O_RDWR;
    else if (f->canWrite) flags |= O_WRONLY;
    else flags |= O_RDONLY;

    // Must be asked before the open: with O_CREAT the file exists afterwards in any case, and the
    // final last error could not tell a new file from an old one.
    bool existed = pathExists(f->path);
    switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
        // Emptying a file needs write access, so a handle without it is turned away before
        // anything is opened.
        if (!f->canWrite) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    bool unbuffered = (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) != 0;
    int fd = openNoAtime(f->path.c_str(), flags | (unbuffered ? O_DIRECT : 0), 0666);
    // Some file systems refuse O_DIRECT with EINVAL; the file is then opened with normal caching.
    // sectorSize is still set further down, so the caller meets the same alignment rules either
    // way.
    if (fd < 0 && unbuffered && errno == EINVAL) {
        fd = openNoAtime(f->path.c_str(), flags, 0666);
        if (fd >= 0) f->directFallback = true;
    }
    if (fd < 0) {
        // Saved at once, because translating the path again in the next call may change errno.
        int err = errno;
        SetLastErrorFromErrno(err, ErrnoContext::File, pathText && !drives::IsDevicePath(winPath) ? drives::TranslateFilePath(winPath).c_str() : nullptr);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // open(2) accepts a folder for reading, so it has to be caught here. The descriptor is closed
    // by hand, as the object does not own it yet.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    f->fd = fd;
    // Also catches a device node reached through an ordinary path, which the device branch above
    // did not see.
    if (S_ISBLK(st.st_mode)) f->isBlockDevice = true;
    if (unbuffered) {
        // 512 is the alignment for ordinary files and when the driver gives no answer. A device
        // that reports 4096 demands multiples of 4096.
        int ss = 512;
        if (f->isBlockDevice) {
            int v = 0;
            if (::ioctl(fd, BLKSSZGET, &v) == 0 && v > 0) ss = v;
        }
        f->sectorSize = static_cast<DWORD>(ss);
    }
    f->deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    // From here on the handle table owns the object.
    HANDLE h = RegisterObject(f.release());
    // Windows reports an existing file that was opened or overwritten.
    SetLastError((existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS)) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
    (void)shareMode;  // no mandatory sharing on Linux
    return h;
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD bytesRead, OVERLAPPED* overlapped) {
    ObjectRef r = LookupObject(h, ObjectKind::File);
    if (!r) return FALSE;
    auto* f = r.as<FileObject>();
    std::lock_guard<std::mutex> g(f->lock);
    // A read is put as a request of one buffer so that it passes the same checks as a write.
    const iovec request{buffer, size};
    if (DWORD refused = transferRefusal(f, &request, 1, overlapped, testhooks::FileOp::Read)) {
        SetLastError(refused);
        return FALSE;
    }
    testhooks::TraceFileCall(testhooks::FileOp::Read, f->winPath, f->base + f->position, size);
    uint64_t want = size;
    // Cut to what is left of the slice: with a limit of 1000 and a position of 900, a read of 512
    // asks for 100. At or past the end it asks for 0 and succeeds with 0 bytes, as at the end of a
    // file.
    if (f->limit) want = f->position >= f->limit ? 0 : std::min<uint64_t>(want, f->limit - f->position);
    uint64_t done = 0;
    int fd = f->fd;
    // pread may return less than asked, so the loop goes on until the request is filled or the
    // file ends. The offset is built from position + done because the position itself moves only
    // once the read has succeeded.
    while (done < want) {
        ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, want - done,
                            static_cast<off_t>(f->base + f->position + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Even an aligned request can get here. Reading 1024 bytes from a 1000-byte file may
            // bring 1000 first; the rest then starts at offset 1000, which O_DIRECT can refuse.
            // The twin takes over for the rest of this request, and the fd == f->fd test keeps the
            // switch from happening twice.
            if (errno == EINVAL && f->sectorSize && fd == f->fd && openBufferedTwin(f) >= 0) {
                fd = f->bufferedFd;
                continue;
            }
            SetLastErrorFromErrno(errno, ErrnoContext::Generic, nullptr, f->path.c_str());
            return FALSE;
        }
        // The end of the file is no error: the call succeeds with the bytes read so far.
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    f->position += done;
    if (bytesRead) *bytesRead = static_cast<DWORD>(done);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

// Puts the buffers, in order and `bytes` of them in all, on the file from
// its position, in as few system calls as it takes, going on after short
// writes; the iovecs are used up on the way. 0, or the errno that stopped
// it (-1: the file took no more, a full disk); *done counts what reached
// the file.
int pwriteAll(FileObject* f, iovec* iov, size_t count, uint64_t bytes, uint64_t* done) {
    *done = 0;
    // Only `bytes`: a write cut short by a test stops there.
    size_t used = 0;
    // Trims the list to `bytes`: two buffers of 512 with 700 bytes to write become 512 and 188.
    // `used` is the number of buffers that take part.
    for (uint64_t left = bytes; used < count && left > 0; ++used) {
        if (iov[used].iov_len > left) iov[used].iov_len = static_cast<size_t>(left);
        left -= iov[used].iov_len;
    }
    int fd = f->fd;
    size_t first = 0;
    while (*done < bytes) {
        // One call accepts at most IOV_MAX buffers; a longer list is written in several rounds.
        const int n = static_cast<int>(std::min<size_t>(used - first, IOV_MAX));
        // f->position stays put during the loop, and *done carries the progress. The caller moves
        // the position afterwards.
        ssize_t w = ::pwritev(fd, iov + first, n, static_cast<off_t>(f->base + f->position + *done));
        if (w < 0) {
            if (errno == EINTR) continue;
            // As in ReadFile: after a short write the rest may no longer be aligned, and the
            // buffered twin finishes it.
            if (errno == EINVAL && f->sectorSize && fd == f->fd && openBufferedTwin(f) >= 0) {
                fd = f->bufferedFd;
                continue;
            }
            return errno;
        }
        // A write of 0 bytes sets no errno. Errno values are positive, so -1 cannot be mistaken
        // for one.
        if (w == 0) return -1;
        *done += static_cast<uint64_t>(w);
        // Steps over what was written. After 700 bytes of two 512-byte buffers, the first is used
        // up and the second starts 188 bytes further on with 324 left.
        for (size_t gone = static_cast<size_t>(w); gone > 0;) {
            const size_t part = std::min(gone, iov[first].iov_len);
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + part;
            iov[first].iov_len -= part;
            gone -= part;
            if (iov[first].iov_len == 0) ++first;
        }
    }
    return 0;
}

// The write calls' common part, under the file's lock: the buffers of the
// request (`bytes` in all) one after the other from the file position, all
// or fail. The position moves past what reached the file, *written counts
// it; a failure sets the last error.
BOOL writeRequest(FileObject* f, iovec* iov, size_t count, uint64_t bytes, OVERLAPPED* overlapped,
                  uint64_t* written) {
    *written = 0;
    uint32_t landed = 0;
    DWORD refused = transferRefusal(f, iov, count, overlapped, testhooks::FileOp::Write, &landed);
    // A handle on a slice (a volume) never writes past its end.
    const bool pastEnd = f->limit && (f->position > f->limit || bytes > f->limit - f->position);
    // The request is refused whole, not shortened: with a limit of 1000 and a position of 900, 200
    // bytes fail and none is written. The position is compared first so that limit - position
    // cannot wrap below zero. An earlier refusal keeps its own code.
    if (!refused && pastEnd) refused = ERROR_SECTOR_NOT_FOUND;
    if (refused) {
        // A write a test cuts short: its first bytes reach the file, where
        // the request itself would have been taken.
        if (landed && !pastEnd && !misalignedRequest(f, iov, count)) {
            testhooks::TraceFileCall(testhooks::FileOp::Write, f->winPath, f->base + f->position,
                                     static_cast<uint32_t>(std::min<uint64_t>(landed, bytes)));
            (void)pwriteAll(f, iov, count, std::min<uint64_t>(landed, bytes), written);
            // The call still fails, but the position follows the bytes that landed, as it does
            // after a real partial write.
            f->position += *written;
        }
        SetLastError(refused);
        return FALSE;
    }
    testhooks::TraceFileCall(testhooks::FileOp::Write, f->winPath, f->base + f->position,
                             static_cast<uint32_t>(bytes));
    const int err = pwriteAll(f, iov, count, bytes, written);
    // Done before the error is looked at, so that after a failure too the position matches what is
    // on the file.
    f->position += *written;
    if (err == -1) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    if (err != 0) {
        SetLastErrorFromErrno(err, ErrnoContext::Generic, nullptr, f->path.c_str());
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL WriteFile(HANDLE h, LPCVOID data, DWORD size, LPDWORD bytesWritten, OVERLAPPED* overlapped) {
    // Cleared before the handle is looked up, so that the caller reads 0 after a bad handle as
    // well.
    if (bytesWritten) *bytesWritten = 0;
    ObjectRef r = LookupObject(h, ObjectKind::File);
    if (!r) return FALSE;
    auto* f = r.as<FileObject>();
    std::lock_guard<std::mutex> g(f->lock);
    // iovec has no const form; pwritev only reads from the buffer.
    iovec request{const_cast<void*>(data), size};
    uint64_t written = 0;
    const BOOL ok = writeRequest(f, &request, 1, size, overlapped, &written);
    if (bytesWritten) *bytesWritten = static_cast<DWORD>(written);
    return ok;
}

namespace platform {

// Writes `count` buffers of `size` bytes each, one after the other, as a single request under one
// hold of the lock, so no other call on the handle can come between them.
BOOL WriteFileRun(HANDLE h, const void* const* buffers, DWORD count, DWORD size, DWORD* buffersWritten) {
    if (buffersWritten) *buffersWritten = 0;
    ObjectRef r = LookupObject(h, ObjectKind::File);
    if (!r) return FALSE;
    auto* f = r.as<FileObject>();
    // Multiplied in 64 bits so that the range check sees the true product: 65,536 buffers of
    // 65,536 bytes make 4,294,967,296, one more than allowed, where 32 bits would give 0.
    const uint64_t bytes = uint64_t(count) * size;
    if (!buffers || count == 0 || bytes > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<iovec> request(count);
    for (DWORD i = 0; i < count; ++i) request[i] = iovec{const_cast<void*>(buffers[i]), size};
    std::lock_guard<std::mutex> g(f->lock);
    uint64_t written = 0;
    const BOOL ok = writeRequest(f, request.data(), count, bytes, nullptr, &written);
    // Counts whole buffers only: 1300 bytes written in buffers of 512 count as 2. A size of 0
    // would divide by zero and takes `count` instead.
    if (buffersWritten) *buffersWritten = size ? static_cast<DWORD>(written / size) : count;
    return ok;
}

}  // namespace platform

// Moves only the position kept in the object; the descriptor's own offset is not used. There is no
// upper bound: after a seek past the end a read returns 0 bytes, while a write on a slice is
// refused.
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
    ObjectRef r = LookupObject(h, ObjectKind::File);
    if (!r) return FALSE;
    auto* f = r.as<FileObject>();
    std::lock_guard<std::mutex> g(f->lock);
    int64_t origin;
    switch (method) {
    case FILE_BEGIN: origin = 0; break;
    case FILE_CURRENT: origin = static_cast<int64_t>(f->position); break;
    // size() counts from the start of the slice, as the position does, so the two can be mixed
    // without `base`.
    case FILE_END: {
        uint64_t s = 0;
        if (!f->size(&s)) {
            SetLastErrorFromErrno(errno);
            return FALSE;
        }
        origin = static_cast<int64_t>(s);
        break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    int64_t pos = origin + distance.QuadPart;
    // Checked before the position is stored, so a refused seek leaves it where it was.
    if (pos < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    f->position = static_cast<uint64_t>(pos);
    if (newPosition) newPosition->QuadPart = pos;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distanceLow, LONG* distanceHigh, DWORD method) {
    LARGE_INTEGER d;
    // With a high half, the two parts form one signed 64-bit distance: high -1 and low -512 give
    // -512. The low half is made unsigned first, or its sign would overwrite the high bits.
    // Without a high half, the low one alone is signed.
    if (distanceHigh) {
        d.QuadPart = static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                           static_cast<uint32_t>(distanceLow));
    } else {
        d.QuadPart = distanceLow;
    }
    LARGE_INTEGER out;
    if (!SetFilePointerEx(h, d, &out, method)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = static_cast<LONG>(out.QuadPart >> 32);
    // A valid position can have the same low 32 bits as INVALID_SET_FILE_POINTER. The caller tells
    // them apart by the last error, which SetFilePointerEx sets to ERROR_SUCCESS when the seek
    // worked.
    return static_cast<DWORD>(out.QuadPart);
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
    ObjectRef r = LookupObject(h, ObjectKind::File);
    if (!r) return FALSE;
    auto* f = r.as<FileObject>();
    // Devices have no file size here, although size() could give their length and FILE_END seeks
    // make use of it.
    if (f->isDevicePath || f->isBlockDevice) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    uint64_t s = 0;
    if (!f->size(&s)) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    if (size) size->QuadPart = static_cast<LONGLONG>(s);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
    ObjectRef r = LookupObject(h, ObjectKind::File);
    if (!r) return FALSE;
    auto* f = r.as<FileObject>();
    std::lock_guard<std::mutex> g(f->lock);
    DWORD injected = 0;
    // Asked before the sync, so a fault injected by a test means that nothing was flushed by this
    // call.
    if (testhooks::ShouldFail(testhooks::FileOp::Flush, f->winPath, &injected)) {
        SetLastError(injected ? injected : ERROR_GEN_FAILURE);
        return FALSE;
    }
    testhooks::TraceFileCall(testhooks::FileOp::Flush, f->winPath, 0, 0);
    // The data only: what a later write declares valid must be on the
    // medium first, whether the file was opened unbuffered (the device's
    // own cache) or fell back to buffered writes (the page cache). The
    // buffered twin shares the file, so one call covers both. A file that
    // cannot be synced (a pipe, some special files) has nothing to flush.
    if (::fdatasync(f->fd) != 0 && errno != EINVAL && errno != EROFS) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetEndOfFile(HANDLE h) {
    ObjectRef r = LookupObject(h, ObjectKind::File);
    if (!r) return FALSE;
    auto* f = r.as<FileObject>();
    if (f->isDevicePath || f->isBlockDevice) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(f->lock);
    // Cuts the file at the current position, or lengthens it with zeros when the position lies
    // past the end. The position itself does not change.
    if (::ftruncate(f->fd, static_cast<off_t>(f->base + f->position)) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR pathText) {
    std::string p = drives::TranslateFilePath(pathText ? pathText : "");
    struct stat st;
    // A read-only file (no write permission, see GetFileAttributesA) is not
    // deleted, as on Windows; a link is, whatever it leads to.
    if (::lstat(p.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & 0222)))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(p.c_str()) != 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::File, p.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    ObjectRef r = LookupObject(h, ObjectKind::File);
    if (!r) return FALSE;
    (void)creation;  // Linux keeps no settable creation time
    auto toTimespec = [](const FILETIME* ft) {
        struct timespec ts;
        // UTIME_OMIT leaves the time on the file as it is, which is what a null pointer asks for.
        if (!ft) {
            ts.tv_sec = 0;
            ts.tv_nsec = UTIME_OMIT;
            return ts;
        }
        // 100-ns units since 1601 to seconds and nanoseconds since 1970
        // (times before 1970 become negative seconds with a positive rest).
        int64_t v = static_cast<int64_t>((uint64_t(ft->dwHighDateTime) << 32 | ft->dwLowDateTime) - kEpochDiff);
        // Rounds down, not towards zero, because tv_nsec must not be negative. One unit before
        // 1970 (v = -1) gives -1 s, and the rest is 9,999,999 units, or 999,999,900 ns.
        int64_t sec = v >= 0 ? v / 10000000 : -((-v + 9999999) / 10000000);
        ts.tv_sec = static_cast<time_t>(sec);
        ts.tv_nsec = static_cast<long>((v - sec * 10000000) * 100);
        return ts;
    };
    // futimens expects the access time first and the modification time second.
    struct timespec times[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
    if (::futimens(r.as<FileObject>()->fd, times) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathText, SECURITY_ATTRIBUTES*) {
    std::string p = drives::TranslateFilePath(pathText ? pathText : "");
    // Makes the last folder of the path only; a missing parent is an error. The umask narrows the
    // permissions.
    if (::mkdir(p.c_str(), 0777) != 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::Folder, p.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR pathText) {
    std::string p = drives::TranslateFilePath(pathText ? pathText : "");
    // rmdir removes empty folders only, so contents are never lost here.
    if (::rmdir(p.c_str()) != 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::Folder, p.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR pathText, DWORD attributes) {
    std::string p = drives::TranslateFilePath(pathText ? pathText : "");
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::File, p.c_str());
        return FALSE;
    }
    // Folders are accepted but left unchanged: without write permission no file could be created
    // or deleted in them.
    if (!S_ISDIR(st.st_mode)) {
        // The read-only bit maps to the write permissions; hidden and system
        // have no meaning here.
        mode_t mode = st.st_mode & 07777;
        // Setting the bit removes write permission for everyone, clearing it gives it back to the
        // owner alone: 0666 becomes 0444 and then 0644.
        mode_t next = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | 0200);
        // Without a change chmod is skipped, so the call also succeeds for a user who may not
        // change the permissions.
        if (next != mode && ::chmod(p.c_str(), next) != 0) {
            SetLastErrorFromErrno(errno, ErrnoContext::File, p.c_str());
            return FALSE;
        }
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR pathText) {
    std::string p = drives::TranslateFilePath(pathText ? pathText : "");
    // A symbolic link reports the reparse-point bit, as links do on Windows,
    // with the folder bit of what it leads to.
    struct stat st, lst;
    if (::lstat(p.c_str(), &lst) != 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::File, p.c_str());
        return INVALID_FILE_ATTRIBUTES;
    }
    bool link = S_ISLNK(lst.st_mode);
    // A link that leads nowhere is described by its own data.
    if (!link || ::stat(p.c_str(), &st) != 0) st = lst;
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!link && !(st.st_mode & 0222)) a |= FILE_ATTRIBUTE_READONLY;
    if (link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
    auto slash = p.find_last_of('/');
    // A leading dot marks a hidden name on Linux. For an empty name the index equals the string's
    // length, which std::string answers with a zero character.
    if (p[slash == std::string::npos ? 0 : slash + 1] == '.') a |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL is valid only alone, so it is used when no other bit is set.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) {
    std::string a = drives::TranslateFilePath(from ? from : ""), b = drives::TranslateFilePath(to ? to : "");
    // rename(2) would replace an existing file without asking, so the target is checked first. It
    // also cannot move between file systems; that comes back as an error.
    if (pathExists(b)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (::rename(a.c_str(), b.c_str()) != 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::File, a.c_str());
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    std::string a = drives::TranslateFilePath(from ? from : ""), b = drives::TranslateFilePath(to ? to : "");
    int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::File, a.c_str());
        return FALSE;
    }
    // Either the target must be new (O_EXCL) or an old one is emptied (O_TRUNC).
    int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0666);
    if (out < 0) {
        int err = errno;
        ::close(in);
        SetLastErrorFromErrno(err, ErrnoContext::File, b.c_str());
        return FALSE;
    }
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Read before the two close calls, which may overwrite errno.
            int err = errno;
            ::close(in);
            // close can be the first to report a write that failed late, so its result counts.
            // After a failed read, the read's error is the one reported.
            if (::close(out) != 0 && n == 0) {
                SetLastErrorFromErrno(errno);
                return FALSE;
            }
            if (n < 0) {
                SetLastErrorFromErrno(err);
                return FALSE;
            }
            return TRUE;
        }
        // write may take only part of the block; the loop sends the rest before the next read.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write of 0 bytes sets no errno and is treated as a full disk.
                int err = w < 0 ? errno : ENOSPC;
                ::close(in);
                ::close(out);
                SetLastErrorFromErrno(err);
                return FALSE;
            }
            off += w;
        }
    }
}

BOOL CopyFileExA(LPCSTR from, LPCSTR to, LPPROGRESS_ROUTINE progress, LPVOID data, BOOL* cancel, DWORD flags) {
    (void)progress;
    (void)data;
    (void)cancel;
    bool failIfExists = (flags & COPY_FILE_FAIL_IF_EXISTS) != 0;
    std::string a = drives::TranslateFilePath(from ? from : ""), b = drives::TranslateFilePath(to ? to : "");
    struct stat st;
    // Without the flag, or when the source is not a link, this is a plain copy, and CopyFileA
    // follows links to their contents.
    if (!(flags & COPY_FILE_COPY_SYMLINK) || ::lstat(a.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return CopyFileA(from, to, failIfExists);
    // The link itself is copied: a new link with the same target text.
    std::string target(static_cast<size_t>(st.st_size ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(a.c_str(), &target[0], target.size());
    // The buffer is one byte longer than the size lstat gave (4096 when it gave 0). A completely
    // filled buffer therefore means the target text may have been cut, and no link is made from
    // it.
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
        SetLastErrorFromErrno(n < 0 ? errno : ENAMETOOLONG, ErrnoContext::File, a.c_str());
        return FALSE;
    }
    target.resize(static_cast<size_t>(n));
    struct stat existing;
    // lstat looks at the link itself, so an old link at the target is replaced and the file it
    // leads to stays untouched.
    if (::lstat(b.c_str(), &existing) == 0) {
        if (failIfExists || S_ISDIR(existing.st_mode)) {
            SetLastError(failIfExists ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // symlink(2) does not overwrite, so the old entry has to go first.
        if (::unlink(b.c_str()) != 0) {
            SetLastErrorFromErrno(errno, ErrnoContext::File, b.c_str());
            return FALSE;
        }
    }
    if (::symlink(target.c_str(), b.c_str()) != 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::File, b.c_str());
        return FALSE;
    }
    return TRUE;
}

int _access(const char* pathText, int mode) {
    std::string p = drives::TranslateFilePath(pathText ? pathText : "");
    // F_OK asks only whether the path exists, which is what mode 0 means; 2 adds writing, 4
    // reading and 6 both.
    int m = F_OK;
    if (mode & 2) m |= W_OK;
    if (mode & 4) m |= R_OK;
    if (::access(p.c_str(), m) != 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::File, p.c_str());
        return -1;
    }
    return 0;
}

namespace {

// The state of one search between calls: the open directory stream, which remembers how far it has
// been read, the folder for building full paths, and the name pattern without its folder.
class FindObject : public KernelObject {
public:
    FindObject() : KernelObject(ObjectKind::FindFile) {}
    ~FindObject() override {
        if (dir) ::closedir(dir);
    }
    DIR* dir = nullptr;
    std::string folder;
    std::string pattern;
};

// Goes on from where the last call stopped and fills `data` with the next matching entry; false
// when the folder has no more. Entries come in the order the file system gives them, unsorted.
bool nextMatch(FindObject* fo, WIN32_FIND_DATAA* data) {
    while (dirent* e = ::readdir(fo->dir)) {
        const char* name = e->d_name;
        // A name that would not fit in cFileName with its terminator is left out, which also keeps
        // the strcpy below within bounds.
        if (std::strlen(name) >= MAX_PATH) continue;
        // The comparison is case-sensitive. FNM_NOESCAPE makes '\' an ordinary character, since
        // Linux file names may contain it.
        if (fo->pattern != "*" && ::fnmatch(fo->pattern.c_str(), name, FNM_NOESCAPE) != 0) continue;
        std::memset(data, 0, sizeof *data);
        std::strcpy(data->cFileName, name);
        // A symbolic link is reported with the reparse-point bit, as Windows
        // reports links and junctions, and otherwise as what it leads to
        // (as itself when it leads nowhere).
        struct stat st, lst;
        std::string full = fo->folder + "/" + name;
        bool haveLink = ::lstat(full.c_str(), &lst) == 0;
        bool link = haveLink && S_ISLNK(lst.st_mode);
        bool have = ::stat(full.c_str(), &st) == 0;
        if (!have && haveLink) {
            st = lst;
            have = true;
        }
        if (have) {
            DWORD a = 0;
            if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
            if (!(st.st_mode & 0222)) a |= FILE_ATTRIBUTE_READONLY;
            // The entries "." and ".." are reported like other folders but not as hidden.
            if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                a |= FILE_ATTRIBUTE_HIDDEN;
            if (link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
            data->dwFileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
            uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
            // Split into two halves: a file of 5,368,709,120 bytes gives high 1 and low
            // 1,073,741,824.
            data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
            data->nFileSizeLow = static_cast<DWORD>(size);
            data->ftLastWriteTime = toFileTime(st.st_mtim);
            data->ftLastAccessTime = toFileTime(st.st_atim);
            // stat has no creation time, so the time of the last status change is given here.
            data->ftCreationTime = toFileTime(st.st_ctim);
        } else {
            // An entry that cannot be examined is still reported; its size and times stay 0 from
            // the memset.
            data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        return true;
    }
    return false;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR patternText, WIN32_FIND_DATAA* data) {
    std::string p = drives::TranslateFilePath(patternText ? patternText : "");
    auto slash = p.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    std::string pattern = slash == std::string::npos ? p : p.substr(slash + 1);
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // On Windows "*.*" also matches names without a dot, which fnmatch would leave out.
    if (pattern == "*.*") pattern = "*";
    std::unique_ptr<FindObject> fo(new FindObject);
    fo->dir = ::opendir(folder.c_str());
    if (!fo->dir) {
        int err = errno;
        SetLastErrorFromErrno(err == ENOENT ? ENOTDIR : err, ErrnoContext::Folder, folder.c_str());
        return INVALID_HANDLE_VALUE;
    }
    fo->folder = folder;
    fo->pattern = pattern;
    // The first match is fetched here, so a handle exists only when there is something to report.
    // Otherwise the unique_ptr destroys the object, which closes the directory.
    if (!nextMatch(fo.get(), data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return RegisterObject(fo.release());
}

BOOL FindNextFileA(HANDLE h, WIN32_FIND_DATAA* data) {
    ObjectRef r = LookupObject(h, ObjectKind::FindFile);
    if (!r) return FALSE;
    if (!nextMatch(r.as<FindObject>(), data)) {
        // The normal end of a search; callers tell it from a real error by this code.
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE h) {
    // Only search handles are closed here; the lookup for ObjectKind::FindFile refuses the others.
    ObjectRef r = LookupObject(h, ObjectKind::FindFile);
    if (!r) return FALSE;
    return CloseObject(h) ? TRUE : FALSE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    std::string path;
    if (!module) {
        char tmp[4096];
        // /proc/self/exe is a link to the running program. readlink adds no terminator, so the
        // length is passed on to assign.
        ssize_t n = ::readlink("/proc/self/exe", tmp, sizeof tmp - 1);
        if (n < 0) {
            SetLastErrorFromErrno(errno);
            return 0;
        }
        path.assign(tmp, static_cast<size_t>(n));
    } else {
        Dl_info info;
        // The handle is taken as an address inside a loaded library, and dladdr finds the file
        // that address came from.
        if (!::dladdr(module, &info) || !info.dli_fname) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        char tmp[4096];
        // The loader may know the library by a relative path or through a link; realpath makes it
        // absolute, and the loader's name serves when that fails.
        path = ::realpath(info.dli_fname, tmp) ? tmp : info.dli_fname;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs room too. A path of 10 characters in a buffer of 10 is cut to 9 and
    // returns 10; a buffer of 11 holds it whole and also returns 10. Only the last error tells the
    // two apart.
    if (path.size() >= size) {
        // Windows truncates, terminates and returns the buffer size.
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
