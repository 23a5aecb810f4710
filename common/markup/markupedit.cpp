// Inserting into a markup document and changing values in place. Every edit
// replaces one stretch of the text and moves the records behind it.
#include <cinttypes>
#include <cstring>

#include "common/markup/markupdoc.h"
#include "common/markup/markupformat.h"

// Wraps text in the delimiters of its node type. On false, markup is untouched, so callers can
// give up before they have changed the document.
bool CMarkupDoc::BuildNodeText(int nodeType, const char* text, std::string& markup) {
    const std::string t = text ? text : "";
    switch (nodeType) {
    case MNT_ELEMENT:
        if (t.empty())
            return false;  // '</>' would be an end tag
        markup = "<" + t + "/>";
        return true;
    case MNT_TEXT:
    case MNT_WHITESPACE: markup = EscapeMarkup(t.c_str(), 0); return true;
    case MNT_CDATA_SECTION:
        // The sequence would end the section early, so it is refused here; EncloseCData splits it
        // over two sections instead.
        if (t.find("]]>") != std::string::npos)
            return false;
        markup = "<![CDATA[" + t + "]]>";
        return true;
    case MNT_PROCESSING_INSTRUCTION: markup = "<?" + t + "?>"; return true;
    case MNT_COMMENT: markup = "<!--" + t + "-->"; return true;
    case MNT_DOCUMENT_TYPE: markup = t; return true;
    default: return false;
    }
}

// Splits each "]]>" between its brackets and its '>', closing one section and opening the next, so
// a reader joining both sections gets the original text back. A null text gives an empty section.
std::string CMarkupDoc::EncloseCData(const char* text) {
    std::string out = "<![CDATA[";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (std::strncmp(p, "]]>", 3) == 0) {
            out += "]]]]><![CDATA[>";
            // Together with the loop's own step this passes over all three characters.
            p += 2;
        } else {
            out += *p;
        }
    }
    return out + "]]>";
}

std::string CMarkupDoc::ValueText(const char* value, int flags) const {
    return (flags & MNF_WITHCDATA) ? EncloseCData(value) : EscapeMarkup(value, flags);
}

// Only a sibling insert beside a current non-element node fills node.start and node.length.
// InsertNodeText takes a nonzero length as the sign to place the text by that node rather than by
// the element before.
void CMarkupDoc::InsertTarget(int flags, int& parent, int& before, NodeInfo& node) const {
    node.flags = flags;
    if (flags & MNF_CHILD) {
        parent = m_iPos;
        before = m_iPosChild;
    } else {
        parent = m_iPosParent;
        before = m_iPos;
        if (OnNode()) {
            node.start = m_nNodeOffset;
            node.length = m_nNodeLength;
        }
    }
}

