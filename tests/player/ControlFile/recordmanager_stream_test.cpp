// Exports of real recordings: pictures that ffmpeg (or x265) encoded and
// G.711 sound decoded to PCM, fed to the export manager as the main window
// feeds a recording played back from the card. ffprobe and ffmpeg judge the
// files: the codec, size, picture count and rate, the sound format, sound
// as long as the pictures, and every picture decoding to the source's from
// the first key picture on.
#include "player/ControlFile/recordmanager.h"
#include "tests/player/ControlFile/avistreams.h"
#include "tests/player/ControlFile/avitest.h"
#include "tests/player/ControlFile/recordtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace recordtest;
using avitest::Probe;
using avitest::Quote;
using avitest::Source;
using avitest::Value;

// The recording as the main window hands it over, from picture `from` on:
// each picture, then the 40 ms of sound (640 bytes) recorded with it.
std::vector<Frame> Interleaved(const Source& source, const std::vector<uint8_t>& pcm, size_t from) {
    std::vector<Frame> frames;
    for (size_t i = from; i < source.units.size(); ++i) {
        frames.push_back(source.units[i]);
        if ((i + 1) * 640 <= pcm.size())
            frames.push_back({std::vector<uint8_t>(pcm.begin() + i * 640, pcm.begin() + (i + 1) * 640), false, false,
                              source.units[i].time});
    }
    return frames;
}

TEST_F(ExportTest, RecordingsExportWithPictureAndSoundInStep) {
    const struct {
        const char* codec;    // streams.py
        DWORD fourcc;         // the video format the main window gives
        const char* name;     // ffprobe's codec name
        const char* demuxer;  // ffmpeg's for the raw source
    } cases[] = {
        {"H264", avitest::kH264, "h264", "h264"},
        {"MJPG", avitest::kIJPG, "mjpeg", "mjpeg"},
        {"HEVC", avitest::kH265, "hevc", "hevc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        if (!avitest::CanEncode(c.codec)) {
            ADD_FAILURE() << "this machine cannot make " << c.codec << " (tools/setup.sh installs the encoders)";
            continue;
        }
        testsupport::TempDir work("velaro-export-stream");
        const Source source = avitest::Encode(work, c.codec, 4, "176x144", 25, T0);
        ASSERT_EQ(source.units.size(), 100u);
        const std::vector<uint8_t> pcm = avitest::G711Pcm(work, 4);
        ASSERT_EQ(pcm.size(), 64000u);
        // Played back from the middle of the first group of pictures.
        const size_t from = 7;
        size_t firstKey = from;
        while (!source.units[firstKey].key) ++firstKey;
        const std::vector<Frame> frames = Interleaved(source, pcm, from);

        CRecordManager manager;
        const std::string folder = work.file("exports");
        Start(manager, folder, std::string("export ") + c.codec);
        const BITMAPINFOHEADER video = avitest::VideoFormat(c.fourcc, 176, 144);
        for (const Frame& f : frames) Input(manager, f, video, avitest::Pcm8k());
        ASSERT_TRUE(manager.CloseFile());

        const std::string file = folder + "/video/export " + c.codec + ".avi";
        const size_t pictures = source.units.size() - firstKey;
        avitest::ExpectSound(file);
        const auto v = Probe(file, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames", "-count_frames");
        EXPECT_EQ(Value(v, "codec_name"), c.name);
        EXPECT_EQ(Value(v, "width"), "176");
        EXPECT_EQ(Value(v, "height"), "144");
        EXPECT_EQ(Value(v, "r_frame_rate"), "25/1");
        EXPECT_EQ(Value(v, "nb_read_frames"), std::to_string(pictures));
        const auto a = Probe(file, "a:0", "codec_name,sample_rate,channels");
        EXPECT_EQ(Value(a, "codec_name"), "pcm_s16le");
        EXPECT_EQ(Value(a, "sample_rate"), "8000");
        EXPECT_EQ(Value(a, "channels"), "1");
        // The sound from the first key picture on, as it was given.
        const std::string sound = avitest::StreamBytes(file, "a:0");
        EXPECT_EQ(sound, std::string(pcm.begin() + firstKey * 640, pcm.end()));
        EXPECT_NEAR(sound.size() / 16000.0, pictures / 25.0, 0.04) << "sound as long as the pictures";

        std::vector<std::string> expected = avitest::PictureHashes(source.path, c.demuxer);
        ASSERT_EQ(expected.size(), source.units.size());
        expected.erase(expected.begin(), expected.begin() + firstKey);
        EXPECT_EQ(avitest::PictureHashes(file), expected);
    }
}

// RecordMaxFileSize 1 on a recording of several MiB: by ffprobe every piece
// starts with a key picture, and the pieces together show the source's
// pictures, the key picture of each split twice.
TEST_F(ExportTest, SplitPiecesEachStartWithAKeyPicture) {
    if (!avitest::CanEncode("H264")) GTEST_SKIP() << "no H.264 encoder";
    testsupport::TempDir work("velaro-export-stream");
    const Source source = avitest::Encode(work, "H264", 6, "640x480", 10, T0, 5);
    const std::vector<uint8_t> pcm = avitest::G711Pcm(work, 6);
    SetMaxFileSizeText("1");
    CRecordManager manager;
    Start(manager, out(), "first");
    const BITMAPINFOHEADER video = avitest::VideoFormat(avitest::kH264, 640, 480);
    for (const Frame& f : Interleaved(source, pcm, 0)) Input(manager, f, video, avitest::Pcm8k());
    ASSERT_TRUE(manager.CloseFile());

    std::vector<std::string> files = Exported();
    ASSERT_GE(files.size(), 3u);
    ASSERT_EQ(files.back(), out() + "/video/first.avi");
    files.insert(files.begin(), files.back());
    files.pop_back();
    std::vector<std::string> shown;
    for (size_t n = 0; n < files.size(); ++n) {
        SCOPED_TRACE(files[n]);
        avitest::ExpectSound(files[n]);
        const std::string first = testsupport::RunCommand(
            "ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries frame=key_frame "
            "-of default=nw=1 " + Quote(files[n]));
        EXPECT_EQ(first.substr(0, first.find('\n')), "key_frame=1");
        std::vector<std::string> hashes = avitest::PictureHashes(files[n]);
        ASSERT_FALSE(hashes.empty());
        if (n > 0) {
            EXPECT_EQ(hashes.front(), shown.back()) << "the split's key picture ends one piece and starts the next";
            hashes.erase(hashes.begin());
        }
        shown.insert(shown.end(), hashes.begin(), hashes.end());
    }
    EXPECT_EQ(shown, avitest::PictureHashes(source.path, "h264"));
}

}  // namespace
