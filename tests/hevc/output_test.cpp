// What comes out of the decode calls: when pictures leave the stream
// buffer, the time stamps they carry, and the fields of the output record
// (sizes, strides, coded bytes, error flag, SEI values, aspect ratio,
// timing, user data), checked against the streams' own content as the
// tests' tools and ffmpeg read it.
#include "hevc/NalUnit.h"
#include "hevc/TestHooks.h"
#include "tests/hevc/support/harness.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using hevctest::Decoder;
using hevctest::DefaultParams;
using hevctest::Feed;
using hevctest::Picture;

std::vector<uint8_t> rowStream(const std::string& row, std::string* skip) {
    const std::string path = hevctest::StreamPath(row, skip);
    return path.empty() ? std::vector<uint8_t>() : testsupport::ReadFileBytes(path);
}

#define ROW_OR_SKIP(var, row)                          \
    std::string skip_##var;                            \
    const std::vector<uint8_t> var = rowStream(row, &skip_##var); \
    if (var.empty()) GTEST_SKIP() << skip_##var

// What identifies a run's pictures: order, coded bytes, size and samples.
std::string signature(const std::vector<Picture>& pictures) {
    std::string s;
    for (const Picture& p : pictures)
        s += std::to_string(p.poc) + "/" + std::to_string(p.codedBytes) + "/" + std::to_string(p.width) + "x" +
             std::to_string(p.height) + "/" + p.md5 + " ";
    return s;
}

IH265D_InitParam params(int32_t order = IH265D_DECODE_ORDER, int32_t threads = IH265D_SINGLE_THREAD) {
    IH265D_InitParam p = DefaultParams(352, 288);
    p.eOutputOrder = order;
    p.eThreadType = threads;
    return p;
}

TEST(HevcOutput, APictureLeavesTwoCallsAfterItsAccessUnitWithThatUnitsTimeStamp) {
    ROW_OR_SKIP(stream, "low_delay_p");
    const auto units = hevctest::SplitAccessUnits(stream);
    ASSERT_GE(units.size(), 4u);
    for (int32_t threads : {IH265D_SINGLE_THREAD, IH265D_ROW_THREADS}) {
        SCOPED_TRACE(threads);
        Decoder decoder(params(IH265D_DECODE_ORDER, threads));
        ASSERT_EQ(decoder.createResult(), IH265D_OK);
        std::vector<Picture> pictures;
        for (size_t k = 0; k < units.size(); ++k) {
            IH265D_OutArgs out{};
            const int32_t rc = decoder.call(units[k].data(), static_cast<int32_t>(units[k].size()), &out,
                                            static_cast<uint32_t>(k));
            EXPECT_EQ(out.iBytesUsed, static_cast<int32_t>(units[k].size()));
            if (k < 2) {
                EXPECT_EQ(rc, IH265D_NEED_MORE);
                EXPECT_EQ(out.eDecodeStatus, IH265D_NEED_MORE_INPUT);
                continue;
            }
            ASSERT_EQ(rc, IH265D_OK) << decoder.state().allMessages();
            ASSERT_EQ(out.eDecodeStatus, IH265D_PICTURE_OUTPUT);
            pictures.push_back(hevctest::PictureOf(out));
        }
        const std::vector<Picture> rest = decoder.flush();
        EXPECT_EQ(rest.size(), 2u) << "the last two pictures leave with the flush, one per call";
        pictures.insert(pictures.end(), rest.begin(), rest.end());
        ASSERT_EQ(pictures.size(), units.size());
        for (size_t k = 0; k < pictures.size(); ++k) {
            EXPECT_EQ(pictures[k].timeLow, k);
            EXPECT_EQ(pictures[k].timeHigh, k + 1000);
        }
        // Another flush finds nothing.
        EXPECT_TRUE(decoder.flush().empty());
    }
}

TEST(HevcOutput, DecodeStreamOutputsEachPictureWithItsOwnTimeStamp) {
    ROW_OR_SKIP(stream, "low_delay_p");
    Decoder decoder(params());
    ASSERT_EQ(decoder.createResult(), IH265D_OK);
    const std::vector<Picture> pictures = decoder.decode(stream, Feed::Stream);
    ASSERT_EQ(pictures.size(), hevctest::SplitAccessUnits(stream).size());
    for (size_t k = 0; k < pictures.size(); ++k) EXPECT_EQ(pictures[k].timeLow, k);
    EXPECT_TRUE(decoder.results().empty());
}

// The same pictures whatever the caller's pieces: an access unit per call,
// random chunks, the whole stream at once (the rest leaves with the
// flush calls), or a unit list per DecodeStream call.
TEST(HevcOutput, TheSamePicturesWhateverTheFeeding) {
    for (const char* row : {"b_pyramid", "slices", "sei", "concat"}) {
        SCOPED_TRACE(row);
        std::string skip;
        const std::vector<uint8_t> stream = rowStream(row, &skip);
        if (stream.empty()) continue;
        const size_t units = hevctest::SplitAccessUnits(stream).size();
        Decoder reference(params());
        ASSERT_EQ(reference.createResult(), IH265D_OK);
        const std::vector<Picture> expected = reference.decode(stream, Feed::AccessUnits);
        EXPECT_EQ(expected.size(), units);
        EXPECT_TRUE(reference.results().empty());
        for (uint32_t seed : {1u, 2u, 3u}) {
            Decoder chunks(params());
            EXPECT_EQ(signature(chunks.decode(stream, Feed::Chunks, seed)), signature(expected)) << seed;
        }
        Decoder whole(params());
        IH265D_OutArgs out{};
        EXPECT_EQ(whole.call(stream.data(), static_cast<int32_t>(stream.size()), &out), IH265D_OK);
        EXPECT_EQ(out.iBytesUsed, static_cast<int32_t>(stream.size()));
        std::vector<Picture> all = {hevctest::PictureOf(out)};
        for (Picture& p : whole.flush()) all.push_back(p);
        EXPECT_EQ(signature(all), signature(expected));
        // A unit list per call has no start code behind its last unit, so
        // that unit counts 3 or 4 bytes less: compare without the counts.
        auto withoutBytes = [&](const std::vector<Picture>& pictures) {
            std::vector<Picture> copy = pictures;
            for (Picture& p : copy) p.codedBytes = 0;
            return signature(copy);
        };
        Decoder streamCalls(params());
        EXPECT_EQ(withoutBytes(streamCalls.decode(stream, Feed::Stream)), withoutBytes(expected));
    }
}

TEST(HevcOutput, DisplayOrderFollowsThePictureOrderCountAcrossAPocLsbWrap) {
    for (const char* row : {"b_pyramid", "long_gop"}) {
        SCOPED_TRACE(row);
        std::string skip;
        const std::vector<uint8_t> stream = rowStream(row, &skip);
        if (stream.empty()) continue;
        Decoder decoder(params(IH265D_DISPLAY_ORDER));
        const std::vector<Picture> pictures = decoder.decode(stream, Feed::AccessUnits);
        ASSERT_EQ(pictures.size(), hevctest::SplitAccessUnits(stream).size());
        for (size_t k = 0; k < pictures.size(); ++k) EXPECT_EQ(pictures[k].poc, static_cast<int32_t>(k));
    }
}

TEST(HevcOutput, CodedBytesAreThePicturesSliceUnitsWithTheStartCodesBehindThem) {
    for (const char* row : {"slices", "sei", "aud", "b_pyramid"}) {
        SCOPED_TRACE(row);
        std::string skip;
        const std::vector<uint8_t> stream = rowStream(row, &skip);
        if (stream.empty()) continue;
        const auto units = hevctest::AccessUnitsOf(stream);
        Decoder decoder(params());
        const std::vector<Picture> pictures = decoder.decode(stream, Feed::AccessUnits);
        ASSERT_EQ(pictures.size(), units.size());
        for (size_t k = 0; k < units.size(); ++k) EXPECT_EQ(pictures[k].codedBytes, units[k].vclBytes) << k;
    }
}

TEST(HevcOutput, DisplaySizeAndStridesComeFromEachPicturesSequence) {
    ROW_OR_SKIP(stream, "concat");
    Decoder decoder(params(IH265D_DISPLAY_ORDER));
    const std::vector<Picture> pictures = decoder.decode(stream, Feed::AccessUnits);
    ASSERT_EQ(pictures.size(), 7u);
    for (size_t k = 0; k < pictures.size(); ++k) {
        SCOPED_TRACE(k);
        // ctu16 is 64x64 in CTBs of 16; odd_size codes 96x72 in CTBs of 64
        // and crops to 90x70. Strides: the width with 256 samples of
        // margins, rounded up to the CTB.
        const bool first = k < 4;
        EXPECT_EQ(pictures[k].width, first ? 64 : 90);
        EXPECT_EQ(pictures[k].height, first ? 64 : 70);
        EXPECT_EQ(pictures[k].lumaStride, first ? 320 : 384);
        EXPECT_EQ(pictures[k].chromaStride, first ? 160 : 192);
        EXPECT_EQ(pictures[k].bitDepthLuma, 8);
    }
}

TEST(HevcOutput, MasteringDisplayAndLightLevelGoWithEveryPicture) {
    ROW_OR_SKIP(stream, "sei");
    Decoder decoder(params());
    const std::vector<Picture> pictures = decoder.decode(stream, Feed::AccessUnits);
    ASSERT_FALSE(pictures.empty());
    for (const Picture& p : pictures) {
        // --master-display G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1) --max-cll 1000,400
        EXPECT_EQ(std::vector<uint32_t>(p.primariesX, p.primariesX + 3), (std::vector<uint32_t>{13250, 7500, 34000}));
        EXPECT_EQ(std::vector<uint32_t>(p.primariesY, p.primariesY + 3), (std::vector<uint32_t>{34500, 3000, 16000}));
        EXPECT_EQ(p.whitePointX, 15635u);
        EXPECT_EQ(p.whitePointY, 16450u);
        EXPECT_EQ(p.maxLuminance, 10000000u);
        EXPECT_EQ(p.minLuminance, 1u);
        EXPECT_EQ(p.maxContentLight, 1000u);
        EXPECT_EQ(p.maxPicAverageLight, 400u);
    }
}

TEST(HevcOutput, AspectRatioAndTimingOfTheSequence) {
    {
        ROW_OR_SKIP(stream, "vui");
        Decoder decoder(params());
        for (const Picture& p : decoder.decode(stream, Feed::AccessUnits)) {
            EXPECT_EQ(p.aspectRatioIdc, 14);  // x265 codes --sar 4:3 as the table's 4:3 entry
            // x265's VPS has no timing: the defaults.
            EXPECT_EQ(p.numUnitsInTick, 1001u);
            EXPECT_EQ(p.timeScale, 60000u);
        }
    }
    // A VPS with timing, and an SPS with a sample aspect ratio of its own.
    for (const char* name : {"vps_timing_and_hrd", "vui"}) {
        SCOPED_TRACE(name);
        const std::string hex = testsupport::RunPython({testsupport::TestTool("hevcsets.py"), "picture", name});
        const std::vector<uint8_t> bytes = hevctest::FromHex(hex);
        Decoder decoder(params());
        const std::vector<Picture> pictures = decoder.decode(bytes, Feed::Stream);
        ASSERT_EQ(pictures.size(), 1u) << decoder.state().allMessages();
        const bool timing = std::string(name) == "vps_timing_and_hrd";
        EXPECT_EQ(pictures[0].numUnitsInTick, timing ? 1u : 1001u);
        EXPECT_EQ(pictures[0].timeScale, timing ? 50u : 60000u);
        EXPECT_EQ(pictures[0].aspectRatioIdc, timing ? 0 : 255);
        EXPECT_EQ(pictures[0].sarWidth, timing ? 0 : 64);
        EXPECT_EQ(pictures[0].sarHeight, timing ? 0 : 45);
    }
}

// Private user data goes with the next picture that starts; 3000 bytes
// are cut to 2048 with a warning.
TEST(HevcOutput, UserDataGoesWithItsPicture) {
    ROW_OR_SKIP(stream, "user_data");
    Decoder decoder(params());
    const std::vector<Picture> pictures = decoder.decode(stream, Feed::AccessUnits);
    ASSERT_GE(pictures.size(), 3u);
    auto payload = [](int au, int n) {
        std::vector<uint8_t> bytes;
        for (int k = 0; k < n; ++k) bytes.push_back(static_cast<uint8_t>((au * 7 + k * 13) & 0xFF));
        return bytes;
    };
    EXPECT_EQ(pictures[0].userData, payload(0, 100));
    EXPECT_TRUE(pictures[1].userData.empty());
    EXPECT_EQ(pictures[2].userData, payload(2, 2048));
    for (size_t k = 3; k < pictures.size(); ++k) EXPECT_TRUE(pictures[k].userData.empty());
    EXPECT_TRUE(decoder.state().sawAtLevel(1, "IH265D_Decode : Lens of user data is bigger than MAX user data lens!\n"));
}

// Units found at the start codes of a stream: (offset of the unit, length).
std::vector<std::pair<size_t, size_t>> unitsOf(const std::vector<uint8_t>& s) {
    std::vector<std::pair<size_t, size_t>> units;
    int64_t pos = 0;
    int32_t len = 0;
    int64_t at = 0;
    while (FindStartCode(s.data() + at, static_cast<int64_t>(s.size()) - at, &pos, &len)) {
        const size_t start = static_cast<size_t>(at + pos + len);
        int64_t next = 0;
        int32_t nextLen = 0;
        const bool more = FindStartCode(s.data() + start, static_cast<int64_t>(s.size() - start), &next, &nextLen);
        const size_t end = more ? start + static_cast<size_t>(next) : s.size();
        units.emplace_back(start, end - start);
        at = static_cast<int64_t>(end);
    }
    return units;
}

// `extra` inserted (with a start code) before the unit of index `before`.
std::vector<uint8_t> insertUnit(const std::vector<uint8_t>& s, size_t before, const std::vector<uint8_t>& extra) {
    const auto units = unitsOf(s);
    const size_t at = units.at(before).first - 3;  // behind the previous unit, before its 00 00 01
    std::vector<uint8_t> out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(at), s.end());
    return out;
}

