// The parser and queries against Python's xml.etree.ElementTree: the same
// documents walked by both must give the same elements, paths, attributes and
// data, and the same verdict on malformed input.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/markup/markup_testing.h"

namespace {

std::string HexOrDash(const std::string& s) {
    return s.empty() ? "-" : Hex(s);
}

// The walk tests/tools/xml_walk.py prints, through the public operations.
std::string Walk(TestDoc& doc) {
    if (!doc.IsDocWellFormed())
        return "ERROR\n";
    std::string out;
    std::function<void()> level = [&] {
        while (doc.FindElem()) {
            const int rec = doc.Main();
            std::string attrs;
            for (int i = 0;; ++i) {
                std::string name = doc.GetNthAttribName(i);
                if (name.empty())
                    break;
                attrs += (i ? "," : "") + Hex(name) + "=" + HexOrDash(doc.GetAttribValue(name.c_str()));
            }
            const bool leaf = doc.R(rec).child == 0;
            out += Hex(doc.BuildElemPath(rec)) + " " + Hex(doc.GetNodeName()) + " " + (attrs.empty() ? "-" : attrs) +
                   " " + (leaf ? HexOrDash(doc.GetData()) : "-") + "\n";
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

// A random well-formed document: names, attributes, text with references,
// non-ASCII characters, CDATA, comments and processing instructions.
class DocumentMaker {
public:
    explicit DocumentMaker(unsigned seed) : m_rng(seed) {}

    std::string Make() {
        std::string out;
        if (Pick(2))
            out += "<?xml version=\"1.0\"?>\n";
        if (Pick(3) == 0)
            out += "<!-- lead -->\n";
        Element(out, 0);
        if (Pick(3) == 0)
            out += "\n<!-- tail -->";
        return out;
    }

private:
    int Pick(int n) { return int(m_rng() % unsigned(n)); }

    std::string Name() {
        static const char* const names[] = {"a", "item", "b_c", "d.e", "f-g", "Hh", "x1", "\xC3\xA9t\xC3\xA9", "z"};
        return names[Pick(9)];
    }

    std::string Text() {
        static const char* const pieces[] = {"plain", "a&amp;b", "&lt;x&gt;", "&apos;&quot;", "caf\xC3\xA9",
                                             "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "&#233;", "&#x1F600;", "&#65;",
                                             " sp ", "2016-01-05", "1 2"};
        std::string t;
        int n = 1 + Pick(3);
        for (int i = 0; i < n; ++i)
            t += pieces[Pick(13)];
        return t;
    }

    void Element(std::string& out, int depth) {
        std::string name = Name();
        out += "<" + name;
        int attrs = Pick(4);
        static const char* const attrNames[] = {"k", "id", "v2", "n-m"};
        for (int i = 0; i < attrs; ++i) {
            std::string value = Text();
            out += std::string(" ") + attrNames[i] + (Pick(2) ? "=\"" + value + "\"" : "='" + value + "'");
        }
        int kind = depth >= 5 ? 0 : Pick(4);
        if (kind == 0 && Pick(3) == 0) {
            out += Pick(2) ? "/>" : " />";
            return;
        }
        out += ">";
        if (kind == 0) {
            // A leaf: text with CDATA sections, comments and processing
            // instructions between non-blank text runs.
            out += Text();
            int extra = Pick(3);
            for (int i = 0; i < extra; ++i) {
                int k = Pick(3);
                out += k == 0 ? "<![CDATA[<raw> & ]]>" : k == 1 ? "<!-- note -->" : "<?pi data?>";
                out += Text();
            }
        } else {
            int children = 1 + Pick(4);
            for (int i = 0; i < children; ++i) {
                if (Pick(2))
                    out += "\n" + std::string(size_t(depth + 1) * 2, ' ');
                Element(out, depth + 1);
            }
            if (Pick(2))
                out += "\n";
        }
        out += "</" + name + ">";
    }

    std::mt19937 m_rng;
};

TEST(MarkupOracle, WalksMatchElementTree) {
    std::vector<std::string> docs(std::begin(kDocuments), std::end(kDocuments));
    // Deep nesting and tags over 1024 bytes.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<d" + std::to_string(i % 7) + ">";
    deep += "bottom";
    for (int i = 299; i >= 0; --i)
        deep += "</d" + std::to_string(i % 7) + ">";
    docs.push_back(deep);
    std::string longName(1500, 'n');
    docs.push_back("<r><" + longName + " a=\"" + std::string(3000, 'v') + "\" b='x'>long</" + longName + "><" +
                   longName + "/></r>");
    for (unsigned seed = 1; seed <= 300; ++seed)
        docs.push_back(DocumentMaker(seed).Make());

    TempDir dir;
    std::vector<std::string> args = {VELARO_TEST_TOOLS "/xml_walk.py"};
    std::vector<std::string> ours;
    for (size_t i = 0; i < docs.size(); ++i) {
        args.push_back(dir.File("d" + std::to_string(i) + ".xml", docs[i]));
        TestDoc doc(docs[i]);
        ours.push_back("== " + args.back() + "\n" + Walk(doc));
    }
    std::string python = RunPython(args);
    ASSERT_FALSE(python.empty()) << "the Python oracle did not run";
    std::istringstream in(python);
    std::string line, block;
    std::vector<std::string> theirs;
    while (std::getline(in, line)) {
        if (line.rfind("== ", 0) == 0 && !block.empty()) {
            theirs.push_back(block);
            block.clear();
        }
        block += line + "\n";
    }
    theirs.push_back(block);
    ASSERT_EQ(theirs.size(), docs.size());
    for (size_t i = 0; i < docs.size(); ++i)
        EXPECT_EQ(ours[i], theirs[i]) << "document " << i << ":\n" << docs[i];
}

}  // namespace
