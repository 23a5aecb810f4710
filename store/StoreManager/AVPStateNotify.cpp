/*
 * Turns the state changes that the store reports into observer calls, and remembers enough to
 * rebuild them. A change first asks the registry where a group question arises, then takes the
 * lock, updates the sets and maps, and tells the observers through notifyAll. A channel has a
 * record state word only while it records; group states and streams are kept apart from it, so
 * SetRecordState can put the word together when recording starts. Because observers run under the
 * re-entrant lock and may call back in, values are copied before they are passed on.
 */
#include "store/StoreManager/AVPStateNotify.h"

#include "common/text/guidtext.h"
#include "store/Common/CardWrites.h"

#include <cstdio>

CAVPStateNotify::CAVPStateNotify(CChannelGroupLookup* registry)
    : m_pRegistry(registry), m_lastFrameTimeCB(nullptr), m_pLastFrameTimeUser(nullptr) {}

CAVPStateNotify::~CAVPStateNotify() {
    CScopeLock lock(&m_lock);
    for (const auto& entry : m_channelStreams) {
        char text[kGuidTextSize];
        GUIDToString(&entry.first, text);
        auto state = m_recordStates.find(entry.first);
        // A channel may have streams without recording; its types are then printed as 0.
        const RecordStateMask types = state == m_recordStates.end() ? 0 : state->second;
        for (uint32_t kind : entry.second)
            std::printf("CAVPStateNotify::~CAVPStateNotify ChGUID = %s, RECTStreamType = %d, RECType = 0x%X\n", text,
                        static_cast<int>(kind), types);
    }
}

CAVPStateNotify::GroupSet CAVPStateNotify::channelsOf(const GUID& group) {
    GroupSet channels;
    if (m_pRegistry) m_pRegistry->GetChannelsOfGroup(group, &channels);
    return channels;
}

GUID CAVPStateNotify::groupOf(const GUID& channel) {
    return m_pRegistry ? m_pRegistry->GetGroupOfChannel(channel) : GUID{};
}

void CAVPStateNotify::notifyAll(const std::function<void(CCorvaneStateObserver*)>& call) {
    // Often taken a second time by the same thread, since most state changes already hold it.
    CScopeLock lock(&m_lock);
    // The walk goes on from the observer just called, whatever it added or
    // removed meanwhile.
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        CCorvaneStateObserver* observer = *it;
        call(observer);
        // Searches by pointer value because the call may have erased this observer and made the
        // iterator invalid. With A < B < C, if B removes itself and C, the search ends the walk;
        // an observer added below B is not visited in this round.
        it = m_observers.upper_bound(observer);
    }
}

bool CAVPStateNotify::change(GroupSet& set, const GUID& group, bool on) {
    // False for a repeated set or clear, which is what lets setGroupState stay silent.
    if (on) return set.insert(group).second;
    return set.erase(group) > 0;
}

void CAVPStateNotify::channelBit(const GUID& channel, RecordStateMask bit, bool on) {
    auto found = m_recordStates.find(channel);
    // Nothing is lost for group and stream states: SetRecordState reads them from their own sets
    // when the channel starts recording.
    if (found == m_recordStates.end()) return;
    RecordStateMask& state = found->second;
    bool tell;
    if (on) {
        state |= bit;
        // Only the step from no state bit to this one is news; a repeated
        // set of the same sole bit is told again.
        tell = (state & RECORD_STATE_BITS) == bit;
    } else {
        state &= ~bit;
        // Looks only at what remains. With the full and no-storage bits both set, clearing full
        // changes the stored word silently; clearing no-storage afterwards is told, with the
        // record types alone.
        tell = (state & RECORD_STATE_BITS) == 0;
    }
    if (!tell) return;
    // A copy, since `state` refers into the map and an observer that ends the recording erases
    // that entry. It also gives each observer in the walk the same value.
    const RecordStateMask now = state;
    notifyAll([&](CCorvaneStateObserver* o) { o->OnRecordState(&channel, now); });
}

bool CAVPStateNotify::AddObserver(CCorvaneStateObserver* observer) {
    // Held across the whole replay, so no other thread can slip a change in between the copies and
    // the calls.
    CScopeLock lock(&m_lock);
    // A null pointer is not inserted, yet the replay still runs for the observers already there.
    if (observer) m_observers.insert(observer);
    // Copies: an observer may change the states from inside its call.
    const auto states = m_recordStates;
    const GroupSet full = m_fullGroups, picture = m_pictureGroups, cover = m_coverGroups,
                   noStorage = m_noStorageGroups;
    for (const auto& s : states) notifyAll([&](CCorvaneStateObserver* o) { o->OnRecordState(&s.first, s.second); });
    for (const GUID& g : full) notifyAll([&](CCorvaneStateObserver* o) { o->OnGroupFull(&g, true); });
    for (const GUID& g : picture) notifyAll([&](CCorvaneStateObserver* o) { o->OnPictureState(&g, true); });
    for (const GUID& g : cover) notifyAll([&](CCorvaneStateObserver* o) { o->OnGroupCover(&g, true); });
    for (const GUID& g : noStorage) notifyAll([&](CCorvaneStateObserver* o) { o->OnGroupNoStorage(&g, true); });
    return true;
}

