// Moving around a markup document: element searches, stepping into and out
// of elements, and stepping over nodes of any kind.
#include "common/markup/markupdoc.h"

// Keeps a current position made of parent, main and child records, plus an offset, length and type
// when it rests on a node that is not an element. Element searches follow the sibling links of the
// index, while FindNextNode scans the text and steps along the same links to stay in line with it.
// Record 0 as main means before the first element of the level. Moves to an element go through
// SetPositions, which drops any node position.
void CMarkupDoc::SetPositions(int parent, int main, int child) {
    m_iPosParent = parent;
    m_iPos = main;
    m_iPosChild = child;
    m_nNodeOffset = 0;
    m_nNodeLength = 0;
    m_nNodeType = main ? MNT_ELEMENT : 0;
}

int CMarkupDoc::FindSibling(int pos, const char* name) const {
    NodeToken token(m_strDoc.data(), int(m_strDoc.size()), 0, m_nDocFlags);
    for (; pos; pos = Rec(pos).next) {
        if (!name || !*name)
            return pos;
        token.next = Rec(pos).start + 1;
        ScanName(token);
        if (token.Match(name))
            return pos;
    }
    return 0;
}

bool CMarkupDoc::FindElem(const char* name) {
    if (m_aPos.Capacity() == 0)
        return false;
    int from = m_iPos ? Rec(m_iPos).next : Rec(m_iPosParent).child;
    int found = FindSibling(from, name);
    if (!found)
        return false;
    SetPositions(Rec(found).parent, found, 0);
    return true;
}

// The main position is reset before the search, so a failed search leaves the position before the
// first element of the level.
bool CMarkupDoc::FindElemFromStart(const char* name) {
    SetPositions(m_iPosParent, 0, 0);
    return FindElem(name);
}

// Counts from 0 and from the current position: n = 2 needs three matches. If a later one is
// missing, the position stays at the last match found.
bool CMarkupDoc::FindElemNth(const char* name, int n) {
    if (n < 0)
        return false;
    for (int i = 0; i <= n; ++i)
        if (!FindElem(name))
            return false;
    return true;
}

bool CMarkupDoc::FindChild(const char* name) {
    if (!m_iPos && !FindElem(nullptr))
        return false;
    int from = m_iPosChild ? Rec(m_iPosChild).next : Rec(m_iPos).child;
    int found = FindSibling(from, name);
    if (!found)
        return false;
    SetPositions(Rec(m_iPos).parent, m_iPos, found);
    return true;
}

bool CMarkupDoc::IntoElem() {
    if (!m_iPos || m_nNodeType != MNT_ELEMENT)
        return false;
    // The child position becomes the main one, so a child found by FindChild is current at once;
    // without one, the next FindElem starts at the first child. OutOfElem reverses this.
    SetPositions(m_iPos, m_iPosChild, 0);
    return true;
}

bool CMarkupDoc::OutOfElem() {
    if (!m_iPosParent)
        return false;
    SetPositions(Rec(m_iPosParent).parent, m_iPosParent, m_iPos);
    return true;
}

int CMarkupDoc::ScanLevelNode(NodeToken& token, NodeInfo& node, int parent, int& lastElem) const {
    int type = ScanNode(token, node);
    switch (type) {
    case SCAN_END_OF_TEXT:
        return 0;
    case SCAN_END_TAG: {
        const ElemRecord& p = Rec(parent);
        // The parent's own end tag ends the level.
        return node.start == p.ContentStart() + p.ContentLength() ? 0 : MNT_LONE_END_TAG;
    }
    case SCAN_ERROR:
        return MNT_NODE_ERROR;
    case MNT_ELEMENT: {
        // The scan sees just a start tag; its record is the next one in the sibling list. This
        // holds only if the caller moves the cursor past the whole element before scanning on.
        int next = lastElem ? Rec(lastElem).next : Rec(parent).child;
        if (!next)
            return 0;
        lastElem = next;
        return MNT_ELEMENT;
    }
    default:
        return type;
    }
}

int CMarkupDoc::FindNextNode(int typeMask) {
    if (m_aPos.Capacity() == 0)
        return 0;
    const int parent = m_iPosParent;
    int offset;
    if (OnNode() && m_nNodeLength) {
        offset = m_nNodeOffset + m_nNodeLength;
    } else if (m_iPos) {
        offset = Rec(m_iPos).End();
    } else if (parent) {
        if (Rec(parent).IsEmptyElement())
            return 0;
        offset = Rec(parent).ContentStart();
    } else {
        offset = 0;
    }
    NodeToken token(m_strDoc.data(), int(m_strDoc.size()), offset, m_nDocFlags);
    NodeInfo node;
    int lastElem = m_iPos;
    for (;;) {
        int type = ScanLevelNode(token, node, parent, lastElem);
        if (type == 0)
            return 0;
        if (type == MNT_ELEMENT) {
            if (!typeMask || (typeMask & MNT_ELEMENT)) {
                SetPositions(parent, lastElem, 0);
                return MNT_ELEMENT;
            }
            // An element the mask excludes is skipped with its content, or its children would be
            // taken for nodes of this level.
            token.next = Rec(lastElem).End();
            continue;
        }
        if (!typeMask || (typeMask & type)) {
            // The main position becomes the last element before the node, or 0. On the text in
            // <a/>text<b/> it is a, so FindElem goes on to b.
            m_iPos = lastElem;
            m_iPosChild = 0;
            m_nNodeOffset = node.start;
            m_nNodeLength = node.length;
            m_nNodeType = type;
            return type;
        }
    }
}
