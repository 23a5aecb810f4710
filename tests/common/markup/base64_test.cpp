// The base64 and UTF-8 coder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/markup/base64coder.h"
#include "common/markup/markupdoc.h"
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

// Requires EncodedLinesSize to be exact, not merely sufficient: it counts the terminating zero,
// which the returned length leaves out. Three bytes of data need an area of 5 and return 4.
std::string Lines(const std::string& data) {
    CBase64Coder coder;
    std::vector<char> out(CBase64Coder::EncodedLinesSize(int(data.size())));
    int n = coder.EncodeLines(reinterpret_cast<const uint8_t*>(data.data()), int(data.size()), out.data(), out.size());
    EXPECT_EQ(n, int(out.size()) - 1);
    EXPECT_EQ(out[size_t(n)], 0);
    return std::string(out.data(), size_t(n));
}

// The source text lies at the start of the area that receives its encoding. No length is passed,
// so the text ends at its first zero byte and data containing one cannot be tested this way.
std::string InPlace(const std::string& text) {
    std::vector<char> area(Base64CoderBase::EncodedSize(text.size()));
    std::memcpy(area.data(), text.c_str(), text.size() + 1);
    EXPECT_TRUE(Base64CoderBase::EncodeInPlace(area.data(), area.size()));
    return area.data();
}

// Decodes into an area of exactly `room` bytes on the heap, so that a write
// or read past it is caught.
std::string Decode(const std::string& text, size_t room, int* count) {
    CBase64Coder coder;
    // A room of 0 still gets a one-byte block, so the pointer is valid while the decoder is told
    // that it may write nothing.
    std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
    *count = coder.Decode(text.data(), int(text.size()), out.get(), room);
    return std::string(reinterpret_cast<char*>(out.get()), size_t(*count));
}

TEST(Base64Coder, ValueToChar) {
    // Values outside 0 to 63 are answered like 63.
    const std::pair<int, char> cases[] = {{0, 'A'},  {25, 'Z'}, {26, 'a'}, {51, 'z'}, {52, '0'},
                                          {61, '9'}, {62, '+'}, {63, '/'}, {64, '/'}, {-1, '/'}};
    for (auto [value, c] : cases)
        EXPECT_EQ(Base64CoderBase::ValueToChar(value), c) << value;
}

TEST(Base64Coder, EncodeSmallGroups) {
    EXPECT_EQ(InPlace("abc"), "YWJj");
    EXPECT_EQ(InPlace("ab"), "YWI=");
    EXPECT_EQ(InPlace("a"), "YQ==");
    EXPECT_EQ(InPlace(""), "");
    EXPECT_EQ(Lines("abc"), "YWJj");
    EXPECT_EQ(Lines("ab"), "YWI=");
    EXPECT_EQ(Lines("a"), "YQ==");
    // An area too small for the encoding is left alone.
    char small[8] = "abcdef";
    // Six characters encode to eight, and the terminator makes nine, one more than the area has.
    EXPECT_FALSE(Base64CoderBase::EncodeInPlace(small, sizeof small));
    EXPECT_STREQ(small, "abcdef");
    CBase64Coder coder;
    char out[4] = {'x', 'x', 'x', 'x'};
    // The four characters of "YWJj" would fit, but not the terminator. Unlike EncodeInPlace, which
    // leaves its area alone, this call leaves an empty string behind.
    EXPECT_EQ(coder.EncodeLines(reinterpret_cast<const uint8_t*>("abc"), 3, out, sizeof out), 0);
    EXPECT_EQ(out[0], 0);
}

TEST(Base64Coder, LinesWrapAtSeventySixCharacters) {
    // 57 bytes are 19 groups of three, and 19 * 4 = 76.
    std::string data(57, 'x');  // exactly one line of 76 characters
    std::string one = Lines(data);
    EXPECT_EQ(one.size(), 78u);
    EXPECT_EQ(one.substr(76), "\r\n");
    std::string two = Lines(data + "y");
    EXPECT_EQ(two.substr(76, 2), "\r\n");
    // The second line is not full, so no line end follows it.
    EXPECT_EQ(two.substr(78), "eQ==");
    // The break can fall between the two '=' of the last group.
    std::string split = Lines(std::string(56, 'x'));  // 18 groups and "xx"... 76 characters
    // The two bytes left after 18 groups are padded to a full group, so padding counts towards the
    // 76 and the line end follows.
    EXPECT_EQ(split.size(), 78u);
    std::string mid = Lines(std::string(55, 'x'));   // ends "eA==": the 76th is the first '='
    EXPECT_EQ(mid.substr(72), "eA==\r\n");
}