// The unit index of slice `slice` (0: the first) of picture `picture`.
size_t indexOfSlice(const std::vector<uint8_t>& s, int picture, int slice = 0) {
    const auto units = unitsOf(s);
    int seen = -1;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint8_t* u = s.data() + units[i].first;
        if (!IsDecodedVcl((u[0] >> 1) & 0x3F) || ((u[1] >> 3) & 0x1F) != 0) continue;
        if (u[2] & 0x80) ++seen;
        if (seen == picture) {
            if (slice == 0) return i;
            --slice;
        }
    }
    return units.size();
}

TEST(HevcOutput, AFailedUnitMarksTheNextPictureAndDecodingGoesOn) {
    ROW_OR_SKIP(stream, "low_delay_p");
    // A slice header with nuh_temporal_id_plus1 0 before picture 2.
    const std::vector<uint8_t> damaged = insertUnit(stream, indexOfSlice(stream, 2), {0x02, 0x00, 0x80});
    Decoder decoder(params());
    const std::vector<Picture> pictures = decoder.decode(damaged, Feed::AccessUnits);
    ASSERT_EQ(pictures.size(), hevctest::SplitAccessUnits(stream).size());
    for (size_t k = 0; k < pictures.size(); ++k) EXPECT_EQ(pictures[k].errorFlag, k == 2 ? 1 : 0) << k;
    EXPECT_EQ(decoder.results(), std::vector<int32_t>{IH265D_ERR_NAL_HEADER});
}

