/*
 * Keeps the channels' configurations, the counts of started events and two global settings behind
 * one lock, and picks from them the stream a recording uses. Configurations and counts live in
 * separate maps: an event can be counted for a channel that has no configuration, and each map is
 * cleared on its own. Getters copy values out under the lock, so callers work on a snapshot that
 * later changes do not touch. The mode type decides which of a channel's stream settings applies.
 */
#include "store/StoreManager/ChannelConfigTable.h"

// Only the configurations go here. The start counts stay until Quit, so a StopEventCount after
// this still finds its event.
void CChannelConfigTable::Stop() {
    CScopeLock lock(&m_lock);
    m_channels.clear();
}

void CChannelConfigTable::Quit() {
    CScopeLock lock(&m_lock);
    m_startedEvents.clear();
}

bool CChannelConfigTable::SetChannelConfig(const GUID& channel, const ChannelConfig& config) {
    CScopeLock lock(&m_lock);
    m_channels[channel] = config;
    return true;
}

bool CChannelConfigTable::GetChannelConfig(const GUID& channel, ChannelConfig* config) {
    CScopeLock lock(&m_lock);
    auto it = m_channels.find(channel);
    if (it == m_channels.end()) return false;
    *config = it->second;
    return true;
}

bool CChannelConfigTable::HasChannel(const GUID& channel) {
    CScopeLock lock(&m_lock);
    return m_channels.count(channel) != 0;
}

// Clears the channel from both maps and returns true for an unknown channel as well.
bool CChannelConfigTable::RemoveChannel(const GUID& channel) {
    CScopeLock lock(&m_lock);
    m_channels.erase(channel);
    m_startedEvents.erase(channel);
    return true;
}

uint16_t CChannelConfigTable::GetPrerecordTime(const GUID& channel) {
    CScopeLock lock(&m_lock);
    auto it = m_channels.find(channel);
    return it == m_channels.end() ? 0 : it->second.preRecordSeconds;
}

uint16_t CChannelConfigTable::GetPostRecordTime(const GUID& channel) {
    CScopeLock lock(&m_lock);
    auto it = m_channels.find(channel);
    return it == m_channels.end() ? 0 : it->second.postRecordSeconds;
}

// Swaps the schedule and returns the old one. For an unknown channel nothing is stored, no entry
// is created and a zero GUID comes back.
GUID CChannelConfigTable::SetRecordSchedule(const GUID& channel, const GUID& schedule) {
    CScopeLock lock(&m_lock);
    auto it = m_channels.find(channel);
    if (it == m_channels.end()) return GUID{};
    GUID previous = it->second.recordSchedule;
    it->second.recordSchedule = schedule;
    return previous;
}

GUID CChannelConfigTable::SetEventSchedule(const GUID& channel, uint32_t eventType, const GUID& schedule) {
    CScopeLock lock(&m_lock);
    auto it = m_channels.find(channel);
    if (it == m_channels.end()) return GUID{};
    GUID& slot = it->second.eventSchedules[eventType];
    GUID previous = slot;
    slot = schedule;
    return previous;
}

uint8_t CChannelConfigTable::GetDoubleStream() {
    CScopeLock lock(&m_lock);
    return m_doubleStream;
}

uint8_t CChannelConfigTable::SetDoubleStream(uint8_t doubleStream) {
    CScopeLock lock(&m_lock);
    m_doubleStream = doubleStream;
    return m_doubleStream;
}

uint32_t CChannelConfigTable::GetModeType() {
    CScopeLock lock(&m_lock);
    return m_modeType;
}

uint32_t CChannelConfigTable::SetModeType(uint32_t modeType) {
    CScopeLock lock(&m_lock);
    m_modeType = modeType;
    return m_modeType;
}

bool CChannelConfigTable::CopyChannels(ChannelMap* channels) {
    CScopeLock lock(&m_lock);
    *channels = m_channels;
    return true;
}

bool CChannelConfigTable::GetChannelList(std::list<GUID>* channels) {
    CScopeLock lock(&m_lock);
    channels->clear();
    for (const auto& entry : m_channels) channels->push_back(entry.first);
    return true;
}

