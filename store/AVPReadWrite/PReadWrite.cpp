/*
 * Opens a picture file on a device region or in a directory and moves its head, tables and data
 * blocks between memory and storage. Callers open first, then read or build a head, and pass that
 * head to the other calls, which compute positions from it. The object keeps no copy of the head,
 * so the same one must be used throughout. Owner table and index share one pair of section
 * routines, which check the head's figures against the data area and the file length before any
 * transfer.
 */
#include "store/AVPReadWrite/PReadWrite.h"

#include "store/StoragePath/StoragePathRegistry.h"

#include <cstdio>
#include <cstring>

bool CPReadWrite::Open(const GUID* path, uint32_t mode) {
    // Closing first sets the file length to 0, and only a successful open sets it again. After a
    // failed open tableFits therefore refuses any section that has bytes.
    Close();
    if (!path) return false;
    const CStoragePathInfo info(path);
    if (info.IsNotFound() || info.GetPath()[0] == '\0') return false;
    if (info.IsHardDisk()) {
        if (!CAVPReadWrite::OpenFile(info.GetPath(), mode, false)) return false;
        // The slice confines the access to the path's own part of the device, so the offsets used
        // below count from the path's start and not from the device's.
        SetSlice(info.GetStartOffset(), info.GetCapacity());
        m_ullFileLen = info.GetCapacity();
        // Unbuffered writes go by the device's sectors: the path's.
        SetSectorSize(info.GetSectorSize());
        return true;
    }
    if (info.IsDirectory()) {
        char name[512];
        std::snprintf(name, sizeof name, "%s%s%c%s.dat", info.GetPath(), "StorageData", '/', "PictureData");
        if (!CAVPReadWrite::OpenFile(name, mode, true)) return false;
        m_ullFileLen = AVP_DIRECTORY_FILE_LEN;
        // A file of a file system: the smallest unit its unbuffered writes
        // take.
        SetSectorSize(512);
        return true;
    }
    return false;
}

bool CPReadWrite::OpenRaw(const char* name, uint32_t mode, const int64_t* offset, const int64_t* capacity) {
    Close();
    // The signed values are checked before the casts below, since a negative one would turn into a
    // huge unsigned offset or length.
    if (!offset || !capacity || *offset < 0 || *capacity <= 0) return false;
    if (!CAVPReadWrite::OpenFile(name, mode, false)) return false;
    SetSlice(static_cast<uint64_t>(*offset), static_cast<uint64_t>(*capacity));
    m_ullFileLen = static_cast<uint64_t>(*capacity);
    return true;
}

void CPReadWrite::Close() {
    CAVPReadWrite::Close();
    m_ullFileLen = 0;
}

bool CPReadWrite::ReadFileHead(PictureFileHead* out) {
    CBlockBuffer buffer(PICTURE_HEAD_READ_LEN);
    // Reads the full picture block though only 48 bytes are kept. The head is not checked here:
    // magic, version and sizes are the caller's to judge.
    if (!out || !Seek(0) || !Read(buffer)) return false;
    std::memcpy(out, buffer.GetBuffer(), sizeof *out);
    return true;
}

bool CPReadWrite::WriteFileHead(const PictureFileHead& head) {
    // The head must fit in one block of the size it names itself; this also refuses a block size
    // of 0.
    if (head.dwBlockSize < sizeof head) return false;
    CBlockBuffer buffer(head.dwBlockSize);
    return buffer.GetBuffer() && WriteTableBlocks(0, &head, sizeof head, buffer);
}

bool CPReadWrite::WriteBlock(const PictureFileHead& head, CBlockBuffer& block, uint32_t n) {
    // Widened before the sum and product, as both can pass 32 bits. With first data block 5 and
    // block size 0x20000, block 3 lies at 8 x 131072 = 1048576. Neither n nor the buffer's size is
    // compared with the head, so the caller must keep n below the data block count.
    return Seek((static_cast<uint64_t>(n) + head.wFirstDataBlock) * head.dwBlockSize) && Write(block);
}

bool CPReadWrite::ReadBlock(const PictureFileHead& head, CBlockBuffer& block, uint32_t n) {
    return Seek((static_cast<uint64_t>(n) + head.wFirstDataBlock) * head.dwBlockSize) && Read(block);
}

// The sums cannot wrap: the start is an 8-bit block number times a 32-bit size, and the byte
// counts are products of a 32-bit count and a small entry size. The first limit keeps a table from
// running into picture data, the second from passing the end of the file.
bool CPReadWrite::tableFits(const PictureFileHead& head, uint64_t start, uint64_t bytes) const {
    const uint64_t end = start + bytes;
    return head.dwBlockSize != 0 && end <= static_cast<uint64_t>(head.wFirstDataBlock) * head.dwBlockSize &&
           end <= m_ullFileLen;
}

bool CPReadWrite::writeSection(const PictureFileHead& head, uint8_t firstBlock, uint64_t bytes, const void* entries) {
    const uint64_t start = static_cast<uint64_t>(firstBlock) * head.dwBlockSize;
    if (!tableFits(head, start, bytes)) return false;
    CBlockBuffer buffer(head.dwBlockSize);
    return buffer.GetBuffer() && WriteTableBlocks(firstBlock, entries, bytes, buffer);
}

// On every failure a non-null `out` is left empty, so half-read entries never reach the caller.
bool CPReadWrite::readSection(const PictureFileHead& head, uint8_t firstBlock, uint64_t bytes,
                              std::vector<uint8_t>* out) {
    if (!out) return false;
    out->clear();
    const uint64_t start = static_cast<uint64_t>(firstBlock) * head.dwBlockSize;
    // Checked before the resize, so that a count from a damaged head cannot ask for more memory
    // than the table area could fill.
    if (bytes == 0 || !tableFits(head, start, bytes)) return false;
    CBlockBuffer buffer(head.dwBlockSize);
    out->resize(bytes);
    if (!buffer.GetBuffer() || !ReadTable(start, out->data(), bytes, buffer)) {
        out->clear();
        return false;
    }
    return true;
}

bool CPReadWrite::WriteOwnerTable(const PictureFileHead& head, const void* entries) {
    return writeSection(head, head.byOwnerFirstBlock,
                        static_cast<uint64_t>(head.dwDataBlocks) * PICTURE_OWNER_ENTRY_SIZE, entries);
}

bool CPReadWrite::ReadOwnerTable(const PictureFileHead& head, std::vector<uint8_t>* out) {
    return readSection(head, head.byOwnerFirstBlock,
                       static_cast<uint64_t>(head.dwDataBlocks) * PICTURE_OWNER_ENTRY_SIZE, out);
}

bool CPReadWrite::WriteIndex(const PictureFileHead& head, const void* entries) {
    const uint64_t bytes = static_cast<uint64_t>(head.dwNumber) * head.byIndexEntrySize;
    // An empty index succeeds without touching storage, while ReadIndex reports false for the same
    // head; callers must not take that false for a read error when dwNumber is 0.
    return bytes == 0 || writeSection(head, head.byIndexFirstBlock, bytes, entries);
}

bool CPReadWrite::ReadIndex(const PictureFileHead& head, std::vector<uint8_t>* out) {
    return readSection(head, head.byIndexFirstBlock, static_cast<uint64_t>(head.dwNumber) * head.byIndexEntrySize,
                       out);
}
