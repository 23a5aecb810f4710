/*
 * Checks the text forms of GUIDs, MAC and IPv4 addresses, 64-bit patterns and base64, along with
 * small bit operations. The random tests print a Python program with all values, read one expected
 * line per value in the same order, and often parse the text back to close the circle. Buffers
 * carry a '#' beyond the allowed end to reveal a write too far. Byte order and the spare room a
 * buffer needs differ between the helpers, and the fixed cases pin those rules down.
 */
#include "common/text/base64encode.h"
#include "common/text/bits.h"
#include "common/text/guidtext.h"
#include "common/text/hex.h"
#include "common/text/netaddrtext.h"
#include "platform/win/testhooks.h"
#include "tests/support/command.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

namespace {

// Needs 16 readable bytes at b. Copying avoids any demand on their alignment, and on a
// little-endian machine the bytes 01 EF CD AB become Data1 0xABCDEF01.
GUID guidFromBytes(const unsigned char* b) {
    GUID g;
    static_assert(sizeof g == 16, "");
    std::memcpy(&g, b, 16);  // the record's memory order is the Windows byte order
    return g;
}

// Python's bytes_le reads the first three fields with the lowest byte first and the last eight
// bytes in order, which is how the record lies in memory. Each text is then parsed back in
// capitals and in small letters.
TEST(GuidText, MatchesPythonUuidInWindowsByteOrder) {
    std::mt19937 rng(11);
    std::vector<std::string> raw;
    for (int i = 0; i < 300; ++i) {
        std::string b(16, '\0');
        for (auto& c : b) c = static_cast<char>(rng());
        // The first two records become the extremes, all bits clear and all bits set.
        if (i == 0) b.assign(16, '\0');
        if (i == 1) b.assign(16, '\xff');
        raw.push_back(b);
    }
    std::string program = "import uuid\nfor h in [\n";
    for (const auto& b : raw) program += "'" + kyr::hexEncode(b) + "',\n";
    program += "]:\n    print('{' + str(uuid.UUID(bytes_le=bytes.fromhex(h))).upper() + '}')\n";
    std::istringstream lines(testsupport::PythonOutput(program));
    for (const auto& b : raw) {
        std::string expected;
        std::getline(lines, expected);
        const GUID g = guidFromBytes(reinterpret_cast<const unsigned char*>(b.data()));
        // One byte more than the text with its terminator, so the last '#' shows a write past the
        // end.
        char text[kGuidTextSize + 1];
        std::memset(text, '#', sizeof text);
        ASSERT_TRUE(GUIDToString(&g, text));
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text[kGuidTextSize], '#') << "39 bytes, no more";
        EXPECT_TRUE(StringToGUID(text) == g);
        std::string lower = text;
        // The cast through unsigned char is what std::tolower requires, as a negative char is not
        // a valid argument.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(StringToGUID(lower.c_str()) == g) << lower;
    }
}

TEST(GuidText, KnownTextsAndMalformedOnes) {
    const GUID g{0xABCDEF01, 0xABCD, 0xEF01, {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD}};
    char text[64];
    ASSERT_TRUE(GUIDToString(&g, text));
    EXPECT_STREQ(text, "{ABCDEF01-ABCD-EF01-ABCD-EFABCDEFABCD}");
    // The text has 38 characters and the terminator makes 39, so 38 bytes are one too few.
    EXPECT_FALSE(GUIDToString(&g, text, 38)) << "the sized form refuses a short buffer";
    EXPECT_TRUE(GUIDToString(&g, text, 39));

    const GUID zero{};
    // Malformed text comes back as the zero GUID, so a caller cannot tell it from the text of a
    // real zero GUID. The cases are missing braces, nothing at all, empty braces, a cut end and a
    // letter that is no hex digit.
    for (const char* bad : {"ABCDEF01-ABCD-EF01-ABCD-EFABCDEFABCD", "", "{}", "{ABCDEF01-ABCD-EF01-ABCD-EFABCDEFAB",
                            "{XBCDEF01-ABCD-EF01-ABCD-EFABCDEFABCD}"}) {
        EXPECT_TRUE(StringToGUID(bad) == zero) << bad;
    }
    EXPECT_TRUE(StringToGUID(nullptr) == zero);
    // Fields may be shorter than their width.
    const GUID shortFields = StringToGUID("{1-2-3-4-5}");
    EXPECT_EQ(shortFields, zero) << "Data4 needs all its bytes";
    // The first three fields may be short, but the last two groups need all 16 digits: 0405 fills
    // Data4[0] and [1], and 060708090a0b fills the other six bytes.
    const GUID narrow = StringToGUID("{1-2-3-0405-060708090a0b}");
    EXPECT_EQ(narrow.Data1, 1u);
    EXPECT_EQ(narrow.Data2, 2u);
    EXPECT_EQ(narrow.Data3, 3u);
    EXPECT_EQ(narrow.Data4[0], 4u);
    EXPECT_EQ(narrow.Data4[7], 0x0Bu);
}

