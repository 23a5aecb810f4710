// The bit level: the bit reader and its Exp-Golomb codes, start codes,
// emulation prevention and NAL unit headers.
#include "hevc/BitReader.h"
#include "hevc/NalUnit.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bytes from a string of '0' and '1' (spaces ignored), zero-padded to whole bytes.
std::vector<uint8_t> bitsOf(const std::string& text) {
    std::vector<uint8_t> bytes;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) bytes.push_back(0);
        // Bits fill each byte from the top: "010" sets bit 1, so 0x80 >> 1 gives the byte 0x40.
        if (c == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return bytes;
}

std::string zeros(int n) { return std::string(static_cast<size_t>(n), '0'); }
std::string ones(int n) { return std::string(static_cast<size_t>(n), '1'); }

struct CodeCase {
    const char* name;
    std::string bits;
    bool signedCode;
    // Wide enough for both ranges; the test casts it back to the type the reader returns.
    int64_t value;     // as uint32_t for ue, int32_t for se
    int64_t bitsLeft;  // afterwards, against the padded length
};

TEST(HevcBitReader, ExpGolombCodesAndTheirEnds) {
    // With k leading zeros, ue is 2^k - 1 plus the k bits behind the 1: "0001000" gives 7 + 0 and
    // uses 7 of 8 bits. se maps odd codes to (code + 1) / 2 and even ones to -code / 2. At 32
    // leading zeros the reader gives up with the invalid value, having used just those 32 bits.
    // Bits past the end read as zero, so an empty payload ends at -32, and "00000001" needs 15
    // bits and ends at -7.
    const CodeCase cases[] = {
        {"ue 0", "1", false, 0, 7},
        {"ue 1", "010", false, 1, 5},
        {"ue 2", "011", false, 2, 5},
        {"ue 7", "0001000", false, 7, 1},
        {"ue with 31 leading zeros, all ones", zeros(31) + "1" + ones(31), false, 0xFFFFFFFEll, 1},
        {"ue with 32 leading zeros", zeros(32) + "1" + ones(8), false, UE_INVALID, 16},
        {"ue running past the end", "00000001", false, UE_INVALID, -7},
        {"ue of an empty payload", "", false, UE_INVALID, -32},
        {"se 0", "1", true, 0, 7},
        {"se +1", "010", true, 1, 5},
        {"se -1", "011", true, -1, 5},
        {"se +2", "00100", true, 2, 3},
        {"se -2", "00101", true, -2, 3},
        {"se with 31 leading zeros, largest positive", zeros(31) + "1" + ones(30) + "0", true, 0x7FFFFFFFll, 1},
        {"se with 31 leading zeros, all ones", zeros(31) + "1" + ones(31), true, -0x7FFFFFFFll, 1},
        {"se with 32 leading zeros", zeros(32) + "1", true, SE_INVALID, 8},
        {"se running past the end", "00000001", true, SE_INVALID, -7},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = bitsOf(c.bits);
        BitReader br;
        InitBitReader(&br, data.data(), static_cast<int32_t>(data.size()), 0);
        if (c.signedCode)
            EXPECT_EQ(ReadSe(&br), static_cast<int32_t>(c.value));
        else
            EXPECT_EQ(ReadUe(&br), static_cast<uint32_t>(c.value));
        EXPECT_EQ(BitsLeft(&br), c.bitsLeft);
    }
}

TEST(HevcBitReader, FixedWidthReadsAlignmentAndZerosPastTheEnd) {
    const std::vector<uint8_t> data = {0xA5, 0x0F, 0xF0, 0x12, 0x34};
    BitReader br;
    // The last argument is only stored, as the next check shows; the bit count comes from the 5
    // bytes, 40 bits.
    InitBitReader(&br, data.data(), 5, 9);
    EXPECT_EQ(br.iUnitLenPlus4, 9);
    EXPECT_EQ(ReadBits(&br, 0), 0u);
    EXPECT_EQ(BitsLeft(&br), 40);
    // Peeking does not move the reader: the ReadBit that follows still gets the first bit of 0xA,
    // binary 1010, and the next three bits are 010, which is 2.
    EXPECT_EQ(PeekBits(&br, 4), 0xAu);
    EXPECT_EQ(ReadBit(&br), 1u);
    EXPECT_EQ(ReadBits(&br, 3), 2u);
    EXPECT_FALSE(IsByteAligned(&br));
    AlignBits(&br);
    EXPECT_EQ(BitsLeft(&br), 32);
    // Aligning twice is harmless: at a byte boundary nothing is skipped.
    AlignBits(&br);
    EXPECT_EQ(BitsLeft(&br), 32);
    EXPECT_EQ(ReadBits(&br, 32), 0x0FF01234u);
    // Past the end: zero bits, and the count goes negative.
    EXPECT_EQ(ReadBits(&br, 32), 0u);
    EXPECT_EQ(BitsLeft(&br), -32);
    // Skipping past the end keeps counting, from -32 to -40, so a caller can detect the overrun
    // from the sign.
    SkipBits(&br, 8);
    EXPECT_EQ(BitsLeft(&br), -40);
}

