// The facade under threads (worth running under ThreadSanitizer): callers
// append packets for two channels while others move the window, change fit
// modes and the selection, pause and resume, and the player is played and
// stopped over and over; then it is destroyed while running.
#include "player/Common/avplayer/AVPlayer.h"
#include "platform/win/sync.h"
#include "tests/platform/d3d9/videoapp.h"
#include "tests/player/Common/avplayer/frameworktest.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace frameworktest;

namespace {

TEST(AVPlayerThreads, PlayAppendMoveAndStopFromManyThreads) {
    ScriptedCodecs codecs;
    videotest::VideoWindow window(320, 160);
    auto player = std::make_unique<kyr::AVPlayer>();
    std::atomic<int> frames{0};
    std::atomic<int> steps{0};
    player->setFrameCallback([&](int, int, int, const BYTE*, int, uint64_t) { ++frames; });
    player->setRenderCallback([&](HDC, const RECT*) { ++steps; });
    player->setDrawCallback([](int, HDC, const RECT*) {});
    player->setChannelCount(2);
    player->setDisplayWindow(window.hwnd, 0, 0, 320, 160);
    player->play();

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&, c] {
            std::vector<BYTE> payload(8, BYTE(0x20 + c));
            for (int i = 0; !done.load(); ++i) {
                kyr::PacketInfo p{};
                p.channel = c;
                // Every tenth packet is a key picture, so decoding can start again soon after a
                // stop or a dropped packet.
                p.lKeyFrame = (i % 10 == 0) ? 1 : 0;
                p.dataLength = static_cast<uint32_t>(payload.size());
                p.width = 32;
                p.height = 16;
                p.data = payload.data();
                player->appendPacket(&p, 0);
                // Both channel threads send sound now and then, so they also meet at the one audio
                // decoder and its output.
                if (i % 50 == 0) {
                    std::vector<BYTE> pcm(64, 0);
                    kyr::PacketInfo a{};
                    a.frameType = 1;
                    a.dataLength = static_cast<uint32_t>(pcm.size());
                    a.width = 8000;
                    a.height = 0x0110;
                    a.data = pcm.data();
                    player->appendPacket(&a, 0);
                }
                Sleep(1);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; !done.load(); ++i) {
            // The width goes through 320, 310 and 300, so the layout keeps changing while pictures
            // are drawn.
            player->setDisplayWindow(window.hwnd, 0, 0, 320 - (i % 3) * 10, 160);
            player->selectChannel(i % 4 == 0, i % 2);
            player->setShowFit(i % 4, i % 3, 0);
            player->setFiveRegionView(i % 5 == 0);
            RECT r;
            player->getChannelRect(i % 2, &r);
            player->setMaxPackets(50 + i % 100);
            // The callback is replaced while pictures arrive. Old and new count into the same
            // variable, so the total holds whichever of them is called.
            player->setFrameCallback([&](int, int, int, const BYTE*, int, uint64_t) { ++frames; });
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !done.load(); ++i) {
            player->pause();
            Sleep(2);
            player->resume();
            // Every eighth round stops and restarts the player in the middle of the other threads'
            // calls. Each round ends in the playing state, and the 40 ms that follow let pictures
            // through.
            if (i % 8 == 7) {
                player->stop();
                player->play();
            }
            Sleep(40);
        }
    });
    // Runs until pictures were decoded and shown a number of times.
    for (int i = 0; i < 20000 && (frames.load() < 40 || steps.load() < 20); ++i) {
        Sleep(1);
    }
    // The threads leave their loops only on this flag, so it must be set before the joins.
    done = true;
    for (auto& t : threads) t.join();
    // The wait above gives up after 20000 sleeps, so a player that stalls fails here instead of
    // hanging the test.
    EXPECT_GE(frames.load(), 40);
    EXPECT_GE(steps.load(), 20);
    // The callbacks hold references to the counters, which are declared after the player, so it is
    // destroyed here while they still exist.
    player.reset();  // destroyed while playing
    videotest::DeliverPosted();
}

}  // namespace
