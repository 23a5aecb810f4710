// The check that an edited index equals a fresh parse of the edited text,
// and random documents.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/common/markup/markup_records.h"

// The index kept up to date by edits describes the same tree as a fresh
// parse of the document text, and record 0 spans the text.
::testing::AssertionResult IndexMatchesFreshParse(const TestDoc& doc);

// A random well-formed document: names, attributes, text with references,
// non-ASCII characters, CDATA, comments and processing instructions.
std::string MakeDocument(unsigned seed);
