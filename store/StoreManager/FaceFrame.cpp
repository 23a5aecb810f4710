/*
 * Walks the items of a snapshot frame for two purposes: ParseFrame appends index entries for its
 * face and vehicle records, and MatchFrame looks up one record by snap time and id and copies it
 * out with its image. Both run on bytes in one piece, so a frame spread over block nodes is copied
 * first, and one cut by a block end is gathered in the assembly buffer. That buffer goes through
 * AllocAssembly, then AppendAssembly until nothing remains, then MatchAssembly or ParseAssembly,
 * which frees it. A match leaves its result in members that GetResult hands out.
 */
#include "store/StoreManager/FaceFrame.h"

#include "store/Common/StoreOutput.h"
#include "store/MemPool/MemBlockPool.h"

#include <cstring>

namespace {

constexpr const char* kSource = "StoreManager\\FaceFrame";

// Copied instead of read through a cast pointer: an extension or item of odd length leaves what
// follows it unaligned.
uint32_t readU32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

SnapItemHead readItemHead(const uint8_t* p) {
    SnapItemHead head;
    std::memcpy(&head, p, sizeof head);
    return head;
}

// The data size an item head declares; 64 bits, so that a product of two
// u32 read from a card cannot wrap below what is really there.
uint64_t itemDataSize(const SnapItemHead& head) {
    // With size and count both 0x10000 this gives 0x100000000; in 32 bits it would be 0 and pass
    // the check against the bytes left.
    return static_cast<uint64_t>(head.dwElementSize) * head.dwElementCount;
}

// The record length and the offset of the image length in a record item
// of the type, 0 for other types.
uint32_t recordLength(uint16_t type) {
    if (type == SNAP_ITEM_FACE) return SNAP_FACE_RECORD_LEN;
    if (type == SNAP_ITEM_VEHICLE) return SNAP_VEHICLE_RECORD_LEN;
    return 0;
}

// Meant for record types alone: anything but a face gets the vehicle's answer, here and in
// imageTypeOf, so FindItem tests recordLength first.
uint32_t imageLengthOffset(uint16_t type) { return type == SNAP_ITEM_FACE ? 20 : 16; }

uint16_t imageTypeOf(uint16_t recordType) {
    return recordType == SNAP_ITEM_FACE ? SNAP_ITEM_FACE_IMAGE : SNAP_ITEM_VEHICLE_IMAGE;
}

}  // namespace

void CFaceFrame::Reset() {
    m_entries.clear();
    FreeAssembly();
    m_extensionCopy.clear();
    m_itemCopy.clear();
    m_head = SnapFaceFrameHead{};
    m_pExtension = nullptr;
}

// Entries are added to those already there, so several frames can be parsed before the entries are
// collected.
bool CFaceFrame::ParseFrame(const void* frame, uint32_t length, bool joined) {
    if (!frame || length <= SnapFaceFrameHeadSize) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "ASSERT");
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "pFrameBuf=%p, nBufLen=%u, SnapFaceFrameHeadSize=%u",
                    frame, length, SnapFaceFrameHeadSize);
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(frame);
    // Taken before the remaining length checks, so GetSnapTime gives this frame's time even when
    // the frame is then refused.
    std::memcpy(&m_head, bytes, sizeof m_head);
    if (length < SNAP_FRAME_FIXED_LEN) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    const uint32_t extension = readU32(bytes + 32);
    // Subtracting keeps the check from wrapping: an extension of 0xFFFFFFF0 plus 36 would be 20 in
    // 32 bits and look as if it fitted.
    if (length - SNAP_FRAME_FIXED_LEN < extension) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    const uint8_t* p = bytes + SNAP_FRAME_FIXED_LEN + extension;
    const uint8_t* end = bytes + length;
    // Fewer than 12 bytes at the end cannot hold an item head and are ignored. A 96-byte frame
    // without extension starts at 36, finds a 48-byte face record with exactly 48 bytes left after
    // its head, makes one entry and ends at 96.
    while (end - p >= static_cast<ptrdiff_t>(SNAP_ITEM_HEAD_LEN)) {
        const SnapItemHead item = readItemHead(p);
        const uint64_t data = itemDataSize(item);
        const uint64_t left = static_cast<uint64_t>(end - p) - SNAP_ITEM_HEAD_LEN;
        if (left < data) {
            STORE_ASSERT(false, kSource);
            break;
        }
        const uint32_t record = recordLength(item.wType);
        if (record != 0) {
            STORE_ASSERT(item.dwElementSize == record, kSource);
            // A record item shorter than a record names no face or vehicle
            // that a match could find: it gets no entry.
            if (data >= record) {
                SnapFaceIndex entry{};
                entry.ullSnapTime = m_head.ullSnapTime;
                entry.dwRecordID = readU32(p + SNAP_ITEM_HEAD_LEN);
                entry.byValid = 1;
                entry.byJoined = joined ? 1 : 0;
                m_entries.push_back(entry);
            }
        }
        p += SNAP_ITEM_HEAD_LEN + data;
    }
    return true;
}