// Delimiters, filler data, reserved and unspecified unit types and units
// of other layers are legal and carry nothing this decoder uses: they are
// passed over with a warning, never counted, never ending a picture.
TEST(HevcOutput, UnitsWithNothingToDecodeArePassedOver) {
    ROW_OR_SKIP(stream, "slices");
    Decoder plain(params());
    const std::vector<Picture> expected = plain.decode(stream, Feed::AccessUnits);
    std::vector<uint8_t> s = stream;
    const std::vector<std::vector<uint8_t>> extras = {
        {0x46, 0x01, 0x50},        // access unit delimiter (35)
        {0x4C, 0x01, 0xFF, 0x80},  // filler data (38)
        {0x14, 0x01, 0x80},        // reserved VCL type 10
        {0x2C, 0x01, 0x80},        // reserved IRAP type 22
        {0x60, 0x01, 0x80},        // unspecified type 48
        {0x02, 0x09, 0x80},        // a first slice of layer 1
    };
    // Before a picture's first slice, and between two slices of a picture.
    for (const auto& extra : extras) {
        s = insertUnit(s, indexOfSlice(s, 1), extra);
        s = insertUnit(s, indexOfSlice(s, 2, 1), extra);
    }
    Decoder decoder(params());
    const std::vector<Picture> pictures = decoder.decode(s, Feed::AccessUnits);
    EXPECT_TRUE(decoder.results().empty()) << decoder.state().allMessages();
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t k = 0; k < pictures.size(); ++k) {
        EXPECT_EQ(pictures[k].codedBytes, expected[k].codedBytes) << k;
        EXPECT_EQ(pictures[k].poc, expected[k].poc);
        EXPECT_EQ(pictures[k].errorFlag, 0);
    }
    for (const char* type : {"35", "38", "10", "22", "48"})
        EXPECT_TRUE(decoder.state().sawAtLevel(1, std::string("IH265D_Decode : The NAL type ") + type + " is not support !\n"))
            << type;
    ROW_OR_SKIP(aud, "aud");
    Decoder withDelimiters(params());
    EXPECT_EQ(withDelimiters.decode(aud, Feed::AccessUnits).size(), hevctest::SplitAccessUnits(aud).size());
    EXPECT_TRUE(withDelimiters.results().empty());
}

