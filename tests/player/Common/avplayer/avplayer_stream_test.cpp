// Two H.264 channels made by the outside encoder, fed through appendPacket
// into one player on Qt's offscreen platform: every picture the frame
// callback sees equals ffmpeg's picture of the same unit, and the window
// shows each channel's last picture in its own half. And one H.265 channel.
#include "player/Common/avplayer/AVPlayer.h"
#include "common/image/yuy2rgb.h"
#include "platform/win/sync.h"
#include "tests/platform/d3d9/videoapp.h"
#include "tests/player/Common/avcodec/mediastreams.h"

#include <QImage>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using Bytes = std::vector<uint8_t>;

// The condition is tested before each sleep of about a millisecond, so one that already holds
// costs no wait, and one that stays false ends in false after 30000 tries, roughly 30 seconds or
// more. The caller asserts on the result. The condition runs on the test's own thread, so it must
// take the lock itself when it reads what a callback writes.
template <class F>
bool WaitFor(F done) {
    for (int i = 0; i < 30000; ++i) {
        if (done()) return true;
        Sleep(1);
    }
    return false;
}

// SMPTE bars: a picture nothing like the test pattern of the other channel.
mediatest::Stream BarsStream(const testsupport::TempDir& dir, int width, int height, int frames) {
    mediatest::Stream s;
    s.file = dir.file("bars.h264");
    // With bframes=0 the coded order is the display order, so unit i and picture i belong
    // together. keyint=10 puts a key picture at least every ten pictures, repeat-headers=1 sends
    // the parameter sets again with each of them, and aud=1 marks where each access unit starts.
    const std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i smptebars=size=" + std::to_string(width) +
                                "x" + std::to_string(height) + ":rate=25 -frames:v " + std::to_string(frames) +
                                " -pix_fmt yuv420p -c:v libx264 -x264-params keyint=10:bframes=0:aud=1:repeat-headers=1"
                                " -f h264 " + testsupport::Quote(s.file);
    int status = -1;
    testsupport::RunCommand(command, &status);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    // After a failed command the function goes on, and the caller's check of the unit count ends
    // the test.
    EXPECT_EQ(status, 0) << command;
    s.units = mediatest::CutUnits(s.file, "H264", &s.keys);
    return s;
}

// A 4:2:0 picture as RGB, the way the display turns YUY2 into colours.
QImage RgbOf(const Bytes& yuv420, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::vector<uint8_t> yuy2(static_cast<size_t>(width) * 2), rgb(static_cast<size_t>(width) * 3);
    const uint8_t* y = yuv420.data();
    // The three planes lie one behind the other without padding, and width and height must be
    // even. For 160 x 120 the U plane starts at 19200 and the V plane at 19200 + 4800 = 24000.
    const uint8_t* u = y + width * height;
    const uint8_t* v = u + (width / 2) * (height / 2);
    for (int r = 0; r < height; ++r) {
        // Four YUY2 bytes hold two pixels that share one U and one V, and two picture rows share
        // one chroma row. In row 5 of a 160 wide picture, x = 3 takes luma 806 and 807 and chroma
        // 2 * 80 + 3 = 163.
        for (int x = 0; x < width / 2; ++x) {
            yuy2[4 * x] = y[r * width + 2 * x];
            yuy2[4 * x + 1] = u[(r / 2) * (width / 2) + x];
            yuy2[4 * x + 2] = y[r * width + 2 * x + 1];
            yuy2[4 * x + 3] = v[(r / 2) * (width / 2) + x];
        }
        Yuy2RowToRgb(yuy2.data(), width, rgb.data());
        for (int x = 0; x < width; ++x)
            image.setPixel(x, r, qRgb(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]));
    }
    return image;
}

