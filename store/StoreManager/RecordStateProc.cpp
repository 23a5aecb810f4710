/*
 * Callers on other threads change a channel's type mask under the lock and append a task that
 * carries the mask as it stood then. The record-state thread takes the whole queue at once and
 * runs it without the lock, and each task calls into the stream switch. The switch asks the
 * channel table for the setting that fits the types, compares it with the channel's entry, and
 * opens, alters or closes streams to match. Every opened handle is also registered with the
 * registrar and unregistered on close. Stop must end the thread before it drains the queue and
 * closes the streams, because the stream map has no lock.
 */
#include "store/StoreManager/RecordStateProc.h"

#include "platform/win/testhooks.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/RWControlManager.h"

#include <utility>

namespace {

constexpr const char* kSource = "StoreManager\\RecordStateProc";

class CSetDoubleStreamTask : public CRECStateTaskBase {
public:
    void Run(CRecordStateProc* proc, CRWControlManager*, CAVPStateNotify*) override { proc->OnDoubleStream(); }
};

// Carries the whole mask as it stood when the task was queued, while Run also reads the mask as it
// is now. The difference tells whether a later start or stop is already waiting behind it.
class CSetRECStateTask : public CRECStateTaskBase {
public:
    // `held`: the channel's buffers were held for it; it releases them.
    CSetRECStateTask(const GUID& channel, uint32_t types, bool held = false)
        : m_channel(channel), m_types(types), m_held(held) {}
    void Run(CRecordStateProc* proc, CRWControlManager* input, CAVPStateNotify* hub) override {
        if (input) input->SetRecordTypes(&m_channel, m_types);
        // The streams record now: their buffers are the record's.
        if (input && m_held) input->ReleaseBuffers(&m_channel);
        // A stop whose channel came on again since it was queued leaves
        // the streams open, buffering: the start's task behind it switches
        // them back to recording, and what the camera handed in on them
        // since the start came in (held for it) is the start's first
        // frames. Closed now, those frames would go with the streams, and
        // the new ones would record only from their first key frame.
        // A start whose stop the host made since (queued behind this task,
        // while the thread ran late) opens the streams buffering: the
        // frames the camera hands in on them before that stop's task are
        // no recording's.
        const uint32_t now = proc->GetRecordTypes(m_channel);
        // Example: types 1 come on and go off before the thread runs. The first task has m_types 1
        // and now 0, so its streams open buffering; the second has 0 and 0 and may close them. For
        // a stop followed by a new start, the stop's task has 0 and now 1, so the streams stay
        // open.
        proc->OnRecordTypes(m_channel, m_types, m_types == 0 && now != 0, m_types != 0 && now == 0);
        if (hub) hub->SetRecordState(&m_channel, m_types);
    }

private:
    GUID m_channel;
    uint32_t m_types;
    bool m_held;
};

// Holds only the channel: the setting is read from the table when the task runs, so several queued
// changes all apply the latest one.
class CSetStreamTypeTask : public CRECStateTaskBase {
public:
    explicit CSetStreamTypeTask(const GUID& channel) : m_channel(channel) {}
    void Run(CRecordStateProc* proc, CRWControlManager*, CAVPStateNotify*) override { proc->UpdateStream(m_channel); }

private:
    GUID m_channel;
};

class CSetPerrecordTask : public CRECStateTaskBase {
public:
    explicit CSetPerrecordTask(const GUID& channel) : m_channel(channel) {}
    void Run(CRecordStateProc* proc, CRWControlManager* input, CAVPStateNotify*) override {
        proc->OnPrerecord(m_channel, input);
    }

private:
    GUID m_channel;
};

class CRemoveChannelTask : public CRECStateTaskBase {
public:
    explicit CRemoveChannelTask(const GUID& channel) : m_channel(channel) {}
    void Run(CRecordStateProc* proc, CRWControlManager*, CAVPStateNotify*) override { proc->RemoveChannel(m_channel); }

private:
    GUID m_channel;
};

}  // namespace

// ---------------------------------------------------------------------------
// Registration with the live-stream input

bool CLiveStreamRegistrar::RegisterStreamHandle(StreamHandle handle, const GUID* channel, uint32_t kind,
                                                bool preRecordOnly) {
    if (handle == 0) return false;
    // The pre-record time is read once, at registration. A later change reaches a stream that is
    // already open through OnPrerecord.
    return m_pInput->AddLiveStream(handle, channel, kind, preRecordOnly, m_pTable->GetPrerecordTime(*channel));
}

