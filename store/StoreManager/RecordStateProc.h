// Record state processing: every change of a channel's record types, stream
// settings, pre-record time, the double-stream switch and a channel's
// removal becomes a task on one queue, and the "Record State Thread" runs
// the tasks one at a time in queue order. The tasks open, change and close
// the channel's live streams through the host's live-stream control (the
// switch below), register the streams with the live-stream input, and
// report the channel's record state to the state hub.
//
// Streams are kinds 1 (main) and 2 (sub) of a double-stream channel, and 3,
// the one stream of a single-stream channel.
//
// Locks: the processor's lock guards the record-types map and the queue
// only; it is taken after the channel table's lock would be (it never is
// held while the table is asked), and before the live-stream input's queue
// lock (a hold of the buffers, for a moment). The streams map and every call to the
// host are used only by the record-state thread, and by Stop once that
// thread has ended, so they need no lock; the tasks run without the
// processor's lock.
//
// While the store only reads the card no live stream is opened, so nothing
// can be recorded; record states are still kept and reported.
#pragma once

#include "common/os/oslock.h"
#include "common/os/ossync.h"
#include "platform/quillon/Quillon.h"
#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"
#include "store/StoreManager/AVPLiveStreamCtrl.h"
#include "store/StoreManager/ChannelConfigTable.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

class CAVPStateNotify;
class CRWControlManager;
class CRecordStateProc;

constexpr uint32_t STREAM_KIND_MAIN = 1;
constexpr uint32_t STREAM_KIND_SUB = 2;
constexpr uint32_t STREAM_KIND_SINGLE = 3;

// Where the switch registers the streams it opened: the store manager in
// the library (which hands them to the live-stream input with the channel's
// pre-record time), a recorder in tests.
class CStreamRegistrar {
public:
    virtual ~CStreamRegistrar() = default;
    // Handle 0: false, nothing registered.
    virtual bool RegisterStreamHandle(StreamHandle handle, const GUID* channel, uint32_t kind,
                                      bool preRecordOnly) = 0;
    virtual void UnregisterStreamHandle(StreamHandle handle) = 0;
    virtual void SetStreamKind(StreamHandle handle, uint32_t kind) = 0;
};

// The registration the store manager does: streams go to the live-stream
// input with the table's pre-record time of their channel.
class CLiveStreamRegistrar : public CStreamRegistrar {
public:
    CLiveStreamRegistrar(CRWControlManager* input, CChannelConfigTable* table) : m_pInput(input), m_pTable(table) {}
    bool RegisterStreamHandle(StreamHandle handle, const GUID* channel, uint32_t kind, bool preRecordOnly) override;
    void UnregisterStreamHandle(StreamHandle handle) override;
    void SetStreamKind(StreamHandle handle, uint32_t kind) override;

private:
    CRWControlManager* m_pInput;
    CChannelConfigTable* m_pTable;
};

// The stream handling: per channel that records (or keeps a pre-record
// buffer) the setting in use, its record types and its open handles.
class CChannelRecordSwitch {
public:
    // Neither is owned.
    CChannelRecordSwitch(CChannelConfigTable* table, CStreamRegistrar* registrar);
    virtual ~CChannelRecordSwitch() = default;
    CChannelRecordSwitch(const CChannelRecordSwitch&) = delete;
    CChannelRecordSwitch& operator=(const CChannelRecordSwitch&) = delete;

    // The host's control, kept from the store's initialisation until it
    // quits (null: nothing is opened or closed). Set while the record-state
    // thread does not run.
    void SetLiveStreamCtrl(CAVPLiveStreamCtrl* control) { m_pControl = control; }
    CAVPLiveStreamCtrl* GetLiveStreamCtrl() const { return m_pControl; }

    bool Start() { return true; }

