// Node types, flags and the scanning cursor of the markup document: a text
// is read one node (tag, text run, comment, ...) at a time.
#pragma once

#include <string>
#include <vector>

// Node types: the type of the current position and of scanned nodes.
enum MarkupNodeType : int {
    MNT_ELEMENT = 1,
    MNT_TEXT = 2,
    MNT_WHITESPACE = 4,
    MNT_CDATA_SECTION = 8,
    MNT_PROCESSING_INSTRUCTION = 16,
    MNT_COMMENT = 32,
    MNT_DOCUMENT_TYPE = 64,      // also ELEMENT, ATTLIST, ENTITY, NOTATION declarations
    MNT_LONE_END_TAG = 128,      // an end tag where no element of the level ends
    MNT_NODE_ERROR = 0x8000,
};

// Results of a scan beside the node types.
enum : int {
    SCAN_END_TAG = 0,
    SCAN_ERROR = -1,
    SCAN_END_OF_TEXT = -2,
};

// Document flags.
enum : int {
    MDF_IGNORECASE = 8,  // tag and attribute names compared without regard to case
};

// Edit flags of the insert and set operations; several may be combined.
enum MarkupEditFlags : int {
    MNF_WITHCDATA = 0x1,        // the value as a CDATA section
    MNF_WITHNOLINES = 0x2,      // no line breaks around the inserted text
    MNF_WITHXHTMLSPACE = 0x4,   // '<name />'
    MNF_WITHREFS = 0x8,         // references already in the value are kept
    MNF_WITHNOEND = 0x10,       // '<name>' without end tag; no value allowed
    MNF_ESCAPEQUOTES = 0x100,   // quotes are escaped too
    MNF_REPLACE = 0x1000,       // replace the parent's whole content
    MNF_INSERT = 0x2000,        // before the current element or node
    MNF_CHILD = 0x4000,         // as a child of the main element
};

// Node flag of a scanned start tag that ends with its empty-element mark.
enum : int {
    MNF_EMPTY_ELEMENT = 0x10000,
};

// Token flag: the last token read was a quoted value.
enum : int {
    MNF_QUOTED = 0x8000,
};

// The scanning cursor. The token is [tokStart, tokEnd], inclusive; it is
// empty when tokEnd == tokStart - 1. Scanning never reads at or beyond
// textLen, so a token can be limited to a part of a text.
struct NodeToken {
    const char* text = nullptr;
    int textLen = 0;
    int tokStart = 0;
    int tokEnd = -1;
    int next = 0;
    int flags = 0;         // the document flags, plus MNF_QUOTED
    int attrNamePos = 0;   // the attribute name found by the attribute search
    int attrSpaceLen = 0;  // and the blanks before it

    NodeToken() = default;
    NodeToken(const char* t, int len, int offset, int docFlags)
        : text(t), textLen(len), next(offset), flags(docFlags) {}

    int Length() const { return tokEnd - tokStart + 1; }
    std::string Text() const { return Length() > 0 ? std::string(text + tokStart, size_t(Length())) : std::string(); }
    // The token names `name`: its bytes equal as many leading bytes of the
    // name (without regard to case with MDF_IGNORECASE) and the name ends
    // there or goes on with one of " =/[]". So "item" matches the given
    // names item, item/x and item[2].
    bool Match(const char* name) const;
};

// One scanned node.
struct NodeInfo {
    int type = 0;
    int start = 0;
    int length = 0;
    int flags = 0;
    std::string text;  // the tag name, an error message, or the text to insert
};

// The parse stack: entry k holds the start tag of the k-th open element. A
// node is scanned into the entry above the top and kept by Push.
class NodeStack {
public:
    NodeInfo& Scratch();
    void Push() { ++m_top; }
    void Pop() { --m_top; }
    int TopIndex() const { return m_top; }
    NodeInfo& At(int k) { return m_entries[size_t(k)]; }
    int Capacity() const { return int(m_entries.size()); }

private:
    std::vector<NodeInfo> m_entries;
    int m_top = -1;
};