TEST(Base64Coder, MatchesPythonForEveryLengthUpTo300) {
    // The fixed seed gives the same data on each run, so a failing length can be reproduced.
    std::mt19937 rng(3);
    std::vector<std::string> datas;
    std::string hexLines;
    for (int length = 0; length <= 300; ++length) {
        std::string data;
        for (int i = 0; i < length; ++i)
            data += char(rng() % 256);
        datas.push_back(data);
        // Hex keeps line feeds and zero bytes in the data from disturbing the line format. Length
        // 0 gives an empty line, which the script keeps because it drops only the piece after the
        // last line feed.
        hexLines += Hex(data) + "\n";
    }
    TempDir dir;
    // Per data: the plain encoding, then the MIME one with CR LF line ends.
    std::string python = RunPython(
        {"-c",
         "import base64,sys\nfor l in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
         " d=bytes.fromhex(l)\n print(base64.b64encode(d).decode())\n"
         " print(base64.encodebytes(d).replace(b'\\n',b'\\r\\n').hex())",
         WriteFileText(dir.file("data.txt"), hexLines)});
    std::istringstream lines(python);
    for (const std::string& data : datas) {
        std::string plain, mime;
        ASSERT_TRUE(std::getline(lines, plain));
        // The script prints two lines per data string in the order they were written, so the reads
        // must stay paired. The MIME text is in hex because it contains line ends itself.
        ASSERT_TRUE(std::getline(lines, mime));
        // Python ends every line, the last one too; ours only full lines.
        std::string expected;
        for (size_t i = 0; i + 1 < mime.size(); i += 2)
            expected += char(std::stoi(mime.substr(i, 2), nullptr, 16));
        // 58 bytes encode to 80 characters, and 80 % 76 = 4, so Python's final CR LF is removed.
        // Full last lines keep it, and empty data has remainder 0 too, which keeps the resize from
        // going below zero.
        if (plain.size() % 76 != 0)
            expected.resize(expected.size() - 2);
        EXPECT_EQ(Lines(data), expected) << data.size();
        // EncodeInPlace would stop at a zero byte, while EncodeLines is given the length and
        // handles such data.
        if (data.find('\0') == std::string::npos) {
            EXPECT_EQ(InPlace(data), plain) << data.size();
        }
        int count;
        EXPECT_EQ(Decode(expected, expected.size(), &count), data) << data.size();
        EXPECT_EQ(count, int(data.size()));
        // Blanks and other foreign characters between groups are passed over.
        std::string spaced;
        // Each complete group is followed by a blank, a tab, a two-byte UTF-8 character and an
        // exclamation mark.
        for (size_t i = 0; i < plain.size(); ++i)
            spaced += plain[i] + std::string(i % 4 == 3 ? " \t\xC3\xA9!" : "");
        EXPECT_EQ(Decode(spaced, spaced.size(), &count), data) << data.size();
    }
}

