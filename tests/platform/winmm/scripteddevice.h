// A sound device the test drives: each buffer stays "playing" until the
// test lets it finish, and what was played, dropped and opened is recorded.
// Installed as the wave output's sink while a ScriptedDeviceScope lives.
#pragma once

#include "platform/winmm/testhooks.h"

#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace winmmtest {

struct ScriptedDevice {
    std::mutex lock;
    std::condition_variable changed;
    bool refuseOpen = false;
    int allowance = 0;    // buffers that may still finish
    int playing = 0;      // buffers inside Play now
    int opens = 0;
    int closes = 0;
    int drops = 0;
    int cut = 0;          // buffers a reset ended before they finished
    WAVEFORMATEX format{};
    std::vector<std::string> played;

    // Lets `n` more buffers finish.
    void Allow(int n) {
        std::lock_guard<std::mutex> g(lock);
        allowance += n;
        changed.notify_all();
    }
    // Lets every buffer finish at once from now on.
    void AllowAll() { Allow(1 << 30); }
    // Returns once a buffer is inside Play, waiting to be let go.
    void WaitPlaying() {
        std::unique_lock<std::mutex> g(lock);
        if (!changed.wait_for(g, std::chrono::seconds(60), [this] { return playing > 0; }))
            ADD_FAILURE() << "no buffer reached the device";
    }
    std::string All() {
        std::lock_guard<std::mutex> g(lock);
        std::string all;
        for (const std::string& p : played) all += p;
        return all;
    }
    size_t PlayedCount() {
        std::lock_guard<std::mutex> g(lock);
        return played.size();
    }
};

class ScriptedSink : public platform::winmm::WaveSink {
public:
    explicit ScriptedSink(std::shared_ptr<ScriptedDevice> d) : m_d(std::move(d)) {}
    bool Open(const WAVEFORMATEX& format) override {
        std::lock_guard<std::mutex> g(m_d->lock);
        if (m_d->refuseOpen) return false;
        ++m_d->opens;
        m_d->format = format;
        return true;
    }
    void Play(const uint8_t* data, size_t length, const std::atomic<bool>& abort) override {
        std::unique_lock<std::mutex> g(m_d->lock);
        ++m_d->playing;
        m_d->changed.notify_all();
        m_d->changed.wait(g, [&] { return m_d->allowance > 0 || abort.load(); });
        --m_d->playing;
        if (m_d->allowance > 0) {
            --m_d->allowance;
            m_d->played.emplace_back(reinterpret_cast<const char*>(data), length);
        } else {
            ++m_d->cut;
        }
    }
    void Drop() override {
        std::lock_guard<std::mutex> g(m_d->lock);
        ++m_d->drops;
    }
    void Close() override {
        std::lock_guard<std::mutex> g(m_d->lock);
        ++m_d->closes;
    }
    void Interrupt() override {
        std::lock_guard<std::mutex> g(m_d->lock);
        m_d->changed.notify_all();
    }

private:
    std::shared_ptr<ScriptedDevice> m_d;
};

// The scripted device stands in for the sound card for the scope's life.
struct ScriptedDeviceScope {
    std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
    ScriptedDeviceScope() {
        auto d = device;
        platform::winmm::testhooks::SetWaveSinkFactory([d] { return std::make_unique<ScriptedSink>(d); });
    }
    ~ScriptedDeviceScope() { platform::winmm::testhooks::SetWaveSinkFactory(nullptr); }
    ScriptedDevice* operator->() { return device.get(); }
};

// Returns once the devices have made `target` WOM_DONE reports in all.
inline void WaitDoneReports(uint64_t target) {
    for (int i = 0; platform::winmm::testhooks::WaveDoneReports() < target; ++i) {
        if (i == 60000) {
            ADD_FAILURE() << "the device never reported " << target << " buffers done";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// 8000 Hz, 16-bit mono PCM: the player's sound format.
inline WAVEFORMATEX PlayerFormat(uint32_t rate = 8000, uint16_t channels = 1) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(channels * 2);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Bytes that differ from chunk to chunk, so a lost or repeated chunk shows.
inline std::string Pattern(size_t length, int seed) {
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>((i * 7 + seed * 31) & 0xFF);
    return s;
}

}  // namespace winmmtest
