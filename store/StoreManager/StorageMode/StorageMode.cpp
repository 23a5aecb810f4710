/*
 * Decides which record types run on which channel by turning the owner's calls into calls on the
 * record states. The modes read channels and started events from the shared channel table and keep
 * no copy, so a start or an added channel picks up events that began earlier. The masked event
 * modes hand matching events straight to the event state, the schedule mode goes through bindings,
 * and the mixed mode also turns continuous recording on and off itself. A stop ends the started
 * events, halts the ticks and then unregisters the states, which end what still runs.
 */
#include "store/StoreManager/StorageMode/StorageMode.h"

#include <list>

// ---------------------------------------------------------------------------
// Event-driven recording

CAutoEventMode::CAutoEventMode(CChannelConfigTable* table, CRecordTypeSwitch* types, uint32_t eventMask,
                               bool ownThread)
    : CStorageModeBase(table), m_dwEventMask(eventMask), m_eventState(types), m_stopwatch(ownThread) {}

// Events already started in the table are replayed with this call's `on`. The result tells only
// whether ticks run, not whether any event was taken up.
bool CAutoEventMode::Start(uint32_t on) {
    (void)m_stopwatch.Register(&m_eventState);
    // Without its thread no post-record time would ever end: reported, but
    // the events still start.
    const bool ticking = m_stopwatch.Start();
    CChannelConfigTable::ChannelMap channels;
    (void)m_pTable->CopyChannels(&channels);
    CChannelConfigTable::AllEventCounts started;
    (void)m_pTable->GetAllStartedEvents(&started);
    for (const auto& channel : started) {
        // The table can name started events for a channel that is not in its channel map; those
        // are not recorded.
        if (channels.count(channel.first) == 0) continue;
        for (const auto& event : channel.second) (void)StartEvent(&channel.first, event.first, on);
    }
    return ticking;
}

// With mask 5, a started type 4 with 10 post-record seconds first gets a countdown of 10 here,
// which the unregistering below cuts short. An event left out of this loop would have no countdown
// to end, and its record type would stay on.
void CAutoEventMode::Stop() {
    CChannelConfigTable::AllEventCounts started;
    (void)m_pTable->GetAllStartedEvents(&started);
    for (const auto& channel : started)
        for (const auto& event : channel.second) (void)StopEvent(&channel.first, event.first);
    m_stopwatch.Stop();
    // Its OnStop ends every post-record countdown at once.
    (void)m_stopwatch.Unregister(&m_eventState);
}

bool CAutoEventMode::AddChannel(const GUID* channel, uint32_t on) {
    CChannelConfigTable::EventCounts started;
    (void)m_pTable->GetStartedEvents(*channel, &started);
    for (const auto& event : started) (void)StartEvent(channel, event.first, on);
    return true;
}

// The table must still hold the channel's started events when this runs, since they are the list
// of what to end.
bool CAutoEventMode::RemoveChannel(const GUID* channel) {
    CChannelConfigTable::EventCounts started;
    (void)m_pTable->GetStartedEvents(*channel, &started);
    // The state is called directly with 0 post-record seconds, because StopEvent would begin a
    // countdown with the table's time. That also bypasses StopEvent's mask test, so it is made
    // here.
    for (const auto& event : started)
        if (event.first & m_dwEventMask) (void)m_eventState.Stop(*channel, event.first, 0);
    // An event stopped shortly before is no longer in the started list but may still be counting
    // down.
    m_eventState.RemoveChannel(*channel);
    return true;
}

// The type is tested bitwise: with mask 5, type 4 passes (4 & 5 = 4) and type 8 is refused (8 & 5
// = 0). The pre-record time is read at each start, so a changed setting counts from the next one.
bool CAutoEventMode::StartEvent(const GUID* channel, uint32_t type, uint32_t on) {
    if ((type & m_dwEventMask) == 0) return false;
    return m_eventState.Start(*channel, type, m_pTable->GetPrerecordTime(*channel), on);
}

bool CAutoEventMode::StopEvent(const GUID* channel, uint32_t type) {
    if ((type & m_dwEventMask) == 0) return false;
    return m_eventState.Stop(*channel, type, m_pTable->GetPostRecordTime(*channel));
}

// ---------------------------------------------------------------------------
// Event-driven plus continuous recording

CAutoIntensiverMode::CAutoIntensiverMode(CChannelConfigTable* table, CRecordTypeSwitch* types, uint32_t eventMask,
                                         bool ownThread)
    : CAutoEventMode(table, types, eventMask, ownThread), m_pTypes(types) {}

bool CAutoIntensiverMode::Start(uint32_t on) {
    const bool ticking = CAutoEventMode::Start(on);
    std::list<GUID> channels;
    (void)m_pTable->GetChannelList(&channels);
    // With 0 pre-record seconds the record begins exactly at `on`. It needs no ticks, so it starts
    // even when the stopwatch thread could not be made.
    for (const GUID& channel : channels) m_pTypes->TypeOn(channel, RECORD_TYPE_CONTINUOUS, 0, on);
    return ticking;
}

void CAutoIntensiverMode::Stop() {
    std::list<GUID> channels;
    (void)m_pTable->GetChannelList(&channels);
    // Only channels still in the table are reached here, so a channel leaving the table must go
    // through RemoveChannel or its continuous type stays on.
    for (const GUID& channel : channels) m_pTypes->TypeOff(channel, RECORD_TYPE_CONTINUOUS);
    CAutoEventMode::Stop();
}

bool CAutoIntensiverMode::AddChannel(const GUID* channel, uint32_t on) {
    (void)CAutoEventMode::AddChannel(channel, on);
    m_pTypes->TypeOn(*channel, RECORD_TYPE_CONTINUOUS, 0, on);
    return true;
}