// A GUID between canaries: parsing must write its 16 bytes and nothing else.
TEST(GuidText, ParsingStaysInsideTheRecord) {
    struct {
        unsigned char before[16];
        GUID guid;
        unsigned char after[16];
    } box;
    // The filling 5A differs from the parsed FF, so both a stray write outside and a byte left
    // unwritten inside would show.
    std::memset(&box, 0x5A, sizeof box);
    box.guid = StringToGUID("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
    for (unsigned char c : box.before) EXPECT_EQ(c, 0x5A);
    for (unsigned char c : box.after) EXPECT_EQ(c, 0x5A);
    for (unsigned char c : box.guid.Data4) EXPECT_EQ(c, 0xFF);
}

TEST(GuidText, NewGuidComesFromTheSystemSource) {
    GUID a{}, b{};
    ASSERT_TRUE(NewGUID(&a));
    ASSERT_TRUE(NewGUID(&b));
    EXPECT_NE(a, b);
    // The version sits in the top four bits of Data3, which the shift brings down.
    EXPECT_EQ(a.Data3 >> 12, 4) << "random GUIDs are version 4";
    // A fixed source makes the result predictable, and it is taken out again before the text is
    // checked.
    platform::testhooks::SetGuidSource([](GUID* g) { *g = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}; });
    ASSERT_TRUE(NewGUID(&a));
    platform::testhooks::SetGuidSource(nullptr);
    char text[40];
    GUIDToString(&a, text);
    EXPECT_STREQ(text, "{00000001-0002-0003-0405-060708090A0B}");
    EXPECT_FALSE(NewGUID(nullptr));
}

// The size rule asks for two bytes more than the characters: the 17 characters are refused at 18
// bytes, though they would fit with a terminator, and accepted at 19. A refusal writes nothing.
TEST(MacText, SizeRuleAndParsing) {
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE};
    char out[32];
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(MACToString(mac, out, 18));
    EXPECT_EQ(out[0], '#') << "nothing written";
    EXPECT_FALSE(MACToString(mac, out, 0));
    EXPECT_FALSE(MACToString(mac, out, -5));
    ASSERT_TRUE(MACToString(mac, out, 19));
    EXPECT_STREQ(out, "00:1A:2B:3C:4D:FE");

    uint8_t back[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(StringToMAC("00:1a:2B:3c:4D:fe", back));
    EXPECT_EQ(0, std::memcmp(back, mac, 6));
    // A text with five parts and one with letters that are not hex must both leave the old bytes
    // whole, including where the first parts were good.
    uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(StringToMAC("00:1A:2B:3C:4D", untouched));
    EXPECT_FALSE(StringToMAC("zz:1A:2B:3C:4D:5E", untouched));
    for (uint8_t c : untouched) EXPECT_EQ(c, 9);
}

// The first octet is the lowest byte of the value, so 0x0100A8C0 reads 192.168.0.1. Python gets
// the same order from to_bytes with 'little'.
TEST(Ipv4Text, MatchesPythonIpaddress) {
    std::mt19937 rng(21);
    std::vector<uint32_t> values = {0, 0xFFFFFFFFu, 0x0100A8C0u};
    for (int i = 0; i < 300; ++i) values.push_back(rng());
    std::string program = "import ipaddress\nfor v in [";
    for (uint32_t v : values) program += std::to_string(v) + ",";
    program += "]:\n    print(ipaddress.IPv4Address(v.to_bytes(4, 'little')))\n";
    std::istringstream lines(testsupport::PythonOutput(program));
    for (uint32_t v : values) {
        std::string expected;
        std::getline(lines, expected);
        char out[17];  // 15 characters need 17 bytes under the size rule
        ASSERT_TRUE(IPv4ToString(v, out, sizeof out));
        EXPECT_EQ(out, expected);
        uint32_t back = 0;
        ASSERT_TRUE(StringToIPv4(out, &back));
        EXPECT_EQ(back, v);
    }
}

