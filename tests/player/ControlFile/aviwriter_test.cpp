// The AVI writer: the file's layout value by value, the cases at its edges,
// its buffer and index rules, the fixed layout, and what it reports when the
// disk refuses a write. tests/tools/avicheck.py (the AVI format read on its
// own), ffprobe and ffmpeg judge the files.
#include "player/ControlFile/AVIWriter.h"
#include "tests/player/ControlFile/avitest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using namespace avitest;
using testsupport::TempDir;

constexpr uint64_t T0 = 1709287200000000ull;  // microseconds
constexpr uint64_t kMs = 1000;

Frame Key(size_t n, uint64_t t = T0) { return {FakeH264(n, true), true, true, t}; }
Frame Inter(size_t n, uint64_t t = T0) { return {FakeH264(n, false), true, false, t}; }
Frame Audio(size_t n, uint64_t t = T0) { return {std::vector<uint8_t>(n, 0x11), false, false, t}; }

uint64_t DiskSize(const std::string& file) { return std::filesystem::file_size(file); }

class AVIWriterTest : public ::testing::Test {
protected:
    std::string file(const std::string& name = "out.avi") const { return m_dir.file(name); }
    // A growing-layout file of H.264 160x120 and 8 kHz PCM with `frames`;
    // the writer's results for each frame go to *results.
    void Export(const std::string& path, const std::vector<Frame>& frames, std::vector<int>* results = nullptr,
                bool pal = true) {
        CAVIWriter writer;
        BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
        WAVEFORMATEX audio = Pcm8k();
        ASSERT_TRUE(writer.Open(path.c_str(), &video, &audio, pal, AVI_TYPE_GROWING));
        for (const Frame& f : frames) {
            int r = Write(writer, f);
            if (results) results->push_back(r);
        }
        EXPECT_TRUE(writer.Close());
    }
    TempDir m_dir{"velaro-avi"};
};

