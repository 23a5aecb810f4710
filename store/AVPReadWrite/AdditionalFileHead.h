// The head of an additional-information (face or vehicle snapshot) record
// file. The snapshot store owns its meaning; the raw file access reads from
// it only the section offsets, the index entry size and the block length,
// which place the index section, the block-info section and the blocks.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t ADDITIONAL_FILE_HEAD_LEN = 88;
constexpr uint32_t ADDITIONAL_INDEX_ENTRY_SIZE = 32;
constexpr uint32_t ADDITIONAL_BLOCK_INFO_SIZE = 24;

#pragma pack(push, 1)

struct AdditionalFileHead {
    GUID Magic;
    uint8_t byHeadSize;           // 88
    uint8_t byVersion;
    uint8_t byReserved;
    uint8_t byFileType;
    uint32_t dwFormatDate;
    uint32_t dwCreateTime;
    uint8_t byStatus;
    uint8_t byPrivateHeadOffset;  // 0 where the file has no private header
    uint16_t wUseCount;
    uint32_t dwIndexOffset;
    uint32_t dwIndexEntrySize;    // 32
    uint32_t dwBlockInfoOffset;
    uint32_t dwBlockInfoEntrySize;
    uint32_t dwDataOffset;        // the block area
    uint32_t dwBlockSize;
    uint32_t dwBlockCount;
    uint32_t dwCurrentBlock;
    uint32_t dwStartTime;
    uint32_t dwEndTime;
    GUID FileGUID;
};
static_assert(sizeof(AdditionalFileHead) == ADDITIONAL_FILE_HEAD_LEN, "AdditionalFileHead is 88 bytes");
static_assert(offsetof(AdditionalFileHead, byPrivateHeadOffset) == 29 &&
                  offsetof(AdditionalFileHead, dwIndexOffset) == 32,
              "AdditionalFileHead");
static_assert(offsetof(AdditionalFileHead, dwIndexEntrySize) == 36 &&
                  offsetof(AdditionalFileHead, dwBlockInfoOffset) == 40,
              "AdditionalFileHead");
static_assert(offsetof(AdditionalFileHead, dwDataOffset) == 48 && offsetof(AdditionalFileHead, dwBlockSize) == 52,
              "AdditionalFileHead");
static_assert(offsetof(AdditionalFileHead, FileGUID) == 72, "AdditionalFileHead");

#pragma pack(pop)
