// The document model and parser: records, error texts, segments, long tags.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/markup/markup_testing.h"

namespace {

// A text with what its parse must give. The error is compared word for word and is empty for a
// well-formed text.
struct ParseCase {
    const char* text;
    bool wellFormed;
    const char* error;
    const char* records;  // TestDoc::Describe of the index
};

// Test names show the text's letters and digits only.
std::string Label(const char* text) {
    std::string label;
    // Stops at 24 characters to keep names short. A text without letters or digits, such as the
    // empty one, is labelled "_" so that the label is never empty.
    for (const char* p = text; *p && label.size() < 24; ++p)
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
            label += *p;
    return label.empty() ? "_" : label;
}

// gtest finds this function through the namespace of its argument, so it must stay beside
// ParseCase. Without it the struct would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << Label(c.text);
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, IndexAndErrorText) {
    const ParseCase& c = GetParam();
    TestDoc doc(c.text);
    EXPECT_EQ(doc.IsDocWellFormed(), c.wellFormed);
    EXPECT_EQ(doc.GetError(), c.error);
    EXPECT_EQ(doc.Describe(), c.records);
    // Record 0 spans the whole text even when the parse reports an error.
    EXPECT_EQ(doc.R(0).length, int(std::string(c.text).size()));
    // Parsing leaves the position at the document level, with no element chosen.
    EXPECT_EQ(doc.Main(), 0);
    EXPECT_EQ(doc.Parent(), 0);
}

// A record line reads depth:start,length,start tag length,end tag length,level and then the flags,
// all in bytes. For <a></a> that is 0, 7, 3 and 4. An element without an end tag keeps only its
// start tag as its length: in <a><b></a>, b is 3,3,3,0 with noend, while a still closes at 10.
const ParseCase kParseCases[] = {
    {"", false, "Empty document", ""},
    {"<a/>", true, "", "0:0,4,4,0,L0,first\n"},
    {"<a x='>'/>", true, "", "0:0,10,10,0,L0,first\n"},
    {"<a x=1/>", false, "Element 'a' at offset 0 not ended", "0:0,8,8,0,L0,first,noend\n"},
    {"<a></a>", true, "", "0:0,7,3,4,L0,first\n"},
    {"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3",
     "0:0,10,3,4,L0,first\n1:3,3,3,0,L1,first,noend\n"},
    {"<a>", false, "Element 'a' at offset 0 not ended", "0:0,3,3,0,L0,first,noend\n"},
    {"</a>", false, "No root element", ""},
    {"<a/><b/>", false, "Root element has sibling", "0:0,4,4,0,L0,first\n0:4,4,4,0,L0\n"},
    {"<1/>", false, "No root element", ""},
    {"<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", true, "", "0:31,4,4,0,L0,first\n"},
    {"<?xml version=\"1.0\"?>\n<!-- c -->\n<r a=\"1\">x<![CDATA[<y>]]></r>\n", true, "",
     "0:33,29,9,4,L0,first\n"},
    // An unended element hands its children on to its parent as siblings.
    {"<r><a><b/><c/></r>", false, "End tag 'r' at offset 15 does not match start tag 'a' at offset 3",
     "0:0,18,3,4,L0,first\n1:3,3,3,0,L1,first,noend\n1:6,4,4,0,L1\n1:10,4,4,0,L1\n"},
    {"<r><a><b><c></c></b></r>", false, "End tag 'r' at offset 21 does not match start tag 'a' at offset 3",
     "0:0,24,3,4,L0,first\n1:3,3,3,0,L1,first,noend\n1:6,14,3,4,L1\n2:9,7,3,4,L2,first\n"},
    {"<a></x></a>", false, "No start tag for end tag 'x' at offset 3", "0:0,11,3,4,L0,first\n"},
    {"<a><!-- </a> --></a>", true, "", "0:0,20,3,4,L0,first\n"},
    {"<a><!-- x", false, "Comment at offset 3 unterminated", "0:0,3,3,0,L0,first,noend\n"},
    {"<a b=\"1></a>", false, "No root element", ""},
    {"<a/>\n<!-- tail -->\n", true, "", "0:0,4,4,0,L0,first\n"},
};

