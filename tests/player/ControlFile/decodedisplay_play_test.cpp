// Whole recordings through the decode-and-display pipeline on the real
// timer, the display on Qt's offscreen platform and the sound into the WAV
// file that VELARO_WAVE_FILE names: H.264 and H.265 (each entered in the
// middle of a group of pictures) and Motion JPEG video with G.711 A-law
// sound, made into records as the main window makes them (the sound decoded
// by the voice codec). Every picture from the first key frame on is drawn once, in order,
// equal to ffmpeg's decoding; the WAV file holds ffmpeg's decoding of the
// A-law payloads from the first key frame on; the play time ends at the last
// picture.
#include "platform/winmm/testhooks.h"
#include "player/Common/avcodec/Vanta_VoiceCodec.h"
#include "tests/platform/d3d9/videoapp.h"
#include "tests/platform/winmm/scripteddevice.h"
#include "tests/player/ControlFile/playbacktest.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <thread>

using namespace playbacktest;

namespace {

constexpr int kSamplesPerFrame = 320;  // 40 ms at 8000 Hz

// One stored audio frame: a voice frame (u16 word 0, u16 payload length in
// 16-bit words) around A-law samples.
Bytes VoiceFrame(const Bytes& alaw) {
    Bytes frame{0, 0, static_cast<uint8_t>(alaw.size() / 2), 0};
    frame.insert(frame.end(), alaw.begin(), alaw.end());
    return frame;
}

// The main window's records of a recording read from unit `from` on:
// nothing before the first key frame, then a video format with it, and an
// audio format before the first sound.
struct Playback {
    std::vector<_encode_frame_info> records;
    size_t firstKey = 0;
    Bytes alaw;  // the sound's A-law payloads from the first key frame on
    size_t soundRecords = 0;
};

Playback MakePlayback(const Material& m, size_t from, std::mt19937& random) {
    Playback p;
    p.firstKey = from;
    while (!m.keys.at(p.firstKey)) ++p.firstKey;
    CVanta_VoiceCodec voice;
    EXPECT_TRUE(voice.Init(1));
    for (size_t i = from; i < m.units.size(); ++i) {
        Bytes alaw(kSamplesPerFrame);
        for (uint8_t& b : alaw) b = static_cast<uint8_t>(random());
        if (i < p.firstKey) continue;  // the window waits for a key frame
        const int64_t ms = 40 * static_cast<int64_t>(i);
        if (i == p.firstKey) p.records.push_back(VideoFormatRecord(m, ms));
        p.records.push_back(VideoRecord(m, i, ms, m.keys[i]));
        const Bytes stored = VoiceFrame(alaw);
        std::vector<short> pcm(CVanta_VoiceCodec::kDefaultPcmBufferBytes / 2);
        short bytes = 0;
        EXPECT_TRUE(voice.Decode(stored.data(), static_cast<short>(stored.size()), pcm.data(), &bytes));
        if (i == p.firstKey) p.records.push_back(AudioFormatRecord());
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(pcm.data());
        p.records.push_back(AudioRecord(Bytes(raw, raw + bytes), ms + 20));
        p.alaw.insert(p.alaw.end(), alaw.begin(), alaw.end());
        ++p.soundRecords;
    }
    return p;
}

// What Python's wave module reads from the file: its format and samples.
struct WavFile {
    std::string format;
    Bytes samples;
};
WavFile ReadWav(const testsupport::TempDir& dir, const std::string& path) {
    const std::string raw = dir.file("wav.raw");
    WavFile w;
    w.format = testsupport::PythonOutput(
        "import sys, wave\n"
        "with wave.open(sys.argv[1], 'rb') as f:\n"
        "    print(f.getnchannels(), f.getsampwidth(), f.getframerate())\n"
        "    open(sys.argv[2], 'wb').write(f.readframes(f.getnframes()))\n",
        {path, raw});
    w.samples = testsupport::ReadFileBytes(raw);
    return w;
}

TEST(DecodeDisplayPlay, RecordingsPlayWholeOnScreenAndIntoTheWaveFile) {
    const struct {
        const char* codec;
        int frames, gop;
        size_t from;
    } cases[] = {{"H264", 60, 25, 5}, {"MJPG", 40, 1, 0}, {"HEVC", 30, 10, 3}};
    std::mt19937 random(31);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        testsupport::TempDir dir("velaro-play");
        const Material m = MakeMaterial(dir, c.codec, 160, 120, c.frames, c.gop);
        ASSERT_EQ(m.units.size(), static_cast<size_t>(c.frames));
        Playback playback = MakePlayback(m, c.from, random);
        const size_t pictures = m.units.size() - playback.firstKey;

        const std::string wav = dir.file("played.wav");
        ASSERT_EQ(setenv("VELARO_WAVE_FILE", wav.c_str(), 1), 0);
        videotest::VideoWindow window(400, 300);
        ShownPictures shown;
        const uint64_t doneBefore = platform::winmm::testhooks::WaveDoneReports();
        {
            CDecodeDisplay pipeline;
            OpenLikeTheMainWindow(pipeline, window.hwnd);
            // The feeder hands the records over one a millisecond.
            std::thread feeder([&] {
                for (const _encode_frame_info& r : playback.records) {
                    Feed(pipeline, r);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            feeder.join();
            const uint64_t last = TimeUs(40 * (c.frames - 1));
            int encoded = -1, decoded = -1;
            for (int i = 0; i < 60000; ++i) {
                pipeline.GetQueuedCounts(&encoded, &decoded);
                if (pipeline.GetPlayTime() == last && encoded == 0 && decoded == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(pipeline.GetPlayTime(), last) << "the play time ends at the last picture";
            EXPECT_EQ(encoded + decoded, 0) << "records left in the queues";
            // Closing the sound drops what was not played yet.
            winmmtest::WaitDoneReports(doneBefore + playback.soundRecords);
            pipeline.SetPause(0);
            pipeline.Stop();
            pipeline.Quit();
        }
        unsetenv("VELARO_WAVE_FILE");

        const std::vector<ShownPictures::Picture> drawn = shown.Take();
        ASSERT_EQ(drawn.size(), pictures) << "every picture once";
        for (size_t i = 0; i < pictures; ++i) {
            ASSERT_EQ(drawn[i].width, 160);
            ASSERT_EQ(drawn[i].height, 120);
            const Bytes planar = mediatest::Yuy2To420(drawn[i].yuy2, 160, 120);
            ASSERT_EQ(planar, m.pictures[playback.firstKey + i])
                << "picture " << i << ": " << mediatest::FirstDifference(planar, m.pictures[playback.firstKey + i]);
        }

        const std::string alaw = testsupport::WriteFileText(
            dir.file("sound.alaw"), std::string(playback.alaw.begin(), playback.alaw.end()));
        int status = -1;
        const std::string expected = testsupport::RunCommand(
            "ffmpeg -v error -nostdin -f alaw -ar 8000 -ac 1 -i " + testsupport::Quote(alaw) + " -f s16le -", &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(expected.size(), playback.alaw.size() * 2);
        const WavFile played = ReadWav(dir, wav);
        EXPECT_EQ(played.format, "1 2 8000\n");
        EXPECT_EQ(played.samples.size(), expected.size());
        EXPECT_TRUE(played.samples == Bytes(expected.begin(), expected.end())) << "the sound differs from ffmpeg's";
    }
}

}  // namespace