TEST(HevcBitReader, MoreRbspDataStopsAtTheStopBitWhateverFollowsIt) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int read;
        bool more;
    } cases[] = {
        {"a bit before the stop bit", {0xC0}, 0, true},
        {"at the stop bit", {0xC0}, 1, false},
        {"trailing zero bytes behind the stop bit", {0xC0, 0x00, 0x00}, 1, false},
        {"a byte of data before it", {0xFF, 0x80}, 7, true},
        {"all read", {0xFF, 0x80}, 9, false},
        {"no stop bit at all", {0x00, 0x00}, 0, false},
        {"read past the end", {0x80}, 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitReader br;
        InitBitReader(&br, c.data.data(), static_cast<int32_t>(c.data.size()), 0);
        // The stop bit is the last 1 in the data. In 0xFF 0x80 it is bit 8, counted from 0: after
        // 7 bits one data bit is left in front of it, after 9 the reader is already behind it.
        SkipBits(&br, c.read);
        EXPECT_EQ(MoreRbspData(&br), c.more);
    }
}

TEST(HevcBitReader, CeilLog2) {
    // The result is the smallest n with 2^n at least the value, so 256 gives 8 and 257 gives 9; 0
    // gives 0 like 1. Values above 2^31 need 32, which a 32-bit shift cannot reach.
    const std::pair<uint32_t, int> cases[] = {{0, 0},   {1, 0},   {2, 1},         {3, 2},          {4, 2},
                                              {5, 3},   {255, 8}, {256, 8},       {257, 9},        {65536, 16},
                                              {65537, 17}, {0x80000000u, 31}, {0x80000001u, 32}, {0xFFFFFFFFu, 32}};
    for (const auto& c : cases) EXPECT_EQ(CeilLog2(c.first), c.second) << c.first;
}

TEST(HevcStartCodes, FirstCodeAndItsLength) {
    // The position is where the code begins. A zero right before 00 00 01 belongs to the code and
    // makes it four bytes long, but zeros further ahead do not: 00 00 00 00 01 is found at 1 with
    // length 4.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool found;
        int64_t position;
        int32_t length;
    } cases[] = {
        {"three-byte code", {0, 0, 1, 0x40}, true, 0, 3},
        {"four-byte code", {0, 0, 0, 1, 0x40}, true, 0, 4},
        {"three-byte code in the last three bytes", {7, 7, 0, 0, 1}, true, 2, 3},
        {"zeros before a four-byte code", {0, 0, 0, 0, 1}, true, 1, 4},
        {"behind a false start", {0, 0, 2, 0, 0, 1}, true, 3, 3},
        {"00 00 00 at the end", {5, 0, 0, 0}, false, 0, 0},
        {"two bytes", {0, 1}, false, 0, 0},
        {"nothing", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t position = -1;
        int32_t length = -1;
        EXPECT_EQ(FindStartCode(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), &position, &length), c.found);
        // Without a code only the return value counts; position and length are not compared.
        if (c.found) {
            EXPECT_EQ(position, c.position);
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(HevcEmulationPrevention, Drops03OnlyAfterExactlyTwoZerosAndWorksInPlace) {
    // Dropping an 03 restarts the count of zeros. That is why 00 00 03 00 00 03 loses both
    // escapes, while in 00 00 03 03 the second one stays.
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;  // behind the 2-byte header
        std::vector<uint8_t> rbsp;
    } cases[] = {
        {"00 00 03 01", {0, 0, 3, 1}, {0, 0, 1}},
        {"two escapes in a row", {0, 0, 3, 0, 0, 3, 0}, {0, 0, 0, 0, 0}},
        {"03 after three zeros stays", {0, 0, 0, 3, 5}, {0, 0, 0, 3, 5}},
        {"a second 03 stays", {0, 0, 3, 3}, {0, 0, 3}},
        {"03 after one zero stays", {0, 3, 0, 3}, {0, 3, 0, 3}},
        {"escape as the last byte", {1, 0, 0, 3}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> unit = {0x40, 0x01};
        unit.insert(unit.end(), c.payload.begin(), c.payload.end());
        std::vector<uint8_t> copy(unit.size());
        // The input includes the 2-byte header but the output does not, so n counts payload bytes
        // only.
        const int32_t n = RemoveEmulationPrevention(unit.data(), static_cast<int32_t>(unit.size()), copy.data());
        EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.begin() + n), c.rbsp);
        // The output starts on the first payload byte, which works because it never gets ahead of
        // the input. This run overwrites unit, so it has to follow the one that copies.
        const int32_t inPlace = RemoveEmulationPrevention(unit.data(), static_cast<int32_t>(unit.size()), unit.data() + 2);
        EXPECT_EQ(std::vector<uint8_t>(unit.begin() + 2, unit.begin() + 2 + inPlace), c.rbsp);
    }
}

