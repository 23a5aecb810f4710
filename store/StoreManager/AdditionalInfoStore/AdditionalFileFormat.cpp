#include "store/StoreManager/AdditionalInfoStore/AdditionalFileFormat.h"

#include "store/AVPReadWrite/AdditionalReadWrite.h"
#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/Common/GuidOrder.h"

#include <cstring>
#include <vector>

namespace {

// The head and the private header lie in the first bytes of block 0: a
// read of one page reaches both wherever the head places the private
// header (its offset is one byte).
constexpr uint32_t kHeadReadLen = 4096;
static_assert(kHeadReadLen >= 255 + ADDITIONAL_PRIVATE_HEAD_LEN, "the head read reaches every private header");

// A tail the writer leaves, naming a file: a GUID neither zero nor the
// bad-block mark, some bytes used and no more than the block holds, the
// first record inside them.
bool namesFile(const AdditionalBlockTail& tail) {
    return !IsNullGUID(tail.FileGUID) && tail.FileGUID != BAD_BLOCK_GUID && tail.dwUsedLen != 0 &&
           tail.dwUsedLen <= ADDITIONAL_BLOCK_ROOM &&
           (tail.dwFirstRecord == ADDITIONAL_NO_RECORD || tail.dwFirstRecord < tail.dwUsedLen);
}

// The tail of data block n, from the last page of the block.
bool readTail(CAdditionalReadWrite* file, const AdditionalFileHead& head, uint32_t n, AdditionalBlockTail* tail) {
    CBlockBuffer page(kHeadReadLen);
    const uint64_t end = uint64_t(head.dwDataOffset) + uint64_t(n + 1) * head.dwBlockSize;
    if (!page.GetBuffer() || !file->Seek(end - kHeadReadLen) || !file->Read(page)) return false;
    std::memcpy(tail, page.GetBuffer() + kHeadReadLen - ADDITIONAL_TAIL_LEN, sizeof *tail);
    return true;
}

// The head's use holds something: its times, a block written after the
// first, or a listed index entry. A failed index read counts as something.
bool claimsSnapshots(CAdditionalReadWrite* file, const AdditionalFileHead& head) {
    if (head.dwStartTime != 0 || head.dwEndTime != 0 || head.dwCurrentBlock != 0) return true;
    std::vector<uint8_t> bytes;
    CBlockBuffer buffer(head.dwBlockSize);
    if (!file->ReadIndexSection(head, &bytes, ADDITIONAL_INDEX_COUNT, buffer) ||
        bytes.size() != size_t(ADDITIONAL_INDEX_COUNT) * sizeof(SnapFaceIndex))
        return true;
    for (size_t at = 0; at < bytes.size(); at += sizeof(SnapFaceIndex)) {
        SnapFaceIndex entry;
        std::memcpy(&entry, bytes.data() + at, sizeof entry);
        if (IsListedSnapIndexEntry(entry)) return true;
    }
    return false;
}

}  // namespace

bool CheckAdditionalFileHead(const AdditionalFileHead& head, uint32_t blockSize) {
    if (head.Magic != ADDITIONAL_FILE_MAGIC || head.byHeadSize != ADDITIONAL_FILE_HEAD_LEN) return false;
    return blockSize == 0 || head.dwBlockSize == blockSize;
}

void InitAdditionalFileHead(AdditionalFileHead* head, uint32_t now) {
    std::memset(head, 0, sizeof *head);
    head->Magic = ADDITIONAL_FILE_MAGIC;
    head->byHeadSize = ADDITIONAL_FILE_HEAD_LEN;
    head->byVersion = ADDITIONAL_FILE_VERSION;
    head->dwFormatDate = ADDITIONAL_FORMAT_DATE;
    head->dwCreateTime = now;
}

void SetAdditionalLayout(AdditionalFileHead* head, uint64_t fileLen) {
    head->dwIndexOffset = ADDITIONAL_INDEX_OFFSET;
    head->dwIndexEntrySize = ADDITIONAL_INDEX_ENTRY_SIZE;
    head->dwBlockInfoOffset = ADDITIONAL_BLOCK_INFO_OFFSET;
    head->dwBlockInfoEntrySize = ADDITIONAL_BLOCK_INFO_SIZE;
    head->byPrivateHeadOffset = ADDITIONAL_PRIVATE_HEAD_OFFSET;
    head->dwDataOffset = ADDITIONAL_DATA_OFFSET;
    head->dwBlockSize = ADDITIONAL_BLOCK_SIZE;
    head->dwBlockCount = AdditionalBlockCount(fileLen);
}

uint32_t AdditionalBlockCount(uint64_t fileLen) {
    if (fileLen <= ADDITIONAL_DATA_OFFSET) return 0;
    const uint64_t blocks = (fileLen - ADDITIONAL_DATA_OFFSET) / ADDITIONAL_BLOCK_SIZE;
    return blocks < ADDITIONAL_MAX_BLOCKS ? static_cast<uint32_t>(blocks) : ADDITIONAL_MAX_BLOCKS;
}