INSTANTIATE_TEST_SUITE_P(Documents, ParseTable, ::testing::ValuesIn(kParseCases));

TEST(MarkupParse, NullTextIsEmptyDocumentWithOnlyTheDocumentRecord) {
    // The length given with a null pointer is ignored.
    TestDoc doc(nullptr, 10);
    EXPECT_FALSE(doc.IsDocWellFormed());
    EXPECT_EQ(doc.GetError(), "Empty document");
    // Record 0 is taken even without text, so 1 is the next free number.
    EXPECT_EQ(doc.FreeRecord(), 1);
    EXPECT_EQ(doc.Records().Capacity(), 8);
    EXPECT_FALSE(doc.FindElem());
}

TEST(MarkupParse, SetDocParsesAgainFromScratch) {
    TestDoc doc("<a><b/></a>");
    ASSERT_TRUE(doc.FindElem("a"));
    ASSERT_TRUE(doc.SavePosition("p"));
    // The result tells whether the new text is well formed. The old index is replaced either way.
    EXPECT_FALSE(doc.SetDoc("<x>"));
    EXPECT_EQ(doc.GetError(), "Element 'x' at offset 0 not ended");
    // Numbering starts over: record 0 and x take two records. The saved position goes as well,
    // since it pointed into the old index.
    EXPECT_EQ(doc.FreeRecord(), 2);
    EXPECT_EQ(doc.Saved(), nullptr);
    EXPECT_TRUE(doc.SetDoc("<y/>", 4));
    EXPECT_EQ(doc.GetError(), "");
    EXPECT_TRUE(doc.FindElem("y"));
}

TEST(MarkupParse, IgnoreCaseFlagMatchesEndTags) {
    TestDoc doc("<a/>");
    EXPECT_FALSE(doc.SetDoc("<A></a>"));
    // End tags are matched during the parse, so the flag has to be set before SetDoc to have an
    // effect.
    doc.SetDocFlags(MDF_IGNORECASE);
    EXPECT_TRUE(doc.SetDoc("<A></a>"));
}

// One scan from the start of a text and what it must report.
struct ScanCase {
    const char* text;
    int type;
    int length;
    const char* nodeText;  // tag name or error message
    // MNF_EMPTY_ELEMENT for a tag closed by "/>", otherwise 0.
    int flags;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << Label(c.text);
}

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, OneNode) {
    const ScanCase& c = GetParam();
    std::string text = c.text;
    NodeToken token(text.data(), int(text.size()), 0, 0);
    NodeInfo node;
    EXPECT_EQ(TestDoc::ScanNode(token, node), c.type);
    EXPECT_EQ(node.type, c.type);
    EXPECT_EQ(node.length, c.length);
    // The token is left just behind the node, where the next scan would start. Since the scan
    // began at 0, that equals the length.
    EXPECT_EQ(token.next, c.length);
    EXPECT_EQ(node.text, c.nodeText);
    EXPECT_EQ(node.flags, c.flags);
}