bool CAutoIntensiverMode::RemoveChannel(const GUID* channel) {
    (void)CAutoEventMode::RemoveChannel(channel);
    m_pTypes->TypeOff(*channel, RECORD_TYPE_CONTINUOUS);
    return true;
}

// ---------------------------------------------------------------------------
// Schedule-driven recording

CManualMode::CManualMode(CChannelConfigTable* table, CRecordTypeSwitch* types, bool ownThread)
    : CStorageModeBase(table), m_scheduleState(types), m_eventScheduleState(types), m_stopwatch(ownThread) {}

// Type 1 waits for no schedule and is started directly; other started events come on through their
// binding. An all-zero record schedule binds nothing.
void CManualMode::startChannel(const GUID& channel, const ChannelConfig& config, uint32_t on) {
    if (m_pTable->IsEventStarted(channel, EVENT_TYPE_IMMEDIATE))
        (void)StartEvent(&channel, EVENT_TYPE_IMMEDIATE, on);
    for (const auto& binding : config.eventSchedules)
        BindEventSchedule(&channel, binding.first, &binding.second, on);
    BindSchedule(&channel, &config.recordSchedule, on);
}

bool CManualMode::Start(uint32_t on) {
    (void)m_stopwatch.Register(&m_scheduleState);
    (void)m_stopwatch.Register(&m_eventScheduleState);
    // Ticks may already arrive while the channels below are being bound; the states' own locks
    // keep the two apart. Without the thread, later schedule changes would go unnoticed.
    const bool ticking = m_stopwatch.Start();
    CChannelConfigTable::ChannelMap channels;
    (void)m_pTable->CopyChannels(&channels);
    for (const auto& channel : channels) startChannel(channel.first, channel.second, on);
    return ticking;
}

// Continuous records are not touched by the event loop; they end when the schedule state is
// unregistered and gets its OnStop.
void CManualMode::Stop() {
    CChannelConfigTable::AllEventCounts started;
    (void)m_pTable->GetAllStartedEvents(&started);
    for (const auto& channel : started)
        for (const auto& event : channel.second) (void)StopEvent(&channel.first, event.first);
    m_stopwatch.Stop();
    (void)m_stopwatch.Unregister(&m_scheduleState);
    (void)m_stopwatch.Unregister(&m_eventScheduleState);
}

bool CManualMode::AddChannel(const GUID* channel, uint32_t on) {
    ChannelConfig config;
    (void)m_pTable->GetChannelConfig(*channel, &config);
    startChannel(*channel, config, on);
    return true;
}

// Needs the channel's config still in the table, as the bindings to undo are read from it.
bool CManualMode::RemoveChannel(const GUID* channel) {
    ChannelConfig config;
    (void)m_pTable->GetChannelConfig(*channel, &config);
    if (m_pTable->IsEventStarted(*channel, EVENT_TYPE_IMMEDIATE)) (void)StopEvent(channel, EVENT_TYPE_IMMEDIATE);
    UnbindSchedule(channel, &config.recordSchedule);
    for (const auto& binding : config.eventSchedules) UnbindEventSchedule(channel, binding.first, &binding.second);
    // This ends leftover post-record countdowns only and leaves bindings alone, which is why each
    // one is unbound above.
    m_eventScheduleState.RemoveChannel(*channel);
    return true;
}

void CManualMode::BindSchedule(const GUID* channel, const GUID* schedule, uint32_t on) {
    (void)m_scheduleState.Bind(*channel, *schedule, on);
}

void CManualMode::UnbindSchedule(const GUID* channel, const GUID* previous) {
    (void)m_scheduleState.Unbind(*channel, *previous);
}

// An event started before it had a binding was refused by StartEvent, so the table's started flag
// is passed along to let it join now.
void CManualMode::BindEventSchedule(const GUID* channel, uint32_t type, const GUID* schedule, uint32_t on) {
    m_eventScheduleState.Bind(*channel, type, *schedule, m_pTable->IsEventStarted(*channel, type), on);
}

void CManualMode::UnbindEventSchedule(const GUID* channel, uint32_t type, const GUID* previous) {
    m_eventScheduleState.Unbind(*channel, type, *previous);
}

bool CManualMode::StartEvent(const GUID* channel, uint32_t type, uint32_t on) {
    return m_eventScheduleState.StartEvent(*channel, type, m_pTable->GetPrerecordTime(*channel), on);
}

bool CManualMode::StopEvent(const GUID* channel, uint32_t type) {
    return m_eventScheduleState.StopEvent(*channel, type, m_pTable->GetPostRecordTime(*channel));
}

// ---------------------------------------------------------------------------

uint32_t StorageModeEventMask(uint32_t modeType) {
    // Each mask is a sum of event type bits: 13 = 1 + 4 + 8 lets types 1, 4 and 8 through, while
    // type 2 gives 2 & 13 = 0. Types 3 and 6, 4 and 7, 5 and 8 share a mask and differ in
    // continuous recording.
    switch (modeType) {
    case 2: return 1;
    case 3:
    case 6: return 5;
    case 4:
    case 7: return 9;
    case 5:
    case 8: return 13;
    default: return 0;
    }
}

CStorageModeBase* CreateStorageMode(uint32_t modeType, CChannelConfigTable* table, CRecordTypeSwitch* types,
                                    bool ownThread) {
    // The caller owns the returned mode and must start it and later stop it before deleting it.
    switch (modeType) {
    case 1: return new CManualMode(table, types, ownThread);
    case 3:
    case 4:
    case 5: return new CAutoEventMode(table, types, StorageModeEventMask(modeType), ownThread);
    case 2:
    case 6:
    case 7:
    case 8: return new CAutoIntensiverMode(table, types, StorageModeEventMask(modeType), ownThread);
    default: return nullptr;
    }
}
