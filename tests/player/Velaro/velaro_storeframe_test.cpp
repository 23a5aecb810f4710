// The stored frame as the main window reads it for playback and export:
// heads, format block and payload bounds; the FourCC, compression and voice
// codec tables; the export's stream formats; the voice decode into PCM.
#include "player/Common/avcodec/DecoderTypes.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Velaro/StoreFrame.h"
#include "player/Velaro/VelaroMain.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// The test table fills this by position (type, key, storedLength, payloadBytes), so reordering the
// first four fields silently changes the meaning of every row. The two lengths are kept apart so
// that a head can claim more or less than what really follows it. fourcc and audioCodec reach the
// bytes only when key is set.
struct FrameSpec {
    uint8_t type = STREAM_FRAME_VIDEO;
    bool key = false;
    uint32_t storedLength = 0;  // the stream head's length field
    uint32_t payloadBytes = 0;  // bytes actually following the heads
    uint32_t fourcc = MAKEFOURCC('H', '2', '6', '4');
    uint16_t audioCodec = 1;
};

// Builds the frame by appending the raw bytes of each struct: the two heads, 68 bytes together,
// then for a key frame the 12-byte format block, then the payload. The key flag sets byKeyFrame
// and adds the block, so the two agree in every frame made here.
Bytes MakeFrame(const FrameSpec& s) {
    FrameHead head{};
    head.dwMagic = streamHEADERFLAG;
    head.byKeyFrame = s.key ? 1 : 0;
    // File time counts 100 ns units from 1601, and the large constant is 1970 on that scale. Ten
    // units make a microsecond, so RealTime() must give back 1234567.
    head.ullFrameTime = 116444736000000000ull + 10 * 1234567;
    StreamFrameHead stream{};
    stream.byFrameType = s.type;
    stream.dwDataLen = s.storedLength;
    Bytes out(reinterpret_cast<const BYTE*>(&head), reinterpret_cast<const BYTE*>(&head) + sizeof head);
    out.insert(out.end(), reinterpret_cast<const BYTE*>(&stream), reinterpret_cast<const BYTE*>(&stream) + sizeof stream);
    if (s.key) {
        StreamFormatInfo format{};
        format.wAudioCodec = s.audioCodec;
        format.dwVideoFourCC = s.fourcc;
        format.wWidth = 1920;
        format.wHeight = 1080;
        out.insert(out.end(), reinterpret_cast<const BYTE*>(&format), reinterpret_cast<const BYTE*>(&format) + sizeof format);
    }
    for (uint32_t i = 0; i < s.payloadBytes; ++i) out.push_back(static_cast<BYTE>(i * 7 + 1));
    return out;
}

// The view borrows the vector's memory, so the vector must outlive it and must not be resized
// meanwhile. The length is passed separately so that it can be shorter than the buffer, or
// negative.
PlaybackFrame View(Bytes& b, int length) { return PlaybackFrame{length, length, b.data()}; }

