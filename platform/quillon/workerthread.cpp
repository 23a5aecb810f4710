/*
 * Runs procedures on worker threads, either periodically, once, or detached without a handle. A
 * handle and its thread share one ThreadState through shared_ptr, so the state outlives whichever
 * lets go first. Stop and wake requests are flags set under the state's mutex and announced on its
 * condition variable; the periodic loop tests them there, and stop wins over wake.
 */
#include "platform/quillon/workerthread.h"

#include "platform/quillon/utf8cut.h"

#include <chrono>
#include <pthread.h>
#include <system_error>

namespace quillon {

namespace {

// The system keeps 15 bytes of a thread name.
constexpr size_t kMaxThreadName = 15;

void nameThisThread(const std::string& name) {
    if (name.empty()) return;
    // pthread_setname_np rejects a longer name outright instead of shortening it, so an uncut name
    // would not be set.
    std::string cut = Utf8Prefix(name.c_str(), kMaxThreadName);
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

void threadMain(std::shared_ptr<ThreadState> s) {
    nameThisThread(s->name);
    // The stop flag is not looked at here. StopThread waits for the procedure to return by itself,
    // so the owner must first tell a looping procedure to end.
    if (!s->periodic) {
        s->proc(s->arg);
        return;
    }
    std::unique_lock<std::mutex> lock(s->mutex);
    const auto period = std::chrono::milliseconds(s->periodMs);
    for (;;) {
        // The condition ignores spurious wake-ups and catches a flag set before the wait began.
        s->wake.wait_for(lock, period, [&] { return s->stop || s->woken; });
        if (s->stop) break;
        // A wake that comes during the call is kept for the next wait.
        s->woken = false;
        // Unlocked during the call, so that StopThread and WakeThread can take the mutex
        // meanwhile, even from inside the procedure.
        lock.unlock();
        s->proc(s->arg);
        lock.lock();
        if (s->stop) break;
    }
}

}  // namespace

QUILLON_THREAD StartThread(QUILLON_THREAD_PROC proc, void* arg, bool periodic, uint32_t periodMs,
                           const char* name) {
    if (!proc) return nullptr;
    try {
        auto state = std::make_shared<ThreadState>();
        state->proc = proc;
        state->arg = arg;
        state->periodic = periodic;
        state->periodMs = periodMs;
        if (name) state->name = name;
        auto* handle = new QuillonThread;
        handle->state = state;
        try {
            handle->thread = std::thread(threadMain, state);
        } catch (...) {
            delete handle;
            return nullptr;
        }
        return handle;
    } catch (...) {
        return nullptr;
    }
}

void StopThread(QUILLON_THREAD thread) {
    if (!thread) return;
    {
        // Setting the flag under the mutex keeps it from falling between the worker's test and its
        // sleep, where the notification would be lost and the stop would wait out the period.
        std::lock_guard<std::mutex> lock(thread->state->mutex);
        thread->state->stop = true;
    }
    thread->state->wake.notify_all();
    if (thread->thread.joinable()) {
        if (thread->thread.get_id() == std::this_thread::get_id()) {
            // Destroyed from its own procedure: waiting would never end. The
            // stop flag keeps the procedure from running again, and the
            // thread ends when it returns.
            thread->thread.detach();
        } else {
            thread->thread.join();
        }
    }
    // A detached thread still holds its own reference to the state, so only the handle goes away
    // here.
    delete thread;
}

void WakeThread(QUILLON_THREAD thread) {
    if (!thread) return;
    {
        std::lock_guard<std::mutex> lock(thread->state->mutex);
        // Wakes are not counted: three during one call lead to a single further call.
        thread->state->woken = true;
    }
    thread->state->wake.notify_all();
}

bool RunDetached(QUILLON_THREAD_PROC proc, void* arg, const char* name) {
    if (!proc) return false;
    try {
        std::string n = name ? name : "";
        // The name is captured as a copy, because the caller's string may be gone before the
        // thread runs.
        std::thread([proc, arg, n] {
            nameThisThread(n);
            proc(arg);
        }).detach();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quillon
