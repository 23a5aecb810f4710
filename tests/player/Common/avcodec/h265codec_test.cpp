// The H.265 wrapper around our decoder: what it asks the decoder for, the
// calls that must give no picture, and the pictures of x265 streams (rows
// of tests/tools/hevcstreams.py) fed access unit by access unit as the
// pipeline feeds them: each YUY2 picture taken back to 4:2:0 has the MD5
// ffmpeg's framemd5 gives the same picture.
#include "player/Common/avcodec/Vanta_VideoCodecH265.h"
#include "tests/hevc/support/harness.h"
#include "tests/player/Common/avcodec/mediastreams.h"
#include "tests/support/md5.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using mediatest::Bytes;

class InspectableH265 : public CVanta_VideoCodecH265 {
public:
    const IH265D_InitParam& InitParam() const { return m_stInitParam; }
    bool HasDecoder() const { return m_hDecoder != nullptr; }
    // The instance decBegin made, made again with another sample width.
    bool RecreateWithBitDepth(int32_t bitDepth) {
        IH265D_Destroy(m_hDecoder);
        m_hDecoder = nullptr;
        m_stInitParam.iBitDepth = bitDepth;
        return IH265D_Create(&m_hDecoder, &m_stInitParam) == IH265D_OK;
    }
};

void Begin(CVanta_VideoCodecH265& codec, int width, int height) {
    const BITMAPINFOHEADER in = mediatest::StreamFormat(width, height);
    BITMAPINFOHEADER out{};
    ASSERT_EQ(codec.decGetFormat(&in, &out), 0);
    ASSERT_EQ(codec.decBegin(&in, &out), 0);
}

std::string Md5Of420(const Bytes& yuy2, int width, int height) {
    const Bytes planar = mediatest::Yuy2To420(yuy2, width, height);
    testsupport::Md5 md5;
    md5.update(planar.data(), planar.size());
    return md5.hex();
}

// A stream row with its access units and ffmpeg's pictures; the test is
// skipped where the row cannot be made.
struct Row {
    std::string skip;
    std::vector<Bytes> units;
    std::vector<std::string> md5s;
};
Row RowOf(const std::string& name) {
    Row r;
    const hevctest::RowFacts facts = hevctest::StreamFacts(name, &r.skip);
    if (facts.path.empty()) return r;
    const Bytes stream = testsupport::ReadFileBytes(facts.path);
    r.units = hevctest::SplitAccessUnits(stream, facts.units);
    r.md5s = hevctest::FfmpegFrameMd5s(facts.path);
    EXPECT_FALSE(r.md5s.empty()) << "ffmpeg decodes " << name;
    return r;
}

#define ROW_OR_SKIP(var, name)                    \
    const Row var = RowOf(name);                  \
    if (!var.skip.empty()) GTEST_SKIP() << var.skip

TEST(H265Codec, CreateParameters) {
    InspectableH265 codec;
    const BITMAPINFOHEADER in = mediatest::StreamFormat(1920, 1080);
    BITMAPINFOHEADER out{};
    ASSERT_EQ(codec.decGetFormat(&in, &out), 0);
    ASSERT_EQ(codec.decBegin(&in, &out), 0);
    ASSERT_TRUE(codec.HasDecoder());
    const IH265D_InitParam& p = codec.InitParam();
    EXPECT_EQ(p.uiUserData, 0u);
    EXPECT_EQ(p.iMaxWidth, 1920);
    EXPECT_EQ(p.iMaxHeight, 1080);
    EXPECT_EQ(p.iMaxRefNum, 2);
    EXPECT_EQ(p.iMaxVPSNum, 16);
    EXPECT_EQ(p.iMaxSPSNum, 16);
    EXPECT_EQ(p.iMaxPPSNum, 64);
    EXPECT_EQ(p.iBitDepth, 8);  // 8-bit planes for the 8-bit converters
    EXPECT_EQ(p.iMultiLayer, 0);
    EXPECT_EQ(p.eThreadType, IH265D_ROW_THREADS);
    EXPECT_EQ(p.eOutputOrder, IH265D_DECODE_ORDER);
    EXPECT_TRUE(p.MallocFxn && p.FreeFxn && p.LogFxn);
    // decGetFormat clears the record for the next decBegin.
    codec.decGetFormat(&in, &out);
    EXPECT_EQ(codec.InitParam().iMaxRefNum, 0);
    EXPECT_EQ(codec.decEnd(), 0);
    EXPECT_FALSE(codec.HasDecoder());
    EXPECT_EQ(codec.decEnd(), 0);
}

