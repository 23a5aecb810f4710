// The decode-and-display pipeline with the performance counter and the 1 ms
// timer driven by hand: real decoders, the display on Qt's offscreen
// platform (each drawn picture is recognised among ffmpeg's pictures of the
// test streams) and a scripted sound device. One table: the pre-buffer,
// pictures on time with the sound between them, gaps, late pictures, pause,
// mute, H.265 pictures, changes of codec and size on a key frame, a size
// change whose key frame brings no picture, a decoder that fails to start,
// a record kind the pipeline does not know.
#include "platform/avdecode/testhooks.h"
#include "platform/win/testhooks.h"
#include "platform/winmm/testhooks.h"
#include "tests/platform/d3d9/videoapp.h"
#include "tests/platform/winmm/scripteddevice.h"
#include "tests/player/ControlFile/playbacktest.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace playbacktest;

namespace {

// A record of a scenario.
struct Rec {
    enum Kind { Video, NonKey, VideoFormat, Audio, AudioFormat, Broken, Foreign } kind;
    std::string label;  // picture ("J3") or stream ("J")
    int64_t ms = 0;
    int chunk = 0;
};
Rec V(std::string picture, int64_t ms) { return Rec{Rec::Video, std::move(picture), ms}; }
// Sent as a frame that is not a key frame: no decoder type, no size.
Rec N(std::string picture, int64_t ms) { return Rec{Rec::NonKey, std::move(picture), ms}; }
Rec F(std::string stream, int64_t ms) { return Rec{Rec::VideoFormat, std::move(stream), ms}; }
Rec A(int chunk, int64_t ms) { return Rec{Rec::Audio, "", ms, chunk}; }
Rec W() { return Rec{Rec::AudioFormat, ""}; }
// A key frame of the stream, with its type and size, whose data decodes to
// no picture.
Rec B(std::string stream, int64_t ms) { return Rec{Rec::Broken, std::move(stream), ms}; }
// Kind 2: not the pipeline's.
Rec K2() { return Rec{Rec::Foreign, ""}; }

struct Step {
    enum Kind { In, Queued, Still, Fire, Pause, Sound, Shown, Heard, PlayTime, Refuse } kind;
    std::vector<Rec> records{};
    int a = 0, b = 0;
    std::vector<std::string> pictures{};
    std::vector<int> chunks{};
};
Step In(std::vector<Rec> r) { return Step{Step::In, std::move(r)}; }
// The queues come to hold this many encoded and decoded records.
Step Queued(int encoded, int decoded) { return Step{Step::Queued, {}, encoded, decoded}; }
// ... and stay so (nothing is decoded).
Step Still(int encoded, int decoded) { return Step{Step::Still, {}, encoded, decoded}; }
// The counter advances by `ms`, then the timer fires; `times` times.
Step Fire(int ms, int times = 1) { return Step{Step::Fire, {}, ms, times}; }
Step Pause(int on) { return Step{Step::Pause, {}, on}; }
Step Sound(int on) { return Step{Step::Sound, {}, on}; }
// The pictures drawn since the last Shown, in order.
Step Shown(std::vector<std::string> p) { return Step{Step::Shown, {}, 0, 0, std::move(p)}; }
// The sound chunks played since the last Heard, in order.
Step Heard(std::vector<int> c) { return Step{Step::Heard, {}, 0, 0, {}, std::move(c)}; }
// GetPlayTime: the time of the picture at `ms`, or 0 for -1.
Step PlayTime(int ms) { return Step{Step::PlayTime, {}, ms}; }
// The next `n` decoders asked for are refused.
Step Refuse(int n) { return Step{Step::Refuse, {}, n}; }

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> Pictures(const std::string& stream, int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i <= to; ++i) names.push_back(stream + std::to_string(i));
    return names;
}

