// A snapshot frame: what a camera hands the store for one face or vehicle
// snapshot, stored whole as one record of a snapshot file. Layout (all
// little-endian; docs/card-format.md, "Snapshot frames"):
//
//   0   SnapFaceFrameHead (20): "FACE", u64 snap time in microseconds,
//       two u32 carried as they are
//   20  three u32 record words, carried as they are
//   32  u32 extension length E
//   36  E bytes of extension, carried as they are
//   36+E items to the end: a 12-byte item head {u16 type, u16, u32
//       element size, u32 element count}, then size x count bytes
//
// Item types: 3 face record (48 bytes: id at 0, image length at 20), 1 the
// image of the face record before it, 4 vehicle record (124 bytes: id at
// 0, image length at 16), 5 the image of the vehicle record before it;
// any other type is carried and skipped.
//
// CFaceFrame parses a frame into one SnapFaceIndex entry per face and
// vehicle record, holds the first part of a frame that a block end cut
// until the following blocks complete it, and finds the record and image
// of one face or vehicle. Nothing in a frame is trusted: a frame comes from
// a caller or from a card, and every length is checked against the bytes
// that are there before anything is read (a short record item or an image
// whose length differs from its record's claim is passed over).
#pragma once

#include "store/Common/OnCard.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFileFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CMemBlock;

constexpr uint32_t SNAP_FACE_FRAME_MAGIC = 0x45434146;  // "FACE"
constexpr uint32_t SnapFaceFrameHeadSize = 20;
// Head, record words and the extension length.
constexpr uint32_t SNAP_FRAME_FIXED_LEN = 36;
constexpr uint32_t SNAP_ITEM_HEAD_LEN = 12;

// Item types.
constexpr uint16_t SNAP_ITEM_FACE_IMAGE = 1;
constexpr uint16_t SNAP_ITEM_FACE = 3;
constexpr uint16_t SNAP_ITEM_VEHICLE = 4;
constexpr uint16_t SNAP_ITEM_VEHICLE_IMAGE = 5;
constexpr uint32_t SNAP_FACE_RECORD_LEN = 48;
constexpr uint32_t SNAP_VEHICLE_RECORD_LEN = 124;

#pragma pack(push, 1)

struct SnapFaceFrameHead {
    uint32_t dwMagic;        // SNAP_FACE_FRAME_MAGIC
    uint64_t ullSnapTime;    // microseconds since 1970
    uint32_t dwWord0;
    uint32_t dwWord1;
};
static_assert(sizeof(SnapFaceFrameHead) == SnapFaceFrameHeadSize, "SnapFaceFrameHead is 20 bytes");
static_assert(offsetof(SnapFaceFrameHead, ullSnapTime) == 4, "SnapFaceFrameHead");

struct SnapItemHead {
    uint16_t wType;
    uint16_t wReserved;
    uint32_t dwElementSize;
    uint32_t dwElementCount;
};
static_assert(sizeof(SnapItemHead) == SNAP_ITEM_HEAD_LEN, "SnapItemHead is 12 bytes");

// Names one face or vehicle of one frame; what the snapshot search hands
// out.
struct FaceMatchKey {
    uint64_t ullSnapTime;
    uint32_t dwID;

    bool operator<(const FaceMatchKey& other) const {
        return ullSnapTime != other.ullSnapTime ? ullSnapTime < other.ullSnapTime : dwID < other.dwID;
    }
    bool operator==(const FaceMatchKey& other) const {
        return ullSnapTime == other.ullSnapTime && dwID == other.dwID;
    }
};
static_assert(sizeof(FaceMatchKey) == 12, "FaceMatchKey is 12 bytes");

// A match result for one face. The store keeps word 0, the flag and
// word 2; the rest belongs to whoever filled it.
struct FaceMatchResult {
    uint32_t dwResult0;
    uint8_t byFlag;          // non-zero: a positive match
    uint8_t byReserved[3];
    uint32_t dwResult2;
    uint8_t byReserved2[16];
};
static_assert(sizeof(FaceMatchResult) == 28, "FaceMatchResult is 28 bytes");
static_assert(offsetof(FaceMatchResult, byFlag) == 4 && offsetof(FaceMatchResult, dwResult2) == 8,
              "FaceMatchResult");

#pragma pack(pop)

class CFaceFrame {
public:
    CFaceFrame() = default;
    CFaceFrame(const CFaceFrame&) = delete;
    CFaceFrame& operator=(const CFaceFrame&) = delete;

    // Drops the entries, the assembly buffer and the match copies.
    void Reset();

    // Appends one entry per face and vehicle record of the frame, each
    // with the frame's snap time, the record's id, valid 1 and `joined`.
    // False for a frame too short for its head, record words or extension
    // (no entries); true otherwise, also when the item walk met an item
    // longer than what is left (the entries before it stay).
    bool ParseFrame(const void* frame, uint32_t length, bool joined);
    // The same for a frame in a memory block (not joined); false also when
    // the block holds fewer than `length` bytes.
    bool ParseFrameBlock(CMemBlock* block, uint32_t length);
    // Appends copies of the entries made so far (the frame keeps them).
    void MoveEntries(std::vector<SnapFaceIndex>* out) const;
    const std::vector<SnapFaceIndex>& Entries() const { return m_entries; }
    void ClearEntries() { m_entries.clear(); }

    // The buffer for a frame that crosses block ends.
    void AllocAssembly(uint32_t n);
    uint32_t AssemblyRemaining() const;
    bool AppendAssembly(const void* p, uint32_t n);
    bool HasAssembly() const { return !m_assembly.empty(); }
    const uint8_t* AssemblyData() const { return m_assembly.data(); }
    uint32_t AssemblyLength() const { return static_cast<uint32_t>(m_assembly.size()); }
    void FreeAssembly();
    // A full buffer is parsed (joined) and freed; otherwise nothing.
    void ParseAssembly();

    // Finds the record of id `id` in a frame of that snap time and the
    // image item that follows it: true with the head, record words,
    // extension and items copied (GetResult). A frame of another time is
    // false without a trace.
    bool MatchFrame(const void* frame, uint32_t length, uint32_t timeLow, uint32_t timeHigh, uint32_t id);
    // MatchFrame on the full assembly buffer.
    bool MatchAssembly(uint32_t timeLow, uint32_t timeHigh, uint32_t id);
    // The last match: the head, the 16 bytes of record words and extension
    // length, the extension copy and the item copy (the matched record
    // item through the end of its image item), owned by the frame until
    // the next match or Reset.
    void GetResult(SnapFaceFrameHead* head, uint8_t recordWords[16], const uint8_t** extension,
                   const uint8_t** items, uint32_t* itemsLength) const;

    uint64_t GetSnapTime() const { return m_head.ullSnapTime; }

private:
    // The item walk of the match from `items` to `end`.
    bool FindItem(const uint8_t* items, const uint8_t* end, uint32_t id);

    SnapFaceFrameHead m_head{};
    std::vector<SnapFaceIndex> m_entries;
    // Sized to the whole frame when made; m_dwAssemblyFilled bytes are in.
    std::vector<uint8_t> m_assembly;
    uint32_t m_dwAssemblyFilled = 0;
    // Into the frame of the running MatchFrame call only.
    const uint8_t* m_pExtension = nullptr;
    uint32_t m_dwRecordWords[3] = {};
    uint32_t m_dwExtensionLen = 0;
    std::vector<uint8_t> m_extensionCopy;
    std::vector<uint8_t> m_itemCopy;
};
