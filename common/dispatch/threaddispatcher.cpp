/*
 * Routes closures by key through two maps: m_posters says how to deliver and on which thread id,
 * m_threads holds the threads made here. invoke, post and postToOtherThread work on a copy of the
 * key's entry and differ in how they treat a caller already on that thread; handing over ends in
 * callPoster. A key needs registerThread or createThread first, since without a poster nothing can
 * be handed over.
 */
#include "common/dispatch/threaddispatcher.h"

#include "platform/win/windows.h"

namespace kyr {
namespace {

int currentThreadId() { return static_cast<int>(GetCurrentThreadId()); }

}  // namespace

ThreadDispatcher& ThreadDispatcher::instance() {
    static ThreadDispatcher dispatcher;
    return dispatcher;
}

ThreadDispatcher::ThreadDispatcher() : m_guiThreadId(currentThreadId()) {}

ThreadDispatcher::~ThreadDispatcher() {
    m_threads.clear();
    m_posters.clear();
}

bool ThreadDispatcher::registerThread(int key, const Poster& poster, int threadId) {
    if (key == 0) {
        if (threadId == -1)
            threadId = m_guiThreadId;
        else
            m_guiThreadId = threadId;
    }
    // Copies of the entry share this one Poster, so a caller that has already fetched it can still
    // use it after unregisterThread.
    m_posters.insert(key, ThreadEntry{threadId, std::make_shared<Poster>(poster)});
    return true;
}

void ThreadDispatcher::unregisterThread(int key) {
    m_posters.erase(key);
    m_threads.erase(key);
}

bool ThreadDispatcher::createThread(int key) {
    if (key == 0) return false;
    auto thread = std::make_shared<MessageThread>();
    if (!thread->start(0)) return false;
    m_threads.insert(key, thread);
    int id = static_cast<int>(thread->threadId());
    // The poster captures the shared pointer, a second reference beside the one in m_threads, so
    // the thread object lives at least until both maps have let go of it.
    return registerThread(key, [thread](const Closure& c) { return thread->post(c, true); }, id);
}

ThreadDispatcher::ThreadEntry ThreadDispatcher::entryOf(int key) {
    ThreadEntry entry;
    m_posters.find(key, &entry);
    return entry;
}

bool ThreadDispatcher::callPoster(const ThreadEntry& entry, const Closure& closure) {
    // Tests the pointer and then the function object, because calling an empty std::function
    // throws.
    return entry.poster && *entry.poster && (*entry.poster)(closure);
}

bool ThreadDispatcher::invoke(int key, const Closure& closure) {
    if (!closure) return false;
    ThreadEntry entry = entryOf(key);
    if (currentThreadId() == entry.threadId) {
        closure();
        return true;
    }
    return callPoster(entry, closure);
}

bool ThreadDispatcher::post(int key, const Closure& closure) {
    if (!closure) return false;
    return callPoster(entryOf(key), closure);
}

bool ThreadDispatcher::postToOtherThread(int key, const Closure& closure) {
    if (!closure) return false;
    ThreadEntry entry = entryOf(key);
    int id = entry.threadId;
    std::shared_ptr<MessageThread> owned;
    // An entry registered without an id cannot be compared with the caller, so the id comes from
    // an owned thread under the same key, if there is one.
    if (id == -1 && m_threads.find(key, &owned) && owned) id = static_cast<int>(owned->threadId());
    if (currentThreadId() == id) return false;
    return callPoster(entry, closure);
}

bool ThreadDispatcher::invokeInMainThread(const Closure& closure) { return invoke(0, closure); }

}  // namespace kyr
