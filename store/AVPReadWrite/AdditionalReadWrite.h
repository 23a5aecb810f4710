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
    // the path has none of the known layouts.
    bool Open(const GUID* path, uint32_t index, uint32_t mode);
    uint64_t GetFileLen() const { return m_ullFileLen; }

    // `count` 32-byte entries at the index-section offset, through buffers
    // of the head's block length.
    [[nodiscard]] bool WriteIndexSection(const AdditionalFileHead& layout, const void* entries, uint32_t count);
    // Through the caller's buffer; *out must be empty on entry.
    bool ReadIndexSection(const AdditionalFileHead& layout, std::vector<uint8_t>* out, uint32_t count,
                          CBlockBuffer& buffer);
    // `count` 24-byte entries at the block-info offset, through one buffer
    // exactly as long as the section.
    [[nodiscard]] bool WriteBlockInfoSection(const AdditionalFileHead& layout, const void* entries, uint32_t count);
    bool ReadBlockInfoSection(const AdditionalFileHead& layout, std::vector<uint8_t>* out, uint32_t count,
                              CBlockBuffer& buffer);

    void Close();

private:
    bool indexSectionFits(const AdditionalFileHead& layout, uint32_t count, uint32_t sizeLine);
    bool blockInfoSectionFits(const AdditionalFileHead& layout, uint32_t count);
    bool readEntries(uint64_t position, std::vector<uint8_t>* out, uint32_t count, uint32_t entrySize,
                     CBlockBuffer& buffer);

    uint64_t m_ullFileLen = 0;
};
