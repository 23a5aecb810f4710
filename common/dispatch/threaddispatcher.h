// Hands closures to threads by integer key. Each key has a poster that
// delivers a closure to that key's thread; `invoke` runs a closure at once
// when the caller already is on the key's thread. Key 0 is the GUI thread
// (its poster hands closures to MainThread::post). The dispatcher can also
// make and own message threads for other keys.
//
// Any thread may call it: both maps are locked for each access, and posters
// and closures run on copies, outside the locks.
#pragma once

#include "common/thread/closure.h"
#include "common/thread/lockedmap.h"
#include "common/thread/messagethread.h"

#include <atomic>
#include <functional>
#include <memory>

namespace kyr {

class ThreadDispatcher {
public:
    // Delivers a closure to a thread; whether it was handed over.
    using Poster = std::function<bool(const Closure&)>;

    struct ThreadEntry {
        // The system id of the key's thread; -1 when the registering code
        // gave none; 0 in an entry that was not found.
        int threadId = 0;
        std::shared_ptr<Poster> poster;  // may be empty
    };

    // The one dispatcher, built on first use (which records the GUI thread,
    // so the first use belongs on the GUI thread) and destroyed at exit.
    static ThreadDispatcher& instance();

    // Records the calling thread as the GUI thread.
    ThreadDispatcher();
    // Stops and waits for the owned threads, then forgets the posters.
    ~ThreadDispatcher();
    ThreadDispatcher(const ThreadDispatcher&) = delete;
    ThreadDispatcher& operator=(const ThreadDispatcher&) = delete;

    // Stores the poster and the thread id under the key; a key that is
    // present keeps its entry. For key 0 an id of -1 means the recorded GUI
    // thread, and any other id becomes the recorded GUI thread. True.
    bool registerThread(int key, const Poster& poster, int threadId);
    // Forgets the key; an owned thread whose last reference goes is stopped
    // and waited for (so not from that thread itself).
    void unregisterThread(int key);
    // Starts a message thread owned by the dispatcher and registers it under
    // the key. False for key 0 or when the thread cannot be started.
    bool createThread(int key);

    // Runs the closure here when the caller is on the key's thread, else
    // hands it to the key's poster. False for an empty closure or a key
    // without poster.
    bool invoke(int key, const Closure& closure);
    // Always hands the closure to the key's poster, also from its own thread.
    bool post(int key, const Closure& closure);
    // Hands the closure to the key's poster unless the caller is on the
    // key's thread (then false, nothing runs).
    bool postToOtherThread(int key, const Closure& closure);
    // invoke with key 0.
    bool invokeInMainThread(const Closure& closure);

private:
    ThreadEntry entryOf(int key);
    static bool callPoster(const ThreadEntry& entry, const Closure& closure);

    std::atomic<int> m_guiThreadId;
    LockedMap<int, ThreadEntry> m_posters{true};
    LockedMap<int, std::shared_ptr<MessageThread>> m_threads{true};
};

}  // namespace kyr
