// Removing elements and nodes from a markup document.
#include "common/markup/markupdoc.h"

int CMarkupDoc::RemoveElemAt(int record) {
    // The element and the blanks after it when only blanks lead to the next tag.
    const int length = Rec(record).length + BlanksAfter(Rec(record).End());
    ReplaceDocText(Rec(record).start, length, std::string());
    ShiftPositions(record, -length, true);
    const int prev = UnlinkElem(record);
    PurgeSavedPositions();
    return prev;
}

bool CMarkupDoc::DeleteElem() {
    if (!m_iPos || m_nNodeType != MNT_ELEMENT)
        return false;
    const int parent = m_iPosParent;
    const int prev = RemoveElemAt(m_iPos);
    SetPositions(parent, prev, 0);
    return true;
}

bool CMarkupDoc::DeleteChildElem() {
    if (!m_iPosChild)
        return false;
    const int prev = RemoveElemAt(m_iPosChild);
    SetPositions(m_iPosParent, m_iPos, prev);
    return true;
}

bool CMarkupDoc::DeleteNode() {
    return RemoveNodeAt();
}

bool CMarkupDoc::RemoveNodeAt() {
    const int parent = m_iPosParent;
    int offset, length, prev, type;
    if (m_iPos && m_nNodeType == MNT_ELEMENT) {
        offset = Rec(m_iPos).start;
        length = Rec(m_iPos).length;
        type = MNT_ELEMENT;
        ReplaceDocText(offset, length, std::string());
        prev = UnlinkElem(m_iPos);
        PurgeSavedPositions();
    } else if (OnNode() && m_nNodeLength > 0) {
        offset = m_nNodeOffset;
        length = m_nNodeLength;
        type = m_nNodeType;
        prev = m_iPos;
        ReplaceDocText(offset, length, std::string());
    } else {
        return false;
    }
    ShiftForNode(parent, prev, -length);

    // The node before the removed one becomes the position: the last node
    // between the previous element (or the start of the level) and the
    // removed offset, else the previous element itself.
    const int from = prev ? Rec(prev).End() : (parent ? Rec(parent).ContentStart() : 0);
    NodeToken token(m_strDoc.data(), int(m_strDoc.size()), from, m_nDocFlags);
    NodeInfo node;
    int foundType = 0, foundStart = 0, foundLength = 0;
    while (token.next < offset) {
        int t = ScanNode(token, node);
        if (t == SCAN_END_OF_TEXT || t == MNT_ELEMENT)
            break;
        foundType = t == SCAN_END_TAG ? MNT_LONE_END_TAG : t == SCAN_ERROR ? MNT_NODE_ERROR : t;
        foundStart = node.start;
        foundLength = node.length;
    }
    if (foundType) {
        m_iPos = prev;
        m_iPosChild = 0;
        m_nNodeType = foundType;
        m_nNodeOffset = foundStart;
        m_nNodeLength = foundLength;
    } else {
        SetPositions(parent, prev, 0);
    }

    if (type == MNT_LONE_END_TAG) {
        // The parent keeps its mark only while another such end tag remains.
        bool another = false;
        if (!parent || !Rec(parent).IsEmptyElement()) {
            NodeToken scan(m_strDoc.data(), int(m_strDoc.size()), parent ? Rec(parent).ContentStart() : 0,
                           m_nDocFlags);
            int lastElem = 0;
            for (int t; !another && (t = ScanLevelNode(scan, node, parent, lastElem)) != 0;) {
                if (t == MNT_LONE_END_TAG)
                    another = true;
                else if (t == MNT_ELEMENT)
                    scan.next = Rec(lastElem).End();
            }
        }
        if (!another)
            Rec(parent).Clear(ELEM_ERROR_INSIDE);
    }
    return true;
}
