// Critical sections and interlocked operations.
#include "platform/win/sync.h"

#include <mutex>

namespace {
std::recursive_mutex* sectionOf(CRITICAL_SECTION* cs) { return static_cast<std::recursive_mutex*>(cs->impl); }
}  // namespace

// The mutex is recursive because a thread may enter a section it already holds; it must then leave
// as many times as it entered.
void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->impl = new std::recursive_mutex; }

// No thread may still hold the section, as destroying a locked mutex is undefined.
void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    delete sectionOf(cs);
    cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { sectionOf(cs)->lock(); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return sectionOf(cs)->try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { sectionOf(cs)->unlock(); }

LONG InterlockedIncrement(volatile LONG* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(volatile LONG* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedExchange(volatile LONG* v, LONG value) { return __atomic_exchange_n(v, value, __ATOMIC_SEQ_CST); }

// Returns the value before the addition, unlike the increment: adding 3 to 5 returns 5 and leaves
// 8.
LONG InterlockedExchangeAdd(volatile LONG* v, LONG value) { return __atomic_fetch_add(v, value, __ATOMIC_SEQ_CST); }
