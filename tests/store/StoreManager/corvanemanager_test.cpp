// The store manager's own decisions, with the real engine behind it and a
// host that writes its live-stream calls down: which storage mode runs for
// a mode type and when a type is refused, that only the first start and
// the last stop of an event reach the mode, that an event of a channel not
// yet known is picked up when the channel comes, and what Stop forgets and
// keeps.
#include "store/StoreManager/CorvaneManager.h"

#include "tests/store/StoreManager/recordstatetest.h"
#include "tests/store/storeconfig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace recordstatetest;

namespace {

const GUID kCh1 = Ch(1);
const GUID kCh2 = Ch(2);

// Fills only the automatic event setting and leaves the pre-record and post-record times at their
// defaults, so the tests need not wait for a post-record period to run out.
ChannelConfig EventConfig() {
    ChannelConfig config;
    config.autoEvent.param1 = 7;
    config.autoEvent.mainStream = 1;
    return config;
}

// Gives each test its own manager and host. The host is declared first, so it is destroyed after
// the manager that was given its address.
class CorvaneManagerTest : public testing::Test {
protected:
    CorvaneManagerTest() {
        storeconfig::Reset();
        // An EXPECT is used because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(manager.Initial(&host));
    }
    ~CorvaneManagerTest() override {
        // Stop comes before Quit and also runs for tests that never started the manager, so it
        // must cope with having no mode.
        manager.Stop();
        manager.Quit();
    }
    // The record types the processor holds for the channel, once its thread
    // has run what was queued (it runs at once when woken).
    uint32_t typesAfterQueue(const GUID& channel, uint32_t want) {
        // Polls for at most 2000 rounds of 2 ms, about 4 seconds, then returns whatever is held,
        // so a failed expectation shows the real value. If the wanted value is already there it
        // returns at once, so it can't be used to prove that nothing changes.
        for (int i = 0; i < 2000 && manager.GetRecordStateProc().GetRecordTypes(channel) != want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return manager.GetRecordStateProc().GetRecordTypes(channel);
    }
    int opens() {
        int n = 0;
        // Searching backwards from position 0 can match only at the start of the line, so this
        // adds 1 for each line that begins with OpenMain.
        for (const std::string& line : host.Take()) n += line.rfind("OpenMain", 0) == 0;
        return n;
    }

    FakeHost host;
    CCorvaneManager manager;
};

// A stopped manager stores a type without checking that a mode exists for it, and Start still
// succeeds with no mode built. While running, the same type 9 is refused, and both the old mode
// and the stored type 3 stay in place.
TEST_F(CorvaneManagerTest, ModeTypesAndTheirRefusal) {
    EXPECT_TRUE(manager.SetStorageMode(9)) << "stored while stopped";
    ASSERT_TRUE(manager.Start());
    EXPECT_FALSE(manager.HasStorageMode()) << "type 9 builds no mode";
    manager.Stop();
    EXPECT_TRUE(manager.SetStorageMode(3));
    ASSERT_TRUE(manager.Start());
    EXPECT_TRUE(manager.HasStorageMode());
    EXPECT_TRUE(manager.SetStorageMode(3)) << "the same type again";
    EXPECT_FALSE(manager.SetStorageMode(9)) << "no mode for it while running";
    EXPECT_TRUE(manager.HasStorageMode()) << "the old mode keeps running";
    EXPECT_EQ(manager.GetChannelConfigTable().GetModeType(), 3u);
    for (uint32_t type = 1; type <= 8; ++type) {
        // The caller owns the mode it gets back, hence the unique_ptr. Type 0 below yields null.
        std::unique_ptr<CStorageModeBase> mode(manager.CreateStorageMode(type));
        EXPECT_NE(mode, nullptr) << type;
    }
    EXPECT_EQ(std::unique_ptr<CStorageModeBase>(manager.CreateStorageMode(0)), nullptr);
}

// Follows one event through its count: two starts make 2 but open one stream, the first stop
// leaves 1 and recording goes on, and the second reaches 0 and ends it. A further stop changes
// nothing and still returns true.
TEST_F(CorvaneManagerTest, OnlyTheFirstStartAndTheLastStopReachTheMode) {
    ASSERT_TRUE(manager.SetStorageMode(3));  // events 1 and 4
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(manager.AddRECChannel(kCh1, EventConfig()));
    EXPECT_TRUE(manager.StartEventRecord(kCh1, 4));
    EXPECT_TRUE(manager.StartEventRecord(kCh1, 4));
    EXPECT_EQ(typesAfterQueue(kCh1, 4), 4u);
    // The processor can hold the types before the host has been asked for a stream, so the count
    // has to wait for the open.
    host.WaitOpened(1);
    EXPECT_EQ(opens(), 1);
    EXPECT_TRUE(manager.StopEventRecord(kCh1, 4));
    // A fixed pause is needed because the types are already 4 and polling for 4 would return
    // immediately, before a wrong switch-off could show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(manager.GetRecordStateProc().GetRecordTypes(kCh1), 4u) << "one start is left";
    EXPECT_TRUE(manager.StopEventRecord(kCh1, 4));
    EXPECT_EQ(typesAfterQueue(kCh1, 0), 0u) << "no post-record time: off at the next tick";
    EXPECT_TRUE(manager.StopEventRecord(kCh1, 4)) << "a stop without a start";
}

TEST_F(CorvaneManagerTest, AnEventOfAChannelNotYetKnownIsPickedUp) {
    ASSERT_TRUE(manager.SetStorageMode(3));
    ASSERT_TRUE(manager.Start());
    // The start succeeds although the channel is unknown and nothing records yet. Adding the
    // channel later is enough to begin recording type 1, with no second start.
    EXPECT_TRUE(manager.StartEventRecord(kCh2, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(manager.GetRecordStateProc().GetRecordTypes(kCh2), 0u);
    ASSERT_TRUE(manager.AddRECChannel(kCh2, EventConfig()));
    EXPECT_EQ(typesAfterQueue(kCh2, 1), 1u);
}

TEST_F(CorvaneManagerTest, StopForgetsChannelsAndKeepsModeTypeAndEvents) {
    manager.Stop();  // before Start: no mode to touch
    EXPECT_FALSE(manager.HasStorageMode());
    ASSERT_TRUE(manager.SetStorageMode(4));
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(manager.AddRECChannel(kCh1, EventConfig()));
    ASSERT_TRUE(manager.SetDoubleStream(1));
    EXPECT_TRUE(manager.StartEventRecord(kCh1, 8));
    EXPECT_FALSE(manager.SetChannelPostRecordTime(kCh2, 3)) << "no such channel";
    EXPECT_TRUE(manager.SetChannelPostRecordTime(kCh1, 3));
    EXPECT_EQ(manager.GetChannelConfigTable().GetPostRecordTime(kCh1), 3u);
    manager.Stop();
    EXPECT_FALSE(manager.HasStorageMode());
    EXPECT_FALSE(manager.GetChannelConfigTable().HasChannel(kCh1));
    EXPECT_EQ(manager.GetChannelConfigTable().GetModeType(), 4u);
    EXPECT_TRUE(manager.GetChannelConfigTable().IsEventStarted(kCh1, 8));
    EXPECT_EQ(manager.GetChannelConfigTable().GetDoubleStream(), 1u);
    EXPECT_TRUE(host.Open().empty()) << "every stream closed";
    // No mode type is set again: the kept type 4 is enough for Start to build the mode. The
    // channel itself is gone and would have to be added anew.
    ASSERT_TRUE(manager.Start()) << "started again";
    EXPECT_TRUE(manager.HasStorageMode());
}

// Works on a manager that was never started, since the settings go into the channel table and need
// no running mode.
TEST_F(CorvaneManagerTest, StreamSettingsFillTheChosenSetting) {
    ASSERT_TRUE(manager.AddRECChannel(kCh1, ChannelConfig()));
    EXPECT_TRUE(manager.SetChannelStream(kCh1, 11, 12, 13, 1, 0, ChannelStreamKind::ManualEvent));
    // The last number asks for no main stream, yet 1 is stored for the Max kind, as checked below.
    EXPECT_TRUE(manager.SetChannelStream(kCh1, 21, 22, 23, 0, 0, ChannelStreamKind::Max));
    ChannelConfig config;
    ASSERT_TRUE(manager.GetChannelConfigTable().GetChannelConfig(kCh1, &config));
    EXPECT_EQ(config.manualEvent.param1, 11u);
    EXPECT_EQ(config.manualEvent.param2, 12u);
    EXPECT_EQ(config.manualEvent.param3, 13u);
    EXPECT_EQ(config.manualEvent.audio, 1u);
    EXPECT_EQ(config.max.param1, 21u);
    EXPECT_EQ(config.max.mainStream, 1u) << "the max setting is always the main stream";
    // Kinds that were not named keep their default values, so one call must not spill into another
    // setting.
    EXPECT_EQ(config.autoNormal, StreamSetting{});
    EXPECT_FALSE(manager.SetChannelStream(kCh2, 1, 1, 1, 1, 1, ChannelStreamKind::AutoNormal));
}

}  // namespace
