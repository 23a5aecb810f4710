/*
 * Wraps a heap-allocated critical section that lives exactly as long as the Mutex, so no thread
 * may hold or use it during destruction.
 */
#include "common/thread/mutex.h"

#include "platform/win/windows.h"

namespace kyr {

Mutex::Mutex() : m_section(new CRITICAL_SECTION{}) { InitializeCriticalSection(m_section.get()); }

Mutex::~Mutex() { DeleteCriticalSection(m_section.get()); }

void Mutex::lock() { EnterCriticalSection(m_section.get()); }

void Mutex::unlock() { LeaveCriticalSection(m_section.get()); }

bool Mutex::tryLock() { return TryEnterCriticalSection(m_section.get()) != FALSE; }

}  // namespace kyr
