/*
 * Checks conversion between wide strings and bytes in a code page, mainly against Python as the
 * reference. The comparing tests build a list of inputs, let a single Python run convert them all,
 * then read its output line by line in the same order, so inputs and lines must stay in step.
 * Bytes travel to and from Python as hex, since raw ill-formed bytes could not stand in program
 * text. Fixed-value tests then pin down lengths, terminators, short buffers and error codes. The
 * tests count on a 32-bit wchar_t, where one element holds a whole code point.
 */
#include "common/text/convert.h"
#include "common/text/hex.h"
#include "platform/win/codepage.h"
#include "platform/win/lasterror.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

namespace {

std::string codePoints(const std::wstring& w) {
    std::ostringstream out;
    for (wchar_t c : w) out << std::hex << static_cast<uint32_t>(c) << ' ';
    return out.str();
}

// Random bytes biased towards UTF-8 lead and continuation bytes, so that
// well-formed, cut and ill-formed sequences all occur.
std::vector<std::string> randomUtf8ish(int count) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    const unsigned char pool[] = {'a', 'Z', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        // Lengths run from 1 to 12, so an empty text never occurs here; a zero length is a failure
        // of its own in toWide.
        std::string s(1 + rng() % 12, ' ');
        for (auto& c : s) c = static_cast<char>(pool[rng() % sizeof pool]);
        texts.push_back(s);
    }
    return texts;
}

// Python's 'replace' puts one U+FFFD for each longest cut-off start of a sequence, not one per
// byte. F0 90 61 gives "fffd 61 ", while E0 80 gives "fffd fffd " because 80 cannot follow E0. The
// number of replacements has to agree as well as their places.
TEST(CodePage, Utf8DecodingMatchesPython) {
    const auto texts = randomUtf8ish(2000);
    std::string program = "texts = [\n";
    for (const auto& t : texts) program += "'" + kyr::hexEncode(t) + "',\n";
    program +=
        "]\nfor t in texts:\n"
        "    print(' '.join('%x' % ord(c) for c in bytes.fromhex(t).decode('utf-8', 'replace')) + ' ')\n";
    std::istringstream expected(testsupport::PythonOutput(program));
    for (const auto& t : texts) {
        std::string line;
        std::getline(expected, line);
        // Code page 0 has to decode as UTF-8 here, just like 65001, so both are held against the
        // same line.
        for (unsigned cp : {0u, 65001u}) {
            std::wstring w;
            ASSERT_TRUE(kyr::toWide(t.data(), static_cast<int>(t.size()), w, cp));
            EXPECT_EQ(codePoints(w), line) << "bytes " << kyr::hexEncode(t);
        }
    }
}

TEST(CodePage, Utf8EncodingMatchesPython) {
    std::mt19937 rng(99);
    std::vector<std::wstring> texts;
    for (int i = 0; i < 500; ++i) {
        std::wstring w(1 + rng() % 8, L' ');
        for (auto& c : w) {
            uint32_t cp;
            switch (rng() % 4) {
                // The four cases match the UTF-8 lengths of one to four bytes: up to 7F, 80 to
                // 7FF, 800 to FFFF and 10000 to 10FFFF. A quarter of the draws go to each, where
                // an even draw over all code points would hardly give a short form.
                case 0: cp = rng() % 0x80; break;
                case 1: cp = 0x80 + rng() % 0x780; break;
                case 2: cp = 0x800 + rng() % 0xF800; break;
                default: cp = 0x10000 + rng() % 0x100000; break;
            }
            // Surrogates fall inside the third range, and Python's strict encoder would raise an
            // error on them and end the whole run.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x41;
            // The way back passes narrow.c_str(), which would end the text at an embedded zero.
            if (cp == 0) cp = 1;
            c = static_cast<wchar_t>(cp);
        }
        texts.push_back(w);
    }
    std::string program = "texts = [\n";
    for (const auto& w : texts) {
        program += "[";
        for (wchar_t c : w) program += std::to_string(static_cast<uint32_t>(c)) + ",";
        program += "],\n";
    }
    program += "]\nfor t in texts:\n    print(''.join(map(chr, t)).encode('utf-8').hex())\n";
    std::istringstream expected(testsupport::PythonOutput(program));
    for (const auto& w : texts) {
        std::string line, narrow;
        std::getline(expected, line);
        ASSERT_TRUE(kyr::toMultiByte(w, narrow, 65001));
        EXPECT_EQ(kyr::hexEncode(narrow), line);
        std::wstring back;
        // Encoding named 65001 and decoding names 0, so the round trip also shows that both mean
        // the same encoding.
        ASSERT_TRUE(kyr::toWide(narrow.c_str(), back, 0));
        EXPECT_EQ(back, w);
    }
}

