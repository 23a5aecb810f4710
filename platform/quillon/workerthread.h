// The threads behind QUILLON_THREAD handles.
//
// The handle owns the std::thread; the state the thread works on is shared
// between handle and thread, so a thread that destroys its own handle can
// still finish its last call and end on its own.
#pragma once

#include "platform/quillon/Quillon.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quillon {

struct ThreadState {
    QUILLON_THREAD_PROC proc = nullptr;
    void* arg = nullptr;
    bool periodic = false;
    uint32_t periodMs = 0;
    std::string name;

    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    // A periodic thread calls its procedure without waiting out the period.
    bool woken = false;
};

// Starts a periodic (periodic = true) or run-once thread; null when the
// system refuses a thread.
QUILLON_THREAD StartThread(QUILLON_THREAD_PROC proc, void* arg, bool periodic, uint32_t periodMs,
                           const char* name);
// Stops, waits (unless called from the thread itself) and frees the handle.
void StopThread(QUILLON_THREAD thread);
// The periodic thread's next call comes now (or right after the running one).
void WakeThread(QUILLON_THREAD thread);
// A detached worker that calls the procedure once.
bool RunDetached(QUILLON_THREAD_PROC proc, void* arg, const char* name);

}  // namespace quillon

struct QuillonThread {
    std::thread thread;
    std::shared_ptr<quillon::ThreadState> state;
};
