// Record states and storage modes, driven a tick at a time (no thread, no
// real time): pre- and post-record timing, events arriving during
// post-record time, schedules turning active and inactive between ticks,
// and the three modes. Every scenario ends with the mode or state stopped,
// and then no record type it turned on may be left on.
#include "store/StoreManager/StorageMode/RecordState.h"
#include "store/StoreManager/StorageMode/StorageMode.h"

#include "platform/win/testhooks.h"
#include "tests/store/StoreManager/recordstatetest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

using namespace recordstatetest;
using Lines = std::vector<std::string>;

namespace {

const GUID kCh1 = Ch(1);
const GUID kCh2 = Ch(2);
const GUID kCh9 = Ch(9);  // never in the table
const GUID kSchedA = Ch(0xA0);
const GUID kSchedB = Ch(0xB0);

// Runs a script on an event state: S start, s stop, t tick, R remove the
// channel, X the state's OnStop. Ticks are counted in the fake's lines.
Lines RunEventScript(const char* script, uint32_t type, uint16_t preRecord, uint16_t postRecord) {
    FakeTypes types;
    CEventState state(&types);
    int tick = 0;
    for (const char* c = script; *c; ++c) {
        switch (*c) {
        case 'S': state.Start(kCh1, type, preRecord, kCall); break;
        case 's': state.Stop(kCh1, type, postRecord); break;
        case 't':
            types.SetTick(++tick);
            state.OnTick(1, kCall);
            break;
        case 'R': state.RemoveChannel(kCh1); break;
        case 'X': state.OnStop(); break;
        default: break;
        }
    }
    state.OnStop();
    EXPECT_TRUE(types.On().empty()) << script;
    return types.Take();
}

TEST(EventState, PreAndPostRecordTiming) {
    struct Case {
        const char* script;
        uint32_t type;
        uint16_t post;
        Lines expected;
    };
    const Case cases[] = {
        // A start 4 seconds into the post-record time goes on with the same
        // record: no type-off, no second type-on.
        {"Ss tttt S tttttttttttt sX", 4, 10, {"@0 on c1/4 pre3", "@16 off c1/4"}},
        {"Ss ttttttttt t tt", 4, 10, {"@0 on c1/4 pre3", "@10 off c1/4"}},
        // A second stop keeps the countdown's remaining time.
        {"Ss ttt s ttttttt", 4, 10, {"@0 on c1/4 pre3", "@10 off c1/4"}},
        // A new stop after the restart counts from the full time again.
        {"Ss ttt S t s ttttttttt t", 4, 10, {"@0 on c1/4 pre3", "@14 off c1/4"}},
        {"Ss", 4, 0, {"@0 on c1/4 pre3", "@0 off c1/4"}},
        // Type 1 never waits for post-record time.
        {"Ss t", 1, 10, {"@0 on c1/1 pre3", "@0 off c1/1"}},
        // Removing the channel or stopping ends the countdown now.
        {"Ss tt R ttttttttttt", 4, 10, {"@0 on c1/4 pre3", "@2 off c1/4"}},
        {"Ss t X", 4, 10, {"@0 on c1/4 pre3", "@1 off c1/4"}},
    };
    for (const Case& c : cases) EXPECT_EQ(RunEventScript(c.script, c.type, 3, c.post), c.expected) << c.script;
}

TEST(EventScheduleState, EventsRecordOnlyWhileTheirScheduleIsActive) {
    ScriptedSchedules schedules;
    FakeTypes types;
    CEventScheduleState state(&types);
    // No binding: false and nothing records; type 1 needs none.
    EXPECT_FALSE(state.StartEvent(kCh1, 4, 3, kCall));
    EXPECT_FALSE(state.StopEvent(kCh1, 4, 3));
    EXPECT_TRUE(state.StartEvent(kCh2, 1, 3, kCall));
    EXPECT_EQ(types.Take(), (Lines{"@0 on c2/1 pre3"}));
    EXPECT_TRUE(state.StopEvent(kCh2, 1, 10));
    EXPECT_EQ(types.Take(), (Lines{"@0 off c2/1"}));

    // Started before its schedule is active: records from the first tick
    // that finds it active, with no pre-record time.
    state.Bind(kCh1, 4, kSchedA, false, kCall);
    EXPECT_TRUE(state.StartEvent(kCh1, 4, 3, kCall));
    types.SetTick(1);
    state.OnTick(1, kCall);
    EXPECT_TRUE(types.Take().empty());
    schedules.Set(kSchedA, true);
    types.SetTick(2);
    state.OnTick(1, kCall);
    EXPECT_EQ(types.Take(), (Lines{"@2 on c1/4 pre0"}));
    // The schedule's end stops the record at once; its return restarts it.
    schedules.Set(kSchedA, false);
    types.SetTick(3);
    state.OnTick(1, kCall);
    schedules.Set(kSchedA, true);
    types.SetTick(4);
    state.OnTick(1, kCall);
    EXPECT_EQ(types.Take(), (Lines{"@3 off c1/4", "@4 on c1/4 pre0"}));
    // A stop while active keeps the post-record time.
    EXPECT_TRUE(state.StopEvent(kCh1, 4, 2));
    for (int tick = 5; tick <= 7; ++tick) {
        types.SetTick(tick);
        state.OnTick(1, kCall);
    }
    EXPECT_EQ(types.Take(), (Lines{"@6 off c1/4"}));
    // Started again while active: records at once with its pre-record time.
    EXPECT_TRUE(state.StartEvent(kCh1, 4, 3, kCall));
    EXPECT_EQ(types.Take(), (Lines{"@7 on c1/4 pre3"}));
    // Unbinding ends it at once, and then the type is unbound.
    state.Unbind(kCh1, 4, kSchedA);
    EXPECT_EQ(types.Take(), (Lines{"@7 off c1/4"}));
    EXPECT_FALSE(state.StartEvent(kCh1, 4, 3, kCall));
    state.OnStop();
    EXPECT_TRUE(types.On().empty());
}

TEST(EventScheduleState, ARebindKeepsTheOldScheduleSoUnbindStopsTheRecord) {
    ScriptedSchedules schedules;
    schedules.Set(kSchedA, true);
    schedules.Set(kSchedB, true);
    FakeTypes types;
    CEventScheduleState state(&types);
    state.Bind(kCh1, 8, kSchedA, true, kCall);
    EXPECT_EQ(types.Take(), (Lines{"@0 on c1/8 pre0"}));
    // Bound already: the key stays with schedule A and records only once.
    state.Bind(kCh1, 8, kSchedB, true, kCall);
    EXPECT_TRUE(types.Take().empty());
    state.Unbind(kCh1, 8, kSchedB);
    EXPECT_EQ(types.Take(), (Lines{"@0 off c1/8"}));
    // Schedule B's entry never held the key: its end changes nothing.
    schedules.Set(kSchedB, false);
    state.OnTick(1, kCall);
    EXPECT_TRUE(types.Take().empty());
    // All-zero schedules are no binding.
    state.Bind(kCh2, 8, GUID{}, true, kCall);
    EXPECT_FALSE(state.StartEvent(kCh2, 8, 0, kCall));
    state.OnStop();
    EXPECT_TRUE(types.On().empty());
}

TEST(ScheduleState, ContinuousRecordingFollowsTheSchedule) {
    FakeTypes types;
    {
        // No callback: no schedule is ever active.
        CScheduleState state(&types);
        EXPECT_TRUE(state.Bind(kCh1, kSchedA, kCall));
        state.OnTick(1, kCall);
        state.OnStop();
        EXPECT_TRUE(types.Take().empty());
    }
    ScriptedSchedules schedules;
    schedules.Set(kSchedA, true);
    CScheduleState state(&types);
    EXPECT_TRUE(state.Bind(kCh1, kSchedA, kCall));
    EXPECT_TRUE(state.Bind(kCh2, kSchedA, kCall));
    EXPECT_TRUE(state.Bind(kCh1, kSchedA, kCall));  // already in: records once
    EXPECT_TRUE(state.Bind(kCh2, kSchedB, kCall));
    EXPECT_TRUE(state.Bind(kCh1, GUID{}, kCall));
    EXPECT_FALSE(state.Unbind(kCh1, GUID{}));
    EXPECT_EQ(types.Take(), (Lines{"@0 on c1/2 pre0", "@0 on c2/2 pre0"}));
    schedules.Set(kSchedA, false);
    schedules.Set(kSchedB, true);
    types.SetTick(1);
    state.OnTick(1, kCall);
    EXPECT_EQ(types.Take(), (Lines{"@1 off c1/2", "@1 off c2/2", "@1 on c2/2 pre0"}));
    EXPECT_TRUE(state.Unbind(kCh1, kSchedA));  // inactive: nothing to end
    EXPECT_TRUE(state.Unbind(kCh1, kSchedB));  // not in B
    EXPECT_TRUE(types.Take().empty());
    state.OnStop();
    EXPECT_EQ(types.Take(), (Lines{"@1 off c2/2"}));
    EXPECT_TRUE(types.On().empty());
}

TEST(Stopwatch, RegistrationIsFreeOfDuplicatesAndUnknownObserversAreLeftAlone) {
    struct Counting : CStopwatchObserver {
        int ticks = 0, stops = 0;
        void OnTick(uint32_t, uint32_t) override { ++ticks; }
        void OnStop() override { ++stops; }
    } a, b;
    CStopwatch stopwatch(false);
    stopwatch.Register(&a);
    stopwatch.Register(&a);
    stopwatch.Tick();
    EXPECT_EQ(a.ticks, 1);
    stopwatch.Unregister(&b);
    EXPECT_EQ(b.stops, 0);
    stopwatch.Unregister(&a);
    stopwatch.Unregister(&a);
    EXPECT_EQ(a.stops, 1);
    stopwatch.Tick();
    EXPECT_EQ(a.ticks, 1);
}

// A tick turns every type on at the second it began: the schedule state's
// switch, held three seconds by the registry's log writes (the clock moves
// on meanwhile), does not move the event-schedule state's start late, nor
// the other way round.
TEST(Stopwatch, ATickTurnsEveryTypeOnAtTheSecondItBegan) {
    constexpr uint32_t kEvent = 4;
    std::atomic<uint64_t> clock{(uint64_t(kCall) + 11644473600ull) * 10000000ull + 5000000u};
    platform::testhooks::SetClock([&] { return clock.load(); });
    // The first type on of the tick waits for a log write that takes three
    // seconds; the switch notes (type, the second it came on).
    struct SlowTypes : CRecordTypeSwitch {
        std::atomic<uint64_t>* clock = nullptr;
        bool held = false;
        std::vector<std::pair<uint32_t, uint32_t>> on;
        void TypeOn(const GUID&, uint32_t type, uint16_t, uint32_t second) override {
            on.emplace_back(type, second);
            if (!held) *clock += 30000000u;
            held = true;
        }
        void TypeOff(const GUID&, uint32_t) override {}
    } types;
    types.clock = &clock;
    ScriptedSchedules schedules;
    CChannelConfigTable table;
    ChannelConfig config;
    config.recordSchedule = kSchedA;
    config.eventSchedules[kEvent] = kSchedB;
    table.SetChannelConfig(kCh1, config);
    table.StartEventCount(kCh1, kEvent);
    CManualMode mode(&table, &types, false);
    ASSERT_TRUE(mode.Start(kCall));  // both schedules inactive: nothing on
    schedules.Set(kSchedA, true);
    schedules.Set(kSchedB, true);
    mode.GetStopwatch().Tick();
    std::sort(types.on.begin(), types.on.end());
    EXPECT_EQ(types.on, (std::vector<std::pair<uint32_t, uint32_t>>{{RECORD_TYPE_CONTINUOUS, kCall}, {kEvent, kCall}}));
    mode.Stop();
    platform::testhooks::SetClock(nullptr);
}

// --- Storage modes --------------------------------------------------------------

// A table with channels 1 and 2 (pre-record 3, post-record 10), a mode of
// the type, and the manager's part of an event: the count, then the mode.
class ModeTest : public testing::Test {
protected:
    void Build(uint32_t modeType) {
        table.SetModeType(modeType);
        for (const GUID& channel : {kCh1, kCh2}) {
            ChannelConfig config;
            config.preRecordSeconds = 3;
            config.postRecordSeconds = 10;
            table.SetChannelConfig(channel, config);
        }
        mode.reset(CreateStorageMode(modeType, &table, &types, false));
        ASSERT_TRUE(mode);
    }
    bool StartEvent(const GUID& channel, uint32_t type) {
        table.StartEventCount(channel, type);
        return mode->StartEvent(&channel, type, kCall);
    }
    bool StopEvent(const GUID& channel, uint32_t type) {
        table.StopEventCount(channel, type);
        return mode->StopEvent(&channel, type);
    }
    CStopwatch& Stopwatch() {
        if (auto* manual = dynamic_cast<CManualMode*>(mode.get())) return manual->GetStopwatch();
        return dynamic_cast<CAutoEventMode*>(mode.get())->GetStopwatch();
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) {
            types.SetTick(++tick);
            Stopwatch().Tick();
        }
    }
    // Stops the mode: nothing it turned on may stay on.
    void StopAndCheck() {
        mode->Stop();
        EXPECT_TRUE(types.On().empty()) << testing::PrintToString(types.On());
    }

