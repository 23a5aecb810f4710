// Navigation and queries: the player's walk over a reply, searches, node
// stepping, data, attributes, names, paths, markup and saved positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/markup/markup_testing.h"

namespace {

const char kReply[] =
    "<response><status>success</status><content><item>2016-01-05</item><item>2016-01-06</item></content>"
    "</response>";

// The day-list walk of the player's main window.
std::vector<std::string> PlayerWalk(const std::string& reply, bool* ok) {
    // The caller's flag is cleared before the first return and set only at the end, so each early
    // exit reports failure.
    std::vector<std::string> days;
    *ok = false;
    CMarkupDoc doc(reply.data(), int(reply.size()));
    if (!doc.FindElem("response") || !doc.IntoElem())
        return days;
    // A reply without a status passes, since the failed search skips the comparison. Only a status
    // that is found and holds something other than "success" ends the walk as a failure.
    if (doc.FindElem("status") && doc.GetData() != "success") {
        doc.OutOfElem();
        return days;
    }
    // A missing or childless content leaves the list empty, and the reply still counts as good.
    if (doc.FindElem("content") && doc.IntoElem()) {
        // Each hit moves the main position onto that item and the next search starts behind it, so
        // elements of other names between the items are passed over.
        while (doc.FindElem("item"))
            days.push_back(doc.GetData());
        doc.OutOfElem();
    }
    doc.OutOfElem();
    *ok = true;
    return days;
}

// The replies cover line breaks between tags, the reversed order, a failed status, an empty
// content, references and no text at all. In the reference case &#50; is '2' and &#x35; is '5', so
// the item reads 2016-01-05.
TEST(MarkupNavigation, PlayerWalkOverReplies) {
    struct Case {
        std::string reply;
        bool ok;
        std::vector<std::string> days;
    } cases[] = {
        {kReply, true, {"2016-01-05", "2016-01-06"}},
        {"<?xml version=\"1.0\"?>\r\n<response>\r\n\t<status>success</status>\r\n\t<content>\r\n"
         "\t\t<item>2019-03-07</item>\r\n\t\t<item>2019-03-07</item>\r\n\t</content>\r\n</response>\r\n",
         true,
         {"2019-03-07", "2019-03-07"}},
        // "content" is looked for after "status" only.
        {"<response><content><item>2016-01-05</item></content><status>success</status></response>", true, {}},
        {"<response><status>failed</status><content><item>2016-01-05</item></content></response>", false, {}},
        {"<response><status>success</status><content/></response>", true, {}},
        {"<response><status>success</status><content><item>&#50;016-01-0&#x35;</item><other>x</other>"
         "<item>2016-&lt;01</item></content></response>",
         true,
         {"2016-01-05", "2016-<01"}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        // Left unset on purpose of the call below: PlayerWalk writes it before it can return.
        bool ok;
        EXPECT_EQ(PlayerWalk(c.reply, &ok), c.days) << c.reply;
        EXPECT_EQ(ok, c.ok) << c.reply;
    }
}

// The same route as PlayerWalk, with the position checked after the moves.
TEST(MarkupNavigation, WalkPositionsStepByStep) {
    TestDoc doc(kReply);
    ASSERT_TRUE(doc.FindElem("response"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem("status"));
    EXPECT_EQ(doc.GetData(), "success");
    ASSERT_TRUE(doc.FindElem("content"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem("item"));
    EXPECT_EQ(doc.GetData(), "2016-01-05");
    ASSERT_TRUE(doc.FindElem("item"));
    EXPECT_EQ(doc.GetData(), "2016-01-06");
    const int last = doc.Main();
    EXPECT_FALSE(doc.FindElem("item"));
    EXPECT_EQ(doc.Main(), last);  // a failed search changes nothing
    EXPECT_EQ(doc.GetData(), "2016-01-06");
    // Leaving a level makes its parent the main element: first content, then response. At that
    // point the parent is record 0, so a third call has no level to leave and fails.
    ASSERT_TRUE(doc.OutOfElem());
    EXPECT_EQ(doc.GetNodeName(), "content");
    ASSERT_TRUE(doc.OutOfElem());
    EXPECT_EQ(doc.Parent(), 0);
    EXPECT_EQ(doc.GetNodeName(), "response");
    EXPECT_FALSE(doc.OutOfElem());
}

TEST(MarkupNavigation, MovesThatHaveNowhereToGo) {
    TestDoc doc("<a><b/></a>");
    // A new document has no main element to enter and no parent level to leave. A search looks
    // only among the children of the current parent, so b, one level further down, is not found
    // either.
    EXPECT_FALSE(doc.IntoElem());
    EXPECT_FALSE(doc.OutOfElem());
    EXPECT_FALSE(doc.FindElem("b"));
    EXPECT_EQ(doc.Main(), 0);
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem("b"));
    // An element without children can still be entered. The parent is then b and there is no main
    // element, so both the search and another IntoElem fail.
    ASSERT_TRUE(doc.IntoElem());
    EXPECT_FALSE(doc.FindElem());
    EXPECT_FALSE(doc.IntoElem());
    EXPECT_FALSE(doc.FindElemNth("x", -1));
}

TEST(MarkupNavigation, SearchVariants) {
    TestDoc doc("<r><item>1</item><x/><item>2</item><item>3</item><Item>4</Item></r>");
    ASSERT_TRUE(doc.FindElem("r"));
    ASSERT_TRUE(doc.IntoElem());
    // The count starts at 0 with the first match after the main position, not with the first
    // sibling. There is no main element yet, so 1 means the second item; from there 0 means the
    // third.
    ASSERT_TRUE(doc.FindElemNth("item", 1));
    EXPECT_EQ(doc.GetData(), "2");
    ASSERT_TRUE(doc.FindElemNth("item", 0));
    EXPECT_EQ(doc.GetData(), "3");
    // The one element left is Item with a capital, which does not match while case counts.
    EXPECT_FALSE(doc.FindElem("item"));
    ASSERT_TRUE(doc.FindElemFromStart("item"));
    EXPECT_EQ(doc.GetData(), "1");
    EXPECT_TRUE(doc.FindElem("item/x"));  // the name ends at '/'
    EXPECT_EQ(doc.GetData(), "2");
    // The bracket only ends the name and its number is not used, so this finds the first item, not
    // the second.
    EXPECT_TRUE(doc.FindElemFromStart("item[2]"));
    EXPECT_EQ(doc.GetData(), "1");
    EXPECT_FALSE(doc.FindElemFromStart("ITEM"));
    doc.SetDocFlags(MDF_IGNORECASE);
    ASSERT_TRUE(doc.FindElemFromStart("ITEM"));
    EXPECT_EQ(doc.GetData(), "1");
    // With case ignored, the matches after the first item are 2, 3 and 4 at counts 0, 1 and 2, the
    // last of them from the Item tag. With case heeded there would be only two.
    ASSERT_TRUE(doc.FindElemNth("ITEM", 2));
    EXPECT_EQ(doc.GetData(), "4");
}

TEST(MarkupNavigation, FindChildKeepsTheMainElement) {
    TestDoc doc("<r><a>1</a><b/><a>2</a></r>");
    ASSERT_TRUE(doc.FindChild("a"));  // finds r first
    EXPECT_EQ(doc.GetNodeName(), "r");
    // The first element of its name gets no number in a path. The second a below gets [2], because
    // only siblings of the same name are counted and b is not.
    EXPECT_EQ(doc.BuildElemPath(doc.Child()), "/r/a");
    // The child search goes on from the child position, as FindElem does from the main one. When
    // it fails, the child position stays on the last hit.
    ASSERT_TRUE(doc.FindChild("a"));
    EXPECT_EQ(doc.BuildElemPath(doc.Child()), "/r/a[2]");
    EXPECT_FALSE(doc.FindChild("a"));
    EXPECT_EQ(doc.BuildElemPath(doc.Child()), "/r/a[2]");
    // With a child position set, IntoElem goes down to that child and makes it the main element,
    // instead of leaving the new level without one.
    ASSERT_TRUE(doc.IntoElem());
    EXPECT_EQ(doc.GetData(), "2");
}

TEST(MarkupNavigation, GetDataOfElements) {
    // The data joins the element's text runs and CDATA, while comments and processing instructions
    // add nothing. White space counts when it is the whole content. A reference is decoded to
    // UTF-8 if it can be: &#xE9; becomes two bytes, but &#1234567; (above the Unicode limit of
    // 1114111), &#0;, an unknown name and one without its semicolon stay as written.
    struct Case {
        const char* doc;
        const char* data;
    } cases[] = {
        {"<a>x &amp; y</a>", "x & y"},
        {"<a>1<!--c-->2</a>", "12"},
        {"<a><![CDATA[<b>]]></a>", "<b>"},
        {"<a><b/></a>", ""},
        {"<a/>", ""},
        {"<a></a>", ""},
        {"<a>  </a>", "  "},
        {"<a> <!--c--> </a>", ""},  // whitespace runs add nothing to mixed content
        {"<a>p<?pi?>q<![CDATA[r]]>s</a>", "pqrs"},
        {"<a>x>y</a>", "x>y"},
        {"<a>&#xE9;&#1234567;&#0;&bogus;&amp</a>", "\xC3\xA9&#1234567;&#0;&bogus;&amp"},
        {"<a>x</b>y</a>", "xy"},  // an unmatched end tag adds nothing
    };
    for (const Case& c : cases) {
        TestDoc doc(c.doc);
        ASSERT_TRUE(doc.FindElem()) << c.doc;
        EXPECT_EQ(doc.GetData(), c.data) << c.doc;
    }
}

TEST(MarkupNavigation, AttributeValuesAndNames) {
    // A name has to match whole, so x does not find xy. An unquoted value takes in a slash before
    // the '>', which is why y=2/ yields "2/". An attribute that is absent and one with nothing
    // after its '=' both give an empty string.
    struct Case {
        const char* doc;
        const char* name;
        const char* value;
    } cases[] = {
        {"<a x = 'v' y=\"w\">", "x", "v"},
        {"<a x = 'v' y=\"w\">", "y", "w"},
        {"<a x y=\"w\">", "x", "x"},  // an attribute without value yields its name
        {"<a y=\"w\" x>", "x", "x"},
        {"<a y=\"w\" x/>", "x", "x"},
        {"<a xy=\"1\">", "x", ""},
        {"<a x=1 y=2/>", "x", "1"},
        {"<a x=1 y=2/>", "y", "2/"},
        {"<a x=>", "x", ""},
        {"<a x=\"&lt;&#65;&quot;\">", "x", "<A\""},
        {"<a x=\"1\">", "a", ""},  // the tag name is no attribute
        {"<a x=\"1\">", "", ""},
    };
    for (const Case& c : cases) {
        // The table holds start tags alone; the end tag added here closes them.
        TestDoc doc(std::string(c.doc) + "</a>");
        ASSERT_TRUE(doc.FindElem()) << c.doc;
        EXPECT_EQ(doc.GetAttribValue(c.name), c.value) << c.doc << " " << c.name;
    }
    TestDoc doc("<a x=\"1\" y z=3 'stray' w='4'/>");
    ASSERT_TRUE(doc.FindElem());
    std::vector<std::string> names;
    // Two calls go past the four names and yield empty strings, which lets a caller loop until the
    // name is empty. The quoted 'stray' belongs to no attribute and takes no number, so w is
    // number 3.
    for (int i = 0; i < 6; ++i)
        names.push_back(doc.GetNthAttribName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z", "w", "", ""}));
    EXPECT_EQ(doc.GetAttribValue(nullptr), "");
}

TEST(MarkupNavigation, StepsOverEveryKindOfNode) {
    // The end tag of x has no start tag. It does not close r but becomes a node of its own, so the
    // text after it is still reached.
    TestDoc doc("<r><!--c-->text<?pi k=\"v\"?><![CDATA[d]]><a>in</a> \n</x>&amp;</r>");
    ASSERT_TRUE(doc.FindElem("r"));
    ASSERT_TRUE(doc.IntoElem());
    struct Step {
        int type;
        const char* name;
        const char* data;
    } steps[] = {
        {MNT_COMMENT, "#comment", "c"},       {MNT_TEXT, "#text", "text"},
        {MNT_PROCESSING_INSTRUCTION, "pi", "pi k=\"v\""}, {MNT_CDATA_SECTION, "#cdata-section", "d"},
        {MNT_ELEMENT, "a", "in"},             {MNT_WHITESPACE, "#text", " \n"},
        {MNT_LONE_END_TAG, "x", "x"},         {MNT_TEXT, "#text", "&"},
    };
    for (const Step& s : steps) {
        // The return value is the type of the node stepped onto, or 0 when the parent has no
        // further node.
        ASSERT_EQ(doc.FindNextNode(), s.type) << s.name;
        EXPECT_EQ(doc.NodeType(), s.type);
        EXPECT_EQ(doc.GetNodeName(), s.name);
        EXPECT_EQ(doc.GetData(), s.data);
        // Attributes can be read from a processing instruction too. Its target is part of the data
        // but is not counted as an attribute, so k is number 0.
        if (s.type == MNT_PROCESSING_INSTRUCTION) {
            EXPECT_EQ(doc.GetAttribValue("k"), "v");
            EXPECT_EQ(doc.GetNthAttribName(0), "k");
        }
    }
    // After the last node the step fails and leaves the position as it was.
    const int pos = doc.Main();
    EXPECT_EQ(doc.FindNextNode(), 0);
    EXPECT_EQ(doc.Main(), pos);

    // With a mask only the chosen kinds stop the walk.
    TestDoc masked(doc.Doc());
    ASSERT_TRUE(masked.FindElem("r"));
    ASSERT_TRUE(masked.IntoElem());
    // The comment is skipped to reach the text. The second call then passes the instruction, the
    // CDATA section, the element a and the white space before it stops at the lone end tag.
    EXPECT_EQ(masked.FindNextNode(MNT_TEXT | MNT_LONE_END_TAG), MNT_TEXT);
    EXPECT_EQ(masked.GetData(), "text");
    EXPECT_EQ(masked.FindNextNode(MNT_TEXT | MNT_LONE_END_TAG), MNT_LONE_END_TAG);
    EXPECT_EQ(masked.GetNodeName(), "x");
    // The main position is the element before the current node.
    EXPECT_EQ(masked.BuildElemPath(masked.Main()), "/r/a");
    // No element follows the lone end tag. Neither the masked step nor the search that fails after
    // it moves the current node, so its name is still x.
    EXPECT_EQ(masked.FindNextNode(MNT_ELEMENT), 0);
    EXPECT_FALSE(masked.FindElem());
    EXPECT_EQ(masked.GetNodeName(), "x");
}

TEST(MarkupNavigation, DocumentLevelNodesAndErrorNodes) {
    TestDoc doc("<!DOCTYPE r [<!ELEMENT r ANY>]>\n<r><1 x></r>");
    EXPECT_EQ(doc.FindNextNode(), MNT_DOCUMENT_TYPE);
    // The '>' of the nested declaration does not end the node: 13 bytes up to and including '[',
    // 16 for the declaration and 2 for the closing "]>" make 31.
    EXPECT_EQ(doc.NodeLength(), 31);
    EXPECT_EQ(doc.GetNodeName(), "r");
    EXPECT_EQ(doc.FindNextNode(), MNT_WHITESPACE);
    EXPECT_EQ(doc.FindNextNode(), MNT_ELEMENT);
    EXPECT_EQ(doc.GetNodeName(), "r");
    ASSERT_TRUE(doc.IntoElem());
    // A name may not start with a digit, so the tag becomes an error node. It has no name, its
    // data is the raw markup, and the walk can go on behind it to the end of r.
    EXPECT_EQ(doc.FindNextNode(), MNT_NODE_ERROR);
    EXPECT_EQ(doc.GetNodeName(), "");
    EXPECT_EQ(doc.GetData(), "<1 x>");
    EXPECT_EQ(doc.FindNextNode(), 0);

    TestDoc empty("<r/>");
    ASSERT_TRUE(empty.FindElem());
    // Entering an element without content works, but there is no node to step onto.
    ASSERT_TRUE(empty.IntoElem());
    EXPECT_EQ(empty.FindNextNode(), 0);
}

TEST(MarkupNavigation, PathsAndMarkup) {
    TestDoc doc(
        "<response><content><item>1</item><item>2</item><item>3</item></content></response>");
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem("content"));
    ASSERT_TRUE(doc.IntoElem());
    // The search counts from 0 and the path from 1, so count 2 is item[3].
    ASSERT_TRUE(doc.FindElemNth("item", 2));
    EXPECT_EQ(doc.BuildElemPath(doc.Main()), "/response/content/item[3]");
    ASSERT_TRUE(doc.FindElemFromStart("item"));
    EXPECT_EQ(doc.BuildElemPath(doc.Main()), "/response/content/item");
    // Record 0 has no path of its own, and a number outside the index gives an empty one too.
    EXPECT_EQ(doc.BuildElemPath(0), "");
    EXPECT_EQ(doc.BuildElemPath(999), "");

    TestDoc m("<r>\n  <a x=\"1\">in<b/></a>\n  <c/></r>");
    ASSERT_TRUE(m.FindElem());
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem("a"));
    EXPECT_EQ(m.GetInnerMarkup(m.Main()), "in<b/>");
    // The element's markup takes in the white space that follows its end tag, here a line break
    // and two spaces. Nothing follows c, so its markup is just the tag.
    EXPECT_EQ(m.GetElemMarkup(m.Main()), "<a x=\"1\">in<b/></a>\n  ");
    ASSERT_TRUE(m.FindElem("c"));
    EXPECT_EQ(m.GetInnerMarkup(m.Main()), "");
    EXPECT_EQ(m.GetElemMarkup(m.Main()), "<c/>");
    // Record 0 and negative numbers stand for no element and give empty text.
    EXPECT_EQ(m.GetInnerMarkup(0), "");
    EXPECT_EQ(m.GetElemMarkup(0), "");
    EXPECT_EQ(m.GetElemMarkup(-3), "");
}

// Names whose unsigned byte sum falls into bucket b.
std::vector<std::string> NamesInBucket(int b, int count) {
    std::vector<std::string> names;
    // Tries p0, p1, p2 and so on until enough names fit. For bucket 3 the first is p4, as 112 + 52
    // = 164 and 164 % 7 = 3. The bucket must be 0 to 6, since no name could match another number
    // and end the loop.
    for (int i = 0; int(names.size()) < count; ++i) {
        std::string name = "p" + std::to_string(i);
        unsigned sum = 0;
        for (unsigned char c : name)
            sum += c;
        if (int(sum % 7) == b)
            names.push_back(name);
    }
    return names;
}

TEST(MarkupSavedPositions, BucketGrowsFromTwoToFourteenToThirtyEight) {
    TestDoc doc("<r><a/><b/></r>");
    ASSERT_TRUE(doc.FindElem());
    const int b = 3;
    // Fifteen is the fewest names that make one bucket grow twice.
    std::vector<std::string> names = NamesInBucket(b, 15);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(doc.SavePosition(names[i].c_str()));
        // Two names fit the first size. The third (i = 2) brings the bucket to 14 slots and the
        // fifteenth (i = 14) to 38.
        int expected = i < 2 ? 2 : i < 14 ? 14 : 38;
        EXPECT_EQ(doc.Saved()->sizes[b], expected) << i;
        const SavedPosition* slots = doc.Saved()->buckets[b];
        // Exactly the final slot carries SPM_LAST at every size, so growth must not leave the mark
        // on the slot that used to be last.
        for (int s = 0; s < doc.Saved()->sizes[b]; ++s)
            EXPECT_EQ((slots[s].flags & SavedPosition::SPM_LAST) != 0, s == doc.Saved()->sizes[b] - 1);
    }
    for (const std::string& name : names) {
        // Moves inside r before each restore. Without this the position would already be the saved
        // one, and the checks would pass even if restoring did nothing.
        ASSERT_TRUE(doc.FindElemFromStart());
        ASSERT_TRUE(doc.IntoElem());
        ASSERT_TRUE(doc.RestorePosition(name.c_str()));
        EXPECT_EQ(doc.GetNodeName(), "r");
        EXPECT_EQ(doc.Parent(), 0);
    }
    EXPECT_FALSE(doc.RestorePosition("p-none"));
    EXPECT_FALSE(doc.RestorePosition(nullptr));
    EXPECT_FALSE(doc.SavePosition(nullptr));
}

TEST(MarkupSavedPositions, RestoresMainChildAndParentLevels) {
    TestDoc doc("<r><a/><b><c/></b></r>");
    EXPECT_FALSE(doc.RestorePosition("x"));  // no table yet
    ASSERT_TRUE(doc.SavePosition("top"));     // nothing: the document level
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.FindChild("b"));
    ASSERT_TRUE(doc.SavePosition("child"));
    // The child b becomes the main element and the child position is cleared, so the next two
    // saves differ in level: first b as main under r, then b as parent with no main element.
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.SavePosition("main"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.SavePosition("inside"));  // parent b, no main

