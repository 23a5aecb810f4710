// The wave output on a scripted device: which chunks the backlog rule lets
// through, the ring of 160 slots, oversized chunks, Close and Open; Close
// with buffers still playing; the null sink and the WAV file underneath.
#include "player/Common/avplayer/MyWaveOut.h"
#include "tests/platform/winmm/scripteddevice.h"
#include "tests/support/command.h"
#include "tests/support/tempdir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace winmmtest;

namespace {

struct Step {
    enum Kind { Write, Finish } kind;
    unsigned amount;  // bytes to write, or buffers the device finishes
    int repeat;
};
Step W(unsigned length, int repeat = 1) { return Step{Step::Write, length, repeat}; }
Step F(unsigned buffers) { return Step{Step::Finish, buffers, 1}; }

struct Scenario {
    const char* what;
    WAVEFORMATEX format;
    std::vector<Step> steps;
    std::vector<int> accepted;  // indexes of the writes that must reach the device, in order
};

std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i < to; ++i) r.push_back(i);
    return r;
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 640 bytes are 40 ms of the player's 16000 bytes per second; the allowed
// backlog is 9600 bytes. The done index names the slot finished last, so
// the first finished buffer (slot 0) leaves it where it was.
TEST(MyWaveOut, BacklogRuleOnAScriptedDevice) {
    const WAVEFORMATEX player = PlayerFormat();
    const WAVEFORMATEX fast = PlayerFormat(48000, 2);  // 192000 bytes per second
    const Scenario scenarios[] = {
        {"the first chunk after Open", player, {W(640)}, {0}},
        {"15 chunks between done and write are allowed, 16 are not", player, {W(640, 17)}, Range(0, 16)},
        {"the first finished buffer is slot 0: still too much; the second frees one",
         player,
         {W(640, 17), F(1), W(640), F(1), W(640), W(640)},
         Range(0, 16) + std::vector<int>{18}},
        {"the backlog counts earlier chunks at this chunk's length", player, {W(640, 16), W(320), W(640)},
         Range(0, 17)},
        {"one second is the longest chunk", player, {W(16001), W(16000), W(16000)}, {1}},
        {"a full ring drops until its next slot is done",
         player,
         {W(4, 161), F(2), W(4)},
         Range(0, 160) + std::vector<int>{161}},
        {"a chunk longer than a slot is dropped", fast, {W(102401), W(102400)}, {1}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        ScriptedDeviceScope device;
        CMyWaveOut out;
        ASSERT_EQ(out.Open(s.format), 1);
        const uint64_t base = platform::winmm::testhooks::WaveDoneReports();
        std::vector<std::string> written;
        unsigned finished = 0;
        for (const Step& step : s.steps) {
            for (int r = 0; r < step.repeat; ++r) {
                if (step.kind == Step::Write) {
                    written.push_back(Pattern(step.amount, static_cast<int>(written.size())));
                    out.Write(reinterpret_cast<const BYTE*>(written.back().data()), step.amount);
                } else {
                    device->Allow(static_cast<int>(step.amount));
                    finished += step.amount;
                    WaitDoneReports(base + finished);
                }
            }
        }
        std::string expected;
        for (int i : s.accepted) expected += written[i];
        device->AllowAll();
        WaitDoneReports(base + s.accepted.size());
        out.Close();
        // Close reports every queued chunk done, so the count is exact.
        EXPECT_EQ(platform::winmm::testhooks::WaveDoneReports() - base, s.accepted.size());
        EXPECT_TRUE(device->All() == expected) << "the device played other chunks than the accepted ones";
    }
}

TEST(MyWaveOut, ClosedOrRefusedDevicesTakeNothing) {
    ScriptedDeviceScope device;
    CMyWaveOut out;
    const std::string chunk = Pattern(640, 0);
    out.Write(reinterpret_cast<const BYTE*>(chunk.data()), 640);
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.SetVolume(0xFFFFFFFF), 0);
    out.Close();

    device->refuseOpen = true;
    EXPECT_EQ(out.Open(PlayerFormat()), 0);
    EXPECT_FALSE(out.IsOpen());
    out.Write(reinterpret_cast<const BYTE*>(chunk.data()), 640);
    out.Close();

    WAVEFORMATEX notPcm = PlayerFormat();
    notPcm.wFormatTag = 6;
    device->refuseOpen = false;
    EXPECT_EQ(out.Open(notPcm), 0);
    EXPECT_EQ(device->opens, 0);
    EXPECT_EQ(device->PlayedCount(), 0u);
}