void CLiveStreamRegistrar::UnregisterStreamHandle(StreamHandle handle) { (void)m_pInput->RemoveLiveStream(handle); }

void CLiveStreamRegistrar::SetStreamKind(StreamHandle handle, uint32_t kind) {
    (void)m_pInput->SetStreamKind(handle, kind);
}

// ---------------------------------------------------------------------------
// The stream switch

CChannelRecordSwitch::CChannelRecordSwitch(CChannelConfigTable* table, CStreamRegistrar* registrar)
    : m_pTable(table), m_pRegistrar(registrar), m_pControl(nullptr) {}

// Asked before every open. When it is false the open methods return handle 0, and the channel's
// entry stays in the map with that handle.
bool CChannelRecordSwitch::canOpen() const {
    return m_pControl != nullptr && !CAVPParameter::GetInstance().IsReadOnly();
}

// False means that no stream is needed for these types. With types 0 that is a channel without a
// pre-record stream setting, and OnRecordTypes then closes what is open.
bool CChannelRecordSwitch::GetSetting(const GUID& channel, uint32_t types, StreamSetting* setting) {
    if (types != 0) return m_pTable->GetStreamSetting(channel, types, setting);
    return m_pTable->GetPrerecordStreamSetting(channel, setting);
}

bool CChannelRecordSwitch::GetStreamEntry(const GUID& channel, StreamEntry* entry) const {
    auto it = m_streams.find(channel);
    if (it == m_streams.end()) return false;
    *entry = it->second;
    return true;
}

StreamHandle CChannelRecordSwitch::openMain(const GUID& channel, const StreamSetting& setting, uint32_t kind,
                                            bool preRecordOnly) {
    if (!canOpen()) return 0;
    const StreamHandle main =
        m_pControl->OpenMainStream(&channel, setting.param1, setting.param2, setting.param3, setting.audio);
    // A failed open is neither registered nor asked for a key frame. Otherwise the handle is
    // registered first, so that the input knows it by the time the requested key frame arrives.
    if (main == 0) return 0;
    (void)m_pRegistrar->RegisterStreamHandle(main, &channel, kind, preRecordOnly);
    // A recording starts at a key frame: ask for one now rather than wait.
    (void)m_pControl->RequestKeyFrame(&channel);
    return main;
}

StreamHandle CChannelRecordSwitch::openSub(const GUID& channel, uint8_t audio, uint32_t kind, bool preRecordOnly) {
    if (!canOpen()) return 0;
    const StreamHandle sub = m_pControl->OpenSubStream(&channel, audio);
    if (sub != 0) (void)m_pRegistrar->RegisterStreamHandle(sub, &channel, kind, preRecordOnly);
    return sub;
}

// Sets the caller's handle to 0, so closing it again does nothing. Without a host control the
// stream is still unregistered.
void CChannelRecordSwitch::closeHandle(StreamHandle* handle) {
    if (*handle == 0) return;
    if (m_pControl) (void)m_pControl->CloseStream(*handle);
    m_pRegistrar->UnregisterStreamHandle(*handle);
    *handle = 0;
}

// Reads entry->setting, which the caller must have filled in. For a single-stream channel just one
// handle is set: with mainStream 0 the sub stream opens as kind 3 and main stays 0.
void CChannelRecordSwitch::OpenStreams(const GUID& channel, StreamEntry* entry, bool preRecordOnly) {
    if (m_pTable->GetDoubleStream()) {
        entry->main = openMain(channel, entry->setting, STREAM_KIND_MAIN, preRecordOnly);
        entry->sub = openSub(channel, entry->setting.audio, STREAM_KIND_SUB, preRecordOnly);
    } else if (entry->setting.mainStream) {
        entry->main = openMain(channel, entry->setting, STREAM_KIND_SINGLE, preRecordOnly);
    } else {
        entry->sub = openSub(channel, entry->setting.audio, STREAM_KIND_SINGLE, preRecordOnly);
    }
}

