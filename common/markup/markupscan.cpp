// Reading a text one node at a time: the names, tags, text runs, comments,
// processing instructions, CDATA sections and document types of a document.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/markup/markupdoc.h"
#include "common/markup/markupformat.h"

// Formats in two passes, the first to measure and the second to write. The first pass uses up its
// argument list, hence the copy. An empty result or a format error gives an empty string.
std::string MarkupFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // One byte more than the text, for the terminator that vsnprintf writes; the second resize
        // cuts it off again.
        out.resize(size_t(n) + 1);
        std::vsnprintf(&out[0], out.size(), format, again);
        out.resize(size_t(n));
    }
    va_end(again);
    return out;
}

// The name may be the head of a longer path: the token "item" matches "item", "item[2]" and
// "item/sub", but not "items". Case is folded for ASCII letters under MDF_IGNORECASE.
bool NodeToken::Match(const char* name) const {
    if (!name)
        return false;
    int len = Length();
    for (int k = 0; k < len; ++k) {
        char a = text[tokStart + k], b = name[k];
        if (b == 0)
            return false;
        if (a != b && !((flags & MDF_IGNORECASE) && FoldAscii(a) == FoldAscii(b)))
            return false;
    }
    char after = name[len];
    return after == 0 || std::strchr(" =/[]", after) != nullptr;
}

// Gives the entry just above the top without pushing it. Growing may move the entries, so a
// reference taken earlier must not be used after this call.
NodeInfo& NodeStack::Scratch() {
    if (m_top + 1 >= Capacity())
        m_entries.resize(m_entries.size() * 2 + 6);
    return m_entries[size_t(m_top + 1)];
}

namespace {

// Characters that end a name, or are a token of their own.
bool IsNameStop(char c) {
    // strchr also finds the terminator, so without the test for 0 a zero byte in the text would
    // end a name.
    return IsMarkupBlank(c) || (c != 0 && std::strchr("<>=\\/?!", c) != nullptr);
}

// Bits of the scanner's state word.
enum : int {
    // The AFTER_ bits hold for one character and are then cleared; IN_DOCTYPE stays beside them
    // while inner declarations are read.
    AFTER_LT = 0x1,
    AFTER_BANG = 0x2,
    AFTER_BANG_DASH = 0x4,
    AFTER_BANG_BRACKET = 0x8,
    IN_BLANKS = 0x10,
    IN_DOCTYPE = 0x20,
};

}  // namespace

// Skips blanks and sets the token's bounds, both inclusive. In ' a="1"' the first call gives 'a'
// (1 to 1) and the next one '=' alone, since a stop character is a token of its own. At the end of
// the text tokEnd falls before tokStart, which marks an empty token.
bool CMarkupDoc::ScanName(NodeToken& token) {
    int i = token.next;
    while (i < token.textLen && IsMarkupBlank(token.text[i]))
        ++i;
    token.tokStart = i;
    if (i >= token.textLen) {
        token.tokEnd = i - 1;
        token.next = i;
        return false;
    }
    if (IsNameStop(token.text[i])) {
        token.tokEnd = i;
    } else {
        while (i < token.textLen && !IsNameStop(token.text[i]))
            ++i;
        token.tokEnd = i - 1;
    }
    token.next = token.tokEnd + 1;
    return true;
}

