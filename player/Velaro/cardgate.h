// The card gate: who may use the card reader while the card watch may close
// and re-open the store under it.
//
// Reader calls outside a task hold it shared, one call at a time; a
// playback or an export holds it shared over its whole task; the watch holds
// it exclusively while it quits and re-opens the store. It is taken outside
// the card reader's own lock, never inside it. Worker threads and the watch
// wait for it in 10 ms tries until their own stop condition holds; the GUI
// thread tries once and treats a busy gate as no card, so it never waits on
// a re-open.
#pragma once

#include <functional>
#include <shared_mutex>

class CardGate {
public:
    // True when taken; false once `stop` answers true (checked before each try).
    bool LockShared(const std::function<bool()>& stop);
    bool LockExclusive(const std::function<bool()>& stop);
    // One try, for the GUI thread.
    bool TryLockShared() { return m_gate.try_lock_shared(); }
    void UnlockShared() { m_gate.unlock_shared(); }
    void UnlockExclusive() { m_gate.unlock(); }

private:
    std::shared_timed_mutex m_gate;
};
