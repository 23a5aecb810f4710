// The AAC wrappers against ffmpeg: ADTS streams from ffmpeg's encoder
// decoded through faad2 (compared with ffmpeg's decoding by signal-to-noise
// ratio: two decoders round differently), and our encoder's output decoded
// by ffmpeg (its length and its pitch).
#include "player/Common/avcodec/AACDec.h"
#include "tests/support/command.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// The ADTS frames of a stream, cut by the frame length in each header.
std::vector<Bytes> AdtsFrames(const Bytes& stream) {
    std::vector<Bytes> frames;
    size_t at = 0;
    while (at + 7 <= stream.size()) {
        EXPECT_EQ(stream[at], 0xFF);
        EXPECT_EQ(stream[at + 1] & 0xF0, 0xF0);
        const size_t length = ((stream[at + 3] & 3u) << 11) | (stream[at + 4] << 3) | (stream[at + 5] >> 5);
        if (length < 7 || at + length > stream.size()) break;
        frames.emplace_back(stream.begin() + at, stream.begin() + at + length);
        at += length;
    }
    EXPECT_EQ(at, stream.size()) << "the stream is not whole ADTS frames";
    return frames;
}

std::vector<int16_t> ToSamples(const std::string& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// One channel of interleaved samples.
std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int which) {
    std::vector<int16_t> out;
    for (size_t i = which; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

// ffmpeg's decoding of an ADTS file as interleaved 16-bit samples.
std::vector<int16_t> FfmpegDecodeAdts(const std::string& file) {
    int status = -1;
    const std::string out = testsupport::RunCommand(
        "ffmpeg -v error -nostdin -f aac -i " + testsupport::Quote(file) + " -f s16le -", &status);
    EXPECT_EQ(status, 0);
    return ToSamples(out);
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size() && i < test.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += double(reference[i] - test[i]) * (reference[i] - test[i]);
    }
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

// Rising zero crossings per second over the middle of a signal.
double Pitch(const std::vector<int16_t>& s, int rate) {
    const size_t from = s.size() / 4, to = s.size() * 3 / 4;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
    return crossings * double(rate) / double(to - from);
}

struct AdtsCase {
    const char* what;
    int channels;
    const char* source;    // ffmpeg aevalsrc expression, one per channel, and options
    int firstChannel;      // where ffmpeg puts the stream's first channel
};

void PrintTo(const AdtsCase& c, std::ostream* os) { *os << c.what; }

class AacDecoding : public ::testing::TestWithParam<AdtsCase> {};

// The init call reads the configuration; then one frame per call. faad2
// gives nothing for the first frame, so the output is the stream's first
// channel as ffmpeg decodes it, from sample 1024 on. (ffmpeg reorders
// channels to its own layout: the first channel of a 3.0 stream, the
// centre, comes third.)
TEST_P(AacDecoding, FirstChannelMatchesFfmpeg) {
    const AdtsCase& c = GetParam();
    testsupport::TempDir dir("velaro-aac");
    const std::string file = dir.file("in.aac");
    int status = -1;
    testsupport::RunCommand(std::string("ffmpeg -v error -nostdin -f lavfi -i aevalsrc=") + c.source +
                                ":s=48000:d=1 -c:a aac -b:a 128k -f adts " + testsupport::Quote(file),
                            &status);
    ASSERT_EQ(status, 0);
    const Bytes stream = testsupport::ReadFileBytes(file);
    const std::vector<Bytes> frames = AdtsFrames(stream);
    ASSERT_GT(frames.size(), 10u);
    const std::vector<int16_t> reference = Channel(FfmpegDecodeAdts(file), c.channels, c.firstChannel);
    ASSERT_EQ(reference.size(), frames.size() * 1024);

    AACDec decoder;
    ASSERT_EQ(decoder.InitAACDecoder(48000, static_cast<uint32_t>(c.channels)), 1);
    Bytes out(4096);
    int outBytes = static_cast<int>(out.size());
    EXPECT_EQ(decoder.Decoder(frames[0].data(), static_cast<unsigned>(frames[0].size()), out.data(), &outBytes), 0);
    EXPECT_EQ(decoder.SampleRate(), 48000u);  // faad2 reports mono as two channels
    std::vector<int16_t> decoded;
    for (const Bytes& frame : frames) {
        outBytes = static_cast<int>(out.size());
        ASSERT_EQ(decoder.Decoder(frame.data(), static_cast<unsigned>(frame.size()), out.data(), &outBytes), 1);
        const int16_t* samples = reinterpret_cast<const int16_t*>(out.data());
        decoded.insert(decoded.end(), samples, samples + outBytes / 2);
    }
    const std::vector<int16_t> expected(reference.begin() + 1024, reference.end());
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_GT(SnrDb(expected, decoded), 40.0);

    // All frames in one call give the same samples; a buffer too small for
    // them stops at the frame that does not fit, keeping what came before.
    AACDec again;
    ASSERT_EQ(again.InitAACDecoder(48000, static_cast<uint32_t>(c.channels)), 1);
    again.Decoder(stream.data(), static_cast<unsigned>(stream.size()), out.data(), &outBytes);
    Bytes all(decoded.size() * 2);
    outBytes = static_cast<int>(all.size());
    ASSERT_EQ(again.Decoder(stream.data(), static_cast<unsigned>(stream.size()), all.data(), &outBytes), 1);
    ASSERT_EQ(outBytes, static_cast<int>(all.size()));
    EXPECT_EQ(std::memcmp(all.data(), decoded.data(), all.size()), 0);

    AACDec small;
    ASSERT_EQ(small.InitAACDecoder(48000, static_cast<uint32_t>(c.channels)), 1);
    small.Decoder(stream.data(), static_cast<unsigned>(stream.size()), out.data(), &outBytes);
    outBytes = 3000;  // one frame of 2048 bytes fits, the next does not
    EXPECT_EQ(small.Decoder(stream.data(), static_cast<unsigned>(stream.size()), all.data(), &outBytes), 0);
    EXPECT_EQ(outBytes, 2048);
}

INSTANTIATE_TEST_SUITE_P(Streams, AacDecoding,
                         ::testing::Values(AdtsCase{"stereo", 2, "'sin(2*PI*440*t)|0.5*sin(2*PI*1000*t)'", 0},
                                           AdtsCase{"mono", 1, "'0.7*sin(2*PI*300*t)'", 0},
                                           AdtsCase{"three", 3,
                                                    "'0.3*sin(2*PI*200*t)|sin(2*PI*440*t)|0.5*sin(2*PI*1000*t)':c=3.0",
                                                    2}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(AacDecoding, DamagedFrameFailsWithoutCrashing) {
    AACDec decoder;
    ASSERT_EQ(decoder.InitAACDecoder(48000, 2), 1);
    Bytes noise(600);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
    Bytes out(4096);
    int outBytes = static_cast<int>(out.size());
    // Not a stream: the init call fails and nothing is decoded.
    EXPECT_EQ(decoder.Decoder(noise.data(), static_cast<unsigned>(noise.size()), out.data(), &outBytes), 0);
    outBytes = static_cast<int>(out.size());
    EXPECT_EQ(decoder.Decoder(noise.data(), static_cast<unsigned>(noise.size()), out.data(), &outBytes), 0);
}

// 1 s of stereo (1000 Hz left, 500 Hz right) encoded in pieces of every
// size: ffmpeg decodes one 1024-sample frame per ADTS frame, the frames are
// the input's less what the encoder still holds, and the pitch of each
// channel is kept.
TEST(AacEncoding, OutputDecodesAtTheRightLengthAndPitch) {
    const int rate = 48000, seconds = 1;
    std::vector<int16_t> pcm;
    for (int i = 0; i < rate * seconds; ++i) {
        pcm.push_back(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * i / rate)));
        pcm.push_back(static_cast<int16_t>(12000 * std::sin(2 * M_PI * 500 * i / rate)));
    }
    AACEnc encoder;
    ASSERT_EQ(encoder.Init(rate, 2, 16), 1);
    Bytes stream;
    const BYTE* at = reinterpret_cast<const BYTE*>(pcm.data());
    size_t left = pcm.size() * 2;
    for (size_t piece : {10000u, 4096u, 4u, 333u * 4, 40000u}) {
        while (left > 0) {
            const size_t n = std::min(piece, left);
            Bytes out(20000);
            int outBytes = static_cast<int>(out.size());
            ASSERT_EQ(encoder.Encode(at, static_cast<unsigned>(n), out.data(), &outBytes), 1);
            stream.insert(stream.end(), out.begin(), out.begin() + outBytes);
            at += n;
            left -= n;
            if (piece != 40000u && left < pcm.size() * 2 / 2) break;  // a change of piece size halfway
        }
    }
    ASSERT_EQ(left, 0u);
    const std::vector<Bytes> frames = AdtsFrames(stream);
    const size_t inputFrames = rate * seconds / 1024;  // whole frames given
    EXPECT_GE(frames.size() + 2, inputFrames);
    EXPECT_LE(frames.size(), inputFrames);

    testsupport::TempDir dir("velaro-aacenc");
    const std::string file =
        testsupport::WriteFileText(dir.file("out.aac"), std::string(stream.begin(), stream.end()));
    const std::vector<int16_t> decoded = FfmpegDecodeAdts(file);
    ASSERT_EQ(decoded.size(), frames.size() * 1024 * 2);
    EXPECT_NEAR(Pitch(Channel(decoded, 2, 0), rate), 1000.0, 10.0);
    EXPECT_NEAR(Pitch(Channel(decoded, 2, 1), rate), 500.0, 10.0);
}

TEST(AacEncoding, OnlySixteenBitInputAndAStartedEncoder) {
    AACEnc encoder;
    Bytes pcm(4096), out(4096);
    int outBytes = static_cast<int>(out.size());
    EXPECT_EQ(encoder.Encode(pcm.data(), static_cast<unsigned>(pcm.size()), out.data(), &outBytes), 0);
    EXPECT_EQ(encoder.Init(48000, 2, 8), -1);
    EXPECT_EQ(encoder.Init(48000, 2, 0), -1);
    EXPECT_EQ(encoder.Init(12345, 2, 16), -1);  // no AAC sampling frequency
    ASSERT_EQ(encoder.Init(44100, 1, 16), 1);
    EXPECT_EQ(encoder.CheckParam(44100, 1, 16), 1);
    outBytes = static_cast<int>(out.size());
    EXPECT_EQ(encoder.Encode(pcm.data(), static_cast<unsigned>(pcm.size()), out.data(), &outBytes), 1);
    EXPECT_EQ(encoder.CheckParam(48000, 1, 16), 1);  // a new rate: Init again before encoding
    outBytes = static_cast<int>(out.size());
    EXPECT_EQ(encoder.Encode(pcm.data(), static_cast<unsigned>(pcm.size()), out.data(), &outBytes), 0);
}

}  // namespace