bool CFaceFrame::ParseFrameBlock(CMemBlock* block, uint32_t length) {
    if (!block || length <= SnapFaceFrameHeadSize) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "ASSERT");
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "hMem=%p, nBufLen=%u, SnapFaceFrameHeadSize=%u",
                    static_cast<void*>(block), length, SnapFaceFrameHeadSize);
        return false;
    }
    // The frame may lie in several nodes of the block: it is parsed from
    // one copy.
    std::vector<uint8_t> copy(length);
    if (MemBlockCopyOutAt(block, 0, copy.data(), length) != length) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "hMem=%p holds fewer than %u bytes",
                    static_cast<void*>(block), length);
        return false;
    }
    // This check only adds an output line that names the block; ParseFrame repeats it and refuses
    // the frame.
    if (length >= SNAP_FRAME_FIXED_LEN) {
        const uint32_t extension = readU32(copy.data() + 32);
        if (length - SNAP_FRAME_FIXED_LEN < extension)
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "hMem=%p, nBufLen=%u, SnapFaceFrameHeadSize=%u",
                        static_cast<void*>(block), length, extension);
    }
    return ParseFrame(copy.data(), length, false);
}

// The entries stay here, so a second call without ClearEntries or Reset between them appends the
// same ones again.
void CFaceFrame::MoveEntries(std::vector<SnapFaceIndex>* out) const {
    if (out) out->insert(out->end(), m_entries.begin(), m_entries.end());
}

// `n` must be the length of the whole frame, since the frame counts as complete when exactly that
// many bytes are in. An earlier unfinished frame is dropped.
void CFaceFrame::AllocAssembly(uint32_t n) {
    STORE_ASSERT(n != 0, kSource);
    FreeAssembly();
    m_assembly.assign(n, 0);
}

uint32_t CFaceFrame::AssemblyRemaining() const {
    const uint32_t capacity = static_cast<uint32_t>(m_assembly.size());
    // Without this test the subtraction below would wrap to a huge remainder and let
    // AppendAssembly write past the buffer.
    if (m_dwAssemblyFilled > capacity) {
        STORE_ASSERT(false, kSource);
        return 0;
    }
    return capacity - m_dwAssemblyFilled;
}

// A piece is taken whole or not at all: with 60 of 100 bytes filled, 40 more are accepted and 41
// are refused, leaving the buffer as it was.
bool CFaceFrame::AppendAssembly(const void* p, uint32_t n) {
    if (!p || n == 0 || n >= 0x80000000u || m_assembly.empty() || n > AssemblyRemaining()) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    std::memcpy(m_assembly.data() + m_dwAssemblyFilled, p, n);
    m_dwAssemblyFilled += n;
    return true;
}

void CFaceFrame::FreeAssembly() {
    m_assembly.clear();
    m_assembly.shrink_to_fit();
    m_dwAssemblyFilled = 0;
}

// Does nothing while bytes are still due, so it may be called after each append.
void CFaceFrame::ParseAssembly() {
    if (m_assembly.empty() || AssemblyRemaining() != 0) return;
    // The result is not looked at: the buffer is freed either way, and entries made before a bad
    // item stay.
    ParseFrame(m_assembly.data(), static_cast<uint32_t>(m_assembly.size()), true);
    FreeAssembly();
}

