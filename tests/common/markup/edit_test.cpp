// Editing: every edit is checked against a fresh parse of the edited text,
// which must describe the same element tree as the index the edit kept.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/common/markup/markup_testing.h"

namespace {

// Positions a document inside its root element.
void EnterRoot(TestDoc& doc) {
    // FindElem selects the root as main element, and IntoElem then makes it the parent, leaving no
    // main element until the test looks for one. EXPECT lets the caller go on after a failure
    // here, so a later check may fail as well.
    EXPECT_TRUE(doc.FindElem());
    EXPECT_TRUE(doc.IntoElem());
}

TEST(MarkupEdit, InsertIntoAnEmptyElementOpensIt) {
    TestDoc doc("<a/>");
    EnterRoot(doc);
    ASSERT_TRUE(doc.InsertElem("b", "", 0));
    EXPECT_EQ(doc.Doc(), "<a>\r\n<b/>\r\n</a>");
    EXPECT_EQ(doc.GetNodeName(), "b");
    // The new element starts after "<a>" (3 bytes) and the line break (2 bytes), so at offset 5.
    EXPECT_EQ(doc.R(doc.Main()).start, 5);
    // The parent's record has to change from an empty tag to separate start and end tags. Its
    // length is now 3 for "<a>", 2 for the break, 4 for "<b/>", 2 for the break and 4 for "</a>",
    // which gives 15.
    const ElemRecord& a = doc.R(doc.Parent());
    EXPECT_EQ(a.startTagLen, 3);
    EXPECT_EQ(a.endTagLen, 4);
    EXPECT_EQ(a.length, 15);
    EXPECT_TRUE(IndexMatchesFreshParse(doc));

    TestDoc flat("<a/>");
    EnterRoot(flat);
    // MNF_WITHNOLINES leaves out both line breaks, so the child starts right behind the 3-byte
    // start tag.
    ASSERT_TRUE(flat.InsertElem("b", "", MNF_WITHNOLINES));
    EXPECT_EQ(flat.Doc(), "<a><b/></a>");
    EXPECT_EQ(flat.R(flat.Main()).start, 3);
    EXPECT_TRUE(IndexMatchesFreshParse(flat));

    // An element without end tag is opened before its '>'.
    TestDoc noEnd("<r/>");
    EnterRoot(noEnd);
    ASSERT_TRUE(noEnd.InsertElem("n", nullptr, MNF_WITHNOEND));
    EXPECT_EQ(noEnd.Doc(), "<r>\r\n<n>\r\n</r>");
    // Giving the open-ended element a child forces an end tag to be written for it.
    // ELEM_NO_END_TAG must therefore be cleared from its record, or the record would contradict
    // the text.
    ASSERT_TRUE(noEnd.InsertElem("c", "1", MNF_CHILD));
    EXPECT_EQ(noEnd.Doc(), "<r>\r\n<n>\r\n<c>1</c>\r\n</n>\r\n</r>");
    EXPECT_FALSE(noEnd.R(noEnd.Main()).Has(ELEM_NO_END_TAG));
    EXPECT_TRUE(IndexMatchesFreshParse(noEnd));
}

TEST(MarkupEdit, InsertElemValuesAndFlags) {
    // Each row gives a value, the flags and the exact text expected. MNF_WITHREFS keeps "&amp;" as
    // it is but still escapes the bare '&'. Quotes stay plain unless MNF_ESCAPEQUOTES is set. For
    // CDATA, "]]>" is split so that "]]" ends one section and ">" begins the next. A null value
    // together with MNF_WITHNOEND gives a bare start tag.
    struct Case {
        const char* value;
        int flags;
        const char* inserted;
    } cases[] = {
        {"1 < 2", 0, "<x>1 &lt; 2</x>"},
        {"a&amp;b&c\"", MNF_WITHREFS, "<x>a&amp;b&amp;c\"</x>"},
        {"q\"'", MNF_ESCAPEQUOTES, "<x>q&quot;&apos;</x>"},
        {"a]]>b", MNF_WITHCDATA, "<x><![CDATA[a]]]]><![CDATA[>b]]></x>"},
        {"", MNF_WITHXHTMLSPACE, "<x />"},
        {nullptr, MNF_WITHNOEND, "<x>"},
        {"\xC3\xA9", 0, "<x>\xC3\xA9</x>"},
    };
    for (const Case& c : cases) {
        TestDoc doc("<r><a/></r>");
        EnterRoot(doc);
        ASSERT_TRUE(doc.FindElem("a"));
        ASSERT_TRUE(doc.InsertElem("x", c.value, c.flags | MNF_WITHNOLINES)) << c.inserted;
        EXPECT_EQ(doc.Doc(), std::string("<r><a/>") + c.inserted + "</r>");
        EXPECT_TRUE(IndexMatchesFreshParse(doc));
        // The value is read back only where it should return unchanged. With MNF_WITHREFS the
        // "&amp;" passed in comes back as '&', so it would differ from the argument, and a null
        // pointer can't be compared with a string.
        if (c.value && !(c.flags & (MNF_WITHCDATA | MNF_WITHREFS))) {
            EXPECT_EQ(doc.GetData(), c.value);
        }
    }
    TestDoc doc("<r><a/></r>");
    EnterRoot(doc);
    // A value needs an end tag to close it, so combining one with MNF_WITHNOEND is refused.
    EXPECT_FALSE(doc.InsertElem("x", "v", MNF_WITHNOEND));
    EXPECT_FALSE(doc.InsertElem("x", "v", MNF_CHILD));  // no main element
    EXPECT_FALSE(doc.InsertElem(nullptr, "v"));
    EXPECT_FALSE(doc.InsertElem("", "v"));
    // Refused inserts must leave the text exactly as it was.
    EXPECT_EQ(doc.Doc(), "<r><a/></r>");
    ASSERT_TRUE(doc.FindElem("a"));
    ASSERT_TRUE(doc.InsertElem("n", -42));
    // This number is 2^53 + 1, which a double can't hold, so the check would fail if the value
    // passed through floating point on its way to text.
    ASSERT_TRUE(doc.InsertElem("m", int64_t(9007199254740993LL)));
    // The line break written after "n" stays in front of "m": an insert behind an element goes
    // past the blanks that follow it, up to the next tag.
    EXPECT_EQ(doc.Doc(), "<r><a/><n>-42</n>\r\n<m>9007199254740993</m>\r\n</r>");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
}

TEST(MarkupEdit, InsertBeforeAndAsChild) {
    TestDoc doc("<r>\r\n  <a/>\r\n  <b/>\r\n</r>");
    EnterRoot(doc);
    ASSERT_TRUE(doc.FindElem("b"));
    // MNF_INSERT writes directly in front of the main element's '<'. The two blanks that indented
    // "b" therefore now stand before "x", and "b" begins its line without any.
    ASSERT_TRUE(doc.InsertElem("x", "", MNF_INSERT));
    EXPECT_EQ(doc.Doc(), "<r>\r\n  <a/>\r\n  <x/>\r\n<b/>\r\n</r>");
    EXPECT_EQ(doc.BuildElemPath(doc.Main()), "/r/x");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    // The insert left "x" as main element, which lies behind "a", so the search has to restart
    // from the first child.
    ASSERT_TRUE(doc.FindElemFromStart("a"));
    ASSERT_TRUE(doc.InsertElem("first", "", MNF_INSERT));
    // An element put in front of the first child must take over ELEM_FIRST_CHILD from it.
    EXPECT_TRUE(doc.R(doc.Main()).Has(ELEM_FIRST_CHILD));
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    // The first MNF_CHILD insert makes "c1" the current child and the second goes behind it.
    // Adding MNF_INSERT then places "c0" in front of the current child "c2", so the order is c1,
    // c0, c2 and the data reads "102".
    ASSERT_TRUE(doc.InsertElem("c1", "1", MNF_CHILD));
    ASSERT_TRUE(doc.InsertElem("c2", "2", MNF_CHILD));
    ASSERT_TRUE(doc.InsertElem("c0", "0", MNF_CHILD | MNF_INSERT));  // before c2
    EXPECT_EQ(doc.BuildElemPath(doc.Child()), "/r/first/c0");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    ASSERT_TRUE(doc.IntoElem());
    std::string order;
    // This call already selects the first child, so the loop reads before it moves on; a plain
    // while loop on FindElem would skip "c1".
    ASSERT_TRUE(doc.FindElemFromStart());
    do
        order += doc.GetData();
    while (doc.FindElem());
    EXPECT_EQ(order, "102");
}

TEST(MarkupEdit, InsertNextToNonElementNodes) {
    TestDoc doc("<r>lead<a/>mid<!--c--></r>");
    EnterRoot(doc);
    // The position is now a node that has no element record of its own, so the insert has to find
    // its place from the node's offset and length as well as from the neighbouring elements.
    ASSERT_EQ(doc.FindNextNode(), MNT_TEXT);
    ASSERT_TRUE(doc.InsertElem("x", "", MNF_WITHNOLINES));  // after the text
    EXPECT_EQ(doc.Doc(), "<r>lead<x/><a/>mid<!--c--></r>");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    ASSERT_TRUE(doc.FindElem("a"));
    // The argument picks the node type to stop at, so the text "mid" is passed over.
    ASSERT_EQ(doc.FindNextNode(MNT_COMMENT), MNT_COMMENT);
    ASSERT_TRUE(doc.InsertElem("y", "", MNF_INSERT | MNF_WITHNOLINES));  // before the comment
    EXPECT_EQ(doc.Doc(), "<r>lead<x/><a/>mid<y/><!--c--></r>");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    ASSERT_TRUE(doc.FindElemFromStart("a"));
    ASSERT_EQ(doc.FindNextNode(MNT_TEXT), MNT_TEXT);
    ASSERT_TRUE(doc.InsertElem("z", "", MNF_INSERT | MNF_WITHNOLINES));  // before "mid"
    EXPECT_EQ(doc.Doc(), "<r>lead<x/><a/><z/>mid<y/><!--c--></r>");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    TestDoc lead("<r>lead<a/></r>");
    EnterRoot(lead);
    ASSERT_EQ(lead.FindNextNode(), MNT_TEXT);
    ASSERT_TRUE(lead.InsertElem("z", "", MNF_INSERT | MNF_WITHNOLINES));  // before the first text
    EXPECT_EQ(lead.Doc(), "<r><z/>lead<a/></r>");
    // No element precedes the text, so "z" becomes the first child although text was the first
    // node.
    EXPECT_TRUE(lead.R(lead.Main()).Has(ELEM_FIRST_CHILD));
    EXPECT_TRUE(IndexMatchesFreshParse(lead));
}

TEST(MarkupEdit, InsertNodesOfEveryKind) {
    TestDoc doc("<r><a/></r>");
    EnterRoot(doc);
    ASSERT_TRUE(doc.FindElem("a"));
    ASSERT_TRUE(doc.InsertNode(MNT_COMMENT, "c"));
    // Every successful insert becomes the current node, so the next one lands behind it. The chain
    // of inserts below relies on this.
    EXPECT_EQ(doc.NodeType(), MNT_COMMENT);
    EXPECT_EQ(doc.GetData(), "c");
    ASSERT_TRUE(doc.InsertNode(MNT_TEXT, "x<y"));
    EXPECT_EQ(doc.GetData(), "x<y");
    // A CDATA node has to stay a single node, so "]]>" is refused here, while InsertElem with
    // MNF_WITHCDATA splits the value into two sections.
    EXPECT_FALSE(doc.InsertNode(MNT_CDATA_SECTION, "a]]>b"));
    // Lone end tags and error nodes can be read from a document but not inserted, and an element
    // needs a name. The refusals leave the position alone, so the next section still follows the
    // text.
    EXPECT_FALSE(doc.InsertNode(MNT_LONE_END_TAG, "x"));
    EXPECT_FALSE(doc.InsertNode(MNT_NODE_ERROR, "x"));
    EXPECT_FALSE(doc.InsertNode(MNT_ELEMENT, ""));
    ASSERT_TRUE(doc.InsertNode(MNT_CDATA_SECTION, "<d>"));
    // The text of an element node is everything between '<' and "/>", so it may carry attributes
    // as well as the name.
    ASSERT_TRUE(doc.InsertNode(MNT_ELEMENT, "e k='1'"));
    EXPECT_EQ(doc.GetAttribValue("k"), "1");
    ASSERT_TRUE(doc.InsertNode(MNT_PROCESSING_INSTRUCTION, "pi x"));
    ASSERT_TRUE(doc.InsertNode(MNT_DOCUMENT_TYPE, "<!ENTITY e 'x'>"));
    // Comments, processing instructions and document types get a line
    // break after them and land before the next tag; the others do not.
    EXPECT_EQ(doc.Doc(), "<r><a/><!--c-->x&lt;y<![CDATA[<d>]]><e k='1'/>\r\n<?pi x?>\r\n<!ENTITY e 'x'>\r\n</r>");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    // The nodes read back in order.
    ASSERT_TRUE(doc.FindElemFromStart("a"));
    // The eight reads cover the six inserted nodes and the whitespace after the element and after
    // the processing instruction. The last line break, behind the document type, is not read.
    int types[8];
    for (int& t : types)
        t = doc.FindNextNode();
    EXPECT_EQ(std::vector<int>(types, types + 8),
              (std::vector<int>{MNT_COMMENT, MNT_TEXT, MNT_CDATA_SECTION, MNT_ELEMENT, MNT_WHITESPACE,
                                MNT_PROCESSING_INSTRUCTION, MNT_WHITESPACE, MNT_DOCUMENT_TYPE}));
}

TEST(MarkupEdit, AddMarkup) {
    TestDoc doc("<r><a/></r>");
    EnterRoot(doc);
    ASSERT_TRUE(doc.FindElem("a"));
    // The result is true because the fragment holds exactly one top element. The blanks around it
    // are dropped and a line break is written after it instead.
    EXPECT_TRUE(doc.AddMarkup("  <n k='1'><m/></n>  "));
    EXPECT_EQ(doc.Doc(), "<r><a/><n k='1'><m/></n>\r\n</r>");
    EXPECT_EQ(doc.GetNodeName(), "n");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    EXPECT_TRUE(doc.AddMarkup("<c1/>", MNF_CHILD));
    EXPECT_EQ(doc.BuildElemPath(doc.Child()), "/r/n/c1");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    // Two top elements are inserted, but the result is false.
    EXPECT_FALSE(doc.AddMarkup("<p/><q/>", MNF_WITHNOLINES));
    // With two top elements inserted, the position goes to the first of them.
    EXPECT_EQ(doc.GetNodeName(), "p");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    EXPECT_FALSE(doc.AddMarkup("<x>", MNF_CHILD));
    // The offset counts from the start of the fragment, not of the document, where the inserted
    // "<x>" lies much further on.
    EXPECT_EQ(doc.GetError(), "Element 'x' at offset 0 not ended");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    TestDoc none("<r/>");
    // Nothing has been selected yet, so there is no main element to take a child.
    EXPECT_FALSE(none.AddMarkup("<a/>", MNF_CHILD));
}

// Markup without an element still moves the elements after it and the
// document record's length.
TEST(MarkupEdit, AddMarkupWithoutElementShiftsWhatFollows) {
    for (const char* markup : {"just text", "<!-- c -->", "&amp;", "<?pi?>"}) {
        for (int flags : {0, int(MNF_WITHNOLINES), int(MNF_INSERT), int(MNF_CHILD)}) {
            TestDoc doc("<r><a><i/></a><b>x</b></r>");
            EnterRoot(doc);
            ASSERT_TRUE(doc.FindElem("a"));
            EXPECT_FALSE(doc.AddMarkup(markup, flags));
            // False does not mean that nothing was written: the text is in the document, only no
            // element came with it.
            EXPECT_NE(doc.Doc().find(markup), std::string::npos);
            EXPECT_TRUE(IndexMatchesFreshParse(doc)) << markup << " " << flags;
            // All four placements put the markup ahead of "b", so reading "x" shows that the
            // offset of "b" was moved along.
            ASSERT_TRUE(doc.FindElemFromStart("b"));
            EXPECT_EQ(doc.GetData(), "x");
        }
    }
    TestDoc empty("<r/>");
    EnterRoot(empty);
    EXPECT_FALSE(empty.AddMarkup("text"));
    // Text alone also opens an empty element, but without the line breaks that an inserted element
    // gets.
    EXPECT_EQ(empty.Doc(), "<r>text</r>");
    EXPECT_TRUE(IndexMatchesFreshParse(empty));
}

TEST(MarkupEdit, SetAttribValue) {
    TestDoc doc("<a x=\"1\"/>");
    ASSERT_TRUE(doc.FindElem());
    // A new attribute goes behind the last one. Values are written in double quotes, so a '"'
    // inside becomes "&quot;".
    ASSERT_TRUE(doc.SetAttribValue("k", "q\""));
    EXPECT_EQ(doc.Doc(), "<a x=\"1\" k=\"q&quot;\"/>");
    // An existing attribute keeps its place in the tag and only its value is exchanged.
    ASSERT_TRUE(doc.SetAttribValue("x", "2"));
    EXPECT_EQ(doc.Doc(), "<a x=\"2\" k=\"q&quot;\"/>");
    ASSERT_TRUE(doc.SetAttribValue("k", 7));
    EXPECT_EQ(doc.Doc(), "<a x=\"2\" k=\"7\"/>");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));

    // Bare, unquoted and missing values all end up quoted. With no attribute present, the new one
    // goes straight after the tag name, ahead of any blanks. The elements behind the tag in each
    // row show whether the change in length was passed on to their offsets.
    struct Case {
        const char* before;
        const char* name;
        const char* after;
    } cases[] = {
        // An attribute without value gets one after its name.
        {"<r><a x y='1'>t<b/></a><c/></r>", "x", "<r><a x=\"v&lt;\" y='1'>t<b/></a><c/></r>"},
        {"<r><a x=1 ><b/></a><c/></r>", "x", "<r><a x=\"v&lt;\" ><b/></a><c/></r>"},
        {"<r><a x= ><b/></a><c/></r>", "x", "<r><a x=\"v&lt;\" ><b/></a><c/></r>"},
        {"<r><a  ><b/></a><c/></r>", "n", "<r><a n=\"v&lt;\"  ><b/></a><c/></r>"},
        {"<r><a /><c/></r>", "n", "<r><a n=\"v&lt;\" /><c/></r>"},
    };
    for (const Case& c : cases) {
        TestDoc d(c.before);
        EnterRoot(d);
        ASSERT_TRUE(d.FindElem("a"));
        ASSERT_TRUE(d.SetAttribValue(c.name, "v<")) << c.before;
        EXPECT_EQ(d.Doc(), c.after);
        EXPECT_EQ(d.GetAttribValue(c.name), "v<");
        EXPECT_TRUE(IndexMatchesFreshParse(d));
    }

    TestDoc pi("<?xml version=\"1.0\"?><r><a/></r>");
    ASSERT_EQ(pi.FindNextNode(), MNT_PROCESSING_INSTRUCTION);
    ASSERT_TRUE(pi.SetAttribValue("encoding", "UTF-8"));
    EXPECT_EQ(pi.Doc(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a/></r>");
    EXPECT_EQ(pi.GetAttribValue("encoding"), "UTF-8");
    // The node's own extent must grow with the edit: 5 for "<?xml", 14 for the version, 17 for the
    // encoding and 2 for "?>", with the leading blanks counted, make 38. The new attribute goes in
    // front of "?>".
    EXPECT_EQ(pi.NodeLength(), 38);
    EXPECT_TRUE(IndexMatchesFreshParse(pi));

    TestDoc none("<r>text</r>");
    // There is no position at all here; further down the position is a text node, which can't hold
    // attributes.
    EXPECT_FALSE(none.SetAttribValue("x", "1"));
    ASSERT_TRUE(none.FindElem());
    ASSERT_TRUE(none.IntoElem());
    ASSERT_EQ(none.FindNextNode(), MNT_TEXT);
    EXPECT_FALSE(none.SetAttribValue("x", "1"));
}

TEST(MarkupEdit, SetDataText) {
    TestDoc parent("<a><b/></a>");
    ASSERT_TRUE(parent.FindElem());
    // An element that has child elements is refused, since setting its data would drop them.
    EXPECT_FALSE(parent.SetDataText("v"));

    TestDoc empty("<a/>");
    ASSERT_TRUE(empty.FindElem());
    ASSERT_TRUE(empty.SetDataText("v"));
    EXPECT_EQ(empty.Doc(), "<a>v</a>");
    EXPECT_EQ(empty.R(empty.Main()).length, 8);
    EXPECT_TRUE(IndexMatchesFreshParse(empty));

    TestDoc doc("<r><a>old &amp; x<!--c--></a><b/></r>");
    EnterRoot(doc);
    ASSERT_TRUE(doc.FindElem("a"));
    // A comment is no child element, so this is allowed, and the whole content goes, comment
    // included.
    ASSERT_TRUE(doc.SetDataText("n<w"));
    EXPECT_EQ(doc.Doc(), "<r><a>n&lt;w</a><b/></r>");
    ASSERT_TRUE(doc.SetDataText("c]]>d", MNF_WITHCDATA));
    EXPECT_EQ(doc.Doc(), "<r><a><![CDATA[c]]]]><![CDATA[>d]]></a><b/></r>");
    EXPECT_EQ(doc.GetData(), "c]]>d");
    ASSERT_TRUE(doc.SetDataText(12));
    EXPECT_EQ(doc.GetData(), "12");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));

    TestDoc nodes("<r>t<!--c--><![CDATA[d]]><a/></r>");
    EnterRoot(nodes);
    ASSERT_EQ(nodes.FindNextNode(), MNT_TEXT);
    // With a text node as position only that node is rewritten, not the content of the element
    // around it.
    ASSERT_TRUE(nodes.SetDataText("a&b"));
    EXPECT_EQ(nodes.GetData(), "a&b");
    ASSERT_EQ(nodes.FindNextNode(), MNT_COMMENT);
    ASSERT_TRUE(nodes.SetDataText("longer comment"));
    // The search goes on from the end of the current node, so this also checks that its length was
    // updated when the comment grew.
    ASSERT_EQ(nodes.FindNextNode(), MNT_CDATA_SECTION);
    EXPECT_FALSE(nodes.SetDataText("x]]>"));
    ASSERT_TRUE(nodes.SetDataText("x"));
    EXPECT_EQ(nodes.Doc(), "<r>a&amp;b<!--longer comment--><![CDATA[x]]><a/></r>");
    EXPECT_TRUE(IndexMatchesFreshParse(nodes));
}