bool CAVPStateNotify::DelObserver(CCorvaneStateObserver* observer) {
    // Observer calls run under this lock, so once this returns to another thread, no call to the
    // removed observer is still running. Inside the observer's own call, that call still has to
    // finish.
    CScopeLock lock(&m_lock);
    m_observers.erase(observer);
    return true;
}

void CAVPStateNotify::SetRecordState(const GUID* channel, uint32_t recordTypes) {
    if (!channel) return;
    // Copied so that the GUID stays valid even if an observer's call changes or frees what the
    // pointer leads to.
    const GUID ch = *channel;
    RecordStateMask state = 0;
    if (recordTypes != 0) {
        const GUID group = groupOf(ch);
        CScopeLock lock(&m_lock);
        // The word is built afresh rather than merged with the old one. For a channel without
        // streams in a full group, it becomes the types plus the full and no-stream bits.
        state = recordTypes;
        if (m_fullGroups.count(group)) state |= RECORD_STATE_GROUP_FULL;
        if (m_noStorageGroups.count(group)) state |= RECORD_STATE_NO_STORAGE;
        if (!m_channelStreams.count(ch)) state |= RECORD_STATE_NO_STREAM;
        m_recordStates[ch] = state;
        notifyAll([&](CCorvaneStateObserver* o) { o->OnRecordState(&ch, state); });
        return;
    }
    CScopeLock lock(&m_lock);
    // Group states and streams stay, ready for the next start. Observers hear 0 even when the
    // channel had no entry.
    m_recordStates.erase(ch);
    notifyAll([&](CCorvaneStateObserver* o) { o->OnRecordState(&ch, 0); });
}

void CAVPStateNotify::NotifyWriteFail(const RECFileRef* file) {
    if (!file) return;
    // Read before the lock: the registry of paths has a lock of its own.
    // The logs judge their own refusals as news once per drop-out and
    // tell a close that gives a word up for good besides: they are told as
    // they come.
    const cardwrites::Counter* card =
        file->dwIndex == REC_FILE_REF_LOGS ? nullptr : cardwrites::CounterOnPath(file->PathGUID);
    if (card) {
        const uint64_t taken = cardwrites::Read(card);
        CScopeLock lock(&m_lock);
        // A path registered again may stand on another device, whose
        // count is no measure of the one read before.
        auto told = m_toldWriteFails.emplace(std::make_pair(file->PathGUID, file->dwIndex), ToldFail{card, taken});
        // The first failure of a file inserts its entry and is told; emplace leaves an existing
        // entry untouched for the comparison below.
        if (!told.second) {
            // A silent failure does not refresh the stored count, so the measure stays the last
            // telling and not the last failure. Once the card has taken a later write, the next
            // failure replaces the entry and is told.
            if (told.first->second.card == card && !cardwrites::TookSince(taken, told.first->second.taken)) return;
            told.first->second = ToldFail{card, taken};
        }
    }
    // The lock of the block above has been released here, and notifyAll takes it again. Failures
    // without a counter come straight to this call.
    notifyAll([&](CCorvaneStateObserver* o) { o->OnWriteFail(file); });
}

// The pointer is passed on as it is and nothing is remembered, so each failure is told;
// NotifyBadTrack works the same way.
void CAVPStateNotify::NotifyOpenFileFail(const RECFileInfo* file) {
    notifyAll([&](CCorvaneStateObserver* o) { o->OnOpenFileFail(file); });
}

void CAVPStateNotify::NotifyBadTrack(const RECFileRef* file) {
    notifyAll([&](CCorvaneStateObserver* o) { o->OnBadTrack(file); });
}

void CAVPStateNotify::setGroupState(GroupSet& set, const GUID* group, bool on, RecordStateMask bit,
                                    void (CCorvaneStateObserver::*slot)(const GUID*, bool)) {
    if (!group) return;
    const GUID g = *group;
    // A state with bit 0 has no effect on channel words, so the registry is not asked.
    const GroupSet channels = bit ? channelsOf(g) : GroupSet();
    CScopeLock lock(&m_lock);
    // A repeated state ends here, before any observer or channel word is touched.
    if (!change(set, g, on)) return;
    // The group call comes first: observers hear that a group is full before they hear the new
    // words of its channels.
    notifyAll([&](CCorvaneStateObserver* o) { (o->*slot)(&g, on); });
    for (const GUID& channel : channels) channelBit(channel, bit, on);
}