TEST(MyWaveOut, CloseAndOpenStartTheBacklogAgain) {
    ScriptedDeviceScope device;
    CMyWaveOut out;
    ASSERT_EQ(out.Open(PlayerFormat()), 1);
    EXPECT_TRUE(out.IsOpen());
    EXPECT_EQ(out.SetVolume(0xFFFFFFFF), 1);
    const std::string chunk = Pattern(640, 0);
    const uint64_t base = platform::winmm::testhooks::WaveDoneReports();
    for (int i = 0; i < 17; ++i) out.Write(reinterpret_cast<const BYTE*>(chunk.data()), 640);
    out.Close();
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(platform::winmm::testhooks::WaveDoneReports() - base, 16u);

    ASSERT_EQ(out.Open(PlayerFormat()), 1);
    for (int i = 0; i < 17; ++i) out.Write(reinterpret_cast<const BYTE*>(chunk.data()), 640);
    out.Close();
    EXPECT_EQ(platform::winmm::testhooks::WaveDoneReports() - base, 32u);
    EXPECT_EQ(device->opens, 2);
    EXPECT_EQ(device->closes, 2);
}

// Close holds the output's lock while the device hands its buffers back on
// its own thread; the hand-back must not need that lock.
TEST(MyWaveOut, CloseReturnsWhileTheDeviceIsPlaying) {
    ScriptedDeviceScope device;
    CMyWaveOut out;
    ASSERT_EQ(out.Open(PlayerFormat()), 1);
    const std::string chunk = Pattern(640, 0);
    const uint64_t base = platform::winmm::testhooks::WaveDoneReports();
    for (int i = 0; i < 10; ++i) out.Write(reinterpret_cast<const BYTE*>(chunk.data()), 640);
    device->WaitPlaying();
    auto closed = std::async(std::launch::async, [&] { out.Close(); });
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "Close hangs";
    EXPECT_EQ(platform::winmm::testhooks::WaveDoneReports() - base, 10u);
    EXPECT_EQ(device->cut, 1);
}

// The playback's timer thread writes while the device reports buffers done
// on its thread and the owner closes: nothing is shared unguarded.
TEST(MyWaveOut, WritesRacingDoneReportsAndClose) {
    ScriptedDeviceScope device;
    device->AllowAll();
    CMyWaveOut out;
    ASSERT_EQ(out.Open(PlayerFormat()), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread timer([&] {
        const std::string chunk = Pattern(640, 1);
        while (!stop.load()) {
            out.Write(reinterpret_cast<const BYTE*>(chunk.data()), 640);
            ++writes;
            std::this_thread::yield();
        }
    });
    while (device->PlayedCount() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    out.Close();
    const size_t played = device->PlayedCount();
    for (int i = 0; i < 100 && writes.load() < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    timer.join();
    // Writes after Close went nowhere.
    EXPECT_EQ(device->PlayedCount(), played);
    for (const std::string& p : device->played) EXPECT_EQ(p, Pattern(640, 1));
}

struct WaveFileScope {
    explicit WaveFileScope(const std::string& path) { setenv("VELARO_WAVE_FILE", path.c_str(), 1); }
    ~WaveFileScope() { unsetenv("VELARO_WAVE_FILE"); }
};

TEST(MyWaveOut, PlaysIntoTheWaveFile) {
    testsupport::TempDir dir("velaro-waveout");
    const std::string path = dir.file("play.wav");
    WaveFileScope scope(path);
    CMyWaveOut out;
    ASSERT_EQ(out.Open(PlayerFormat()), 1);
    std::string all;
    const uint64_t base = platform::winmm::testhooks::WaveDoneReports();
    for (int i = 0; i < 25; ++i) {
        const std::string chunk = Pattern(640, i);
        all += chunk;
        out.Write(reinterpret_cast<const BYTE*>(chunk.data()), 640);
        // As the display step does: one chunk per picture, the file keeps up.
        WaitDoneReports(base + i + 1);
    }
    out.Close();
    const std::string sum = testsupport::PythonOutput(
        "import sys, wave, hashlib\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(),\n"
        "      hashlib.sha256(w.readframes(w.getnframes())).hexdigest())\n",
        {path});
    const std::string expected = testsupport::PythonOutput(
        "import sys, hashlib\nprint(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())\n",
        {testsupport::WriteFileText(dir.file("all.raw"), all)});
    EXPECT_EQ(sum, "1 2 8000 8000 " + expected);
}

TEST(MyWaveOut, PlaysWithoutASoundDevice) {
    platform::winmm::testhooks::SetAlsaDeviceName("velaro-no-such-device");
    CMyWaveOut out;
    ASSERT_EQ(out.Open(PlayerFormat()), 1);
    const std::string chunk = Pattern(640, 0);
    const uint64_t base = platform::winmm::testhooks::WaveDoneReports();
    out.Write(reinterpret_cast<const BYTE*>(chunk.data()), 640);
    WaitDoneReports(base + 1);
    out.Close();
    platform::winmm::testhooks::SetAlsaDeviceName("");
    // The probe finds a wave-output line only where a card can play.
    const int line = HasWaveOutMixerLine();
    EXPECT_TRUE(line == 0 || line == 1);
    if (mixerGetNumDevs() == 0) {
        EXPECT_EQ(line, 0);
    }
}

}  // namespace