// The audio has to be closed first, since closeHandle ends the stream and clears the handle that
// CloseAudio needs.
void CChannelRecordSwitch::CloseStreams(StreamEntry* entry) {
    if (entry->setting.audio && m_pControl) {
        const StreamHandle withAudio = entry->setting.mainStream ? entry->main : entry->sub;
        if (withAudio != 0) (void)m_pControl->CloseAudio(withAudio);
    }
    closeHandle(&entry->main);
    closeHandle(&entry->sub);
}

// With a setting, a channel without an entry gets its streams opened and one with an entry is
// adjusted in place. Without a setting, the streams close and the entry goes, unless keepOpen
// holds them.
void CChannelRecordSwitch::OnRecordTypes(const GUID& channel, uint32_t types, bool keepOpen, bool stoppedSince) {
    StreamSetting setting{};
    auto it = m_streams.find(channel);
    if (GetSetting(channel, types, &setting)) {
        if (it == m_streams.end()) {
            StreamEntry& entry = m_streams[channel];
            entry = StreamEntry{setting, types, 0, 0};
            // The last argument is true when the streams should only buffer: either no types are
            // on, or the recording that wanted them has already been ended.
            OpenStreams(channel, &entry, types == 0 || stoppedSince);
        } else {
            // Must be stored before UpdateStream, which takes the types from the entry to choose
            // the setting.
            it->second.types = types;
            UpdateStream(channel);
        }
        return;
    }
    if (it == m_streams.end()) return;
    // Matters only for a channel without a pre-record setting; one that has it keeps its streams
    // through the branch above. The entry stays with types 0, so the start queued behind finds it
    // and goes through UpdateStream instead of opening new streams.
    if (keepOpen) {
        it->second.types = 0;
        return;
    }
    CloseStreams(&it->second);
    m_streams.erase(it);
}

// Applies only the differences between the setting in use and the table's current one, so that
// streams which still fit stay open.
void CChannelRecordSwitch::UpdateStream(const GUID& channel) {
    auto it = m_streams.find(channel);
    if (it == m_streams.end()) return;
    StreamEntry& entry = it->second;
    StreamSetting setting{};
    if (!GetSetting(channel, entry.types, &setting)) return;
    const bool preRecordOnly = entry.types == 0;
    // A reference into the entry, not a copy. The new setting may therefore be stored only at the
    // end, or the comparisons below would see no change.
    const StreamSetting& old = entry.setting;

    // Audio is compared as on or off: going from 1 to 2 makes no call, from 0 to 1 opens it on
    // each open handle.
    if (m_pControl && (old.audio != 0) != (setting.audio != 0)) {
        for (StreamHandle handle : {entry.main, entry.sub}) {
            if (handle == 0) continue;
            if (setting.audio)
                (void)m_pControl->OpenAudio(handle);
            else
                (void)m_pControl->CloseAudio(handle);
        }
    }

    const bool mainSwitched = (old.mainStream != 0) != (setting.mainStream != 0);
    // A double-stream channel has both streams anyway, so a changed mainStream flag swaps nothing
    // there. New parameters go to the main stream only, and a channel that runs on its sub stream
    // alone has main 0 and is skipped.
    if (m_pTable->GetDoubleStream() || !mainSwitched) {
        const bool paramsChanged =
            old.param1 != setting.param1 || old.param2 != setting.param2 || old.param3 != setting.param3;
        if (entry.main != 0 && paramsChanged && m_pControl)
            (void)m_pControl->ChangeMainStream(entry.main, setting.param1, setting.param2, setting.param3);
    } else if (setting.mainStream) {
        // The single stream moves from sub to main: the old one is closed and unregistered before
        // its replacement is opened with the new setting.
        closeHandle(&entry.sub);
        entry.main = openMain(channel, setting, STREAM_KIND_SINGLE, preRecordOnly);
    } else {
        closeHandle(&entry.main);
        entry.sub = openSub(channel, setting.audio, STREAM_KIND_SINGLE, preRecordOnly);
    }
    entry.setting = setting;
}

