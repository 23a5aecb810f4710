/*
 * Exercises the XML document class from construction to saving: slash paths, typed reads and
 * writes, tree edits, merging and files. Most tests build a small document from a literal, call
 * one group of methods and compare the printed result after squash has removed the layout. Readers
 * report through their return value whether the element or attribute exists, and the tests preset
 * the outputs to show that a failed or unparsable read clears them. The round-trip test also has
 * xmllint and Python read what the class wrote, so a mistake shared by its writer and reader would
 * still show.
 */
#include "common/text/guidtext.h"
#include "common/xml/xmldocument.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";


// The printed layout is tinyxml2's and nothing depends on it: compare texts
// with the blanks between tags taken out.
std::string squash(const std::string& text) {
    std::string s;
    for (size_t i = 0; i < text.size(); ++i) {
        s += text[i];
        if (text[i] != '>') continue;
        size_t j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\n')) ++j;
        // Blanks go only when a tag or the end of the text follows, so a text that begins with
        // blanks keeps them. In "<a>\n  <b/>" the first '>' is at 2 and j stops at 6; i becomes 5
        // and the loop's increment lands on the next '<'.
        if (j == text.size() || text[j] == '<') i = j - 1;
    }
    return s;
}

// xmllint's verdict on a text: true when it is well-formed.
bool wellFormed(const std::string& text) {
    testsupport::TempDir dir;
    const std::string path = testsupport::WriteFileText(dir.file("lint.xml"), text);
    // Starts as a failure, so a command that never reports a status does not count as well-formed.
    int status = -1;
    testsupport::RunCommand("xmllint --noout " + testsupport::Quote(path) + " 2>/dev/null", &status);
    return status == 0;
}

TEST(XmlDocument, NewDocumentHoldsOnlyTheDeclaration) {
    CXmlDocument doc;
    EXPECT_EQ(squash(doc.ToString()), kDeclaration);
    EXPECT_EQ(doc.GetRootElement(), nullptr);
    CXmlDocument none(nullptr, 0);
    EXPECT_EQ(none.ToString(), "") << "no text and no length: no declaration either";
    CXmlDocument empty("x", 0);
    EXPECT_EQ(squash(empty.ToString()), kDeclaration) << "length 0 is an empty text";
    // The end tag does not match the open b, so the parse fails and the document falls back to the
    // state of a new one.
    CXmlDocument broken(std::string("<a><b></a>"));
    EXPECT_EQ(squash(broken.ToString()), kDeclaration) << "a text that does not parse";
    CXmlDocument nullText(nullptr, 12);
    EXPECT_EQ(squash(nullText.ToString()), kDeclaration);
    CXmlDocument own(std::string("<?xml version=\"1.0\" encoding=\"GBK\"?><r/>"));
    EXPECT_EQ(squash(own.ToString()), "<?xml version=\"1.0\" encoding=\"GBK\"?><r/>") << "a declaration of its own stays";
}

TEST(XmlDocument, PathsFromTheRoot) {
    CXmlDocument doc;
    CXmlDocument::Element* cmd = doc.AddNode("Req/Cmd", "5");
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(doc.FindNode("Req/Cmd"), cmd);
    // The root's name may be left out: a first part that differs from it is looked up among its
    // children.
    EXPECT_EQ(doc.FindNode("Cmd"), cmd);
    EXPECT_EQ(doc.FindNode("Req//Cmd"), cmd);
    EXPECT_EQ(doc.FindNode("Req/Cmd/"), cmd);
    // A leading slash makes an empty first part, which matches no name, while doubled and trailing
    // slashes are ignored. Split below follows the same rules.
    EXPECT_EQ(doc.FindNode("/Req/Cmd"), nullptr);
    EXPECT_EQ(doc.FindNode("Req"), doc.GetRootElement());
    EXPECT_EQ(doc.FindNode("Req/Nope"), nullptr);
    EXPECT_EQ(doc.FindNode("req/cmd"), nullptr) << "names compare exactly";
    uint32_t value = 99;
    EXPECT_TRUE(doc.GetChildNodeUInt(doc.GetRootElement(), "Cmd", &value));
    EXPECT_EQ(value, 5u);
    EXPECT_FALSE(doc.GetChildNodeUInt(doc.GetRootElement(), "Missing", &value));
    // A failed lookup overwrites the output with 0 instead of leaving the 5 from the read before.
    EXPECT_EQ(value, 0u);

    // A part that repeats the current name does not descend.
    CXmlDocument nested(std::string("<Cmd><Cmd>inner</Cmd></Cmd>"));
    std::string text;
    EXPECT_TRUE(nested.GetNodeText("Cmd/Cmd", &text));
    EXPECT_EQ(text, "") << "Cmd/Cmd finds the outer Cmd";
    // The search starts at the inner Cmd, and the path's first part equals that element's own
    // name, so it stays there and reads "inner".
    EXPECT_TRUE(nested.GetChildNodeText(nested.FirstChild(nested.GetRootElement()), "Cmd", &text));
    EXPECT_EQ(text, "inner");
}