int CMarkupDoc::InsertNodeText(int parent, int& before, NodeInfo& node) {
    const int flags = node.flags;
    const int size = int(m_strDoc.size());
    // A copy, because the parent's record is changed further down while the old lengths are still
    // needed.
    const ElemRecord p = Rec(parent);
    const bool emptyParent = parent && p.IsEmptyElement();
    const bool noContent = p.ContentLength() == 0;

    // Where the new text goes.
    int offset;
    if (node.length == 0) {
        if (before)
            offset = (flags & MNF_INSERT) ? Rec(before).start : Rec(before).End();
        else if (emptyParent)
            offset = p.Has(ELEM_NO_END_TAG) ? p.ContentStart() : p.ContentStart() - 1;
        else if (flags & (MNF_REPLACE | MNF_INSERT))
            offset = p.ContentStart();
        else
            offset = p.ContentStart() + p.ContentLength();  // the parent's end tag
    } else {
        offset = (flags & MNF_INSERT) ? node.start : node.start + node.length;
    }
    // Right before the next tag, past the blanks that lead up to it.
    if (!(flags & (MNF_REPLACE | MNF_WITHNOLINES)) && !emptyParent) {
        // Blanks are skipped only if a tag or the end of the text follows them; before character
        // data the offset stays where it was, so the data keeps its leading blanks.
        int i = offset;
        while (i < size && IsMarkupBlank(m_strDoc[size_t(i)]))
            ++i;
        if (i >= size || m_strDoc[size_t(i)] == '<')
            offset = i;
    }
    // The element the new one follows. Next to a non-element node it stays
    // the element before that node.
    if (node.length == 0) {
        if (flags & MNF_INSERT) {
            // The first child's prev is the last child, so the first child has to be recognised
            // and gives 0, meaning nothing comes before.
            if (before)
                before = Rec(parent).child == before ? 0 : Rec(before).prev;
        } else if (!before) {
            // Without a reference element the new one is appended: the first child's prev leads
            // straight to the last child.
            before = p.child ? Rec(p.child).prev : 0;
        }
    }

    std::string text = node.text;
    node.start = offset;
    if (!(flags & MNF_WITHNOLINES)) {
        // The CR LF put in front of the text below moves the node two characters on.
        if (emptyParent || noContent)
            node.start += 2;
        text += "\r\n";
    }

    int at = offset;
    int replace = 0;
    // Adding '<b/>' to '<a/>' at offset 0 replaces the '/' at 2 with 12 characters, giving '<a>',
    // CR LF, '<b/>', CR LF, '</a>'. The new node starts at 3 + 2 = 5, and the old '>' now closes
    // the end tag.
    if (emptyParent) {
        // '<a/>' or '<a>' without end tag is opened: '<a>' CR LF text '</a>'.
        const std::string name = TagName(parent);
        text = std::string((flags & MNF_WITHNOLINES) ? ">" : ">\r\n") + text + "</" + name;
        ElemRecord& e = Rec(parent);
        if (e.Has(ELEM_NO_END_TAG)) {
            at = e.ContentStart() - 1;  // before its '>'
            e.Clear(ELEM_NO_END_TAG);
        } else {
            at = e.ContentStart() - 2;  // in place of its '/'
            replace = 1;
            // The '/' has left the start tag, so the tag is one character shorter.
            e.startTagLen -= 1;
        }
        // The name plus '<', '/' and '>'.
        e.endTagLen = int(name.size()) + 3;
    } else if (noContent && !(flags & MNF_WITHNOLINES)) {
        text = "\r\n" + text;
        at = p.ContentStart();
    } else if (flags & MNF_REPLACE) {
        at = p.ContentStart();
        replace = p.ContentLength();
    }
    ReplaceDocText(at, replace, text);
    // Handed back complete, since the shift must count the added line breaks and tag parts too.
    node.text = text;
    return replace;
}

// Every refusal comes before the first change, so false leaves document and index as they were. An
// empty value counts as none and gives an element closed at its start tag.
bool CMarkupDoc::InsertElem(const char* name, const char* value, int flags) {
    if (!name || !*name)
        return false;
    if ((flags & MNF_CHILD) && !m_iPos)
        return false;
    const bool hasValue = value && *value;
    // A value needs an end tag to close it off, which this flag rules out.
    if ((flags & MNF_WITHNOEND) && hasValue)
        return false;

    int parent, before;
    NodeInfo node;
    InsertTarget(flags, parent, before, node);

    const int nameLen = int(std::strlen(name));
    int length, startTagLen, endTagLen = 0;
    if (hasValue) {
        const std::string v = ValueText(value, flags);
        node.text = std::string("<") + name + ">" + v + "</" + name + ">";
        startTagLen = nameLen + 2;
        endTagLen = nameLen + 3;
        // For name "ab" and value "x" this is 1 + 4 + 5 = 10, the size of '<ab>x</ab>'. The
        // escaped size counts, not that of the value passed in.
        length = int(v.size()) + 2 * nameLen + 5;
    } else if (flags & MNF_WITHNOEND) {
        node.text = std::string("<") + name + ">";
        startTagLen = length = nameLen + 2;
    } else if (flags & MNF_WITHXHTMLSPACE) {
        node.text = std::string("<") + name + " />";
        startTagLen = length = nameLen + 4;
    } else {
        node.text = std::string("<") + name + "/>";
        startTagLen = length = nameLen + 3;
    }

    const int r = NewElemRecord();
    const int replaced = InsertNodeText(parent, before, node);
    // Taken after the record was made, because growing the record array can reallocate its last
    // segment and leave earlier references dangling.
    ElemRecord& e = Rec(r);
    e.start = node.start;
    e.length = length;
    e.startTagLen = startTagLen;
    e.endTagLen = endTagLen;
    e.child = 0;
    e.levelFlags = (flags & MNF_WITHNOEND) ? uint32_t(ELEM_NO_END_TAG) : 0u;
    LinkElem(parent, before, r);
    ShiftPositions(r, int(node.text.size()) - replaced, false);
    // A child insert keeps the current element and makes the new one its current child; otherwise
    // the new element becomes current.
    if (flags & MNF_CHILD)
        SetPositions(m_iPosParent, m_iPos, r);
    else
        SetPositions(parent, r, 0);
    return true;
}

