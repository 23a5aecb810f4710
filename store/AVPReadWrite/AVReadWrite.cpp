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
    const uint64_t bytes = entries * entrySize;
    return head.dwBlockSize != 0 && bytes <= static_cast<uint64_t>(blocks) * head.dwBlockSize && bytes <= fileLen;
}

uint64_t blockPosition(const BlockFileHead& head, uint64_t block) { return block * head.dwBlockSize; }

bool allZero(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Whether [from, until) differs between two images of a block: `a` (an
// bytes, then zeros) and `b` (bn bytes, then zeros).
bool rangeDiffers(const uint8_t* a, size_t an, const uint8_t* b, size_t bn, size_t from, size_t until) {
    const size_t aEnd = std::max(from, std::min(until, an)), bEnd = std::max(from, std::min(until, bn));
    const size_t common = std::min(aEnd, bEnd);
    if (common > from && std::memcmp(a + from, b + from, common - from) != 0) return true;
    return !allZero(a + common, aEnd - common) || !allZero(b + common, bEnd - common);
}

}  // namespace

bool CAVReadWrite::Open(const GUID* path, uint32_t index, uint32_t mode) {
    Close();
    std::string text;
    uint64_t length = 0;
    if (!OpenRecordFile(path, index, mode, nullptr, &length, &text)) return false;
    std::snprintf(m_szPath, sizeof m_szPath, "%s", text.c_str());
    m_ullFileLen = length ? length : AVP_DIRECTORY_FILE_LEN;
    // Unbuffered writes go by the device's sectors: the path's, as its
    // disk head and logs use it.
    m_dwSectorSize = CStoragePathInfo(path).GetSectorSize();
    return true;
}

bool CAVReadWrite::OpenFile(const char* name, uint32_t mode) {
    Close();
    if (!CAVPReadWrite::OpenFile(name, mode, true)) return false;
    std::snprintf(m_szPath, sizeof m_szPath, "%s", name);
    m_ullFileLen = AVP_DIRECTORY_FILE_LEN;
    // A file of a file system: the smallest unit its unbuffered writes take.
    m_dwSectorSize = 512;
    return true;
}

void CAVReadWrite::Close() {
    CAVPReadWrite::Close();
    m_szPath[0] = '\0';
    m_ullFileLen = 0;
    m_dwSectorSize = 0;
    TrackTables(false);
    m_bWholeTables = false;
}

void CAVReadWrite::TrackTables(bool on) {
    m_bTrackTables = on;
    m_cardCopies.clear();
}

bool CAVReadWrite::bySectors(const BlockFileHead& head) const {
    const uint32_t sector = m_dwSectorSize;
    return m_bTrackTables && !m_bWholeTables && sector != 0 && sector < head.dwBlockSize &&
           head.dwBlockSize % sector == 0;
}

bool CAVReadWrite::writeTableBlock(const BlockFileHead& head, uint32_t block, const uint8_t* bytes, uint32_t n) {
    const uint32_t size = head.dwBlockSize;
    if (n > size) return false;
    const uint64_t position = blockPosition(head, block);
    auto known = m_cardCopies.find(block);
    if (!bySectors(head) || known == m_cardCopies.end()) {
        // Whole: what the card held of it is not known until this goes in.
        if (known != m_cardCopies.end()) m_cardCopies.erase(known);
        CBlockBuffer* buffer = tableBuffer(size);
        if (!buffer) return false;
        if (n < size) buffer->Clear();
        std::memcpy(buffer->GetBuffer(), bytes, n);
        if (!Seek(position) || !Write(*buffer)) return false;
        if (m_bTrackTables) m_cardCopies[block].bytes.assign(bytes, bytes + n);
        return true;
    }
    // The runs of sectors whose bytes differ from the card's.
    const uint32_t sector = m_dwSectorSize, sectors = size / sector;
    const std::vector<uint8_t>& held = known->second.bytes;
    const auto differs = [&](uint32_t s) {
        return rangeDiffers(bytes, n, held.data(), held.size(), size_t(s) * sector, size_t(s + 1) * sector);
    };
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t s = 0; s < sectors; ++s) {
        if (!differs(s)) continue;
        uint32_t e = s + 1;
        while (e < sectors && differs(e)) ++e;
        runs.emplace_back(s, e);
        s = e;
    }
    if (runs.empty()) return true;
    // From the first write on, the card's copy is what this write makes of
    // it only once every run went in.
    m_cardCopies.erase(known);
    for (const auto& run : runs) {
        const uint32_t from = run.first * sector, length = (run.second - run.first) * sector;
        if (!m_pSpanBuffer || m_pSpanBuffer->GetSize() != length) m_pSpanBuffer.reset(new CBlockBuffer(length));
        if (!m_pSpanBuffer->GetBuffer()) return false;
        m_pSpanBuffer->Clear();
        if (from < n) std::memcpy(m_pSpanBuffer->GetBuffer(), bytes + from, std::min(length, n - from));
        if (!Seek(position + from) || !Write(*m_pSpanBuffer)) return false;
    }
    m_cardCopies[block].bytes.assign(bytes, bytes + n);
    return true;
}