TEST(MarkupEdit, ReplaceElemContent) {
    TestDoc doc("<r><a>old<b><c/></b></a><z/></r>");
    EnterRoot(doc);
    ASSERT_TRUE(doc.FindElem("a"));
    ASSERT_TRUE(doc.FindChild("b"));
    // The saved position refers to an element that the replacement removes. It must be forgotten
    // with it, or restoring would lead to a record no longer in the tree.
    ASSERT_TRUE(doc.SavePosition("b"));
    ASSERT_TRUE(doc.ReplaceElemContent("<c>1</c>text<d/>"));
    EXPECT_EQ(doc.Doc(), "<r><a><c>1</c>text<d/></a><z/></r>");
    EXPECT_EQ(doc.GetNodeName(), "a");
    EXPECT_FALSE(doc.RestorePosition("b"));
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    ASSERT_TRUE(doc.FindChild("d"));

    TestDoc empty("<r><e/><z/></r>");
    EnterRoot(empty);
    ASSERT_TRUE(empty.FindElem("e"));
    ASSERT_TRUE(empty.ReplaceElemContent("<c/>"));
    EXPECT_EQ(empty.Doc(), "<r><e><c/></e><z/></r>");
    EXPECT_TRUE(IndexMatchesFreshParse(empty));
    // The unclosed "<c>" makes the result false, yet the index must still describe whatever text
    // the document then holds.
    EXPECT_FALSE(empty.ReplaceElemContent("<c>"));
    EXPECT_TRUE(IndexMatchesFreshParse(empty));

    TestDoc none("<r/>");
    EXPECT_FALSE(none.ReplaceElemContent("<c/>"));
}

