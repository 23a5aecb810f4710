// The check that an edited index equals a fresh parse of the edited text,
// random documents, and small helpers for running the Python oracles.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/markup/markup_inspect.h"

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
