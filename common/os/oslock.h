// The critical-section object, its scoped lock and the interlocked counter
// that nearly every class of both deliverables guards its state with.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Re-entrant: the thread that holds it may lock it again, and unlocks it as
// often. Classes call each other while holding their own lock.
class CLock {
public:
    CLock() = default;
    ~CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    void Lock() { m_section.lock(); }
    void Unlock() { m_section.unlock(); }

private:
    std::recursive_mutex m_section;
};

// Holds a CLock for the length of a block, released on every exit.
class CScopeLock {
public:
    explicit CScopeLock(CLock* lock) : m_lock(lock) { m_lock->Lock(); }
    ~CScopeLock() { m_lock->Unlock(); }
    CScopeLock(const CScopeLock&) = delete;
    CScopeLock& operator=(const CScopeLock&) = delete;

private:
    CLock* m_lock;
};

// A signed 32-bit value changed only by atomic read-modify-write operations
// with full ordering; Increment and Decrement return the new value, Exchange
// and ExchangeAdd the old one.
class CAtomicCounter {
public:
    explicit CAtomicCounter(int32_t start = 0) : m_value(start) {}
    CAtomicCounter(const CAtomicCounter&) = delete;
    CAtomicCounter& operator=(const CAtomicCounter&) = delete;

    int32_t Increment() { return m_value.fetch_add(1) + 1; }
    int32_t Decrement() { return m_value.fetch_sub(1) - 1; }
    int32_t Exchange(int32_t v) { return m_value.exchange(v); }
    int32_t ExchangeAdd(int32_t v) { return m_value.fetch_add(v); }
    // An atomic load: other threads change the value meanwhile.
    int32_t Get() const { return m_value.load(); }

private:
    std::atomic<int32_t> m_value;
};