// Mean absolute difference per colour component.
double MeanDifference(const QImage& a, const QImage& b) {
    // The size of `a` sets the loops, so `b` must be at least as large. The result runs from 0 to
    // 255: pictures that differ by one in every component give 1.0.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// Hands unit `i` of a stream to the player as the channel's packet.
void AppendUnit(kyr::AVPlayer& player, int channel, const mediatest::Stream& stream, size_t i, uint32_t codecType,
                int width, int height) {
    const Bytes& unit = stream.units[i];
    kyr::PacketInfo p{};
    p.channel = channel;
    p.frameType = 0;
    p.lKeyFrame = stream.keys[i] ? 1 : 0;
    p.dataLength = static_cast<uint32_t>(unit.size());
    // The times rise by 40000 a unit, so unit 24 lies 960000 after unit 0 and no two units of a
    // channel share a time.
    p.realTime = 1709287200000000ull + i * 40000;
    p.codecType = codecType;
    p.width = static_cast<uint32_t>(width);
    p.height = static_cast<uint32_t>(height);
    // The record only points at the unit's bytes, which stay with the stream; both tests declare
    // their streams before the player, so the bytes outlive it.
    p.data = unit.data();
    // A failed ASSERT leaves this helper only, not the test. The refused unit then shows up as a
    // missing picture when the test waits for its full count.
    ASSERT_TRUE(player.appendPacket(&p, 0));
}

TEST(AVPlayerStreams, TwoChannelsSideBySideMatchFfmpeg) {
    testsupport::TempDir dir("avplayer-streams");
    struct Channel {
        mediatest::Stream stream;
        int width, height;
        Bytes reference;
        std::vector<Bytes> got;
    } ch[2] = {{mediatest::MakeStream(dir, "H264", 160, 120, 25, 10), 160, 120, {}, {}},
               {BarsStream(dir, 176, 144, 25), 176, 144, {}, {}}};
    for (Channel& c : ch) {
        // Units and reference pictures are paired by index alone, so there has to be exactly one
        // unit for each picture.
        ASSERT_EQ(c.stream.units.size(), 25u);
        c.reference = mediatest::FfmpegPictures(c.stream.file, "h264", "yuv420p");
        // 4:2:0 takes one and a half bytes a pixel: 160 x 120 x 3 / 2 x 25 = 720000 bytes. The
        // slices cut below rely on this length.
        ASSERT_EQ(c.reference.size(), size_t(c.width) * c.height * 3 / 2 * 25);
    }

    videotest::VideoWindow window(640, 240);
    kyr::AVPlayer player;
    std::mutex lock;
    player.setFrameCallback([&](int channel, int w, int h, const BYTE* data, int length, uint64_t) {
        // An ASSERT in the callback leaves the callback only. The picture is then not stored, and
        // the wait for 25 pictures fails.
        ASSERT_TRUE(channel == 0 || channel == 1);
        ASSERT_EQ(w, ch[channel].width);
        ASSERT_EQ(h, ch[channel].height);
        ASSERT_EQ(length, w * h * 2);
        const Bytes picture = mediatest::Yuy2To420(Bytes(data, data + length), w, h);
        std::lock_guard<std::mutex> g(lock);
        ch[channel].got.push_back(picture);
    });
    std::atomic<int> steps{0};
    player.setRenderCallback([&](HDC, const RECT*) { ++steps; });
    // The count must be set before play, since a channel counted in later is decoded but gets no
    // render. The units are appended without waiting for the decoder, and a limit far above 25
    // keeps a dropped packet from shifting the later pictures.
    player.setChannelCount(2)->setMaxPackets(1000);
    ASSERT_TRUE(player.setDisplayWindow(window.hwnd, 0, 0, 640, 240));
    player.play();
    for (size_t i = 0; i < 25; ++i)
        for (int c = 0; c < 2; ++c) AppendUnit(player, c, ch[c].stream, i, 0, ch[c].width, ch[c].height);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(lock);
        return ch[0].got.size() == 25 && ch[1].got.size() == 25;
    }));
    for (int c = 0; c < 2; ++c) {
        const size_t bytes = size_t(ch[c].width) * ch[c].height * 3 / 2;
        for (size_t i = 0; i < 25; ++i) {
            const Bytes want(ch[c].reference.begin() + i * bytes, ch[c].reference.begin() + (i + 1) * bytes);
            ASSERT_TRUE(ch[c].got[i] == want) << "channel " << c << " picture " << i << " differs at "
                                              << mediatest::FirstDifference(ch[c].got[i], want);
        }
    }
    // Both queues shown to the end, then two more display steps: the last
    // pictures are on show.
    ASSERT_TRUE(WaitFor([&] {
        // A channel has no render until one is made for it, so both pointers are tested before
        // their queues are read.
        auto a = player.render()->findChannel(0), b = player.render()->findChannel(1);
        return a && b && a->queuedFrames() == 0 && b->queuedFrames() == 0;
    }));
    const int seen = steps.load();
    ASSERT_TRUE(WaitFor([&] { return steps.load() >= seen + 2; }));
    // The image has to be taken before stop, which removes the renders of the channels.
    const QImage shown = window.Image();
    player.stop();
    videotest::DeliverPosted();
    ASSERT_EQ(shown.size(), QSize(640, 240));
    // Each half against each channel's last picture, stretched over 320 x 240.
    double diff[2][2];
    for (int half = 0; half < 2; ++half)
        for (int c = 0; c < 2; ++c) {
            const size_t bytes = size_t(ch[c].width) * ch[c].height * 3 / 2;
            const Bytes last(ch[c].reference.end() - bytes, ch[c].reference.end());
            const QImage want = RgbOf(last, ch[c].width, ch[c].height)
                                    .scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            diff[half][c] = MeanDifference(shown.copy(half * 320, 0, 320, 240), want);
        }
    // Scaling and colour conversion rule out an exact match here, so each half only has to be
    // close to its own channel. The ratio catches swapped halves or one picture shown twice: with
    // a difference of 4 to its own channel, the other channel must differ by more than 12.
    EXPECT_LT(diff[0][0], 12.0);
    EXPECT_LT(diff[1][1], 12.0);
    EXPECT_GT(diff[0][1], 3 * diff[0][0]);
    EXPECT_GT(diff[1][0], 3 * diff[1][1]);
}

