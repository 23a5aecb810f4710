// The picture file: one per picture path, covering the path's whole region
// in 128 KiB blocks. Block 0 holds the head (PictureFileHead.h), the next
// blocks the block-owner table and then the picture index, and every block
// after them is a data block carrying picture bytes, each picture in whole
// data blocks of its own. docs/card-format.md describes the layout.
//
// A picture is named twice: by a picture id (a new GUID when it is stored),
// which its owner-table entries and the tails of its data blocks repeat, and
// by its time (a FILETIME), which every lookup uses. An all-zero owner entry
// marks a free data block.
//
// The owner table and the index are read and written in whole blocks; the
// part of a last block behind the table is zero and never interpreted.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/PictureFileHead.h"
#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/Common/OnCard.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CMemBlock;
class CPReadWrite;

constexpr uint32_t PICTURE_FILE_FLAG = 0x4C464B42;  // "BKFL"
constexpr uint8_t PICTURE_FILE_VERSION = 5;
constexpr uint32_t PICTURE_BLOCK_SIZE = 0x20000;
constexpr uint8_t PICTURE_TAIL_SIZE = 20;
// Picture bytes one data block carries: all but its tail.
constexpr uint32_t PICTURE_BLOCK_ROOM = PICTURE_BLOCK_SIZE - PICTURE_TAIL_SIZE;
constexpr uint8_t PICTURE_INDEX_ENTRY_V1 = 28;
constexpr uint8_t PICTURE_INDEX_ENTRY_V2 = 44;

// Status of a picture file (head byte 8).
enum : uint8_t {
    PICTURE_FILE_NEW = 0,     // never taken into use
    PICTURE_FILE_IN_USE = 1,  // the file that takes new pictures
    PICTURE_FILE_FULL = 2,
};

#pragma pack(push, 1)

// Index entry of index version 1: no channel.
struct PictureIndexEntry {
    GUID PictureID;
    uint16_t wBlockCount;      // CeilDiv(length, PICTURE_BLOCK_ROOM)
    uint8_t byType;            // as the caller gave it
    uint8_t byValid;           // 1
    uint64_t ullTime;          // FILETIME; the picture's identity in lookups
};
static_assert(sizeof(PictureIndexEntry) == PICTURE_INDEX_ENTRY_V1, "PictureIndexEntry is 28 bytes");
static_assert(offsetof(PictureIndexEntry, wBlockCount) == 16 && offsetof(PictureIndexEntry, byType) == 18 &&
                  offsetof(PictureIndexEntry, byValid) == 19 && offsetof(PictureIndexEntry, ullTime) == 20,
              "PictureIndexEntry");

// Index entry of index version 2: the channel follows the id. The store
// keeps both versions in memory in this form (version 1 with a zero
// channel).
struct PictureIndexEntryV2 {
    GUID PictureID;
    GUID ChannelGUID;
    uint16_t wBlockCount;
    uint8_t byType;
    uint8_t byValid;
    uint64_t ullTime;
};
static_assert(sizeof(PictureIndexEntryV2) == PICTURE_INDEX_ENTRY_V2, "PictureIndexEntryV2 is 44 bytes");
static_assert(offsetof(PictureIndexEntryV2, ChannelGUID) == 16 && offsetof(PictureIndexEntryV2, wBlockCount) == 32 &&
                  offsetof(PictureIndexEntryV2, byType) == 34 && offsetof(PictureIndexEntryV2, byValid) == 35 &&
                  offsetof(PictureIndexEntryV2, ullTime) == 36,
              "PictureIndexEntryV2");

// The last 20 bytes of every data block.
struct PictureBlockTail {
    uint32_t dwUsedLen;        // picture bytes in the block, from offset 0
    GUID PictureID;            // the owner, as in its owner-table entry
};
static_assert(sizeof(PictureBlockTail) == PICTURE_TAIL_SIZE, "PictureBlockTail is 20 bytes");
static_assert(offsetof(PictureBlockTail, PictureID) == 4, "PictureBlockTail");

#pragma pack(pop)

// Seconds since 1970 (rounded down) and FILETIME, as picture times convert;
// seconds are held to [0, 0xFFFFFFFF].
uint64_t PictureFileTime(uint32_t seconds);
uint32_t PictureSeconds(uint64_t fileTime);