    ScriptedSchedules schedules;
    CChannelConfigTable table;
    FakeTypes types;
    std::unique_ptr<CStorageModeBase> mode;
    int tick = 0;
};

TEST(StorageModes, ModeTypesBuildTheirModeAndMask) {
    CChannelConfigTable table;
    FakeTypes types;
    const struct {
        uint32_t type;
        const char* kind;
        uint32_t mask;
    } cases[] = {{1, "manual", 0},    {2, "intensive", 1}, {3, "event", 5},     {4, "event", 9},     {5, "event", 13},
                 {6, "intensive", 5}, {7, "intensive", 9}, {8, "intensive", 13}, {0, nullptr, 0}, {9, nullptr, 0}};
    for (const auto& c : cases) {
        std::unique_ptr<CStorageModeBase> mode(CreateStorageMode(c.type, &table, &types, false));
        EXPECT_EQ(StorageModeEventMask(c.type), c.mask) << c.type;
        if (!c.kind) {
            EXPECT_FALSE(mode) << c.type;
            continue;
        }
        const std::string kind = dynamic_cast<CManualMode*>(mode.get())            ? "manual"
                                 : dynamic_cast<CAutoIntensiverMode*>(mode.get()) ? "intensive"
                                                                                   : "event";
        EXPECT_EQ(kind, c.kind) << c.type;
    }
}

