// Access to the markup document's index and positions for tests and the
// fuzz target, and a description of the element tree to compare indexes by.
#pragma once

#include <string>

#include "common/markup/markupdoc.h"

class TestDoc : public CMarkupDoc {
public:
    explicit TestDoc(const std::string& text) : CMarkupDoc(text.data(), int(text.size())) {}
    TestDoc(const char* text, int length) : CMarkupDoc(text, length) {}

    const std::string& Doc() const { return m_strDoc; }
    const ElemRecord& R(int i) const { return Rec(i); }
    const ElemPosArray& Records() const { return m_aPos; }
    int FreeRecord() const { return m_iPosFree; }
    int Parent() const { return m_iPosParent; }
    int Main() const { return m_iPos; }
    int Child() const { return m_iPosChild; }
    int NodeType() const { return m_nNodeType; }
    int NodeOffset() const { return m_nNodeOffset; }
    int NodeLength() const { return m_nNodeLength; }
    void SetDocFlags(int flags) { m_nDocFlags = flags; }
    const SavedPosTable* Saved() const { return m_pSavedPosTable; }
    using CMarkupDoc::BuildNodeText;
    using CMarkupDoc::EncloseCData;
    using CMarkupDoc::ScanName;
    using CMarkupDoc::ScanNode;

    // One line per element reached from record 0, in document order:
    // depth, start, length, tag lengths, level and the first-child and
    // no-end-tag flags. Checks the links on the way (parent, sibling
    // chain, the first child's prev, no released record in the tree).
    std::string Describe(std::string* linkError = nullptr) const;
    // The same for one record.
    std::string RecordText(int i) const;
};

// An empty text when the index kept by edits describes the same tree as a
// fresh parse of the document text and record 0 spans the text; else what
// differs.
std::string IndexDifference(const TestDoc& doc);