// Streams that are already open are kept and only change their kind, so they need not be reopened.
// Example: a single-stream channel on main goes from kind 3 to 1 and gets a sub stream of kind 2;
// switching back closes the sub and returns main to 3.
void CChannelRecordSwitch::OnDoubleStream() {
    const bool doubleStream = m_pTable->GetDoubleStream() != 0;
    for (auto& item : m_streams) {
        const GUID& channel = item.first;
        StreamEntry& entry = item.second;
        const bool preRecordOnly = entry.types == 0;
        if (doubleStream) {
            if (entry.main != 0)
                m_pRegistrar->SetStreamKind(entry.main, STREAM_KIND_MAIN);
            else
                entry.main = openMain(channel, entry.setting, STREAM_KIND_MAIN, preRecordOnly);
            if (entry.sub != 0)
                m_pRegistrar->SetStreamKind(entry.sub, STREAM_KIND_SUB);
            else
                entry.sub = openSub(channel, entry.setting.audio, STREAM_KIND_SUB, preRecordOnly);
        } else if (entry.setting.mainStream) {
            closeHandle(&entry.sub);
            if (entry.main != 0) m_pRegistrar->SetStreamKind(entry.main, STREAM_KIND_SINGLE);
        } else {
            closeHandle(&entry.main);
            if (entry.sub != 0) m_pRegistrar->SetStreamKind(entry.sub, STREAM_KIND_SINGLE);
        }
    }
}

void CChannelRecordSwitch::OnPrerecord(const GUID& channel, CRWControlManager* input) {
    const uint16_t preRecord = m_pTable->GetPrerecordTime(channel);
    auto it = m_streams.find(channel);
    if (it != m_streams.end()) {
        // A recording channel keeps its streams even with a pre-record time of 0, because the
        // recording needs them; only the new time is passed on. With types 0 and time 0 nothing
        // needs the streams, so they close.
        if (it->second.types != 0 || preRecord != 0) {
            if (input) input->SetPrerecordTime(&channel, preRecord);
        } else {
            CloseStreams(&it->second);
            m_streams.erase(it);
        }
        return;
    }
    StreamSetting setting{};
    if (!m_pTable->GetPrerecordStreamSetting(channel, &setting)) return;
    // Opened before any record starts, so that the live-stream input holds
    // the pre-record buffer when one does.
    StreamEntry& entry = m_streams[channel];
    // Types 0 mark the streams as buffering only. When a record type comes on, OnRecordTypes finds
    // this entry and uses the open streams.
    entry = StreamEntry{setting, 0, 0, 0};
    OpenStreams(channel, &entry, true);
}

void CChannelRecordSwitch::RemoveChannel(const GUID& channel) {
    auto it = m_streams.find(channel);
    if (it == m_streams.end()) return;
    CloseStreams(&it->second);
    m_streams.erase(it);
}

// The entries hold plain handles, so clearing the map alone would leave the host's streams open.
void CChannelRecordSwitch::CloseAll() {
    for (auto& item : m_streams) CloseStreams(&item.second);
    m_streams.clear();
}

// ---------------------------------------------------------------------------
// The processor

CRecordStateProc::CRecordStateProc(CChannelConfigTable* table, CStreamRegistrar* registrar, CRWControlManager* input,
                                   CAVPStateNotify* hub)
    : CChannelRecordSwitch(table, registrar), m_pInput(input), m_pHub(hub), m_hThread(nullptr), m_running(0),
      m_event(false) {}

// The thread uses the queue, the event and the stream map, so it has to end before these members
// are destroyed.
CRecordStateProc::~CRecordStateProc() {
    if (m_hThread) Stop();
}

// The caller must hold m_lock. With signal false the caller sets the event itself, once for a
// whole batch.
void CRecordStateProc::queue(std::unique_ptr<CRECStateTaskBase> task, bool signal) {
    m_tasks.push_back(std::move(task));
    if (signal) (void)m_event.Set();
}

bool CRecordStateProc::AddRecordTypes(const GUID& channel, uint32_t types, uint32_t on) {
    CScopeLock lock(&m_lock);
    uint32_t& mask = m_recordTypes[channel];
    mask |= types;
    // Copied because `mask` refers into the map and is gone after the erase below. The task gets
    // the full mask, not just the added bits: 1 with 4 added queues 5.
    const uint32_t now = mask;
    // A mask of 0 keeps no entry.
    if (now == 0) m_recordTypes.erase(channel);
    // Held before the task is queued: the thread releases it once it ran.
    const bool held = m_pInput && now != 0 && on != kNotHeld;
    if (held) m_pInput->HoldBuffers(&channel, on);
    queue(std::make_unique<CSetRECStateTask>(channel, now, held));
    return true;
}

