// The content of a record file while it holds face or vehicle snapshots
// (stream type 8 or 9 in the path's file table). docs/card-format.md,
// "Snapshot files", describes it; the fixed layout:
//
//   0x00000  head block: AdditionalFileHead (88 bytes), the private header
//            (24 bytes) at the head's private-header offset, zeros
//   0x40000  index section: 8192 SnapFaceIndex entries of 32 bytes
//   0x80000  block-info section: one AdditionalBlockInfo of 24 bytes per
//            data block, zero-filled
//   0xC0000  data blocks of 256 KiB, each ending in an AdditionalBlockTail
//
// Inside the blocks, snapshot frames follow each other as records: an
// 8-byte AdditionalRecordHead, then the frame. A record head never crosses
// a block end; frame bytes do, and go on at offset 0 of the next block
// written.
//
// The head check that decides whether a file is a snapshot file at all is
// weak (magic and head size); a reader takes a head only when it also
// describes this fixed layout (IsUsableAdditionalHead), since every other
// field places reads and sizes buffers. A head that does not, or whose
// file GUID no block names (IsHeadOfItsBlocks), is damage: the file is read
// by the head its block 0 names (RecoverAdditionalHead).
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/AdditionalFileHead.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>

class CAdditionalReadWrite;
class CBlockBuffer;

constexpr GUID ADDITIONAL_FILE_MAGIC = {0x30E2401Du, 0x1902, 0x481B, {0x97, 0xC9, 0x43, 0x72, 0x9C, 0x29, 0xCA, 0x01}};
constexpr uint8_t ADDITIONAL_FILE_VERSION = 1;
constexpr uint32_t ADDITIONAL_FORMAT_DATE = 0x0133F020;  // 20181024
constexpr uint32_t ADDITIONAL_BLOCK_SIZE = 0x40000;
constexpr uint32_t ADDITIONAL_INDEX_OFFSET = 0x40000;
constexpr uint32_t ADDITIONAL_BLOCK_INFO_OFFSET = 0x80000;
constexpr uint32_t ADDITIONAL_DATA_OFFSET = 0xC0000;
constexpr uint8_t ADDITIONAL_PRIVATE_HEAD_OFFSET = ADDITIONAL_FILE_HEAD_LEN;
constexpr uint32_t ADDITIONAL_PRIVATE_HEAD_LEN = 24;
// (block-info offset - index offset) / 32.
constexpr uint32_t ADDITIONAL_INDEX_COUNT = (ADDITIONAL_BLOCK_INFO_OFFSET - ADDITIONAL_INDEX_OFFSET) / ADDITIONAL_INDEX_ENTRY_SIZE;
// The block-info section holds no more entries than this, so no file has
// more data blocks.
constexpr uint32_t ADDITIONAL_MAX_BLOCKS = (ADDITIONAL_DATA_OFFSET - ADDITIONAL_BLOCK_INFO_OFFSET) / ADDITIONAL_BLOCK_INFO_SIZE;
constexpr uint32_t ADDITIONAL_TAIL_LEN = 32;
// Record bytes a block carries.
constexpr uint32_t ADDITIONAL_BLOCK_ROOM = ADDITIONAL_BLOCK_SIZE - ADDITIONAL_TAIL_LEN;
constexpr uint32_t ADDITIONAL_RECORD_FLAG = 0x4C464853;  // "SHFL"
constexpr uint32_t ADDITIONAL_RECORD_HEAD_LEN = 8;
constexpr uint32_t ADDITIONAL_NO_RECORD = 0xFFFFFFFFu;
// The writer keeps at most this many blocks in memory, so no record it
// writes is longer than they hold behind its head; a longer length read
// from a card is damage.
constexpr uint32_t ADDITIONAL_MAX_WRITER_BLOCKS = 8;
constexpr uint32_t ADDITIONAL_MAX_RECORD_LEN = ADDITIONAL_MAX_WRITER_BLOCKS * ADDITIONAL_BLOCK_ROOM - ADDITIONAL_RECORD_HEAD_LEN;

