// The record-state processor's tasks run one at a time in queue order (here
// on the test's thread, the record-state thread has its own test): which
// live streams of the host it opens, changes and closes for each change of
// record types, stream settings, double stream and pre-record time, what it
// registers, and the record states the hub reports.
#include "store/StoreManager/RecordStateProc.h"

#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AVPStateNotify.h"

#include "tests/store/PathManager/pathtest.h"
#include "tests/store/StoreManager/recordstatetest.h"

#include <gtest/gtest.h>

using namespace recordstatetest;
using Lines = std::vector<std::string>;

namespace {

const GUID kCh1 = Ch(1);
const GUID kCh2 = Ch(2);

StreamSetting Setting(uint32_t param1, uint8_t audio, uint8_t mainStream) {
    StreamSetting setting{};
    setting.param1 = param1;
    setting.param2 = 8;
    setting.param3 = 9;
    setting.audio = audio;
    setting.mainStream = mainStream;
    return setting;
}

class RecordStateProcTest : public testing::Test {
protected:
    RecordStateProcTest() : proc(&table, &registrar, nullptr, &hub), observer(&journal) {
        table.SetModeType(3);
        ChannelConfig config;
        config.autoEvent = Setting(7, 1, 1);
        table.SetChannelConfig(kCh1, config);
        config.autoEvent = Setting(5, 0, 0);
        table.SetChannelConfig(kCh2, config);
        proc.SetLiveStreamCtrl(&host);
        hub.AddObserver(&observer);
        journal.Take();
    }
    ~RecordStateProcTest() override {
        proc.Stop();
        EXPECT_TRUE(host.Open().empty()) << "every stream is closed at the end";
        EXPECT_EQ(proc.StreamEntryCount(), 0u);
    }
    void SetAutoEvent(const GUID& channel, const StreamSetting& setting, uint16_t preRecord = 0) {
        ChannelConfig config;
        table.GetChannelConfig(channel, &config);
        config.autoEvent = setting;
        config.preRecordSeconds = preRecord;
        table.SetChannelConfig(channel, config);
    }
    std::string State(const GUID& channel, uint32_t value) {
        return "OnRecordState " + pathtest::GuidText(channel) + " " + pathtest::Hex(value);
    }

