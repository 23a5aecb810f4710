// Escaping and references, document files, and values kept in base64.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/markup/markup_testing.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/hex.h"
#include "tests/support/tempdir.h"

using testsupport::Hex;
using testsupport::ReadFileText;
using testsupport::RunPython;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

// With flags 0 quotes stay as they are, and MNF_ESCAPEQUOTES turns them into references as well.
// MNF_WITHREFS leaves an ampersand alone only where a complete reference starts there: a number or
// a name, closed by a semicolon. So "&_a.b-c:d;" stays, while "&x " lacks the semicolon, "&;" has
// no name and "&1;" starts its name with a digit, and their ampersands become "&amp;". Without
// that flag "&amp;" is plain text and gains a second level of escaping.
TEST(MarkupText, EscapeMarkup) {
    struct Case {
        const char* text;
        int flags;
        const char* escaped;
    } cases[] = {
        {"a<b&c", 0, "a&lt;b&amp;c"},
        {"it's", MNF_ESCAPEQUOTES, "it&apos;s"},
        {"it's \"q\"", 0, "it's \"q\""},
        {"\"q\" x>y", MNF_ESCAPEQUOTES, "&quot;q&quot; x&gt;y"},
        {"&amp;", MNF_WITHREFS, "&amp;"},
        {"&amp;", 0, "&amp;amp;"},
        {"&#65;&#x42;&_a.b-c:d;", MNF_WITHREFS, "&#65;&#x42;&_a.b-c:d;"},
        {"&\xC3\xA9;", MNF_WITHREFS, "&\xC3\xA9;"},
        {"&x &; &1; &", MNF_WITHREFS, "&amp;x &amp;; &amp;1; &amp;"},
        {"caf\xC3\xA9", 0, "caf\xC3\xA9"},
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMarkupDoc::EscapeMarkup(c.text, c.flags), c.escaped) << c.text;
    // A null text counts as empty.
    EXPECT_EQ(CMarkupDoc::EscapeMarkup(nullptr, 0), "");
}

