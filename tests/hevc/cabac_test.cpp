// The arithmetic decoder against a bit-by-bit model written from the
// standard's decoding process (9-bit ivlOffset, one bit read per
// renormalisation step): the same bins, the same context states and the
// same restart positions on random bytes with random mixes of calls.
#include "hevc/BitReader.h"
#include "hevc/Cabac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// rangeTabLps and transIdxLps of the standard.
const uint8_t kLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};
// Next p after a less probable bin, indexed by the current one: 62 drops to 38, while 0 stays at
// 0, where decision() flips mps instead. Entry 63 is never used here, because p starts at 62 or
// less and the other branch stops at 62.
const uint8_t kTransLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                               13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                               24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                               33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

struct Model {
    const std::vector<uint8_t>* data;
    // Keeps counting past the end of the data, where bit() supplies zeros, so positions stay
    // comparable after the last byte.
    int64_t pos = 0;  // bits read
    uint32_t range = 0, offset = 0;

    uint32_t bit() {
        const int64_t byte = pos >> 3;
        // Bits come highest first: pos 10 is byte 1 shifted right by 5, its third bit from the
        // top.
        const uint32_t b = byte < static_cast<int64_t>(data->size()) ? ((*data)[byte] >> (7 - (pos & 7))) & 1 : 0;
        ++pos;
        return b;
    }
    void start(int64_t bytePos) {
        pos = bytePos * 8;
        range = 510;
        offset = 0;
        // Nine bits are taken up front, so consumedEnd() right after a start is already bytePos +
        // 2.
        for (int i = 0; i < 9; ++i) offset = (offset << 1) | bit();
    }
    // Brings range back to 256 or more, one bit read for each doubling. A range of 6 takes six
    // steps to reach 384.
    void renorm() {
        while (range < 256) {
            range <<= 1;
            offset = (offset << 1) | bit();
        }
    }
    int decision(uint8_t* state) {
        int p = *state >> 1, mps = *state & 1;
        // After renormalisation range lies in 256..510, so range >> 6 is 4..7 and the mask turns
        // it into column 0..3. With p 0 and range 510 the column is 3, lps is 240 and 270 remains
        // for the more probable bin.
        const uint32_t lps = kLps[p][(range >> 6) & 3];
        range -= lps;
        int bin;
        if (offset >= range) {
            bin = !mps;
            offset -= range;
            range = lps;
            // The flip must test p before the table replaces it: p 1 also moves to 0, but keeps
            // its mps.
            if (p == 0) mps = 1 - mps;
            p = kTransLps[p];
        } else {
            bin = mps;
            if (p < 62) ++p;
        }
        *state = static_cast<uint8_t>(p * 2 + mps);
        renorm();
        return bin;
    }
    // Range is left alone and no renormalisation is needed: with offset below range, twice the
    // offset plus a bit is below twice the range, so one subtraction restores the order.
    int bypass() {
        offset = (offset << 1) | bit();
        if (offset >= range) {
            offset -= range;
            return 1;
        }
        return 0;
    }
    int terminate() {
        range -= 2;
        // A 1 returns without renormalising, so pos still marks the last bit read and
        // consumedEnd() gives the place to restart from. After a 0, range is at least 254 and
        // renorm() reads at most one bit.
        if (offset >= range) return 1;
        renorm();
        return 0;
    }
    // The byte behind the last bit read.
    int64_t consumedEnd() const { return (pos + 7) >> 3; }
};