TEST(MarkupEdit, DeleteElements) {
    TestDoc doc("<r><a/><b/></r>");
    EnterRoot(doc);
    ASSERT_TRUE(doc.FindElem("a"));
    ASSERT_TRUE(doc.DeleteElem());
    // No element precedes "a", so the main position becomes 0 and the next FindElem starts at the
    // beginning of the level, where "b" is now the first child.
    EXPECT_EQ(doc.Main(), 0);
    EXPECT_EQ(doc.Doc(), "<r><b/></r>");
    ASSERT_TRUE(doc.FindElem());
    EXPECT_EQ(doc.GetNodeName(), "b");
    EXPECT_TRUE(doc.R(doc.Main()).Has(ELEM_FIRST_CHILD));
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    // No child has been selected, so there is nothing to delete.
    EXPECT_FALSE(doc.DeleteChildElem());

    // The blanks after an element go with it; DeleteNode takes its bytes only.
    TestDoc blanks("<r>\r\n  <a><x/></a>\r\n  <b/>\r\n</r>");
    EnterRoot(blanks);
    ASSERT_TRUE(blanks.FindElem("a"));
    ASSERT_TRUE(blanks.DeleteElem());
    EXPECT_EQ(blanks.Doc(), "<r>\r\n  <b/>\r\n</r>");
    EXPECT_TRUE(IndexMatchesFreshParse(blanks));

    TestDoc node("<r>\r\n  <a><x/></a>\r\n  <b/>\r\n</r>");
    EnterRoot(node);
    ASSERT_TRUE(node.FindElem("a"));
    ASSERT_TRUE(node.DeleteNode());
    EXPECT_EQ(node.Doc(), "<r>\r\n  \r\n  <b/>\r\n</r>");
    // The whitespace before and after the deleted element is now one run, and it becomes the
    // current node. It starts behind "<r>" at 3 and holds two line breaks and two pairs of blanks,
    // 8 bytes.
    EXPECT_EQ(node.NodeType(), MNT_WHITESPACE);
    EXPECT_EQ(node.NodeOffset(), 3);
    EXPECT_EQ(node.NodeLength(), 8);
    EXPECT_TRUE(IndexMatchesFreshParse(node));

    TestDoc child("<r><a/><b/><c/></r>");
    // FindChild works without a FindElem first: it selects the root itself and then looks among
    // its children.
    ASSERT_TRUE(child.FindChild("b"));
    ASSERT_TRUE(child.DeleteChildElem());
    // After a deletion the child position moves back to the previous sibling, so repeated calls
    // delete backwards until it is 0, even though "c" is still there.
    EXPECT_EQ(child.BuildElemPath(child.Child()), "/r/a");
    ASSERT_TRUE(child.DeleteChildElem());
    EXPECT_EQ(child.Child(), 0);
    EXPECT_EQ(child.Doc(), "<r><c/></r>");
    EXPECT_TRUE(IndexMatchesFreshParse(child));
}