uint64_t CAVReadWrite::GetFileLen() {
    if (GetBase() != 0) return m_ullFileLen;
    const int64_t size = GetOSFileSize();
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

CBlockBuffer* CAVReadWrite::tableBuffer(uint32_t size) {
    if (!m_pTableBuffer || m_pTableBuffer->GetSize() != size) m_pTableBuffer.reset(new CBlockBuffer(size));
    return m_pTableBuffer->GetBuffer() ? m_pTableBuffer.get() : nullptr;
}

bool CAVReadWrite::ReadFileHead(BlockFileHead* out) {
    CBlockBuffer* buffer = tableBuffer(CAVPParameter::GetInstance().GetBlockSize());
    if (!out || !buffer || !Seek(0) || !Read(*buffer)) return false;
    std::memcpy(out, buffer->GetBuffer(), sizeof *out);
    return true;
}

bool CAVReadWrite::WriteFileHead(const BlockFileHead& head) {
    if (head.dwBlockSize < sizeof head) return false;
    if (m_bTrackTables)
        return Flush() && writeTableBlock(head, 0, reinterpret_cast<const uint8_t*>(&head), sizeof head);
    CBlockBuffer* buffer = tableBuffer(head.dwBlockSize);
    if (!buffer) return false;
    buffer->Clear();
    std::memcpy(buffer->GetBuffer(), &head, sizeof head);
    return Flush() && Seek(0) && Write(*buffer);
}

bool CAVReadWrite::WriteDataBlock(const BlockFileHead& head, CBlockBuffer& buffer, uint32_t n) {
    if (buffer.GetSize() != head.dwBlockSize) return false;
    return Seek(blockPosition(head, static_cast<uint64_t>(n) + head.byFirstDataBlock)) && Write(buffer);
}

bool CAVReadWrite::WriteDataBlocks(const BlockFileHead& head, CBlockBuffer* const* buffers, uint32_t count,
                                   uint32_t n, uint32_t* written) {
    *written = 0;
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
    const uint64_t end = blockPosition(head, static_cast<uint64_t>(n) + head.byFirstDataBlock + 1);
    if (!Seek(end - kSector) || !Read(*m_pTailBuffer)) return false;
    std::memcpy(out, m_pTailBuffer->GetBuffer() + kSector - AV_BLOCK_TAIL_LEN, sizeof *out);
    return true;
}

bool CAVReadWrite::writeIndex(const BlockFileHead& head, uint8_t start, uint8_t blocks, uint64_t count,
                              uint32_t entrySize, const void* entries) {
    if (!tableFits(head, count, entrySize, blocks, GetFileLen())) return false;
    if (m_bTrackTables) {
        uint64_t bytes = count * entrySize;
        if (!Seek(blockPosition(head, start))) return false;
        if (bytes == 0) return true;
        if (!entries) return false;
        const uint8_t* from = static_cast<const uint8_t*>(entries);
        for (uint32_t block = start; bytes > 0; ++block) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, head.dwBlockSize));
            if (!writeTableBlock(head, block, from, n)) return false;
            from += n;
            bytes -= n;
        }
        return true;
    }
    CBlockBuffer* buffer = tableBuffer(head.dwBlockSize);
    return buffer && WriteTable(blockPosition(head, start), entries, count * entrySize, *buffer);
}

template <typename Entry>
bool CAVReadWrite::readIndex(const BlockFileHead& head, uint8_t start, uint8_t blocks, uint64_t count,
                             std::vector<Entry>* out) {
    if (!out) return false;
    out->clear();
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
    const uint64_t entries = count < 0 ? head.wDataBlocksUsed : static_cast<uint64_t>(count);
    return readIndex(head, head.byBlockIndexStart, head.byBlockIndexBlocks, entries, out);
}

bool CAVReadWrite::WriteKeyframeIndex(const BlockFileHead& head, const KeyframeIndexEntry* entries) {
    return writeIndex(head, head.byKeyframeIndexStart, head.byKeyframeBlocks, head.dwKeyframesUsed, KEYFRAME_ENTRY_SIZE,
                      entries);
}

bool CAVReadWrite::ReadKeyframeIndex(const BlockFileHead& head, std::vector<KeyframeIndexEntry>* out) {
    return readIndex(head, head.byKeyframeIndexStart, head.byKeyframeBlocks, head.dwKeyframesUsed, out);
}