bool CMarkupDoc::InsertElem(const char* name, int value, int flags) {
    return InsertElem(name, MarkupFormat("%d", value).c_str(), flags);
}

bool CMarkupDoc::InsertElem(const char* name, int64_t value, int flags) {
    return InsertElem(name, MarkupFormat("%" PRId64, value).c_str(), flags);
}

bool CMarkupDoc::InsertNode(int nodeType, const char* text, int flags) {
    // Line breaks around these types would become part of the surrounding character data, so they
    // go in without any.
    if (nodeType != MNT_PROCESSING_INSTRUCTION && nodeType != MNT_COMMENT && nodeType != MNT_DOCUMENT_TYPE)
        flags |= MNF_WITHNOLINES;
    NodeInfo node;
    if (!BuildNodeText(nodeType, text, node.text))
        return false;
    // Measured now, because InsertNodeText may add line breaks and the parent's tag parts to
    // node.text.
    const int builtLength = int(node.text.size());
    int parent, before;
    // The child flag is masked out, so a node always goes in at the current level.
    InsertTarget(flags & ~MNF_CHILD, parent, before, node);
    // Only elements have index records. Other nodes are known by offset, length and type alone,
    // and 0 stands here for no record.
    const int r = nodeType == MNT_ELEMENT ? NewElemRecord() : 0;
    const int replaced = InsertNodeText(parent, before, node);
    const int difference = int(node.text.size()) - replaced;
    if (r) {
        ElemRecord& e = Rec(r);
        e.start = node.start;
        e.length = e.startTagLen = builtLength;
        LinkElem(parent, before, r);
        ShiftForNode(parent, r, difference);
        SetPositions(parent, r, 0);
    } else {
        ShiftForNode(parent, before, difference);
        m_iPos = before;
        m_iPosChild = 0;
        m_nNodeOffset = node.start;
        m_nNodeLength = builtLength;
        m_nNodeType = nodeType;
    }
    return true;
}

// Parses without touching the document text. The temporary record gives the new elements a parent
// and the right level, and collects their error flags. Afterwards AdoptFragment must be called to
// move the offsets into the document and release that record.
int CMarkupDoc::ParseFragment(int parent, const std::string& markup, int& first) {
    const int temp = NewElemRecord();
    Rec(temp).SetLevel(parent ? Rec(parent).Level() + 1 : 0);
    Rec(temp).parent = parent;
    NodeToken token(markup.data(), int(markup.size()), 0, m_nDocFlags);
    first = ParseElements(temp, token);
    return temp;
}

int CMarkupDoc::AdoptFragment(int temp, int parent, int before, int delta) {
    // Relies on no other record having been made since temp, so that all higher indexes belong to
    // the fragment.
    for (int i = temp + 1; i < m_iPosFree; ++i)
        Rec(i).start += delta;
    int top = Rec(temp).child, last = 0;
    while (top) {
        // Read before linking, which sets new sibling links.
        const int following = Rec(top).next;
        LinkElem(parent, before, top);
        before = last = top;
        top = following;
    }
    // Detached, so that the released record no longer leads to elements that now belong to parent.
    Rec(temp).child = 0;
    Rec(temp).Set(ELEM_RELEASED);
    return last;
}

