/*
 * Turns the block numbers a file head gives into byte positions and moves the head, the two index
 * tables and the data blocks between memory and the file. The head is not kept here: the caller
 * passes it to each call that needs the layout, so it must be read or laid out first. Both indexes
 * go through one pair of helpers, which test a table's size against the head and the file length
 * before any transfer. Head and tables share one buffer, whose contents last only until the next
 * of these calls.
 */
#include "store/AVPReadWrite/AVReadWrite.h"

#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// `entries` entries of `entrySize` bytes fit `blocks` blocks of the head,
// and a file of `fileLen` bytes.
bool tableFits(const BlockFileHead& head, uint64_t entries, uint32_t entrySize, uint8_t blocks, uint64_t fileLen) {
    // With 4096-byte blocks, 1000 entries of 16 bytes need 16000 bytes: 4 blocks (16384) hold
    // them, 3 (12288) do not. Zero entries fit even zero blocks.
    const uint64_t bytes = entries * entrySize;
    return head.dwBlockSize != 0 && bytes <= static_cast<uint64_t>(blocks) * head.dwBlockSize && bytes <= fileLen;
}

// The 64-bit block number keeps the product from wrapping: block 5000 of 1 MiB lies at 5242880000,
// past 32 bits.
uint64_t blockPosition(const BlockFileHead& head, uint64_t block) { return block * head.dwBlockSize; }

}  // namespace

bool CAVReadWrite::Open(const GUID* path, uint32_t index, uint32_t mode) {
    // Closing first means a failed open leaves an empty path and length 0, not those of the file
    // before.
    Close();
    std::string text;
    uint64_t length = 0;
    if (!OpenRecordFile(path, index, mode, nullptr, &length, &text)) return false;
    std::snprintf(m_szPath, sizeof m_szPath, "%s", text.c_str());
    m_ullFileLen = length ? length : AVP_DIRECTORY_FILE_LEN;
    return true;
}

bool CAVReadWrite::OpenFile(const char* name, uint32_t mode) {
    Close();
    if (!CAVPReadWrite::OpenFile(name, mode, true)) return false;
    std::snprintf(m_szPath, sizeof m_szPath, "%s", name);
    m_ullFileLen = AVP_DIRECTORY_FILE_LEN;
    // A file of a file system: the smallest unit its unbuffered writes take.
    SetSectorSize(512);
    return true;
}

void CAVReadWrite::Close() {
    CAVPReadWrite::Close();
    m_szPath[0] = '\0';
    m_ullFileLen = 0;
}