// An H.265 channel (decoder type 3): every picture, from the first key
// picture's on, reaches the frame callback equal to ffmpeg's.
TEST(AVPlayerStreams, H265ChannelGivesEveryPictureAsFfmpeg) {
    testsupport::TempDir dir("avplayer-h265");
    const mediatest::Stream stream = mediatest::MakeStream(dir, "HEVC", 160, 120, 20, 10);
    ASSERT_EQ(stream.units.size(), 20u);
    const Bytes reference = mediatest::FfmpegPictures(stream.file, "hevc", "yuv420p");
    const size_t bytes = 160 * 120 * 3 / 2;
    ASSERT_EQ(reference.size(), bytes * 20);

    videotest::VideoWindow window(320, 240);
    kyr::AVPlayer player;
    std::mutex lock;
    std::vector<Bytes> got;
    player.setFrameCallback([&](int, int w, int h, const BYTE* data, int length, uint64_t) {
        ASSERT_EQ(length, w * h * 2);
        std::lock_guard<std::mutex> g(lock);
        got.push_back(mediatest::Yuy2To420(Bytes(data, data + length), w, h));
    });
    player.setChannelCount(1)->setMaxPackets(1000);
    ASSERT_TRUE(player.setDisplayWindow(window.hwnd, 0, 0, 320, 240));
    player.play();
    for (size_t i = 0; i < 20; ++i) AppendUnit(player, 0, stream, i, 3, 160, 120);
    // The result is kept and asserted only after the player has stopped, so `got` no longer
    // changes when it is read without the lock.
    const bool all = WaitFor([&] {
        std::lock_guard<std::mutex> g(lock);
        return got.size() >= 20;
    });
    player.stop();
    videotest::DeliverPosted();
    ASSERT_TRUE(all) << got.size() << " pictures";
    for (size_t i = 0; i < 20; ++i) {
        const Bytes want(reference.begin() + i * bytes, reference.begin() + (i + 1) * bytes);
        ASSERT_TRUE(got[i] == want) << "picture " << i << " differs at " << mediatest::FirstDifference(got[i], want);
    }
}

}  // namespace
