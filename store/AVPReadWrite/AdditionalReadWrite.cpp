/*
 * Writes and reads the head block, index section and block-info section of a snapshot record file,
 * at offsets taken from the AdditionalFileHead the caller passes with the section calls. Each
 * section call first measures the room between two neighbouring head offsets and goes on to the
 * base class's table access when the entries fit. Writes that start on a block boundary go out by
 * block number, which is what lets the base class track them once Open has turned tracking on. The
 * layout is not kept between calls; the class itself adds just the file length, set by Open and
 * cleared by Close.
 */
#include "store/AVPReadWrite/AdditionalReadWrite.h"

#include "store/Common/StoreOutput.h"

#include <string>

namespace {

constexpr const char* kSource = "AVPReadWrite\\AdditionalReadWrite";
constexpr const char* kTableSource = "avpreadwrite\\AVPReadWrite";

// Reports and returns, so a caller that must stop has to return false itself.
void assertAt(const char* source, uint32_t line) { StoreOutput(StoreOutputLevel::Abnormal, source, line, "ASSERT"); }

// Bytes from `from` to `to`, 0 when the offsets are the wrong way round.
uint64_t sectionLen(uint32_t from, uint32_t to) { return to > from ? to - from : 0; }

}  // namespace

bool CAdditionalReadWrite::Open(const GUID* path, uint32_t index, uint32_t mode) {
    // Drops the previous file and its length before the new opening is tried, so one object can
    // serve file after file.
    Close();
    std::string text;
    // (The record file's opening gives the handle the path's sector size.)
    if (!OpenRecordFile(path, index, mode, kSource, &m_ullFileLen, &text)) return false;
    if (mode & AVP_MODE_WRITE) TrackTables(true);
    return true;
}

bool CAdditionalReadWrite::WriteHeadBlock(const void* bytes, uint32_t n, uint32_t blockSize) {
    // More than one block would run on into block 1; exactly `blockSize` bytes still pass.
    if (n > blockSize) return false;
    CBlockBuffer buffer(blockSize);
    return buffer.GetBuffer() && WriteTableBlocks(0, bytes, n, buffer);
}

// `unit` must not be 0, because it divides the offset. With a unit of 4096, offset 8192 is written
// as block 2, while 8704 leaves a remainder of 512 and takes the plain write.
bool CAdditionalReadWrite::writeSection(uint32_t offset, uint32_t unit, const void* entries, uint64_t bytes) {
    CBlockBuffer buffer(unit);
    if (!buffer.GetBuffer()) return false;
    if (offset % unit == 0) return WriteTableBlocks(offset / unit, entries, bytes, buffer);
    // Off the blocks (no layout the store makes): whole, untracked.
    return WriteTable(offset, entries, bytes, buffer);
}

void CAdditionalReadWrite::Close() {
    CAVPReadWrite::Close();
    m_ullFileLen = 0;
}

// `sizeLine` is the number reported with a wrong entry size; it tells the write (81) from the read
// (91).
bool CAdditionalReadWrite::indexSectionFits(const AdditionalFileHead& layout, uint32_t count, uint32_t sizeLine) {
    // A wrong entry size or a section over two blocks is reported but not refused, since the sums
    // here use the constant 32 and not the head's value.
    if (layout.dwIndexEntrySize != ADDITIONAL_INDEX_ENTRY_SIZE) assertAt(kSource, sizeLine);
    const uint64_t section = sectionLen(layout.dwIndexOffset, layout.dwBlockInfoOffset);
    if (section > 2ull * layout.dwBlockSize) assertAt(kSource, 95);
    // Offsets 4096 and 8192 leave 4096 bytes, room for 128 entries; 129 would need 4128 and are
    // refused. Offsets the wrong way round leave 0, which refuses any count above 0.
    if (section < static_cast<uint64_t>(count) * ADDITIONAL_INDEX_ENTRY_SIZE) {
        assertAt(kSource, 94);
        return false;
    }
    return true;
}

bool CAdditionalReadWrite::blockInfoSectionFits(const AdditionalFileHead& layout, uint32_t count) {
    const uint64_t section = sectionLen(layout.dwBlockInfoOffset, layout.dwDataOffset);
    if (section > layout.dwBlockSize) assertAt(kSource, 117);
    // The product is taken in 64 bits so that a large count cannot wrap and seem to fit.
    if (section < static_cast<uint64_t>(count) * ADDITIONAL_BLOCK_INFO_SIZE) {
        assertAt(kSource, 116);
        return false;
    }
    return true;
}

bool CAdditionalReadWrite::readEntries(uint64_t position, std::vector<uint8_t>* out, uint32_t count, uint32_t entrySize,
                                       CBlockBuffer& buffer) {
    if (!out) return false;
    // Leftover bytes are reported, then replaced by the assign below.
    if (!out->empty()) assertAt(kTableSource, 181);
    if (count == 0) {
        assertAt(kTableSource, 182);
        return false;
    }
    out->assign(static_cast<uint64_t>(count) * entrySize, 0);
    if (!ReadTable(position, out->data(), out->size(), buffer)) {
        // Emptied so that the caller cannot take the zeros, or a partly filled result, for
        // entries.
        out->clear();
        return false;
    }
    return true;
}

bool CAdditionalReadWrite::WriteIndexSection(const AdditionalFileHead& layout, const void* entries, uint32_t count) {
    if (!indexSectionFits(layout, count, 81) || layout.dwBlockSize == 0) return false;
    return writeSection(layout.dwIndexOffset, layout.dwBlockSize, entries,
                        static_cast<uint64_t>(count) * ADDITIONAL_INDEX_ENTRY_SIZE);
}

bool CAdditionalReadWrite::ReadIndexSection(const AdditionalFileHead& layout, std::vector<uint8_t>* out, uint32_t count,
                                            CBlockBuffer& buffer) {
    if (!indexSectionFits(layout, count, 91)) return false;
    return readEntries(layout.dwIndexOffset, out, count, ADDITIONAL_INDEX_ENTRY_SIZE, buffer);
}

bool CAdditionalReadWrite::WriteBlockInfoSection(const AdditionalFileHead& layout, const void* entries,
                                                 uint32_t count) {
    if (!blockInfoSectionFits(layout, count)) return false;
    const uint64_t section = sectionLen(layout.dwBlockInfoOffset, layout.dwDataOffset);
    const uint64_t bytes = static_cast<uint64_t>(count) * ADDITIONAL_BLOCK_INFO_SIZE;
    // A section of one block is tracked with the head and index blocks;
    // any other goes whole through one buffer exactly as long as it.
    if (section == layout.dwBlockSize) return writeSection(layout.dwBlockInfoOffset, layout.dwBlockSize, entries, bytes);
    // The cast loses nothing, as the section is a difference of two 32-bit offsets, and the check
    // above has made sure that `bytes` fits the buffer.
    CBlockBuffer buffer(static_cast<uint32_t>(section));
    return WriteTable(layout.dwBlockInfoOffset, entries, bytes, buffer);
}

bool CAdditionalReadWrite::ReadBlockInfoSection(const AdditionalFileHead& layout, std::vector<uint8_t>* out,
                                                uint32_t count, CBlockBuffer& buffer) {
    if (!blockInfoSectionFits(layout, count)) return false;
    return readEntries(layout.dwBlockInfoOffset, out, count, ADDITIONAL_BLOCK_INFO_SIZE, buffer);
}