// Reads one node in a single pass. The state word sorts out the first characters until expect()
// sets a type and a delimiter; from then on the loop looks for the node's end. At the end of the
// text node.type is 0 while the return value is SCAN_END_OF_TEXT, so the two differ there.
int CMarkupDoc::ScanNode(NodeToken& token, NodeInfo& node) {
    const char* s = token.text;
    const int n = token.textLen;
    node.start = token.next;
    node.flags = 0;
    node.text.clear();
    if (node.start >= n) {
        node.length = 0;
        node.type = 0;
        return SCAN_END_OF_TEXT;
    }

    int state = 0;
    const char* delim = nullptr;
    int delimLen = 0;
    int type = SCAN_ERROR;
    int nameStart = -1;
    char last = 0, lastButOne = 0;  // inside an element tag, after its name
    bool inDouble = false, inSingle = false;
    // Offset of the node's last character, inclusive; the length and the next start are both
    // derived from it.
    int lastOffset = node.start;

    auto expect = [&](int t, const char* d) {
        type = t;
        delim = d;
        delimLen = int(std::strlen(d));
    };
    auto incorrect = [&](const char* what) {
        node.text = MarkupFormat("Incorrect %s at offset %d", what, lastOffset);
        expect(SCAN_ERROR, ">");  // up to the next '>' or before the next '<'
    };

    for (int i = node.start;; ++i) {
        if (i >= n) {
            lastOffset = i - 1;
            // Text and blanks may run to the end of the document. Other types become an error that
            // covers the rest: "<!-- a" gives "Comment at offset 0 unterminated".
            if (type != MNT_TEXT && type != MNT_WHITESPACE) {
                const char* kind = ((state & IN_DOCTYPE) || type == MNT_DOCUMENT_TYPE) ? "Doctype"
                                   : type == MNT_ELEMENT                               ? "Element tag"
                                   : type == SCAN_END_TAG                              ? "Element end tag"
                                   : type == MNT_CDATA_SECTION                         ? "CDATA Section"
                                   : type == MNT_PROCESSING_INSTRUCTION                ? "Processing instruction"
                                   : type == MNT_COMMENT                               ? "Comment"
                                                                                       : "tag";
                node.text = MarkupFormat("%s at offset %d unterminated", kind, node.start);
                type = SCAN_ERROR;
            }
            break;
        }
        const char c = s[i];

        if (nameStart >= 0) {
            if (!IsMarkupBlank(c) && c != '/' && c != '>')
                continue;
            // An end tag's name is left in the token, where Match can compare it without a copy;
            // other names go to node.text. In "</b>" both bounds are 2.
            if (type == SCAN_END_TAG) {
                token.tokStart = nameStart;
                token.tokEnd = i - 1;
            } else {
                node.text.assign(s + nameStart, size_t(i - nameStart));
            }
            nameStart = -1;
            // The character that ended the name is still handled below, so '<a/>' reaches its '>'
            // with last '/' and lastButOne 0.
            last = lastButOne = 0;
        }

        if (delim) {
            // A '>' inside quotes does not end the tag: '<a t="x>y">' goes on to the second one.
            if (c == '>' && !inDouble && !inSingle) {
                lastOffset = i;
                // For longer delimiters the characters before '>' are compared too, two of them
                // for "-->". The offset test keeps that compare from starting before the text.
                bool met = delimLen == 1 ||
                           (lastOffset > delimLen &&
                            std::memcmp(s + lastOffset - (delimLen - 1), delim, size_t(delimLen - 1)) == 0);
                if (met) {
                    if (state & IN_DOCTYPE) {
                        // An inner declaration or comment ended; the document
                        // type goes on until its own '>'.
                        delim = nullptr;
                        // In '<!DOCTYPE a [<!ELEMENT b (c)>]>' the first '>' leads here, and the
                        // second is met by the IN_DOCTYPE branch at the end of the loop.
                        state = IN_DOCTYPE;
                        continue;
                    }
                    // '<a/>', '<a />' and '<a x="1"/>' are empty elements;
                    // in '<a x=1/>' the '/' belongs to the value.
                    if (type == MNT_ELEMENT && last == '/' &&
                        (lastButOne == 0 || IsMarkupBlank(lastButOne) || lastButOne == '"' || lastButOne == '\''))
                        node.flags |= MNF_EMPTY_ELEMENT;
                    break;
                }
            } else if (c == '<' && (type == MNT_TEXT || type == SCAN_ERROR)) {
                // The '<' is left out of the node, so the next call starts on it and reading can
                // resume after an error.
                lastOffset = i - 1;
                break;
            }
            // Quotes count only in these types; an apostrophe in a comment or in text must not
            // hide the end of the node.
            if (type == MNT_ELEMENT || type == MNT_DOCUMENT_TYPE || type == SCAN_ERROR) {
                if (c == '"' && !inSingle)
                    inDouble = !inDouble;
                else if (c == '\'' && !inDouble)
                    inSingle = !inSingle;
            }
            if (type == MNT_ELEMENT) {
                lastButOne = last;
                last = c;
            }
            continue;
        }

        if (state == 0) {
            if (c == '<') {
                state = AFTER_LT;
            } else if (IsMarkupBlank(c)) {
                state = IN_BLANKS;
                type = MNT_WHITESPACE;
            } else {
                expect(MNT_TEXT, "<");  // a text node ends before the next '<'
            }
        } else if (state & IN_BLANKS) {
            if (c == '<') {
                lastOffset = i - 1;
                break;
            }
            // Blanks before text belong to the text node: "  x<b>" gives one text node of length
            // 3, while "  <b>" gives whitespace of length 2.
            if (!IsMarkupBlank(c))
                expect(MNT_TEXT, "<");
        } else if (state & AFTER_LT) {
            state &= IN_DOCTYPE;
            unsigned char u = static_cast<unsigned char>(c);
            // Above 0x60 lie the lower case letters and also the bytes from 0x80 on, so names that
            // begin with a non-ASCII UTF-8 character are accepted.
            if (u > 0x60 || (c >= 'A' && c <= 'Z') || c == '_' || c == ':') {
                expect(MNT_ELEMENT, ">");
                nameStart = i;
            } else if (c == '/') {
                expect(SCAN_END_TAG, ">");
                nameStart = i + 1;
            } else if (c == '!') {
                state |= AFTER_BANG;
            } else if (c == '?') {
                expect(MNT_PROCESSING_INSTRUCTION, "?>");
                nameStart = i + 1;
            } else {
                incorrect("tag name character");
            }
        } else if (state & AFTER_BANG) {
            state &= IN_DOCTYPE;
            if (c == '-')
                state |= AFTER_BANG_DASH;
            else if (c == '[' && !(state & IN_DOCTYPE))
                state |= AFTER_BANG_BRACKET;
            else if (c == 'D' && !(state & IN_DOCTYPE))
                state |= IN_DOCTYPE;
            else if (c == 'E' || c == 'A' || c == 'N')
                expect(MNT_DOCUMENT_TYPE, ">");
            else
                incorrect("! tag");
        } else if (state & AFTER_BANG_DASH) {
            state &= IN_DOCTYPE;
            if (c == '-')
                expect(MNT_COMMENT, "-->");
            else
                incorrect("comment tag");
        } else if (state & AFTER_BANG_BRACKET) {
            state &= IN_DOCTYPE;
            if (c == 'C')
                expect(MNT_CDATA_SECTION, "]]>");
            else
                incorrect("tag");
        } else if (state & IN_DOCTYPE) {
            if (c == '<') {
                state |= AFTER_LT;
            } else if (c == '>') {
                type = MNT_DOCUMENT_TYPE;
                lastOffset = i;
                break;
            }
        }
    }

    // Each node starts where the one before it ended: after "<b>" at 0 with length 3 the next
    // starts at 3.
    token.next = lastOffset + 1;
    node.length = token.next - node.start;
    node.type = type;
    return type;
}