    CChannelConfigTable table;
    FakeRegistrar registrar;
    FakeHost host;
    CAVPStateNotify hub;
    CRecordStateProc proc;
    pathtest::Journal journal;
    pathtest::RecordingObserver observer;
};

TEST_F(RecordStateProcTest, TypesSetAndRemovedBeforeTheThreadRunsOpenThenClose) {
    proc.AddRecordTypes(kCh1, 4);
    proc.RemoveRecordTypes(kCh1, 4);
    EXPECT_EQ(proc.GetRecordTypes(kCh1), 0u);
    EXPECT_TRUE(host.Take().empty()) << "nothing runs until the tasks do";
    proc.RunQueuedTasks();
    EXPECT_EQ(host.Take(), (Lines{"OpenMain c1 7/8/9 a1 -> 1", "KeyFrame c1", "CloseAudio 1", "Close 1"}));
    // Registered buffering: the host's stop came before the thread opened
    // it, and what it is handed until the stop's task is no recording's.
    EXPECT_EQ(registrar.Take(), (Lines{"reg 1 c1 kind3 pre", "unreg 1"}));
    // No stream delivered a frame: the no-live-stream bit goes with the
    // types; none is left after the second task.
    EXPECT_EQ(journal.Take(), (Lines{State(kCh1, 0x20000004), State(kCh1, 0)}));
    // Removing types the channel does not have queues nothing.
    proc.RemoveRecordTypes(kCh2, 4);
    proc.RunQueuedTasks();
    EXPECT_TRUE(journal.Take().empty());
}

TEST_F(RecordStateProcTest, AStopWhoseChannelComesOnAgainBeforeItRunsLeavesTheStreamOpen) {
    proc.AddRecordTypes(kCh1, 4);
    proc.RunQueuedTasks();
    host.Take();
    registrar.Take();
    journal.Take();
    // Stopped and started again while the thread was busy: the camera went
    // on handing frames in on the open stream, and those since the start
    // are the start's. Closing the stream would lose them.
    proc.RemoveRecordTypes(kCh1, 4);
    proc.AddRecordTypes(kCh1, 4);
    proc.RunQueuedTasks();
    EXPECT_TRUE(host.Take().empty());
    EXPECT_TRUE(registrar.Take().empty());
    CChannelRecordSwitch::StreamEntry entry{};
    ASSERT_TRUE(proc.GetStreamEntry(kCh1, &entry));
    EXPECT_EQ(entry.types, 4u);
    EXPECT_EQ(entry.main, 1);
    EXPECT_EQ(journal.Take(), (Lines{State(kCh1, 0), State(kCh1, 0x20000004)}));
    // A stop that stays one closes it.
    proc.RemoveRecordTypes(kCh1, 4);
    proc.RunQueuedTasks();
    EXPECT_EQ(host.Take(), (Lines{"CloseAudio 1", "Close 1"}));
    EXPECT_EQ(registrar.Take(), (Lines{"unreg 1"}));
}

TEST_F(RecordStateProcTest, AHostThatOpensNothingStillHasItsStateReported) {
    host.RefuseOpens(true);
    proc.AddRecordTypes(kCh1, 4);
    proc.AddRecordTypes(kCh1, 1);
    proc.RunQueuedTasks();
    EXPECT_EQ(host.Take(), (Lines{"OpenMain c1 7/8/9 a1 -> 0"}));
    EXPECT_TRUE(registrar.Take().empty());
    CChannelRecordSwitch::StreamEntry entry{};
    ASSERT_TRUE(proc.GetStreamEntry(kCh1, &entry));
    EXPECT_EQ(entry.types, 5u);
    EXPECT_EQ(entry.main, 0);
    EXPECT_EQ(journal.Take(), (Lines{State(kCh1, 0x20000004), State(kCh1, 0x20000005)}));
}

TEST_F(RecordStateProcTest, DoubleStreamSwitchesKindsAndOpensTheSecondStream) {
    proc.AddRecordTypes(kCh1, 4);  // single stream, main
    proc.AddRecordTypes(kCh2, 4);  // single stream, sub
    proc.RunQueuedTasks();
    host.Take();
    registrar.Take();

    table.SetDoubleStream(1);
    proc.QueueDoubleStream();
    proc.RunQueuedTasks();
    EXPECT_EQ(host.Take(), (Lines{"OpenSub c1 a1 -> 3", "OpenMain c2 5/8/9 a0 -> 4", "KeyFrame c2"}));
    EXPECT_EQ(registrar.Take(), (Lines{"kind 1 1", "reg 3 c1 kind2 rec", "reg 4 c2 kind1 rec", "kind 2 2"}));

    table.SetDoubleStream(0);
    proc.QueueDoubleStream();
    proc.RunQueuedTasks();
    EXPECT_EQ(host.Take(), (Lines{"Close 3", "Close 4"}));
    EXPECT_EQ(registrar.Take(), (Lines{"unreg 3", "kind 1 3", "unreg 4", "kind 2 3"}));
}

TEST_F(RecordStateProcTest, SettingChangesReachTheOpenStreams) {
    proc.AddRecordTypes(kCh1, 4);
    proc.RunQueuedTasks();
    host.Take();
    registrar.Take();
    struct Case {
        StreamSetting setting;
        Lines host;
        Lines registrar;
    };
    const Case cases[] = {
        // Same setting: nothing.
        {Setting(7, 1, 1), {}, {}},
        // Audio off, then parameters: on the open main stream.
        {Setting(7, 0, 1), {"CloseAudio 1"}, {}},
        {Setting(70, 0, 1), {"ChangeMain 1 70/8/9"}, {}},
        // Sub stream instead of main, then back.
        {Setting(70, 0, 0), {"Close 1", "OpenSub c1 a0 -> 2"}, {"unreg 1", "reg 2 c1 kind3 rec"}},
        {Setting(71, 1, 1),
         {"OpenAudio 2", "Close 2", "OpenMain c1 71/8/9 a1 -> 3", "KeyFrame c1"},
         {"unreg 2", "reg 3 c1 kind3 rec"}},
    };
    for (const Case& c : cases) {
        SetAutoEvent(kCh1, c.setting);
        proc.QueueStreamType(kCh1);
        proc.RunQueuedTasks();
        EXPECT_EQ(host.Take(), c.host) << c.setting.param1;
        EXPECT_EQ(registrar.Take(), c.registrar) << c.setting.param1;
    }
    // A channel without streams is left alone.
    proc.QueueStreamType(kCh2);
    proc.RunQueuedTasks();
    EXPECT_TRUE(host.Take().empty());
}

TEST_F(RecordStateProcTest, PrerecordTimeKeepsAStreamOpenBeforeAnyRecord) {
    SetAutoEvent(kCh2, Setting(5, 0, 0), 5);
    proc.QueuePerrecordAll({kCh1, kCh2});
    proc.RunQueuedTasks();
    EXPECT_EQ(host.Take(), (Lines{"OpenSub c2 a0 -> 1"}));
    EXPECT_EQ(registrar.Take(), (Lines{"reg 1 c2 kind3 pre"}));
    CChannelRecordSwitch::StreamEntry entry{};
    ASSERT_TRUE(proc.GetStreamEntry(kCh2, &entry));
    EXPECT_EQ(entry.types, 0u);
    EXPECT_FALSE(proc.GetStreamEntry(kCh1, &entry));
    // A record goes on with the stream that is open.
    proc.AddRecordTypes(kCh2, 4);
    proc.RemoveRecordTypes(kCh2, 4);
    proc.RunQueuedTasks();
    EXPECT_TRUE(host.Take().empty());
    // Back to 0 closes it.
    SetAutoEvent(kCh2, Setting(5, 0, 0), 0);
    proc.QueuePerrecord(kCh2);
    proc.RunQueuedTasks();
    EXPECT_EQ(host.Take(), (Lines{"Close 1"}));
    EXPECT_FALSE(proc.GetStreamEntry(kCh2, &entry));
}

TEST_F(RecordStateProcTest, ARemovedChannelClosesItsStreamsAndKeepsItsTypes) {
    proc.AddRecordTypes(kCh1, 4);
    proc.QueueRemoveChannel(kCh1);
    proc.RunQueuedTasks();
    EXPECT_EQ(host.Take(), (Lines{"OpenMain c1 7/8/9 a1 -> 1", "KeyFrame c1", "CloseAudio 1", "Close 1"}));
    EXPECT_EQ(proc.GetRecordTypes(kCh1), 4u);
    // The mode removes them later; no stream is there to close.
    proc.RemoveRecordTypes(kCh1, 4);
    proc.RunQueuedTasks();
    EXPECT_TRUE(host.Take().empty());
}

TEST_F(RecordStateProcTest, NoStreamIsOpenedWithoutAHostOrWhileTheCardIsOnlyRead) {
    proc.SetLiveStreamCtrl(nullptr);
    proc.AddRecordTypes(kCh1, 4);
    proc.RunQueuedTasks();
    proc.RemoveRecordTypes(kCh1, 4);
    proc.RunQueuedTasks();
    EXPECT_TRUE(registrar.Take().empty());

    proc.SetLiveStreamCtrl(&host);
    const char* readOnly = "<CorvaneConfig><ReadOnly>1</ReadOnly></CorvaneConfig>";
    const char* readWrite = "<CorvaneConfig><ReadOnly>0</ReadOnly></CorvaneConfig>";
    ASSERT_TRUE(CAVPParameter::GetInstance().Parse(readOnly, static_cast<uint32_t>(strlen(readOnly))));
    proc.AddRecordTypes(kCh1, 4);
    table.SetDoubleStream(1);
    proc.QueueDoubleStream();
    proc.RunQueuedTasks();
    CAVPParameter::GetInstance().Parse(readWrite, static_cast<uint32_t>(strlen(readWrite)));
    EXPECT_TRUE(host.Take().empty());
    EXPECT_TRUE(registrar.Take().empty());
    // The state is kept and reported all the same.
    EXPECT_EQ(proc.GetRecordTypes(kCh1), 4u);
    EXPECT_EQ(journal.Take().back(), State(kCh1, 0x20000004));
}

}  // namespace