void CAVPStateNotify::SetGroupFull(const GUID* group, bool full) {
    setGroupState(m_fullGroups, group, full, RECORD_STATE_GROUP_FULL, &CCorvaneStateObserver::OnGroupFull);
}

void CAVPStateNotify::SetGroupCover(const GUID* group, bool cover) {
    setGroupState(m_coverGroups, group, cover, 0, &CCorvaneStateObserver::OnGroupCover);
}

void CAVPStateNotify::SetGroupNoStorage(const GUID* group, bool noStorage) {
    setGroupState(m_noStorageGroups, group, noStorage, RECORD_STATE_NO_STORAGE,
                  &CCorvaneStateObserver::OnGroupNoStorage);
}

void CAVPStateNotify::SetPictureState(const GUID* group, bool state) {
    setGroupState(m_pictureGroups, group, state, 0, &CCorvaneStateObserver::OnPictureState);
}

void CAVPStateNotify::SetChannelNoStorage(const GUID* channel, bool noStorage) {
    if (!channel) return;
    const GUID ch = *channel;
    // Only a clear depends on the group; a set applies whatever the group's state is.
    const GUID group = noStorage ? GUID{} : groupOf(ch);
    CScopeLock lock(&m_lock);
    // Group and channel share one bit, so clearing it now would hide that the whole group is still
    // without storage.
    if (!noStorage && m_noStorageGroups.count(group)) return;
    channelBit(ch, RECORD_STATE_NO_STORAGE, noStorage);
}

void CAVPStateNotify::SetPathRepairing(const GUID* path, bool repairing) {
    notifyAll([&](CCorvaneStateObserver* o) { o->OnPathRepairing(path, repairing); });
}

void CAVPStateNotify::RemoveGroup(const GUID* group) {
    if (!group) return;
    CScopeLock lock(&m_lock);
    // Erased directly, not through setGroupState, which would call the observers. Channel words
    // are left alone; the next SetRecordState no longer adds this group's bits.
    m_fullGroups.erase(*group);
    m_coverGroups.erase(*group);
    m_noStorageGroups.erase(*group);
    m_pictureGroups.erase(*group);
}

void CAVPStateNotify::AddChannelStream(const GUID* channel, uint32_t kind) {
    if (!channel) return;
    const GUID ch = *channel;
    CScopeLock lock(&m_lock);
    auto found = m_channelStreams.find(ch);
    if (found == m_channelStreams.end()) {
        // The entry exists before the observers are called, so a SetRecordState made from inside
        // such a call does not add the no-stream bit again.
        found = m_channelStreams.emplace(ch, std::set<uint32_t>()).first;
        channelBit(ch, RECORD_STATE_NO_STREAM, false);
    }
    // Kinds form a set, not a count: adding kind 1 twice is undone by a single DelChannelStream.
    found->second.insert(kind);
}

void CAVPStateNotify::DelChannelStream(const GUID* channel, uint32_t kind) {
    if (!channel) return;
    const GUID ch = *channel;
    CScopeLock lock(&m_lock);
    auto found = m_channelStreams.find(ch);
    if (found == m_channelStreams.end()) return;
    found->second.erase(kind);
    // With kinds 1 and 2 present, removing 2 ends here in silence; removing 1 as well goes on. An
    // empty set must not stay behind, because SetRecordState tests only whether the channel has an
    // entry.
    if (!found->second.empty()) return;
    // Erased before the telling, so a nested SetRecordState already finds the channel without a
    // stream.
    m_channelStreams.erase(found);
    channelBit(ch, RECORD_STATE_NO_STREAM, true);
}

void CAVPStateNotify::SetRECLastFrameTimeCB(RECLastFrameTimeCallback callback, void* userData) {
    // Callback and user data change together under the lock, so NotifyRECLastFrameTime cannot pair
    // a new callback with old data.
    CScopeLock lock(&m_lock);
    m_lastFrameTimeCB = callback;
    m_pLastFrameTimeUser = userData;
}

void CAVPStateNotify::NotifyRECLastFrameTime(const GUID* path, uint32_t time) {
    CScopeLock lock(&m_lock);
    if (m_lastFrameTimeCB) m_lastFrameTimeCB(path, time, m_pLastFrameTimeUser);
}

bool CAVPStateNotify::GetRecordState(const GUID& channel, RecordStateMask* state) {
    CScopeLock lock(&m_lock);
    auto found = m_recordStates.find(channel);
    if (found == m_recordStates.end()) return false;
    // A null `state` merely asks whether the channel has a word; when it has none, the output is
    // not written.
    if (state) *state = found->second;
    return true;
}
