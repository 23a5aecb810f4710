// Access to audio/video record file N of a record path: its head, its block
// index, its key-frame index and its data blocks, placed as the head says
// (see BlockFileFormat.h). The counts and block numbers of a head may come
// from the card: a table is read or written only when it fits the blocks
// the head gives it, and nothing lands outside the file.
#pragma once

#include "store/AVPReadWrite/AVPReadWrite.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/AVPReadWrite/ReadBlock.h"

#include <cstdint>
#include <memory>
#include <vector>

class CAVReadWrite : public CAVPReadWrite {
public:
    // Record file N of a registered path. On a raw path the device is
    // opened and the path's disk head read: only a head of the right size,
    // magic and version that holds together within the registered region,
    // and an N below its file count, give a file (the last file gets the
    // last-file length). False otherwise, with the file closed.
    bool Open(const GUID* path, uint32_t index, uint32_t mode);
    using CAVPReadWrite::OpenFile;
    // A file of its own, created when missing, taken as 2 GiB long.
    bool OpenFile(const char* name, uint32_t mode);

    // The slice's length on a raw path, else the OS size of the file.
    uint64_t GetFileLen();
    // The length the file was opened with (the slice's, or 2 GiB for a
    // file of its own).
    uint64_t GetOpenedFileLen() const { return m_ullFileLen; }
    // The opened path's text (at most 255 characters), for logs.
    const char* GetPathText() const { return m_szPath; }

    // One block of the configured `BlockSize` at 0; its first 56 bytes.
    bool ReadFileHead(BlockFileHead* out);
    // One block of the head's block size at 0: the head, then zeros. The
    // head declares what the file's other blocks hold, so everything
    // written before it is flushed to the card first; false when that or
    // the write fails.
    [[nodiscard]] bool WriteFileHead(const BlockFileHead& head);
    // Data block n at (n + first data block) x block size.
    [[nodiscard]] bool WriteDataBlock(const BlockFileHead& head, CBlockBuffer& buffer, uint32_t n);
    // Data blocks n, n + 1, ... from the buffers, as one request (see
    // WriteRun); *written counts those that reached the file.
    [[nodiscard]] bool WriteDataBlocks(const BlockFileHead& head, CBlockBuffer* const* buffers, uint32_t count,
                                       uint32_t n, uint32_t* written);
    // Resets the block (data start 0), then reads it whole.
    bool ReadDataBlock(const BlockFileHead& head, CReadBlock& block, uint32_t n);
    // Only the tail of data block n (its last sector is read).
    bool ReadBlockTail(const BlockFileHead& head, uint32_t n, AVBlockTail* out);
    // `entries` holds data blocks used x 16 bytes; nothing is written, and
    // true, when the head counts none.
    [[nodiscard]] bool WriteBlockIndex(const BlockFileHead& head, const GUID* entries);
    // `count` entries (the head's data blocks used when -1); 0 entries, or
    // more than the index blocks hold, is a failure. *out is empty after a
    // failure.
    bool ReadBlockIndex(const BlockFileHead& head, std::vector<GUID>* out, int64_t count = -1);
    [[nodiscard]] bool WriteKeyframeIndex(const BlockFileHead& head, const KeyframeIndexEntry* entries);
    bool ReadKeyframeIndex(const BlockFileHead& head, std::vector<KeyframeIndexEntry>* out);

    void Close();

private:
    // A table of `count` entries in `blocks` blocks from block `start`.
    bool writeIndex(const BlockFileHead& head, uint8_t start, uint8_t blocks, uint64_t count, uint32_t entrySize,
                    const void* entries);
    template <typename Entry>
    bool readIndex(const BlockFileHead& head, uint8_t start, uint8_t blocks, uint64_t count, std::vector<Entry>* out);
    // A buffer of one block of `size` bytes, kept for the next table.
    CBlockBuffer* tableBuffer(uint32_t size);

    char m_szPath[256] = {};
    uint64_t m_ullFileLen = 0;
    std::unique_ptr<CBlockBuffer> m_pTableBuffer;
    std::unique_ptr<CBlockBuffer> m_pTailBuffer;
};
