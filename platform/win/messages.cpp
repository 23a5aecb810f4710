// Thread message queues. A queue belongs to its thread (a thread-local
// holder) and is found by posters through a table keyed by thread id; a
// queue that ended is taken out of the table first and then closed under its
// own lock, so a poster that still found it fails instead of adding a
// message nobody will take.
#include "platform/win/messages.h"

#include "platform/win/lasterror.h"
#include "platform/win/sync.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct Entry {
    MSG msg;
    MessageDiscard discard;
};

class Queue {
public:
    // False when the queue has ended.
    bool post(const MSG& msg, MessageDiscard discard) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_ended) return false;
            m_entries.push_back(Entry{msg, discard});
        }
        m_arrived.notify_one();
        return true;
    }

    // Copies (and with `remove` takes) the oldest message in the range;
    // with `wait` sleeps until there is one.
    bool take(MSG* out, UINT filterMin, UINT filterMax, bool remove, bool wait) {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (!matches(it->msg.message, filterMin, filterMax)) continue;
                *out = it->msg;
                if (remove) m_entries.erase(it);
                return true;
            }
            if (!wait) return false;
            m_arrived.wait(lock);
        }
    }

    // Refuses further posts and drops what is queued, discarding owned
    // payloads outside the lock (a discard may post again elsewhere).
    void end() {
        std::deque<Entry> left;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_ended = true;
            left.swap(m_entries);
        }
        for (const Entry& e : left)
            if (e.discard) e.discard(e.msg.wParam, e.msg.lParam);
    }

private:
    static bool matches(UINT message, UINT filterMin, UINT filterMax) {
        if (message == WM_QUIT || (filterMin == 0 && filterMax == 0)) return true;
        return message >= filterMin && message <= filterMax;
    }

    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Entry> m_entries;
    bool m_ended = false;
};

std::mutex& tableLock() {
    static auto* m = new std::mutex;  // outlives static destruction and detached threads
    return *m;
}

std::map<DWORD, std::shared_ptr<Queue>>& table() {
    static auto* t = new std::map<DWORD, std::shared_ptr<Queue>>;
    return *t;
}

// The calling thread's queue; ends it when the thread goes, for threads that
// were not started through CreateThread.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    DWORD threadId = 0;
    ~QueueHolder() { release(); }

    void release() {
        if (!queue) return;
        {
            std::lock_guard<std::mutex> g(tableLock());
            auto it = table().find(threadId);
            if (it != table().end() && it->second == queue) table().erase(it);
        }
        std::shared_ptr<Queue> q = std::move(queue);
        q->end();
    }
};

thread_local QueueHolder t_holder;

Queue& ownQueue() {
    if (!t_holder.queue) {
        auto q = std::make_shared<Queue>();
        DWORD id = GetCurrentThreadId();
        std::lock_guard<std::mutex> g(tableLock());
        table()[id] = q;
        t_holder.queue = std::move(q);
        t_holder.threadId = id;
    }
    return *t_holder.queue;
}

MSG makeMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    return msg;
}

}  // namespace

BOOL PostOwnedThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam, MessageDiscard discard) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> g(tableLock());
        auto it = table().find(threadId);
        if (it != table().end()) q = it->second;
    }
    if (!q || !q->post(makeMessage(message, wParam, lParam), discard)) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

void MakeThreadMessageQueue() { ownQueue(); }

void EndThreadMessageQueue() { t_holder.release(); }

}  // namespace platform

using namespace platform;

namespace {

bool checkWindow(HWND window) {
    if (window == nullptr) return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

}  // namespace

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostOwnedThreadMessage(threadId, message, wParam, lParam, nullptr);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostOwnedThreadMessage(threadId, message, wParam, lParam, nullptr);
}

BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!checkWindow(window)) return -1;
    ownQueue().take(msg, filterMin, filterMax, true, true);
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    return GetMessageA(msg, window, filterMin, filterMax);
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!checkWindow(window)) return FALSE;
    return ownQueue().take(msg, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    return PeekMessageA(msg, window, filterMin, filterMax, removeFlags);
}