    // The positions are restored in another order than they were saved, which shows that each
    // entry holds its own parent, main and child.
    ASSERT_TRUE(doc.RestorePosition("child"));
    EXPECT_EQ(doc.GetNodeName(), "r");
    EXPECT_EQ(doc.BuildElemPath(doc.Child()), "/r/b");
    ASSERT_TRUE(doc.RestorePosition("main"));
    EXPECT_EQ(doc.BuildElemPath(doc.Main()), "/r/b");
    EXPECT_EQ(doc.Child(), 0);
    ASSERT_TRUE(doc.RestorePosition("inside"));
    EXPECT_EQ(doc.BuildElemPath(doc.Parent()), "/r/b");
    EXPECT_EQ(doc.Main(), 0);
    ASSERT_TRUE(doc.FindElem());
    EXPECT_EQ(doc.GetNodeName(), "c");
    // A position with no element in it is a valid entry and leads back to the document level.
    ASSERT_TRUE(doc.RestorePosition("top"));
    EXPECT_EQ(doc.Parent(), 0);
    EXPECT_EQ(doc.Main(), 0);

    // Saving a name again replaces its entry.
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.SavePosition("child"));
    ASSERT_TRUE(doc.FindElemFromStart());
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.RestorePosition("child"));
    EXPECT_EQ(doc.GetNodeName(), "r");
    // Both entries saved as "child" have r as the main element. Only the missing child position
    // tells the new one from the old, which had b.
    EXPECT_EQ(doc.Child(), 0);
}

