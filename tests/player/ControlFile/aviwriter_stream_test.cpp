// The AVI writer fed with real access units that ffmpeg (or x265) made:
// ffmpeg must decode the file to the same pictures as the source stream,
// from its first key frame on, with the sound as it was given.
#include "player/ControlFile/AVIWriter.h"
#include "tests/player/ControlFile/avistreams.h"
#include "tests/player/ControlFile/avitest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace avitest;
using testsupport::TempDir;

constexpr uint64_t T0 = 1709287200000000ull;

// H.264, MJPEG and H.265 recordings with sound, fed from the middle of a
// group of pictures: the export starts at the first key frame and decodes
// to the source's pictures from there.
TEST(AVIWriterStreamTest, RealStreamsDecodeToTheSourcesPictures) {
    const struct {
        const char* codec;   // streams.py
        DWORD fourcc;        // the export's video format
        const char* name;    // ffprobe's codec name
        const char* demuxer; // ffmpeg's for the raw source
    } cases[] = {
        {"H264", kH264, "h264", "h264"},
        {"MJPG", kIJPG, "mjpeg", "mjpeg"},
        {"HEVC", kH265, "hevc", "hevc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        if (!CanEncode(c.codec)) {
            ADD_FAILURE() << "this machine cannot make " << c.codec << " (tools/setup.sh installs the encoders)";
            continue;
        }
        TempDir dir("velaro-avi");
        const Source source = Encode(dir, c.codec, 2, "160x120", 10, T0);
        ASSERT_EQ(source.units.size(), 50u);
        // Fed from unit 5 on; video before the first key frame comes alone,
        // sound joins from there.
        size_t firstKey = 5;
        while (!source.units[firstKey].key) ++firstKey;
        std::vector<Frame> fed;
        for (size_t i = 5; i < source.units.size(); ++i) {
            fed.push_back(source.units[i]);
            if (i >= firstKey) fed.push_back({PcmFrame(int(i)), false, false, source.units[i].time + 1});
        }
        const std::string out = dir.file("out.avi");
        CAVIWriter writer;
        BITMAPINFOHEADER video = VideoFormat(c.fourcc, 160, 120);
        WAVEFORMATEX audio = Pcm8k();
        ASSERT_TRUE(writer.Open(out.c_str(), &video, &audio, true, AVI_TYPE_GROWING));
        for (const Frame& f : fed) ASSERT_EQ(Write(writer, f), 0);
        writer.SetFrameRate(25);
        ASSERT_TRUE(writer.Close());

        size_t keys = 0;
        for (size_t i = firstKey; i < source.units.size(); ++i) keys += source.units[i].key;
        auto v = ExpectSound(out, {"counts.video_chunks", "counts.key_video_chunks"});
        EXPECT_EQ(v["counts.video_chunks"], std::to_string(50 - firstKey));
        EXPECT_EQ(v["counts.key_video_chunks"], std::to_string(keys)) << "the checker reads the key pictures itself";
        const auto pictures = Probe(out, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames",
                                    "-count_frames");
        EXPECT_EQ(Value(pictures, "codec_name"), c.name);
        EXPECT_EQ(Value(pictures, "width"), "160");
        EXPECT_EQ(Value(pictures, "height"), "120");
        EXPECT_EQ(Value(pictures, "r_frame_rate"), "25/1");
        EXPECT_EQ(Value(pictures, "nb_read_frames"), std::to_string(50 - firstKey));
        const auto sound = Probe(out, "a:0", "codec_name,sample_rate,channels");
        EXPECT_EQ(Value(sound, "codec_name"), "pcm_s16le");
        EXPECT_EQ(Value(sound, "sample_rate"), "8000");
        EXPECT_EQ(Value(sound, "channels"), "1");
        const std::string soundBytes = StreamBytes(out, "a:0");
        EXPECT_NEAR(soundBytes.size() / 16000.0, (50 - firstKey) / 25.0, 0.04) << "sound as long as the pictures";
        EXPECT_EQ(soundBytes, Joined(fed, false));

        std::vector<std::string> expected = PictureHashes(source.path, c.demuxer);
        ASSERT_EQ(expected.size(), 50u);
        expected.erase(expected.begin(), expected.begin() + firstKey);
        EXPECT_EQ(PictureHashes(out), expected);
        const auto unindexed = Probe(out, "v:0", "nb_read_packets", "-fflags +ignidx -count_packets");
        EXPECT_EQ(Value(unindexed, "nb_read_packets"), std::to_string(50 - firstKey)) << "read without the index";
    }
}

// 20000 small frames: the index outgrows its first 18000 entries and every
// entry still stands on its chunk.
TEST(AVIWriterStreamTest, TwentyThousandFramesGrowTheIndex) {
    TempDir dir("velaro-avi");
    if (!CanEncode("H264")) GTEST_SKIP() << "no H.264 encoder";
    const Source source = Encode(dir, "H264", 1, "32x32", 25, T0);
    ASSERT_EQ(source.units.size(), 25u);
    const std::string out = dir.file("out.avi");
    CAVIWriter writer;
    BITMAPINFOHEADER video = VideoFormat(kH264, 32, 32);
    ASSERT_TRUE(writer.Open(out.c_str(), &video, nullptr, true, AVI_TYPE_GROWING));
    // The one second of pictures again and again: every round begins with
    // its key frame, so the whole decodes.
    for (int i = 0; i < 20000; ++i) {
        const Frame& u = source.units[i % 25];
        ASSERT_EQ(writer.WriteFrame(u.data.data(), int(u.data.size()), T0 + i * kFrameUs, true, u.key), 0);
    }
    EXPECT_EQ(writer.GetIndexCount(), 20000);
    ASSERT_TRUE(writer.Close());

    auto v = ExpectSound(out, {"idx1.entries", "counts.video_chunks", "counts.key_video_chunks", "avih.dwTotalFrames"});
    EXPECT_EQ(v["idx1.entries"], "20000");
    EXPECT_EQ(v["counts.video_chunks"], "20000");
    EXPECT_EQ(v["counts.key_video_chunks"], "800");
    EXPECT_EQ(v["avih.dwTotalFrames"], "20000");
    EXPECT_EQ(Value(Probe(out, "v:0", "nb_read_frames", "-count_frames"), "nb_read_frames"), "20000");
}

}  // namespace