// J0 to J5 at 0 to 200 ms: exactly the pre-buffer. The first display step
// shows all of them (the play clock is still 0) and the clock stands at 1.
std::vector<Step> Prebuffered() {
    std::vector<Rec> records{F("J", 0), W()};
    for (int i = 0; i <= 5; ++i) records.push_back(V("J" + std::to_string(i), 40 * i));
    return {In(records), Queued(0, 6), Fire(1), Shown(Pictures("J", 0, 5)), PlayTime(200)};
}

Bytes Chunk(int id) {
    const std::string s = winmmtest::Pattern(640, id);
    return Bytes(s.begin(), s.end());
}

struct Scenario {
    const char* what;
    std::vector<Step> steps;
};

// A pipeline as the main window sets it up, on a hand-driven timer and an
// injected performance counter in milliseconds.
class Clocked {
public:
    Clocked() {
        platform::testhooks::SetPerformanceCounter([this] { return m_now.load(); }, 1000);
        m_pipeline.reset(new CDecodeDisplay);
        m_timer = OpenOnHandDrivenTimer(*m_pipeline, m_window.hwnd);
        m_sound->AllowAll();
    }
    ~Clocked() {
        m_pipeline->SetPause(0);
        m_pipeline->Stop();
        m_pipeline->Quit();
        m_pipeline.reset();
        platform::testhooks::SetPerformanceCounter(nullptr, 1);
        platform::avdecode::testhooks::RefuseDecoders(0);
    }