TEST(MarkupText, UnescapeMarkup) {
    struct Case {
        const char* text;
        // A length of -1 takes the text up to its terminating zero; other lengths count bytes.
        // With "&lt;x" and 3 the reference is cut before its semicolon, so "&lt" comes back
        // undecoded.
        int length;
        const char* plain;
    } cases[] = {
        {"&#65;&#x42;&lt;", -1, "AB<"},
        {"&#233;", -1, "\xC3\xA9"},
        {"&#x4E2D;", -1, "\xE4\xB8\xAD"},
        // Code points above 0xFFFF take four bytes.
        {"&#x1F600;", -1, "\xF0\x9F\x98\x80"},
        {"&#128512;", -1, "\xF0\x9F\x98\x80"},
        {"&#x10000;", -1, "\xF0\x90\x80\x80"},
        {"&#x10FFFF;", -1, "\xF4\x8F\xBF\xBF"},
        {"&#1114111;", -1, "\xF4\x8F\xBF\xBF"},
        {"&#x110000;", -1, "&#x110000;"},
        {"&#0;", -1, "&#0;"},
        {"&#-5;", -1, "&#-5;"},
        {"&#123456789;", -1, "&#123456789;"},
        {"&#65", -1, "&#65"},
        {"&foo;", -1, "&foo;"},
        {"&amp;&gt;&apos;&quot;", -1, "&>'\""},
        {"&amp", -1, "&amp"},
        {"&lt;x", 3, "&lt"},
        {"&#65;", 4, "&#65"},
        {"a&b", -1, "a&b"},
        {"", -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMarkupDoc::UnescapeMarkup(c.text, c.length), c.plain) << c.text;
    // The null check has to come before the length is used, since 5 bytes are claimed here.
    EXPECT_EQ(CMarkupDoc::UnescapeMarkup(nullptr, 5), "");
    // The explicit 6 counts 'a', the zero byte and the four bytes of "&lt;"; without it the string
    // would end after 'a'. An explicit length must carry the decoder across the zero byte, giving
    // three bytes.
    std::string withNul("a\0&lt;", 6);
    EXPECT_EQ(CMarkupDoc::UnescapeMarkup(withNul.data(), 6), std::string("a\0<", 3));
}

// Python's html.unescape resolves the same character references.
TEST(MarkupText, CharacterReferencesMatchPython) {
    // The fixed seed repeats the same references in each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::string text;
    int count = 0;
    // Only accepted code points are counted, so skipped ones are drawn again and the text ends up
    // with exactly 600 numeric references.
    while (count < 600) {
        uint32_t cp;
        // The ranges are 0x20 to 0x7E, 0xA0 to 0x7FF, 0x800 to 0xFFFF and 0x10000 to 0x10FFFF,
        // which take one, two, three and four bytes in UTF-8. A single range over all code points
        // would rarely hit the short forms.
        switch (rng() % 4) {
        case 0: cp = 0x20 + rng() % 0x5F; break;
        case 1: cp = 0xA0 + rng() % 0x760; break;
        case 2: cp = 0x800 + rng() % 0xF800; break;
        default: cp = 0x10000 + rng() % 0x100000; break;
        }
        // Left out: surrogates and the code points html.unescape drops or
        // maps elsewhere.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE ||
            cp == 0x7F)
            continue;
        std::ostringstream ref;
        if (rng() % 2)
            ref << "&#x" << std::hex << std::uppercase << cp << ";";
        else
            ref << "&#" << cp << ";";
        // About one reference in three is followed by the five named ones. Decoding must be a
        // single pass: a "&#38;" followed by "&#35;" gives the text "&#", which must not be read
        // again as the start of a reference.
        text += ref.str() + (rng() % 3 ? "" : " &lt;&amp;&gt;&quot;&apos; ");
        ++count;
    }
    // Code points are written as digits, so the file is pure ASCII. Python answers in hex without
    // a line end, which keeps control of the bytes away from any text encoding on the way back.
    TempDir dir;
    std::string in = WriteFileText(dir.file("refs.txt"), text);
    std::string python = RunPython(
        {"-c", "import html,sys; sys.stdout.write(html.unescape(open(sys.argv[1],encoding='ascii').read())"
               ".encode('utf-8').hex())",
         in});
    ASSERT_FALSE(python.empty());
    EXPECT_EQ(Hex(CMarkupDoc::UnescapeMarkup(text.c_str(), -1)), python);
}

