/*
 * Grows, measures and frees the segmented record table. Grow works out the last segment in use and
 * the one that must hold record n - 1, enlarges the pointer table if needed, then allocates.
 * Capacity is stored last, because SegmentSize derives the old last segment's size from it.
 */
#include "common/markup/elemrecords.h"

#include <algorithm>

int ElemPosArray::SegmentSize(int s) const {
    if (s < 0 || m_nCapacity == 0)
        return 0;
    int last = (m_nCapacity - 1) >> kSegmentBits;
    if (s < last)
        return kSegmentSize;
    // With a capacity of 70,000 the last segment is 1 and holds 70,000 - 65,536 = 4,464 records.
    if (s == last)
        return m_nCapacity - last * kSegmentSize;
    return 0;
}

void ElemPosArray::Grow(int n) {
    if (m_nCapacity >= n)
        return;
    int last = m_nCapacity ? (m_nCapacity - 1) >> kSegmentBits : 0;
    int target = (n - 1) >> kSegmentBits;
    // One call adds at most one segment; the caller grows again when needed.
    if (target > last + 1) {
        target = last + 1;
        n = last * kSegmentSize + 2 * kSegmentSize;
    }
    if (target >= m_nSegs) {
        int slots = 2 * target + 4;
        // The parentheses zero the new slots, so Free can delete every slot, used or not.
        ElemRecord** table = new ElemRecord*[slots]();
        std::copy(m_segs, m_segs + m_nSegs, table);
        delete[] m_segs;
        m_segs = table;
        m_nSegs = slots;
    }
    int lastSize = SegmentSize(last);
    if (target > last && lastSize < kSegmentSize) {
        // Every segment below the last one is full.
        ElemRecord* full = new ElemRecord[kSegmentSize]();
        if (m_segs[last])
            std::copy(m_segs[last], m_segs[last] + lastSize, full);
        delete[] m_segs[last];
        m_segs[last] = full;
    }
    ElemRecord* seg = new ElemRecord[n - target * kSegmentSize]();
    if (target == last && m_segs[last]) {
        std::copy(m_segs[last], m_segs[last] + lastSize, seg);
        delete[] m_segs[last];
    }
    // Going from 100 to 70,000 records widens segment 0 to full size and gives segment 1 4,464
    // records.
    m_segs[target] = seg;
    m_nCapacity = n;
}

void ElemPosArray::Free() {
    for (int s = 0; s < m_nSegs; ++s)
        delete[] m_segs[s];
    delete[] m_segs;
    m_segs = nullptr;
    m_nCapacity = 0;
    m_nSegs = 0;
}
