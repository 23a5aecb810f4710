// The parser and queries against Python's xml.etree.ElementTree: the same
// documents walked by both must give the same elements, paths, attributes and
// data, and the same verdict on malformed input.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/markup/markup_testing.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/tempdir.h"

using testsupport::Hex;
using testsupport::RunPython;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

// An empty field would vanish between the spaces of a line; the dash keeps it visible and cannot
// be mistaken for hex digits.
std::string HexOrDash(const std::string& s) {
    return s.empty() ? "-" : Hex(s);
}

// The walk tests/tools/xml_walk.py prints, through the public operations.
std::string Walk(TestDoc& doc) {
    // Malformed text gives this one line whatever its fault, so the verdicts are compared and not
    // the error texts.
    if (!doc.IsDocWellFormed())
        return "ERROR\n";
    std::string out;
    // The lambda calls itself for each deeper level, so it needs a named type; an auto variable
    // could not be used inside its own initializer.
    std::function<void()> level = [&] {
        while (doc.FindElem()) {
            const int rec = doc.Main();
            std::string attrs;
            // The number of attributes is not asked for: an empty name marks the end of the list.
            for (int i = 0;; ++i) {
                std::string name = doc.GetNthAttribName(i);
                if (name.empty())
                    break;
                attrs += (i ? "," : "") + Hex(name) + "=" + HexOrDash(doc.GetAttribValue(name.c_str()));
            }
            // Data is compared for elements without child elements only. Mixed content, such as x
            // and y around an a, is printed as a dash.
            const bool leaf = doc.R(rec).child == 0;
            out += Hex(doc.BuildElemPath(rec)) + " " + Hex(doc.GetNodeName()) + " " + (attrs.empty() ? "-" : attrs) +
                   " " + (leaf ? HexOrDash(doc.GetData()) : "-") + "\n";
            // IntoElem works on childless elements too, so each OutOfElem has a level to leave. It
            // puts the main position back on this element, and the loop's next search then finds
            // its following sibling.
            doc.IntoElem();
            level();
            doc.OutOfElem();
        }
    };
    level();
    return out;
}

const char* const kDocuments[] = {
    "<response><status>success</status><content><item>2016-01-05</item><item>2016-01-06</item></content></response>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n  <status>success</status>\n  <content>\n"
    "    <item>2019-03-07</item>\n    <item>2019-03-07</item>\n    <item>2019-03-08</item>\n  </content>\n"
    "</response>\n",
    "<a x=\"1\" y='two' z = \"3\"/>",
    "<a x=\"&lt;&amp;&gt;&apos;&quot;\" y='&#65;&#x42;'>&lt;tag&gt; &amp; &apos;q&apos; &quot;d&quot;</a>",
    "<a><![CDATA[<b>&amp;</b>]]></a>",
    "<a>one<![CDATA[ two ]]>three</a>",
    "<a>1<!--c-->2</a>",
    "<a>1<?pi data?>2</a>",
    "<!DOCTYPE r [<!ELEMENT r ANY>]><r>x</r>",
    "<!-- head --><?pi x?><r><!-- in --><e/><?pi y?></r><!-- tail -->",
    "<r>caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80</r>",
    "<r>&#233; &#x4E2D; &#x1F600; &#128512; &#x10FFFF;</r>",
    "<r \xC3\xA9=\"\xC3\xA0\"><\xC3\xA9l\xC3\xA9ment>v</\xC3\xA9l\xC3\xA9ment></r>",
    "<r><i>1</i><j/><i>2</i><i><k/></i><j>3</j></r>",
    "<r>\n\t<a>  spaced  </a>\n\t<b> </b>\n</r>",
    "<r><a></a><b/><c /></r>",
    "<r>a &gt; b</r>",
    "<r>a>b</r>",
    "<r>x<!--c--><a/>y</r>",
    "<r a=\"x>y\" b='p\"q' c=\"p'q\"/>",
    "<_x.y-z><A1/></_x.y-z>",
    // Malformed: both refuse them.
    "",
    "   ",
    "<a><b></a>",
    "<a>",
    "</a>",
    "<a/><b/>",
    "<1/>",
    "<a></b>",
    "<a><!-- </a>",
    "<a b=\"1></a>",
    "text only",
    "<a>x</a>trailing<b/>",
    "<a><![CDATA[x</a>",
    "<a></a></a>",
};

TEST(MarkupOracle, WalksMatchElementTree) {
    std::vector<std::string> docs(std::begin(kDocuments), std::end(kDocuments));
    // Deep nesting and tags over 1024 bytes.
    std::string deep;
    // The names repeat from d0 to d6. The second loop counts down so that each end tag meets the
    // start tag of the same number.
    for (int i = 0; i < 300; ++i)
        deep += "<d" + std::to_string(i % 7) + ">";
    deep += "bottom";
    for (int i = 299; i >= 0; --i)
        deep += "</d" + std::to_string(i % 7) + ">";
    docs.push_back(deep);
    std::string longName(1500, 'n');
    docs.push_back("<r><" + longName + " a=\"" + std::string(3000, 'v') + "\" b='x'>long</" + longName + "><" +
                   longName + "/></r>");
    // The seeds are fixed, so a document that differs can be made again from its seed.
    for (unsigned seed = 1; seed <= 300; ++seed)
        docs.push_back(MakeDocument(seed));

    TempDir dir;
    std::vector<std::string> args = {VELARO_TEST_TOOLS "/xml_walk.py"};
    std::vector<std::string> ours;
    for (size_t i = 0; i < docs.size(); ++i) {
        args.push_back(WriteFileText(dir.file("d" + std::to_string(i) + ".xml"), docs[i]));
        TestDoc doc(docs[i]);
        // The block starts with the path that is also given to the script, because the header
        // lines are compared along with the rest.
        ours.push_back("== " + args.back() + "\n" + Walk(doc));
    }
    std::string python = RunPython(args);
    // Without output the parsing below would yield one empty block and a misleading count.
    ASSERT_FALSE(python.empty()) << "the Python oracle did not run";
    std::istringstream in(python);
    std::string line, block;
    std::vector<std::string> theirs;
    while (std::getline(in, line)) {
        // A header closes the block gathered before it. The test for an empty block keeps the very
        // first header from adding one, and the last block, with no header behind it, is added
        // after the loop.
        if (line.rfind("== ", 0) == 0 && !block.empty()) {
            theirs.push_back(block);
            block.clear();
        }
        block += line + "\n";
    }
    theirs.push_back(block);
    // The blocks are paired by position, so the counts must agree before the loop reads both
    // lists.
    ASSERT_EQ(theirs.size(), docs.size());
    for (size_t i = 0; i < docs.size(); ++i)
        EXPECT_EQ(ours[i], theirs[i]) << "document " << i << ":\n" << docs[i];
}

}  // namespace
