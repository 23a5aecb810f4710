// The voice codec: the frame walker over the engine's frames, and the
// engine's G.711 against ffmpeg's pcm_alaw and pcm_mulaw.
#include "platform/voiceengine/VoiceEngine.h"
#include "player/Common/avcodec/Vanta_VoiceCodec.h"
#include "tests/support/command.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes VoiceFrame(const Bytes& payload, uint16_t lengthWord) {
    Bytes f = {0, 0, static_cast<uint8_t>(lengthWord), static_cast<uint8_t>(lengthWord >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes VoiceFrame(const Bytes& payload) { return VoiceFrame(payload, static_cast<uint16_t>(payload.size() / 2)); }

Bytes Payload(size_t bytes, int seed) {
    Bytes p(bytes);
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return p;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Signed 16-bit little-endian samples as ffmpeg prints them.
std::vector<int16_t> Samples(const std::string& s16le) {
    std::vector<int16_t> samples(s16le.size() / 2);
    std::memcpy(samples.data(), s16le.data(), samples.size() * 2);
    return samples;
}

// ffmpeg's decoding of raw G.711 bytes ("alaw" or "mulaw").
std::vector<int16_t> FfmpegDecode(const Bytes& codes, const std::string& law) {
    testsupport::TempDir dir("velaro-g711");
    const std::string file = testsupport::WriteFileText(dir.file("in"), std::string(codes.begin(), codes.end()));
    int status = -1;
    const std::string out = testsupport::RunCommand("ffmpeg -v error -nostdin -f " + law + " -ar 8000 -ac 1 -i " +
                                                        testsupport::Quote(file) + " -f s16le -",
                                                    &status);
    EXPECT_EQ(status, 0);
    return Samples(out);
}

// What the codec decodes from `input`, with a PCM buffer of exactly
// `bufferBytes` (so that the sanitizer build sees any write past it).
struct Decoded {
    bool ok;
    int bytes;
    std::vector<int16_t> pcm;
};

Decoded DecodeWith(CVanta_VoiceCodec& codec, const Bytes& input, int bufferBytes = 8000) {
    // The input in a block of its own exact size, too.
    std::unique_ptr<BYTE[]> in(new BYTE[input.size() ? input.size() : 1]);
    std::copy(input.begin(), input.end(), in.get());
    std::unique_ptr<short[]> pcm(new short[bufferBytes / 2 ? bufferBytes / 2 : 1]);
    short outBytes = -1;
    const bool ok = codec.Decode(in.get(), static_cast<short>(input.size()), pcm.get(), &outBytes, bufferBytes);
    return {ok, outBytes, std::vector<int16_t>(pcm.get(), pcm.get() + std::max(0, int{outBytes}) / 2)};
}

class VoiceCodec : public ::testing::Test {
protected:
    void SetUp() override {
        codec_ = static_cast<CVanta_VoiceCodec*>(::operator new(sizeof(CVanta_VoiceCodec)));
        new (codec_) CVanta_VoiceCodec;
        ASSERT_TRUE(codec_->Init(1));
    }
    void TearDown() override {
        voiceengine::testhooks::FailDecodeCall(0);
        codec_->Uninit();
        codec_->~CVanta_VoiceCodec();
        ::operator delete(codec_);
    }
    CVanta_VoiceCodec* codec_ = nullptr;
};

TEST_F(VoiceCodec, InitAcceptsTheListedTypesOnly) {
    std::set<int> accepted;
    for (int t = 0; t <= 0xFFFF; ++t)
        if (codec_->Init(static_cast<unsigned short>(t))) accepted.insert(t);
    std::set<int> expected;
    for (auto [first, last] : {std::pair{1, 7}, {35, 39}, {65, 68}, {97, 100}})
        for (int t = first; t <= last; ++t) expected.insert(t);
    EXPECT_EQ(accepted, expected);
    // An accepted type without a codec here: every frame is an engine error.
    ASSERT_TRUE(codec_->Init(35));
    Decoded d = DecodeWith(*codec_, VoiceFrame(Payload(160, 1)));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.bytes, 0);
}

// The walk over the frames of one stored audio frame, as a table. Frames
// carry A-law; "samples" counts what must have been decoded when the call
// returns.
TEST_F(VoiceCodec, FrameWalker) {
    const Bytes f80a = VoiceFrame(Payload(80, 1));  // 40 words: 80 samples
    const Bytes f80b = VoiceFrame(Payload(80, 2));
    const Bytes f320 = VoiceFrame(Payload(320, 3));
    const Bytes f510 = VoiceFrame(Payload(510, 4));              // 255 words, the most a head can say
    const Bytes highByte = VoiceFrame(Payload(160, 5), 0x0150);  // read as 0x50 words
    Bytes thirteen;
    for (int i = 0; i < 13; ++i) thirteen.insert(thirteen.end(), f320.begin(), f320.end());
    const struct {
        const char* what;
        Bytes input;
        int bufferBytes;
        unsigned failOnCall;  // the engine fails this DecodeFrame call (0: none)
        bool ok;
        int samples;          // decoded when the call returns
    } cases[] = {
        {"two 80-sample frames", Join({f80a, f80b}), 8000, 0, true, 160},
        {"length 0", {}, 8000, 0, true, 0},
        {"engine error midway", Join({f80a, f80b, f80a}), 8000, 2, false, 80},
        {"third frame truncated", Join({f80a, f80b, Bytes(f80a.begin(), f80a.begin() + 30)}), 8000, 0, false, 160},
        {"head truncated", Join({f80a, Bytes{0, 0, 40}}), 8000, 0, false, 80},
        {"255-word head over 100 bytes", Bytes(f510.begin(), f510.begin() + 100), 8000, 0, false, 0},
        {"255-word frame", f510, 8000, 0, true, 510},
        {"only the low byte of the length word counts", highByte, 8000, 0, true, 160},
        {"buffer full after the first frame", Join({f80a, f80b}), 200, 0, false, 80},
        {"buffer exactly full", Join({f80a, f80b}), 320, 0, true, 160},
        {"13 frames of 320 samples into the main window's 8000 bytes", thirteen, 8000, 0, false, 12 * 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        voiceengine::testhooks::FailDecodeCall(c.failOnCall);
        const Decoded d = DecodeWith(*codec_, c.input, c.bufferBytes);
        EXPECT_EQ(d.ok, c.ok);
        EXPECT_EQ(d.bytes, c.samples * 2);
    }
}

// The frames the card tools write (A-law from tests/tools/streams.py), a few
// voice frames per stored audio frame, decode to ffmpeg's pcm_alaw samples;
// the same with µ-law bytes from ffmpeg's own encoder in frames of ours.
TEST_F(VoiceCodec, StoredFramesDecodeAsFfmpeg) {
    testsupport::TempDir dir("velaro-voice");
    const std::string framesFile = dir.file("frames"), payloadFile = dir.file("payload");
    testsupport::PythonOutput(R"(
import sys
sys.path.insert(0, sys.argv[1])
import streams
frames = streams.voice_frames(1.0)
open(sys.argv[2], "wb").write(b"".join(frames))
open(sys.argv[3], "wb").write(b"".join(f[4:] for f in frames))
)",
                              {VELARO_TEST_TOOLS, framesFile, payloadFile});
    const Bytes frames = testsupport::ReadFileBytes(framesFile);
    const Bytes payload = testsupport::ReadFileBytes(payloadFile);
    ASSERT_FALSE(frames.empty());

    int status = -1;
    const std::string ulaw = testsupport::RunCommand(
        "ffmpeg -v error -nostdin -f lavfi -i sine=frequency=300:sample_rate=8000:duration=1 -f mulaw -", &status);
    ASSERT_EQ(status, 0);
    Bytes ulawFrames;
    for (size_t at = 0; at < ulaw.size(); at += 320) {
        const Bytes f = VoiceFrame(Bytes(ulaw.begin() + at, ulaw.begin() + std::min(ulaw.size(), at + 320)));
        ulawFrames.insert(ulawFrames.end(), f.begin(), f.end());
    }

    const struct {
        unsigned short type;
        const char* law;
        Bytes frames;
        Bytes codes;
    } cases[] = {{1, "alaw", frames, payload}, {2, "mulaw", ulawFrames, Bytes(ulaw.begin(), ulaw.end())}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.law);
        ASSERT_TRUE(codec_->Init(c.type));
        // Stored audio frames of five voice frames each.
        std::vector<int16_t> pcm;
        size_t at = 0;
        while (at < c.frames.size()) {
            size_t end = at;
            for (int n = 0; n < 5 && end < c.frames.size(); ++n) end += 4 + 2 * c.frames[end + 2];
            const Decoded d = DecodeWith(*codec_, Bytes(c.frames.begin() + at, c.frames.begin() + end));
            ASSERT_TRUE(d.ok);
            pcm.insert(pcm.end(), d.pcm.begin(), d.pcm.end());
            at = end;
        }
        EXPECT_TRUE(pcm == FfmpegDecode(c.codes, c.law));
    }
}

// Every one of the 256 codes of both laws decodes to ffmpeg's sample.
TEST_F(VoiceCodec, EveryCodeDecodesAsFfmpeg) {
    Bytes codes(256);
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
    for (auto [type, law] : {std::pair<unsigned short, const char*>{1, "alaw"}, {2, "mulaw"}}) {
        ASSERT_TRUE(codec_->Init(type));
        const Decoded d = DecodeWith(*codec_, VoiceFrame(codes));
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.pcm == FfmpegDecode(codes, law)) << law;
    }
}

