// Named positions of a markup document.
#include "common/markup/markupdoc.h"

namespace {

// The sum of the name's bytes taken unsigned, so that bytes of 0x80 and above
// cannot make a negative bucket index.
int BucketOf(const char* name) {
    // The sum ignores the order of the bytes, so "ab" and "ba" (97 + 98 = 195) share a bucket; the
    // name compare in SavePosition and RestorePosition tells them apart.
    unsigned sum = 0;
    for (const char* p = name; *p; ++p)
        sum += static_cast<unsigned char>(*p);
    return int(sum % SavedPosTable::kBuckets);
}

}  // namespace

// The bucket arrays go before the table that holds their pointers. Clearing the member makes a
// second call harmless and lets SavePosition start a new table.
void CMarkupDoc::ReleaseSavedPositions() {
    if (!m_pSavedPosTable)
        return;
    for (SavedPosition* bucket : m_pSavedPosTable->buckets)
        delete[] bucket;
    delete m_pSavedPosTable;
    m_pSavedPosTable = nullptr;
}

bool CMarkupDoc::SavePosition(const char* name) {
    if (!name)
        return false;
    SavedPosition entry;
    entry.name = name;
    if (m_iPosChild) {
        entry.record = m_iPosChild;
        entry.flags = SavedPosition::SPM_CHILD;
    } else if (m_iPos) {
        entry.record = m_iPos;
        entry.flags = SavedPosition::SPM_MAIN;
    } else {
        // With neither SPM_CHILD nor SPM_MAIN set, RestorePosition takes the record as the parent
        // and leaves the main and child positions at 0.
        entry.record = m_iPosParent;
    }
    entry.flags |= SavedPosition::SPM_USED;

    if (!m_pSavedPosTable)
        m_pSavedPosTable = new SavedPosTable;
    const int b = BucketOf(name);
    SavedPosition*& bucket = m_pSavedPosTable->buckets[b];
    int& size = m_pSavedPosTable->sizes[b];
    if (!bucket) {
        bucket = new SavedPosition[2];
        size = 2;
        bucket[1].flags = SavedPosition::SPM_LAST;
    }
    int slot = -1;
    // Used entries stand at the front of a bucket without gaps, because saving takes the first
    // free slot and PurgeSavedPositions closes holes. So a free slot proves that the name is not
    // stored further on.
    for (int i = 0; i < size; ++i) {
        if (!(bucket[i].flags & SavedPosition::SPM_USED) || bucket[i].name == entry.name) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        // A bucket of 2 grows to 1 * 2 + 12 = 14 slots, and one of 14 to 13 * 2 + 12 = 38.
        const int grown = (size - 1) * 2 + 12;
        SavedPosition* larger = new SavedPosition[grown];
        for (int i = 0; i < size; ++i)
            larger[i] = bucket[i];
        // A mark left here would end the search in RestorePosition before the added slots.
        larger[size - 1].flags &= ~SavedPosition::SPM_LAST;
        larger[grown - 1].flags = SavedPosition::SPM_LAST;
        delete[] bucket;
        bucket = larger;
        slot = size;
        size = grown;
    }
    // The assignment below replaces the whole slot, so its end mark has to be carried over first.
    entry.flags |= bucket[slot].flags & SavedPosition::SPM_LAST;
    bucket[slot] = entry;
    return true;
}

bool CMarkupDoc::RestorePosition(const char* name) {
    if (!name || !m_pSavedPosTable)
        return false;
    const int b = BucketOf(name);
    const SavedPosition* bucket = m_pSavedPosTable->buckets[b];
    const int size = m_pSavedPosTable->sizes[b];
    for (int i = 0; bucket && i < size; ++i) {
        const SavedPosition& sp = bucket[i];
        if (!(sp.flags & SavedPosition::SPM_USED))
            break;
        if (sp.name == name) {
            const int r = sp.record;
            // A record that is no longer live fails the restore and leaves the current position as
            // it was.
            if (!LiveRecord(r))
                return false;
            // A saved child needs two steps up: its parent becomes the main position and that
            // one's parent the parent position.
            if (sp.flags & SavedPosition::SPM_CHILD)
                SetPositions(Rec(Rec(r).parent).parent, Rec(r).parent, r);
            else if (sp.flags & SavedPosition::SPM_MAIN)
                SetPositions(Rec(r).parent, r, 0);
            else
                SetPositions(r, 0, 0);
            return true;
        }
        if (sp.flags & SavedPosition::SPM_LAST)
            break;
    }
    return false;
}

// Drops the entries whose record is released and moves the others forward: with A, B, C and B
// released, C goes to slot 1 and slot 2 is cleared.
void CMarkupDoc::PurgeSavedPositions() {
    if (!m_pSavedPosTable)
        return;
    for (int b = 0; b < SavedPosTable::kBuckets; ++b) {
        SavedPosition* bucket = m_pSavedPosTable->buckets[b];
        const int size = m_pSavedPosTable->sizes[b];
        int kept = 0;
        for (int i = 0; bucket && i < size; ++i) {
            if ((bucket[i].flags & SavedPosition::SPM_USED) && !Rec(bucket[i].record).Has(ELEM_RELEASED)) {
                if (kept != i)
                    bucket[kept] = bucket[i];
                ++kept;
            }
        }
        for (int i = 0; bucket && i < size; ++i) {
            if (i >= kept) {
                bucket[i].name.clear();
                bucket[i].flags = 0;
            }
            // Moved entries may have brought the end mark along, so it is taken off everywhere and
            // set again on the final slot alone.
            bucket[i].flags &= ~SavedPosition::SPM_LAST;
            if (i == size - 1)
                bucket[i].flags |= SavedPosition::SPM_LAST;
        }
    }
}
