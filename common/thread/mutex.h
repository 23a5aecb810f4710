// A mutex over a critical section: the thread that holds it may lock it
// again and unlocks it as often. Not copied.
#pragma once

#include <memory>
#include <mutex>

struct CRITICAL_SECTION;

namespace kyr {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    // True when the mutex was entered without waiting.
    bool tryLock();

private:
    std::unique_ptr<CRITICAL_SECTION> m_section;
};

// Holds a Mutex for the length of a block, released on every exit.
using MutexGuard = std::lock_guard<Mutex>;

}  // namespace kyr
