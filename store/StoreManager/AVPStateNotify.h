// The store's one place for the states its host watches: per channel a
// record state word, per record group four on/off states (full, overwriting
// its oldest files, without storage, picture state), per path a repairing
// signal, failures of record files, and the time of the last frame found
// when a record path opens. It keeps the current states, tells every
// registered observer of each change, and replays the current states when an
// observer is added.
//
// One re-entrant lock guards everything, and every observer call and the
// last-frame-time callback run while it is held, on the thread that caused
// the change. The registry is asked for a channel's group or a group's
// channels before the lock is taken, so the hub never holds its lock while
// it waits for another. Nothing calls the hub while holding the path
// manager's lock.
//
// Observers are called in pointer order; an observer may add or remove
// observers (itself included) from inside its call.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/Common/CardWrites.h"
#include "store/Common/GuidOrder.h"
#include "store/StoreManager/ChannelGroupLookup.h"
#include "store/StoreManager/CorvaneStateObserver.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>

class CAVPStateNotify {
public:
    // `registry` (not owned) answers the group questions; null: no channel
    // is bound to any group.
    explicit CAVPStateNotify(CChannelGroupLookup* registry = nullptr);
    // Prints one line per channel stream kind still registered.
    ~CAVPStateNotify();
    CAVPStateNotify(const CAVPStateNotify&) = delete;
    CAVPStateNotify& operator=(const CAVPStateNotify&) = delete;

    // Inserts the observer (at most once), then replays to every observer:
    // the record states, then the full, picture-state, cover and
    // no-storage groups (each with true). True.
    bool AddObserver(CCorvaneStateObserver* observer);
    // Absent: nothing. True.
    bool DelObserver(CCorvaneStateObserver* observer);

    // The channel's record types (0: the channel no longer records); the
    // state bits of its group and streams are added, and every observer
    // hears the new state.
    void SetRecordState(const GUID* channel, uint32_t recordTypes);

    // A write of the file that failed. Every writer of a file tells its
    // own failures (the data writer, a reader's flush, the logs, a close),
    // so one refusal spell of the card would reach the host once per
    // writer and per try: the host hears of a file once per spell, until
    // the file's card has taken a write issued after the last telling
    // (cardwrites::TookSince). A file on no registered path, and the logs
    // (REC_FILE_REF_LOGS, whose writers judge what is news themselves),
    // are told every time.
    void NotifyWriteFail(const RECFileRef* file);
    void NotifyOpenFileFail(const RECFileInfo* file);
    void NotifyBadTrack(const RECFileRef* file);

    // Group states: observers hear only a change. Full and no storage also
    // set or clear their bit on each channel of the group.
    void SetGroupFull(const GUID* group, bool full);
    void SetGroupCover(const GUID* group, bool cover);
    void SetGroupNoStorage(const GUID* group, bool noStorage);
    void SetPictureState(const GUID* group, bool state);
    // On: the channel's no-storage bit is set. Off: it is cleared only when
    // the channel's group has storage.
    void SetChannelNoStorage(const GUID* channel, bool noStorage);
    // Tells the observers; nothing is kept.
    void SetPathRepairing(const GUID* path, bool repairing);
    // The group lost its last path: it leaves the four group sets, and
    // nobody is told.
    void RemoveGroup(const GUID* group);

    // A stream of the kind (1 main, 2 sub, 3 single) delivers frames: a
    // channel's first clears its no-stream bit. The last one to go sets it.
    void AddChannelStream(const GUID* channel, uint32_t kind);
    void DelChannelStream(const GUID* channel, uint32_t kind);

    // Null clears.
    void SetRECLastFrameTimeCB(RECLastFrameTimeCallback callback, void* userData);
    // Calls the callback, when one is set.
    void NotifyRECLastFrameTime(const GUID* path, uint32_t time);

    // The channel's stored state; false when it has none (for tests).
    bool GetRecordState(const GUID& channel, RecordStateMask* state);

private:
    using GroupSet = std::set<GUID, GUIDLess>;
    struct FileRefLess {
        bool operator()(const std::pair<GUID, uint32_t>& a, const std::pair<GUID, uint32_t>& b) const {
            if (GUIDLess()(a.first, b.first)) return true;
            if (GUIDLess()(b.first, a.first)) return false;
            return a.second < b.second;
        }
    };

    // Calls `call` on every observer, in pointer order, under the lock.
    void notifyAll(const std::function<void(CCorvaneStateObserver*)>& call);
    // A set change: true when on inserted or off erased the group.
    static bool change(GroupSet& set, const GUID& group, bool on);
    // A group state: on a change, `slot` to every observer, then (for a
    // state bit other than 0) the bit on each of the group's channels.
    void setGroupState(GroupSet& set, const GUID* group, bool on, RecordStateMask bit,
                       void (CCorvaneStateObserver::*slot)(const GUID*, bool));
    // The rule for one of the three state bits on one channel (under the
    // lock): a channel without a record state is left alone; a set is told
    // when the bit is now the only state bit, a clear when none is left.
    void channelBit(const GUID& channel, RecordStateMask bit, bool on);
    // The group's channels, from the registry (without the lock).
    GroupSet channelsOf(const GUID& group);
    GUID groupOf(const GUID& channel);

    CLock m_lock;
    CChannelGroupLookup* m_pRegistry;
    // The card and its count read as each file's last write failure was
    // told (NotifyWriteFail), by path and index.
    struct ToldFail {
        const cardwrites::Counter* card;
        uint64_t taken;
    };
    std::map<std::pair<GUID, uint32_t>, ToldFail, FileRefLess> m_toldWriteFails;
    std::set<CCorvaneStateObserver*> m_observers;
    std::map<GUID, RecordStateMask, GUIDLess> m_recordStates;
    GroupSet m_fullGroups;
    GroupSet m_coverGroups;
    GroupSet m_noStorageGroups;
    GroupSet m_pictureGroups;
    std::map<GUID, std::set<uint32_t>, GUIDLess> m_channelStreams;
    RECLastFrameTimeCallback m_lastFrameTimeCB;
    void* m_pLastFrameTimeUser;
};