bool CRecordStateProc::RemoveRecordTypes(const GUID& channel, uint32_t types) {
    CScopeLock lock(&m_lock);
    auto it = m_recordTypes.find(channel);
    if (it == m_recordTypes.end()) return true;
    // Other types keep the channel recording: 5 without 1 leaves 4, so the entry stays and the
    // recording is not ended. Only a mask of 0 does both.
    it->second &= ~types;
    const uint32_t now = it->second;
    if (now == 0) m_recordTypes.erase(it);
    // The recording ends at the host's stop, not when the switch below
    // runs: that may be seconds later, and the frames the camera hands in
    // meanwhile lie after the end of every section the stop lists.
    if (now == 0 && m_pInput) m_pInput->EndRecording(&channel);
    queue(std::make_unique<CSetRECStateTask>(channel, now));
    return true;
}

bool CRecordStateProc::QueueDoubleStream() {
    CScopeLock lock(&m_lock);
    queue(std::make_unique<CSetDoubleStreamTask>());
    return true;
}

bool CRecordStateProc::QueueStreamType(const GUID& channel) {
    CScopeLock lock(&m_lock);
    queue(std::make_unique<CSetStreamTypeTask>(channel));
    return true;
}

bool CRecordStateProc::QueuePerrecord(const GUID& channel) {
    CScopeLock lock(&m_lock);
    queue(std::make_unique<CSetPerrecordTask>(channel));
    return true;
}

bool CRecordStateProc::QueueRemoveChannel(const GUID& channel) {
    CScopeLock lock(&m_lock);
    queue(std::make_unique<CRemoveChannelTask>(channel));
    return true;
}

// The lock is held over the whole loop, so the tasks stand together in the queue and one wake
// serves them all.
bool CRecordStateProc::QueuePerrecordAll(const std::list<GUID>& channels) {
    CScopeLock lock(&m_lock);
    for (const GUID& channel : channels) queue(std::make_unique<CSetPerrecordTask>(channel), false);
    (void)m_event.Set();
    return true;
}

uint32_t CRecordStateProc::GetRecordTypes(const GUID& channel) {
    CScopeLock lock(&m_lock);
    auto it = m_recordTypes.find(channel);
    return it == m_recordTypes.end() ? 0 : it->second;
}

bool CRecordStateProc::Start() {
    if (m_hThread) return true;
    (void)CChannelRecordSwitch::Start();
    // Set before the thread is made, since its loop tests the flag first and would end at once on
    // 0.
    m_running = 1;
    (void)m_event.Reset();
    m_hThread = QUILLON_CreateRunOneThread(&CRecordStateProc::threadProc, this, false, kSource, __LINE__,
                                           "Record State Thread");
    if (!m_hThread) m_running = 0;
    return m_hThread != nullptr;
}

// The flag is cleared before the event is set, so the woken thread sees it and leaves its loop.
// Tasks still queued run next, and CloseAll comes last because those tasks may open streams.
void CRecordStateProc::Stop() {
    m_running = 0;
    (void)m_event.Set();
    if (m_hThread) {
        QUILLON_DestroyThread(m_hThread, kSource, __LINE__);
        m_hThread = nullptr;
    }
    RunQueuedTasks();
    CloseAll();
}

void CRecordStateProc::RunQueuedTasks() {
    std::list<std::unique_ptr<CRECStateTaskBase>> local;
    {
        CScopeLock lock(&m_lock);
        // The swap takes all waiting tasks in order and leaves the queue empty. What is added
        // while they run waits for the next call.
        local.swap(m_tasks);
    }
    // Run without the lock: the tasks call the host, the live-stream input
    // and the hub, and new work may be queued meanwhile.
    for (auto& task : local) {
        platform::testhooks::AtGap("record-state task");
        task->Run(this, m_pInput, m_pHub);
    }
}

void CRecordStateProc::threadProc(void* self) {
    auto* proc = static_cast<CRecordStateProc*>(self);
    // Tested only between rounds, so a wake always runs the queue before the thread can end. One
    // wake is enough for several tasks, as a round takes them all.
    while (proc->m_running) {
        (void)proc->m_event.Wait(INFINITE);
        proc->RunQueuedTasks();
    }
}
