// Keeping the element index right while the text changes: linking and
// unlinking records and moving the offsets behind an edit.
#include "common/markup/markupdoc.h"

// Text and index change in separate steps: ReplaceDocText alters bytes alone, ShiftForNode and
// ShiftPositions apply the resulting byte difference to the records, and LinkElem and UnlinkElem
// change the tree. A sibling list ends with next 0, while the first child's prev holds the last
// child, so the end of a list is found without a walk. Record 0 is the document and doubles as
// "none" in child and next.
void CMarkupDoc::ReplaceDocText(int offset, int length, const std::string& text) {
    const int size = int(m_strDoc.size());
    offset = offset < 0 ? 0 : (offset > size ? size : offset);
    // Relies on the offset being clamped already, so that size - offset is not negative; comparing
    // with that difference also avoids overflow in offset + length.
    length = length < 0 ? 0 : (length > size - offset ? size - offset : length);
    size_t newLength = m_strDoc.size() - size_t(length) + text.size();
    if (m_strDoc.capacity() < newLength)
        m_strDoc.reserve(newLength + newLength / 2 + 128);
    m_strDoc.replace(size_t(offset), size_t(length), text);
}

void CMarkupDoc::ShiftPositions(int record, int difference, bool skipOwnChildren) {
    // Walks the elements after the record in document order: the start of
    // each element reached going forward moves, and the length of each
    // ancestor of the record reached going up changes, up to record 0.
    int top = Rec(record).parent;
    int pos = record;
    bool descend = !skipOwnChildren;
    for (;;) {
        if (descend && Rec(pos).child) {
            pos = Rec(pos).child;
            Rec(pos).start += difference;
            continue;
        }
        while (!Rec(pos).next) {
            if (pos == 0)
                return;
            pos = Rec(pos).parent;
            if (pos == top) {
                // Only ancestors of the record contain the edit; parents climbed out of later
                // subtrees just move. In <a><b/><c/></a><d/>, 5 bytes added after b move c from 7
                // to 12, lengthen a from 15 to 20 and move d from 15 to 20.
                Rec(pos).length += difference;
                if (pos == 0)
                    return;
                top = Rec(pos).parent;
            }
        }
        pos = Rec(pos).next;
        Rec(pos).start += difference;
        descend = true;
    }
}

// The record is the element just before the edit, so its own children stay where they are. With 0
// the edit lies before the parent's first child, which moves with all its children, or in a parent
// without children, which just gets longer.
void CMarkupDoc::ShiftForNode(int parent, int record, int difference) {
    if (record) {
        ShiftPositions(record, difference, true);
    } else if (Rec(parent).child) {
        int first = Rec(parent).child;
        Rec(first).start += difference;
        ShiftPositions(first, difference, false);
    } else {
        Rec(parent).length += difference;
        ShiftPositions(parent, difference, true);
    }
}

void CMarkupDoc::LinkElem(int parent, int before, int record) {
    ElemRecord& e = Rec(record);
    e.parent = parent;
    if (before) {
        e.Clear(ELEM_FIRST_CHILD);
        int next = Rec(before).next;
        e.next = next;
        e.prev = before;
        Rec(before).next = record;
        if (next)
            Rec(next).prev = record;
        else
            Rec(Rec(parent).child).prev = record;
    } else {
        int first = Rec(parent).child;
        e.Set(ELEM_FIRST_CHILD);
        if (first) {
            Rec(first).Clear(ELEM_FIRST_CHILD);
            e.next = first;
            // The old first child held the link to the last child; the new first child must take
            // it over before that link is overwritten.
            e.prev = Rec(first).prev;
            Rec(first).prev = record;
        } else {
            e.next = 0;
            e.prev = record;
        }
        Rec(parent).child = record;
    }
    if (parent)
        e.SetLevel(Rec(parent).Level() + 1);
}

// Returns the preceding sibling, or 0 if the record was first, which is the form LinkElem expects
// as its before argument.
int CMarkupDoc::UnlinkElem(int record) {
    const int parent = Rec(record).parent;
    const int next = Rec(record).next;
    const int first = Rec(parent).child;
    int prev = 0;
    if (first == record) {
        if (next) {
            Rec(parent).child = next;
            Rec(next).Set(ELEM_FIRST_CHILD);
            Rec(next).prev = Rec(record).prev;
        } else {
            Rec(parent).child = 0;
        }
    } else {
        prev = Rec(record).prev;
        Rec(prev).next = next;
        if (next)
            Rec(next).prev = prev;
        else
            Rec(first).prev = prev;
    }
    ReleaseSubtree(record);
    return prev;
}

void CMarkupDoc::ReleaseSubtree(int record) {
    ForSubtree(record, [this](int r) { Rec(r).Set(ELEM_RELEASED); });
}
