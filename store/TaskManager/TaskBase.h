// What every task behind a task handle is: a search or a playback that one
// create call builds, the task manager opens once and then polls for its
// results on the caller's thread, and finally stops, closes and deletes.
//
// GetNext hands out the number of bytes at *data (> 0), 0 while nothing is
// ready yet, or -1 when the task has nothing more to give. The bytes lie in
// the task's own buffers and stay valid until the next call on the same
// task or its deletion; the caller copies what it keeps.
//
// The seek operations take a FILETIME (100-ns units since 1601, the unit of
// a frame head's time); only the playback task gives them a meaning.
//
// Tasks take no lock of their own for these calls: the task manager runs
// every call after Open under its lock, one at a time. Open runs outside
// it, before any other caller can see the task.
#pragma once

#include "platform/win/wintypes.h"

#include <cstdint>

class CTaskBase {
public:
    // The 16 bytes of *channel (a null pointer stands for GUID_NULL, every
    // channel) and the time range in seconds since 1970.
    CTaskBase(const GUID* channel, uint32_t start, uint32_t end)
        : m_ChannelGUID(channel ? *channel : GUID{}), m_dwStartTime(start), m_dwEndTime(end) {}
    virtual ~CTaskBase() = default;
    CTaskBase(const CTaskBase&) = delete;
    CTaskBase& operator=(const CTaskBase&) = delete;

    // Runs the task's query or prepares its reading; false: no handle is
    // made and the task is closed and deleted at once.
    virtual bool Open() = 0;
    virtual void Stop() = 0;
    virtual void Close() {}
    virtual int GetNext(void** data) = 0;
    virtual bool Keyframe(const uint64_t* /*time*/) { return false; }
    virtual bool Rewind(const uint64_t* /*time*/) { return false; }
    virtual bool Previous(const uint64_t* /*time*/) { return false; }
    virtual bool PreviousKeyframe(const uint64_t* /*time*/) { return false; }
    virtual bool Playback(const uint64_t* /*time*/) { return false; }

protected:
    GUID m_ChannelGUID;
    uint32_t m_dwStartTime;
    uint32_t m_dwEndTime;
};
