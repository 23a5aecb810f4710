// What the host configured for live recording: the recording channels with
// their schedules, stream settings and pre- and post-record times, the
// double-stream switch, the storage-mode type, and how many times each event
// type is currently started on each channel. The storage modes and the
// record-state processor read it; it decides which stream setting a channel
// records with.
//
// The started-event counts are kept apart from the channels: an event of a
// channel that is not (yet) in the table is counted too, so that a mode
// started later, or a channel added later, picks it up.
//
// One lock guards everything and is held for the whole of every operation;
// nothing is called from inside it.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>

#pragma pack(push, 1)
// How one live stream of a channel is opened. The host hands it in as it
// stands, so its layout is fixed. The three parameters go to the host's
// live-stream control unchanged; the store gives them no meaning.
struct StreamSetting {
    uint32_t param1;
    uint32_t param3;
    uint8_t param2;
    uint8_t reserved;
    // Not 0: the stream carries audio.
    uint8_t audio;
    // Single-stream mode: not 0 records the main stream, 0 the sub stream.
    // Double-stream mode ignores it.
    uint8_t mainStream;
};
#pragma pack(pop)
static_assert(sizeof(StreamSetting) == 12, "StreamSetting is 12 bytes");

inline bool operator==(const StreamSetting& a, const StreamSetting& b) {
    return a.param1 == b.param1 && a.param3 == b.param3 && a.param2 == b.param2 && a.reserved == b.reserved &&
           a.audio == b.audio && a.mainStream == b.mainStream;
}
inline bool operator!=(const StreamSetting& a, const StreamSetting& b) { return !(a == b); }

// One channel's configuration; a new channel starts all zero.
struct ChannelConfig {
    // All zero: none.
    GUID recordSchedule{};
    // Event type -> schedule; unbinding stores the all-zero GUID and keeps
    // the entry.
    std::map<uint32_t, GUID> eventSchedules;
    StreamSetting autoNormal{};
    StreamSetting autoEvent{};
    StreamSetting manualNormal{};
    StreamSetting manualEvent{};
    StreamSetting max{};
    uint16_t preRecordSeconds = 0;
    uint16_t postRecordSeconds = 0;
};

// The record type of continuous or scheduled recording; event types are
// other bits.
constexpr uint32_t RECORD_TYPE_CONTINUOUS = 2;

class CChannelConfigTable {
public:
    using ChannelMap = std::map<GUID, ChannelConfig, GUIDLess>;
    // (event type, count) in type order.
    using EventCounts = std::list<std::pair<uint32_t, uint32_t>>;
    using AllEventCounts = std::map<GUID, EventCounts, GUIDLess>;

    CChannelConfigTable() = default;
    CChannelConfigTable(const CChannelConfigTable&) = delete;
    CChannelConfigTable& operator=(const CChannelConfigTable&) = delete;

    bool Initial() { return true; }
    bool Start() { return true; }
    // Forgets every channel; the started events, the double-stream switch
    // and the mode type stay.
    void Stop();
    // Forgets every started event.
    void Quit();

    // Inserts, or replaces the whole configuration. True.
    bool SetChannelConfig(const GUID& channel, const ChannelConfig& config);
    // False, `config` untouched, for a channel without an entry.
    bool GetChannelConfig(const GUID& channel, ChannelConfig* config);
    bool HasChannel(const GUID& channel);
    // Forgets the configuration and the channel's started events. True.
    bool RemoveChannel(const GUID& channel);
    // 0 for a channel without an entry.
    uint16_t GetPrerecordTime(const GUID& channel);
    uint16_t GetPostRecordTime(const GUID& channel);
    // Swap in the new schedule and return the previous one; a channel
    // without an entry keeps nothing and gives all zero.
    GUID SetRecordSchedule(const GUID& channel, const GUID& schedule);
    GUID SetEventSchedule(const GUID& channel, uint32_t eventType, const GUID& schedule);

    uint8_t GetDoubleStream();
    uint8_t SetDoubleStream(uint8_t doubleStream);
    uint32_t GetModeType();
    // Any value is stored.
    uint32_t SetModeType(uint32_t modeType);

    bool CopyChannels(ChannelMap* channels);
    // The channels in map order.
    bool GetChannelList(std::list<GUID>* channels);

    // Adds one start and returns the new count (1 for the first).
    int StartEventCount(const GUID& channel, uint32_t eventType);
    // -1 when there is no count; otherwise takes one start away and returns
    // what is left (0: the type, and the channel when it was its last type,
    // leave the map).
    int StopEventCount(const GUID& channel, uint32_t eventType);
    // Empty for a channel without started events. True.
    bool GetStartedEvents(const GUID& channel, EventCounts* events);
    bool GetAllStartedEvents(AllEventCounts* events);
    bool IsEventStarted(const GUID& channel, uint32_t eventType);

    // The setting the channel records with for a set of record types (not
    // 0); false when the mode records no stream for them.
    bool GetStreamSetting(const GUID& channel, uint32_t recordTypes, StreamSetting* setting);
    // The setting of a channel that records nothing yet but keeps a
    // pre-record buffer; false without a pre-record time.
    bool GetPrerecordStreamSetting(const GUID& channel, StreamSetting* setting);

private:
    using TypeCounts = std::map<uint32_t, uint32_t>;

    CLock m_lock;
    ChannelMap m_channels;
    uint8_t m_doubleStream = 0;
    uint32_t m_modeType = 1;
    std::map<GUID, std::unique_ptr<TypeCounts>, GUIDLess> m_startedEvents;
};
