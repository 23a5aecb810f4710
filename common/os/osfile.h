// The portable file class: one system file handle behind a small set of open
// flags. The store reads and writes its block files and the raw card through
// it, unbuffered, and reads the reason of a failure with GetErrorCode right
// after the failed call.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

// Open flags of COSFile::Open, combined freely.
constexpr uint32_t OSFILE_READ = 0x1;
constexpr uint32_t OSFILE_WRITE = 0x2;
constexpr uint32_t OSFILE_SHARE_READ = 0x4;
constexpr uint32_t OSFILE_SHARE_WRITE = 0x8;
constexpr uint32_t OSFILE_SHARE_DELETE = 0x10;
// Creation: the highest of these bits that is set decides; with none of them
// the open fails.
constexpr uint32_t OSFILE_CREATE_NEW = 0x20;         // fails when the file exists
constexpr uint32_t OSFILE_CREATE_ALWAYS = 0x40;      // truncates an existing file
constexpr uint32_t OSFILE_OPEN_EXISTING = 0x80;
constexpr uint32_t OSFILE_OPEN_ALWAYS = 0x100;       // creates a missing file
constexpr uint32_t OSFILE_TRUNCATE_EXISTING = 0x200;
constexpr uint32_t OSFILE_DELETE_ON_CLOSE = 0x400;
// Offsets, sizes and buffer addresses must then be multiples of the sector
// size; AllocPages gives suitable buffers.
constexpr uint32_t OSFILE_NO_BUFFERING = 0x800;

// Seek origins.
constexpr int32_t OSFILE_BEGIN = 0;
constexpr int32_t OSFILE_CURRENT = 1;
constexpr int32_t OSFILE_END = 2;

// A plain handle holder: the destructor does not close, so every owner
// calls Close itself (copies share the handle; only one may close it).
class COSFile {
public:
    COSFile() = default;

    // Does not close a handle already held; callers close first. On failure
    // the object stays closed.
    bool Open(const char* path, uint32_t flags);
    bool IsOpen() const;
    // Writes all `size` bytes or fails: a short write is a failure (a full
    // disk reports ERROR_DISK_FULL), never success.
    [[nodiscard]] bool Write(const void* data, uint32_t size);
    // `count` buffers of `size` bytes, one after the other from the
    // position, as one request: all or fail, like Write. *written (when
    // given) counts the whole buffers that reached the file, also after a
    // failure; the position is past them.
    [[nodiscard]] bool WriteRun(const void* const* buffers, uint32_t count, uint32_t size, uint32_t* written);
    // On success stores the count read (less than size at the end of the
    // file, 0 there); on failure *bytesRead is left as it was.
    bool Read(void* buffer, uint32_t size, uint32_t* bytesRead);
    // What was written reaches the medium (the system's and the device's
    // caches are flushed); false when it could not be.
    [[nodiscard]] bool Flush();
    // 0 when closed or when the size cannot be had (a raw device).
    int64_t GetSize();
    // Origins OSFILE_BEGIN, OSFILE_CURRENT, OSFILE_END; the new position,
    // or -1 (position unchanged) for a failed call or any other origin.
    int64_t Seek(int64_t offset, int32_t origin);
    // Seek; stores its result when newPosition is given; false on -1.
    bool SeekEx(int64_t offset, int64_t* newPosition, int32_t origin);
    int64_t SeekToEnd();
    // Back to offset 0; the low word of the new position (0), or
    // 0xFFFFFFFF when the call fails.
    uint32_t Rewind();
    void Close();

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};
