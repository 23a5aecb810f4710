// The decode-and-display pipeline's stopping in every state, under a
// watchdog: Stop waits for a display step that is running and for no other
// (paused, or after Quit killed the timer); Quit without Stop; and 200
// Start/InputData/Stop cycles on the real timer (Motion JPEG and H.265),
// some paused, some stopped while the decode thread waits for the
// pre-buffer. Also run under ThreadSanitizer.
#include "platform/d3d9/testhooks.h"
#include "platform/winmm/testhooks.h"
#include "tests/platform/d3d9/videoapp.h"
#include "tests/platform/winmm/scripteddevice.h"
#include "tests/player/ControlFile/playbacktest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace playbacktest;

namespace {

// Feeds a video format and pictures of a test stream (Motion JPEG "J" or
// H.265 "E") from `first` on (`count` of them, 40 ms apart, with a sound
// chunk after each).
void FeedPictures(CDecodeDisplay& pipeline, int first, int count, bool withFormats = true,
                  const char* stream = "J") {
    const Material& m = TestStreams().Of(stream);
    if (withFormats) {
        Feed(pipeline, VideoFormatRecord(m, 0));
        Feed(pipeline, AudioFormatRecord());
    }
    for (int i = first; i < first + count; ++i) {
        Feed(pipeline, VideoRecord(m, static_cast<size_t>(i) % m.units.size(), 40 * i, true));
        Feed(pipeline, AudioRecord(Bytes(640, static_cast<uint8_t>(i)), 40 * i + 20));
    }
}

// Holds the display step inside its first drawing until released.
class HeldDrawing {
public:
    HeldDrawing() {
        platform::d3d9::testhooks::SetStretchObserver([this](const platform::d3d9::testhooks::StretchedPicture&) {
            std::unique_lock<std::mutex> g(m_lock);
            if (m_passed) return;
            m_inside = true;
            m_changed.notify_all();
            m_changed.wait(g, [this] { return m_released; });
            m_passed = true;
        });
    }
    ~HeldDrawing() {
        Release();
        platform::d3d9::testhooks::SetStretchObserver(nullptr);
    }
    void WaitInside() {
        std::unique_lock<std::mutex> g(m_lock);
        EXPECT_TRUE(m_changed.wait_for(g, std::chrono::seconds(60), [this] { return m_inside; }))
            << "the display step never drew";
    }
    void Release() {
        std::lock_guard<std::mutex> g(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_inside = false, m_released = false, m_passed = false;
};

// A pipeline on a hand-driven timer that holds six pictures with their sound:
// the decode thread has made 11 records and rests, one waits undecoded.
struct HandDriven {
    videotest::VideoWindow window{400, 300};
    winmmtest::ScriptedDeviceScope sound;
    CDecodeDisplay pipeline;
    UINT timer = 0;
    HandDriven() {
        sound->AllowAll();
        timer = OpenOnHandDrivenTimer(pipeline, window.hwnd);
        FeedPictures(pipeline, 0, 6);
        WaitQueued(pipeline, 1, CDecodeDisplay::kDecodedLimit);
    }
};

TEST(DecodeDisplayThreads, StopWaitsForARunningDisplayStepAndForNoOther) {
    {
        HandDriven p;
        HeldDrawing held;
        std::thread step([&] { platform::winmm::testhooks::FireTimer(p.timer); });
        held.WaitInside();
        // Paused while the step draws: Stop must still wait for that step.
        p.pipeline.SetPause(1);
        std::future<int> stop = std::async(std::launch::async, [&] { return p.pipeline.Stop(); });
        EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "Stop returned while a display step was drawing";
        held.Release();
        {
            Watchdog dog(60, "Stop once the display step ended");
            EXPECT_EQ(stop.get(), 1);
        }
        step.join();
        EXPECT_EQ(p.pipeline.GetPlayTime(), 0u);
        p.pipeline.SetPause(0);
        p.pipeline.Quit();
    }
    {
        // Paused with a started decoder: no display step runs, none comes.
        HandDriven p;
        EXPECT_TRUE(platform::winmm::testhooks::FireTimer(p.timer));
        EXPECT_NE(p.pipeline.GetPlayTime(), 0u);
        p.pipeline.SetPause(1);
        {
            Watchdog dog(60, "Stop while paused");
            EXPECT_EQ(p.pipeline.Stop(), 1);
        }
        EXPECT_EQ(p.pipeline.GetPlayTime(), 0u);
        p.pipeline.SetPause(0);
        p.pipeline.Quit();
    }
    {
        // Quit kills the timer before it stops the playback.
        HandDriven p;
        EXPECT_TRUE(platform::winmm::testhooks::FireTimer(p.timer));
        {
            Watchdog dog(60, "Quit without Stop");
            p.pipeline.Quit();
        }
        EXPECT_FALSE(platform::winmm::testhooks::FireTimer(p.timer)) << "the timer outlived Quit";
    }
}

// On the real timer: playing, paused, stopped while the decode thread waits
// for the pre-buffer or for input, and Quit at the end without a Stop.
TEST(DecodeDisplayThreads, TwoHundredStartInputStopCycles) {
    videotest::VideoWindow window(400, 300);
    winmmtest::ScriptedDeviceScope sound;
    sound->AllowAll();
    CDecodeDisplay pipeline;
    OpenLikeTheMainWindow(pipeline, window.hwnd);
    Watchdog dog(300, "200 Start/InputData/Stop cycles");
    for (int cycle = 0; cycle < 200; ++cycle) {
        // Every other round of four with the H.265 decoder.
        const char* stream = cycle % 8 < 4 ? "J" : "E";
        switch (cycle % 4) {
        case 0:  // a few pictures, more than the pre-buffer
            FeedPictures(pipeline, 0, 8, true, stream);
            break;
        case 1:  // too short for the pre-buffer: the decode thread waits for input
            FeedPictures(pipeline, 0, 2, true, stream);
            break;
        case 2:  // stopped while paused
            FeedPictures(pipeline, 0, 8, true, stream);
            std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 3));
            pipeline.SetPause(1);
            break;
        case 3:  // started without records, fed from another thread meanwhile
            pipeline.Start();
            std::thread([&] { FeedPictures(pipeline, 0, 8, false, stream); }).join();
            break;
        }
        EXPECT_EQ(pipeline.Stop(), 1);
        pipeline.SetPause(0);
    }
    pipeline.Start();
    FeedPictures(pipeline, 0, 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pipeline.Quit();
}

}  // namespace
