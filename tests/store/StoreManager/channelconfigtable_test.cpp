// The channel table: which stream setting a channel records with for each
// mode type and set of record types, the started-event counts, and what
// Stop, Quit and RemoveChannel forget.
#include "store/StoreManager/ChannelConfigTable.h"

#include "tests/store/PathManager/pathtest.h"

#include <gtest/gtest.h>

using namespace pathtest;

namespace {

const GUID kCh1 = Guid(0x00000001u);
const GUID kCh2 = Guid(0x00000002u);
const GUID kSchedA = Guid(0x5A000000u);
const GUID kSchedB = Guid(0x5B000000u);

// Each setting tells itself apart by param1.
enum Which : uint32_t { NONE = 0, AUTO_NORMAL = 11, AUTO_EVENT = 12, MANUAL_NORMAL = 13, MANUAL_EVENT = 14, MAX = 15 };

// Builds a configuration in which each stream setting carries its own tag in param1, so a test can
// read from the result which setting the table chose. The post-record time is fixed at 7 so that
// it can't be mistaken for the pre-record times passed in here (0, 3, 5 and 9).
ChannelConfig Config(uint16_t preRecord) {
    ChannelConfig config;
    config.autoNormal.param1 = AUTO_NORMAL;
    config.autoEvent.param1 = AUTO_EVENT;
    config.manualNormal.param1 = MANUAL_NORMAL;
    config.manualEvent.param1 = MANUAL_EVENT;
    config.max.param1 = MAX;
    config.preRecordSeconds = preRecord;
    config.postRecordSeconds = 7;
    return config;
}

// Runs every row against a fresh table, so no mode or channel carries over from one row to the
// next.
TEST(ChannelConfigTable, StreamSettingByModeTypeAndRecordTypes) {
    struct Case {
        uint32_t mode;
        uint32_t types;  // 0: the pre-record choice
        uint16_t preRecord;
        Which expected;
    };
    // Type 2 alone picks a normal setting, while a set holding another bit picks an event one: in
    // mode 7, types 2 give AUTO_NORMAL but 6 (2 | 4) gives AUTO_EVENT. Mode 1 draws on the manual
    // settings and the found rows of modes 4 to 7 on the automatic ones. Mode 2 gives MAX for
    // types 1 and 2 alike, yet has no pre-record setting. With types 0 the pre-record time matters
    // too: mode 1 finds MANUAL_EVENT with 5 seconds and nothing with 0.
    const Case cases[] = {
        {1, 2, 0, MANUAL_NORMAL}, {1, 1, 0, MANUAL_EVENT}, {1, 2 | 4, 0, MANUAL_EVENT}, {1, 0, 5, MANUAL_EVENT},
        {1, 0, 0, NONE},          {2, 2, 0, MAX},          {2, 1, 0, MAX},              {2, 0, 5, NONE},
        {3, 2, 0, NONE},          {4, 4, 0, AUTO_EVENT},   {5, 2 | 8, 0, AUTO_EVENT},   {5, 0, 5, AUTO_EVENT},
        {6, 2, 0, AUTO_NORMAL},   {7, 2, 0, AUTO_NORMAL},  {7, 6, 0, AUTO_EVENT},       {7, 0, 5, AUTO_EVENT},
        {8, 0, 0, NONE},          {0, 2, 0, NONE},         {9, 1, 5, NONE},             {9, 0, 5, NONE},
    };
    for (const Case& c : cases) {
        CChannelConfigTable table;
        table.SetModeType(c.mode);
        table.SetChannelConfig(kCh1, Config(c.preRecord));
        StreamSetting setting{};
        // 99 is none of the tags, so finding it afterwards proves that a failed lookup left the
        // caller's setting untouched.
        setting.param1 = 99;
        const bool found = c.types ? table.GetStreamSetting(kCh1, c.types, &setting)
                                   : table.GetPrerecordStreamSetting(kCh1, &setting);
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " types " + std::to_string(c.types));
        EXPECT_EQ(found, c.expected != NONE);
        EXPECT_EQ(setting.param1, c.expected != NONE ? uint32_t(c.expected) : 99u);
        // A channel the table does not know has no setting at all.
        EXPECT_FALSE(table.GetStreamSetting(kCh2, c.types ? c.types : 1, &setting));
        EXPECT_FALSE(table.GetPrerecordStreamSetting(kCh2, &setting));
    }
}