bool IsUsableAdditionalHead(const AdditionalFileHead& head, uint64_t fileLen) {
    if (!CheckAdditionalFileHead(head, ADDITIONAL_BLOCK_SIZE)) return false;
    if (head.dwIndexOffset != ADDITIONAL_INDEX_OFFSET || head.dwIndexEntrySize != ADDITIONAL_INDEX_ENTRY_SIZE ||
        head.dwBlockInfoOffset != ADDITIONAL_BLOCK_INFO_OFFSET ||
        head.dwBlockInfoEntrySize != ADDITIONAL_BLOCK_INFO_SIZE || head.dwDataOffset != ADDITIONAL_DATA_OFFSET ||
        head.byPrivateHeadOffset != ADDITIONAL_PRIVATE_HEAD_OFFSET)
        return false;
    // A file length of 0 is a file of the directory layouts, whose length
    // the file system keeps: only the section's limit applies there.
    const uint32_t room = fileLen ? AdditionalBlockCount(fileLen) : ADDITIONAL_MAX_BLOCKS;
    return head.dwBlockCount >= 1 && head.dwBlockCount <= room && head.dwCurrentBlock < head.dwBlockCount;
}

bool IsHeadOfItsBlocks(CAdditionalReadWrite* file, const AdditionalFileHead& head) {
    AdditionalBlockTail tail;
    if (!file || !readTail(file, head, 0, &tail) || tail.FileGUID == head.FileGUID || !namesFile(tail)) return true;
    for (uint32_t n = 1; n < head.dwBlockCount; ++n)
        if (!readTail(file, head, n, &tail) || tail.FileGUID == head.FileGUID) return true;
    return !claimsSnapshots(file, head);
}

bool ReadAdditionalHeadBlock(CAdditionalReadWrite* file, AdditionalFileHead* head, PrivateFaceHeader* priv) {
    CBlockBuffer buffer(kHeadReadLen);
    if (!file || !buffer.GetBuffer() || !file->Seek(0) || !file->Read(buffer)) return false;
    std::memcpy(head, buffer.GetBuffer(), sizeof *head);
    std::memcpy(priv, buffer.GetBuffer() + head->byPrivateHeadOffset, sizeof *priv);
    return true;
}

bool RecoverAdditionalHead(CAdditionalReadWrite* file, uint64_t fileLen, uint16_t useCount, AdditionalFileHead* head,
                           PrivateFaceHeader* priv) {
    AdditionalFileHead found;
    InitAdditionalFileHead(&found, 0);
    SetAdditionalLayout(&found, fileLen ? fileLen : AVP_DIRECTORY_FILE_LEN);
    found.byStatus = FILE_STATE_USING;
    found.wUseCount = useCount;
    CBlockBuffer block(ADDITIONAL_BLOCK_SIZE);
    if (!file || !block.GetBuffer() || found.dwBlockCount == 0 || !file->ReadSectionBlock(found, block, 0))
        return false;
    AdditionalBlockTail tail;
    std::memcpy(&tail, block.GetBuffer() + ADDITIONAL_BLOCK_ROOM, sizeof tail);
    if (!namesFile(tail)) return false;
    found.FileGUID = tail.FileGUID;
    // The private header where the layout puts it, not where the damaged
    // head says.
    CBlockBuffer first(kHeadReadLen);
    if (!first.GetBuffer() || !file->Seek(0) || !file->Read(first)) return false;
    PrivateFaceHeader after;
    std::memcpy(&after, first.GetBuffer() + ADDITIONAL_PRIVATE_HEAD_OFFSET, sizeof after);
    if (after.bySize != ADDITIONAL_PRIVATE_HEAD_LEN || after.byVersion != 1) {
        after = PrivateFaceHeader{};
        after.bySize = ADDITIONAL_PRIVATE_HEAD_LEN;
        after.byVersion = 1;
    }
    *head = found;
    *priv = after;
    return true;
}

namespace {

// Block 0's bytes up to the end of the private header (zeros behind).
std::vector<uint8_t> headBlockBytes(const AdditionalFileHead& head, const PrivateFaceHeader& priv) {
    std::vector<uint8_t> bytes(sizeof head);
    std::memcpy(bytes.data(), &head, sizeof head);
    // A private-header offset inside the head would overwrite it.
    if (head.byPrivateHeadOffset >= ADDITIONAL_FILE_HEAD_LEN) {
        bytes.resize(size_t(head.byPrivateHeadOffset) + sizeof priv);
        std::memcpy(bytes.data() + head.byPrivateHeadOffset, &priv, sizeof priv);
    }
    return bytes;
}

}  // namespace

bool WriteAdditionalHeadBlock(CAdditionalReadWrite* file, const AdditionalFileHead& head,
                              const PrivateFaceHeader& priv) {
    if (!file) return false;
    const std::vector<uint8_t> bytes = headBlockBytes(head, priv);
    return file->WriteHeadBlock(bytes.data(), static_cast<uint32_t>(bytes.size()), ADDITIONAL_BLOCK_SIZE);
}

bool CardHoldsAdditionalHead(const CAdditionalReadWrite& file, const AdditionalFileHead& head,
                             const PrivateFaceHeader& priv) {
    const std::vector<uint8_t> bytes = headBlockBytes(head, priv);
    return file.CardHoldsHeadBlock(bytes.data(), static_cast<uint32_t>(bytes.size()), ADDITIONAL_BLOCK_SIZE);
}

uint32_t SnapSeconds(uint64_t snapTime) {
    const uint64_t seconds = snapTime / 1000000u;
    return seconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

void ClearSnapIndexEntry(SnapFaceIndex* entry) {
    entry->ullSnapTime = 0;
    entry->dwRecordID = 0;
    entry->dwResult0 = 0;
    entry->byResultFlag = 0;
    entry->byHasResult = 0;
}

bool IsListedSnapIndexEntry(const SnapFaceIndex& entry) {
    return entry.byValid && entry.ullSnapTime != 0 && entry.dwRecordID != 0;
}