// Pieces of a few bytes split every start code at every place, three- and
// four-byte ones (their length counts in the coded bytes), behind bytes
// that hold none: the search that goes on where the last call's stopped
// finds what a search of the whole stream finds.
TEST(HevcOutput, TheSamePicturesFedAFewBytesAtATime) {
    for (const char* row : {"slices", "concat"}) {
        SCOPED_TRACE(row);
        std::string skip;
        const std::vector<uint8_t> plain = rowStream(row, &skip);
        if (plain.empty()) continue;
        Decoder reference(params());
        const std::string expected = signature(reference.decode(plain, Feed::AccessUnits));
        // Bytes before the first start code, the last of them zero.
        std::vector<uint8_t> stream = {0x55, 0x00, 0x01, 0x00, 0x00};
        stream.insert(stream.end(), plain.begin(), plain.end());
        for (size_t piece : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(piece);
            Decoder decoder(params());
            std::vector<Picture> pictures;
            for (size_t pos = 0; pos < stream.size();) {
                IH265D_OutArgs out{};
                const int32_t n = static_cast<int32_t>(std::min(piece, stream.size() - pos));
                const int32_t rc = decoder.call(stream.data() + pos, n, &out);
                if (rc == IH265D_OK && out.eDecodeStatus == IH265D_PICTURE_OUTPUT) pictures.push_back(hevctest::PictureOf(out));
                ASSERT_GT(out.iBytesUsed, 0);
                pos += static_cast<size_t>(out.iBytesUsed);
            }
            for (Picture& p : decoder.flush()) pictures.push_back(p);
            EXPECT_EQ(signature(pictures), expected);
            EXPECT_TRUE(decoder.results().empty()) << decoder.state().allMessages();
        }
    }
}