// Both count calls return the count after the change, and StopEventCount returns -1 when there is
// nothing to take away. No channel is configured in the first half, which shows that counting does
// not depend on the channel being known.
TEST(ChannelConfigTable, EventCountsAreKeptApartFromTheChannels) {
    CChannelConfigTable table;
    EXPECT_EQ(table.StopEventCount(kCh1, 4), -1);
    EXPECT_EQ(table.StartEventCount(kCh1, 4), 1);
    EXPECT_EQ(table.StartEventCount(kCh1, 4), 2);
    EXPECT_EQ(table.StartEventCount(kCh1, 1), 1);
    EXPECT_EQ(table.StopEventCount(kCh1, 8), -1);  // never started: nothing changes
    CChannelConfigTable::EventCounts events;
    table.GetStartedEvents(kCh1, &events);
    EXPECT_EQ(events, (CChannelConfigTable::EventCounts{{1, 1}, {4, 2}}));
    // Type 4 was started twice, so the stops give 1, then 0, then -1. Type 1 keeps its own count
    // of 1 throughout.
    EXPECT_EQ(table.StopEventCount(kCh1, 4), 1);
    EXPECT_EQ(table.StopEventCount(kCh1, 4), 0);
    EXPECT_EQ(table.StopEventCount(kCh1, 4), -1);
    EXPECT_TRUE(table.IsEventStarted(kCh1, 1));
    EXPECT_EQ(table.StopEventCount(kCh1, 1), 0);
    CChannelConfigTable::AllEventCounts all;
    table.GetAllStartedEvents(&all);
    EXPECT_TRUE(all.empty()) << "a channel leaves with its last type";

    // Stop forgets the channels, not the counts; Quit forgets the counts.
    table.SetChannelConfig(kCh2, Config(3));
    table.StartEventCount(kCh2, 8);
    // Set before Stop to show that the double-stream value and the mode type outlive it, unlike
    // the channels.
    table.SetDoubleStream(1);
    table.SetModeType(6);
    table.Stop();
    EXPECT_FALSE(table.HasChannel(kCh2));
    EXPECT_TRUE(table.IsEventStarted(kCh2, 8));
    EXPECT_EQ(table.GetDoubleStream(), 1);
    EXPECT_EQ(table.GetModeType(), 6u);
    table.Quit();
    EXPECT_FALSE(table.IsEventStarted(kCh2, 8));

    // RemoveChannel takes the channel's counts with it.
    table.SetChannelConfig(kCh1, Config(3));
    table.StartEventCount(kCh1, 4);
    // The second channel is the control: its count for the same type must survive the removal of
    // the first.
    table.StartEventCount(kCh2, 4);
    table.RemoveChannel(kCh1);
    EXPECT_FALSE(table.IsEventStarted(kCh1, 4));
    EXPECT_TRUE(table.IsEventStarted(kCh2, 4));
}

// The schedule setters return the schedule that was bound before, so a caller can tell what it
// replaced. On an unknown channel they return zero and must not create the channel as a side
// effect.
TEST(ChannelConfigTable, SchedulesSwapAndConfigurationsReplaceWhole) {
    CChannelConfigTable table;
    // Unknown channel: nothing kept, all zero back.
    EXPECT_EQ(table.SetRecordSchedule(kCh1, kSchedA), GUID{});
    EXPECT_EQ(table.SetEventSchedule(kCh1, 4, kSchedA), GUID{});
    EXPECT_FALSE(table.HasChannel(kCh1));
    EXPECT_EQ(table.GetPrerecordTime(kCh1), 0);
    EXPECT_EQ(table.GetPostRecordTime(kCh1), 0);

    table.SetChannelConfig(kCh1, ChannelConfig());
    EXPECT_EQ(table.SetRecordSchedule(kCh1, kSchedA), GUID{});
    EXPECT_EQ(table.SetRecordSchedule(kCh1, kSchedB), kSchedA);
    EXPECT_EQ(table.SetEventSchedule(kCh1, 4, kSchedA), GUID{});
    // Binding the zero GUID unbinds the type: the old schedule comes back, but the entry remains
    // with a zero value.
    EXPECT_EQ(table.SetEventSchedule(kCh1, 4, GUID{}), kSchedA);
    ChannelConfig config;
    ASSERT_TRUE(table.GetChannelConfig(kCh1, &config));
    EXPECT_EQ(config.recordSchedule, kSchedB);
    ASSERT_EQ(config.eventSchedules.size(), 1u) << "an unbound type keeps its entry";
    // The size is checked first because indexing a map adds a missing key, which would hide a lost
    // entry.
    EXPECT_EQ(config.eventSchedules[4], GUID{});

    // A new configuration replaces schedules and settings too.
    table.SetChannelConfig(kCh1, Config(5));
    // Reads into the same object that still holds the old schedules, so the empty result below
    // also shows that the getter overwrites everything in it.
    ASSERT_TRUE(table.GetChannelConfig(kCh1, &config));
    EXPECT_EQ(config.recordSchedule, GUID{});
    EXPECT_TRUE(config.eventSchedules.empty());
    EXPECT_EQ(config.max.param1, uint32_t(MAX));
    EXPECT_EQ(table.GetPrerecordTime(kCh1), 5);
    EXPECT_EQ(table.GetPostRecordTime(kCh1), 7);

    table.SetChannelConfig(kCh2, ChannelConfig());
    std::list<GUID> channels;
    table.GetChannelList(&channels);
    // List comparison is ordered, so the first channel must come before the second.
    EXPECT_EQ(channels, (std::list<GUID>{kCh1, kCh2}));
    // Filled with 9 beforehand to show that a failed read does not clear or change the caller's
    // configuration.
    ChannelConfig untouched = Config(9);
    EXPECT_FALSE(table.GetChannelConfig(Guid(0x77u), &untouched));
    EXPECT_EQ(untouched.preRecordSeconds, 9);
}

}  // namespace
