/*
 * Translates the open flags into CreateFileA arguments and runs reads, writes and seeks on the
 * handle that comes back. INVALID_HANDLE_VALUE marks the closed state. Reading, writing, flushing
 * and sizing check for it first, while Seek and Rewind pass the handle on and report the system's
 * refusal. Transfers start at the handle's current position, which the seeks move.
 */
#include "common/os/osfile.h"

#include "platform/win/windows.h"

namespace {

// Creation mode from the flag bits, the highest set bit winning; 0 (which
// the system refuses) when none is set.
DWORD creationFromFlags(uint32_t flags) {
    // Later tests overwrite earlier ones: OSFILE_CREATE_NEW with OSFILE_OPEN_ALWAYS (0x120) ends
    // as OPEN_ALWAYS.
    DWORD creation = 0;
    if (flags & OSFILE_CREATE_NEW) creation = CREATE_NEW;
    if (flags & OSFILE_CREATE_ALWAYS) creation = CREATE_ALWAYS;
    if (flags & OSFILE_OPEN_EXISTING) creation = OPEN_EXISTING;
    if (flags & OSFILE_OPEN_ALWAYS) creation = OPEN_ALWAYS;
    if (flags & OSFILE_TRUNCATE_EXISTING) creation = TRUNCATE_EXISTING;
    return creation;
}

}  // namespace

bool COSFile::Open(const char* path, uint32_t flags) {
    DWORD access = 0;
    if (flags & OSFILE_READ) access |= GENERIC_READ;
    if (flags & OSFILE_WRITE) access |= GENERIC_WRITE;
    DWORD share = 0;
    if (flags & OSFILE_SHARE_READ) share |= FILE_SHARE_READ;
    if (flags & OSFILE_SHARE_WRITE) share |= FILE_SHARE_WRITE;
    if (flags & OSFILE_SHARE_DELETE) share |= FILE_SHARE_DELETE;
    // The normal attribute stands for no special mode; delete-on-close can be added to either
    // choice.
    DWORD attributes = (flags & OSFILE_NO_BUFFERING) ? FILE_FLAG_NO_BUFFERING : FILE_ATTRIBUTE_NORMAL;
    if (flags & OSFILE_DELETE_ON_CLOSE) attributes |= FILE_FLAG_DELETE_ON_CLOSE;
    m_handle = CreateFileA(path, access, share, nullptr, creationFromFlags(flags), attributes, nullptr);
    return m_handle != INVALID_HANDLE_VALUE;
}

bool COSFile::IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

bool COSFile::Write(const void* data, uint32_t size) {
    // No system call is made on a closed object, so the last error stays as an earlier call left
    // it.
    if (!IsOpen()) return false;
    DWORD written = 0;
    if (!WriteFile(m_handle, data, size, &written, nullptr)) return false;
    if (written != size) {
        // Part of the data did not reach the file: the block is lost, which
        // the writer must hear about as a full disk, not as success.
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    return true;
}

bool COSFile::WriteRun(const void* const* buffers, uint32_t count, uint32_t size, uint32_t* written) {
    DWORD whole = 0;
    // On a closed file the request is not made and whole stays 0, so *written is set to 0 even
    // then.
    const bool ok = IsOpen() && platform::WriteFileRun(m_handle, buffers, count, size, &whole);
    if (written) *written = whole;
    return ok;
}

bool COSFile::Read(void* buffer, uint32_t size, uint32_t* bytesRead) {
    if (!IsOpen()) return false;
    DWORD got = 0;
    if (!ReadFile(m_handle, buffer, size, &got, nullptr)) return false;
    if (bytesRead) *bytesRead = got;
    return true;
}

bool COSFile::Flush() { return IsOpen() && FlushFileBuffers(m_handle); }

int64_t COSFile::GetSize() {
    if (!IsOpen()) return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_handle, &size)) return 0;
    return size.QuadPart;
}

int64_t COSFile::Seek(int64_t offset, int32_t origin) {
    DWORD method;
    switch (origin) {
    case OSFILE_BEGIN: method = FILE_BEGIN; break;
    case OSFILE_CURRENT: method = FILE_CURRENT; break;
    case OSFILE_END: method = FILE_END; break;
    // Refused without a system call, so the error code is set here to give the caller a reason.
    default: SetLastError(ERROR_INVALID_PARAMETER); return -1;
    }
    LARGE_INTEGER distance;
    // The offset is signed: -512 from OSFILE_END in a 4096-byte file gives position 3584.
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(m_handle, distance, &position, method)) return -1;
    return position.QuadPart;
}

bool COSFile::SeekEx(int64_t offset, int64_t* newPosition, int32_t origin) {
    int64_t position = Seek(offset, origin);
    // Stored on failure too, then as -1.
    if (newPosition) *newPosition = position;
    return position != -1;
}

int64_t COSFile::SeekToEnd() { return Seek(0, OSFILE_END); }

uint32_t COSFile::Rewind() { return SetFilePointer(m_handle, 0, nullptr, FILE_BEGIN); }

void COSFile::Close() {
    if (IsOpen()) CloseHandle(m_handle);
    // Makes IsOpen false, so a second Close does nothing and cannot hit a handle value the system
    // has since given to another object.
    m_handle = INVALID_HANDLE_VALUE;
}