TEST(MarkupFiles, LoadFile) {
    TempDir dir;
    TestDoc doc("<old>1</old>");
    // The load replaces both the old text and its index, which is why the new root can be found
    // straight away.
    ASSERT_TRUE(doc.LoadFile(WriteFileText(dir.file("a.xml"), "<a/>").c_str()));
    EXPECT_EQ(doc.GetError(), "4 bytes");
    EXPECT_TRUE(doc.FindElem("a"));

    // A missing file leaves the document and its index as they were.
    EXPECT_FALSE(doc.LoadFile((dir.path() + "/missing.xml").c_str()));
    EXPECT_EQ(doc.GetError(), std::strerror(ENOENT));
    EXPECT_EQ(doc.Doc(), "<a/>");
    // The current position survives the failed load too, not just the text.
    EXPECT_EQ(doc.GetNodeName(), "a");
    EXPECT_FALSE(doc.LoadFile(dir.path().c_str()));  // a folder cannot be read as a document
    EXPECT_EQ(doc.GetError(), std::strerror(EISDIR));
    EXPECT_EQ(doc.Doc(), "<a/>");

    // Loading has two kinds of failure. When the file cannot be read the old document stays, but
    // when it is read and does not parse the new text replaces the old one, and the error gives
    // the byte count followed by the parse result.
    EXPECT_FALSE(doc.LoadFile(WriteFileText(dir.file("t.xml"), "hello x").c_str()));
    EXPECT_EQ(doc.GetError(), "7 bytes, No root element");
    EXPECT_EQ(doc.Doc(), "hello x");
    EXPECT_FALSE(doc.LoadFile(WriteFileText(dir.file("e.xml"), "").c_str()));
    EXPECT_EQ(doc.GetError(), "0 bytes, Empty document");

    // Bytes are taken as they stand.
    std::string raw = "<r a='\xFF\xFE'>\r\n\x01\x80</r>";
    ASSERT_TRUE(doc.LoadFile(WriteFileText(dir.file("raw.xml"), raw).c_str()));
    EXPECT_EQ(doc.Doc(), raw);
    EXPECT_EQ(doc.GetError(), std::to_string(raw.size()) + " bytes");

    // Both outputs start with values that a read would not produce: the error must be overwritten,
    // while the flags must come back as 77.
    std::string document, error = "x";
    int flags = 77;
    EXPECT_TRUE(CMarkupDoc::ReadDocFile(WriteFileText(dir.file("s.xml"), "<s/>").c_str(), document, error, flags));
    EXPECT_EQ(document, "<s/>");
    EXPECT_EQ(error, "4 bytes");
    EXPECT_EQ(flags, 77);
    EXPECT_FALSE(CMarkupDoc::ReadDocFile(nullptr, document, error, flags));
}

TEST(MarkupFiles, SaveFile) {
    TempDir dir;
    // Saving an empty document succeeds and creates a file of zero bytes, although loading such a
    // file returns false.
    TestDoc empty(nullptr, 0);
    const std::string emptyPath = dir.path() + "/empty.xml";
    ASSERT_TRUE(empty.SaveFile(emptyPath.c_str()));
    EXPECT_EQ(empty.GetError(), "0 bytes");
    EXPECT_TRUE(std::filesystem::exists(emptyPath));
    EXPECT_EQ(std::filesystem::file_size(emptyPath), 0u);

    TestDoc doc("<r><a>1</a></r>");
    ASSERT_TRUE(doc.FindElem());
    // The edit makes the saved text differ from the parsed one, and the two-byte character makes
    // the reported size a count of bytes rather than characters.
    ASSERT_TRUE(doc.InsertElem("b", "caf\xC3\xA9", MNF_CHILD));
    const std::string path = dir.path() + "/r.xml";
    ASSERT_TRUE(doc.SaveFile(path.c_str()));
    EXPECT_EQ(doc.GetError(), std::to_string(doc.Doc().size()) + " bytes");
    EXPECT_EQ(ReadFileText(path), doc.Doc());
    TestDoc again("<x/>");
    ASSERT_TRUE(again.LoadFile(path.c_str()));
    EXPECT_EQ(again.Describe(), doc.Describe());

    // Missing folders are not created on the way.
    EXPECT_FALSE(doc.SaveFile((dir.path() + "/no/such/folder.xml").c_str()));
    EXPECT_EQ(doc.GetError(), std::strerror(ENOENT));
    // A write that fails when the file is closed is a failure too.
    if (std::filesystem::exists("/dev/full")) {
        // On Linux this device can be opened, but writing to it gives ENOSPC. A short text can
        // wait in a stream's buffer until the close, so a successful write call alone proves
        // nothing.
        EXPECT_FALSE(doc.SaveFile("/dev/full"));
        EXPECT_EQ(doc.GetError(), std::strerror(ENOSPC));
    }
}