// Encoding every 16-bit input: ffmpeg's decoding of each code lies within
// one step of the input, a step being the distance from the decoded level to
// its neighbour level (ffmpeg's own encoder rounds differently, so the codes
// are not compared). The frames are 320 samples, the last one the rest.
TEST_F(VoiceCodec, EncodeEveryInputWithinOneStep) {
    std::vector<short> pcm(65536);
    for (int i = 0; i < 65536; ++i) pcm[i] = static_cast<short>(i - 32768);
    Bytes every(256);
    for (int i = 0; i < 256; ++i) every[i] = static_cast<uint8_t>(i);
    for (auto [type, law] : {std::pair<unsigned short, const char*>{1, "alaw"}, {2, "mulaw"}}) {
        SCOPED_TRACE(law);
        ASSERT_TRUE(codec_->Init(type));
        // 204 frames of 320 samples and one of 256.
        std::vector<short> frames(65536 / 2 + 205 * 2 + 16);
        int outBytes = -1;
        ASSERT_TRUE(codec_->Encode(pcm.data(), 65536 * 2, frames.data(), &outBytes));
        ASSERT_EQ(outBytes, 204 * (4 + 320) + (4 + 256));
        const uint8_t* p = reinterpret_cast<const uint8_t*>(frames.data());
        Bytes codes;
        for (int at = 0; at < outBytes;) {
            const int words = p[at + 2] | (p[at + 3] << 8);
            EXPECT_EQ(words, at < 204 * 324 ? 160 : 128);
            codes.insert(codes.end(), p + at + 4, p + at + 4 + 2 * words);
            at += 4 + 2 * words;
        }
        const std::vector<int16_t> decoded = FfmpegDecode(codes, law);
        ASSERT_EQ(decoded.size(), 65536u);
        const std::vector<int16_t> levels = FfmpegDecode(every, law);
        const std::set<int> sorted(levels.begin(), levels.end());
        int worst = 0;
        for (int i = 0; i < 65536; ++i) {
            auto it = sorted.find(decoded[i]);
            ASSERT_NE(it, sorted.end());
            int step = 0;
            if (it != sorted.begin()) step = std::max(step, *it - *std::prev(it));
            if (std::next(it) != sorted.end()) step = std::max(step, *std::next(it) - *it);
            const int error = std::abs(decoded[i] - pcm[i]);
            worst = std::max(worst, error);
            ASSERT_LE(error, step) << "input " << pcm[i] << " decoded " << decoded[i];
        }
        EXPECT_GT(worst, 0);
    }
}

TEST_F(VoiceCodec, EncodeFrameCounts) {
    const struct {
        int pcmBytes;
        int outBytes;
    } cases[] = {
        {640, 4 + 320},                // exactly 640 bytes: one frame
        {642, (4 + 320) + (4 + 2)},    // one sample more: a second frame
        {3, 4 + 2},                    // one sample, padded to a word
        {0, 4},                        // an empty frame
    };
    std::vector<short> pcm(400, 1000);
    for (const auto& c : cases) {
        std::vector<short> frames(400);
        int outBytes = -1;
        EXPECT_TRUE(codec_->Encode(pcm.data(), c.pcmBytes, frames.data(), &outBytes)) << c.pcmBytes;
        EXPECT_EQ(outBytes, c.outBytes) << c.pcmBytes;
    }
}

TEST_F(VoiceCodec, WaveFormatIsPcm8000Mono) {
    WAVEFORMATEX w;
    std::memset(&w, 0xCC, sizeof w);
    EXPECT_EQ(codec_->GetWaveFormat(&w), &w);
    const WAVEFORMATEX expected{1, 1, 8000, 16000, 2, 16, 0};
    EXPECT_EQ(std::memcmp(&w, &expected, sizeof w), 0);
}

}  // namespace
