/*
 * Makes a critical section only on request; the destructor, lock and unlock each test for it, so
 * an object built without one does nothing in them.
 */
#include "common/thread/optionallock.h"

#include "platform/win/windows.h"

namespace kyr {

OptionalLock::OptionalLock(bool createLock) {
    if (!createLock) return;
    m_section.reset(new CRITICAL_SECTION{});
    InitializeCriticalSection(m_section.get());
}

OptionalLock::~OptionalLock() {
    if (m_section) DeleteCriticalSection(m_section.get());
}

void OptionalLock::lock() {
    if (m_section) EnterCriticalSection(m_section.get());
}

void OptionalLock::unlock() {
    if (m_section) LeaveCriticalSection(m_section.get());
}

}  // namespace kyr