TEST(MarkupEdit, DeleteNodes) {
    TestDoc doc("<r><a/>t1<!--c-->t2</x>t3</y><b/></r>");
    EnterRoot(doc);
    // The end tags "</x>" and "</y>" match no open element, which marks the parent. The mark may
    // go only when the last of them is deleted, so each deletion has to look at what remains.
    EXPECT_TRUE(doc.R(doc.Parent()).Has(ELEM_ERROR_INSIDE));
    ASSERT_EQ(doc.FindNextNode(MNT_COMMENT), MNT_COMMENT);
    ASSERT_TRUE(doc.DeleteNode());
    EXPECT_EQ(doc.NodeType(), MNT_TEXT);  // the text before it, now joined with the one after
    EXPECT_EQ(doc.GetData(), "t1t2");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
    ASSERT_EQ(doc.FindNextNode(MNT_LONE_END_TAG), MNT_LONE_END_TAG);
    ASSERT_TRUE(doc.DeleteNode());
    EXPECT_TRUE(doc.R(doc.Parent()).Has(ELEM_ERROR_INSIDE));  // </y> is still there
    ASSERT_EQ(doc.FindNextNode(MNT_LONE_END_TAG), MNT_LONE_END_TAG);
    ASSERT_TRUE(doc.DeleteNode());
    EXPECT_FALSE(doc.R(doc.Parent()).Has(ELEM_ERROR_INSIDE));
    EXPECT_EQ(doc.Doc(), "<r><a/>t1t2t3<b/></r>");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));

    TestDoc first("<r><a/><b/></r>");
    EnterRoot(first);
    ASSERT_TRUE(first.FindElem());
    ASSERT_TRUE(first.DeleteNode());
    EXPECT_EQ(first.Main(), 0);
    // Nothing stands before the deleted element, so no node is current and a second DeleteNode has
    // nothing to work on.
    EXPECT_EQ(first.NodeType(), 0);
    EXPECT_FALSE(first.DeleteNode());
    EXPECT_TRUE(IndexMatchesFreshParse(first));
}

