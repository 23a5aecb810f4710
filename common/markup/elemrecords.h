// The element index of a markup document: one fixed-size record per element,
// holding offsets into the document text only, kept in segments of 65,536
// records so that a large document needs no single huge block and growing
// copies at most the last segment.
#pragma once

#include <cstdint>

// Flag bits above the nesting level in ElemRecord::levelFlags.
enum : uint32_t {
    ELEM_LEVEL_MASK = 0xFFFF,
    ELEM_RELEASED = 0x20000,      // its element was removed
    ELEM_FIRST_CHILD = 0x80000,   // first child of its parent
    ELEM_NO_END_TAG = 0x100000,   // written without end tag, or closed at its start tag
    ELEM_ERROR_INSIDE = 0x200000, // an unmatched end tag or error node lies directly inside
    ELEM_PARSE_ERROR = 0x800000,  // the parse that started from this record met an error
};

// One element. The two tag lengths have a full 32-bit field each: a packed
// form with a few bits for the end tag reads back wrong lengths for long
// tags, and every content read would then run past the element.
struct ElemRecord {
    int32_t start;        // offset of the '<' of the start tag
    int32_t length;       // start of the start tag to the end of the end tag
    int32_t startTagLen;
    int32_t endTagLen;    // 0 when there is no end tag
    uint32_t levelFlags;  // nesting level in the low 16 bits, ELEM_* flags above
    int32_t parent;       // 0 = the document record
    int32_t child;        // first child, 0 = none
    int32_t next;         // next sibling, 0 = last
    int32_t prev;         // previous sibling; the first child's prev is the last child

    int Level() const { return static_cast<int>(levelFlags & ELEM_LEVEL_MASK); }
    void SetLevel(int level) {
        levelFlags = (levelFlags & ~uint32_t(ELEM_LEVEL_MASK)) | (uint32_t(level) & ELEM_LEVEL_MASK);
    }
    bool Has(uint32_t flag) const { return (levelFlags & flag) != 0; }
    void Set(uint32_t flag) { levelFlags |= flag; }
    void Clear(uint32_t flag) { levelFlags &= ~flag; }

    int ContentStart() const { return start + startTagLen; }
    int ContentLength() const { return length - startTagLen - endTagLen; }
    int End() const { return start + length; }
    bool IsEmptyElement() const { return length == startTagLen; }
};
static_assert(sizeof(ElemRecord) == 36, "nine 32-bit words");

// The segmented record array. Record i lies in segment i >> 16 at slot
// i & 0xFFFF; every segment but the last holds 65,536 records.
class ElemPosArray {
public:
    static constexpr int kSegmentBits = 16;
    static constexpr int kSegmentSize = 1 << kSegmentBits;

    ElemPosArray() = default;
    ~ElemPosArray() { Free(); }
    ElemPosArray(const ElemPosArray&) = delete;
    ElemPosArray& operator=(const ElemPosArray&) = delete;

    ElemRecord& operator[](int i) { return m_segs[i >> kSegmentBits][i & (kSegmentSize - 1)]; }
    const ElemRecord& operator[](int i) const { return m_segs[i >> kSegmentBits][i & (kSegmentSize - 1)]; }

    int Capacity() const { return m_nCapacity; }
    int SegmentSlots() const { return m_nSegs; }
    // Records held by segment s (for checking the segment shape).
    int SegmentSize(int s) const;

    // Grows the capacity towards n records, adding at most one segment.
    void Grow(int n);
    // Frees every segment and the segment table.
    void Free();

private:
    ElemRecord** m_segs = nullptr;  // table of segment pointers
    int m_nCapacity = 0;            // records
    int m_nSegs = 0;                // slots of the segment table
};