TEST(CodePage, Utf8ReplacesWhatIsNoScalarValue) {
    std::string out;
    const std::wstring bad = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'b'};
    ASSERT_TRUE(kyr::toMultiByte(bad, out, 65001));
    // The literal is split before b because a hex escape takes every hex digit that follows, and
    // \xBDb would be read as one escape.
    EXPECT_EQ(out, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

// GBK through the platform's tables, checked against Python's gbk codec on
// the GB2312 range both know alike.
TEST(CodePage, Cp936MatchesPython) {
    // Each line holds the GBK bytes in hex, then the code points. The characters are drawn from
    // U+4E00 to U+9FA4, the capitals A to Z and U+3001, so one-byte and two-byte forms mix within
    // a text.
    std::istringstream lines(testsupport::PythonOutput(
        "import random\n"
        "r = random.Random(5)\n"
        "for _ in range(300):\n"
        "    s = ''.join(chr(r.choice([0x4e00 + r.randrange(0x51a5), 0x41 + r.randrange(26), 0x3001]))\n"
        "                for _ in range(r.randrange(1, 10)))\n"
        "    print(s.encode('gbk').hex(), ' '.join('%x' % ord(c) for c in s))\n"));
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string hex;
        fields >> hex;
        std::string rest;
        std::getline(fields, rest);
        // The rest of the line still begins with the separating space. Dropping it and adding one
        // at the end gives the form codePoints writes.
        rest = rest.substr(1) + " ";
        const std::string bytes = kyr::hexDecode(hex);
        std::wstring wide;
        ASSERT_TRUE(kyr::toWide(bytes.data(), static_cast<int>(bytes.size()), wide, 936));
        EXPECT_EQ(codePoints(wide), rest);
        std::string narrow;
        ASSERT_TRUE(kyr::toMultiByte(wide, narrow, 936));
        EXPECT_EQ(kyr::hexEncode(narrow), hex);
        ++checked;
    }
    // Without this count the test would pass with nothing compared if Python printed no lines.
    EXPECT_EQ(checked, 300);
    // A lead byte without its trail byte, and a character GBK cannot hold.
    std::wstring wide;
    ASSERT_TRUE(kyr::toWide("a\xD6", -1, wide, 936));
    EXPECT_EQ(wide, L"a\uFFFD");
    std::string narrow;
    ASSERT_TRUE(kyr::toMultiByte(std::wstring(L"x\U0001F600y"), narrow, 936));
    EXPECT_EQ(narrow, "x?y");
}