// A '>' inside quotes, a comment, a CDATA section or a nested declaration does not end the node.
// In <a x=1/> the slash belongs to the unquoted value, so the tag is not an empty element. Error
// nodes have a length too: a lone "<" takes 1 byte, and "<1<a>" takes 2, stopping before the next
// '<' so that the tag there can still be scanned.
const ScanCase kScanCases[] = {
    {"abc<x>", MNT_TEXT, 3, "", 0},
    {"a>b", MNT_TEXT, 2, "", 0},  // a '>' ends a text run and belongs to it
    {"  \r\n<x>", MNT_WHITESPACE, 4, "", 0},
    {"  x <", MNT_TEXT, 4, "", 0},
    {"   ", MNT_WHITESPACE, 3, "", 0},
    {"<abc x=\"1\">", MNT_ELEMENT, 11, "abc", 0},
    {"<a/>", MNT_ELEMENT, 4, "a", MNF_EMPTY_ELEMENT},
    {"<a />", MNT_ELEMENT, 5, "a", MNF_EMPTY_ELEMENT},
    {"<a x=\"1\"/>", MNT_ELEMENT, 10, "a", MNF_EMPTY_ELEMENT},
    {"<a x='1'/>", MNT_ELEMENT, 10, "a", MNF_EMPTY_ELEMENT},
    {"<a x=1/>", MNT_ELEMENT, 8, "a", 0},
    {"<a x='>'>", MNT_ELEMENT, 9, "a", 0},
    {"<\xC3\xA9t\xC3\xA9/>", MNT_ELEMENT, 8, "\xC3\xA9t\xC3\xA9", MNF_EMPTY_ELEMENT},
    {"</abc >", SCAN_END_TAG, 7, "", 0},
    {"<?pi x?>", MNT_PROCESSING_INSTRUCTION, 8, "pi", 0},
    {"<!-- a > b -- -->", MNT_COMMENT, 17, "", 0},
    {"<![CDATA[x]>]]>", MNT_CDATA_SECTION, 15, "", 0},
    {"<!DOCTYPE r [<!ELEMENT r ANY><!-- > -->]>", MNT_DOCUMENT_TYPE, 41, "", 0},
    {"<!ENTITY e \"a>b\">", MNT_DOCUMENT_TYPE, 17, "", 0},
    {"<1/>", SCAN_ERROR, 4, "Incorrect tag name character at offset 0", 0},
    {"<1<a>", SCAN_ERROR, 2, "Incorrect tag name character at offset 0", 0},
    {"<!x>", SCAN_ERROR, 4, "Incorrect ! tag at offset 0", 0},
    {"<!-x>", SCAN_ERROR, 5, "Incorrect comment tag at offset 0", 0},
    {"<![x>", SCAN_ERROR, 5, "Incorrect tag at offset 0", 0},
    {"<a", SCAN_ERROR, 2, "Element tag at offset 0 unterminated", 0},
    {"</a", SCAN_ERROR, 3, "Element end tag at offset 0 unterminated", 0},
    {"<!-- x", SCAN_ERROR, 6, "Comment at offset 0 unterminated", 0},
    {"<![CDATA[ x", SCAN_ERROR, 11, "CDATA Section at offset 0 unterminated", 0},
    {"<?pi", SCAN_ERROR, 4, "Processing instruction at offset 0 unterminated", 0},
    {"<!DOCTYPE x", SCAN_ERROR, 11, "Doctype at offset 0 unterminated", 0},
    {"<!", SCAN_ERROR, 2, "tag at offset 0 unterminated", 0},
    {"<", SCAN_ERROR, 1, "tag at offset 0 unterminated", 0},
};

INSTANTIATE_TEST_SUITE_P(Nodes, ScanTable, ::testing::ValuesIn(kScanCases));

TEST(MarkupParse, ScanAtEndOfText) {
    std::string text = "<a/>";
    // The start offset equals the length, so nothing is left to scan. The end has its own return
    // code, and the node stays empty with type 0.
    NodeToken token(text.data(), 4, 4, 0);
    NodeInfo node;
    EXPECT_EQ(TestDoc::ScanNode(token, node), SCAN_END_OF_TEXT);
    EXPECT_EQ(node.length, 0);
    EXPECT_EQ(node.type, 0);
}

TEST(MarkupParse, ScanNameTokens) {
    std::string text = "  abc=def /> \t";
    NodeToken token(text.data(), int(text.size()), 0, 0);
    std::vector<std::string> names;
    // Each call skips white space and takes one token; '=', '/' and '>' are tokens by themselves.
    while (TestDoc::ScanName(token))
        names.push_back(token.Text());
    EXPECT_EQ(names, (std::vector<std::string>{"abc", "=", "def", "/", ">"}));
    // The call that fails has run over the trailing blanks and leaves an empty token at the end of
    // the text, offset 14.
    EXPECT_EQ(token.Length(), 0);
    EXPECT_EQ(token.tokStart, int(text.size()));
}

