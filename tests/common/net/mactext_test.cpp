/*
 * Checks the conversions between a six-byte MAC address, its text and its 48-bit integer value.
 * Tables fix the text accepted and produced for several separators and letter cases; the last test
 * sends edge and random values through the conversions and compares the text with Python's. The
 * validity check and the parser have separate tables because they differ: the check wants twelve
 * digits, while the parser also takes one-digit groups. A separator of 0 means that the groups are
 * joined.
 */
#include "common/net/mactext.h"

#include "tests/support/command.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Separators are optional even when one is named: twelve bare digits pass with ':'. Once a first
// separator is present it must follow the second digit, so "001A:2B:..." is refused although it
// has twelve digits.
TEST(MacText, IsMacTextTable) {
    struct Case {
        const char* text;
        char separator;
        bool expected;
    } cases[] = {
        {"00:1A:2B:3C:4D:5E", ':', true},
        {"001A2B3C4D5E", ':', true},
        {"001a2b3c4d5e", 0, true},
        {"00-1a-2b-3c-4d-5e", '-', true},
        {"00:1A:2B:3C:4D", ':', false},       // 10 digits
        {"00:1A:2B:3C:4D:5", ':', false},     // 11 digits
        {"0:01A:2B:3C:4D:5E", ':', false},    // separator at position 1
        {"001A:2B:3C:4D:5E", ':', false},     // first separator at 4
        {"00:1A:2B:3C:4D:5E:6F", ':', false}, // 14 digits
        {"00:1G:2B:3C:4D:5E", ':', false},
        {"00-1A-2B-3C-4D-5E", ':', false},    // another separator is no digit
        {"00::1A:2B:3C:4D:5E", ':', false},
        {"", ':', false},
        {nullptr, ':', false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyr::isMacText(c.text, c.separator), c.expected) << (c.text ? c.text : "(null)");
}

TEST(MacText, FormatTable) {
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // The '%' row would come out garbled if the separator were pasted unescaped into a printf
    // format.
    struct Case {
        char separator;
        bool lower;
        const char* expected;
    } cases[] = {
        {':', false, "00:1A:2B:3C:4D:5E"},
        {'-', true, "00-1a-2b-3c-4d-5e"},
        {0, false, "001A2B3C4D5E"},
        {0, true, "001a2b3c4d5e"},
        {'%', false, "00%1A%2B%3C%4D%5E"},
    };
    for (const auto& c : cases) {
        // Starting from a longer string shows that the old content is replaced, not appended to or
        // overwritten only at its front.
        std::string out = "previous text that is longer than any MAC";
        EXPECT_EQ(&kyr::macToString(mac, out, c.separator, c.lower), &out);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(kyr::macToString(mac, c.separator, c.lower), c.expected);
        EXPECT_EQ(kyr::macValueToString(0x001A2B3C4D5EULL, c.separator, c.lower), c.expected);
    }
}

TEST(MacText, ParseTable) {
    struct Case {
        const char* text;
        char separator;
        uint64_t value;  // 0: not read
    } cases[] = {
        {"00:1a:2b:3c:4d:5e", ':', 0x001A2B3C4D5EULL},
        {"00:1A:2B:3C:4D:5E", ':', 0x001A2B3C4D5EULL},
        {"FF-FF-FF-FF-FF-FE", '-', 0xFFFFFFFFFFFEULL},
        {"a0b1c2d3e4f5", 0, 0xA0B1C2D3E4F5ULL},
        {"0:1:2:3:4:5", ':', 0x000102030405ULL},  // scanf takes shorter groups
        {"00:1A:2B:3C:4D", ':', 0},
        {"00-1A-2B-3C-4D-5E", ':', 0},
        {"zz:1A:2B:3C:4D:5E", ':', 0},
        {nullptr, ':', 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kyr::parseMacValue(c.text, c.separator), c.value) << (c.text ? c.text : "(null)");
        // The area is written only when all six groups were read; its
        // neighbours never.
        uint8_t area[10];
        // The parser gets bytes 2 to 7, with two guard bytes on either side. No address in the
        // table contains 0xCC, so a stray write of address data would show.
        std::memset(area, 0xCC, sizeof area);
        uint8_t* result = kyr::parseMacText(c.text, area + 2, c.separator);
        EXPECT_EQ(area[0], 0xCC);
        EXPECT_EQ(area[1], 0xCC);
        EXPECT_EQ(area[8], 0xCC);
        EXPECT_EQ(area[9], 0xCC);
        // A value of 0 doubles as the mark for an expected failure, so the all-zero address can't
        // be a row here.
        if (c.value) {
            EXPECT_EQ(result, area + 2);
            EXPECT_EQ(kyr::macBytesToValue(area + 2), c.value);
        } else {
            EXPECT_EQ(result, nullptr);
            for (int i = 2; i < 8; ++i) EXPECT_EQ(area[i], 0xCC);
        }
    }
}

// Python's int.to_bytes writes the six bytes first byte most significant;
// bytes.hex gives the text.
TEST(MacText, ValuesAgreeWithPython) {
    // The fixed seed gives the same 40 values on every run, so a failure can be repeated.
    std::mt19937_64 rng(99);
    std::vector<uint64_t> values = {0, 1, 0xFFFFFFFFFFFFULL, 0x800000000000ULL};
    // The mask keeps 48 bits; to_bytes(6) raises an error on a larger number, and the script would
    // then exit with a nonzero code.
    for (int i = 0; i < 40; ++i) values.push_back(rng() & 0xFFFFFFFFFFFFULL);
    std::vector<std::string> args = {"-c",
                                     "import sys\nfor a in sys.argv[1:]: print(int(a).to_bytes(6, 'big').hex(':').upper())"};
    for (uint64_t v : values) args.push_back(std::to_string(v));
    int rc = 0;
    const std::string out = testsupport::RunPython(args, &rc);
    ASSERT_EQ(rc, 0);
    std::istringstream lines(out);
    for (uint64_t v : values) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(kyr::macValueToString(v, ':', false), expected);
        uint8_t bytes[6];
        EXPECT_EQ(kyr::macBytesToValue(kyr::macValueToBytes(v, bytes)), v);
        EXPECT_EQ(kyr::parseMacValue(expected.c_str(), ':'), v);
        EXPECT_TRUE(kyr::isMacText(expected.c_str(), ':'));
    }
    EXPECT_EQ(kyr::macBytesToValue(nullptr), 0u);
}

}  // namespace
