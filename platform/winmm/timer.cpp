// The multimedia timer: one thread per timer, sleeping to absolute times on
// the monotonic clock so that the period does not drift. After an overrun
// the next call is one period after the late one (no burst of calls to
// catch up).
#include "platform/winmm/mmsystem.h"
#include "platform/winmm/testhooks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT kKillSynchronous = 0x0100;  // TIME_KILL_SYNCHRONOUS: our kill always is

struct Timer {
    UINT id = 0;
    LPTIMECALLBACK callback = nullptr;
    DWORD_PTR user = 0;
    std::chrono::milliseconds period{1};
    bool periodic = false;
    bool manual = false;
    std::mutex lock;
    std::condition_variable wake;
    bool killed = false;  // under lock
    std::thread thread;   // touched only by whoever takes the timer out of the registry
    // Hand-driven timers: held while a fired call runs, and the thread making it.
    std::mutex callLock;
    std::atomic<std::thread::id> callingThread{};
};

std::mutex g_lock;
bool g_manual = false;
UINT g_nextId = 1;
// Never destroyed: a timer left running at exit must not meet the
// destructor of its std::thread.
std::map<UINT, std::shared_ptr<Timer>>& timers() {
    static auto* all = new std::map<UINT, std::shared_ptr<Timer>>;
    return *all;
}

// A one-shot timer that has made its call leaves the registry on its own,
// unless a kill took it out first (the killer then joins the thread).
void retireOneShot(const std::shared_ptr<Timer>& t, bool fromOwnThread) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = timers().find(t->id);
    if (it == timers().end() || it->second != t) return;
    timers().erase(it);
    if (fromOwnThread) t->thread.detach();
}

void run(std::shared_ptr<Timer> t, std::chrono::milliseconds delay) {
    Clock::time_point next = Clock::now() + delay;
    std::unique_lock<std::mutex> lk(t->lock);
    for (;;) {
        if (t->wake.wait_until(lk, next, [&] { return t->killed; })) return;
        lk.unlock();
        t->callback(t->id, 0, t->user, 0, 0);
        lk.lock();
        if (!t->periodic) break;
        next += t->period;
        const Clock::time_point now = Clock::now();
        if (next < now) next = now + t->period;
    }
    lk.unlock();
    retireOneShot(t, true);
}

}  // namespace

MMRESULT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT eventKind) {
    if (!callback || delayMs == 0) return 0;
    if (eventKind & ~(TIME_PERIODIC | kKillSynchronous)) return 0;  // only function callbacks
    auto t = std::make_shared<Timer>();
    t->callback = callback;
    t->user = user;
    t->period = std::chrono::milliseconds(delayMs);
    t->periodic = (eventKind & TIME_PERIODIC) != 0;
    std::lock_guard<std::mutex> g(g_lock);
    t->id = g_nextId++;
    if (g_nextId == 0) g_nextId = 1;
    t->manual = g_manual;
    // Made under the registry lock, so that a one-shot timer that fires at
    // once finds its thread object set when it retires.
    if (!t->manual) t->thread = std::thread(run, t, t->period);
    timers()[t->id] = t;
    return t->id;
}

MMRESULT timeKillEvent(UINT timerId) {
    std::shared_ptr<Timer> t;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = timers().find(timerId);
        if (it == timers().end()) return MMSYSERR_INVALPARAM;
        t = it->second;
        timers().erase(it);
    }
    {
        std::lock_guard<std::mutex> g(t->lock);
        t->killed = true;
    }
    t->wake.notify_all();
    const std::thread::id self = std::this_thread::get_id();
    if (t->manual) {
        // Wait for a call another thread is making; a kill from inside the
        // call itself only marks the timer.
        if (t->callingThread.load() != self) std::lock_guard<std::mutex> wait(t->callLock);
    } else if (t->thread.get_id() == self) {
        t->thread.detach();  // killed from its own callback: it ends when the call returns
    } else {
        t->thread.join();
    }
    return TIMERR_NOERROR;
}

namespace platform {
namespace winmm {
namespace testhooks {

void SetManualTimers(bool manual) {
    std::lock_guard<std::mutex> g(g_lock);
    g_manual = manual;
}

std::vector<UINT> ManualTimers() {
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<UINT> ids;
    for (const auto& [id, timer] : timers())
        if (timer->manual) ids.push_back(id);
    return ids;
}

bool FireTimer(UINT timerId) {
    std::shared_ptr<Timer> t;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = timers().find(timerId);
        if (it == timers().end() || !it->second->manual) return false;
        t = it->second;
    }
    {
        std::lock_guard<std::mutex> call(t->callLock);
        {
            std::lock_guard<std::mutex> g(t->lock);
            if (t->killed) return false;
        }
        t->callingThread.store(std::this_thread::get_id());
        t->callback(t->id, 0, t->user, 0, 0);
        t->callingThread.store(std::thread::id());
    }
    if (!t->periodic) retireOneShot(t, false);
    return true;
}

}  // namespace testhooks
}  // namespace winmm
}  // namespace platform