TEST_F(ModeTest, AutoEventRecordsTheMaskedTypesWithPreAndPostRecordTime) {
    Build(3);  // mask 5: types 1 and 4
    // Started before the mode: picked up by Start for a channel the table
    // knows; the channel outside the table waits.
    table.StartEventCount(kCh1, 4);
    table.StartEventCount(kCh9, 4);
    ASSERT_TRUE(mode->Start(kCall));
    EXPECT_EQ(types.Take(), (Lines{"@0 on c1/4 pre3"}));
    EXPECT_FALSE(StartEvent(kCh2, 8));
    EXPECT_TRUE(StartEvent(kCh2, 1));
    EXPECT_TRUE(StopEvent(kCh2, 1));
    EXPECT_EQ(types.Take(), (Lines{"@0 on c2/1 pre3", "@0 off c2/1"}));
    // An event arriving during the post-record time continues the record.
    EXPECT_TRUE(StopEvent(kCh1, 4));
    Ticks(6);
    EXPECT_TRUE(StartEvent(kCh1, 4));
    Ticks(12);
    EXPECT_TRUE(types.Take().empty());
    EXPECT_TRUE(StopEvent(kCh1, 4));
    Ticks(10);
    EXPECT_EQ(types.Take(), (Lines{"@28 off c1/4"}));
    StartEvent(kCh1, 4);
    types.Take();
    EXPECT_TRUE(mode->RemoveChannel(&kCh1));
    EXPECT_EQ(types.Take(), (Lines{"@28 off c1/4"})) << "removal ends the record without post-record time";
    // Added again, the channel picks up its started events.
    EXPECT_TRUE(mode->AddChannel(&kCh1, kCall));
    EXPECT_EQ(types.Take(), (Lines{"@28 on c1/4 pre3"}));
    // Stop ends every record: the countdowns it starts end at once.
    StartEvent(kCh2, 4);
    StopAndCheck();
}