// No decoder (a size the decoder refuses), a flush with nothing waiting,
// and data that makes no picture: result 1, nothing written, the picture
// length reported every time.
TEST(H265Codec, CallsThatGiveNoPicture) {
    InspectableH265 codec;
    BITMAPINFOHEADER in = mediatest::StreamFormat(7, 7), out{};
    codec.decGetFormat(&in, &out);
    EXPECT_EQ(codec.decBegin(&in, &out), 1);
    EXPECT_FALSE(codec.HasDecoder());
    BITMAPINFOHEADER kept{};
    codec.decGetOutputFormat(&kept);
    EXPECT_EQ(kept.biWidth, 7);  // kept although the decoder was not made
    std::vector<BYTE> picture(7 * 7 * 2, 0x3C);
    int length = 0;
    const BYTE data[] = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
    EXPECT_EQ(codec.decDecode(data, sizeof data, picture.data(), &length, 1), 1);
    EXPECT_EQ(length, 7 * 7 * 2);

    in = mediatest::StreamFormat(64, 48);
    codec.decGetFormat(&in, &out);
    ASSERT_EQ(codec.decBegin(&in, &out), 0);
    picture.assign(64 * 48 * 2, 0x3C);
    EXPECT_EQ(codec.decDecode(nullptr, 0, picture.data(), &length, 1), 1);  // flush, nothing waiting
    EXPECT_EQ(length, 64 * 48 * 2);
    EXPECT_EQ(codec.decDecode(data, sizeof data, picture.data(), &length, 1), 1);
    EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](BYTE b) { return b == 0x3C; }));
    codec.decEnd();
}

// The wrapper's test streams: rows of the decoder tests without
// B-pictures (the wrapper asks for decoding order and two reference
// pictures) and a streams.py stream as the recordings have them (IDRs with
// their parameter sets every 10 pictures, one reference).
struct Source {
    const char* name;
    int width, height;
};
const Source kSources[] = {
    {"low_delay_p", 64, 64},  // P-pictures, one reference
    {"ref2", 64, 64},         // two references
    {"ref2_ctu16", 64, 64},   // the same in CTBs of 16: rows decoded by the row workers
    {"i_odd_size", 90, 70},   // cropped by its conformance window (coded 96x72)
    {"i_aq_wpp", 176, 144},   // two slices a picture
    {"recording", 160, 120},
};

const Source& kRecording = kSources[5];

class H265Streams : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // The source's access units and ffmpeg's MD5s of its pictures; the
    // reason in *skip where this machine cannot make it.
    static Row Of(const Source& source) {
        if (std::string(source.name) != "recording") return RowOf(source.name);
        if (!dir_) dir_ = new testsupport::TempDir("velaro-h265");
        const mediatest::Stream stream = mediatest::MakeStream(*dir_, "HEVC", source.width, source.height, 20, 10);
        Row r;
        r.units = stream.units;
        r.md5s = hevctest::FfmpegFrameMd5s(stream.file);
        return r;
    }
    static testsupport::TempDir* dir_;
};
testsupport::TempDir* H265Streams::dir_ = nullptr;

// Feeds every unit, then flushes; the MD5s of the pictures in the order
// they came and each call's result.
struct Decoded {
    std::vector<std::string> md5s;
    std::vector<int> results;
};
Decoded DecodeAll(CVanta_VideoCodecH265& codec, const std::vector<Bytes>& units, int width, int height) {
    Decoded d;
    Bytes picture(static_cast<size_t>(width) * height * 2);
    for (const Bytes& unit : units) {
        int length = -1;
        d.results.push_back(codec.decDecode(unit.data(), static_cast<int>(unit.size()), picture.data(), &length, 1));
        EXPECT_EQ(length, static_cast<int>(picture.size()));
        if (d.results.back() == 0) d.md5s.push_back(Md5Of420(picture, width, height));
    }
    int length = -1;
    for (int flushes = 0; codec.decDecode(nullptr, 0, picture.data(), &length, 1) == 0 && flushes < 4; ++flushes) {
        d.results.push_back(100);  // a picture only the flush gave
        d.md5s.push_back(Md5Of420(picture, width, height));
    }
    return d;
}

