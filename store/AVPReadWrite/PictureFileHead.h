// The head of a path's picture file (block 0 of the picture path's region).
// The picture store owns its meaning; the raw file access reads from it only
// the block size, the first data block, the owner table's first block and
// the owner entry count, which place the blocks and the owner table.
#pragma once

#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t PICTURE_FILE_HEAD_LEN = 48;
// Bytes read to get at the head: one picture block.
constexpr uint32_t PICTURE_HEAD_READ_LEN = 0x20000;
constexpr uint32_t PICTURE_OWNER_ENTRY_SIZE = 16;

#pragma pack(push, 1)

struct PictureFileHead {
    uint32_t dwFlag;             // "BKFL"
    uint8_t byVersion;
    uint8_t bySize;              // 48
    uint8_t byTailSize;
    uint8_t byBlocksPerEntry;
    uint8_t byStatus;
    uint8_t byReserved;
    uint16_t wUseCount;
    uint32_t dwBlockSize;
    uint8_t byOwnerEntrySize;
    uint8_t byIndexEntrySize;
    uint16_t wFirstDataBlock;
    uint8_t byOwnerFirstBlock;
    uint8_t byOwnerBlocks;
    uint8_t byIndexFirstBlock;
    uint8_t byIndexBlocks;
    uint32_t dwDataBlocks;       // also the owner table's entry count
    uint32_t dwNumber;
    uint32_t dwEarliestTime;
    uint32_t dwLatestTime;
    uint64_t ullCapacity;
};
static_assert(sizeof(PictureFileHead) == PICTURE_FILE_HEAD_LEN, "PictureFileHead is 48 bytes");
static_assert(offsetof(PictureFileHead, dwBlockSize) == 12 && offsetof(PictureFileHead, wFirstDataBlock) == 18,
              "PictureFileHead");
static_assert(offsetof(PictureFileHead, byOwnerFirstBlock) == 20 && offsetof(PictureFileHead, dwDataBlocks) == 24,
              "PictureFileHead");
static_assert(offsetof(PictureFileHead, ullCapacity) == 40, "PictureFileHead");

#pragma pack(pop)