TEST(XmlDocument, StoreConfigurationText) {
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<CorvaneConfig>\n"
        "  <AVPParamer>\n"
        "    <MaxWriteBlockNumber>64</MaxWriteBlockNumber>\n"
        "    <ReadOnly>1</ReadOnly>\n"
        "    <Bytes>18446744073709551615</Bytes>\n"
        "  </AVPParamer>\n"
        "  <Path group=\"3\" size=\"4096\" name=\"card a\"/>\n"
        "</CorvaneConfig>\n";
    CXmlDocument doc(config.c_str(), static_cast<int32_t>(config.size()));
    CXmlDocument::Element* avp = doc.FindNode("CorvaneConfig/AVPParamer");
    ASSERT_NE(avp, nullptr);
    uint32_t blocks = 0;
    EXPECT_TRUE(doc.GetChildNodeUInt(avp, "MaxWriteBlockNumber", &blocks));
    EXPECT_EQ(blocks, 64u);
    uint64_t bytes = 0;
    EXPECT_TRUE(doc.GetChildNodeUInt64(avp, "Bytes", &bytes));
    // This is 2^64 - 1, the largest uint64_t; a reader that went through a signed type could not
    // return it.
    EXPECT_EQ(bytes, 18446744073709551615ULL);
    CXmlDocument::Element* path = doc.FindNode("Path");
    std::string name;
    EXPECT_TRUE(doc.GetAttribute(path, "name", &name));
    EXPECT_EQ(name, "card a");
    uint32_t size = 0;
    EXPECT_TRUE(doc.GetAttributeUInt(path, "size", &size));
    EXPECT_EQ(size, 4096u);
    EXPECT_FALSE(doc.GetAttribute(path, "missing", &name));
    EXPECT_EQ(name, "");
    EXPECT_EQ(doc.FirstChild(doc.GetRootElement()), avp);
    // A length of -1 takes the text up to its terminating zero.
    CXmlDocument minusOne(config.c_str(), -1);
    EXPECT_NE(minusOne.FindNode("AVPParamer/ReadOnly"), nullptr);
}