// Length -1 means up to the terminator, and a length of 0 is a failure, while an empty
// std::wstring converts well to an empty string. The outputs start as "stale" to show that old
// content is replaced even when nothing is converted.
TEST(CodePage, LengthsTerminatorsAndFailures) {
    std::string narrow = "stale";
    EXPECT_TRUE(kyr::toMultiByte(std::wstring(), narrow, 0));
    EXPECT_EQ(narrow, "");
    std::wstring wide = L"stale";
    EXPECT_FALSE(kyr::toWide("abc", 0, wide, 0));
    EXPECT_EQ(wide, L"");
    EXPECT_TRUE(kyr::toWide("", -1, wide, 0));
    EXPECT_EQ(wide, L"");
    EXPECT_TRUE(kyr::toWide("abc", -1, wide, 0));
    EXPECT_EQ(wide, L"abc");
    EXPECT_TRUE(kyr::toWide("abcdef", 2, wide, 65001));
    EXPECT_EQ(wide, L"ab");
    EXPECT_TRUE(kyr::toWide("\xe4\xb8\xad", wide, 0));
    EXPECT_EQ(wide, L"\u4e2d");
    EXPECT_FALSE(kyr::toWide(nullptr, wide, 0));
    EXPECT_TRUE(kyr::toMultiByte(L"a\u00e9", -1, narrow, 0));
    EXPECT_EQ(narrow, "a\xc3\xa9");
    EXPECT_FALSE(kyr::toMultiByte(L"a", 0, narrow, 0));
    // A code page nobody knows converts nothing.
    EXPECT_FALSE(kyr::toWide("abc", -1, wide, 4242));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // With an unknown page the wstring form still returns true, unlike toWide above; the empty
    // result is what shows that nothing was converted.
    EXPECT_TRUE(kyr::toMultiByte(std::wstring(L"abc"), narrow, 4242));
    EXPECT_EQ(narrow, "");
    // Embedded zeros travel when the length is given.
    EXPECT_TRUE(kyr::toWide("a\0b", 3, wide, 0));
    // The expected string needs its length too, or it would end at the zero.
    EXPECT_EQ(wide, std::wstring(L"a\0b", 3));
}

TEST(CodePage, BufferForms) {
    wchar_t w[8];
    // The '#' filling shows which elements a call left alone.
    std::fill(std::begin(w), std::end(w), L'#');
    EXPECT_TRUE(kyr::toWideBuffer("abc", 3, w, 8, 0));
    EXPECT_EQ(w[2], L'c');
    EXPECT_EQ(w[3], L'#') << "no terminator without length -1";
    EXPECT_TRUE(kyr::toWideBuffer("abc", -1, w, 8, 0));
    EXPECT_EQ(std::wstring(w), L"abc");
    EXPECT_FALSE(kyr::toWideBuffer("abc", -1, w, 3, 0)) << "no room for the terminator";
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(kyr::toWideBuffer("abc", -1, nullptr, 8, 0));
    EXPECT_FALSE(kyr::toWideBuffer("abc", -1, w, 0, 0));

    char n[8];
    std::fill(std::begin(n), std::end(n), '#');
    EXPECT_TRUE(kyr::toMultiByteBuffer(L"\u00e9", 1, n, 8, 65001));
    // The two bytes of e-acute are followed by an untouched '#', so no terminator was added for
    // length 1.
    EXPECT_EQ(std::string(n, 3), "\xc3\xa9#");
    EXPECT_TRUE(kyr::toMultiByteBuffer(L"\u00e9", -1, n, 8, 65001));
    EXPECT_STREQ(n, "\xc3\xa9");
    // One byte of room cannot hold the two-byte form, and the call fails.
    EXPECT_FALSE(kyr::toMultiByteBuffer(L"\u00e9", 1, n, 1, 65001));
    EXPECT_FALSE(kyr::toMultiByteBuffer(L"a", 1, n, -1, 65001));
}

TEST(CodePage, PlatformCallsMeasureAndRefuse) {
    // A buffer size of 0 asks for the size needed. Length -1 counts the terminator: three
    // characters and one make 4, and below the three UTF-8 bytes of U+4E2D and one also make 4.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u4e2d", -1, nullptr, 0, nullptr, nullptr), 4);
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL used = TRUE;
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(936, 0, L"\u00e9", 1, out, 8, nullptr, &used), 2) << "GBK holds e-acute";
    EXPECT_FALSE(used);
    EXPECT_EQ(WideCharToMultiByte(936, 0, L"\U0001F600", 1, out, 8, nullptr, &used), 1);
    EXPECT_TRUE(used);
}

}  // namespace
