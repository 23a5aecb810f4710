// The facade with scripted codecs on Qt's offscreen platform: packets it
// refuses, the format the first packet gives a channel, channels beyond the
// channel count, the decode-error throttle, the one-shot next-frame
// callback, the play/pause/resume/stop states, the sound format of an audio
// packet, and one decoder per channel when threads ask at once.
#include "player/Common/avplayer/AVPlayer.h"
#include "platform/win/sync.h"
#include "platform/winmm/testhooks.h"
#include "tests/platform/d3d9/videoapp.h"
#include "tests/player/Common/avplayer/frameworktest.h"

#include <gtest/gtest.h>
#include <thread>

using namespace frameworktest;

namespace {

// Polls until `done` holds; false when it never does (a failure, not a
// hang). Posted repaints are not delivered meanwhile: Qt's event queue
// synchronises through locks ThreadSanitizer cannot see into, so they are
// taken only after the player's threads have ended.
template <class F>
bool WaitFor(F done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        Sleep(1);
    }
    return false;
}

// The record points into this object's own bytes, so a Picture must live through the appendPacket
// call, and a copy would still point at the bytes of the first. All six bytes carry the same
// value, which the scripted codec hands on into the picture or, for kFail, turns into a failure.
struct Picture {
    std::vector<BYTE> bytes;
    kyr::PacketInfo info;
    Picture(int channel, bool key, BYTE first, int width = 32, int height = 16, uint32_t codec = 0)
        : bytes(6, first) {
        info.channel = channel;
        info.frameType = 0;
        info.lKeyFrame = key ? 1 : 0;
        info.dataLength = static_cast<uint32_t>(bytes.size());
        info.codecType = codec;
        info.width = static_cast<uint32_t>(width);
        info.height = static_cast<uint32_t>(height);
        info.data = bytes.data();
    }
};

// A player on a 400 x 200 window with scripted codecs.
struct Fixture {
    // Members are destroyed in reverse order, so the codecs and the window outlive the player. The
    // lock and the frame list do not, and the callback uses both: a test that plays must stop the
    // player before it ends.
    ScriptedCodecs codecs;
    videotest::VideoWindow window{400, 200};
    kyr::AVPlayer player;
    std::mutex lock;
    std::vector<std::pair<int, int>> frames;  // (channel, first byte)
    Fixture() {
        player.setFrameCallback([this](int channel, int, int, const BYTE* data, int length, uint64_t) {
            std::lock_guard<std::mutex> g(lock);
            // -1 marks an empty picture, as it cannot be mistaken for a byte from 0 to 255.
            frames.emplace_back(channel, length > 0 ? data[0] : -1);
        });
        player.setDisplayWindow(window.hwnd, 0, 0, 400, 200);
    }
    size_t frameCount() {
        std::lock_guard<std::mutex> g(lock);
        return frames.size();
    }
};

TEST(AVPlayer, RefusesNullRecordsAndUnknownKinds) {
    kyr::AVPlayer player;
    EXPECT_FALSE(player.appendPacket(nullptr, 0));
    Picture p(0, true, 1);
    // 0x100 has the low byte 0, the kind of a video packet, so it would get through if the kind
    // were cut to a byte before the check.
    for (int kind : {2, 5, 6, -1, 0x100}) {
        p.info.frameType = kind;
        EXPECT_FALSE(player.appendPacket(&p.info, 0)) << kind;
    }
    EXPECT_EQ(player.decoderOf(0)->queuedPackets(), 0u);
    _encode_frame_info odd;
    odd.byFrameType = 6;
    EXPECT_FALSE(player.sendPacket(0, &odd));
    EXPECT_FALSE(player.sendPacket(0, nullptr));
    RECT r;
    // Without play and a decoded picture there is no render for the channel, hence no rectangle
    // and no size.
    EXPECT_FALSE(player.getChannelRect(0, &r));
    EXPECT_FALSE(player.getVideoSize(0, &r));
}

TEST(AVPlayer, FirstVideoPacketGivesTheChannelItsFormat) {
    kyr::AVPlayer player;
    Picture first(3, true, 1, 64, 48, 3);
    Picture later(3, false, 2, 128, 96, 3);
    ASSERT_TRUE(player.appendPacket(&first.info, 0));
    ASSERT_TRUE(player.appendPacket(&later.info, 0));
    BITMAPINFOHEADER f{};
    ASSERT_TRUE(player.getVideoFormat(3, &f));
    // The values are those of the first packet, 64 x 48, although the second one said 128 x 96.
    EXPECT_EQ(f.biSize, 40u);
    EXPECT_EQ(f.biWidth, 64);
    EXPECT_EQ(f.biHeight, 48);
    EXPECT_EQ(f.biPlanes, 1);
    EXPECT_EQ(f.biBitCount, 16);
    // The packets carry codec type 3, the one used for H.265, and the format still says H264: the
    // codec type does not show in it.
    EXPECT_EQ(f.biCompression, MAKEFOURCC('H', '2', '6', '4'));
    EXPECT_EQ(f.biSizeImage, 0u);
    EXPECT_EQ(player.decoderOf(3)->queuedPackets(), 2u);
    // The channel number's low byte counts.
    Picture wrapped(0x103, true, 1);
    // 0x103 is 259 and its low byte is 3, so this packet becomes the third in the queue of channel
    // 3.
    ASSERT_TRUE(player.appendPacket(&wrapped.info, 0));
    EXPECT_EQ(player.decoderOf(3)->queuedPackets(), 3u);
}