TEST(HevcOutput, AFullBufferWithoutAStartCodeKeepsItsLastThreeBytes) {
    ROW_OR_SKIP(stream, "low_delay_p");
    Decoder decoder(DefaultParams(64, 64));
    const int64_t size = DecoderInstance(decoder.handle())->stStream.llSize;
    // Junk that fills the buffer and ends with the first two bytes of the
    // stream's start code; the rest of the stream follows.
    std::vector<uint8_t> junk(static_cast<size_t>(size), 0xFF);
    junk[junk.size() - 2] = 0;
    junk[junk.size() - 1] = 0;
    ASSERT_EQ(stream[0], 0);
    ASSERT_EQ(stream[1], 0);
    IH265D_OutArgs out{};
    EXPECT_EQ(decoder.call(junk.data(), static_cast<int32_t>(junk.size()), &out), IH265D_NEED_MORE);
    EXPECT_EQ(out.iBytesUsed, static_cast<int32_t>(size));
    EXPECT_EQ(DecoderInstance(decoder.handle())->stStream.llHeld, 3);
    const std::vector<uint8_t> rest(stream.begin() + 2, stream.end());
    EXPECT_EQ(decoder.decode(rest, Feed::Chunks).size(), hevctest::SplitAccessUnits(stream).size());
    EXPECT_TRUE(decoder.results().empty()) << decoder.state().allMessages();
}

