// The H.265 unit scanner: an x265 stream cut unit by unit, and a table of
// hand-made byte strings for the rules one at a time.
#include "player/Common/avcodec/H265Scan.h"
#include "tests/player/Common/avcodec/mediastreams.h"

#include <gtest/gtest.h>

namespace {

using mediatest::Bytes;

// Offsets of the three-byte start codes of the units of `types` (NAL unit
// types), in stream order.
std::vector<unsigned> StartsOf(const Bytes& s, std::initializer_list<int> types) {
    std::vector<unsigned> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            const int type = (s[i + 3] >> 1) & 0x3F;
            for (int t : types)
                if (t == type) starts.push_back(static_cast<unsigned>(i));
        }
    }
    return starts;
}

// VPS, SPS, PPS and two pictures of one slice each, scanned again from each
// end found: the units end at the SPS, at the PPS, at the first picture's
// slice and at the second's; the last scan finds nothing and ends at the end.
TEST(H265Scan, CutsAnX265StreamUnitByUnit) {
    testsupport::TempDir dir("velaro-h265scan");
    const mediatest::Stream stream = mediatest::MakeStream(dir, "HEVC", 160, 120, 2, 25);
    const Bytes data = testsupport::ReadFileBytes(stream.file);
    ASSERT_FALSE(data.empty());
    const std::vector<unsigned> sps = StartsOf(data, {33});
    const std::vector<unsigned> pps = StartsOf(data, {34});
    std::vector<unsigned> slices;
    for (int t = 0; t <= 31; ++t)
        for (unsigned at : StartsOf(data, {t})) slices.push_back(at);
    std::sort(slices.begin(), slices.end());
    ASSERT_EQ(sps.size(), 1u);
    ASSERT_EQ(pps.size(), 1u);
    ASSERT_EQ(slices.size(), 2u);

    const std::vector<unsigned> expected = {sps[0], pps[0], slices[0], slices[1]};
    unsigned at = 0;
    for (unsigned want : expected) {
        unsigned end = 99;
        ASSERT_EQ(FindFirstH265Picture(data.data() + at, static_cast<unsigned>(data.size()) - at, &end), 0);
        at += end;
        EXPECT_EQ(at, want);
    }
    unsigned end = 99;
    EXPECT_EQ(FindFirstH265Picture(data.data() + at, static_cast<unsigned>(data.size()) - at, &end), -1);
    EXPECT_EQ(end, data.size() - at);
}

TEST(H265Scan, Rules) {
    // NAL headers (first byte): VPS 0x40, SPS 0x42, PPS 0x44, IDR 0x26,
    // TRAIL_R 0x02, AUD 0x46, prefix SEI 0x4E; second byte 0x01. A slice's
    // third byte starts with first_slice_segment_in_pic_flag.
    const Bytes sc = {0, 0, 1};
    auto unit = [&](std::initializer_list<uint8_t> body) {
        Bytes u = sc;
        u.insert(u.end(), body);
        return u;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Bytes vps = unit({0x40, 0x01, 0x0C, 0x11}), sps = unit({0x42, 0x01, 0x01, 0x22});
    const Bytes pps = unit({0x44, 0x01, 0xC1, 0x33}), aud = unit({0x46, 0x01, 0x50});
    const Bytes idr = unit({0x26, 0x01, 0xAF, 0x44}), first = unit({0x02, 0x01, 0xD0, 0x55});
    const Bytes second = unit({0x02, 0x01, 0x40, 0x66});  // a later slice segment of the same picture
    const struct {
        const char* what;
        Bytes data;
        int result;
        size_t end;
    } cases[] = {
        {"four bytes", Bytes{0, 0, 1, 0x40}, -1, 0},
        {"one parameter set", join({vps, Bytes(4, 0x77)}), -1, 11},
        {"two parameter sets", join({vps, sps}), 0, 7},
        {"four-byte start code keeps its zero with the unit before", join({vps, Bytes{0}, sps}), 0, 8},
        {"slice then the next picture", join({idr, first}), 0, 7},
        {"a second segment of the same picture", join({idr, second}), -1, 14},
        {"parameter sets after a slice belong to it", join({idr, vps, sps, pps, first}), 0, 7 + 3 * 7},
        {"other units are passed over", join({aud, vps, aud, sps}), 0, 6 + 7 + 6},
        {"parameter set then a slice", join({pps, idr}), 0, 7},
        {"flag byte beyond the data", join({idr, Bytes{0, 0, 1, 0x02, 0x01}}), -1, 12},
        {"layer bit and forbidden bit ignored", join({idr, Bytes{0, 0, 1, 0x83, 0x01, 0x80}}), 0, 7},
    };
    for (const auto& c : cases) {
        unsigned end = 12345;
        EXPECT_EQ(FindFirstH265Picture(c.data.data(), static_cast<unsigned>(c.data.size()), &end), c.result) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
    unsigned end = 7;
    EXPECT_EQ(FindFirstH265Picture(nullptr, 100, &end), -1);
    EXPECT_EQ(end, 0u);
}

}  // namespace