// Frames that all stay in the buffer: every value the head declares, where
// each list and chunk stands, and the index.
TEST_F(AVIWriterTest, SmallFileIsLaidOutValueByValue) {
    const std::string out = file();
    CAVIWriter writer;
    BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
    WAVEFORMATEX audio = Pcm8k();
    writer.SetMaxFrameRate(25);
    ASSERT_TRUE(writer.Open(out.c_str(), &video, &audio, true, AVI_TYPE_GROWING));
    // While open, the head is that of an empty file still being written.
    EXPECT_EQ(DiskSize(out), 2048u);
    EXPECT_EQ(U32At(out, 4), 2040u);
    EXPECT_EQ(U32At(out, 2016), 0x00020000u);
    EXPECT_EQ(U32At(out, 2020), 0xFFFFFFFFu);
    EXPECT_EQ(U32At(out, 2040), 4u);
    EXPECT_EQ(writer.GetFileSize(), 0);
    EXPECT_EQ(writer.GetLastTime(), -1);

    const std::vector<Frame> frames{Key(100, T0), Audio(13, T0 + 10 * kMs), Inter(50, T0 + 40 * kMs),
                                    Audio(640, T0 + 50 * kMs)};
    for (const Frame& f : frames) ASSERT_EQ(Write(writer, f), 0);
    // Head and chunks (108 + 21 and its pad byte + 58 + 648), the index,
    // the idx1 head.
    EXPECT_EQ(writer.GetFileSize(), 2048 + 836 + 4 * 16 + 8);
    EXPECT_EQ(writer.GetIndexCount(), 4);
    EXPECT_EQ(writer.GetLastTime(), int64_t(T0 + 50 * kMs));
    EXPECT_EQ(writer.GetState(), AVI_STATE_OPEN);
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(writer.GetState(), AVI_STATE_CLOSED);
    EXPECT_EQ(writer.GetFileSize(), -1);

    // movi holds "movi" and 836 chunk bytes, 840: four '0' make it 844.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"file_size", "2960"},
        {"riff.size", "2952"},
        {"top.0.offset", "12"}, {"top.0.size", "318"}, {"top.0.type", "hdrl"},
        {"top.1.id", "JUNK"}, {"top.1.offset", "338"}, {"top.1.size", "1690"},
        {"top.2.offset", "2036"}, {"top.2.size", "844"}, {"top.2.type", "movi"},
        {"top.3.id", "idx1"}, {"top.3.offset", "2888"}, {"top.3.size", "64"},
        {"top.#", "4"},
        {"avih.offset", "24"}, {"avih.dwMicroSecPerFrame", "40000"}, {"avih.dwMaxBytesPerSec", "0"},
        {"avih.dwPaddingGranularity", "0"}, {"avih.dwFlags", "272"}, {"avih.dwTotalFrames", "2"},
        {"avih.dwInitialFrames", "0"}, {"avih.dwStreams", "2"}, {"avih.dwSuggestedBufferSize", "0"},
        {"avih.dwWidth", "160"}, {"avih.dwHeight", "120"},
        {"streams.0.offset", "88"}, {"streams.0.size", "116"},
        {"streams.0.strh.fccType", "vids"}, {"streams.0.strh.fccHandler", "H264"},
        {"streams.0.strh.dwFlags", "0"}, {"streams.0.strh.dwInitialFrames", "0"},
        {"streams.0.strh.dwScale", "1"}, {"streams.0.strh.dwRate", "25"}, {"streams.0.strh.dwStart", "0"},
        {"streams.0.strh.dwLength", "2"}, {"streams.0.strh.dwSuggestedBufferSize", "100"},
        {"streams.0.strh.dwQuality", "4294967295"}, {"streams.0.strh.dwSampleSize", "0"},
        {"streams.0.strh.rcFrame", "[0,0,160,120]"},
        {"streams.0.strf.size", "40"}, {"streams.0.strf.biWidth", "160"}, {"streams.0.strf.biHeight", "120"},
        {"streams.0.strf.biCompression", "H264"}, {"streams.0.strf.biSizeImage", "57600"},
        {"streams.1.offset", "212"}, {"streams.1.size", "94"},
        {"streams.1.strh.fccType", "auds"}, {"streams.1.strh.dwScale", "2"}, {"streams.1.strh.dwRate", "16000"},
        {"streams.1.strh.dwLength", "326"}, {"streams.1.strh.dwSuggestedBufferSize", "2"},
        {"streams.1.strh.dwQuality", "4294967295"}, {"streams.1.strh.dwSampleSize", "2"},
        {"streams.1.strh.rcFrame", "[0,0,0,0]"},
        {"streams.1.strf.size", "18"}, {"streams.1.strf.wFormatTag", "1"}, {"streams.1.strf.nChannels", "1"},
        {"streams.1.strf.nSamplesPerSec", "8000"}, {"streams.1.strf.nAvgBytesPerSec", "16000"},
        {"streams.1.strf.nBlockAlign", "2"}, {"streams.1.strf.wBitsPerSample", "16"}, {"streams.1.strf.cbSize", "0"},
        {"odml.offset", "314"}, {"odml.size", "16"}, {"odml.dwTotalFrames", "2"},
        {"chunks.*.id", "00db\n01wb\n00dc\n01wb"},
        {"chunks.*.offset", "2048\n2156\n2178\n2236"},
        {"movi.closing_pad", "4"},
        {"movi.pad_after_odd", "true"},
        {"index.*.id", "00db\n01wb\n00dc\n01wb"},
        {"index.*.flags", "16\n0\n0\n0"},
        {"index.*.offset", "4\n112\n134\n192"},
        {"index.*.size", "100\n13\n50\n640"},
        {"idx1.base", "movi"},
    };
    // Paths with "*" give one line per value: they are asked one by one.
    std::vector<std::string> paths;
    for (const auto& e : expected)
        if (e.first.find('*') == std::string::npos) paths.push_back(e.first);
    auto got = ExpectSound(out, paths);
    for (const auto& e : expected)
        EXPECT_EQ(e.first.find('*') == std::string::npos ? got[e.first] : AviList(out, e.first), e.second) << e.first;
    EXPECT_EQ(U32At(out, 2016), 0x00020000u);
    EXPECT_EQ(U32At(out, 2020), 0u);
    EXPECT_EQ(testsupport::ReadFileBytes(out)[2177], 0) << "the pad byte after the odd sound chunk";
    EXPECT_EQ(testsupport::ReadFileBytes(out)[2887], '0') << "the byte before idx1";
    // A player reads the file with and without the index.
    for (const char* options : {"", "-fflags +ignidx"}) {
        EXPECT_EQ(StreamBytes(out, "v:0", options), Joined(frames, true)) << options;
        EXPECT_EQ(StreamBytes(out, "a:0", options), Joined(frames, false)) << options;
    }
}

