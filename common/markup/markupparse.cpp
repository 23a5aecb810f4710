// The document object, its element index and the parse that builds it.
#include <algorithm>
#include <climits>
#include <cstring>

#include "common/markup/markupdoc.h"
#include "common/markup/markupformat.h"

// Turns the text into an index of element records holding offsets, lengths and tree links, while
// the text itself stays in m_strDoc. Setting or loading a text ends in ParseDocument, which resets
// positions and record 0 and lets ParseElements scan the nodes in order with a stack of open start
// tags. CloseUnended repairs the tree where end tags are missing, so even a faulty text gets a
// usable index. Problems are kept as flags on the records and as a message in m_strError.
CMarkupDoc::CMarkupDoc(const char* text, int length) {
    SetDoc(text, length);
}

CMarkupDoc::~CMarkupDoc() {
    ReleaseSavedPositions();
}

CMarkupDoc& CMarkupDoc::operator=(const CMarkupDoc& other) {
    if (this == &other)
        return *this;
    m_iPosParent = other.m_iPosParent;
    m_iPos = other.m_iPos;
    m_iPosChild = other.m_iPosChild;
    m_nNodeType = other.m_nNodeType;
    m_nNodeOffset = other.m_nNodeOffset;
    m_nNodeLength = other.m_nNodeLength;
    m_iPosFree = other.m_iPosFree;
    m_strDoc = other.m_strDoc;
    m_strError = other.m_strError;
    m_nDocFlags = other.m_nDocFlags;

    m_aPos.Free();
    int need = std::max(other.m_iPosFree, 8);
    while (m_aPos.Capacity() < need)
        m_aPos.Grow(need);
    for (int i = 0; i < other.m_iPosFree; ++i)
        m_aPos[i] = other.m_aPos[i];

    ReleaseSavedPositions();
    if (other.m_pSavedPosTable) {
        m_pSavedPosTable = new SavedPosTable;
        for (int b = 0; b < SavedPosTable::kBuckets; ++b) {
            const SavedPosition* from = other.m_pSavedPosTable->buckets[b];
            int size = other.m_pSavedPosTable->sizes[b];
            int used = 0;
            // Slots in use are taken up to the one marked last or the first unused one, so the
            // copy's array has no spare slots and the last mark must be set anew.
            while (used < size && (from[used].flags & SavedPosition::SPM_USED)) {
                ++used;
                if (from[used - 1].flags & SavedPosition::SPM_LAST)
                    break;
            }
            if (!used)
                continue;
            SavedPosition* to = new SavedPosition[used];
            for (int i = 0; i < used; ++i) {
                to[i] = from[i];
                to[i].flags &= ~SavedPosition::SPM_LAST;
            }
            to[used - 1].flags |= SavedPosition::SPM_LAST;
            m_pSavedPosTable->buckets[b] = to;
            m_pSavedPosTable->sizes[b] = used;
        }
    }
    return *this;
}

bool CMarkupDoc::SetDoc(const char* text, int length) {
    if (text && length > 0)
        m_strDoc.assign(text, size_t(length));
    else
        m_strDoc.clear();
    // ParseDocument puts a message found here in front of its own, so one from an earlier text
    // must go first.
    m_strError.clear();
    return ParseDocument();
}

bool CMarkupDoc::SetDoc(const char* text) {
    // Offsets are 32-bit: a longer text is taken up to INT_MAX bytes.
    size_t length = text ? std::strlen(text) : 0;
    return SetDoc(text, int(std::min<size_t>(length, INT_MAX)));
}

bool CMarkupDoc::IsDocWellFormed() const {
    if (m_aPos.Capacity() == 0)
        return false;
    const ElemRecord& doc = Rec(0);
    // Besides an error-free parse, this asks for exactly one element at the top level.
    return !doc.Has(ELEM_PARSE_ERROR) && doc.child && !Rec(doc.child).next;
}

void CMarkupDoc::GrowElemArray(int records) {
    if (records == 0)
        records = m_iPosFree + m_iPosFree / 2;
    m_aPos.Grow(records);
}

int CMarkupDoc::NewElemRecord() {
    if (m_iPosFree >= m_aPos.Capacity())
        GrowElemArray(0);
    // Growing by half may add nothing: with one record in use, 1 + 1 / 2 is 1. The second request
    // asks for one more explicitly.
    if (m_iPosFree >= m_aPos.Capacity())
        GrowElemArray(m_iPosFree + 1);
    // A new parse starts again at record 1 without freeing the array, so the slot may still hold
    // an old element.
    Rec(m_iPosFree) = ElemRecord{};
    return m_iPosFree++;
}

std::string CMarkupDoc::TagName(int record) const {
    NodeToken token(m_strDoc.data(), int(m_strDoc.size()), Rec(record).start + 1, m_nDocFlags);
    ScanName(token);
    return token.Text();
}

bool CMarkupDoc::ParseDocument() {
    // ParseElements clears m_strError, so a load's status is set aside here and joined at the end,
    // as in "120 bytes, No root element".
    std::string kept = m_strError;
    SetPositions(0, 0, 0);
    ReleaseSavedPositions();
    m_iPosFree = 1;
    // A first guess of one element per 64 bytes plus 8: 6400 bytes of text ask for 108 records.
    // NewElemRecord grows the array if there are more.
    GrowElemArray(int(m_strDoc.size() / 64 + 8));
    Rec(0) = ElemRecord{};
    if (m_strDoc.empty()) {
        m_strError = "Empty document";
    } else {
        NodeToken token(m_strDoc.data(), int(m_strDoc.size()), 0, m_nDocFlags);
        int first = ParseElements(0, token);
        Rec(0).length = int(m_strDoc.size());
        if (!first) {
            m_strError = "No root element";
        } else {
            Rec(0).child = first;
            if (Rec(first).next)
                m_strError = "Root element has sibling";
        }
    }
    SetPositions(0, 0, 0);
    // A status written before the parse (the size a file load read) comes first.
    if (!kept.empty())
        m_strError = m_strError.empty() ? kept : kept + ", " + m_strError;
    return IsDocWellFormed();
}