    void Run(const Step& s) {
        CDecodeDisplay& p = *m_pipeline;
        switch (s.kind) {
        case Step::In:
            for (const Rec& r : s.records) Input(r);
            break;
        case Step::Queued:
            WaitQueued(p, s.a, s.b);
            break;
        case Step::Still: {
            // Nothing may be decoded: give the decode thread time to do what
            // it must not.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            int e = -1, d = -1;
            p.GetQueuedCounts(&e, &d);
            EXPECT_EQ(e, s.a);
            EXPECT_EQ(d, s.b);
            break;
        }
        case Step::Fire:
            for (int i = 0; i < s.b; ++i) {
                m_now += s.a;
                EXPECT_TRUE(platform::winmm::testhooks::FireTimer(m_timer));
            }
            break;
        case Step::Pause: p.SetPause(s.a); break;
        case Step::Sound: p.SetSoundEnabled(s.a); break;
        case Step::Shown: {
            std::vector<std::string> names;
            for (const ShownPictures::Picture& picture : m_shown.Take()) names.push_back(TestStreams().NameOf(picture.width, picture.height, picture.yuy2));
            EXPECT_EQ(names, s.pictures);
            break;
        }
        case Step::Heard: {
            const size_t target = m_heard + s.chunks.size();
            for (int i = 0; m_sound->PlayedCount() < target && i < 60000; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::vector<std::string> played;
            {
                std::lock_guard<std::mutex> g(m_sound->lock);
                played.assign(m_sound->played.begin() + static_cast<long>(m_heard), m_sound->played.end());
            }
            m_heard += played.size();
            std::vector<int> ids;
            for (const std::string& chunk : played) {
                int id = -1;
                for (int c = 0; c < 64 && id < 0; ++c)
                    if (chunk == winmmtest::Pattern(640, c)) id = c;
                ids.push_back(id);
            }
            EXPECT_EQ(ids, s.chunks);
            break;
        }
        case Step::PlayTime: EXPECT_EQ(p.GetPlayTime(), s.a < 0 ? 0 : TimeUs(s.a)); break;
        case Step::Refuse: platform::avdecode::testhooks::RefuseDecoders(static_cast<unsigned>(s.a)); break;
        }
    }

private:
    void Input(const Rec& r) {
        const NamedStreams& streams = TestStreams();
        switch (r.kind) {
        case Rec::Video:
        case Rec::NonKey: {
            const Material& m = streams.Of(r.label);
            const size_t unit = std::stoul(r.label.substr(1));
            Feed(*m_pipeline, VideoRecord(m, unit, r.ms, r.kind == Rec::Video && m.keys.at(unit)));
            break;
        }
        case Rec::VideoFormat: Feed(*m_pipeline, VideoFormatRecord(streams.Of(r.label), r.ms)); break;
        case Rec::Audio: Feed(*m_pipeline, AudioRecord(Chunk(r.chunk), r.ms)); break;
        case Rec::AudioFormat: Feed(*m_pipeline, AudioFormatRecord()); break;
        case Rec::Broken: {
            const Material& m = streams.Of(r.label);
            Feed(*m_pipeline, VideoRecordOf(Bytes(64, 0), r.ms, true, m.decoderType, m.width, m.height));
            break;
        }
        case Rec::Foreign: {
            _encode_frame_info record = AudioRecord(Chunk(9), r.ms);
            record.byFrameType = 2;
            Feed(*m_pipeline, record);
            // Still the caller's: whole, and freed here (once).
            EXPECT_EQ(Bytes(record.pData, record.pData + record.nLength), Chunk(9));
            delete[] record.pData;
            break;
        }
        }
    }

    videotest::VideoWindow m_window{400, 300};
    winmmtest::ScriptedDeviceScope m_sound;
    ShownPictures m_shown;
    std::atomic<int64_t> m_now{100000};
    std::unique_ptr<CDecodeDisplay> m_pipeline;
    UINT m_timer = 0;
    size_t m_heard = 0;
};

TEST(DecodeDisplayClock, ScenariosOnAHandDrivenTimer) {
    const Scenario scenarios[] = {
        {"nothing is decoded before the queue spans 200 ms; once started, decoding goes on after the queue emptied",
         {In({F("J", 0), W(), V("J0", 0), V("J1", 40), V("J2", 80), V("J3", 120), V("J4", 160)}), Still(5, 0),
          Fire(1, 3), Shown({}), PlayTime(-1), In({V("J5", 200)}), Queued(0, 6), Fire(1), Shown(Pictures("J", 0, 5)),
          PlayTime(200), In({V("J6", 240)}), Queued(0, 1), Fire(1), Shown({}), Fire(238), Shown({}), Fire(0),
          Shown({"J6"}), PlayTime(240)}},
        {"pictures leave when the clock reaches them, the sound between them in queue order",
         {In({F("J", 0), W(), V("J0", 0), A(0, 20), V("J1", 40), A(1, 60), V("J2", 80), A(2, 100), V("J3", 120),
              A(3, 140), V("J4", 160), A(4, 180), V("J5", 200)}),
          Queued(0, 11), Fire(1), Shown(Pictures("J", 0, 5)), Heard({0, 1, 2, 3, 4}),
          In({V("J6", 240), A(5, 260), V("J7", 280)}), Queued(0, 3), Fire(100), Fire(138), Fire(1), Shown({}),
          Heard({}), PlayTime(200), Fire(0), Shown({"J6"}), Heard({5}), PlayTime(240), Fire(39), Fire(1), Shown({}),
          Fire(0), Shown({"J7"}), PlayTime(280)}},
        {"a picture more than 2 s ahead moves the clock to it; one exactly 2 s ahead waits",
         Prebuffered() + std::vector<Step>{In({V("J6", 5000), V("J7", 5040)}), Queued(0, 2), Fire(1), Shown({"J6"}),
                                           PlayTime(5000), Fire(39), Fire(1), Shown({}), Fire(0), Shown({"J7"}),
                                           In({V("J8", 7040)}), Queued(0, 1), Fire(0), Fire(1999), Fire(1),
                                           Shown({}), Fire(0), Shown({"J8"}), PlayTime(7040)}},
        {"late pictures are all shown in one step, none skipped",
         Prebuffered() + std::vector<Step>{In({V("J6", 240), V("J7", 280), V("J8", 320), A(0, 330), V("J9", 360)}),
                                           Queued(0, 5), Fire(500), Shown({}), Fire(0),
                                           Shown({"J6", "J7", "J8", "J9"}), Heard({0}), PlayTime(360)}},
        {"paused, nothing leaves and the clock stands still, also across the pause",
         Prebuffered() + std::vector<Step>{In({V("J6", 240), A(0, 250), V("J7", 280)}), Queued(0, 3), Pause(1),
                                           Fire(1000, 5), Shown({}), Heard({}), PlayTime(200), Pause(0), Fire(0),
                                           Shown({}), Fire(237), Fire(1), Shown({}), Fire(0), Shown({"J6"}),
                                           Heard({0})}},
        {"sound off discards the sound, the pictures go on",
         {In({F("J", 0), W(), V("J0", 0), A(0, 20), V("J1", 40), A(1, 60), V("J2", 80), V("J3", 120), V("J4", 160),
              V("J5", 200)}),
          Queued(0, 8), Sound(0), Fire(1), Shown(Pictures("J", 0, 5)), Sound(1), In({A(2, 210), V("J6", 240)}),
          Queued(0, 2), Fire(0), Shown({}), Heard({2})}},
        {"a key frame of another codec and size replaces the decoder and is drawn at its size in the same step",
         {In({F("H", 0), W(), V("H0", 0), V("H1", 40), V("H2", 80), V("H3", 120), V("H4", 160), V("H5", 200)}),
          Queued(0, 6), Fire(1), Shown(Pictures("H", 0, 5)), In({V("S0", 240), V("S1", 280)}), Queued(0, 2),
          Fire(300), Fire(0), Shown({"S0", "S1"}), PlayTime(280)}},
        {"H.265 pictures each leave at their own record's time, the last one too",
         {In({F("E", 0), W(), V("E0", 0), A(0, 20), V("E1", 40), V("E2", 80), V("E3", 120), V("E4", 160),
              V("E5", 200)}),
          Queued(0, 7), Fire(1), Shown(Pictures("E", 0, 5)), Heard({0}), PlayTime(200),
          In({V("E6", 240), V("E7", 280)}), Queued(0, 2), Fire(1), Fire(238), Shown({}), Fire(0), Shown({"E6"}),
          PlayTime(240), Fire(40), Shown({}), Fire(0), Shown({"E7"}), PlayTime(280)}},
        {"key frames change H.264 to H.265 and H.265 to Motion JPEG, each picture at its own size",
         {In({F("H", 0), W(), V("H0", 0), V("H1", 40), V("H2", 80), V("H3", 120), V("H4", 160), V("H5", 200)}),
          Queued(0, 6), Fire(1), Shown(Pictures("H", 0, 5)),
          In({V("E0", 240), V("E1", 280), V("E2", 320), V("S0", 360), V("S1", 400)}), Queued(0, 5), Fire(400),
          Fire(0), Shown({"E0", "E1", "E2", "S0", "S1"}), PlayTime(400)}},
        {"after a size change whose key frame brings no picture, the next picture is drawn at its own size",
         Prebuffered() + std::vector<Step>{In({B("S", 240)}), In({N("S1", 280)}), Queued(0, 1), Fire(300), Fire(0),
                                           Shown({"S1"}), PlayTime(280)}},
        {"a decoder that fails to start keeps the pipeline silent until the next video format",
         {Refuse(1),
          In({F("J", 0), W(), V("J0", 0), A(0, 20), V("J1", 40), V("J2", 80), V("J3", 120), V("J4", 160),
              V("J5", 200)}),
          Still(7, 0), Fire(1, 3), Shown({}), Heard({}), PlayTime(-1), In({F("J", 0)}), Queued(0, 7), Fire(1),
          Shown(Pictures("J", 0, 5)), Heard({0})}},
        {"a record of kind 2 is passed over and its payload stays the caller's",
         {In({F("J", 0), W(), K2()}), Still(0, 0), Fire(1), Shown({}), Heard({})}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        Clocked pipeline;
        for (size_t i = 0; i < s.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            pipeline.Run(s.steps[i]);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