TEST(XmlDocument, AttributeReaders) {
    CXmlDocument doc(std::string("<r a=\"12ab\" b=\"ab\" c=\"-5\" d=\" 7x\" e=\"\" g=\"bad\" "
                                 "h=\"{ABCDEF01-ABCD-EF01-ABCD-EFABCDEFABCD}\" big=\"99999999999\"/>"));
    CXmlDocument::Element* r = doc.GetRootElement();
    int32_t i = 5;
    // Number readers take the leading digits and ignore the rest, so "12ab" gives 12.
    EXPECT_TRUE(doc.GetAttributeInt(r, "a", &i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(doc.GetAttributeInt(r, "big", &i));
    EXPECT_EQ(i, INT32_MAX) << "held to the int range";
    uint32_t u = 5;
    // The attribute exists, so the answer is true although "ab" holds no number; the value becomes
    // 0. Callers can't tell this from a real "0" by the result.
    EXPECT_TRUE(doc.GetAttributeUInt(r, "b", &u));
    EXPECT_EQ(u, 0u);
    EXPECT_TRUE(doc.GetAttributeUInt(r, "c", &u));
    EXPECT_EQ(u, 4294967291u) << "a minus wraps, as the stream reads it";
    // Blanks in front of the digits are skipped and the x behind them ends the number.
    EXPECT_TRUE(doc.GetAttributeUInt(r, "d", &u));
    EXPECT_EQ(u, 7u);
    uint64_t u64 = 5;
    EXPECT_TRUE(doc.GetAttributeUInt64(r, "big", &u64));
    EXPECT_EQ(u64, 99999999999ULL);
    EXPECT_FALSE(doc.GetAttributeUInt64(r, "none", &u64));
    EXPECT_EQ(u64, 0u);
    // Preset to a nonzero value, so that the comparisons with GUID{} show the reader cleared it.
    GUID g{1, 2, 3, {4}};
    // An empty or malformed GUID still answers true and yields the zero GUID; a null element
    // answers false and yields the zero GUID too.
    EXPECT_TRUE(doc.GetAttributeGUID(r, "e", &g));
    EXPECT_EQ(g, GUID{});
    EXPECT_TRUE(doc.GetAttributeGUID(r, "g", &g));
    EXPECT_EQ(g, GUID{});
    EXPECT_TRUE(doc.GetAttributeGUID(r, "h", &g));
    EXPECT_EQ(g.Data1, 0xABCDEF01u);
    EXPECT_FALSE(doc.GetAttributeGUID(nullptr, "h", &g));
    EXPECT_EQ(g, GUID{});
    // The stale entry must vanish: the map is replaced, not added to. The element has eight
    // attributes, so a kept entry would make nine.
    std::map<std::string, std::string> all{{"stale", "x"}};
    EXPECT_TRUE(doc.GetAttributes(r, &all));
    EXPECT_EQ(all.size(), 8u);
    // The plain text keeps its blank and its tail; only the typed readers skip them.
    EXPECT_EQ(all["d"], " 7x");
    EXPECT_FALSE(doc.GetAttributes(nullptr, &all));
    EXPECT_TRUE(all.empty());
    doc.DeleteAttribute(r, "a");
    doc.DeleteAttribute("r", "b");
    // A null element is ignored, so attribute c is still found below.
    doc.DeleteAttribute(nullptr, "c");
    std::string s;
    EXPECT_FALSE(doc.GetAttribute(r, "a", &s));
    EXPECT_FALSE(doc.GetNodeAttribute("r", "b", &s));
    EXPECT_TRUE(doc.GetNodeAttribute("r", "c", &s));
}

TEST(XmlDocument, ElementTextReaders) {
    CXmlDocument doc(std::string("<r><empty/><blank></blank><n>12ab</n><m>-5</m><g></g><bad>{nope}</bad>"
                                 "<guid>{abcdef01-abcd-ef01-abcd-efabcdefabcd}</guid><c><!--x-->3</c></r>"));
    int32_t i = 9;
    EXPECT_TRUE(doc.GetNodeInt("n", &i));
    EXPECT_EQ(i, 12);
    // An element without text exists, so the read succeeds with 0; only a missing element answers
    // false.
    EXPECT_TRUE(doc.GetNodeInt("empty", &i));
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(doc.GetNodeInt("none", &i));
    CXmlDocument words(std::string("<r><w>abc</w></r>"));
    // Set to 9 again so that the 0 expected below is seen to come from this read.
    i = 9;
    EXPECT_TRUE(words.GetNodeInt("w", &i));
    EXPECT_EQ(i, 0) << "a text that is no number stores nothing";
    uint32_t u = 9;
    EXPECT_TRUE(doc.GetNodeUInt("m", &u));
    EXPECT_EQ(u, 4294967291u);
    EXPECT_TRUE(doc.GetNodeUInt("blank", &u));
    EXPECT_EQ(u, 0u);
    // The first child of c is a comment, so the 3 behind it is not read and the result is 0.
    EXPECT_TRUE(doc.GetNodeUInt("c", &u));
    EXPECT_EQ(u, 0u) << "only a text node in front counts";
    uint64_t u64 = 9;
    EXPECT_TRUE(doc.GetNodeUInt64("n", &u64));
    EXPECT_EQ(u64, 12u);
    GUID g{1, 2, 3, {4}};
    EXPECT_TRUE(doc.GetNodeGUID("g", &g));
    EXPECT_EQ(g, GUID{});
    EXPECT_TRUE(doc.GetNodeGUID("bad", &g));
    EXPECT_EQ(g, GUID{});
    EXPECT_TRUE(doc.GetNodeGUID("guid", &g));
    // The last byte of the GUID, written in lower-case digits here, so the reader accepts both
    // cases.
    EXPECT_EQ(g.Data4[7], 0xCD);
    std::string text = "stale";
    EXPECT_TRUE(doc.GetNodeText("empty", &text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(doc.GetElementText(nullptr, &text));
    std::string name;
    EXPECT_TRUE(doc.GetNodeName(doc.FindNode("guid"), &name));
    EXPECT_EQ(name, "guid");
    // A null element fails and also clears the name left by the read before.
    EXPECT_FALSE(doc.GetNodeName(nullptr, &name));
    EXPECT_EQ(name, "");
}

TEST(XmlDocument, ChainsAreNeverReused) {
    CXmlDocument doc;
    doc.AddNode("A/B", "1");
    // The document already has a root A, yet the path is not matched against it: a new A with its
    // own B is created beneath it.
    doc.AddNode("A/B", "2");
    EXPECT_EQ(squash(doc.ToString()), std::string(kDeclaration) + "<A><B>1</B><A><B>2</B></A></A>")
        << "the second chain goes under the root";
    CXmlDocument req;
    CXmlDocument::Element* root = req.AddNode("Req", "");
    req.AddChildNode(root, "A/B", "1");
    req.AddChildNode(root, "A/B", "2");
    // Each call built its own A, although one with the same name was already there.
    EXPECT_EQ(req.CountChildren(root, "A"), 2);
    // Adding differs from finding here: FindNode would take Req as the root, while AddNode creates
    // a second Req inside it.
    CXmlDocument::Element* x = req.AddNode("Req/X", "");
    ASSERT_NE(x, nullptr);
    CXmlDocument::Element* inner = x->Parent()->ToElement();
    EXPECT_STREQ(inner->Name(), "Req") << "the first part is not compared with the root";
    EXPECT_EQ(inner->Parent(), root);
    std::string out;
    ASSERT_TRUE(req.ElementToString(inner, &out));
    EXPECT_EQ(squash(out), "<Req><X></X></Req>") << "an empty text prints a start and an end tag";
    EXPECT_EQ(req.AddChildNode(nullptr, "Q", "x"), nullptr);
    // The last argument asks for a CDATA section, which prints the '<' as it is instead of
    // escaping it.
    CXmlDocument::Element* cdata = req.AddChildNode(root, "C", "a<b", true);
    ASSERT_TRUE(req.ElementToString(cdata, &out));
    EXPECT_EQ(squash(out), "<C><![CDATA[a<b]]></C>");
}

TEST(XmlDocument, SettingTexts) {
    CXmlDocument doc(std::string("<r><a/><b>old<x/></b><c><x/>tail</c><d><!--note--></d></r>"));
    EXPECT_TRUE(doc.SetNodeText("a", "new"));
    // Only the text in front is replaced, "old" by the new one; the child x stays.
    EXPECT_TRUE(doc.SetNodeText("b", "x<y", true));
    // The first child of c is an element, so a new text goes in front of it and "tail" is left
    // alone.
    EXPECT_TRUE(doc.SetNodeText("c", "front"));
    EXPECT_TRUE(doc.SetNodeText("d", uint64_t(18446744073709551615ULL)));
    EXPECT_FALSE(doc.SetNodeText("missing", "x"));
    // A null text is refused and changes nothing: a still prints "new" below.
    EXPECT_FALSE(doc.SetElementText(doc.FindNode("a"), nullptr));
    EXPECT_FALSE(doc.SetElementText(nullptr, "x"));
    std::string out;
    ASSERT_TRUE(doc.ChildrenToString("r", &out));
    EXPECT_EQ(squash(out), "<a>new</a><b><![CDATA[x<y]]><x/></b><c>front<x/>tail</c><d>18446744073709551615<!--note--></d>");
    EXPECT_TRUE(doc.SetNodeText("b", "plain"));
    ASSERT_TRUE(doc.NodeToString("b", &out));
    EXPECT_EQ(squash(out), "<b>plain<x/></b>") << "a plain write clears the CDATA mark";
    // The path is searched from b, so this fills the x that has survived both writes to b.
    EXPECT_TRUE(doc.SetChildNodeText(doc.FindNode("b"), "x", int32_t(-7)));
    int32_t i = 0;
    EXPECT_TRUE(doc.GetChildNodeInt(doc.FindNode("b"), "x", &i));
    EXPECT_EQ(i, -7);
    const GUID g{0xABCDEF01, 0xABCD, 0xEF01, {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD}};
    // The value's type picks the written form: a GUID becomes upper-case hex in braces, as the
    // text read back shows.
    EXPECT_TRUE(doc.SetNodeText("a", g));
    EXPECT_TRUE(doc.GetNodeText("a", &out));
    EXPECT_EQ(out, "{ABCDEF01-ABCD-EF01-ABCD-EFABCDEFABCD}");
    // Above INT32_MAX, so a conversion through a signed int would print a negative number.
    EXPECT_TRUE(doc.SetNodeText("a", uint32_t(4000000000u)));
    EXPECT_TRUE(doc.GetNodeText("a", &out));
    EXPECT_EQ(out, "4000000000");
}

TEST(XmlDocument, TreeOperations) {
    CXmlDocument doc(std::string("<r>t<a/><!--c--><b k=\"v\"><x/><y/></b><a/>u</r>"));
    CXmlDocument::Element* r = doc.GetRootElement();
    // An empty name counts every child element: a, b and a make 3, while the texts and the comment
    // are left out.
    EXPECT_EQ(doc.CountChildren(r, ""), 3) << "elements only, not text or comments";
    EXPECT_EQ(doc.CountChildren("r", "a"), 2);
    EXPECT_EQ(doc.CountChildren("missing", ""), 0);
    CXmlDocument::Element* a = doc.FirstChild(r);
    EXPECT_EQ(doc.NextSibling(a), doc.FindNode("b"));
    EXPECT_NE(doc.NextSiblingNamed(a, "a"), nullptr);
    // From the first a the named search jumps over b to the second a, and from there it finds
    // nothing.
    EXPECT_EQ(doc.NextSiblingNamed(doc.NextSiblingNamed(a, "a"), "a"), nullptr);
    EXPECT_EQ(doc.NextSibling(nullptr), nullptr);
    EXPECT_EQ(doc.FirstChild(nullptr), nullptr);

    std::string out;
    ASSERT_TRUE(doc.NodeToString("b", &out));
    EXPECT_EQ(squash(out), "<b k=\"v\"><x/><y/></b>");
    ASSERT_TRUE(doc.ChildrenToString(doc.FindNode("b"), &out));
    EXPECT_EQ(squash(out), "<x/><y/>");
    // A path that is not found also empties the output, so the text of the print before does not
    // linger.
    EXPECT_FALSE(doc.NodeToString("missing", &out));
    EXPECT_EQ(out, "");

    // Clearing removes the children but keeps the element itself, so the same pointer comes back
    // and stays in the tree.
    EXPECT_EQ(doc.ClearNode("b"), doc.FindNode("b"));
    EXPECT_EQ(doc.CountChildren("b", ""), 0);
    EXPECT_EQ(doc.ClearElement(nullptr), nullptr);
    doc.DeleteNode("b");
    EXPECT_EQ(doc.FindNode("b"), nullptr);
    doc.DeleteElement(nullptr);
    doc.DeleteNode("missing");
    // Removing the root leaves a usable document with only its declaration. Elements obtained from
    // the removed tree must not be used afterwards.
    doc.DeleteElement(doc.GetRootElement());
    EXPECT_EQ(doc.GetRootElement(), nullptr);
    EXPECT_EQ(squash(doc.ToString()), kDeclaration);
}

TEST(XmlDocument, MergeAndCopy) {
    CXmlDocument doc(std::string("<r><box/></r>"));
    // The merged text needs no single root: its top-level nodes, the comment included, are
    // appended to box in order.
    EXPECT_TRUE(doc.MergeText("box", "<?xml version=\"1.0\"?><a>1</a><!--n--><b/>"));
    // A text that does not parse is refused as a whole; the children printed below are still those
    // of the first merge.
    EXPECT_FALSE(doc.MergeText("box", "<a>"));
    EXPECT_FALSE(doc.MergeText("missing", "<a/>"));
    std::string out;
    ASSERT_TRUE(doc.ChildrenToString("box", &out));
    EXPECT_EQ(squash(out), "<a>1</a><!--n--><b/>") << "the declaration is not copied into the element";
    EXPECT_TRUE(wellFormed(doc.ToString()));

    CXmlDocument other;
    CXmlDocument::Element* dest = other.AddNode("dest", "");
    // Source and destination belong to different documents. A tinyxml2 node lives in the document
    // that made it, so the children have to be cloned into dest's document.
    EXPECT_TRUE(CXmlDocument::CopyChildren(dest, doc.FindNode("box")));
    // The elements a and b; CountChildren would not show the comment.
    EXPECT_EQ(other.CountChildren(dest, ""), 2);
    EXPECT_FALSE(CXmlDocument::CopyChildren(nullptr, dest));
    EXPECT_FALSE(CXmlDocument::CopyChildren(dest, nullptr));
}

TEST(XmlDocument, Split) {
    struct Case {
        std::string text;
        std::vector<std::string> parts;
    } cases[] = {
        {"", {""}}, {"a", {"a"}},         {"a/b", {"a", "b"}}, {"a//b", {"a", "b"}},
        {"/a", {"", "a"}}, {"a/", {"a"}}, {"/", {""}},          {"a//", {"a"}},
    };
    for (const auto& c : cases) {
        // The entry put in first shows that Split appends to the vector and does not clear it. A
        // leading separator gives an empty part, repeated and trailing ones give none, and an
        // empty text gives one empty part.
        std::vector<std::string> out{"kept"};
        CXmlDocument::Split(c.text, "/", &out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(out, expected) << c.text;
    }
}

TEST(XmlDocument, FilesLoadAndSave) {
    CXmlDocument fresh;
    // An empty name means the file loaded last, and a new document has none, so the save fails.
    EXPECT_FALSE(fresh.SaveFile("")) << "no file name";
    testsupport::TempDir dir;
    const std::string path = testsupport::WriteFileText(dir.file("doc.xml"), "<r><n>5</n></r>");
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(path));
    EXPECT_EQ(squash(doc.ToString()), std::string(kDeclaration) + "<r><n>5</n></r>");
    doc.SetNodeText("n", uint32_t(6));
    // Writes back to the path that LoadFile remembered, which the second document then reads.
    ASSERT_TRUE(doc.SaveFile(""));
    CXmlDocument again;
    ASSERT_TRUE(again.LoadFile(path));
    uint32_t n = 0;
    EXPECT_TRUE(again.GetNodeUInt("n", &n));
    EXPECT_EQ(n, 6u);
    std::remove(path.c_str());
    EXPECT_FALSE(again.LoadFile(path));
    // A failed load does not keep the old tree: the 6 read before is gone with its root.
    EXPECT_EQ(again.GetRootElement(), nullptr);
    EXPECT_FALSE(again.SaveFile(dir.file("no/such/dir.xml")));
    // The document can still parse a new text after the failed load and the failed save.
    EXPECT_TRUE(again.Parse("<x/>"));
    EXPECT_FALSE(again.Parse("<x>"));
}

// A table of slash paths with typed values: written with the class, checked
// by xmllint and by Python's own parser, and read back with the class.
TEST(XmlDocument, TypedTableRoundTrips) {
    struct Row {
        std::string path;
        char type;  // s text, u uint32, i int32, l uint64, g GUID
        std::string text;
    };
    const GUID g{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    // The text form takes 38 characters, that is 32 hex digits, 4 hyphens and 2 braces, plus the
    // terminating zero.
    char gt[40];
    GUIDToString(&g, gt);
    // The numbers sit at the limits of their types. The texts cover markup characters, quotes, a
    // three-byte UTF-8 character, outer blanks and an empty string.
    const std::vector<Row> rows = {
        {"Status", 'u', "0"},
        {"Content/Count", 'u', "4294967295"},
        {"Delta", 'i', "-2147483648"},
        {"Size/Bytes", 'l', "18446744073709551615"},
        {"Path/Guid", 'g', gt},
        {"Name", 's', "a<b & \"c\" 'd' \xe4\xb8\xad"},
        {"Deep/Er/Path", 's', "  spaced  "},
        {"Empty", 's', ""},
    };
    CXmlDocument doc;
    CXmlDocument::Element* root = doc.AddNode("response", "");
    for (const auto& r : rows) {
        CXmlDocument::Element* e = nullptr;
        // Each cast picks the AddChildNode overload for that type, so the printed number comes
        // from the class and not from the row's text.
        switch (r.type) {
            case 'u': e = doc.AddChildNode(root, r.path, static_cast<uint32_t>(std::stoul(r.text))); break;
            case 'i': e = doc.AddChildNode(root, r.path, static_cast<int32_t>(std::stol(r.text))); break;
            case 'l': e = doc.AddChildNode(root, r.path, static_cast<uint64_t>(std::stoull(r.text))); break;
            case 'g': e = doc.AddChildNode(root, r.path, g); break;
            default: e = doc.AddChildNode(root, r.path, r.text); break;
        }
        ASSERT_NE(e, nullptr);
        // Every row gets the same attributes apart from type, so both readers below can compare
        // them with fixed values.
        doc.SetAttribute(e, "type", std::string(1, r.type));
        doc.SetAttributeGUID(e, "id", g);
        doc.SetAttributeUInt64(e, "n", 18446744073709551615ULL);
        doc.SetAttributeInt(e, "neg", -1);
        doc.SetAttributeUInt(e, "pos", 4294967295u);
    }
    const std::string text = doc.ToString();
    ASSERT_TRUE(wellFormed(text)) << text;

    testsupport::TempDir dir;
    const std::string file = testsupport::WriteFileText(dir.file("table.xml"), text);
    // Python prints one line for each element without children, in document order, which is the
    // order of the rows; containers such as Content and Deep are skipped. The text goes out as
    // quoted hex, so an empty or spaced text is still one word for the stream reads below, and
    // non-ASCII characters pass unharmed.
    std::istringstream lines(testsupport::PythonOutput(
        "import xml.etree.ElementTree as ET\n"
        "root = ET.parse('" + file + "').getroot()\n"
        "print(root.tag)\n"
        "for e in root.iter():\n"
        "    if e is not root and len(e) == 0:\n"
        "        print(repr((e.text or '').encode('utf-8').hex()), e.get('type'), e.get('id'), e.get('n'),\n"
        "              e.get('neg'), e.get('pos'))\n"));
    std::string tag;
    lines >> tag;
    EXPECT_EQ(tag, "response");
    for (const auto& r : rows) {
        std::string hex, type, id, n, neg, pos;
        lines >> hex >> type >> id >> n >> neg >> pos;
        // The quotes come from Python's repr; an empty text arrives as two quotes with nothing
        // between them.
        EXPECT_EQ(hex, "'" + testsupport::Hex(r.text) + "'") << r.path;
        EXPECT_EQ(type, std::string(1, r.type));
        EXPECT_EQ(id, gt);
        EXPECT_EQ(n, "18446744073709551615");
        EXPECT_EQ(neg, "-1");
        EXPECT_EQ(pos, "4294967295");
    }

    CXmlDocument back(text);
    CXmlDocument::Element* broot = back.GetRootElement();
    for (const auto& r : rows) {
        std::string s;
        // Reads through the same paths that wrote the elements; the outer blanks of "  spaced  "
        // must survive as well.
        EXPECT_TRUE(back.GetChildNodeText(broot, r.path, &s));
        EXPECT_EQ(s, r.text) << r.path;
        CXmlDocument::Element* e = back.FindChildNode(broot, r.path);
        GUID id{};
        EXPECT_TRUE(back.GetAttributeGUID(e, "id", &id));
        EXPECT_EQ(id, g);
        uint64_t n = 0;
        EXPECT_TRUE(back.GetAttributeUInt64(e, "n", &n));
        EXPECT_EQ(n, 18446744073709551615ULL);
    }
    // The typed readers get the values the loop compared as text: the largest uint32_t here, then
    // the smallest int32_t and the largest uint64_t.
    uint32_t count = 0;
    EXPECT_TRUE(back.GetChildNodeUInt(broot, "Content/Count", &count));
    EXPECT_EQ(count, 4294967295u);
    int32_t delta = 0;
    EXPECT_TRUE(back.GetChildNodeInt(broot, "Delta", &delta));
    EXPECT_EQ(delta, INT32_MIN);
    uint64_t bytes = 0;
    EXPECT_TRUE(back.GetChildNodeUInt64(broot, "Size/Bytes", &bytes));
    EXPECT_EQ(bytes, 18446744073709551615ULL);
    GUID guid{};
    EXPECT_TRUE(back.GetChildNodeGUID(broot, "Path/Guid", &guid));
    EXPECT_EQ(guid, g);
}

TEST(XmlDocument, NodeAttributeForms) {
    CXmlDocument doc(std::string("<r><a/></r>"));
    const GUID g{7, 8, 9, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_TRUE(doc.SetNodeAttribute("a", "s", "x"));
    EXPECT_TRUE(doc.SetNodeAttribute("a", "s", "y")) << "replaces";
    EXPECT_TRUE(doc.SetNodeAttributeUInt("a", "u", 4294967295u));
    EXPECT_TRUE(doc.SetNodeAttributeInt("a", "i", -3));
    // The value is 2^40, which a 32-bit path would cut to 0.
    EXPECT_TRUE(doc.SetNodeAttributeUInt64("a", "l", 1ULL << 40));
    EXPECT_TRUE(doc.SetNodeAttributeGUID("a", "g", g));
    // Setting an attribute does not create the element: a path that is not found answers false.
    EXPECT_FALSE(doc.SetNodeAttribute("missing", "s", "x"));
    EXPECT_FALSE(doc.SetAttributeUInt(nullptr, "u", 1));
    std::string s;
    uint32_t u = 0;
    int32_t i = 0;
    uint64_t l = 0;
    GUID got{};
    EXPECT_TRUE(doc.GetNodeAttribute("a", "s", &s));
    EXPECT_EQ(s, "y");
    EXPECT_TRUE(doc.GetNodeAttributeUInt("a", "u", &u));
    EXPECT_EQ(u, 4294967295u);
    EXPECT_TRUE(doc.GetNodeAttributeInt("a", "i", &i));
    EXPECT_EQ(i, -3);
    EXPECT_TRUE(doc.GetNodeAttributeUInt64("a", "l", &l));
    EXPECT_EQ(l, 1ULL << 40);
    EXPECT_TRUE(doc.GetNodeAttributeGUID("a", "g", &got));
    EXPECT_EQ(got, g);
    EXPECT_FALSE(doc.GetNodeAttributeUInt("missing", "u", &u));
}

}  // namespace