TEST(MarkupEdit, NodeTextBuilders) {
    std::string m;
    EXPECT_TRUE(TestDoc::BuildNodeText(MNT_ELEMENT, "e", m));
    EXPECT_EQ(m, "<e/>");
    // The whitespace type is escaped like text, so a '<' passed with it can't open a tag. The
    // result replaces the old content of the string instead of being added to it.
    EXPECT_TRUE(TestDoc::BuildNodeText(MNT_WHITESPACE, "<", m));
    EXPECT_EQ(m, "&lt;");
    EXPECT_TRUE(TestDoc::BuildNodeText(MNT_PROCESSING_INSTRUCTION, "p", m));
    EXPECT_EQ(m, "<?p?>");
    EXPECT_TRUE(TestDoc::BuildNodeText(MNT_DOCUMENT_TYPE, "<!DOCTYPE x>", m));
    EXPECT_EQ(m, "<!DOCTYPE x>");
    EXPECT_EQ(TestDoc::EncloseCData("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");
    // Each "]]>" is split on its own, so two in a row give three sections holding "]]", ">]]" and
    // ">".
    EXPECT_EQ(TestDoc::EncloseCData("]]>]]>"), "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>");
    EXPECT_EQ(TestDoc::EncloseCData(""), "<![CDATA[]]>");
}

// Random edits over random documents: after every edit the kept index must
// equal a fresh parse.
TEST(MarkupEdit, RandomEditSequencesKeepTheIndex) {
    static const char* const kFragments[] = {
        "<f/>", "<f a='1'>x<g/>y</f>", "  <f>t</f>\r\n", "<f/><g/>", "text", "<!-- c -->", "&amp;", ""};
    static const char* const kNames[] = {"n", "item", "x_y", "\xC3\xA9"};
    for (unsigned seed = 1; seed <= 60; ++seed) {
        // Every seed has its own generator, so a failing run can be repeated alone from the seed
        // in the message, with all steps before the failing one.
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        TestDoc doc(MakeDocument(seed + 1000));
        for (int step = 0; step < 150; ++step) {
            // The operations run from 0 to 19; the default case below takes 19. Return values are
            // ignored throughout, since many steps are refused at the position they meet, and a
            // refused edit must keep the index intact too.
            const int op = pick(20);
            bool edit = true;
            std::string what = std::to_string(op);
            switch (op) {
            case 0: doc.FindElem(); edit = false; break;
            case 1: doc.IntoElem(); edit = false; break;
            case 2: doc.OutOfElem(); edit = false; break;
            // About one search in three asks for a single node type, given as one bit; the others
            // pass 0 and accept any node.
            case 3: doc.FindNextNode(pick(3) ? 0 : (1 << pick(8))); edit = false; break;
            case 4: doc.FindChild(); edit = false; break;
            case 5: {
                static const int flagSets[] = {0, MNF_WITHNOLINES, MNF_INSERT, MNF_CHILD, MNF_CHILD | MNF_INSERT,
                                               MNF_WITHNOEND, MNF_WITHXHTMLSPACE, MNF_WITHCDATA};
                int flags = flagSets[pick(8)] | (pick(2) ? MNF_WITHNOLINES : 0);
                // MNF_WITHNOEND gets a null value, because a real one would be refused. The other
                // value mixes '&', '<' and "]]>", so both escaping and the splitting of CDATA
                // sections come into play.
                doc.InsertElem(kNames[pick(4)], (flags & MNF_WITHNOEND) || pick(2) ? nullptr : "v&<]]>", flags);
                break;
            }
            case 6: {
                static const int types[] = {MNT_ELEMENT, MNT_TEXT, MNT_WHITESPACE, MNT_CDATA_SECTION,
                                            MNT_PROCESSING_INSTRUCTION, MNT_COMMENT};
                static const char* const texts[] = {"e k='1'", "a<b", "  ", "<c>", "pi x", "note"};
                // One index picks from both arrays, so each type gets a text that suits it.
                int k = pick(6);
                doc.InsertNode(types[k], texts[k], pick(2) ? MNF_INSERT : 0);
                break;
            }
            case 7:
            case 8: {
                static const int flagSets[] = {0, MNF_WITHNOLINES, MNF_INSERT, MNF_CHILD};
                doc.AddMarkup(kFragments[pick(8)], flagSets[pick(4)]);
                break;
            }
            case 9: doc.SetAttribValue(pick(2) ? "k" : "new", pick(2) ? "v\"'<" : ""); break;
            case 10: doc.SetDataText(pick(2) ? "d&<" : "", pick(2) ? MNF_WITHCDATA : 0); break;
            case 11: doc.ReplaceElemContent(kFragments[pick(8)]); break;
            case 12: doc.DeleteElem(); break;
            case 13: doc.DeleteChildElem(); break;
            case 14: doc.DeleteNode(); break;
            case 15: doc.SavePosition(kNames[pick(4)]); edit = false; break;
            case 16: doc.RestorePosition(kNames[pick(4)]); edit = false; break;
            case 17: doc.FindElemFromStart(); edit = false; break;
            case 18: doc.SetAttribEncoded("b64", "data"); break;
            default: doc.InsertElemEncoded("enc", "bytes"); break;
            }
            if (edit) {
                // The first difference ends the test, since later steps would only build on an
                // index that is already wrong.
                ASSERT_TRUE(IndexMatchesFreshParse(doc)) << "seed " << seed << " step " << step << " op " << what;
            }
            // Queries on whatever position the step left.
            doc.GetData();
            doc.GetNodeName();
            doc.GetNthAttribName(0);
            doc.BuildElemPath(doc.Main());
            doc.GetElemMarkup(doc.Main());
        }
    }
}

}  // namespace