TEST(MarkupBase64Values, RoundTrips) {
    TestDoc doc("<r><a/></r>");
    // FindElem selects the root, IntoElem goes inside it and the second FindElem selects its
    // child; the encoded setters below act on that current element.
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem());
    ASSERT_TRUE(doc.SetDataEncoded("abc"));
    EXPECT_EQ(doc.Doc(), "<r><a>YWJj</a></r>");
    EXPECT_EQ(doc.GetDataDecoded(), "abc");
    ASSERT_TRUE(doc.SetAttribEncoded("k", "ab"));
    EXPECT_EQ(doc.GetAttribValue("k"), "YWI=");
    EXPECT_EQ(doc.GetAttribDecoded("k"), "ab");
    // The new element becomes the current one, as the next reads show. Its text is five bytes of
    // UTF-8, hence eight base64 characters with one of padding.
    ASSERT_TRUE(doc.InsertElemEncoded("e", "\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(doc.GetData(), "w6l0w6k=");
    EXPECT_EQ(doc.GetDataDecoded(), "\xC3\xA9t\xC3\xA9");
    ASSERT_TRUE(doc.InsertElemEncoded("z", ""));
    EXPECT_EQ(doc.GetDataDecoded(), "");
    // An absent attribute reads the same as an empty value.
    EXPECT_EQ(doc.GetAttribDecoded("missing"), "");
    EXPECT_TRUE(IndexMatchesFreshParse(doc));
}

// Malformed values decode to what their whole bytes give, and never past
// them, whatever the byte after the last whole one holds.
TEST(MarkupBase64Values, MalformedValues) {
    // Each character carries six bits and only full bytes count: "Y" gives nothing, "YQ" gives one
    // byte with four bits dropped, "YWJ" two bytes with two dropped. "YR==" still gives "a"
    // because its set leftover bits are ignored. Decoding ends at the first '=', spaces and line
    // ends are skipped, and the result is cut at a zero byte, so "YQBi" (61 00 62) gives "a".
    struct Case {
        const char* value;
        const char* data;
    } cases[] = {
        {"YQ", "a"},           {"Y", ""},         {"YWI=garbage", "ab"}, {"Y=ZZZZ", ""},  {"!!!!", ""},
        {"AAAA", ""},          {"YQBi", "a"},     {"YW\r\nJj", "abc"},   {"Y W J j", "abc"},
        {"YR==", "a"},         {"YWJ", "ab"},     {"////", "\xFF\xFF\xFF"}, {"=YWJj", ""},
    };
    for (const Case& c : cases) {
        // The values hold no quote, '<' or '&', so they can stand unescaped both as attribute and
        // as content.
        TestDoc doc(std::string("<a k='") + c.value + "'>" + c.value + "</a>");
        ASSERT_TRUE(doc.FindElem());
        EXPECT_EQ(doc.GetDataDecoded(), c.data) << c.value;
        EXPECT_EQ(doc.GetAttribDecoded("k"), c.data) << c.value;
    }
}

TEST(MarkupBase64Values, MatchPythonForRandomData) {
    std::mt19937 rng(11);
    TempDir dir;
    std::vector<std::string> datas;
    std::string hexLines;
    // Lengths from 0 to 200 meet each remainder modulo three many times, and so each amount of
    // padding.
    for (int length = 0; length <= 200; ++length) {
        std::string data;
        for (int i = 0; i < length; ++i)
            data += char(1 + rng() % 255);  // the value ends at its first zero byte
        datas.push_back(data);
        // Length 0 gives an empty line that still stands for a value. The script drops only the
        // piece after the last line end, so its output lines stay in step with datas.
        hexLines += Hex(data) + "\n";
    }
    std::string python = RunPython(
        {"-c", "import base64,sys\nfor l in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
               " print(base64.b64encode(bytes.fromhex(l)).decode())",
         WriteFileText(dir.file("data.txt"), hexLines)});
    std::istringstream lines(python);
    for (const std::string& data : datas) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        TestDoc doc("<r/>");
        ASSERT_TRUE(doc.FindElem());
        ASSERT_TRUE(doc.SetDataEncoded(data.c_str()));
        EXPECT_EQ(doc.GetData(), expected);
        EXPECT_EQ(doc.GetDataDecoded(), data);
    }
}

}  // namespace
