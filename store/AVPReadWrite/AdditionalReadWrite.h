// Access to additional-information (snapshot) record file N of a record
// path: its index section of 32-byte entries, its block-info section of
// 24-byte entries and its blocks, placed by the file's head
// (AdditionalFileHead.h). The snapshot store gives the entries their
// meaning; here they are bytes.
//
// Conditions that the snapshot store should never let happen are reported
// as assertions; a section too short for the entries also refuses the
// read or write, which would otherwise run past the section (and, for the
// block-info section, past its buffer).
#pragma once

#include "store/AVPReadWrite/AVPReadWrite.h"

#include <cstdint>
#include <vector>

class CAdditionalReadWrite : public CAVPReadWrite {
public:
    // As CAVReadWrite::Open; asserts when the disk head has no files, or
    // the path has none of the known layouts. A handle that may write
    // tracks its head and table writes (CAVPReadWrite::TrackTables): the
    // store flushes the writing file's head, index and block info again
    // and again while it fills, and each flush then puts on the card only
    // the sectors that changed since the card took them.
    bool Open(const GUID* path, uint32_t index, uint32_t mode);
    uint64_t GetFileLen() const { return m_ullFileLen; }

    // The head block (block 0, `blockSize` long): `n` bytes (the head, its
    // private header behind it), then zeros.
    [[nodiscard]] bool WriteHeadBlock(const void* bytes, uint32_t n, uint32_t blockSize);
    // Whether the card holds the head block as those bytes (tracked).
    bool CardHoldsHeadBlock(const void* bytes, uint32_t n, uint32_t blockSize) const {
        return CardHoldsTableBlock(0, bytes, n, blockSize);
    }

    // `count` 32-byte entries at the index-section offset, through buffers
    // of the head's block length.
    [[nodiscard]] bool WriteIndexSection(const AdditionalFileHead& layout, const void* entries, uint32_t count);
    // Through the caller's buffer; *out must be empty on entry.
    bool ReadIndexSection(const AdditionalFileHead& layout, std::vector<uint8_t>* out, uint32_t count,
                          CBlockBuffer& buffer);
    // `count` 24-byte entries at the block-info offset, zeros to the
    // section's end.
    [[nodiscard]] bool WriteBlockInfoSection(const AdditionalFileHead& layout, const void* entries, uint32_t count);
    bool ReadBlockInfoSection(const AdditionalFileHead& layout, std::vector<uint8_t>* out, uint32_t count,
                              CBlockBuffer& buffer);

    void Close();

private:
    bool indexSectionFits(const AdditionalFileHead& layout, uint32_t count, uint32_t sizeLine);
    bool blockInfoSectionFits(const AdditionalFileHead& layout, uint32_t count);
    // `bytes` of entries from `offset`, zero-padded to whole `unit`s:
    // tracked by blocks where the section starts on one.
    bool writeSection(uint32_t offset, uint32_t unit, const void* entries, uint64_t bytes);
    bool readEntries(uint64_t position, std::vector<uint8_t>* out, uint32_t count, uint32_t entrySize,
                     CBlockBuffer& buffer);

    uint64_t m_ullFileLen = 0;
};