uint64_t CAVReadWrite::GetFileLen() {
    if (GetBase() != 0) return m_ullFileLen;
    const int64_t size = GetOSFileSize();
    // A failed or empty size becomes 0, which makes tableFits refuse every table that has entries.
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

CBlockBuffer* CAVReadWrite::tableBuffer(uint32_t size) {
    // A change of size frees the old buffer, so a pointer from an earlier call must not be kept.
    if (!m_pTableBuffer || m_pTableBuffer->GetSize() != size) m_pTableBuffer.reset(new CBlockBuffer(size));
    return m_pTableBuffer->GetBuffer() ? m_pTableBuffer.get() : nullptr;
}

bool CAVReadWrite::ReadFileHead(BlockFileHead* out) {
    // The block size comes from the configuration because the head that would state it is not read
    // yet. The bytes are copied unchecked; validating them is the caller's part.
    CBlockBuffer* buffer = tableBuffer(CAVPParameter::GetInstance().GetBlockSize());
    if (!out || !buffer || !Seek(0) || !Read(*buffer)) return false;
    std::memcpy(out, buffer->GetBuffer(), sizeof *out);
    return true;
}

bool CAVReadWrite::WriteFileHead(const BlockFileHead& head) {
    if (head.dwBlockSize < sizeof head) return false;
    CBlockBuffer* buffer = tableBuffer(head.dwBlockSize);
    return buffer && Flush() && WriteTableBlocks(0, &head, sizeof head, *buffer);
}

bool CAVReadWrite::WriteDataBlock(const BlockFileHead& head, CBlockBuffer& buffer, uint32_t n) {
    if (buffer.GetSize() != head.dwBlockSize) return false;
    return Seek(blockPosition(head, static_cast<uint64_t>(n) + head.byFirstDataBlock)) && Write(buffer);
}

bool CAVReadWrite::WriteDataBlocks(const BlockFileHead& head, CBlockBuffer* const* buffers, uint32_t count,
                                   uint32_t n, uint32_t* written) {
    *written = 0;
    // All sizes are checked before the seek, so one wrong buffer means nothing is written.
    for (uint32_t i = 0; i < count; ++i)
        if (buffers[i]->GetSize() != head.dwBlockSize) return false;
    return Seek(blockPosition(head, static_cast<uint64_t>(n) + head.byFirstDataBlock)) &&
           WriteRun(buffers, count, written);
}

bool CAVReadWrite::ReadDataBlock(const BlockFileHead& head, CReadBlock& block, uint32_t n) {
    block.Reset();
    if (block.GetSize() != head.dwBlockSize) return false;
    return Seek(blockPosition(head, static_cast<uint64_t>(n) + head.byFirstDataBlock)) && Read(block);
}

bool CAVReadWrite::ReadBlockTail(const BlockFileHead& head, uint32_t n, AVBlockTail* out) {
    constexpr uint32_t kSector = 512;
    if (!out || head.dwBlockSize < kSector) return false;
    if (!m_pTailBuffer) m_pTailBuffer.reset(new CBlockBuffer(kSector));
    if (!m_pTailBuffer->GetBuffer()) return false;
    // This is where the next block starts. With 4096-byte blocks and first data block 1, block 0
    // ends at 8192 and the sector read starts at 7680.
    const uint64_t end = blockPosition(head, static_cast<uint64_t>(n) + head.byFirstDataBlock + 1);
    if (!Seek(end - kSector) || !Read(*m_pTailBuffer)) return false;
    std::memcpy(out, m_pTailBuffer->GetBuffer() + kSector - AV_BLOCK_TAIL_LEN, sizeof *out);
    return true;
}

bool CAVReadWrite::writeIndex(const BlockFileHead& head, uint8_t start, uint8_t blocks, uint64_t count,
                              uint32_t entrySize, const void* entries) {
    if (!tableFits(head, count, entrySize, blocks, GetFileLen())) return false;
    CBlockBuffer* buffer = tableBuffer(head.dwBlockSize);
    return buffer && WriteTableBlocks(start, entries, count * entrySize, *buffer);
}

template <typename Entry>
bool CAVReadWrite::readIndex(const BlockFileHead& head, uint8_t start, uint8_t blocks, uint64_t count,
                             std::vector<Entry>* out) {
    if (!out) return false;
    out->clear();
    // Unlike writeIndex, an empty table fails here. The fit is tested before the resize because a
    // damaged head's count would otherwise size the vector.
    if (count == 0 || !tableFits(head, count, sizeof(Entry), blocks, GetFileLen())) return false;
    CBlockBuffer* buffer = tableBuffer(head.dwBlockSize);
    out->resize(count);
    if (!buffer || !ReadTable(blockPosition(head, start), out->data(), count * sizeof(Entry), *buffer)) {
        out->clear();
        return false;
    }
    return true;
}

bool CAVReadWrite::WriteBlockIndex(const BlockFileHead& head, const GUID* entries) {
    return writeIndex(head, head.byBlockIndexStart, head.byBlockIndexBlocks, head.wDataBlocksUsed,
                      BLOCK_INDEX_ENTRY_SIZE, entries);
}

bool CAVReadWrite::ReadBlockIndex(const BlockFileHead& head, std::vector<GUID>* out, int64_t count) {
    // Any negative count means the head's own. An explicit one can reach entries past the used
    // blocks, as CAVWriteFrame::prepare needs to recover bad-block marks.
    const uint64_t entries = count < 0 ? head.wDataBlocksUsed : static_cast<uint64_t>(count);
    return readIndex(head, head.byBlockIndexStart, head.byBlockIndexBlocks, entries, out);
}

bool CAVReadWrite::WriteKeyframeIndex(const BlockFileHead& head, const KeyframeIndexEntry* entries) {
    return writeIndex(head, head.byKeyframeIndexStart, head.byKeyframeBlocks, head.dwKeyframesUsed, KEYFRAME_ENTRY_SIZE,
                      entries);
}

bool CAVReadWrite::ReadKeyframeIndex(const BlockFileHead& head, std::vector<KeyframeIndexEntry>* out) {
    // A head that counts no key frames also gives false, so false alone does not prove a read
    // error.
    return readIndex(head, head.byKeyframeIndexStart, head.byKeyframeBlocks, head.dwKeyframesUsed, out);
}