TEST(AVPlayer, AudioPacketOpensTheWaveOutputInItsFormat) {
    const kyr::PacketInfo none{};
    _encode_frame_info packet;
    packet.nWidth = 8000;
    // An audio packet carries its sample rate in the width and its sample layout in the height.
    // The expected values match the two bytes of 0x0110: 0x10 = 16 bits and 0x01 = 1 channel.
    packet.nHeight = 0x0110;
    const WAVEFORMATEX f = kyr::AVPlayer::makeWaveFormat(packet);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nChannels, 1);
    // 8000 samples of 2 bytes on one channel make 16000 bytes a second.
    EXPECT_EQ(f.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.cbSize, 0);

    // The null sink must be in place before the first audio packet opens the output, so the test
    // needs no sound device. The block below ends the player's life before the factory is taken
    // away again.
    platform::winmm::testhooks::SetWaveSinkFactory([] { return platform::winmm::MakeNullSink(); });
    {
        kyr::AVPlayer player;
        std::vector<BYTE> pcm(320, 0);
        kyr::PacketInfo audio{};
        audio.frameType = 1;
        audio.dataLength = static_cast<uint32_t>(pcm.size());
        audio.width = 8000;
        audio.height = 0x0110;
        audio.data = pcm.data();
        EXPECT_FALSE(player.audioOutput()->isOpen());
        ASSERT_TRUE(player.appendPacket(&audio, 0));
        EXPECT_TRUE(player.audioOutput()->isOpen());
        // The player is not playing, so the packet stays queued until stop empties the queue.
        EXPECT_EQ(player.audioDecoder()->queuedPackets(), 1u);
        player.stop();
        EXPECT_FALSE(player.audioOutput()->isOpen());
        EXPECT_EQ(player.audioDecoder()->queuedPackets(), 0u);
    }
    platform::winmm::testhooks::SetWaveSinkFactory(nullptr);
    (void)none;
}

TEST(AVPlayer, ChannelsBeyondTheCountWaitAndThenHaveNoRender) {
    Fixture f;
    f.player.play();
    for (BYTE i = 1; i <= 3; ++i) {
        Picture zero(0, i == 1, i);
        // The first bytes 0x11 to 0x13 keep the pictures of channel 1 apart from 1 to 3 of channel
        // 0.
        Picture one(1, i == 1, BYTE(0x10 + i));
        ASSERT_TRUE(f.player.appendPacket(&zero.info, 0));
        ASSERT_TRUE(f.player.appendPacket(&one.info, 0));
    }
    // No channel count was set, and only channel 0 is served; the three pictures are all its own.
    ASSERT_TRUE(WaitFor([&] { return f.frameCount() == 3; }));
    EXPECT_EQ(f.player.decoderOf(1)->queuedPackets(), 3u);  // never polled
    EXPECT_EQ(f.player.render()->channelCount(), 1u);
    // Counted in after play: decoded, but no render is made for it.
    f.player.setChannelCount(2);
    // The three packets that waited on channel 1 are decoded now, which brings the total from 3 to
    // 6.
    ASSERT_TRUE(WaitFor([&] { return f.frameCount() == 6; }));
    EXPECT_EQ(f.player.decoderOf(1)->queuedPackets(), 0u);
    EXPECT_EQ(f.player.render()->channelCount(), 1u);
    RECT r;
    EXPECT_TRUE(f.player.getChannelRect(0, &r));
    EXPECT_FALSE(f.player.getChannelRect(1, &r));
    RECT size;
    ASSERT_TRUE(f.player.getVideoSize(0, &size));
    EXPECT_EQ(size.right, 32);
    EXPECT_EQ(size.bottom, 16);
    f.player.stop();
    EXPECT_EQ(f.player.render()->channelCount(), 0u);
}

TEST(AVPlayer, DecodeErrorsAreReportedAtMostOnceASecond) {
    // The test moves this clock by hand, so no real second has to pass. It is declared before the
    // fixture and so outlives the player that reads it.
    Ticks ticks;
    Fixture f;
    std::atomic<int> errors{0};
    f.player.setDecodeErrorCallback([&](bool ok) {
        EXPECT_FALSE(ok);
        ++errors;
    });
    f.player.play();
    // A good picture first: the decode thread runs and has its start tick.
    Picture good(0, true, 1);
    ASSERT_TRUE(f.player.appendPacket(&good.info, 0));
    ASSERT_TRUE(WaitFor([&] { return f.frameCount() == 1; }));
    auto failBatch = [&] {
        for (int i = 0; i < 3; ++i) {
            // Each failing packet is marked as a key picture, because after a failure the decoder
            // skips everything up to the next key. Without the mark the second and third would be
            // passed over instead of failing.
            Picture bad(0, true, ScriptedCodec::kFail);
            ASSERT_TRUE(f.player.appendPacket(&bad.info, 0));
        }
        ASSERT_TRUE(WaitFor([&] { return f.player.decoderOf(0)->queuedPackets() == 0; }));
    };
    failBatch();  // within the first second after play: none
    EXPECT_EQ(errors.load(), 0);
    ticks.now += 1001;
    failBatch();  // one for the three
    EXPECT_EQ(errors.load(), 1);
    ticks.now += 1000;
    failBatch();  // exactly a second later: none yet
    EXPECT_EQ(errors.load(), 1);
    // The interval counts from the last report, not from the last failure: 1000 + 1 = 1001 ms
    // since then is enough, although a batch failed in between.
    ticks.now += 1;
    failBatch();
    EXPECT_EQ(errors.load(), 2);
    f.player.stop();
}