// Starts nest: the first returns 1, a second of the same type returns 2, and each needs its own
// stop.
int CChannelConfigTable::StartEventCount(const GUID& channel, uint32_t eventType) {
    CScopeLock lock(&m_lock);
    std::unique_ptr<TypeCounts>& counts = m_startedEvents[channel];
    if (!counts) counts = std::make_unique<TypeCounts>();
    return static_cast<int>(++(*counts)[eventType]);
}

// Returns the starts still open, or -1 when the event was not started. After two starts, three
// stops return 1, 0 and -1.
int CChannelConfigTable::StopEventCount(const GUID& channel, uint32_t eventType) {
    CScopeLock lock(&m_lock);
    auto channelIt = m_startedEvents.find(channel);
    if (channelIt == m_startedEvents.end()) return -1;
    TypeCounts& counts = *channelIt->second;
    auto typeIt = counts.find(eventType);
    if (typeIt == counts.end()) return -1;
    if (typeIt->second > 1) return static_cast<int>(--typeIt->second);
    counts.erase(typeIt);
    // A channel without started events keeps no entry, so GetAllStartedEvents lists only channels
    // that have some. The counts reference dies with this erase and must not be used after it.
    if (counts.empty()) m_startedEvents.erase(channelIt);
    return 0;
}

// A channel with no started events gives an empty list and still true.
bool CChannelConfigTable::GetStartedEvents(const GUID& channel, EventCounts* events) {
    CScopeLock lock(&m_lock);
    events->clear();
    auto it = m_startedEvents.find(channel);
    if (it == m_startedEvents.end()) return true;
    for (const auto& count : *it->second) events->push_back(count);
    return true;
}

bool CChannelConfigTable::GetAllStartedEvents(AllEventCounts* events) {
    CScopeLock lock(&m_lock);
    events->clear();
    for (const auto& channel : m_startedEvents) {
        EventCounts& list = (*events)[channel.first];
        for (const auto& count : *channel.second) list.push_back(count);
    }
    return true;
}

bool CChannelConfigTable::IsEventStarted(const GUID& channel, uint32_t eventType) {
    CScopeLock lock(&m_lock);
    auto it = m_startedEvents.find(channel);
    if (it == m_startedEvents.end()) return false;
    auto type = it->second->find(eventType);
    return type != it->second->end() && type->second >= 1;
}

// False leaves the output untouched; it is returned for an unknown channel, for no record types
// and where the mode has no stream for them.
bool CChannelConfigTable::GetStreamSetting(const GUID& channel, uint32_t recordTypes, StreamSetting* setting) {
    CScopeLock lock(&m_lock);
    auto it = m_channels.find(channel);
    if (it == m_channels.end() || recordTypes == 0) return false;
    const ChannelConfig& config = it->second;
    // Continuous or scheduled recording alone records the normal stream;
    // any event among the types records the event stream.
    const bool continuousOnly = recordTypes == RECORD_TYPE_CONTINUOUS;
    const StreamSetting* chosen = nullptr;
    // Mode 2 uses one setting for all types. Modes 3 to 5 have no stream for continuous recording
    // alone, while 6 to 8 give it autoNormal; with an event added, 3 to 8 all use autoEvent.
    switch (m_modeType) {
    case 1: chosen = continuousOnly ? &config.manualNormal : &config.manualEvent; break;
    case 2: chosen = &config.max; break;
    case 3:
    case 4:
    case 5: chosen = continuousOnly ? nullptr : &config.autoEvent; break;
    case 6:
    case 7:
    case 8: chosen = continuousOnly ? &config.autoNormal : &config.autoEvent; break;
    default: break;
    }
    if (!chosen) return false;
    *setting = *chosen;
    return true;
}

// Buffering ahead serves events, so this picks the same event setting as GetStreamSetting in modes
// 1 and 3 to 8. It returns false for a pre-record time of 0 and in the other modes, 2 included.
bool CChannelConfigTable::GetPrerecordStreamSetting(const GUID& channel, StreamSetting* setting) {
    CScopeLock lock(&m_lock);
    auto it = m_channels.find(channel);
    if (it == m_channels.end() || it->second.preRecordSeconds == 0) return false;
    if (m_modeType == 1) {
        *setting = it->second.manualEvent;
        return true;
    }
    if (m_modeType >= 3 && m_modeType <= 8) {
        *setting = it->second.autoEvent;
        return true;
    }
    return false;
}
