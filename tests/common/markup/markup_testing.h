// Test access to the markup document's index and positions, the check that
// an edited index equals a fresh parse of the edited text, and small helpers
// for running the Python oracles.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The index kept up to date by edits describes the same tree as a fresh
// parse of the document text, and record 0 spans the text.
::testing::AssertionResult IndexMatchesFreshParse(const TestDoc& doc);

// A fresh temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name, const std::string& contents) const;

private:
    std::string m_path;
};

// A random well-formed document: names, attributes, text with references,
// non-ASCII characters, CDATA, comments and processing instructions.
std::string MakeDocument(unsigned seed);

// Runs /usr/bin/python3 with the arguments and returns its standard output.
std::string RunPython(const std::vector<std::string>& args);
std::string Hex(const std::string& bytes);
std::string ReadAll(const std::string& path);