TEST(AVPlayer, NextFrameCallbackSeesOnePictureOnly) {
    Fixture f;
    std::atomic<int> next{0};
    std::atomic<int> nextByte{-1};
    f.player.setNextFrameCallback([&](int, int w, int h, const BYTE* data, int length, uint64_t) {
        EXPECT_EQ(w, 32);
        EXPECT_EQ(h, 16);
        EXPECT_EQ(length, 32 * 16 * 2);
        nextByte = data[0];
        ++next;
    });
    f.player.play();
    for (BYTE i = 1; i <= 4; ++i) {
        Picture p(0, i == 1, i);
        ASSERT_TRUE(f.player.appendPacket(&p.info, 0));
    }
    ASSERT_TRUE(WaitFor([&] { return f.frameCount() == 4; }));
    // All four pictures have come through by now, so a second call would have been counted. The
    // byte 1 shows that the call went to the first picture.
    EXPECT_EQ(next.load(), 1);
    EXPECT_EQ(nextByte.load(), 1);
    f.player.stop();
}

TEST(AVPlayer, PlayPauseResumeStopStates) {
    Fixture f;
    // (operation, state after)
    const struct {
        const char* op;
        int state;
    } steps[] = {
        {"pause", 0}, {"resume", 0}, {"play", 1}, {"resume", 1}, {"play", 1}, {"pause", 3},
        {"pause", 3}, {"resume", 1}, {"pause", 3}, {"play", 1},  {"stop", 2}, {"pause", 2},
        {"resume", 2}, {"play", 1}, {"stop", 2}, {"clear", 0},
    };
    EXPECT_EQ(f.player.state(), 0);
    // The table gives 0 before play, 1 playing, 2 stopped and 3 paused. Pause changes only state 1
    // and resume only state 3; elsewhere both leave the state as it is, so a stopped player needs
    // play to run again.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.op);
        const std::string op = s.op;
        if (op == "pause") f.player.pause();
        if (op == "resume") f.player.resume();
        if (op == "play") f.player.play();
        if (op == "stop") f.player.stop();
        if (op == "clear") f.player.clearDisplayWindow();
        EXPECT_EQ(f.player.state(), s.state);
    }
    // Paused, the decode thread goes on: each channel keeps its newest nine
    // pictures.
    f.player.setDisplayWindow(f.window.hwnd, 0, 0, 400, 200);
    // The table ended with clearDisplayWindow, so the window had to be given again before this
    // play.
    f.player.play();
    Picture key(0, true, 1);
    ASSERT_TRUE(f.player.appendPacket(&key.info, 0));
    // The render is made with the channel's first picture. Pausing before it exists would leave no
    // queue to measure.
    ASSERT_TRUE(WaitFor([&] { return f.player.render()->findChannel(0) != nullptr; }));
    f.player.pause();
    for (BYTE i = 2; i <= 20; ++i) {
        Picture p(0, false, i);
        ASSERT_TRUE(f.player.appendPacket(&p.info, 0));
    }
    // The key picture and the 19 after it make 20, so decoding went on through the pause.
    ASSERT_TRUE(WaitFor([&] { return f.frameCount() == 20; }));
    EXPECT_LE(f.player.render()->findChannel(0)->queuedFrames(), 9u);
    EXPECT_GE(f.player.render()->findChannel(0)->queuedFrames(), 8u);
    f.player.stop();
}

TEST(AVPlayer, ThreadsAskingAtOnceShareOneDecoderPerChannel) {
    // The race exists only at the first request for a channel, so each round starts with a new
    // player.
    for (int round = 0; round < 20; ++round) {
        kyr::AVPlayer player;
        std::atomic<bool> go{false};
        // The slots are made beforehand and each thread writes only its own, so no lock is needed;
        // they are read after the joins.
        std::vector<std::shared_ptr<kyr::VideoDecoder>> got(6);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < got.size(); ++t)
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                got[t] = player.decoderOf(7);
            });
        // The threads spin until this flag is set, so their requests fall together instead of one
        // after another as they start.
        go = true;
        for (auto& t : threads) t.join();
        for (const auto& d : got) EXPECT_EQ(d, got[0]);
        EXPECT_EQ(player.decoderOf(7), got[0]);
    }
}

}  // namespace