int CMarkupDoc::ParseElements(int startRecord, NodeToken& token) {
    m_strError.clear();
    token.next = 0;
    NodeStack stack;
    int current = startRecord;
    int first = 0;
    const int baseLevel = Rec(startRecord).Level();
    for (;;) {
        NodeInfo& node = stack.Scratch();
        int type = ScanNode(token, node);
        if (type == MNT_ELEMENT) {
            int r = NewElemRecord();
            ElemRecord& e = Rec(r);
            e.start = node.start;
            e.startTagLen = node.length;
            // The stack's top index is -1 with no element open, so a top-level element gets the
            // base level itself and its children one more.
            e.SetLevel(baseLevel + stack.TopIndex() + 1);
            e.parent = current;
            ElemRecord& p = Rec(current);
            if (!p.child) {
                p.child = r;
                e.Set(ELEM_FIRST_CHILD);
                e.prev = r;
            } else {
                int lastChild = Rec(p.child).prev;
                Rec(lastChild).next = r;
                e.prev = lastChild;
                Rec(p.child).prev = r;
            }
            if (node.flags & MNF_EMPTY_ELEMENT) {
                e.length = node.length;
            } else {
                current = r;
                // The scanned start tag becomes the stack's top entry; its name is what later end
                // tags are compared with. Empty elements are complete and are not pushed.
                stack.Push();
            }
            if (!first)
                first = r;
        } else if (type == SCAN_END_TAG) {
            NodeInfo endTag = node;
            int k = stack.TopIndex();
            int match = current;
            // Searches from the innermost open element outwards, moving the stack index and the
            // record together. For <a><b>x</a> it passes b and stops at a, whose length becomes 7
            // + 4 - 0 = 11; b is then closed as unended.
            while (k >= 0 && !token.Match(stack.At(k).text.c_str())) {
                --k;
                match = Rec(match).parent;
            }
            if (k >= 0) {
                Rec(match).length = endTag.start + endTag.length - Rec(match).start;
                Rec(match).endTagLen = endTag.length;
                endTag.text = token.Text();
                CloseUnended(startRecord, stack, k, current, &endTag);
                current = Rec(match).parent;
                stack.Pop();
            } else {
                // No open element has this name, so the tree stays as it is and the tag remains in
                // the text. As elsewhere in the parse, only the first problem is put into words.
                Rec(startRecord).Set(ELEM_PARSE_ERROR);
                Rec(current).Set(ELEM_ERROR_INSIDE);
                if (m_strError.empty())
                    m_strError = MarkupFormat("No start tag for end tag '%s' at offset %d", token.Text().c_str(),
                                              endTag.start);
            }
        } else if (type == SCAN_ERROR) {
            Rec(startRecord).Set(ELEM_PARSE_ERROR);
            Rec(current).Set(ELEM_ERROR_INSIDE);
            if (m_strError.empty())
                m_strError = node.text;
        } else if (type == SCAN_END_OF_TEXT) {
            CloseUnended(startRecord, stack, -1, current, nullptr);
            break;
        }
        // Text, whitespace, CDATA, processing instructions, comments and
        // document types stay in the text and are scanned again when needed.
    }
    return first;
}

// Pops entries until keep is the top, moving current up one parent each time, so on return current
// is the record of entry keep, or the start record for -1.
void CMarkupDoc::CloseUnended(int startRecord, NodeStack& stack, int keep, int& current, const NodeInfo* endTag) {
    while (stack.TopIndex() > keep) {
        const int e = current;
        Rec(startRecord).Set(ELEM_PARSE_ERROR);
        if (m_strError.empty()) {
            const std::string& name = stack.At(stack.TopIndex()).text;
            m_strError = endTag ? MarkupFormat("End tag '%s' at offset %d does not match start tag '%s' at offset %d",
                                               endTag->text.c_str(), endTag->start + 1, name.c_str(), Rec(e).start)
                                : MarkupFormat("Element '%s' at offset %d not ended", name.c_str(), Rec(e).start);
        }
        ElemRecord& r = Rec(e);
        const int parent = r.parent;
        r.endTagLen = 0;
        r.Set(ELEM_NO_END_TAG);
        // The element shrinks to its start tag. In <a><b><c/></a>, b gets length 3 and c becomes
        // the next child of a, its level going from 2 to 1.
        r.length = r.startTagLen;
        // Its former children follow it as siblings. It is the last child of
        // its parent, since it was still open.
        int c = r.child;
        r.child = 0;
        if (c) {
            int prev = e;
            while (c) {
                int following = Rec(c).next;
                Rec(c).parent = parent;
                Rec(c).Clear(ELEM_FIRST_CHILD);
                Rec(c).prev = prev;
                Rec(prev).next = c;
                ForSubtree(c, [this](int d) { Rec(d).SetLevel(Rec(d).Level() - 1); });
                prev = c;
                c = following;
            }
            Rec(prev).next = 0;
            // The first child's prev must name the last child, which is now the last one moved;
            // the next element added to this parent is linked through it.
            Rec(Rec(parent).child).prev = prev;
        }
        // The content with the error now belongs to the parent, so the mark moves along with it.
        if (Rec(e).Has(ELEM_ERROR_INSIDE)) {
            Rec(e).Clear(ELEM_ERROR_INSIDE);
            Rec(parent).Set(ELEM_ERROR_INSIDE);
        }
        current = parent;
        stack.Pop();
    }
}