// One access unit per call, as the pipeline feeds them: each unit's picture
// comes in the same call and equals ffmpeg's; none is left for a flush.
// Each source also with 10-bit sample planning: the same pictures.
TEST_F(H265Streams, EveryPictureEqualsFfmpegsInItsOwnCallAtBothBitDepths) {
    for (const Source& source : kSources) {
        const Row row = Of(source);
        if (!row.skip.empty()) {
            std::printf("skipped %s: %s\n", source.name, row.skip.c_str());
            continue;
        }
        ASSERT_EQ(row.md5s.size(), row.units.size()) << source.name;
        for (int32_t bitDepth : {8, 10}) {
            SCOPED_TRACE(std::string(source.name) + " iBitDepth " + std::to_string(bitDepth));
            InspectableH265 codec;
            Begin(codec, source.width, source.height);
            if (bitDepth != 8) {
                ASSERT_TRUE(codec.RecreateWithBitDepth(bitDepth));
            }
            const Decoded d = DecodeAll(codec, row.units, source.width, source.height);
            EXPECT_EQ(d.results, std::vector<int>(row.units.size(), 0));
            EXPECT_EQ(d.md5s, row.md5s);
            codec.decEnd();
        }
    }
}

// Units that are not one picture each: parameter sets in calls of their
// own (as FindFirstPicture cuts a stream) give no picture and the pictures
// stay exact; two pictures in one call give the first, and a length-0
// flush (however the caller writes it) the second; then the flush finds
// nothing.
TEST_F(H265Streams, UnitsOtherThanOnePictureAndFlushes) {
    const Source& source = kRecording;
    const Row row = Of(source);
    if (!row.skip.empty()) GTEST_SKIP() << row.skip;
    ASSERT_EQ(row.md5s.size(), row.units.size());
    Bytes stream;
    for (const Bytes& unit : row.units) stream.insert(stream.end(), unit.begin(), unit.end());

    {
        SCOPED_TRACE("cut by FindFirstPicture");
        std::vector<Bytes> pieces;
        unsigned at = 0, end = 0;
        for (int more = 0; more == 0 && at < stream.size(); at += end) {
            more = CVanta_VideoCodecH265::FindFirstPicture(stream.data() + at,
                                                          static_cast<unsigned>(stream.size()) - at, &end);
            pieces.emplace_back(stream.begin() + at, stream.begin() + at + end);
        }
        // VPS, SPS and PPS alone before the first picture; the second key
        // frame's parameter sets go with the picture before it.
        ASSERT_EQ(pieces.size(), row.units.size() + 3);
        CVanta_VideoCodecH265 codec;
        Begin(codec, source.width, source.height);
        const Decoded d = DecodeAll(codec, pieces, source.width, source.height);
        std::vector<int> expected(pieces.size(), 0);
        for (size_t i : {0, 1, 2}) expected[i] = 1;
        EXPECT_EQ(d.results, expected);
        EXPECT_EQ(d.md5s, row.md5s);
    }

    const struct {
        const char* what;
        bool nullData;
        int length;
    } flushes[] = {{"null, 0", true, 0}, {"data, 0", false, 0}, {"data, -1", false, -1}};
    for (const auto& f : flushes) {
        SCOPED_TRACE(std::string("two pictures in one call, then a flush with ") + f.what);
        CVanta_VideoCodecH265 codec;
        Begin(codec, source.width, source.height);
        Bytes two = row.units[0];
        two.insert(two.end(), row.units[1].begin(), row.units[1].end());
        Bytes picture(static_cast<size_t>(source.width) * source.height * 2);
        int length = -1;
        ASSERT_EQ(codec.decDecode(two.data(), static_cast<int>(two.size()), picture.data(), &length, 1), 0);
        EXPECT_EQ(Md5Of420(picture, source.width, source.height), row.md5s[0]);
        const BYTE* data = f.nullData ? nullptr : row.units[2].data();
        ASSERT_EQ(codec.decDecode(data, f.length, picture.data(), &length, 1), 0);
        EXPECT_EQ(Md5Of420(picture, source.width, source.height), row.md5s[1]);
        const Bytes before = picture;
        EXPECT_EQ(codec.decDecode(data, f.length, picture.data(), &length, 1), 1);
        EXPECT_EQ(length, static_cast<int>(picture.size()));
        EXPECT_TRUE(picture == before) << "nothing written";
        // Decoding goes on with the next unit.
        ASSERT_EQ(codec.decDecode(row.units[2].data(), static_cast<int>(row.units[2].size()), picture.data(),
                                  &length, 1),
                  0);
        EXPECT_EQ(Md5Of420(picture, source.width, source.height), row.md5s[2]);
    }
}

