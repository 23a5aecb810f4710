/*
 * Wraps a system event handle in an object that its copies share. Event forwards each call to the
 * shared EventImpl, so create or close through one copy changes the event for all of them.
 * Constructors report no failure; it shows later as false from set and reset.
 */
#include "common/thread/event.h"

#include "platform/win/windows.h"

namespace kyr {

EventImpl::EventImpl(bool manualReset, bool initialState, const char* name) {
    create(manualReset, initialState, name);
}

EventImpl::~EventImpl() { close(); }

bool EventImpl::create(bool manualReset, bool initialState, const char* name) {
    // The old event goes first, so a failed create leaves none.
    close();
    m_handle = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, name);
    return m_handle != nullptr;
}

bool EventImpl::set() { return m_handle && SetEvent(m_handle); }

bool EventImpl::reset() { return m_handle && ResetEvent(m_handle); }

int EventImpl::wait(int milliseconds) {
    if (!m_handle) return -1;
    // Every negative value must map to INFINITE: a bare cast would turn -5 into a long but finite
    // wait.
    DWORD limit = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    return static_cast<int>(WaitForSingleObject(m_handle, limit));
}

void EventImpl::close() {
    if (m_handle) CloseHandle(m_handle);
    m_handle = nullptr;
}

Event::Event(bool manualReset, bool initialState, const char* name)
    : m_impl(std::make_shared<EventImpl>(manualReset, initialState, name)) {}

bool Event::create(bool manualReset, bool initialState, const char* name) {
    return m_impl->create(manualReset, initialState, name);
}

bool Event::set() { return m_impl->set(); }

bool Event::reset() { return m_impl->reset(); }

int Event::wait(int milliseconds) { return m_impl->wait(milliseconds); }

void Event::close() { m_impl->close(); }

}  // namespace kyr
