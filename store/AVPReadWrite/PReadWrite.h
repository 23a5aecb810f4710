// Access to the single picture file of a picture path: its head, its block
// owner table and its data blocks, placed by the head (PictureFileHead.h).
// The picture store gives these operations their meaning. The head, owner
// table and index go as whole blocks, or, for the writer that tracks them
// (CAVPReadWrite::TrackTables), as the sectors that changed.
#pragma once

#include "store/AVPReadWrite/AVPReadWrite.h"
#include "store/AVPReadWrite/PictureFileHead.h"

#include <cstdint>
#include <vector>

class CPReadWrite : public CAVPReadWrite {
public:
    // On a raw path the device from the path's start offset for the path's
    // capacity; in the directory layout PictureData.dat in the path's
    // StorageData folder. False for any other layout or an unregistered
    // path.
    bool Open(const GUID* path, uint32_t mode);
    // A device or file, from *offset for *capacity bytes (the picture-path
    // check works on a region that is not registered).
    bool OpenRaw(const char* name, uint32_t mode, const int64_t* offset, const int64_t* capacity);
    uint64_t GetFileLen() const { return m_ullFileLen; }

    // One picture block at 0; its first 48 bytes.
    bool ReadFileHead(PictureFileHead* out);
    // One block of the head's block size at 0: the head, then zeros.
    [[nodiscard]] bool WriteFileHead(const PictureFileHead& head);
    // Data block n at (n + first data block) x block size; the buffer's
    // whole size.
    [[nodiscard]] bool WriteBlock(const PictureFileHead& head, CBlockBuffer& block, uint32_t n);
    bool ReadBlock(const PictureFileHead& head, CBlockBuffer& block, uint32_t n);
    // The owner table: one 16-byte entry per data block from the owner
    // table's first block; it must end before the first data block.
    [[nodiscard]] bool WriteOwnerTable(const PictureFileHead& head, const void* entries);
    bool ReadOwnerTable(const PictureFileHead& head, std::vector<uint8_t>* out);
    // The index: the head's `dwNumber` entries of its index entry size from
    // the index's first block; it must end before the first data block.
    // Nothing is read (false) or written (true) for 0 entries.
    bool WriteIndex(const PictureFileHead& head, const void* entries);
    bool ReadIndex(const PictureFileHead& head, std::vector<uint8_t>* out);

    void Close();

private:
    // [start, start + bytes) ends before the first data block and the
    // file's end.
    bool tableFits(const PictureFileHead& head, uint64_t start, uint64_t bytes) const;
    // `bytes` bytes from block `firstBlock` on, in whole blocks (the last
    // one zero-padded when written; tracked, only the sectors that changed);
    // a read of 0 bytes fails.
    bool writeSection(const PictureFileHead& head, uint8_t firstBlock, uint64_t bytes, const void* entries);
    bool readSection(const PictureFileHead& head, uint8_t firstBlock, uint64_t bytes, std::vector<uint8_t>* out);

    uint64_t m_ullFileLen = 0;
};
