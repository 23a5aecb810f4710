// The "Record State Thread" and the "Stopwatch Thread" at work: record
// types set from several threads open the host's live streams on the
// record-state thread, the streams reach the live-stream input, the hub
// reports the record state with its group-full, no-storage and
// no-live-stream bits, and stopping closes everything. A running mode with
// its own stopwatch thread leaves no record type behind when it stops.
// Nothing here waits for a time: the tests wait for what they expect.
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/RWControlManager.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "store/StoreManager/RecordStateProc.h"
#include "store/StoreManager/StorageMode/StorageMode.h"

#include "tests/store/PathManager/pathtest.h"
#include "tests/store/StoreManager/recordstatetest.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

using namespace recordstatetest;

namespace {

const GUID kGroup = Ch(0x6000);
constexpr uint32_t kChannels = 4;

// Keeps the last record state each channel was told.
class StateWatcher : public pathtest::RecordingObserver {
public:
    StateWatcher() : RecordingObserver(&m_journal) {}
    void OnRecordState(const GUID* channel, RecordStateMask state) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_states[channel->Data1] = state;
        m_changed.notify_all();
    }
    // Waits (without a limit that a test would time) until the channel was
    // last told the record types `types`.
    void WaitTypes(uint32_t channel, RecordStateMask types) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [&] {
            auto it = m_states.find(channel);
            return it != m_states.end() && (it->second & 0xFFFFu) == types;
        });
    }
    RecordStateMask Last(uint32_t channel) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_states.find(channel);
        return it == m_states.end() ? 0xFFFFFFFFu : it->second;
    }

private:
    pathtest::Journal m_journal;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint32_t, RecordStateMask> m_states;
};

TEST(RecordStateThread, OpensStreamsForTheLiveInputAndReportsStateBits) {
    CRecordGroupRegistry registry(nullptr);  // no group has a file: no log is written
    CAVPStateNotify hub(&registry);
    CRWControlManager input(&registry, nullptr, &hub, nullptr);
    CChannelConfigTable table;
    CLiveStreamRegistrar registrar(&input, &table);
    CRecordStateProc proc(&table, &registrar, &input, &hub);
    FakeHost host;
    StateWatcher watcher;
    hub.AddObserver(&watcher);
    table.SetModeType(3);
    for (uint32_t n = 1; n <= kChannels; ++n) {
        ChannelConfig config;
        config.autoEvent.param1 = n;
        config.autoEvent.mainStream = n % 2;
        table.SetChannelConfig(Ch(n), config);
        registry.Bind(kGroup, Ch(n));
    }
    proc.SetLiveStreamCtrl(&host);
    ASSERT_TRUE(proc.Start());
    hub.SetGroupFull(&kGroup, true);

    // Each channel's events come from a thread of its own.
    std::vector<std::thread> hosts;
    for (uint32_t n = 1; n <= kChannels; ++n) {
        hosts.emplace_back([&proc, n] {
            for (int i = 0; i < 50; ++i) {
                proc.AddRecordTypes(Ch(n), 4);
                proc.AddRecordTypes(Ch(n), 1);
                proc.RemoveRecordTypes(Ch(n), 1);
                proc.RemoveRecordTypes(Ch(n), 4);
            }
            proc.AddRecordTypes(Ch(n), 4);
            // Told only once every task before it ran.
            proc.AddRecordTypes(Ch(n), 2);
        });
    }
    for (auto& thread : hosts) thread.join();
    for (uint32_t n = 1; n <= kChannels; ++n) watcher.WaitTypes(n, 6);
    // Each channel has its stream open. A stop the thread came to after
    // the channel's next start was queued left the stream open for it, so
    // a channel opened it between once and 51 times.
    EXPECT_EQ(host.Open().size(), kChannels);
    const int opened = host.OpenedCount();
    EXPECT_GE(opened, static_cast<int>(kChannels));
    EXPECT_LE(opened, static_cast<int>(kChannels) * 51);

    // Stop runs what is still queued: the last state of every channel is
    // told. The group is full, it has no storage (the live-stream input
    // found no control for it), and no stream has delivered a frame.
    proc.Stop();
    for (uint32_t n = 1; n <= kChannels; ++n)
        EXPECT_EQ(watcher.Last(n), 0x80000000u | 0x40000000u | 0x20000000u | 6u) << n;
    // The group no longer full: the hub keeps the other two bits.
    hub.SetGroupFull(&kGroup, false);
    RecordStateMask state = 0;
    ASSERT_TRUE(hub.GetRecordState(Ch(1), &state));
    EXPECT_EQ(state, 0x40000000u | 0x20000000u | 6u);

    EXPECT_TRUE(host.Open().empty());
    EXPECT_EQ(proc.StreamEntryCount(), 0u);
    // Every stream left the live-stream input: an unknown handle is refused.
    for (StreamHandle handle = 1; handle <= 4 * 51 * 2; ++handle) EXPECT_FALSE(input.RemoveLiveStream(handle));
}

TEST(RecordStateThread, ARunningModeLeavesNoRecordTypeWhenItStops) {
    ScriptedSchedules schedules;
    CRecordGroupRegistry registry(nullptr);
    CChannelConfigTable table;
    FakeRegistrar registrar;
    CRecordStateProc proc(&table, &registrar, nullptr, nullptr);
    FakeHost host;
    CRecordTypeRouter router(&proc, &registry);
    table.SetModeType(6);
    for (uint32_t n = 1; n <= kChannels; ++n) {
        ChannelConfig config;
        config.postRecordSeconds = 1;
        table.SetChannelConfig(Ch(n), config);
    }
    proc.SetLiveStreamCtrl(&host);
    ASSERT_TRUE(proc.Start());
    std::unique_ptr<CStorageModeBase> mode(CreateStorageMode(6, &table, &router));
    ASSERT_TRUE(mode->Start(kCall));
    std::vector<std::thread> events;
    for (uint32_t n = 1; n <= kChannels; ++n) {
        events.emplace_back([&, n] {
            const GUID channel = Ch(n);
            for (int i = 0; i < 200; ++i) {
                // The manager's lock keeps the table's count and the mode's
                // call together; here each thread has its own channel.
                table.StartEventCount(channel, 4);
                mode->StartEvent(&channel, 4, kCall);
                table.StopEventCount(channel, 4);
                mode->StopEvent(&channel, 4);
            }
        });
    }
    for (auto& thread : events) thread.join();
    // The host opened the continuous streams (two per channel at most).
    host.WaitOpened(static_cast<int>(kChannels));
    mode->Stop();
    mode.reset();
    for (uint32_t n = 1; n <= kChannels; ++n) EXPECT_EQ(proc.GetRecordTypes(Ch(n)), 0u) << n;
    proc.Stop();
    EXPECT_TRUE(host.Open().empty());
}

}  // namespace