TEST(HevcCabac, TheEngineDecodesWhatTheBitByBitModelDecodes) {
    std::mt19937 random(7);
    int restartsByMarker[3] = {};  // marker in bit 0, in bits 1..8, above
    for (int run = 0; run < 400; ++run) {
        SCOPED_TRACE(run);
        // A leading byte holds the alignment bit the engine skips; the slack
        // behind the segment reads as zeros, as in the stream buffers.
        const size_t length = 8 + random() % 300;
        std::vector<uint8_t> data(1 + length + 16, 0);
        data[0] = 0x80;
        // Varies the share of zero bits: 0 gives uniform bytes, 1 sets a bit with a chance of one
        // in four, and 2 and 3 give bytes of 0 to 2 only.
        const int density = static_cast<int>(random() % 4);
        for (size_t i = 1; i <= length; ++i)
            data[i] = static_cast<uint8_t>(density == 0 ? random() : density == 1 ? (random() & random()) : random() % 3);
        BitReader br;
        InitBitReader(&br, data.data(), static_cast<int32_t>(1 + length), 0);
        CabacState engine{};
        InitCabacDecoder(&br, &engine);
        Model model{&data};
        model.start(1);
        uint8_t states[8], modelStates[8];
        // Values 0..124 keep p within 0..62. Both sides start from equal copies, which are then
        // updated separately.
        for (int i = 0; i < 8; ++i) states[i] = modelStates[i] = static_cast<uint8_t>(random() % 125);
        // Ends the run once the model has read into the segment's last byte, or after 2000 calls.
        for (int call = 0; call < 2000 && model.consumedEnd() < static_cast<int64_t>(1 + length); ++call) {
            const int what = static_cast<int>(random() % 16);
            if (what < 9) {
                const int k = static_cast<int>(random() % 8);
                ASSERT_EQ(DecodeDecision(&engine, &states[k]), model.decision(&modelStates[k])) << call;
                ASSERT_EQ(states[k], modelStates[k]);
            } else if (what < 12) {
                ASSERT_EQ(DecodeBypass(&engine), model.bypass()) << call;
            } else if (what < 14) {
                // Covers the whole width of the result: 0 bits must give 0, and 32 bits fill the
                // uint32_t.
                const int n = static_cast<int>(random() % 33);
                uint32_t expected = 0;
                for (int i = 0; i < n; ++i) expected = (expected << 1) | static_cast<uint32_t>(model.bypass());
                ASSERT_EQ(DecodeBypassBits(&engine, n), expected) << call;
            } else {
                const int bin = DecodeTerminate(&engine);
                ASSERT_EQ(bin, model.terminate()) << call;
                if (!bin) continue;
                // A substream or PCM samples begin at the byte behind the
                // last bit read; restarts there (with some bytes skipped).
                const int64_t end = model.consumedEnd();
                // Compared before the resync, which moves the engine to its new position.
                ASSERT_EQ(CabacConsumedEnd(&engine) - data.data(), end);
                // Classes go by the lowest set bit of iOffset: bit 0 is tested first, so the 0x1FF
                // mask only finds bits 1..8 in the second test.
                restartsByMarker[(engine.iOffset & 1) ? 0 : (engine.iOffset & 0x1FF) ? 1 : 2]++;
                const int32_t skip = static_cast<int32_t>(random() % 4);
                const uint8_t* restart = nullptr;
                // The pointer handed back is the end before the skipped bytes, or null when end +
                // skip lies beyond the segment. With length 8 the segment ends at 9: from end 8, a
                // skip of 1 is accepted and a skip of 2 is not.
                ResyncCabacDecoder(&engine, &restart, skip);
                if (end + skip > static_cast<int64_t>(1 + length)) {
                    EXPECT_EQ(restart, nullptr);
                    break;
                }
                ASSERT_EQ(restart - data.data(), end);
                model.start(end + skip);
            }
        }
        // However far a segment is read past its end, the engine stays
        // within the buffer's slack.
        EXPECT_LE(engine.pCur - data.data(), static_cast<int64_t>(1 + length + 4));
    }
    // Without this, a change of seed or data could leave one marker position untested while the
    // runs still pass.
    for (int m = 0; m < 3; ++m) EXPECT_GT(restartsByMarker[m], 0) << "no restart with the marker in class " << m;
}

TEST(HevcCabac, ContextsStartFromTheSliceQpClippedToItsRange) {
    struct Case {
        int32_t qp, same;
    };
    // Pairs a QP outside 0..51 with the nearest limit; the context bytes of both must match for
    // all three init types.
    for (const Case& c : {Case{-5, 0}, Case{60, 51}, Case{-12, 0}, Case{52, 51}}) {
        for (int32_t type = 0; type < 3; ++type) {
            CabacState a{}, b{};
            InitCabacContexts(&a, type, c.qp);
            InitCabacContexts(&b, type, c.same);
            EXPECT_EQ(std::memcmp(a.aucContexts, b.aucContexts, CABAC_CONTEXTS), 0) << c.qp << " " << type;
        }
    }
    // Every state is a context byte of pStateIdx 0..62.
    for (int32_t qp = 0; qp <= 51; ++qp)
        for (int32_t type = 0; type < 3; ++type) {
            CabacState s{};
            InitCabacContexts(&s, type, qp);
            // 125 is 62 * 2 + 1, the highest pStateIdx with its mps bit set.
            for (uint8_t v : s.aucContexts) EXPECT_LE(v, 125);
        }
    // The init types of slices, with and without cabac_init_flag.
    EXPECT_EQ(CabacInitType(2, 0), 0);
    // The flag swaps the types of the two inter slice types: slice type 1 goes from 1 to 2, and
    // slice type 0 from 2 to 1.
    EXPECT_EQ(CabacInitType(1, 0), 1);
    EXPECT_EQ(CabacInitType(1, 1), 2);
    EXPECT_EQ(CabacInitType(0, 0), 2);
    EXPECT_EQ(CabacInitType(0, 1), 1);
}

}  // namespace