bool CFaceFrame::MatchFrame(const void* frame, uint32_t length, uint32_t timeLow, uint32_t timeHigh, uint32_t id) {
    if (!frame || length <= SnapFaceFrameHeadSize) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(frame);
    std::memcpy(&m_head, bytes, sizeof m_head);
    // Compared before the deeper length checks, so a frame of another time is passed over without
    // an assert. High 1 and low 2 make 0x100000002.
    if (m_head.ullSnapTime != ((static_cast<uint64_t>(timeHigh) << 32) | timeLow)) return false;
    if (length < SNAP_FRAME_FIXED_LEN) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    std::memcpy(m_dwRecordWords, bytes + SnapFaceFrameHeadSize, sizeof m_dwRecordWords);
    m_dwExtensionLen = readU32(bytes + 32);
    if (length - SNAP_FRAME_FIXED_LEN < m_dwExtensionLen) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    m_pExtension = bytes + SNAP_FRAME_FIXED_LEN;
    const bool found = FindItem(m_pExtension + m_dwExtensionLen, bytes + length, id);
    // The pointer leads into the caller's frame, which may be gone after this call; FindItem has
    // copied what the result needs.
    m_pExtension = nullptr;
    return found;
}

// Remembers where the record with the id starts, then walks on to an item of the matching image
// type. Items of other types in between are stepped over but end up in the copy.
bool CFaceFrame::FindItem(const uint8_t* p, const uint8_t* end, uint32_t id) {
    const uint8_t* matched = nullptr;
    uint16_t matchedType = 0;
    uint32_t imageLength = 0;
    while (end - p >= static_cast<ptrdiff_t>(SNAP_ITEM_HEAD_LEN)) {
        const SnapItemHead item = readItemHead(p);
        const uint64_t data = itemDataSize(item);
        // Unlike ParseFrame, which keeps what it found, an overlong item ends the search with no
        // match, even when the record was already met.
        if (static_cast<uint64_t>(end - p) - SNAP_ITEM_HEAD_LEN < data) {
            STORE_ASSERT(false, kSource);
            return false;
        }
        const uint32_t record = recordLength(item.wType);
        // The length test comes before the id is read: it also covers the image length, which ends
        // at byte 24 of a 48-byte face record.
        if (record != 0 && data >= record && readU32(p + SNAP_ITEM_HEAD_LEN) == id) {
            STORE_ASSERT(matched == nullptr, kSource);
            matched = p;
            matchedType = item.wType;
            imageLength = readU32(p + SNAP_ITEM_HEAD_LEN + imageLengthOffset(item.wType));
        } else if (matched && item.wType == imageTypeOf(matchedType)) {
            STORE_ASSERT(m_pExtension != nullptr, kSource);
            // An image of another length than its record says is not the
            // record's image: whoever reads the record would read past it.
            if (data != imageLength) {
                STORE_ASSERT(false, kSource);
                return false;
            }
            m_extensionCopy.assign(m_pExtension, m_pExtension + m_dwExtensionLen);
            const uint8_t* itemsEnd = p + SNAP_ITEM_HEAD_LEN + data;
            // Item heads are included: a face record directly followed by a 1000-byte image gives
            // 12 + 48 + 12 + 1000 = 1072 bytes.
            m_itemCopy.assign(matched, itemsEnd);
            return true;
        }
        p += SNAP_ITEM_HEAD_LEN + data;
    }
    // A record with the right id but no image item after it also ends here, as no match.
    return false;
}

// Leaves the buffer in place, so other ids can be tried on it; call it before ParseAssembly, which
// frees the buffer.
bool CFaceFrame::MatchAssembly(uint32_t timeLow, uint32_t timeHigh, uint32_t id) {
    if (m_assembly.empty() || AssemblyRemaining() != 0) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    return MatchFrame(m_assembly.data(), static_cast<uint32_t>(m_assembly.size()), timeLow, timeHigh, id);
}

void CFaceFrame::GetResult(SnapFaceFrameHead* head, uint8_t recordWords[16], const uint8_t** extension,
                           const uint8_t** items, uint32_t* itemsLength) const {
    if (head) *head = m_head;
    if (recordWords) {
        std::memcpy(recordWords, m_dwRecordWords, sizeof m_dwRecordWords);
        // The three words fill bytes 0 to 11 and the length 12 to 15, the same order as bytes 20
        // to 35 of the frame.
        std::memcpy(recordWords + sizeof m_dwRecordWords, &m_dwExtensionLen, sizeof m_dwExtensionLen);
    }
    if (extension) *extension = m_extensionCopy.data();
    if (items) *items = m_itemCopy.data();
    if (itemsLength) *itemsLength = static_cast<uint32_t>(m_itemCopy.size());
}
