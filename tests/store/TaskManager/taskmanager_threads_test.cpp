// The task manager used from several threads at once, as callers of the
// store use it: threads create tasks, poll them to their end and hand them
// to another thread that destroys them, while a further thread seeks on
// whatever handles come to mind. The tasks keep shared state without a lock
// of their own, as the store's tasks do, so ThreadSanitizer finds any call
// on a handle that the manager's lock does not cover. A task's Open runs
// outside that lock: other callers go on while it runs, and its handle is
// not held until it has finished.
#include "store/TaskManager/TaskManager.h"

#include "store/TaskManager/TaskBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// State every task touches under the manager's lock only; a plain count,
// so that two calls at once are a data race.
int g_sharedCalls = 0;
// How many task operations run at this moment, and the most ever seen;
// relaxed, so that they order nothing and hide no race from the sanitizer.
std::atomic<int> g_inside{0};
std::atomic<int> g_mostInside{0};

class SharedStateTask : public CTaskBase {
public:
    SharedStateTask(uint8_t id, bool opens) : CTaskBase(nullptr, 0, 0), m_id(id), m_opens(opens) {}
    bool Open() override { return m_opens; }
    void Stop() override { enter(); }
    int GetNext(void** data) override {
        enter();
        // 16 bytes, nothing ready, 16 bytes, the end.
        const int step = m_step++;
        if (step == 1) return 0;
        if (step > 2) return -1;
        m_buffer.assign(16, m_id);
        *data = m_buffer.data();
        return 16;
    }
    bool Playback(const uint64_t*) override {
        enter();
        return true;
    }

private:
    void enter() {
        const int now = g_inside.fetch_add(1, std::memory_order_relaxed) + 1;
        int most = g_mostInside.load(std::memory_order_relaxed);
        while (now > most && !g_mostInside.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
        }
        ++g_sharedCalls;
        g_inside.fetch_sub(1, std::memory_order_relaxed);
    }

    uint8_t m_id;
    bool m_opens;
    int m_step = 0;
    std::vector<uint8_t> m_buffer;
};

TEST(TaskManagerThreadsTest, ConcurrentCreateNextAndDestroy) {
    CTaskManager tm(nullptr, nullptr);
    ASSERT_TRUE(tm.Initial());
    constexpr int kWorkers = 4, kRounds = 250;
    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<TaskHandle> finished;
    int workersLeft = kWorkers;
    std::vector<std::vector<TaskHandle>> handles(kWorkers);
    std::atomic<int> expectedCalls{0}, badBytes{0}, unexpected{0};
    std::atomic<bool> done{false};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                const uint8_t id = static_cast<uint8_t>(w * 50 + r % 50);
                const bool opens = r % 4 != 3;
                const TaskHandle handle = tm.Register(new SharedStateTask(id, opens));
                if (!opens) {
                    if (handle != 0) ++unexpected;
                    continue;
                }
                handles[w].push_back(handle);
                for (;;) {
                    void* data = nullptr;
                    const int n = tm.GetTaskNext(handle, &data);
                    ++expectedCalls;
                    if (n < 0) break;
                    // The bytes are this task's until its next call.
                    for (int i = 0; i < n; ++i)
                        if (static_cast<uint8_t*>(data)[i] != id) ++badBytes;
                }
                std::lock_guard<std::mutex> guard(queueLock);
                finished.push_back(handle);
                queued.notify_one();
            }
            std::lock_guard<std::mutex> guard(queueLock);
            --workersLeft;
            queued.notify_one();
        });
    }
    // Destroys what the workers have finished with, on a thread of its own.
    std::thread destroyer([&] {
        for (;;) {
            std::unique_lock<std::mutex> guard(queueLock);
            queued.wait(guard, [&] { return !finished.empty() || workersLeft == 0; });
            if (finished.empty()) return;
            const TaskHandle handle = finished.front();
            finished.pop_front();
            guard.unlock();
            if (!tm.DestroyTask(handle)) ++unexpected;
            ++expectedCalls;  // its Stop
            if (tm.DestroyTask(handle)) ++unexpected;
        }
    });
    // Seeks on handles live, destroyed and never made.
    std::atomic<int> seeks{0};
    std::thread seeker([&] {
        const uint64_t time = 1;
        for (TaskHandle h = 1; !done; h = h % 1000 + 1)
            if (tm.Playback(h, &time)) ++seeks;
    });

    for (std::thread& t : threads) t.join();
    destroyer.join();
    done = true;
    seeker.join();

    EXPECT_EQ(badBytes.load(), 0);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(g_mostInside.load(), 1);
    EXPECT_EQ(g_sharedCalls, expectedCalls.load() + seeks.load());
    // Every handle was handed out once, and together they are 1, 2, 3 ...
    std::vector<TaskHandle> all;
    for (const auto& h : handles) {
        EXPECT_TRUE(std::is_sorted(h.begin(), h.end()));
        all.insert(all.end(), h.begin(), h.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kWorkers) * (kRounds - kRounds / 4));
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], TaskHandle(i + 1));
}

// Open waits until the test has used another task and looked for the new
// one; it gives up after a minute, so that a manager that held its lock
// across Open fails the test instead of hanging it.
class WaitingOpenTask : public CTaskBase {
public:
    WaitingOpenTask(std::promise<void>* entered, std::shared_future<void> go)
        : CTaskBase(nullptr, 0, 0), m_entered(entered), m_go(std::move(go)) {}
    bool Open() override {
        m_entered->set_value();
        return m_go.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    void Stop() override {}
    int GetNext(void**) override { return -1; }

private:
    std::promise<void>* m_entered;
    std::shared_future<void> m_go;
};

TEST(TaskManagerThreadsTest, OpenRunsOutsideTheLockAndItsTaskIsNotHeldUntilItEnds) {
    CTaskManager tm(nullptr, nullptr);
    const TaskHandle first = tm.Register(new SharedStateTask(1, true));
    ASSERT_EQ(first, 1);

    std::promise<void> entered, go;
    std::future<TaskHandle> second = std::async(std::launch::async, [&] {
        return tm.Register(new WaitingOpenTask(&entered, go.get_future().share()));
    });
    entered.get_future().wait();
    // While the search runs: the other task answers, the new one is unknown.
    void* data = nullptr;
    EXPECT_EQ(tm.GetTaskNext(first, &data), 16);
    EXPECT_EQ(tm.GetTaskNext(2, &data), -1);
    EXPECT_TRUE(tm.DestroyTask(first));
    go.set_value();
    EXPECT_EQ(second.get(), 2);
    EXPECT_TRUE(tm.DestroyTask(2));
}

}  // namespace