// Announced and decoded sizes disagree, both ways (the larger stream
// within and beyond the decoder's rounded maximum): no picture, nothing
// written into a buffer of exactly the announced size (ASan sees a write
// past it).
TEST_F(H265Streams, PictureOfAnotherSizeIsNotWritten) {
    const struct {
        int width, height;
        const Source& stream;
    } cases[] = {{64, 64, kSources[3]}, {90, 70, kSources[0]}, {160, 120, kSources[3]}, {64, 48, kSources[0]}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " announced for " + c.stream.name);
        const Row row = Of(c.stream);
        if (!row.skip.empty()) GTEST_SKIP() << row.skip;
        CVanta_VideoCodecH265 codec;
        Begin(codec, c.width, c.height);
        const int bytes = c.width * c.height * 2;
        std::unique_ptr<BYTE[]> picture(new BYTE[bytes]);
        std::fill(picture.get(), picture.get() + bytes, BYTE{0xA5});
        for (const Bytes& unit : row.units) {
            int length = -1;
            EXPECT_EQ(codec.decDecode(unit.data(), static_cast<int>(unit.size()), picture.get(), &length, 1), 1);
            EXPECT_EQ(length, bytes);
        }
        int length = -1;
        EXPECT_EQ(codec.decDecode(nullptr, 0, picture.get(), &length, 1), 1);
        EXPECT_TRUE(std::all_of(picture.get(), picture.get() + bytes, [](BYTE b) { return b == 0xA5; }));
    }
}

// Damaged input gives no picture and leaves the decoder usable: the next
// key frame and what follows it decode to ffmpeg's pictures again.
TEST_F(H265Streams, DamagedInputGivesNoPictureAndDecodingGoesOn) {
    const Source& source = kRecording;
    const Row row = Of(source);
    if (!row.skip.empty()) GTEST_SKIP() << row.skip;
    Bytes garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 7919 >> 3);
    const Bytes& key = row.units[0];
    const Bytes cut(key.begin(), key.begin() + key.size() / 3);
    const struct {
        const char* what;
        Bytes data;
    } bad[] = {{"noise", garbage}, {"a key frame cut short", cut}, {"noise with start codes", [&] {
                   Bytes b = garbage;
                   for (size_t at = 0; at + 3 < b.size(); at += 97) b[at] = 0, b[at + 1] = 0, b[at + 2] = 1;
                   return b;
               }()}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        CVanta_VideoCodecH265 codec;
        Begin(codec, source.width, source.height);
        Bytes picture(static_cast<size_t>(source.width) * source.height * 2, 0x5A);
        int length = -1;
        EXPECT_EQ(codec.decDecode(b.data.data(), static_cast<int>(b.data.size()), picture.data(), &length, 1), 1);
        EXPECT_EQ(length, static_cast<int>(picture.size()));
        EXPECT_TRUE(std::all_of(picture.begin(), picture.end(), [](BYTE x) { return x == 0x5A; }));
        for (size_t i = 10; i < 13; ++i) {
            const Bytes& unit = row.units[i];
            ASSERT_EQ(codec.decDecode(unit.data(), static_cast<int>(unit.size()), picture.data(), &length, 1), 0)
                << "unit " << i;
            EXPECT_EQ(Md5Of420(picture, source.width, source.height), row.md5s[i]) << "unit " << i;
        }
    }
}

}  // namespace