// Names with bytes of 0x80 and above land in a bucket like any other.
TEST(MarkupSavedPositions, NamesWithHighBytes) {
    TestDoc doc("<r><a/></r>");
    ASSERT_TRUE(doc.FindElem());
    // As signed bytes these would add up to negative sums and so to negative remainders. Four
    // bytes of 0xFF give 1020 as unsigned values, hence bucket 5, but -4 as signed ones.
    const std::vector<std::string> names = {"\xC3\xA9", "\xFF\xFF\xFF\xFF", "\x80", "caf\xC3\xA9"};
    for (const std::string& n : names)
        ASSERT_TRUE(doc.SavePosition(n.c_str()));
    for (const std::string& n : names) {
        ASSERT_TRUE(doc.FindElemFromStart());
        ASSERT_TRUE(doc.IntoElem());
        ASSERT_TRUE(doc.RestorePosition(n.c_str()));
        EXPECT_EQ(doc.GetNodeName(), "r");
    }
}

TEST(MarkupSavedPositions, RemovedElementsArePurged) {
    TestDoc doc("<r><a/><b/><c/></r>");
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.IntoElem());
    // All three names share bucket 5 and b is saved between a and c, so removing it leaves a gap
    // in the middle of the bucket.
    std::vector<std::string> names = NamesInBucket(5, 3);
    ASSERT_TRUE(doc.FindElem("a"));
    ASSERT_TRUE(doc.SavePosition(names[0].c_str()));
    ASSERT_TRUE(doc.FindElem("b"));
    ASSERT_TRUE(doc.SavePosition(names[1].c_str()));
    ASSERT_TRUE(doc.FindElem("c"));
    ASSERT_TRUE(doc.SavePosition(names[2].c_str()));
    ASSERT_TRUE(doc.RestorePosition(names[1].c_str()));
    // Deleting b must drop the position saved on it and leave the other two usable.
    ASSERT_TRUE(doc.DeleteElem());
    EXPECT_FALSE(doc.RestorePosition(names[1].c_str()));
    ASSERT_TRUE(doc.RestorePosition(names[2].c_str()));
    EXPECT_EQ(doc.GetNodeName(), "c");
    ASSERT_TRUE(doc.RestorePosition(names[0].c_str()));
    EXPECT_EQ(doc.GetNodeName(), "a");
    // The used slots stay packed at the front: 0 and 1 are taken, 2 is free again, and the end
    // mark is still on the final slot.
    const SavedPosition* slots = doc.Saved()->buckets[5];
    EXPECT_TRUE(slots[0].flags & SavedPosition::SPM_USED);
    EXPECT_TRUE(slots[1].flags & SavedPosition::SPM_USED);
    EXPECT_FALSE(slots[2].flags & SavedPosition::SPM_USED);
    EXPECT_TRUE(slots[doc.Saved()->sizes[5] - 1].flags & SavedPosition::SPM_LAST);
}

}  // namespace
