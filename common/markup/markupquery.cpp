// Reading from a markup document: data, attributes, names, paths and markup
// of the current position or of an element record.
#include <cstring>

#include "common/markup/markupdoc.h"
#include "common/markup/markupformat.h"

// Answers queries from the stored text by cutting out the ranges that the element records or the
// current node give, then resolving references where a value is wanted. The current node type
// decides the source: on a comment, text run or processing instruction, data comes from that node
// and not from the element before it. Attribute reads go through AttribToken, which limits a
// cursor to one tag, and FindAttribute, which searches within that limit. Unsuitable positions and
// missing values give an empty string.
std::string CMarkupDoc::Sub(int offset, int length) const {
    const int size = int(m_strDoc.size());
    if (offset < 0 || offset >= size || length <= 0)
        return std::string();
    if (length > size - offset)
        length = size - offset;
    return m_strDoc.substr(size_t(offset), size_t(length));
}

// Blanks count only if a tag or the end of the text follows: a line break before <b/> counts, but
// blanks before a word are part of a text run and give 0.
int CMarkupDoc::BlanksAfter(int offset) const {
    const int size = int(m_strDoc.size());
    int i = offset;
    while (i < size && IsMarkupBlank(m_strDoc[size_t(i)]))
        ++i;
    return (i >= size || m_strDoc[size_t(i)] == '<') ? i - offset : 0;
}

std::string CMarkupDoc::GetDataOf(int record) const {
    if (!LiveRecord(record))
        return std::string();
    // Checked before record 0 is turned away, because a node ahead of the level's first element
    // has main position 0.
    if (record == m_iPos && OnNode()) {
        const int off = m_nNodeOffset, len = m_nNodeLength;
        switch (m_nNodeType) {
        // The delimiters are cut off: <!-- and --> take 4 + 3 = 7 bytes, so <!--x--> with length 8
        // yields one byte. The cases below do the same with their own delimiters.
        case MNT_COMMENT: return Sub(off + 4, len - 7);
        case MNT_PROCESSING_INSTRUCTION: return Sub(off + 2, len - 4);
        case MNT_CDATA_SECTION: return Sub(off + 9, len - 12);
        case MNT_TEXT: {
            const std::string text = Sub(off, len);
            return UnescapeMarkup(text.data(), int(text.size()));
        }
        case MNT_LONE_END_TAG: return Sub(off + 2, len - 3);
        default: return Sub(off, len);
        }
    }
    if (!record)
        return std::string();
    const ElemRecord& e = Rec(record);
    // An element with child elements has no data here, even if text stands between them.
    if (e.child || e.IsEmptyElement())
        return std::string();
    const std::string content = Sub(e.ContentStart(), e.ContentLength());
    // Without a tag or section in the content, it is one run and needs no scan.
    if (content.find('<') == std::string::npos)
        return UnescapeMarkup(content.data(), int(content.size()));
    // Text runs with references resolved and the insides of CDATA sections;
    // whitespace runs, comments and processing instructions add nothing.
    std::string data;
    NodeToken token(content.data(), int(content.size()), 0, m_nDocFlags);
    NodeInfo node;
    for (;;) {
        int type = ScanNode(token, node);
        if (type == SCAN_END_OF_TEXT)
            break;
        if (type == MNT_TEXT)
            data += UnescapeMarkup(content.data() + node.start, node.length);
        else if (type == MNT_CDATA_SECTION && node.length > 12)
            data.append(content, size_t(node.start + 9), size_t(node.length - 12));
    }
    return data;
}

bool CMarkupDoc::AttribToken(int record, NodeToken& token) const {
    if (!LiveRecord(record))
        return false;
    const int size = int(m_strDoc.size());
    if (record && m_nNodeType == MNT_ELEMENT) {
        // The search stays inside the start tag.
        const ElemRecord& e = Rec(record);
        int end = e.start + e.startTagLen;
        token = NodeToken(m_strDoc.data(), end < size ? end : size, e.start + 1, m_nDocFlags);
        return true;
    }
    // The main position here is the element before the instruction, so the node type keeps that
    // element's own attributes from being read instead. The search starts behind the two bytes of
    // <?.
    if (record == m_iPos && m_nNodeType == MNT_PROCESSING_INSTRUCTION) {
        int end = m_nNodeOffset + m_nNodeLength;
        token = NodeToken(m_strDoc.data(), end < size ? end : size, m_nNodeOffset + 2, m_nDocFlags);
        return true;
    }
    return false;
}