// The bounds are tried on both sides of the limit. For the length near 2^32, a 32-bit sum
// 0xFFFFFFF0 + 68 would wrap to 52, which fits in the 84-byte frame, so a check written that way
// would wrongly accept it. For audio, only the low 16 bits count: 0x10014 becomes 20.
TEST(StoreFrame, HeadsAndPayloadBounds) {
    struct Case {
        const char* name;
        FrameSpec spec;
        int cut;  // bytes taken off the frame's end
        bool ok;
        uint32_t payload;
    } cases[] = {
        {"inter frame, payload exactly to the end", {STREAM_FRAME_VIDEO, false, 100, 100}, 0, true, 100},
        {"key frame: payload after the format block", {STREAM_FRAME_VIDEO, true, 50, 50}, 0, true, 50},
        {"empty payload", {STREAM_FRAME_DECODE_ONLY, false, 0, 0}, 0, true, 0},
        {"trailing bytes beyond the payload", {STREAM_FRAME_VIDEO, false, 10, 30}, 0, true, 10},
        {"payload claims one byte more than the frame", {STREAM_FRAME_VIDEO, false, 101, 100}, 0, false, 0},
        {"payload length near 2^32", {STREAM_FRAME_VIDEO, false, 0xFFFFFFF0u, 16}, 0, false, 0},
        {"audio length taken as 16 bits", {STREAM_FRAME_AUDIO, false, 0x10000u | 20u, 20}, 0, true, 20},
        {"67 bytes: shorter than the heads", {STREAM_FRAME_VIDEO, false, 0, 0}, 1, false, 0},
        {"key frame of 79 bytes: format block cut", {STREAM_FRAME_VIDEO, true, 0, 0}, 1, false, 0},
        {"invalid type still parses (callers judge it)", {2, false, 4, 4}, 0, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = MakeFrame(c.spec);
        StoreFrame f;
        // The cut lowers only the length passed in; the vector keeps its full size.
        ASSERT_EQ(ParseStoreFrame(View(b, static_cast<int>(b.size()) - c.cut), &f, "test"), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(f.payloadLength, c.payload);
        // The payload pointer must point into the caller's buffer, not at a copy: offset 68 after
        // the heads, or 80 when the format block lies between.
        EXPECT_EQ(f.payload, b.data() + (c.spec.key ? 80 : 68));
        EXPECT_EQ(f.type, c.spec.type);
        EXPECT_EQ(f.key, c.spec.key);
        EXPECT_EQ(f.hasFormat, c.spec.key);
        EXPECT_EQ(f.RealTime(), 1234567u);
        if (c.spec.key) {
            EXPECT_EQ(f.format.wHeight, 1080);
        }
    }
    StoreFrame f;
    EXPECT_FALSE(ParseStoreFrame(PlaybackFrame{100, 100, nullptr}, &f, "test"));
    Bytes b = MakeFrame({});
    // The buffer holds a valid 68-byte frame, so only the length of -1 can cause the refusal.
    // Taken as unsigned it would pass for a huge frame.
    EXPECT_FALSE(ParseStoreFrame(View(b, -1), &f, "test"));
}

TEST(StoreFrame, FrameTimeBase) {
    EXPECT_EQ(FrameTimeFromFileTime(116444736000000000ull), 0u);
    EXPECT_EQ(FrameTimeFromFileTime(116444736000000010ull), 1u);
}

TEST(StoreFrame, CodecTables) {
    // The match is exact: lower-case hevc and 0 both fall back to the H264 decoder. The
    // compression code written for export can differ from the stored one, as MJPG becomes IJPG and
    // HEVC becomes H265.
    struct {
        uint32_t fourcc;
        uint32_t decoder;
        uint32_t compression;
    } rows[] = {
        {MAKEFOURCC('H', '2', '6', '4'), DECODER_TYPE_OSTRID264, MAKEFOURCC('H', '2', '6', '4')},
        {MAKEFOURCC('H', 'E', 'V', 'C'), DECODER_TYPE_H265, MAKEFOURCC('H', '2', '6', '5')},
        {MAKEFOURCC('M', 'J', 'P', 'G'), DECODER_TYPE_MJPEG, MAKEFOURCC('I', 'J', 'P', 'G')},
        {MAKEFOURCC('h', 'e', 'v', 'c'), DECODER_TYPE_OSTRID264, MAKEFOURCC('H', '2', '6', '4')},
        {0, DECODER_TYPE_OSTRID264, MAKEFOURCC('H', '2', '6', '4')},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(DecoderTypeOfFourCC(r.fourcc), r.decoder) << r.fourcc;
        EXPECT_EQ(AviCompressionOfDecoderType(DecoderTypeOfFourCC(r.fourcc)), r.compression) << r.fourcc;
    }
    // A decoder type without an export compression gives 0, whereas unknown voice codecs below
    // fall back to 1.
    EXPECT_EQ(AviCompressionOfDecoderType(DECODER_TYPE_VANTA264), 0u);
    EXPECT_EQ(AviCompressionOfDecoderType(7), 0u);
    EXPECT_EQ(VoiceCodecTypeOf(1), 1);
    EXPECT_EQ(VoiceCodecTypeOf(6), 2);
    EXPECT_EQ(VoiceCodecTypeOf(0), 1);
    EXPECT_EQ(VoiceCodecTypeOf(7), 1);
}

TEST(StoreFrame, ExportStreamFormats) {
    _encode_frame_info record;
    record.nCodecType = DECODER_TYPE_H265;
    record.nWidth = 1920;
    record.nHeight = 1080;
    BITMAPINFOHEADER video;
    // Filling with 0xAB first makes any field that the call leaves unset show up in the
    // whole-struct comparison.
    std::memset(&video, 0xAB, sizeof video);
    ASSERT_TRUE(VelaroMain::MakeVideoFormat(&video, record));
    const BITMAPINFOHEADER expectVideo{40, 1920, 1080, 1, 16, MAKEFOURCC('H', '2', '6', '5'), 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&video, &expectVideo, sizeof video), 0);

    WAVEFORMATEX audio;
    std::memset(&audio, 0xAB, sizeof audio);
    ASSERT_TRUE(VelaroMain::MakeAudioFormat(&audio, record));
    // PCM, mono, 8000 samples a second at 2 bytes each, hence 16000 bytes a second.
    const WAVEFORMATEX expectAudio{1, 1, 8000, 16000, 2, 16, 0};
    EXPECT_EQ(std::memcmp(&audio, &expectAudio, sizeof audio), 0);
}

// One voice frame: u16 word, u16 length in 16-bit words, then the A-law
// samples.
Bytes VoiceFrame(uint8_t words, uint8_t seed) {
    // The length counts words, not bytes: 80 here announces 160 sample bytes, making a frame of
    // 164 bytes.
    Bytes f = {0x01, 0x00, words, 0x00};
    for (int i = 0; i < 2 * words; ++i) f.push_back(static_cast<BYTE>(seed + i * 13));
    return f;
}

TEST(StoreFrame, VoiceDecodeKeepsWhatPrecedesAFailure) {
    CVanta_VoiceCodec voice;
    ASSERT_TRUE(voice.Init(1));
    const Bytes first = VoiceFrame(80, 3);
    Bytes whole = first;
    const Bytes second = VoiceFrame(80, 9);
    // These 40 bytes are the 4-byte head and 36 of the 160 samples it announces.
    whole.insert(whole.end(), second.begin(), second.begin() + 40);  // the second frame cut short

    auto decode = [&](Bytes payload, uint32_t* n) {
        // Room for the heads is put before the voice data, as in a stored frame. The insert may
        // move the vector's memory, so the payload pointer is taken only afterwards.
        payload.insert(payload.begin(), STORE_FRAME_HEADS_LEN, 0);
        StoreFrame f;
        f.type = STREAM_FRAME_AUDIO;
        f.payload = payload.data() + STORE_FRAME_HEADS_LEN;
        f.payloadLength = static_cast<uint32_t>(payload.size() - STORE_FRAME_HEADS_LEN);
        // The caller owns the returned array, so the samples are copied out before delete[]
        // releases it.
        BYTE* pcm = DecodeVoiceToNewBuffer(voice, f, n);
        Bytes out(pcm, pcm + *n);
        delete[] pcm;
        return out;
    };
    uint32_t n1 = 0, n2 = 0;
    const Bytes alone = decode(first, &n1);
    const Bytes cut = decode(whole, &n2);
    // Each A-law byte expands to one 16-bit sample, so 160 bytes become 320.
    EXPECT_EQ(n1, 320u);  // 160 samples of 16 bits
    // The cut second frame adds nothing, not even its 36 samples present, and the first frame's
    // output is kept.
    EXPECT_EQ(n2, n1);
    EXPECT_EQ(cut, alone);
}

}  // namespace