TEST_F(ModeTest, AutoIntensiverRecordsContinuouslyAndMaskedEvents) {
    Build(2);  // mask 1
    ASSERT_TRUE(mode->Start(kCall));
    EXPECT_EQ(types.Take(), (Lines{"@0 on c1/2 pre0", "@0 on c2/2 pre0"}));
    EXPECT_TRUE(StartEvent(kCh1, 1));
    EXPECT_FALSE(StartEvent(kCh1, 4));
    EXPECT_EQ(types.Take(), (Lines{"@0 on c1/1 pre3"}));
    EXPECT_TRUE(mode->RemoveChannel(&kCh2));
    EXPECT_TRUE(mode->AddChannel(&kCh2, kCall));
    EXPECT_EQ(types.Take(), (Lines{"@0 off c2/2", "@0 on c2/2 pre0"}));
    StopAndCheck();
}

TEST_F(ModeTest, ManualWithoutSchedulesRecordsOnlyEventTypeOne) {
    Build(1);
    ASSERT_TRUE(mode->Start(kCall));
    EXPECT_FALSE(StartEvent(kCh1, 4));
    EXPECT_TRUE(StartEvent(kCh1, 1));
    Ticks(3);
    EXPECT_EQ(types.Take(), (Lines{"@0 on c1/1 pre3"}));
    StopAndCheck();
}

