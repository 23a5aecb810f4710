// The task manager's handles and calls with tasks whose answers the test
// sets: numbering in registration order that never comes back (also after
// StopAll, across thousands of tasks), failed opens that take no number,
// calls forwarded with the task's own answers, handles the manager does not
// hold, and the order in which tasks are stopped, closed and deleted.
#include "store/TaskManager/TaskManager.h"

#include "tests/store/TaskManager/tasktest.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>

using namespace tasktest;

namespace {

using Lines = std::vector<std::string>;

// Fixture that gives each test a fresh manager and journal, so handle numbers start at 1 and no
// lines carry over from another test.
class TaskManagerTest : public testing::Test {
protected:
    // Register takes the task over: when Open answers false the task is already deleted on return,
    // so the pointer is never kept here and tests know a task only by its id and handle.
    TaskHandle add(int id, bool opens = true, std::vector<int> results = {}) {
        return tm.Register(new FakeTask(&calls, id, opens, std::move(results)));
    }

    // Declared before the manager so that it is destroyed after it: tasks still held when the
    // manager ends write their Stop, Close and delete lines here.
    Calls calls;
    CTaskManager tm{nullptr, nullptr};
};

TEST_F(TaskManagerTest, HandlesCountUpInRegistrationOrderAndFailedOpensTakeNoNumber) {
    ASSERT_TRUE(tm.Initial());
    ASSERT_TRUE(tm.Start());
    EXPECT_EQ(add(1), 1);
    EXPECT_EQ(add(2, false), 0);
    EXPECT_EQ(add(3), 2);
    EXPECT_EQ(add(4), 3);
    // The failed task is closed and deleted at once, never stopped.
    EXPECT_EQ(calls.Take(), (Lines{"Open 1", "Open 2", "Close 2", "delete 2", "Open 3", "Open 4"}));
    // A null task gets the same 0 as a failed open and uses up no number either, so the next task
    // gets 4.
    EXPECT_EQ(tm.Register(nullptr), 0);
    EXPECT_EQ(add(5), 4);
}

TEST_F(TaskManagerTest, CallsOnAHandleReachItsTaskWithTheTasksAnswers) {
    // The scripts differ in length and ids, so an answer or a byte from the wrong task would show.
    const TaskHandle a = add(7, true, {5, 0, 3});
    const TaskHandle b = add(8, true, {2});
    calls.Take();

    void* data = nullptr;
    EXPECT_EQ(tm.GetTaskNext(a, &data), 5);
    EXPECT_EQ(std::string(static_cast<char*>(data), 5), std::string(5, '\x07'));
    EXPECT_EQ(tm.GetTaskNext(b, &data), 2);
    EXPECT_EQ(std::string(static_cast<char*>(data), 2), std::string(2, '\x08'));
    // 0 is passed on as an answer of its own and does not end the task: the next call still gets
    // 3.
    EXPECT_EQ(tm.GetTaskNext(a, &data), 0);
    EXPECT_EQ(tm.GetTaskNext(a, &data), 3);
    EXPECT_EQ(tm.GetTaskNext(a, &data), -1);
    // A null place for the bytes never reaches the task.
    EXPECT_EQ(tm.GetTaskNext(b, nullptr), -1);

    // FakeTask answers true for an even time and false for an odd one, so both results are seen to
    // come from the task and not from a fixed answer of the manager.
    const uint64_t even = 132000000000000000ull, odd = even + 1;
    EXPECT_TRUE(tm.Keyframe(a, &even));
    EXPECT_FALSE(tm.Rewind(a, &odd));
    EXPECT_TRUE(tm.Previous(b, &even));
    EXPECT_FALSE(tm.PreviousKeyframe(b, &odd));
    EXPECT_TRUE(tm.Playback(a, &even));
    // The manager itself has to turn a null time away, as FakeTask dereferences it; the journal
    // below therefore holds a single Playback line.
    EXPECT_FALSE(tm.Playback(a, nullptr));
    const std::string e = std::to_string(even), o = std::to_string(odd);
    EXPECT_EQ(calls.Take(), (Lines{"GetNext 7", "GetNext 8", "GetNext 7", "GetNext 7", "GetNext 7", "Keyframe 7 " + e,
                                   "Rewind 7 " + o, "Previous 8 " + e, "PreviousKeyframe 8 " + o,
                                   "Playback 7 " + e}));

    EXPECT_TRUE(tm.DestroyTask(a));
    EXPECT_EQ(calls.Take(), (Lines{"Stop 7", "Close 7", "delete 7"}));
}

TEST_F(TaskManagerTest, HandlesNotHeldAnswerMinusOneOrFalseAndReachNoTask) {
    const TaskHandle held = add(1, true, {4});
    const TaskHandle destroyed = add(2);
    ASSERT_TRUE(tm.DestroyTask(destroyed));
    calls.Take();

    // An even time, to which a task would answer true, so each false below can only be the
    // manager's.
    const uint64_t time = 2;
    for (const TaskHandle handle : {0, -1, -5, INT_MIN, INT_MAX, destroyed, held + 100}) {
        SCOPED_TRACE(handle);
        // Pointing the variable at itself gives it a known non-null value; finding it unchanged
        // shows that a refused call leaves the caller's pointer alone.
        void* data = &data;
        EXPECT_EQ(tm.GetTaskNext(handle, &data), -1);
        EXPECT_EQ(data, &data);
        EXPECT_FALSE(tm.Keyframe(handle, &time));
        EXPECT_FALSE(tm.Rewind(handle, &time));
        EXPECT_FALSE(tm.Previous(handle, &time));
        EXPECT_FALSE(tm.PreviousKeyframe(handle, &time));
        EXPECT_FALSE(tm.Playback(handle, &time));
        EXPECT_FALSE(tm.DestroyTask(handle));
    }
    EXPECT_TRUE(calls.Take().empty());

    // Destroying twice: the second call finds nothing.
    EXPECT_TRUE(tm.DestroyTask(held));
    EXPECT_FALSE(tm.DestroyTask(held));
    EXPECT_EQ(calls.Take(), (Lines{"Stop 1", "Close 1", "delete 1"}));
}

TEST_F(TaskManagerTest, StopAllEndsEveryTaskInHandleOrderAndTheNumbersGoOn) {
    ASSERT_TRUE(tm.Initial());
    for (int id = 1; id <= 3; ++id) ASSERT_EQ(add(id), id);
    // Leaves a gap, so that StopAll has to go from 1 to 3 without touching the task already gone.
    ASSERT_TRUE(tm.DestroyTask(2));
    CReadBlockPool* pool = tm.GetReadBlockPool();
    // Makes the pool create blocks first; otherwise the count of 0 after StopAll would prove
    // nothing.
    ASSERT_TRUE(pool->ReserveTaskBlocks());
    ASSERT_GT(pool->GetCreatedCount(), 0u);
    calls.Take();

    tm.StopAll();
    EXPECT_EQ(calls.Take(), (Lines{"Stop 1", "Close 1", "delete 1", "Stop 3", "Close 3", "delete 3"}));
    EXPECT_EQ(pool->GetCreatedCount(), 0u);
    void* data = nullptr;
    for (TaskHandle old = 1; old <= 3; ++old) {
        EXPECT_EQ(tm.GetTaskNext(old, &data), -1);
        EXPECT_FALSE(tm.DestroyTask(old));
    }

    // A new start goes on after the last handle handed out before the stop.
    ASSERT_TRUE(tm.Start());
    // Handles 1 to 3 were handed out before the stop and this failed open takes none, so the next
    // task gets 4, not 1 or the freed 2.
    EXPECT_EQ(add(4, false), 0);
    EXPECT_EQ(add(5), 4);
    tm.Quit();
}

TEST_F(TaskManagerTest, TheManagersEndEndsTheTasksStillHeld) {
    {
        // The inner scope runs the manager's destructor without a StopAll or Quit before it, while
        // the fixture's journal lives on to be read.
        CTaskManager local(nullptr, nullptr);
        local.Register(new FakeTask(&calls, 1, true));
        local.Register(new FakeTask(&calls, 2, true));
        calls.Take();
    }
    EXPECT_EQ(calls.Take(), (Lines{"Stop 1", "Close 1", "delete 1", "Stop 2", "Close 2", "delete 2"}));
}

TEST_F(TaskManagerTest, HandlesAreNeverReusedAcrossThousandsOfTasks) {
    // The fixed seed makes a failing run repeatable; the generator's raw values are used because
    // the standard fixes them, unlike the results of its distributions.
    std::mt19937 random(7);
    std::set<TaskHandle> live, ended;
    TaskHandle last = 0;
    for (int i = 0; i < 6000; ++i) {
        const bool opens = random() % 5 != 0;
        // Without a journal FakeTask writes nothing down, which keeps thousands of tasks from
        // piling up lines.
        const TaskHandle handle = tm.Register(new FakeTask(nullptr, i, opens, {1}));
        if (!opens) {
            ASSERT_EQ(handle, 0);
        } else {
            // One more than the last one handed out, whatever happened since.
            ASSERT_EQ(handle, last + 1);
            last = handle;
            live.insert(handle);
        }
        // The emptiness test must come first, since the choice below takes a remainder by
        // live.size().
        if (!live.empty() && random() % 3 == 0) {
            auto victim = live.begin();
            std::advance(victim, random() % live.size());
            ASSERT_TRUE(tm.DestroyTask(*victim));
            // The handle is copied before the erase, which invalidates the iterator.
            ended.insert(*victim);
            live.erase(victim);
        }
        if (i % 1500 == 1499) {
            tm.StopAll();
            ended.insert(live.begin(), live.end());
            live.clear();
        }
    }
    // About four in five of the 6000 opens succeed, some 4800, so this bound confirms that the run
    // really handed out thousands of handles.
    ASSERT_GT(last, 4000);
    void* data = nullptr;
    for (const TaskHandle handle : live) EXPECT_EQ(tm.GetTaskNext(handle, &data), 1);
    for (const TaskHandle handle : ended) ASSERT_EQ(tm.GetTaskNext(handle, &data), -1) << handle;
}

}  // namespace