// AdditionalFileHead::byStatus.
constexpr uint8_t FILE_STATE_USING = 1;  // being written
constexpr uint8_t FILE_STATE_FULL = 2;
constexpr uint8_t FILE_STATE_LAST = 3;   // being written at the last orderly stop

// Private header: the extraction is through with every block.
constexpr uint32_t EXTRACT_ALL_DONE = 0xFFFFFFFFu;

#pragma pack(push, 1)

// One face or vehicle record of a stored frame.
struct SnapFaceIndex {
    uint64_t ullSnapTime;    // microseconds since 1970
    uint32_t dwRecordID;     // face or vehicle id
    uint32_t dwResult0;      // word 0 of the stored match result
    uint32_t dwResult2;      // word 2 of the stored match result
    uint8_t byResultFlag;    // non-zero: a positive match
    uint8_t byHasResult;     // 1 once a match result was stored
    uint16_t wBlock;         // the data block holding the frame's record head
    uint8_t byReserved[4];
    uint8_t byValid;         // 1: used; the first 0 ends the used entries
    // In memory only: 1 for an entry of a frame that was joined from
    // several blocks; a stored entry carries 0.
    uint8_t byJoined;
    uint8_t byReserved2[2];
};
static_assert(sizeof(SnapFaceIndex) == ADDITIONAL_INDEX_ENTRY_SIZE, "SnapFaceIndex is 32 bytes");
static_assert(offsetof(SnapFaceIndex, dwRecordID) == 8 && offsetof(SnapFaceIndex, dwResult0) == 12 &&
                  offsetof(SnapFaceIndex, dwResult2) == 16 && offsetof(SnapFaceIndex, byResultFlag) == 20 &&
                  offsetof(SnapFaceIndex, byHasResult) == 21 && offsetof(SnapFaceIndex, wBlock) == 22 &&
                  offsetof(SnapFaceIndex, byValid) == 28 && offsetof(SnapFaceIndex, byJoined) == 29,
              "SnapFaceIndex");

// Entry n describes data block n.
struct AdditionalBlockInfo {
    GUID Mark;               // zero, or BAD_BLOCK_GUID when the block's write failed
    uint32_t dwStartTime;
    uint32_t dwEndTime;
};
static_assert(sizeof(AdditionalBlockInfo) == ADDITIONAL_BLOCK_INFO_SIZE, "AdditionalBlockInfo is 24 bytes");
static_assert(offsetof(AdditionalBlockInfo, dwStartTime) == 16, "AdditionalBlockInfo");

// The last 32 bytes of a data block.
struct AdditionalBlockTail {
    uint32_t dwUsedLen;      // record bytes from the block's start
    uint32_t dwStartTime;    // seconds of the records begun or continued here
    uint32_t dwEndTime;
    uint32_t dwFirstRecord;  // first record head begun here, or ADDITIONAL_NO_RECORD
    GUID FileGUID;           // the file head's GUID when the block was written
};
static_assert(sizeof(AdditionalBlockTail) == ADDITIONAL_TAIL_LEN, "AdditionalBlockTail is 32 bytes");
static_assert(offsetof(AdditionalBlockTail, dwFirstRecord) == 12 && offsetof(AdditionalBlockTail, FileGUID) == 16,
              "AdditionalBlockTail");

struct AdditionalRecordHead {
    uint32_t dwFlag;         // ADDITIONAL_RECORD_FLAG
    uint32_t dwDataLen;      // the frame's length
};
static_assert(sizeof(AdditionalRecordHead) == ADDITIONAL_RECORD_HEAD_LEN, "AdditionalRecordHead is 8 bytes");

// The private header of a face or vehicle file: how far the spare-time
// feature extraction got.
struct PrivateFaceHeader {
    uint8_t bySize;          // 24
    uint8_t byVersion;       // 1
    uint16_t wReserved;
    uint32_t dwTime;         // seconds of the last snapshot handled; only raised
    uint32_t dwBlockNo;      // block to go on at; EXTRACT_ALL_DONE: all done
    uint32_t dwSnapFacekNo;  // position in that block
    uint8_t byReserved[8];
};
static_assert(sizeof(PrivateFaceHeader) == ADDITIONAL_PRIVATE_HEAD_LEN, "PrivateFaceHeader is 24 bytes");
static_assert(offsetof(PrivateFaceHeader, dwTime) == 4 && offsetof(PrivateFaceHeader, dwBlockNo) == 8 &&
                  offsetof(PrivateFaceHeader, dwSnapFacekNo) == 12,
              "PrivateFaceHeader");

