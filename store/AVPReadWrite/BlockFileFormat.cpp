/*
 * Builds and checks the head that says where a block file's indexes and data blocks lie. A fresh
 * head goes through InitBlockFileHead before LayoutBlockFile, because the layout counts on from
 * the first index block set there. A head read from the card goes through TakeBlockFileHead, which
 * bounds the key-frame count and then applies the validity and consistency checks. The file GUID
 * that LayoutBlockFile stores is the one IsSoundBlockTail later compares with a block's tail.
 */
#include "store/AVPReadWrite/BlockFileFormat.h"

#include "common/os/ossys.h"

#include <cstring>

namespace {

// Rounds up, so a partly filled block counts as a whole one; 0 gives 0. `m` must not be 0.
uint64_t ceilDiv(uint64_t x, uint64_t m) { return (x + m - 1) / m; }

}  // namespace

bool IsValidBlockFileHead(const BlockFileHead* head, uint32_t blockSize) {
    return head && head->dwMagic == BLOCK_FILE_MAGIC && head->wVersion == BLOCK_FILE_VERSION &&
           head->byHeadSize == BLOCK_FILE_HEAD_LEN && head->byTailSize == AV_BLOCK_TAIL_LEN &&
           head->dwBlockSize == blockSize && head->byFirstIndexBlock == BLOCK_FILE_FIRST_INDEX_BLOCK &&
           head->byBlockIndexEntrySize == BLOCK_INDEX_ENTRY_SIZE && head->byKeyframeEntrySize == KEYFRAME_ENTRY_SIZE;
}

// The block size and index positions stay 0 until LayoutBlockFile sets them, so the head does not
// yet pass IsValidBlockFileHead for a real block size.
void InitBlockFileHead(BlockFileHead* head) {
    std::memset(head, 0, sizeof *head);
    head->dwMagic = BLOCK_FILE_MAGIC;
    head->wVersion = BLOCK_FILE_VERSION;
    head->byHeadSize = BLOCK_FILE_HEAD_LEN;
    head->byStatus = BLOCK_FILE_WRITING;
    head->byTailSize = AV_BLOCK_TAIL_LEN;
    head->byFirstIndexBlock = BLOCK_FILE_FIRST_INDEX_BLOCK;
    head->byBlockIndexEntrySize = BLOCK_INDEX_ENTRY_SIZE;
    head->byKeyframeEntrySize = KEYFRAME_ENTRY_SIZE;
}

void FreeBlockFileHead(BlockFileHead* head) {
    head->byStatus = BLOCK_FILE_FREE;
    head->wDataBlocksUsed = 0;
    head->dwKeyframesUsed = 0;
    head->dwStartTime = 0;
    head->dwEndTime = 0;
    head->FileGUID = GUID{};
}

bool LayoutBlockFile(BlockFileHead* head, uint64_t fileLen, uint32_t blockSize, uint32_t keyframeDensity,
                     uint8_t streamType, BlockFileLayout* layout) {
    if (!head || blockSize == 0 || keyframeDensity == 0) return false;
    // For example, 268435456 bytes in blocks of 262144 make 1024 blocks. Their 16384 index bytes
    // take 1 block, and at a density of 65536 the 4096 key-frame entries (114688 bytes) take 1
    // more. Data then starts at block 3, leaving 1021 data blocks.
    const uint64_t blocks = fileLen / blockSize;
    const uint64_t indexBlocks = ceilDiv(blocks * BLOCK_INDEX_ENTRY_SIZE, blockSize);
    // One key-frame entry per `keyframeDensity` bytes of file.
    const uint64_t keyframeBytes = fileLen * KEYFRAME_ENTRY_SIZE / keyframeDensity;
    const uint64_t keyframeBlocks = ceilDiv(keyframeBytes, blockSize);
    const uint64_t firstData = head->byFirstIndexBlock + indexBlocks + keyframeBlocks;
    // The head keeps block numbers in bytes and the data-block count in 16
    // bits: a layout beyond them would be written wrapped and misplace every
    // block behind the indexes.
    if (firstData > 0xFF || blocks < firstData || blocks - firstData > 0xFFFF) return false;

    // Drawn before the head is touched, so that a failure here also leaves it unchanged.
    GUID fileGuid;
    if (!CreateGUID(&fileGuid)) return false;
    head->byStatus = BLOCK_FILE_WRITING;
    head->dwBlockSize = blockSize;
    head->byBlockIndexStart = head->byFirstIndexBlock;
    head->byBlockIndexBlocks = static_cast<uint8_t>(indexBlocks);
    head->byKeyframeIndexStart = static_cast<uint8_t>(head->byBlockIndexStart + indexBlocks);
    head->byKeyframeBlocks = static_cast<uint8_t>(keyframeBlocks);
    head->byFirstDataBlock = static_cast<uint8_t>(firstData);
    head->wDataBlocksUsed = 0;
    head->dwKeyframesUsed = 0;
    head->byStreamType = streamType;
    head->dwStartTime = 0;
    head->dwEndTime = 0;
    head->FileGUID = fileGuid;
    if (layout) {
        layout->dwDataBlocks = static_cast<uint32_t>(blocks - firstData);
        // Must follow the stores above, as KeyframeCapacity reads the new block count and size.
        // Rounding up to whole blocks can give more room than the density asks for: 9362 entries
        // in the example, not 4096.
        layout->dwKeyframeCapacity = static_cast<uint32_t>(KeyframeCapacity(*head));
    }
    return true;
}