TEST(MarkupParse, NameMatchingRule) {
    std::string text = "item";
    NodeToken token(text.data(), 4, 0, 0);
    // The end is inclusive, so 0 to 3 covers the four letters.
    token.tokStart = 0;
    token.tokEnd = 3;
    // The name passed in ends at '/', '[' or '=', so a piece of a path can be passed as it is.
    // What comes before must cover the whole token: "items" is too long and "ite" too short.
    EXPECT_TRUE(token.Match("item"));
    EXPECT_TRUE(token.Match("item/x"));
    EXPECT_TRUE(token.Match("item[2]"));
    EXPECT_TRUE(token.Match("item=x"));
    EXPECT_FALSE(token.Match("items"));
    EXPECT_FALSE(token.Match("ite"));
    EXPECT_FALSE(token.Match("ITEM"));
    EXPECT_FALSE(token.Match(nullptr));
    token.flags = MDF_IGNORECASE;
    EXPECT_TRUE(token.Match("ITEM"));
}

// The tag lengths have their own 32-bit fields: an end tag of 512 bytes or
// more, and a start tag of 1 MiB or more, keep their lengths, so the
// content is read from the right bytes.
TEST(MarkupParse, LongTagsKeepTheirLengths) {
    // A name of 509 bytes gives an end tag of exactly 512, the first length of interest; 100 stays
    // well below it.
    for (size_t nameLength : {100u, 509u, 600u, 1500u}) {
        for (size_t attribLength : {10u, 3000u, (1u << 20) + 5}) {
            std::string name(nameLength, 'n');
            std::string value(attribLength, 'v');
            std::string doc = "<r><" + name + " a=\"" + value + "\">da&amp;ta</" + name + "></r>";
            TestDoc d(doc);
            ASSERT_TRUE(d.IsDocWellFormed()) << nameLength << " " << attribLength;
            ASSERT_TRUE(d.FindElem("r"));
            ASSERT_TRUE(d.IntoElem());
            ASSERT_TRUE(d.FindElem(name.c_str()));
            const ElemRecord& e = d.R(d.Main());
            // The 7 is '<', the four characters between name and value, and the closing quote with
            // '>'. The end tag adds 3: "</" and '>'.
            EXPECT_EQ(e.startTagLen, int(nameLength + attribLength + 7));
            EXPECT_EQ(e.endTagLen, int(nameLength + 3));
            EXPECT_EQ(d.GetData(), "da&ta");
            EXPECT_EQ(d.GetInnerMarkup(d.Main()), "da&amp;ta");
            EXPECT_EQ(d.GetAttribValue("a"), value);
            EXPECT_EQ(d.GetNodeName(), name);
        }
    }
}

TEST(MarkupParse, RecordsSpreadOverSegments) {
    const int items = 140000;
    std::string doc = "<r>";
    for (int i = 0; i < items; ++i)
        doc += "<i/>";
    doc += "</r>";
    TestDoc d(doc);
    ASSERT_TRUE(d.IsDocWellFormed());
    // Record 0 is the document and record 1 is r, so the items take 2 to items + 1.
    EXPECT_EQ(d.FreeRecord(), items + 2);
    const ElemPosArray& a = d.Records();
    ASSERT_GE(a.Capacity(), items + 2);
    // A segment holds 65,536 records, so the shift gives the segment of the last slot. Those
    // before it must be full for a record number to split into segment and slot; the last may be
    // shorter.
    int last = (a.Capacity() - 1) >> 16;
    for (int s = 0; s < last; ++s)
        EXPECT_EQ(a.SegmentSize(s), 65536);
    // Record 65,536 is slot 0 of segment 1: record k (k >= 2) is item k - 2.
    EXPECT_EQ(d.R(65536).start, 3 + 4 * (65536 - 2));
    // Each item is 4 bytes long behind the 3 bytes of the root tag, so record 65,535 starts at 3 +
    // 4 * 65533 = 262135. It is the last slot of segment 0, next to the one checked above.
    EXPECT_EQ(d.R(65535).start, 3 + 4 * (65535 - 2));
    EXPECT_EQ(d.R(items + 1).start, 3 + 4 * (items - 1));
    // Walking reaches every record in order.
    ASSERT_TRUE(d.FindElem("r"));
    ASSERT_TRUE(d.IntoElem());
    int count = 0;
    while (d.FindElem("i"))
        ++count;
    EXPECT_EQ(count, items);
}