TEST_F(ModeTest, ManualFollowsRecordAndEventSchedulesAcrossTheirEdges) {
    Build(1);
    table.SetRecordSchedule(kCh1, kSchedA);
    table.SetEventSchedule(kCh1, 4, kSchedB);
    table.StartEventCount(kCh1, 4);  // started before the mode
    schedules.Set(kSchedA, true);
    ASSERT_TRUE(mode->Start(kCall));
    EXPECT_EQ(types.Take(), (Lines{"@0 on c1/2 pre0"}));
    // The event schedule turns active: the waiting event records from that
    // tick, without pre-record time.
    schedules.Set(kSchedB, true);
    Ticks(1);
    EXPECT_EQ(types.Take(), (Lines{"@1 on c1/4 pre0"}));
    // Its stop keeps the post-record time; the schedule's end within it
    // does not cut it short (the event has left the schedule).
    EXPECT_TRUE(StopEvent(kCh1, 4));
    Ticks(2);
    schedules.Set(kSchedB, false);
    schedules.Set(kSchedA, false);
    Ticks(8);
    EXPECT_EQ(types.Take(), (Lines{"@4 off c1/2", "@11 off c1/4"}));
    // A new binding of a started event while its schedule is active records
    // at once; the manager unbinds the old schedule first.
    schedules.Set(kSchedB, true);
    StartEvent(kCh1, 8);  // unbound: waits
    mode->BindEventSchedule(&kCh1, 8, &kSchedB, kCall);
    EXPECT_EQ(types.Take(), (Lines{"@11 on c1/8 pre0"}));
    // Removing the channel unbinds everything and ends its records at once.
    mode->BindSchedule(&kCh2, &kSchedB, kCall);
    EXPECT_EQ(types.Take(), (Lines{"@11 on c2/2 pre0"}));
    ChannelConfig config;
    table.GetChannelConfig(kCh1, &config);
    config.eventSchedules[8] = kSchedB;
    table.SetChannelConfig(kCh1, config);
    EXPECT_TRUE(mode->RemoveChannel(&kCh1));
    EXPECT_EQ(types.Take(), (Lines{"@11 off c1/8"}));
    StopAndCheck();
    EXPECT_EQ(types.Take(), (Lines{"@11 off c2/2"}));
}

}  // namespace
