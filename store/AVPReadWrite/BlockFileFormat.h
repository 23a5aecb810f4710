// The audio/video block file: a record file cut into equal blocks of
// `BlockSize` bytes. Block 0 holds the BlockFileHead, then come the block
// index (one 16-byte channel GUID per data block written, or the bad-block
// GUID), the key-frame index (one KeyframeIndexEntry per key frame) and the
// data blocks. A data block holds frames back to back from byte 0 and ends
// in an AVBlockTail; a frame that does not fit goes on at byte 0 of the same
// channel's next data block. A fresh file GUID in the head, repeated in
// every tail, tells the blocks of the current use of the file from stale
// ones. docs/card-format.md describes the whole card.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/OnCard.h"
#include "store/StoreManager/AVPParameter.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t BLOCK_FILE_MAGIC = 0x4C464B42u;  // "BKFL"
constexpr uint16_t BLOCK_FILE_VERSION = 1;
constexpr uint8_t BLOCK_FILE_FIRST_INDEX_BLOCK = 1;
constexpr uint8_t BLOCK_INDEX_ENTRY_SIZE = 16;
constexpr uint8_t KEYFRAME_ENTRY_SIZE = 28;

// BlockFileHead::byStatus and RECFileInfo::byStatus.
constexpr uint8_t BLOCK_FILE_FREE = 0;      // closed without data
constexpr uint8_t BLOCK_FILE_WRITING = 1;
constexpr uint8_t BLOCK_FILE_CLOSED = 2;    // closed with data

// RECFileInfo::byBadFlag: what the writer and the repair store for a file
// with bad blocks.
constexpr uint8_t REC_FILE_BAD_BY_WRITER = 52;
constexpr uint8_t REC_FILE_BAD_BY_REPAIR = 1;

// {396329DA-4368-48FE-840E-ABEDE013BBE9}: the block-index entry of a data
// block whose write failed or that is skipped.
constexpr GUID BAD_BLOCK_GUID = {0x396329DAu, 0x4368, 0x48FE, {0x84, 0x0E, 0xAB, 0xED, 0xE0, 0x13, 0xBB, 0xE9}};

#pragma pack(push, 1)

struct BlockFileHead {
    uint32_t dwMagic;
    uint16_t wVersion;
    uint8_t byHeadSize;          // 56
    uint8_t byStatus;            // BLOCK_FILE_*
    uint16_t wUseCount;          // + 1 each close with data
    uint8_t byStreamType;
    uint8_t byTailSize;          // 36
    uint32_t dwBlockSize;
    uint8_t byFirstIndexBlock;   // 1
    uint8_t byBlockIndexEntrySize;  // 16
    uint8_t byKeyframeEntrySize;    // 28
    uint8_t byFirstDataBlock;
    uint8_t byBlockIndexStart;
    uint8_t byBlockIndexBlocks;
    uint8_t byKeyframeIndexStart;
    uint8_t byKeyframeBlocks;
    uint16_t wDataBlocksUsed;    // entries in the block index
    uint16_t wBadBlocks;
    uint32_t dwKeyframesUsed;    // entries in the key-frame index
    uint32_t dwStartTime;        // seconds; 0 until a block with video
    uint32_t dwEndTime;
    GUID FileGUID;
};
static_assert(sizeof(BlockFileHead) == 56, "BlockFileHead is 56 bytes");
static_assert(offsetof(BlockFileHead, dwBlockSize) == 12 && offsetof(BlockFileHead, byFirstDataBlock) == 19,
              "BlockFileHead");
static_assert(offsetof(BlockFileHead, wDataBlocksUsed) == 24 && offsetof(BlockFileHead, dwKeyframesUsed) == 28,
              "BlockFileHead");
static_assert(offsetof(BlockFileHead, dwEndTime) == 36 && offsetof(BlockFileHead, FileGUID) == 40, "BlockFileHead");

struct KeyframeIndexEntry {
    GUID ChannelGUID;
    uint16_t wDataBlock;     // data block in which the frame's head lies
    uint16_t wBlockSpan;     // 1 + further blocks of the channel it runs into
    uint32_t dwOffset;       // of the FrameHead within that data block
    uint32_t dwTime;         // seconds
};
static_assert(sizeof(KeyframeIndexEntry) == 28, "KeyframeIndexEntry is 28 bytes");
static_assert(offsetof(KeyframeIndexEntry, wDataBlock) == 16 && offsetof(KeyframeIndexEntry, dwTime) == 24,
              "KeyframeIndexEntry");