// Markup that parses badly is inserted all the same; the result tells whether it was well formed
// with exactly one top element.
bool CMarkupDoc::AddMarkup(const char* markup, int flags) {
    if ((flags & MNF_CHILD) && !m_iPos)
        return false;
    int parent, before;
    NodeInfo node;
    InsertTarget(flags, parent, before, node);
    const std::string text = markup ? markup : "";
    int first = 0;
    const int temp = ParseFragment(parent, text, first);
    const bool parsedWell = first && !Rec(temp).Has(ELEM_PARSE_ERROR);
    const bool result = parsedWell && !Rec(first).next;
    if (Rec(temp).Has(ELEM_ERROR_INSIDE))
        Rec(parent).Set(ELEM_ERROR_INSIDE);

    int skipped = 0;
    if (parsedWell) {
        // Only the elements themselves, without what leads and trails them.
        skipped = Rec(first).start;
        // The first element's prev is the last top one, whose end closes the range. For two
        // blanks, '<a/>', '<b/>' and a blank, skipped is 2 and the end is 10, so 8 characters are
        // kept.
        node.text = text.substr(size_t(skipped), size_t(Rec(Rec(first).prev).End() - skipped));
    } else {
        node.text = text;
        node.flags |= MNF_WITHNOLINES;
    }
    const int replaced = InsertNodeText(parent, before, node);
    const int difference = int(node.text.size()) - replaced;
    // A record at offset skipped in the markup must land on node.start, hence the difference of
    // the two.
    const int lastTop = AdoptFragment(temp, parent, before, node.start - skipped);
    // Markup without an element still moves everything after the insert point.
    if (lastTop)
        ShiftPositions(lastTop, difference, true);
    else
        ShiftForNode(parent, before, difference);

    if (flags & MNF_CHILD)
        SetPositions(m_iPosParent, m_iPos, first);
    else
        SetPositions(parent, first, 0);
    return result;
}

// Works on the current element or processing instruction. A new value is always written in double
// quotes with quotes escaped, whatever quoting the old one had; a null value is written as an
// empty one.
bool CMarkupDoc::SetAttribValue(const char* name, const char* value) {
    if (!name || !*name)
        return false;
    const bool element = m_iPos && m_nNodeType == MNT_ELEMENT;
    NodeToken token;
    if (!(element || m_nNodeType == MNT_PROCESSING_INSTRUCTION) || !AttribToken(m_iPos, token))
        return false;
    const std::string quoted = "\"" + EscapeMarkup(value ? value : "", MNF_ESCAPEQUOTES) + "\"";
    int at, replace = 0;
    std::string text;
    if (FindAttribute(token, name, 0)) {
        const bool isQuoted = (token.flags & MNF_QUOTED) != 0;
        // The token still standing on the attribute's name means that no value was found.
        if (!isQuoted && token.tokStart == token.attrNamePos && token.Length() > 0) {
            // The attribute stands without value: it gets one after its name.
            at = token.tokEnd + 1;
            text = "=" + quoted;
        } else {
            if (isQuoted && token.tokEnd + 1 >= token.textLen)
                return false;  // no closing quote inside the tag
            const int q = isQuoted ? 1 : 0;
            // The token leaves out the quotes, so they are added to the range: for a quoted value
            // of 3 characters, 5 are replaced, starting one earlier.
            at = token.tokStart - q;
            replace = token.Length() + 2 * q;
            text = quoted;
        }
    } else {
        // After the last attribute, before the blanks that lead to the end.
        int i = token.next;
        while (i < token.textLen && IsMarkupBlank(token.text[i]))
            ++i;
        if (i >= token.textLen || !std::strchr(">/?", token.text[i]))
            return false;
        // Inserting before the blanks keeps them in front of the tag's end, so '<a />' becomes '<a
        // b="x" />'.
        at = token.next;
        text = std::string(" ") + name + "=" + quoted;
    }
    ReplaceDocText(at, replace, text);
    const int difference = int(text.size()) - replace;
    if (element) {
        Rec(m_iPos).startTagLen += difference;
        Rec(m_iPos).length += difference;
        // The element's children lie behind its start tag, so they must move as well.
        ShiftPositions(m_iPos, difference, false);
    } else {
        m_nNodeLength += difference;
        ShiftForNode(m_iPosParent, m_iPos, difference);
    }
    return true;
}