TEST(HevcNalHeader, FieldsWarningsAndTheOneError) {
    // The header is 1 forbidden bit, 6 bits of type, 6 of layer and 3 of temporal id plus 1. For
    // 0x26 0x02 that is type 0x26 >> 1 = 19, layer 0 and temporal id 2 - 1 = 1. Oddities only warn
    // and still return 0; a temporal id field of 0 or a unit shorter than the header is an error.
    struct Case {
        const char* name;
        std::vector<uint8_t> unit;
        int32_t result;
        int type, layer, tid;
        const char* warning;  // "" for none
    } cases[] = {
        {"SPS", {0x42, 0x01}, 0, 33, 0, 0, ""},
        {"TRAIL_R of sub-layer 2", {0x02, 0x03}, 0, 1, 0, 2, ""},
        {"forbidden bit", {0xC2, 0x01}, 0, 33, 0, 0, "forbidden_zero_bit is 1"},
        {"layer 2", {0x02, 0x11}, 0, 1, 2, 0, "nuh_layer_id is 2"},
        {"IDR of sub-layer 1", {0x26, 0x02}, 0, 19, 0, 1, "BLA_W_LP~RSV_IRAP_VCL23"},
        {"TSA_R of sub-layer 0", {0x06, 0x01}, 0, 3, 0, 0, "TSA_R~STSA_N"},
        {"VPS of sub-layer 1", {0x40, 0x02}, 0, 32, 0, 1, "VPS_NUT or SPS_NUT or EOS_NUT or EOB_NUT"},
        {"temporal id plus 1 of 0", {0x02, 0x00}, IH265D_ERR_NAL_HEADER, 1, 0, -1, ""},
        {"one byte", {0x40}, IH265D_ERR_NAL_HEADER, -1, -1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case keeps the messages of one case out of the next.
        hevctest::Decoder decoder(hevctest::DefaultParams(64, 64));
        ASSERT_EQ(decoder.createResult(), 0);
        DecObj* dec = DecoderInstance(decoder.handle());
        EXPECT_EQ(DecodeNalHeader(dec, c.unit.data(), static_cast<int32_t>(c.unit.size())), c.result);
        if (c.result == 0) {
            EXPECT_EQ(dec->stNal.iNalUnitType, c.type);
            EXPECT_EQ(dec->stNal.iLayerId, c.layer);
            EXPECT_EQ(dec->stNal.iTemporalId, c.tid);
        }
        const auto& state = decoder.state();
        // Three outcomes: a warning is logged at level 1, an ordinary header logs nothing at all,
        // and an error leaves a level 0 message as the last one.
        if (c.warning[0]) {
            EXPECT_TRUE(state.sawAtLevel(1, c.warning)) << state.allMessages();
        } else if (c.result == 0) {
            EXPECT_TRUE(state.messages.empty()) << state.allMessages();
        } else {
            ASSERT_FALSE(state.messages.empty());
            EXPECT_EQ(state.messages.back().first, 0);
        }
    }
}

}  // namespace
