/*
 * Checks the conversions between dotted IPv4 text and a 32-bit value, and the comparison of the
 * leading parts of two addresses. The value keeps the four address bytes in memory in the order of
 * the text, so as a number it looks reversed on a little-endian machine. Tables fix the accepted
 * forms and the failures, and random values go through both directions with Python's socket module
 * as the reference.
 */
#include "common/net/ipv4text.h"

#include "platform/win/winsock.h"
#include "tests/support/command.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(Ipv4Text, ParseTable) {
    struct Case {
        const char* text;
        int family;
        int64_t expected;
    } cases[] = {
        {"192.168.1.1", AF_INET, 0x0101A8C0},  // bytes C0 A8 01 01 in memory
        {"0.0.0.0", AF_INET, 0},
        {"255.255.255.255", AF_INET, 0xFFFFFFFFLL},
        {"10.0.0.1", AF_INET, 0x0100000A},
        {"192.168.1", AF_INET, -1},
        {"192.168.1.256", AF_INET, -1},
        {"a.b.c.d", AF_INET, -1},
        {"", AF_INET, -1},
        {nullptr, AF_INET, -1},
        {"192.168.1.1", AF_INET6, -1},
        {"::1", AF_INET6, -1},
        {"192.168.1.1", 0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(kyr::parseIpv4(c.text, c.family), c.expected) << (c.text ? c.text : "(null)");

    // Comparing memory rather than numbers fixes the byte order that socket structures expect.
    int64_t v = kyr::parseIpv4("192.168.1.1", AF_INET);
    uint32_t stored = static_cast<uint32_t>(v);
    const uint8_t expected[4] = {0xC0, 0xA8, 0x01, 0x01};
    EXPECT_EQ(std::memcmp(&stored, expected, 4), 0);
}

// Only AF_INET has a text; an IPv6 address does not fit the 32 bits given,
// so nothing beyond them is read.
TEST(Ipv4Text, OnlyIpv4Formats) {
    EXPECT_EQ(kyr::ipv4ToString(0x0101A8C0u, AF_INET), "192.168.1.1");
    EXPECT_EQ(kyr::ipv4ToString(0, AF_INET), "0.0.0.0");
    EXPECT_EQ(kyr::ipv4ToString(0x0101A8C0u, AF_INET6), "");
    EXPECT_EQ(kyr::ipv4ToString(0x0101A8C0u, 0), "");
    EXPECT_EQ(kyr::ipv4ToString(0x0101A8C0u, 99), "");
}

// socket.inet_ntoa of the four memory bytes is the text.
TEST(Ipv4Text, AgreesWithPython) {
    std::mt19937 rng(7);
    std::vector<uint32_t> values = {0, 0xFFFFFFFFu, 0x7F000001u};
    for (int i = 0; i < 40; ++i) values.push_back(rng());
    // The '=' in the pack format means native byte order, so Python sees the same four bytes as
    // the uint32_t here.
    std::vector<std::string> args = {"-c",
                                     "import socket, struct, sys\nfor a in sys.argv[1:]: "
                                     "print(socket.inet_ntoa(struct.pack('=I', int(a))))"};
    for (uint32_t v : values) args.push_back(std::to_string(v));
    int rc = 0;
    const std::string out = testsupport::RunPython(args, &rc);
    ASSERT_EQ(rc, 0);
    std::istringstream lines(out);
    // The output has one line per argument, in the same order.
    for (uint32_t v : values) {
        std::string text;
        ASSERT_TRUE(std::getline(lines, text));
        EXPECT_EQ(kyr::ipv4ToString(v, AF_INET), text);
        EXPECT_EQ(kyr::parseIpv4(text.c_str(), AF_INET), static_cast<int64_t>(v));
    }
}

TEST(Ipv4Text, SamePrefixTable) {
    struct Case {
        const char* a;
        const char* b;
        // Counts whole dotted parts from the left. Zero parts match for any two texts, five can
        // never match, and a null text gives false even for zero parts.
        int parts;
        bool expected;
    } cases[] = {
        {"192.168.1.10", "192.168.1.20", 3, true},
        {"192.168.1.10", "192.168.1.20", 4, false},
        {"192.168.1.10", "192.168.1.10", 4, true},   // the part after the last dot counts
        {"192.168.1.10", "192.168.1.1", 4, false},
        {"192.168.1.10", "192.168.2.10", 3, false},
        {"192.168.1.10", "192.168.2.10", 2, true},
        {"10.0.0.1", "100.0.0.1", 1, false},         // "10" is no prefix of "100"
        {"1.2.3.4", "1.2.3.4", 5, false},
        {"1.2.3.4", "5.6.7.8", 0, true},
        {nullptr, "1.2.3.4", 1, false},
        {"1.2.3.4", nullptr, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kyr::sameIpv4Prefix(c.a, c.b, c.parts), c.expected)
            << (c.a ? c.a : "(null)") << " " << (c.b ? c.b : "(null)") << " " << c.parts;
}

}  // namespace