bool IsConsistentBlockFileHead(const BlockFileHead* head, uint64_t fileLen, uint32_t blockSize) {
    if (!IsValidBlockFileHead(head, blockSize) || blockSize == 0) return false;
    const uint64_t blocks = fileLen / blockSize;
    // Summed in 32 bits, so damaged bytes cannot wrap into a match: 200 + 100 gives 300, which no
    // byte field equals.
    const uint32_t indexEnd = head->byBlockIndexStart + head->byBlockIndexBlocks;
    const uint32_t keyframeEnd = head->byKeyframeIndexStart + head->byKeyframeBlocks;
    if (head->byBlockIndexStart != head->byFirstIndexBlock || head->byKeyframeIndexStart != indexEnd ||
        head->byFirstDataBlock != keyframeEnd || head->byFirstDataBlock > blocks)
        return false;
    const uint64_t dataBlocks = blocks - head->byFirstDataBlock;
    return head->wDataBlocksUsed <= dataBlocks &&
           static_cast<uint64_t>(head->wDataBlocksUsed) * BLOCK_INDEX_ENTRY_SIZE <=
               static_cast<uint64_t>(head->byBlockIndexBlocks) * blockSize &&
           head->dwKeyframesUsed <= KeyframeCapacity(*head);
}

// The index blocks count as one run of bytes, so an entry may cross a block border: 4 blocks of
// 4096 hold 585 entries, not 4 times 146.
uint64_t KeyframeCapacity(const BlockFileHead& head) {
    return static_cast<uint64_t>(head.byKeyframeBlocks) * head.dwBlockSize / KEYFRAME_ENTRY_SIZE;
}

bool TakeBlockFileHead(BlockFileHead* head, uint64_t fileLen, uint32_t blockSize, bool* bounded) {
    if (bounded) *bounded = false;
    if (!head) return false;
    const uint64_t room = KeyframeCapacity(*head);
    // Bounded before the check, which would otherwise refuse the whole head for this count. The
    // head stays changed, and `bounded` true, even if the check then fails.
    if (head->dwKeyframesUsed > room) {
        head->dwKeyframesUsed = static_cast<uint32_t>(room);
        if (bounded) *bounded = true;
    }
    return IsConsistentBlockFileHead(head, fileLen, blockSize);
}

// The block size is compared with the tail length before the subtraction, which would wrap for a
// smaller block. With 4096-byte blocks a data length up to 4060 passes.
bool IsSoundBlockTail(const AVBlockTail& tail, const BlockFileHead& head) {
    // Both structures are packed: their GUIDs are compared as bytes.
    return std::memcmp(&tail.FileGUID, &head.FileGUID, sizeof(GUID)) == 0 && head.dwBlockSize >= AV_BLOCK_TAIL_LEN &&
           tail.dwDataLen <= head.dwBlockSize - AV_BLOCK_TAIL_LEN;
}