// The head of an empty file for the capacity: index entries of 44 bytes
// when the store's index version is 2, else 28. False when the head's byte
// fields cannot describe the capacity (above about 145.7 GiB with 28-byte
// entries, 92.7 GiB with 44-byte ones) or the capacity leaves no data block
// behind the head, owner table and index: such a path is refused rather
// than laid out with fields that wrapped.
bool InitPicFileHeadInfo(PictureFileHead* head, const uint64_t* capacity);
// The same with index entries of `entrySize` bytes, whatever the store's
// index version.
bool LayoutPictureHead(PictureFileHead* head, uint64_t capacity, uint8_t entrySize);
// Whether a file of index entries of `entrySize` bytes can be laid out for
// the capacity (the limits above).
bool PictureLayoutFits(uint64_t capacity, uint8_t entrySize);
// The check that decides whether an area holds a picture file made for this
// capacity: flag, version, head size, tail size, block size, owner entry
// size, index entry size (28 or 44) and capacity. Nothing else is compared.
bool CheckPicFileHeadInfo(const PictureFileHead* head, const uint64_t* capacity);
// Whether the places a checked head gives hold together inside a file of
// `capacity` bytes: the owner table, the index (with its `dwNumber`
// entries) and the data blocks in order, each inside its blocks, none
// overlapping the next. A damaged head that passes the check must not make
// a reader allocate or read beyond the file.
bool IsConsistentPictureHead(const PictureFileHead& head, uint64_t capacity);
// A head for the area: it passes the check, this store could have laid it
// out, and its places hold together.
bool IsPictureHeadFor(const PictureFileHead& head, uint64_t capacity);
// A complete head, as a format lays it, for a capacity of another number
// of blocks than `capacity`: a card made for another size. A head of this
// area's file whose capacity field alone was hit never is one, since its
// layout fields still give this area's blocks.
bool IsHeadForOtherCapacity(const PictureFileHead& head, uint64_t capacity);
// Room for one more index entry.
bool IndexHasRoom(const PictureFileHead& head);

// The fields both index versions have, from one form to the other (the
// channel stays zero in a version-2 entry made from a version-1 one).
template <class To, class From>
To ConvertPictureEntry(const From& e) {
    To out{};
    out.PictureID = e.PictureID;
    out.wBlockCount = e.wBlockCount;
    out.byType = e.byType;
    out.byValid = e.byValid;
    out.ullTime = e.ullTime;
    return out;
}
// Entry `i` of index bytes of `entrySize`-byte entries (28 or 44), in the
// 44-byte form.
PictureIndexEntryV2 PictureEntryAt(const uint8_t* index, size_t i, uint8_t entrySize);

// Which index entries stand for pictures. Cards fail by runs of bytes, so
// an entry may be hit while its neighbours are whole: each entry is judged
// by itself, and one the store could not have written is skipped, never
// the end of the index. The owner table is written with the index at every
// flush and names each picture's blocks by its id.
class PictureEntryJudge {
public:
    PictureEntryJudge(const std::vector<GUID>& ownerTable, uint32_t dataBlocks);
    // An entry as the store writes one: valid byte 1, an id (not zero), a
    // time (not zero), a block count the data blocks can hold, and an id the
    // owner table names for at least that many blocks, or for none when the
    // count is 0 (a picture of no bytes). A hit id is then named by no
    // block; a zeroed entry has no id; a picture one of whose owner entries
    // was hit could not be read whole, nor one whose count was zeroed.
    bool IsSound(const PictureIndexEntryV2& e) const;
    // A sound entry of a picture that owns blocks: what shows that an area
    // whose head is damaged still holds pictures. An entry of no block is
    // not enough for that, its few fixed bytes being met by chance.
    bool HasBlocks(const PictureIndexEntryV2& e) const { return IsSound(e) && e.wBlockCount >= 1; }
    // The sound entries of `count` index entries read from the card, in
    // their order there, less those that would hand out another picture:
    // - Of entries with one id (each picture gets an id of its own) that
    //   are the same bytes, the first counts: an index that shrank leaves
    //   older copies behind it. Entries with one id that differ are not
    //   listed at all: one of them was hit, and which cannot be told.
    // - Entries of one time stand together in the index the store wrote.
    //   When a time stands in several places, only the place that keeps
    //   the index in time order is listed (none when that is not one
    //   place): an entry given another picture's time would else be read
    //   for that picture.
    std::vector<PictureIndexEntryV2> SoundEntries(const uint8_t* index, uint32_t count, uint8_t entrySize) const;

private:
    std::vector<GUID> m_owners;  // the owner table's ids, sorted, no free entry
    uint32_t m_dataBlocks;
};

// Lays an empty picture file over the open file: block 0 is zeroed first
// (the old head no longer declares anything), then the owner-table and
// index blocks, then the new head goes last. With `verify` the head is read
// back and compared; a difference is logged with both heads in hex. False
// when a write (or the read-back) fails or the capacity cannot be laid out.
// *laid (may be null) gets the new head.
bool LayPictureFile(CPReadWrite* file, const uint64_t* capacity, bool verify, PictureFileHead* laid = nullptr);
// Opens the path's picture file for writing and lays a new, empty file over
// it (verified). Refused under the store's read-only setting.
bool FormatPictureFile(const GUID* path, const uint64_t* capacity);
// The non-writing check of an area that is not registered: true when it
// holds a picture file made for exactly this capacity. The area is opened
// for reading only.
bool CheckPictureArea(const char* devicePath, const int64_t* offset, const int64_t* capacity);

// A data block buffer with its tail.
class CPictureBlock : public CBlockBuffer {
public:
    // Zeroed (tail included).
    CPictureBlock();

    void ClearTail();
    void SetID(const GUID& id);
    // Copies min(room left, length - offset) bytes of the memory block from
    // its logical offset `offset` behind the bytes already in the block and
    // counts them in the tail; the bytes copied.
    uint32_t Fill(CMemBlock* block, uint32_t length, uint32_t offset);
    uint32_t GetUsedLen() const;
    GUID GetID() const;

private:
    PictureBlockTail readTail() const;
    void writeTail(const PictureBlockTail& tail);
};
