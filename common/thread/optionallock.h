// The lock of the locked containers: a critical section when the owner was
// built with one, else nothing (a container for one thread only).
//
// It also keeps the containers' walk count. The containers call caller code
// while they hold this lock (walk callbacks, predicates); the lock lets the
// walking thread in again, so such code may read the container it walks but
// must not change it: an edit made from inside a walk would pull the
// element being visited from under the walk. Edits therefore check
// `walking()` and refuse while a walk is running. Only the thread holding
// the lock can see a nonzero count, so the count needs no lock of its own.
#pragma once

#include <memory>
#include <mutex>

struct CRITICAL_SECTION;

namespace kyr {

class OptionalLock {
public:
    explicit OptionalLock(bool createLock);
    ~OptionalLock();
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

    // Enter and leave the critical section; nothing without one.
    void lock();
    void unlock();

protected:
    // Holds the lock for the length of a block.
    using Hold = std::lock_guard<OptionalLock>;

    // Marks a walk for its length; take it while holding the lock.
    class Walk {
    public:
        explicit Walk(OptionalLock& l) : m_lock(l) { ++m_lock.m_walks; }
        ~Walk() { --m_lock.m_walks; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

    private:
        OptionalLock& m_lock;
    };

    // With the lock held: whether caller code inside a walk is running.
    bool walking() const { return m_walks > 0; }

private:
    std::unique_ptr<CRITICAL_SECTION> m_section;
    int m_walks = 0;
};

}  // namespace kyr