// movi closes with '0' bytes up to a multiple of 4, four when it is one;
// with every chunk padded to an even length, that is two or four.
TEST_F(AVIWriterTest, MoviClosesWithTwoOrFourZeroCharacters) {
    const struct {
        size_t audioLength;
        int pad;
    } cases[] = {
        {12, 4},  // "movi" + 108 + 20 = 132
        {13, 2},  // and a pad byte: 134
        {14, 2},
        {15, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audioLength);
        const std::string out = file("pad" + std::to_string(c.audioLength) + ".avi");
        Export(out, {Key(100), Audio(c.audioLength)});
        auto v = ExpectSound(out, {"movi.closing_pad", "movi.size"});
        EXPECT_EQ(v["movi.closing_pad"], std::to_string(c.pad));
        EXPECT_EQ(v["movi.size"], std::to_string(4 + 108 + 8 + c.audioLength + c.audioLength % 2 + c.pad));
        EXPECT_EQ(std::stoul(v["movi.size"]) % 4, 0u);
    }
}

// A file starts with a key frame or with sound; video before that is not
// written, anything after it is.
TEST_F(AVIWriterTest, VideoBeforeTheFirstKeyFrameOrSoundIsDropped) {
    const struct {
        const char* name;
        std::vector<Frame> frames;
        std::string ids;
    } cases[] = {
        {"key first", {Inter(20), Inter(21), Key(30), Inter(22), Audio(40)}, "00db\n00dc\n01wb"},
        {"sound first", {Inter(20), Audio(40), Inter(21), Key(30)}, "01wb\n00dc\n00db"},
        {"nothing starts it", {Inter(20), Inter(21)}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = file(std::string(c.name) + ".avi");
        std::vector<int> results;
        Export(out, c.frames, &results);
        EXPECT_EQ(results, std::vector<int>(c.frames.size(), 0)) << "dropped frames are no failure";
        ExpectSound(out);
        EXPECT_EQ(AviList(out, "chunks.*.id"), c.ids);
    }
}

// An odd chunk is followed by one zero byte that its length and its index
// entry do not count (RIFF); ffmpeg reads every video packet as the frame
// given, no byte more, with and without the index.
TEST_F(AVIWriterTest, OddChunkIsFollowedByAZeroPadByte) {
    const std::string out = file();
    const std::vector<Frame> frames{Key(100), Audio(13), Key(33), Audio(13), Inter(7), Audio(640)};
    Export(out, frames);
    auto v = ExpectSound(out, {"movi.pad_after_odd", "counts.odd_chunks"});
    EXPECT_EQ(AviList(out, "chunks.*.offset"), "2048\n2156\n2178\n2220\n2242\n2258");
    EXPECT_EQ(AviList(out, "index.*.size"), "100\n13\n33\n13\n7\n640");
    EXPECT_EQ(v["movi.pad_after_odd"], "true");
    EXPECT_EQ(v["counts.odd_chunks"], "4");
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(out);
    for (size_t pad : {2177u, 2219u, 2241u, 2257u}) EXPECT_EQ(bytes.at(pad), 0) << pad;
    for (bool withIndex : {true, false}) {
        EXPECT_EQ(PacketHashes(out, withIndex), PacketHashes(frames)) << withIndex;
        EXPECT_EQ(StreamBytes(out, "a:0", withIndex ? "" : "-fflags +ignidx"), Joined(frames, false)) << withIndex;
    }
}

// A sound format the writer cannot use is replaced by its default, in the
// caller's record too; a usable one is written as given.
TEST_F(AVIWriterTest, UnusableSoundFormatIsReplacedInTheCallersRecord) {
    const struct {
        const char* name;
        WAVEFORMATEX given;
        bool replaced;
    } cases[] = {
        {"three channels", {WAVE_FORMAT_PCM, 3, 8000, 48000, 6, 16, 0}, true},
        {"no channels", {WAVE_FORMAT_PCM, 0, 8000, 0, 0, 16, 0}, true},
        {"no sample rate", {WAVE_FORMAT_PCM, 1, 0, 16000, 2, 16, 0}, true},
        {"stereo 16 kHz", {WAVE_FORMAT_PCM, 2, 16000, 64000, 4, 16, 0}, false},
        {"A-law", {6, 1, 8000, 8000, 1, 8, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = file(std::string(c.name) + ".avi");
        WAVEFORMATEX audio = c.given;
        BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
        CAVIWriter writer;
        ASSERT_TRUE(writer.Open(out.c_str(), &video, &audio, true, AVI_TYPE_GROWING));
        EXPECT_TRUE(SameFormat(audio, c.replaced ? DefaultPcm() : c.given));
        ASSERT_EQ(Write(writer, Key(100)), 0);
        ASSERT_EQ(Write(writer, Audio(64)), 0);
        ASSERT_TRUE(writer.Close());
        const WAVEFORMATEX& w = audio;
        auto v = ExpectSound(out, {"streams.1.strf.nChannels", "streams.1.strf.nSamplesPerSec",
                                "streams.1.strf.nAvgBytesPerSec", "streams.1.strf.nBlockAlign",
                                "streams.1.strf.cbSize", "streams.1.strh.dwScale", "streams.1.strh.dwRate",
                                "streams.1.strh.dwSampleSize", "streams.1.strh.dwLength"});
        EXPECT_EQ(v["streams.1.strf.nChannels"], std::to_string(w.nChannels));
        EXPECT_EQ(v["streams.1.strf.nSamplesPerSec"], std::to_string(w.nSamplesPerSec));
        EXPECT_EQ(v["streams.1.strf.nAvgBytesPerSec"], std::to_string(w.nAvgBytesPerSec));
        EXPECT_EQ(v["streams.1.strf.cbSize"], std::to_string(w.cbSize));
        EXPECT_EQ(v["streams.1.strh.dwScale"], std::to_string(w.nBlockAlign));
        EXPECT_EQ(v["streams.1.strh.dwRate"], std::to_string(w.nAvgBytesPerSec));
        // PCM counts in blocks of the sample size; other formats in bytes.
        EXPECT_EQ(v["streams.1.strh.dwSampleSize"],
                  std::to_string(w.wFormatTag == WAVE_FORMAT_PCM ? w.nAvgBytesPerSec / w.nSamplesPerSec : 1));
        EXPECT_EQ(v["streams.1.strh.dwLength"], std::to_string(64 / w.nBlockAlign));
        const auto probe = Probe(out, "a:0", "sample_rate,channels");
        EXPECT_EQ(probe.count("sample_rate") ? probe.at("sample_rate") : "", std::to_string(w.nSamplesPerSec));
        EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", std::to_string(w.nChannels));
    }
}

// Without sound frames, and without a sound format, the audio stream still
// stands in the head, empty.
TEST_F(AVIWriterTest, WithoutSoundTheAudioStreamStandsEmpty) {
    const std::string out = file();
    BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
    CAVIWriter writer;
    ASSERT_TRUE(writer.Open(out.c_str(), &video, nullptr, true, AVI_TYPE_GROWING));
    ASSERT_EQ(Write(writer, Key(100)), 0);
    ASSERT_EQ(Write(writer, Inter(60)), 0);
    ASSERT_TRUE(writer.Close());
    auto v = ExpectSound(out, {"avih.dwStreams", "streams.1.strh.fccType", "streams.1.strh.dwLength",
                            "streams.1.strf.nSamplesPerSec", "counts.audio_chunks"});
    EXPECT_EQ(v["avih.dwStreams"], "2");
    EXPECT_EQ(v["streams.1.strh.fccType"], "auds");
    EXPECT_EQ(v["streams.1.strh.dwLength"], "0");
    EXPECT_EQ(v["streams.1.strf.nSamplesPerSec"], "8000");
    EXPECT_EQ(v["counts.audio_chunks"], "0");
    EXPECT_EQ(Probe(out, "a:0", "codec_name")["codec_name"], "pcm_s16le");
}

// The declared rate: PAL or NTSC and the maximum frame rate at open, the
// measured rate set before close.
TEST_F(AVIWriterTest, FrameRateFromTheSystemAndFromTheMeasuredRate) {
    const struct {
        bool pal;
        int maxRate;
        int measured;  // 0: not set
        const char *scale, *rate, *period;
    } cases[] = {
        {true, 25, 0, "1", "25", "40000"},
        {true, 50, 0, "1", "50", "20000"},
        {false, 30, 0, "1001", "30000", "33367"},
        {false, 60, 0, "1001", "60000", "16683"},
        {true, 25, 12, "1", "12", "83333"},
        {false, 30, 30, "1001", "30030", "33333"},
        {true, 25, -3, "1", "25", "40000"},  // no rate: the one from open stays
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const std::string out = file("rate" + std::to_string(n++) + ".avi");
        BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
        CAVIWriter writer;
        writer.SetMaxFrameRate(c.maxRate);
        ASSERT_TRUE(writer.Open(out.c_str(), &video, nullptr, c.pal, AVI_TYPE_GROWING));
        ASSERT_EQ(Write(writer, Key(100)), 0);
        if (c.measured) writer.SetFrameRate(c.measured);
        ASSERT_TRUE(writer.Close());
        auto v = AviCheck(out, {"streams.0.strh.dwScale", "streams.0.strh.dwRate", "avih.dwMicroSecPerFrame"});
        EXPECT_EQ(v["streams.0.strh.dwScale"], c.scale);
        EXPECT_EQ(v["streams.0.strh.dwRate"], c.rate);
        EXPECT_EQ(v["avih.dwMicroSecPerFrame"], c.period);
    }
}

// The buffer goes to the disk before a frame that would make it pass
// 1048575 bytes, and before the 150th video frame since it last went; sound
// frames do not count. GetFileSize tells the size the file will have.
TEST_F(AVIWriterTest, BufferIsWrittenOutAtThe150thVideoFrame) {
    const std::string out = file();
    CAVIWriter writer;
    BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
    ASSERT_TRUE(writer.Open(out.c_str(), &video, nullptr, true, AVI_TYPE_GROWING));
    uint64_t chunkBytes = 0;  // of every frame written so far
    int videoFrames = 0;
    std::vector<std::pair<int, uint64_t>> writeOuts;  // (video frame, disk size after it)
    for (int i = 0; videoFrames < 330; ++i) {
        const bool video = i % 3 != 2;
        const Frame f = video ? Frame{FakeH264(100 + i % 7, i % 25 == 0), true, i % 25 == 0, T0}
                              : Audio(640);
        const uint64_t before = chunkBytes;
        ASSERT_EQ(Write(writer, f), 0);
        chunkBytes += 8 + f.data.size() + f.data.size() % 2;
        videoFrames += video;
        const uint64_t disk = DiskSize(out);
        if (disk != 2048 && (writeOuts.empty() || writeOuts.back().second != disk)) {
            writeOuts.emplace_back(videoFrames, disk);
            EXPECT_EQ(disk, 2048 + before) << "everything before the frame, nothing of it";
        }
        EXPECT_EQ(writer.GetFileSize(), int(2048 + chunkBytes + 16 * (i + 1) + 8));
    }
    ASSERT_EQ(writeOuts.size(), 2u);
    EXPECT_EQ(writeOuts[0].first, 150);
    EXPECT_EQ(writeOuts[1].first, 300);
    const int expectedSize = writer.GetFileSize();
    ASSERT_TRUE(writer.Close());
    const uint64_t pad = 4 - (4 + chunkBytes) % 4;
    EXPECT_EQ(DiskSize(out), expectedSize + pad);
    ExpectSound(out);
}

// A frame whose chunk passes the 1 MiB buffer goes to the file at once,
// after what was buffered, with its pad byte when its length is odd; one
// that fits exactly is buffered.
TEST_F(AVIWriterTest, FrameLargerThanTheBufferIsWrittenDirectly) {
    const struct {
        const char* name;
        size_t length;
        bool direct;
    } cases[] = {
        {"exactly the buffer", 1048576 - 8, false},
        {"one byte more, and its pad byte", 1048576 - 7, true},
        {"1.5 MiB", 1572864, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = file(std::string(c.name) + ".avi");
        CAVIWriter writer;
        BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
        WAVEFORMATEX audio = Pcm8k();
        ASSERT_TRUE(writer.Open(out.c_str(), &video, &audio, true, AVI_TYPE_GROWING));
        const std::vector<Frame> frames{Key(101), Audio(640), Inter(c.length), Audio(640), Inter(55)};
        ASSERT_EQ(Write(writer, frames[0]), 0);
        ASSERT_EQ(Write(writer, frames[1]), 0);
        EXPECT_EQ(DiskSize(out), 2048u);
        ASSERT_EQ(Write(writer, frames[2]), 0);
        // The buffered frames always go first: the big one cannot join them.
        const size_t chunk = 8 + c.length + c.length % 2;
        EXPECT_EQ(DiskSize(out), 2048u + 110 + 648 + (c.direct ? chunk : 0));
        ASSERT_EQ(Write(writer, frames[3]), 0);
        ASSERT_EQ(Write(writer, frames[4]), 0);
        ASSERT_TRUE(writer.Close());
        auto v = ExpectSound(out, {"chunks.2.offset", "chunks.2.size", "chunks.3.offset", "streams.0.strh.dwSuggestedBufferSize"});
        EXPECT_EQ(v["chunks.2.offset"], std::to_string(2048 + 110 + 648));
        EXPECT_EQ(v["chunks.2.size"], std::to_string(c.length));
        EXPECT_EQ(v["chunks.3.offset"], std::to_string(2048 + 110 + 648 + chunk));
        EXPECT_EQ(v["streams.0.strh.dwSuggestedBufferSize"], std::to_string(c.length));
        EXPECT_EQ(StreamBytes(out, "v:0"), Joined(frames, true));
        EXPECT_EQ(StreamBytes(out, "a:0"), Joined(frames, false));
    }
}

// An open writer given a new file finishes the old one first; a writer that
// cannot make its file stays closed.
TEST_F(AVIWriterTest, OpenFinishesTheFileBeforeAndAFailedOpenStaysClosed) {
    CAVIWriter writer;
    BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
    ASSERT_TRUE(writer.Open(file("first.avi").c_str(), &video, nullptr, true, AVI_TYPE_GROWING));
    ASSERT_EQ(Write(writer, Key(100)), 0);
    ASSERT_TRUE(writer.Open(file("second.avi").c_str(), &video, nullptr, true, AVI_TYPE_GROWING));
    EXPECT_EQ(ExpectSound(file("first.avi"), {"counts.video_chunks"})["counts.video_chunks"], "1");
    ASSERT_TRUE(writer.Close());
    ExpectSound(file("second.avi"));

    for (const std::string& bad : {file("no-such-folder/x.avi"), m_dir.path()}) {
        EXPECT_FALSE(writer.Open(bad.c_str(), &video, nullptr, true, AVI_TYPE_GROWING)) << bad;
        EXPECT_EQ(writer.GetState(), AVI_STATE_CLOSED);
        EXPECT_EQ(writer.GetFileSize(), -1);
        EXPECT_EQ(Write(writer, Key(100)), -1);
        EXPECT_TRUE(writer.Close()) << "nothing open, nothing to fail";
    }
    // The fixed layout only reuses a file that exists.
    EXPECT_FALSE(writer.Open(file("missing.avi").c_str(), &video, nullptr, true, AVI_TYPE_FIXED));
    EXPECT_FALSE(std::filesystem::exists(file("missing.avi")));
}

// --- The fixed layout -------------------------------------------------------

class FixedLayoutTest : public AVIWriterTest {
protected:
    // A 64 MiB file of zeros, as the fixed layout expects to find.
    std::string FixedFile() {
        const std::string path = file("fixed.avi");
        testsupport::WriteFileText(path, "");
        std::filesystem::resize_file(path, 64u << 20);
        return path;
    }
};

TEST_F(FixedLayoutTest, FramesFollowTheirTimeChunksInAFileOfFixedSize) {
    const std::string out = FixedFile();
    CAVIWriter writer;
    BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
    WAVEFORMATEX audio = Pcm8k();
    ASSERT_TRUE(writer.Open(out.c_str(), &video, &audio, true, AVI_TYPE_FIXED));
    const std::vector<Frame> frames{Inter(30, T0), Key(100, T0 + 1), Audio(13, T0 + 2), Inter(50, T0 + 3),
                                    Audio(640, T0 + 4)};
    for (const Frame& f : frames) ASSERT_EQ(Write(writer, f), 0);
    EXPECT_EQ(writer.GetState(), AVI_STATE_ROOM);
    EXPECT_EQ(writer.GetIndexCount(), 8);
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(DiskSize(out), 64u << 20);

    int status = -1;
    auto v = AviCheck(out, {"problems", "deviations", "riff.size", "avih.dwStreams", "top.0.size", "top.1.offset",
                            "top.1.size", "top.2.offset", "top.2.size", "top.3.offset", "top.3.size",
                            "streams.#", "streams.2.strh.fccType", "streams.2.strh.fccHandler",
                            "streams.2.strh.dwRate", "streams.3.strh.fccType", "streams.3.strh.dwRate",
                            "streams.2.offset", "streams.3.offset", "odml.offset", "idx1.entries",
                            "counts.video_chunks"},
                      &status);
    EXPECT_EQ(status, 0) << v["problems"];
    EXPECT_EQ(v["deviations"], "[\"zero-filled-tail\"]");
    EXPECT_EQ(v["riff.size"], std::to_string(0x3FFFFF8));
    EXPECT_EQ(v["avih.dwStreams"], "4");
    EXPECT_EQ(v["top.0.size"], "502");
    EXPECT_EQ(v["top.1.offset"], "522");
    EXPECT_EQ(v["top.1.size"], "1506");
    EXPECT_EQ(v["top.2.offset"], "2036");
    EXPECT_EQ(v["top.2.size"], std::to_string(0x3CFF7FC));
    EXPECT_EQ(v["top.3.offset"], std::to_string(0x3CFFFF8));
    EXPECT_EQ(v["top.3.size"], std::to_string(8 * 16));
    EXPECT_EQ(v["streams.#"], "4");
    EXPECT_EQ(v["streams.2.strh.fccType"], "txts");
    EXPECT_EQ(v["streams.2.strh.fccHandler"], "ftms");
    EXPECT_EQ(v["streams.2.strh.dwRate"], "25");
    EXPECT_EQ(v["streams.3.strh.fccType"], "txts");
    EXPECT_EQ(v["streams.3.strh.dwRate"], "16000");
    EXPECT_EQ(v["streams.2.offset"], "314");
    EXPECT_EQ(v["streams.3.offset"], "406");
    EXPECT_EQ(v["odml.offset"], "498");
    EXPECT_EQ(v["idx1.entries"], "8");
    EXPECT_EQ(v["counts.video_chunks"], "2");
    EXPECT_EQ(AviList(out, "chunks.*.id"), "02db\n00db\n03db\n01wb\n02db\n00dc\n03db\n01wb");
    // The time chunk holds the frame's time.
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(out);
    uint64_t first = 0;
    std::memcpy(&first, &bytes[2048 + 8], 8);
    EXPECT_EQ(first, T0 + 1);
}

// The fixed layout tells how much room is left after each frame and refuses
// a frame that would pass its data area or its index area.
TEST_F(FixedLayoutTest, RoomShrinksUntilTheFileIsFull) {
    const struct {
        const char* name;
        size_t length;
        size_t fitting;  // frames that fit
    } cases[] = {
        // Chunks of 24 + 1 MiB: the data area holds 60 of them.
        {"data area", 1 << 20, (0x3CFFFF7 - 2048) / ((1 << 20) + 24)},
        // Empty frames: two entries each, at most 0x2FFFF entries.
        {"index area", 0, 0x2FFFF / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = FixedFile();
        CAVIWriter writer;
        BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
        ASSERT_TRUE(writer.Open(out.c_str(), &video, nullptr, true, AVI_TYPE_FIXED));
        const std::vector<uint8_t> data(c.length, 0x22);
        std::vector<int> states;
        size_t written = 0;
        for (;; ++written) {
            int r = writer.WriteFrame(data.data(), int(data.size()), T0 + written, false, false);
            if (states.empty() || states.back() != writer.GetState()) states.push_back(writer.GetState());
            if (r != 0) break;
            ASSERT_LE(written, c.fitting);
        }
        EXPECT_EQ(written, c.fitting);
        EXPECT_EQ(states, (std::vector<int>{AVI_STATE_ROOM, AVI_STATE_ROOM_LOW, AVI_STATE_ROOM_NEARLY, AVI_STATE_FULL}));
        ASSERT_TRUE(writer.Close()) << "a full file is no failed one";
        auto v = AviCheck(out, {"problems", "idx1.entries", "counts.audio_chunks"});
        EXPECT_EQ(v["problems"], "[]");
        EXPECT_EQ(v["idx1.entries"], std::to_string(2 * c.fitting));
        EXPECT_EQ(v["counts.audio_chunks"], std::to_string(c.fitting));
    }
}

// --- Write failures --------------------------------------------------------

// What a writer did in a child process whose files may not grow past a
// limit.
struct LimitedRun {
    bool opened = false;
    int firstFailure = -1;  // the frame whose WriteFrame gave -1
    bool closed = false;    // Close's result
};

LimitedRun RunLimited(const std::string& path, uint64_t limit, const std::vector<Frame>& frames) {
    const std::vector<int32_t> result = InChildWithFileLimit(limit, [&] {
        std::vector<int32_t> r{0, -1, 0};
        CAVIWriter writer;
        BITMAPINFOHEADER video = VideoFormat(kH264, 160, 120);
        WAVEFORMATEX audio = Pcm8k();
        r[0] = writer.Open(path.c_str(), &video, &audio, true, AVI_TYPE_GROWING);
        for (size_t i = 0; r[0] && i < frames.size(); ++i)
            if (Write(writer, frames[i]) != 0 && r[1] < 0) r[1] = int32_t(i);
        r[2] = writer.Close();
        return r;
    });
    LimitedRun run;
    if (result.size() != 3) return run;
    run.opened = result[0];
    run.firstFailure = result[1];
    run.closed = result[2];
    return run;
}

// A write the disk refuses loses its frame (-1), and Close reports every
// failure, its own and the frames' ones; the failed file keeps the head
// that marks it unfinished.
TEST_F(AVIWriterTest, RefusedWritesAreReportedByWriteFrameAndClose) {
    std::vector<Frame> small;  // 40 key frames of 10 KiB with sound: 420 KiB in all
    for (int i = 0; i < 40; ++i) {
        small.push_back({FakeH264(10240, true), true, true, T0 + i});
        small.push_back(Audio(640, T0 + i));
    }
    std::vector<Frame> many(small);  // 80 more frames of 10 KiB: written out at 1 MiB
    for (int i = 0; i < 80; ++i) many.push_back({FakeH264(10240, true), true, true, T0 + 40 + i});
    const std::vector<Frame> big{Key(1572864)};
    const uint64_t smallData = 40 * (10248 + 648);
    // The frame before which the buffer would pass 1048575 bytes.
    int fullAt = 0;
    for (uint64_t buffered = 0; buffered + 8 + many[fullAt].data.size() <= 1048575; ++fullAt)
        buffered += 8 + many[fullAt].data.size();
    const struct {
        const char* name;
        uint64_t limit;
        const std::vector<Frame>& frames;
        bool opened;
        int firstFailure;
        bool closed;
    } cases[] = {
        {"no limit", 1ull << 40, many, true, -1, true},
        {"at the head", 1000, small, false, -1, true},
        {"at a write-out", 512 << 10, many, true, fullAt, false},
        {"at a direct write", 1 << 20, big, true, 0, false},
        {"at close, the buffer", 2048 + 100000, small, true, -1, false},
        {"at close, the index", 2048 + smallData + 4 + 100, small, true, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = file(std::string(c.name) + ".avi");
        const LimitedRun run = RunLimited(out, c.limit, c.frames);
        EXPECT_EQ(run.opened, c.opened);
        EXPECT_EQ(run.firstFailure, c.firstFailure);
        EXPECT_EQ(run.closed, c.closed);
        if (!c.opened || !std::filesystem::exists(out)) continue;
        if (c.closed) {
            ExpectSound(out);
        } else {
            EXPECT_EQ(U32At(out, 2020), 0xFFFFFFFFu) << "still marked unfinished";
            EXPECT_EQ(U32At(out, 4), 2040u);
        }
    }
}

}  // namespace