TEST(Base64Coder, DecodeCountsWholeBytes) {
    struct Case {
        const char* text;
        const char* bytes;
        int count;
    } cases[] = {
        {"YWI=", "ab", 2}, {"YWJj", "abc", 3}, {"YQ==", "a", 1}, {"Y", "", 0},
        {"YW", "a", 1},    {"=YWJj", "", 0},   {"YWJjYQ=x", "abca", 4}, {"", "", 0},
    };
    // One character carries only 6 bits and gives no byte, while two carry 12 and give one even
    // without padding. An '=' ends the decoding, so a leading one yields nothing and the 'x' after
    // "YQ=" is ignored.
    for (const Case& c : cases) {
        int count;
        EXPECT_EQ(Decode(c.text, std::strlen(c.text) + 1, &count), c.bytes) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
    // A zero byte follows the output when there is room for it.
    CBase64Coder coder;
    uint8_t out[8];
    // The fill value ensures that a zero found after the output was written by the decoder.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(coder.Decode("YWJj", 4, out, sizeof out), 3);
    EXPECT_EQ(out[3], 0);
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(coder.Decode("YWI=", 4, out, sizeof out), 2);
    EXPECT_EQ(out[2], 0);
    // The output area bounds the decoding.
    int count;
    // Six bytes fit exactly, leaving no room for a zero byte after them. With room for four, the
    // second group is cut after its first byte.
    EXPECT_EQ(Decode("YWJjZGVm", 6, &count), "abcdef");
    EXPECT_EQ(Decode("YWJjZGVm", 4, &count), "abcd");
    EXPECT_EQ(Decode("YWJj", 0, &count), "");
    // The document's coder reads a NUL-terminated text.
    CMarkupDoc::CBase64Coder docCoder;
    std::memset(out, 0xAA, sizeof out);
    // The text has a second group behind the zero byte; a result of 3 instead of 6 shows that
    // decoding stopped there.
    EXPECT_EQ(docCoder.Decode("YWJj\0ZGVm", out, sizeof out), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
}

TEST(Base64Coder, Utf8SequenceLengthAndDecoding) {
    for (int b = 0; b < 256; ++b) {
        // Bytes 0x80 to 0xBF only continue a sequence and cannot start one, hence 0. The five and
        // six byte forms are recognised as well.
        int expected = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : 6;
        EXPECT_EQ(Base64CoderBase::Utf8SeqLength(uint8_t(b)), expected) << b;
    }
    struct Case {
        const char* bytes;
        uint32_t code;
        int length;
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE4\xB8\xAD", 0x4E2D, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xA9", 0, 0},
        {"", 0, 1},
    };
    for (const Case& c : cases) {
        // Starts at a value the decoder is not expected to return, so a length left unset is
        // noticed. For C3 A9 the code is 3 * 64 + 0x29 = 0xE9. A stray continuation byte gives
        // length 0, but an empty string gives 1, the terminator counting as a character.
        int length = -1;
        EXPECT_EQ(Base64CoderBase::Utf8Decode(c.bytes, &length), c.code) << c.bytes;
        EXPECT_EQ(length, c.length) << c.bytes;
        EXPECT_EQ(Base64CoderBase::Utf8CodePoint(c.bytes), c.code);
    }
    // A sequence cut short by the terminating NUL is not read past it.
    for (const std::vector<char>& cut : {std::vector<char>{'\xF0', 0}, std::vector<char>{'\xE4', '\xB8', 0},
                                         std::vector<char>{'\xFC', '\x80', 0}}) {
        // The block ends right after the terminator, so a read beyond it leaves the allocation and
        // a sanitizer can catch it.
        std::unique_ptr<char[]> heap(new char[cut.size()]);
        std::memcpy(heap.get(), cut.data(), cut.size());
        int length = -1;
        EXPECT_EQ(Base64CoderBase::Utf8Decode(heap.get(), &length), 0u);
        // F0 announces four bytes, but only one precedes the terminator, so the length is 1: the
        // bytes present, not those announced.
        EXPECT_EQ(length, int(cut.size()) - 1);
    }
}

TEST(Base64Coder, NonAsciiToCodesMatchesPython) {
    // The index below is taken modulo 11, the number of pieces here, and has to change along with
    // the list. The "<&>" piece checks that markup characters pass through unescaped.
    const char* const pieces[] = {"abc", " ", "\xC3\xA9", "\xC3\x83", "\xC3\x82", "\xC2\x80", "\xE4\xB8\xAD",
                                  "\xF0\x9F\x98\x80", "<&>", "\xEF\xBF\xBF", "z"};
    std::mt19937 rng(5);
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += pieces[rng() % 11];
    TempDir dir;
    std::string python = RunPython(
        {"-c",
         "import sys\nt=open(sys.argv[1],encoding='utf-8').read()\n"
         "sys.stdout.write(''.join(c if ord(c)<128 else '&#%d;'%ord(c) for c in t))",
         WriteFileText(dir.file("t.txt"), text)});
    ASSERT_FALSE(python.empty());
    // Eight characters per input byte are more than enough: the longest code here, "&#128512;",
    // takes nine for four bytes. The zero fill matters because the function appends to the text
    // already in the area.
    std::vector<char> out(text.size() * 8 + 1, 0);
    Base64CoderBase::NonAsciiToCodes(out.data(), out.size(), text.c_str(), "&#", ";");
    EXPECT_EQ(std::string(out.data()), python);

    // Plain ASCII stays as it is; a small area keeps whole pieces only.
    char small[12] = {};
    // "ab&#233;" takes 8 characters. A second code would need 14 and the terminator, more than 12,
    // so it is left out whole instead of being cut.
    Base64CoderBase::NonAsciiToCodes(small, sizeof small, "ab\xC3\xA9\xC3\xA9", "&#", ";");
    EXPECT_STREQ(small, "ab&#233;");
    char ascii[16] = {};
    Base64CoderBase::NonAsciiToCodes(ascii, sizeof ascii, "plain text", "[", "]");
    EXPECT_STREQ(ascii, "plain text");
    char appended[16] = "x=";
    Base64CoderBase::NonAsciiToCodes(appended, sizeof appended, "\xC3\xA9", "[", "]");
    EXPECT_STREQ(appended, "x=[233]");
}

TEST(Base64Coder, DecimalText) {
    // Fractions are cut off rather than rounded, negative numbers become 0, and numbers too large
    // for 64 bits stop at the largest unsigned value.
    struct Case {
        double number;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {12.9, "12"}, {1234567890, "1234567890"}, {4294967295.0, "4294967295"},
                 {-5, "0"}, {1e30, "18446744073709551615"}};
    for (const Case& c : cases) {
        char out[32];
        EXPECT_EQ(Base64CoderBase::DecimalText(c.number, out, sizeof out), int(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
    }
    char tiny[3] = "xy";
    // Three digits and the terminator need four bytes, so the call returns 0 and leaves the area
    // untouched.
    EXPECT_EQ(Base64CoderBase::DecimalText(123, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "xy");
}

}  // namespace
