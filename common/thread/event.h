// An event object whose copies share one system event: any copy may set,
// reset or wait on it, and the event lives while any copy does. It adds no
// lock of its own; `create` and `close` must not race with other calls on
// the same event.
#pragma once

#include "platform/win/wintypes.h"

#include <memory>

namespace kyr {

// One system event handle, null when there is none; closed with the object.
class EventImpl {
public:
    EventImpl(bool manualReset, bool initialState, const char* name);
    ~EventImpl();
    EventImpl(const EventImpl&) = delete;
    EventImpl& operator=(const EventImpl&) = delete;

    // Closes the old handle and makes a new event (no security attributes);
    // true when a handle was made.
    bool create(bool manualReset, bool initialState, const char* name);
    // False without an event, else whether the system call succeeded.
    bool set();
    bool reset();
    // Waits up to `milliseconds` (negative: without limit). The system's wait
    // result: 0 signalled, 258 timed out, other values failures; -1 without
    // an event.
    int wait(int milliseconds);
    void close();

private:
    HANDLE m_handle = nullptr;
};

class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false, const char* name = nullptr);

    bool create(bool manualReset, bool initialState, const char* name);
    bool set();
    bool reset();
    int wait(int milliseconds);
    void close();

private:
    std::shared_ptr<EventImpl> m_impl;
};

}  // namespace kyr