TEST(Ipv4Text, SizeRuleSpillAndFailures) {
    char out[16];
    EXPECT_FALSE(IPv4ToString(0x0100A8C0u, out, 12)) << "11 characters need 13 bytes";
    EXPECT_TRUE(IPv4ToString(0x0100A8C0u, out, 13));
    EXPECT_STREQ(out, "192.168.0.1");
    uint32_t v = 77;
    ASSERT_TRUE(StringToIPv4("1.2.3.256", &v));
    // The last octet is worth 256 times 2^24, which is 2^32 and vanishes in 32 bits; 1, 2 and 3
    // remain in the lower bytes.
    EXPECT_EQ(v, 0x00030201u) << "the 256 wraps out of the word";
    ASSERT_TRUE(StringToIPv4("1.300.0.0", &v));
    EXPECT_EQ(v, 1u + 300u * 256u) << "no range check: 300 spills into the next octet";
    v = 77;
    EXPECT_FALSE(StringToIPv4("1.2.3", &v));
    // Failing to find four parts leaves the caller's value alone.
    EXPECT_EQ(v, 77u);
}

// Puts the first octet in the highest byte, the reverse of the order IPv4ToString expects; values
// from here must not be handed to it unchanged.
uint32_t ip(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }

TEST(Ipv4Config, Rules) {
    struct Case {
        uint32_t address, mask, gateway;
        bool valid;
    } cases[] = {
        {ip(192, 168, 1, 10), ip(255, 255, 255, 0), ip(192, 168, 1, 1), true},
        {ip(192, 168, 1, 10), ip(255, 255, 0, 0), ip(192, 168, 1, 1), false},
        {ip(10, 1, 2, 3), ip(255, 255, 0, 0), ip(10, 1, 0, 1), true},
        {ip(192, 168, 1, 255), ip(255, 255, 255, 0), ip(192, 168, 1, 1), false},
        {ip(127, 0, 0, 1), ip(255, 0, 0, 0), ip(127, 0, 0, 2), false},
        {ip(0, 1, 2, 3), ip(255, 0, 0, 0), ip(0, 1, 2, 4), false},
        {ip(234, 1, 2, 3), ip(255, 255, 255, 0), ip(234, 1, 2, 1), false},
        {ip(172, 16, 5, 4), ip(255, 255, 0, 0), ip(172, 16, 0, 1), true},
        {ip(172, 16, 5, 4), ip(255, 255, 255, 0), ip(172, 16, 5, 1), false},
        {ip(172, 16, 5, 4), ip(255, 255, 0, 0), ip(172, 17, 0, 1), false},
        {ip(10, 1, 2, 3), ip(255, 0, 255, 0), ip(10, 1, 0, 1), false},  // not contiguous
        {ip(10, 1, 2, 3), ip(255, 255, 0, 0), ip(11, 1, 0, 1), false},
        {ip(10, 1, 0, 0), ip(255, 255, 0, 0), ip(10, 1, 0, 1), false},  // host part 0
        {ip(10, 1, 2, 3), ip(255, 255, 0, 0), ip(10, 1, 0, 0), false},  // gateway host part 0
        {ip(192, 168, 1, 10), ip(255, 255, 255, 0), ip(192, 168, 2, 1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidIPv4Config(c.address, c.mask, c.gateway), c.valid)
            << std::hex << c.address << " " << c.mask << " " << c.gateway;
    }
}

// The text has 64 digits with the highest bit first and leading zeros kept, as Python's '064b'
// writes it.
TEST(BitText, RoundTripsAgainstPython) {
    std::mt19937_64 rng(5);
    std::vector<uint64_t> values = {0, 1, ~uint64_t(0), uint64_t(1) << 63};
    for (int i = 0; i < 100; ++i) values.push_back(rng());
    std::string program = "for v in [";
    for (uint64_t v : values) program += std::to_string(v) + ",";
    program += "]:\n    print(format(v, '064b'))\n";
    std::istringstream lines(testsupport::PythonOutput(program));
    for (uint64_t v : values) {
        std::string expected;
        std::getline(lines, expected);
        char out[66];
        // The digits take places 0 to 63 and the terminator 64, so 65 must stay untouched.
        out[65] = '#';
        ASSERT_TRUE(UInt64ToBitText(v, out));
        EXPECT_EQ(out, expected);
        EXPECT_EQ(out[65], '#');
        uint64_t back = 0;
        ASSERT_TRUE(BitTextToUInt64(out, &back));
        EXPECT_EQ(back, v);
    }
    uint64_t v = 99;
    // The last character is bit 0 whatever the length, so 101 is 4 + 1 = 5.
    EXPECT_TRUE(BitTextToUInt64("101", &v));
    EXPECT_EQ(v, 5u);
    EXPECT_FALSE(BitTextToUInt64("10x", &v));
    // A bad digit resets the result to 0, unlike StringToIPv4, which keeps the old value on
    // failure.
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(BitTextToUInt64(("1" + std::string(64, '0')).c_str(), &v));
    EXPECT_EQ(v, 0u) << "position 64 sets nothing";
    EXPECT_TRUE(BitTextToUInt64("", &v));
    EXPECT_EQ(v, 0u);
}

// Bit n lives in word n / 32 at place n % 32: bit 33 is 0x2 and bit 63 is 0x80000000 of the second
// word, together 0x80000002.
TEST(BitSets, WordsAndBits) {
    uint32_t set[2] = {0, 0};
    EXPECT_TRUE(BitSet64IsEmpty(set));
    BitSet64Set(set, 0);
    BitSet64Set(set, 33);
    BitSet64Set(set, 63);
    EXPECT_EQ(set[0], 1u);
    EXPECT_EQ(set[1], 0x80000002u);
    EXPECT_TRUE(BitSet64Test(set, 33));
    EXPECT_FALSE(BitSet64Test(set, 1));
    EXPECT_FALSE(BitSet64IsEmpty(set));
    BitSet64Clear(set, 33);
    BitSet64Clear(set, 63);
    BitSet64Clear(set, 0);
    EXPECT_TRUE(BitSet64IsEmpty(set));

    uint32_t value = 0;
    // Set and clear return the new value. The bit number is taken modulo 32, so 35 sets 1 << 3 =
    // 8.
    EXPECT_EQ(Bit32Set(&value, 35), 8u) << "bit 35 is bit 3";
    EXPECT_TRUE(Bit32Test(value, 3));
    EXPECT_EQ(Bit32Set(&value, 31), 0x80000008u);
    EXPECT_EQ(Bit32Clear(&value, 3), 0x80000000u);
    EXPECT_FALSE(Bit32Test(value, 3));

    // None of the lowest four bits of 0x10 is set, and the answer is 4. In 0x6 bits 1 and 2 are
    // set and the lower one counts; the high bits of 0xF1 do not matter.
    EXPECT_EQ(LowestBitOf4(0x10), 4);
    EXPECT_EQ(LowestBitOf4(0x6), 1);
    EXPECT_EQ(LowestBitOf4(0x8), 3);
    EXPECT_EQ(LowestBitOf4(0xF1), 0);
}

TEST(Base64Encode, MatchesPython) {
    std::mt19937 rng(8);
    // These lengths cover each remainder modulo 3, and with it each amount of '=' padding, before
    // the random blocks of 0 to 39 bytes.
    std::vector<std::string> blocks = {"abcd", "", "a", "ab", "abc"};
    for (int i = 0; i < 60; ++i) {
        std::string b(rng() % 40, '\0');
        for (auto& c : b) c = static_cast<char>(rng());
        blocks.push_back(b);
    }
    std::string program = "import base64\nfor h in [";
    for (const auto& b : blocks) program += "'" + kyr::hexEncode(b) + "',";
    program += "]:\n    print(base64.b64encode(bytes.fromhex(h)).decode())\n";
    std::istringstream lines(testsupport::PythonOutput(program));
    for (const auto& b : blocks) {
        std::string expected;
        std::getline(lines, expected);
        // Four characters for each full group of three, up to four for a remainder, one terminator
        // and one byte to spare. Four bytes get 4 + 6 = 10 here and use 9 of them.
        std::vector<char> out(b.size() / 3 * 4 + 5 + 1, '#');
        const int32_t n =
            Base64Encode(out.data(), reinterpret_cast<const uint8_t*>(b.data()), static_cast<int32_t>(b.size()));
        // The returned count leaves out the terminator.
        EXPECT_EQ(n, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(std::string(out.data()), expected);
    }
}

}  // namespace