TEST(HevcOutput, AUnitLargerThanTheBufferIsDroppedKeepingTheLastThreeBytes) {
    Decoder decoder(DefaultParams(64, 64));
    const int64_t size = DecoderInstance(decoder.handle())->stStream.llSize;
    std::vector<uint8_t> big(static_cast<size_t>(size) + 100, 0x55);
    big[0] = 0, big[1] = 0, big[2] = 1;
    IH265D_OutArgs out{};
    EXPECT_EQ(decoder.call(big.data(), static_cast<int32_t>(big.size()), &out), IH265D_NEED_MORE);
    EXPECT_EQ(out.iBytesUsed, static_cast<int32_t>(big.size()));
    EXPECT_EQ(DecoderInstance(decoder.handle())->stStream.llHeld, 103);
}

TEST(HevcOutput, RowThreadInstancesGiveTheSamePictures) {
    ROW_OR_SKIP(stream, "b_pyramid");
    for (int32_t order : {IH265D_DECODE_ORDER, IH265D_DISPLAY_ORDER}) {
        Decoder single(params(order));
        Decoder threaded(params(order, IH265D_ROW_THREADS));
        const auto a = single.decode(stream, Feed::AccessUnits);
        const auto b = threaded.decode(stream, Feed::AccessUnits);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].poc, b[k].poc);
            EXPECT_EQ(a[k].timeLow, b[k].timeLow);
            EXPECT_EQ(a[k].md5, b[k].md5);
        }
    }
}

// The oracle for the pictures: a picture's MD5 (its cropped planes, rows
// without padding) is what ffmpeg's framemd5 gives the same samples, and
// ffmpeg outputs a picture for every access unit of the rows.
TEST(HevcOracle, PictureHashesAreFfmpegsFrameMd5s) {
    const int w = 90, h = 70, stride = 384, cstride = 192;
    std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(stride * h), std::vector<uint8_t>(cstride * h / 2),
                                      std::vector<uint8_t>(cstride * h / 2)};
    std::string raw;
    uint32_t x = 12345;
    for (int p = 0; p < 3; ++p) {
        for (uint8_t& b : planes[p]) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h, ps = p ? cstride : stride;
        for (int y = 0; y < ph; ++y) raw.append(reinterpret_cast<const char*>(&planes[p][y * ps]), pw);
    }
    testsupport::TempDir dir("velaro-hevc-md5");
    const std::vector<std::string> ffmpeg = hevctest::FfmpegRawFrameMd5s(testsupport::WriteFileText(dir.file("f.yuv"), raw), w, h);
    ASSERT_EQ(ffmpeg.size(), 1u);
    IH265D_OutArgs out{};
    out.iDisplayWidth = w;
    out.iDisplayHeight = h;
    out.iLumaStride = stride;
    out.iChromaStride = cstride;
    out.pLuma = planes[0].data();
    out.pCb = planes[1].data();
    out.pCr = planes[2].data();
    EXPECT_EQ(hevctest::PictureOf(out).md5, ffmpeg[0]);

    for (const char* row : {"concat", "b_pyramid"}) {
        std::string skip;
        const std::string path = hevctest::StreamPath(row, &skip);
        if (path.empty()) continue;
        EXPECT_EQ(hevctest::FfmpegFrameMd5s(path).size(),
                  hevctest::SplitAccessUnits(testsupport::ReadFileBytes(path)).size())
            << row;
    }
}

}  // namespace