#pragma pack(pop)

// Whether a head read from block 0 is a snapshot head at all: magic and
// head size, and the block size when `blockSize` is not 0.
bool CheckAdditionalFileHead(const AdditionalFileHead& head, uint32_t blockSize);
// The head a file gets when its head fails the check: magic, head size,
// version, format date and creation time, the rest 0.
void InitAdditionalFileHead(AdditionalFileHead* head, uint32_t now);
// Sets the fixed layout: section offsets and entry sizes, the block size,
// the private-header offset, and the block count of a file of `fileLen`
// bytes.
void SetAdditionalLayout(AdditionalFileHead* head, uint64_t fileLen);
// Data blocks of a file of `fileLen` bytes: whole blocks behind the data
// offset, no more than the block-info section can describe.
uint32_t AdditionalBlockCount(uint64_t fileLen);
// Whether a checked head describes the fixed layout for a file of
// `fileLen` bytes, so that its offsets, sizes and counts may place reads:
// the section offsets and entry sizes, the block size, the private-header
// offset, a block count that the file and the block-info section hold, and
// a current block inside the file. A head that fails is not read further.
bool IsUsableAdditionalHead(const AdditionalFileHead& head, uint64_t fileLen);

// Whether a usable head is the head of the use its blocks hold. Every
// block of a use names the head's file GUID in its tail; a head whose GUID
// no block names while block 0 names another use is damaged (one bit of
// the GUID hides every snapshot of the file), unless it claims nothing: no
// times, no block written and no listed index entry, as in a file laid out
// over an earlier use before its first block landed. Block 0's tail (one
// page read) settles it for a file written from its first block; the other
// tails and the index are read only when block 0 names another use (its
// write failed, or the head is damaged). A read that fails, or a block 0
// that names no file to read by, leaves the head standing.
bool IsHeadOfItsBlocks(CAdditionalReadWrite* file, const AdditionalFileHead& head);
// Reads the head and the private header at the head's private-header
// offset from the start of block 0. False when the read fails.
bool ReadAdditionalHeadBlock(CAdditionalReadWrite* file, AdditionalFileHead* head, PrivateFaceHeader* priv);
// The head of a file that the file table lists as holding snapshots but
// whose own head is not usable, as far as its first data block tells it:
// the fixed layout for `fileLen` bytes (0: a file of the directory
// layouts), status 1 (to be walked like a file cut off), the use count the
// table gives, and the file GUID of block 0's tail; the private header is
// the one after the head when it is one, else fresh. False when block 0
// names no file: unreadable, a zero or bad-block GUID, or a tail that is
// not one the writer leaves (nothing used, more used than the block holds,
// a first record past the used bytes).
bool RecoverAdditionalHead(CAdditionalReadWrite* file, uint64_t fileLen, uint16_t useCount, AdditionalFileHead* head,
                           PrivateFaceHeader* priv);
// Writes block 0: the head at 0, the private header at the head's
// private-header offset, zeros around them; whole, or on a handle that
// tracks its tables the sectors of it the card does not hold as they are.
[[nodiscard]] bool WriteAdditionalHeadBlock(CAdditionalReadWrite* file, const AdditionalFileHead& head,
                                            const PrivateFaceHeader& priv);
// Whether such a handle knows the card holds block 0 as those would write it.
bool CardHoldsAdditionalHead(const CAdditionalReadWrite& file, const AdditionalFileHead& head,
                             const PrivateFaceHeader& priv);

// Deletes an index entry: time, id and result cleared, the slot kept used
// (so that the used entries still end at the first unused one).
void ClearSnapIndexEntry(SnapFaceIndex* entry);
// Whether an entry names a stored snapshot: used and not deleted.
bool IsListedSnapIndexEntry(const SnapFaceIndex& entry);

// Seconds of a snapshot time in microseconds, held to the u32 range.
uint32_t SnapSeconds(uint64_t snapTime);