struct AVBlockTail {
    GUID ChannelGUID;
    uint32_t dwDataLen;      // frame bytes from byte 0 of the block
    GUID FileGUID;
};
static_assert(sizeof(AVBlockTail) == 36, "AVBlockTail is 36 bytes");
static_assert(offsetof(AVBlockTail, dwDataLen) == 16 && offsetof(AVBlockTail, FileGUID) == 20, "AVBlockTail");

// The summary of one record file that the file table and the path manager
// keep.
struct RECFileInfo {
    GUID PathGUID;
    uint32_t dwIndex;
    uint32_t dwStartTime;
    uint32_t dwEndTime;
    uint32_t StreamType;     // 1-3 audio/video; 8, 9 additional data
    uint8_t byStatus;
    uint8_t byBadFlag;       // REC_FILE_BAD_BY_*, 0 without bad blocks
    uint16_t wUseCount;
};
static_assert(sizeof(RECFileInfo) == 36, "RECFileInfo is 36 bytes");
static_assert(offsetof(RECFileInfo, StreamType) == 28 && offsetof(RECFileInfo, wUseCount) == 34, "RECFileInfo");

#pragma pack(pop)

constexpr uint32_t BLOCK_FILE_HEAD_LEN = sizeof(BlockFileHead);
constexpr uint32_t AV_BLOCK_TAIL_LEN = sizeof(AVBlockTail);

// Magic, version, head and tail size, block size (the configured one by
// default), first index block and entry sizes; status, counts and times are
// not looked at.
bool IsValidBlockFileHead(const BlockFileHead* head,
                          uint32_t blockSize = CAVPParameter::GetInstance().GetBlockSize());

// All zero, then the constants and status 1 (being written).
void InitBlockFileHead(BlockFileHead* head);

// The head of a file that holds nothing: status 0, counts and times 0 and
// the all-zero file GUID (so no block of an earlier use counts); layout,
// stream type, use count and bad blocks stay.
void FreeBlockFileHead(BlockFileHead* head);

// What a layout gives a file.
struct BlockFileLayout {
    uint32_t dwDataBlocks;       // blocks of the file behind the indexes
    uint32_t dwKeyframeCapacity; // key-frame entries the index has room for
};

// Lays out a file of `fileLen` bytes in `head` (fresh or the valid one found
// in the file): block size, index blocks sized for the file (one block-index
// entry per block, one key-frame entry per `keyframeDensity` bytes of file),
// status 1, the stream type, empty counts and times and a new file GUID; use
// count and bad blocks stay. False, with the head unchanged, for a layout
// the head cannot express: more than 255 index blocks before the data, more
// than 65535 data blocks, or no room for them at all.
bool LayoutBlockFile(BlockFileHead* head, uint64_t fileLen, uint32_t blockSize, uint32_t keyframeDensity,
                     uint8_t streamType, BlockFileLayout* layout);

// A valid head whose layout and counts fit a file of `fileLen` bytes: the
// indexes lie where the head's own sizes put them, inside the file, and
// hold no more entries than their blocks can, and no more data blocks are
// used than the file has. Every count of a head read from the card goes
// through this (by way of TakeBlockFileHead) before it sizes a read or
// places a write.
bool IsConsistentBlockFileHead(const BlockFileHead* head, uint64_t fileLen, uint32_t blockSize);

// Key-frame entries the head's key-frame index blocks have room for.
uint64_t KeyframeCapacity(const BlockFileHead& head);

// A head read from the card, made ready for use. A key-frame count past the
// room of the key-frame index is damage to that count alone: it is bounded
// to the room, whose entries whoever reads them judges one by one (past the
// writer's count lie zeroed entries, which name no channel, or those of an
// earlier use of the file, whose times lie before this use's). Then whether
// the head holds together (IsConsistentBlockFileHead). `bounded`, when
// given, tells whether the count was bounded.
bool TakeBlockFileHead(BlockFileHead* head, uint64_t fileLen, uint32_t blockSize, bool* bounded = nullptr);

// A data block's tail that can be believed: of the file's current use (the
// head's file GUID) and with its data inside the block. Its channel names
// the block's owner, whatever the block index says.
bool IsSoundBlockTail(const AVBlockTail& tail, const BlockFileHead& head);
