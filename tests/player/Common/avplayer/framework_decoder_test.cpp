// The framework's queues with scripted codecs: bounded packet queues that
// drop their oldest packet with a "loss frame" line at most every 5 s, the
// audio decoder refusing video, pictures before the first key picture, a
// codec change between two pictures, records passed through, and the short
// sound queue.
#include "player/Common/avplayer/AudioOutput.h"
#include "player/Common/avplayer/FrameworkDecoder.h"
#include "tests/player/Common/avplayer/frameworktest.h"

#include <gtest/gtest.h>

using namespace frameworktest;

namespace {

std::vector<BYTE> Bytes(size_t n, BYTE fill) { return std::vector<BYTE>(n, fill); }

TEST(FrameworkDecoder, FullQueueDropsItsOldestPacketWithALossLineAtMostEveryFiveSeconds) {
    LogFolder log;
    Ticks ticks;
    kyr::VideoDecoder video;
    kyr::AudioDecoder audio;
    // Packet i carries the byte i, so the survivors can be named.
    for (int i = 0; i < 127; ++i) {
        const auto payload = Bytes(4, static_cast<BYTE>(i));
        ASSERT_TRUE(video.send(Packet(0, false, payload)));
    }
    EXPECT_EQ(video.queuedPackets(), 126u);
    ASSERT_EQ(log.Lines("loss frame").size(), 1u);
    EXPECT_NE(log.Lines("loss frame")[0].find("numberOfpackets: 126"), std::string::npos);

    // The first packet went; the rest come out in order (as records of
    // kind 6 would: pictures need a codec, so look at the queue through
    // video-format packets instead).
    kyr::VideoDecoder order;
    for (int i = 0; i < 127; ++i) {
        auto payload = Bytes(40, static_cast<BYTE>(i));
        ASSERT_TRUE(order.send(Packet(6, false, payload)));
    }
    kyr::_decode_frameInfo out;
    int taken = -1;
    ASSERT_TRUE(order.decode(&out, &taken));
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(out.byFrameType, 6);
    EXPECT_EQ(out.nLength, 40u);
    EXPECT_EQ(out.pData[0], 1);  // packet 0 was dropped
    kyr::FreeFramePayload(&out);

    // Within 5 s of the last line no other line, for either class of the
    // video decoder; the audio decoder keeps a stamp of its own.
    const size_t lines = log.Lines("loss frame").size();
    ticks.now += 5000;
    ASSERT_TRUE(video.send(Packet(0, false, Bytes(4, 1))));
    EXPECT_EQ(log.Lines("loss frame").size(), lines);
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(audio.send(Packet(1, false, Bytes(4, 1))));
    EXPECT_EQ(audio.queuedPackets(), 126u);
    EXPECT_EQ(log.Lines("loss frame").size(), lines + 1);
    ticks.now += 1;  // 5001 ms after the video line
    ASSERT_TRUE(video.send(Packet(0, false, Bytes(4, 1))));
    EXPECT_EQ(log.Lines("loss frame").size(), lines + 2);
}

TEST(FrameworkDecoder, SendRefusesWhatItCannotQueue) {
    kyr::AudioDecoder audio;
    kyr::VideoDecoder video;
    const auto payload = Bytes(8, 3);
    // The audio decoder takes audio packets only.
    for (uint8_t kind : {0, 6, 7, 2})
        EXPECT_FALSE(audio.send(Packet(kind, true, payload))) << int(kind);
    EXPECT_EQ(audio.queuedPackets(), 0u);
    EXPECT_TRUE(audio.send(Packet(1, false, payload)));
    // A payload that is not there cannot be copied.
    _encode_frame_info missing = Packet(0, true, payload);
    missing.pData = nullptr;
    EXPECT_FALSE(video.send(&missing));
    EXPECT_FALSE(video.send(nullptr));
    EXPECT_EQ(video.queuedPackets(), 0u);
    // An empty queue: nothing taken.
    kyr::_decode_frameInfo out;
    int taken = -1;
    EXPECT_FALSE(video.decode(&out, &taken));
    EXPECT_EQ(taken, 0);
}

TEST(FrameworkDecoder, PicturesWaitForTheFirstKeyAndAgainAfterAFailure) {
    ScriptedCodecs codecs;
    kyr::VideoDecoder d;
    const BITMAPINFOHEADER f = H264Format(16, 8);
    d.setInputFormat(&f);
    d.setYuy2Output(true);
    // (key, first byte) -> decoded?
    const struct {
        bool key;
        BYTE byte;
        bool decoded;
    } steps[] = {
        {false, 1, false},                     // before any key picture
        {false, 2, false},                     //
        {true, 3, true},                       // the first key picture
        {false, 4, true},                      //
        {false, ScriptedCodec::kFail, false},  // a failure ...
        {false, 6, false},                     // ... waits for the next key again
        {true, 7, true},                       //
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(int(s.byte));
        const auto payload = Bytes(5, s.byte);
        ASSERT_TRUE(d.send(Packet(0, s.key, payload)));
    }
    EXPECT_EQ(d.queuedKeyPackets(), 2);
    for (const auto& s : steps) {
        SCOPED_TRACE(int(s.byte));
        kyr::_decode_frameInfo out;
        int taken = 0;
        EXPECT_EQ(d.decode(&out, &taken), s.decoded);
        EXPECT_EQ(taken, 1);
        if (!s.decoded) continue;
        EXPECT_EQ(out.byFrameType, 0);
        EXPECT_EQ(out.byKeyFrame, s.key ? 1 : 0);
        ASSERT_EQ(out.nLength, 16u * 8u * 2u);
        EXPECT_EQ(out.pData[0], s.byte);
        EXPECT_EQ(out.pData[out.nLength - 1], s.byte);
        kyr::FreeFramePayload(&out);
    }
    EXPECT_EQ(d.queuedKeyPackets(), 0);
    BITMAPINFOHEADER out{};
    d.getOutputFormat(&out);
    EXPECT_EQ(out.biCompression, FOURCC_YUY2);
    EXPECT_EQ(out.biSizeImage, 16u * 8u * 2u);
}

TEST(FrameworkDecoder, ACodecChangeEndsTheOldCodecBeforeTheNextPicture) {
    ScriptedCodecs codecs;
    kyr::VideoDecoder d;
    const BITMAPINFOHEADER f = H264Format(32, 16);
    d.setInputFormat(&f);
    d.setYuy2Output(true);
    const auto a = Bytes(3, 9);
    ASSERT_TRUE(d.send(Packet(0, true, a, 0)));
    ASSERT_TRUE(d.send(Packet(0, true, a, 3)));
    ASSERT_TRUE(d.send(Packet(0, false, a, 3)));
    for (int i = 0; i < 3; ++i) {
        kyr::_decode_frameInfo out;
        ASSERT_TRUE(d.decode(&out));
        kyr::FreeFramePayload(&out);
    }
    d.close();
    const std::vector<std::string> expected = {"make 0",   "begin 0 32x16", "decode 0", "end 0", "make 3",
                                               "begin 3 32x16", "decode 3",  "decode 3", "end 3"};
    EXPECT_EQ(Journal().take(), expected);
}

TEST(FrameworkDecoder, RecordsOfOtherKindsPassThrough) {
    kyr::VideoDecoder video;
    kyr::AudioDecoder audio;
    std::vector<BYTE> header(48, 0x40);
    std::vector<BYTE> pcm = {1, 2, 3, 4, 5, 6};
    _encode_frame_info p = Packet(6, true, header, 0, 7);
    p.llRealTime = 123456;
    std::memcpy(p.extra, "ABCDEFGH", 8);
    kyr::_decode_frameInfo out;
    // (decoder, kind, payload) -> length of the record, or refused.
    ASSERT_TRUE(video.decodeOne(&p, &out));
    EXPECT_EQ(out.byFrameType, 6);
    EXPECT_EQ(out.byKeyFrame, 0);
    EXPECT_EQ(out.byChannel, 7);
    EXPECT_EQ(out.nLength, 40u);
    EXPECT_EQ(out.llRealTime, 123456u);
    EXPECT_EQ(std::memcmp(out.extra, "ABCDEFGH", 8), 0);
    kyr::FreeFramePayload(&out);
    // A format shorter than a BITMAPINFOHEADER is not read past its end.
    std::vector<BYTE> shortHeader(20, 1);
    EXPECT_FALSE(video.decodeOne(Packet(6, false, shortHeader), &out));
    for (uint8_t kind : {1, 7}) {
        ASSERT_TRUE(video.decodeOne(Packet(kind, false, pcm), &out)) << int(kind);
        EXPECT_EQ(out.nLength, pcm.size());
        EXPECT_EQ(out.pData[5], 6);
        kyr::FreeFramePayload(&out);
        ASSERT_TRUE(audio.decodeOne(Packet(kind, false, pcm), &out)) << int(kind);
        EXPECT_EQ(out.byFrameType, kind);
        kyr::FreeFramePayload(&out);
    }
    for (uint8_t kind : {2, 3, 5, 8, 255}) {
        EXPECT_FALSE(video.decodeOne(Packet(kind, false, pcm), &out)) << int(kind);
        EXPECT_FALSE(audio.decodeOne(Packet(kind, false, pcm), &out)) << int(kind);
    }
    EXPECT_FALSE(audio.decodeOne(Packet(0, false, pcm), &out));
}

TEST(FrameworkAudioOutput, KeepsAtMostTwoFramesAndRefusesOtherFormats) {
    kyr::AudioOutput output;
    // Three frames without playing: the first one goes.
    for (BYTE i = 1; i <= 3; ++i) {
        kyr::_decode_frameInfo f;
        f.byFrameType = 1;
        f.nLength = 4;
        f.pData = new BYTE[4]{i, i, i, i};
        ASSERT_TRUE(output.append(&f));
    }
    EXPECT_EQ(output.queuedFrames(), 2u);
    kyr::_decode_frameInfo empty;
    EXPECT_FALSE(output.append(&empty));
    output.playNext();
    output.playNext();
    EXPECT_EQ(output.queuedFrames(), 0u);
    output.playNext();  // nothing queued: nothing happens
    // Only PCM opens.
    WAVEFORMATEX f{};
    f.wFormatTag = 2;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = 16000;
    EXPECT_FALSE(output.open(&f));
    EXPECT_FALSE(output.isOpen());
    EXPECT_FALSE(output.open(nullptr));
}

}  // namespace