    // The tasks' work. `keepOpen`: streams the types no longer need stay
    // open, buffering, for types about to come on again. `stoppedSince`:
    // the host ended the channel's recording after the types came on (its
    // stop is queued behind): streams opened now buffer, for what they are
    // handed is no recording's.
    void OnRecordTypes(const GUID& channel, uint32_t types, bool keepOpen = false, bool stoppedSince = false);
    void UpdateStream(const GUID& channel);
    void OnDoubleStream();
    void OnPrerecord(const GUID& channel, CRWControlManager* input);
    void RemoveChannel(const GUID& channel);
    void CloseAll();

    // The channel's stream entry (for tests); false when it has none.
    struct StreamEntry {
        StreamSetting setting;
        uint32_t types;
        StreamHandle main;
        StreamHandle sub;
    };
    bool GetStreamEntry(const GUID& channel, StreamEntry* entry) const;
    size_t StreamEntryCount() const { return m_streams.size(); }

private:
    // The setting for the types, or for pre-recording when they are 0.
    bool GetSetting(const GUID& channel, uint32_t types, StreamSetting* setting);
    void OpenStreams(const GUID& channel, StreamEntry* entry, bool preRecordOnly);
    void CloseStreams(StreamEntry* entry);
    StreamHandle openMain(const GUID& channel, const StreamSetting& setting, uint32_t kind, bool preRecordOnly);
    StreamHandle openSub(const GUID& channel, uint8_t audio, uint32_t kind, bool preRecordOnly);
    void closeHandle(StreamHandle* handle);
    bool canOpen() const;

    CChannelConfigTable* m_pTable;
    CStreamRegistrar* m_pRegistrar;
    CAVPLiveStreamCtrl* m_pControl;
    std::map<GUID, StreamEntry, GUIDLess> m_streams;
};

// One piece of queued work.
class CRECStateTaskBase {
public:
    virtual ~CRECStateTaskBase() = default;
    virtual void Run(CRecordStateProc* proc, CRWControlManager* input, CAVPStateNotify* hub) = 0;
};

class CRecordStateProc : public CChannelRecordSwitch {
public:
    // None is owned; `input` and `hub` may be null (nothing is told).
    CRecordStateProc(CChannelConfigTable* table, CStreamRegistrar* registrar, CRWControlManager* input,
                     CAVPStateNotify* hub);
    // Stops the thread when it runs.
    ~CRecordStateProc() override;

    // Each takes the lock, queues its task, wakes the thread; true.
    // Types that came on in the second `on` (kNotHeld: none given) hold
    // the channel's pre-record buffers from then (CBufferHolds) until the
    // task has switched its streams to recording: the thread may come to
    // it seconds later, and the camera goes on meanwhile.
    static constexpr uint32_t kNotHeld = 0xFFFFFFFFu;
    bool AddRecordTypes(const GUID& channel, uint32_t types, uint32_t on = kNotHeld);
    // A channel without record types: nothing is queued.
    bool RemoveRecordTypes(const GUID& channel, uint32_t types);
    bool QueueDoubleStream();
    bool QueueStreamType(const GUID& channel);
    bool QueuePerrecord(const GUID& channel);
    bool QueueRemoveChannel(const GUID& channel);
    bool QueuePerrecordAll(const std::list<GUID>& channels);

    // "Record State Thread"; true when it was made.
    bool Start();
    // Ends the thread, runs what is still queued, and closes every stream.
    void Stop();

    // Runs the queued tasks in order on the caller's thread. Only for the
    // thread itself and while no thread runs (Stop, tests).
    void RunQueuedTasks();

    // The channel's record types, 0 when it has none.
    uint32_t GetRecordTypes(const GUID& channel);

private:
    static void threadProc(void* self);
    void queue(std::unique_ptr<CRECStateTaskBase> task, bool signal = true);

    CRWControlManager* m_pInput;
    CAVPStateNotify* m_pHub;
    QUILLON_THREAD m_hThread;
    std::atomic<uint8_t> m_running;
    CSyncEvent m_event;
    CLock m_lock;
    std::map<GUID, uint32_t, GUIDLess> m_recordTypes;
    std::list<std::unique_ptr<CRECStateTaskBase>> m_tasks;
};