bool CMarkupDoc::SetAttribValue(const char* name, int value) {
    return SetAttribValue(name, MarkupFormat("%d", value).c_str());
}

// Replaces the text of the current non-element node, or the whole content of an element without
// children. Elements with children are refused, as their records would then point into text that
// is gone.
bool CMarkupDoc::SetDataText(const char* value, int flags) {
    if (OnNode()) {
        std::string text;
        if (!m_nNodeLength || !BuildNodeText(m_nNodeType, value, text))
            return false;
        ReplaceDocText(m_nNodeOffset, m_nNodeLength, text);
        // Uses the old node length, so it has to run before that is updated. A comment going from
        // "a" to "abc" grows from 8 to 10 characters and shifts what follows by 2.
        ShiftForNode(m_iPosParent, m_iPos, int(text.size()) - m_nNodeLength);
        m_nNodeLength = int(text.size());
        return true;
    }
    if (!m_iPos || Rec(m_iPos).child)
        return false;
    const int e = m_iPos;
    NodeInfo node;
    // No line breaks are added, so the content is exactly the value.
    node.flags = MNF_REPLACE | MNF_WITHNOLINES;
    node.text = ValueText(value ? value : "", flags);
    int before = 0;
    const int replaced = InsertNodeText(e, before, node);
    const int difference = int(node.text.size()) - replaced;
    ShiftPositions(e, difference, false);
    // The text changed inside this element, so its own length takes the difference too. Setting
    // "x" in '<a/>' writes 5 characters over 1, and the length goes from 4 to 8.
    Rec(e).length += difference;
    Rec(e).Clear(ELEM_ERROR_INSIDE);
    return true;
}

bool CMarkupDoc::SetDataText(int value, int flags) {
    return SetDataText(MarkupFormat("%d", value).c_str(), flags);
}

// Swaps the content for parsed markup. The old children are released first, so that the insert
// sees a parent without children. The content is replaced even when the markup has errors, and the
// result reports them.
bool CMarkupDoc::ReplaceElemContent(const char* markup) {
    if (!m_iPos || m_nNodeType != MNT_ELEMENT)
        return false;
    const int e = m_iPos;
    if (Rec(e).child) {
        // Reads next from a record just released, so ReleaseSubtree has to leave the sibling links
        // readable.
        for (int c = Rec(e).child; c; c = Rec(c).next)
            ReleaseSubtree(c);
        Rec(e).child = 0;
        // Saved positions may name records that were just released.
        PurgeSavedPositions();
    }
    const std::string text = markup ? markup : "";
    int first = 0;
    const int temp = ParseFragment(e, text, first);
    if (Rec(temp).Has(ELEM_ERROR_INSIDE))
        Rec(e).Set(ELEM_ERROR_INSIDE);
    else
        Rec(e).Clear(ELEM_ERROR_INSIDE);
    NodeInfo node;
    node.flags = MNF_REPLACE | MNF_WITHNOLINES;
    node.text = text;
    int before = 0;
    const int replaced = InsertNodeText(e, before, node);
    const int difference = int(node.text.size()) - replaced;
    // The markup went in whole, so its offsets move by node.start with nothing skipped.
    AdoptFragment(temp, e, 0, node.start);
    ShiftPositions(e, difference, true);
    Rec(e).length += difference;
    SetPositions(m_iPosParent, e, 0);
    // Releasing the temporary record only added a flag, so its parse error flag can still be read.
    return !Rec(temp).Has(ELEM_PARSE_ERROR);
}