TEST(MarkupParse, SegmentGrowthAddsOneSegmentPerStep) {
    ElemPosArray a;
    // A single call need not reach the size asked for: here it stops at two full segments. Code
    // that needs more has to look at the capacity and grow again.
    a.Grow(200000);
    EXPECT_EQ(a.Capacity(), 131072);
    EXPECT_EQ(a.SegmentSize(0), 65536);
    EXPECT_EQ(a.SegmentSize(1), 65536);
    // Asking for less than there is changes nothing.
    a.Grow(10);
    EXPECT_EQ(a.Capacity(), 131072);
    // Marks the last slot of the second segment, to show that later growth keeps what is stored.
    a[131071].start = 7;
    // The third segment gets only what is needed, 140000 - 131072 = 8928 records. The next call
    // enlarges that same segment to 18,928 instead of adding a fourth.
    a.Grow(140000);
    EXPECT_EQ(a.Capacity(), 140000);
    EXPECT_EQ(a.SegmentSize(2), 140000 - 131072);
    EXPECT_EQ(a[131071].start, 7);
    a.Grow(150000);
    EXPECT_EQ(a.SegmentSize(2), 150000 - 131072);
    EXPECT_EQ(a[131071].start, 7);
}

TEST(MarkupParse, AssignmentCopiesTextIndexPositionsAndSavedPositions) {
    TestDoc src("<r><a>1</a><b>2</b></r>");
    ASSERT_TRUE(src.FindElem("r"));
    ASSERT_TRUE(src.FindChild("b"));
    ASSERT_TRUE(src.SavePosition("kept"));
    // Moves on after saving, so the current position and the saved one differ and both can be seen
    // to be copied.
    ASSERT_TRUE(src.IntoElem());

    TestDoc dst("<other/>");
    ASSERT_TRUE(dst.FindElem());
    ASSERT_TRUE(dst.SavePosition("gone"));
    dst = src;
    EXPECT_EQ(dst.Doc(), src.Doc());
    EXPECT_EQ(dst.Describe(), src.Describe());
    EXPECT_EQ(dst.Parent(), src.Parent());
    EXPECT_EQ(dst.Main(), src.Main());
    EXPECT_EQ(dst.FreeRecord(), src.FreeRecord());
    // The target's own saved positions are replaced, not merged with those of the source.
    EXPECT_FALSE(dst.RestorePosition("gone"));
    ASSERT_TRUE(dst.RestorePosition("kept"));
    EXPECT_EQ(dst.GetNodeName(), "r");
    EXPECT_EQ(dst.BuildElemPath(dst.Child()), "/r/b");

    // The copy is independent of the source.
    ASSERT_TRUE(dst.FindElemFromStart("r"));
    ASSERT_TRUE(dst.IntoElem());
    ASSERT_TRUE(dst.FindElem("a"));
    // Edits the copy only. Had the two shared text or records, the source would show the change in
    // its text or in its index.
    ASSERT_TRUE(dst.DeleteElem());
    EXPECT_EQ(src.Doc(), "<r><a>1</a><b>2</b></r>");
    EXPECT_TRUE(IndexMatchesFreshParse(src));
    EXPECT_TRUE(IndexMatchesFreshParse(dst));
    // Assigning a document to itself must not release the data it is about to copy.
    dst = dst;
    EXPECT_TRUE(IndexMatchesFreshParse(dst));
}

TEST(MarkupParse, AssignmentOfALargeIndexKeepsTheSegmentShape) {
    std::string text = "<r>";
    // With the document and r this makes 70,002 records, which is 4,466 more than one segment
    // holds, so the copy has to span two.
    for (int i = 0; i < 70000; ++i)
        text += "<i/>";
    text += "</r>";
    TestDoc src(text);
    TestDoc dst("<x/>");
    dst = src;
    EXPECT_GE(dst.Records().Capacity(), 70002);
    EXPECT_EQ(dst.Records().SegmentSize(0), 65536);
    EXPECT_TRUE(IndexMatchesFreshParse(dst));
}

}  // namespace