// With a name, the token ends up on the attribute's value; with a null name, on the name of
// attribute n, counted from 0. In a x="1" y=2, searching for x yields 1, and n = 1 yields y. On
// failure, next stays where the last token before the tag's end stopped.
bool CMarkupDoc::FindAttribute(NodeToken& token, const char* name, int n) {
    const char* s = token.text;
    const int len = token.textLen;
    int attrib = -1;  // the tag name comes first and is not counted
    bool afterEqual = false;
    bool found = false;
    int foundStart = 0, foundEnd = -1;
    for (;;) {
        const int spaceStart = token.next;
        int i = token.next;
        while (i < len && IsMarkupBlank(s[i]))
            ++i;
        if (i >= len) {
            token.next = len;
            break;
        }
        const char c = s[i];
        const bool quoted = c == '"' || c == '\'';
        if (quoted) {
            int j = i + 1;
            while (j < len && s[j] != c)
                ++j;
            // The token leaves out the quotes, so "" gives an end one below the start, the form
            // for an empty token. A quote left open runs to the limit.
            token.tokStart = i + 1;
            token.tokEnd = j - 1;
            token.next = j < len ? j + 1 : j;
            token.flags |= MNF_QUOTED;
        } else {
            int j = i;
            // An unquoted value runs to a blank or >, so href=a/b?c=1 is one value, while a name
            // also stops at =, / and ?. Since strchr finds the terminating zero too, a zero byte
            // ends a name as well.
            if (afterEqual)
                while (j < len && !IsMarkupBlank(s[j]) && s[j] != '>')
                    ++j;
            else
                while (j < len && !IsMarkupBlank(s[j]) && !std::strchr("=>/?", s[j]))
                    ++j;
            if (j == i)
                ++j;  // a special character is a token of its own
            token.tokStart = i;
            token.tokEnd = j - 1;
            token.next = j;
            token.flags &= ~MNF_QUOTED;
            // Directly after =, a slash or question mark begins a value, as in src=/img, and does
            // not end the tag.
            if (c == '>' || (!afterEqual && (c == '/' || c == '?'))) {
                token.next = spaceStart;  // before the blanks that precede the tag's end
                break;
            }
            if (!afterEqual && c == '=') {
                afterEqual = true;
                continue;
            }
        }
        // Values are used up here without being counted; otherwise an unquoted one would pass for
        // the next attribute name.
        if (afterEqual) {
            afterEqual = false;
            if (found)
                return true;  // the value of the attribute searched for
            continue;
        }
        if (quoted) {
            if (found)
                break;
            continue;  // a stray quoted text, not a name
        }
        if (found)
            break;  // the attribute found has no value
        if (attrib >= 0) {
            if (!name) {
                if (attrib == n)
                    return true;
            } else if (token.Match(name)) {
                found = true;
                foundStart = token.tokStart;
                foundEnd = token.tokEnd;
                token.attrNamePos = token.tokStart;
                token.attrSpaceLen = token.tokStart - spaceStart;
            }
        }
        ++attrib;
    }
    if (!found)
        return false;
    // The loop may have stopped on some later quoted text, but the token set below is not quoted.
    token.flags &= ~MNF_QUOTED;
    if (afterEqual) {
        // 'name=' and then the end of the tag: an empty value where the tag ends.
        token.tokStart = token.next;
        token.tokEnd = token.next - 1;
    } else {
        // An attribute given without '=' yields its own name.
        token.tokStart = foundStart;
        token.tokEnd = foundEnd;
        token.next = foundEnd + 1;
    }
    return true;
}

std::string CMarkupDoc::GetAttribOf(int record, const char* name) const {
    NodeToken token;
    // A null name would select by number and return an attribute's name as its value, so it is
    // refused first. An absent attribute and an empty one both give an empty string.
    if (!name || !*name || !AttribToken(record, token) || !FindAttribute(token, name, 0))
        return std::string();
    return UnescapeMarkup(token.text + token.tokStart, token.Length());
}

std::string CMarkupDoc::GetNthAttribName(int n) const {
    NodeToken token;
    if (n < 0 || !AttribToken(m_iPos, token) || !FindAttribute(token, nullptr, n))
        return std::string();
    return token.Text();
}

std::string CMarkupDoc::GetNodeName() const {
    if (!OnNode())
        return m_iPos && LiveRecord(m_iPos) ? TagName(m_iPos) : std::string();
    // The start skips two bytes, which fits <?, </ and <! alike; the node types without such a
    // mark return before the token is used.
    int size = int(m_strDoc.size()), end = m_nNodeOffset + m_nNodeLength;
    NodeToken token(m_strDoc.data(), end < size ? end : size, m_nNodeOffset + 2, m_nDocFlags);
    switch (m_nNodeType) {
    case MNT_TEXT:
    case MNT_WHITESPACE: return "#text";
    case MNT_CDATA_SECTION: return "#cdata-section";
    case MNT_COMMENT: return "#comment";
    case MNT_PROCESSING_INSTRUCTION:
    case MNT_LONE_END_TAG: ScanName(token); return token.Text();
    case MNT_DOCUMENT_TYPE:
        // The declared name after the keyword.
        ScanName(token);
        ScanName(token);
        return token.Text();
    default: return std::string();
    }
}

// Climbs to the top level and puts each step in front. A number is added from the second element
// of the same name on, so the second b in a gives /a/b[2] and the first gives /a/b.
std::string CMarkupDoc::BuildElemPath(int record) const {
    if (!record || !LiveRecord(record))
        return std::string();
    auto same = [this](const std::string& a, const std::string& b) {
        // Names must agree in full length, unlike in NodeToken::Match, where the given name may go
        // on after certain characters.
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i] && !((m_nDocFlags & MDF_IGNORECASE) && FoldAscii(a[i]) == FoldAscii(b[i])))
                return false;
        return true;
    };
    std::string path;
    for (int r = record; r; r = Rec(r).parent) {
        std::string name = TagName(r);
        int index = 1;
        // Only siblings before the element are counted, so elements added after it do not change
        // its path.
        for (int s = Rec(Rec(r).parent).child; s && s != r; s = Rec(s).next)
            if (same(TagName(s), name))
                ++index;
        std::string step = "/" + name;
        if (index >= 2)
            step += MarkupFormat("[%d]", index);
        path = step + path;
    }
    return path;
}

std::string CMarkupDoc::GetInnerMarkup(int record) const {
    if (!record || !LiveRecord(record) || Rec(record).IsEmptyElement())
        return std::string();
    return Sub(Rec(record).ContentStart(), Rec(record).ContentLength());
}

// Blanks up to the next tag are included: for <b/> followed by two line-end bytes and <c/>, the
// result has 4 + 2 = 6 bytes.
std::string CMarkupDoc::GetElemMarkup(int record) const {
    if (!record || !LiveRecord(record))
        return std::string();
    const ElemRecord& e = Rec(record);
    return Sub(e.start, e.length + BlanksAfter(e.End()));
}
