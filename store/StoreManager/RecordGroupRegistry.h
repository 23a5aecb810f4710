// Which channel records into which record group, and the two time logs of
// every storage path of a group kept in step with what is written there:
// the record log (one item per channel and stretch of stored stream data)
// and the detail log (one item per channel, record type and stretch during
// which that record type was on).
//
// The registry hears of streams starting and stopping from the live-stream
// input, of record types starting and stopping from the storage modes and
// record states, and of record files opened, closed or missing from the
// groups' read/write controls. An item can only be opened on a path that
// has a record file of the matching stream kind open, so what cannot be
// placed yet waits in a pending list until such a file opens; while no file
// can be had, the pending starts move on with the dropped data, so that no
// time without stored data is logged as recorded.
//
// It also answers the state hub's questions (a channel's group, a group's
// channels): a channel's group is the first group, in GUID order, whose
// channel set holds it.
//
// A stream's record-log item lists only the seconds its frames were written
// in: a stream that keeps a pre-record buffer has none while it only
// buffers, and one from the first frame of its buffer written when a
// recording begins until its last frame written.
//
// An item holds the seconds from its start to its end, both included, one
// of a single second s is [s, s] (docs/card-format.md): a stream's
// record-log item ends in the second of its last frame written (at the stop
// when that is not known), a stretch cut by a file's close in the second of
// the channel's own last frame in that file (a channel with none there
// goes on from where its stretch began: on a slow card one channel's frames
// wait longer than another's and land in a later file, older than the
// closed file's end), a record type's item in the second the type went
// off. A record type's item that a file's close ends goes on in the next
// item from the earliest of the file's end and its channel's open
// stretches, or from where it began while the channel has none (nothing of
// it handed on since the type came on). A search lists a record type over
// every second its items share with the record log's, the second where one
// ends and the other begins too.
//
// A log item's end goes to the card only after the data it covers did: an
// item closed by a stream's stop or a record type's stop is closed only
// once the data writer (set by the live-stream input) has written and
// flushed everything the channel's streams had handed in; when that fails
// (the card out: the stop returns at once, its data waiting in memory) the
// item stays open on the card, and its end is kept: the group's writer
// thread runs the data writer again (SettleHeldData) and writes the end
// once it wrote everything, so that no item stays open over later
// recordings. A file that cannot be closed so stays in the writing state
// for the next opening's repair, which closes only items it finds open on
// the card: the ends still wait for their data, which goes to later files.
// (Items that end with a record file are closed after the file's head and
// indexes are on the card, see CReadWriteControl: the control hands every
// close over as owed, and once the head landed OwedCloseLanded writes the
// ends; those the card refuses stay held, and the control owes the close
// until they land, or gives it up, OwedCloseGivenUp writing them then.)
//
// Locks: one re-entrant lock taken by every operation; the path manager's
// log calls are made under it (the registry's lock before the path
// manager's). The data writer is called before the lock is taken (the
// live-stream input's and the controls' locks come before it); the
// registry calls nothing else.
//
// A log write that fails is reported through the diagnostic output (the
// path manager tells the host) and makes the operation's result false; the
// registry's own lists change as if it had succeeded, since the data it
// describes is on the card or lost either way. An item whose close finds
// it missing (its add failed, the card out) is added closed. An item's end
// the card refuses (at a stop, a channel's unbinding or a file's close) is
// held for the close of the file its data went into, which is owed until
// the end lands (see CReadWriteControl::CloseFile): the card comes to list
// what the file holds, or the file stays being written for the repair. A
// held end whose stretch a trim of the logs took out meanwhile (its file
// taken over, the oldest on a full card) lists only what the trim left.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/Common/GuidOrder.h"
#include "store/Common/StoreClock.h"
#include "store/EventManager/LogItems.h"
#include "store/StoreManager/ChannelGroupLookup.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>

class CPathManager;

class CRecordGroupRegistry : public CChannelGroupLookup {
public:
    // `pathManager` (not owned) writes the logs; it outlives the registry.
    explicit CRecordGroupRegistry(CPathManager* pathManager);
    ~CRecordGroupRegistry() override;
    CRecordGroupRegistry(const CRecordGroupRegistry&) = delete;
    CRecordGroupRegistry& operator=(const CRecordGroupRegistry&) = delete;

    // Bindings.
    bool Bind(const GUID& group, const GUID& channel);
    bool Unbind(const GUID& group, const GUID& channel);
    // The channel's record starts, streams and pending items go; the
    // binding stays.
    bool RemoveChannel(const GUID& channel);
    GUID GetGroupOfChannel(const GUID& channel) override;
    bool GetChannelsOfGroup(const GUID& group, std::set<GUID, GUIDLess>* channels) override;
    // Forgets every binding and group; record starts, streams and pending
    // items stay.
    bool Clear();

    // Writes and flushes what the channel's streams handed in; true when
    // all of it reached the card. `ending`: asked for an end now (of a
    // record type of the channel, or of the channel), which also takes the
    // frames held for a start not switched yet; false when asked again for
    // the data of earlier ends only. Without one, nothing is held back.
    using DataWriter = std::function<bool(const GUID& channel, bool ending)>;
    void SetDataWriter(DataWriter writer);
    // The second of the channel's latest frame that reached the card or
    // still waits in the data writer to reach it (0: none). A record type's
    // stop, and a stream's stop whose data did not all reach the card, ask
    // it (without the lock): an item that began after that second holds
    // nothing the card will ever have (the input dropped its frames) and is
    // not listed. Without one, every such item is kept.
    using DataKept = std::function<uint32_t(const GUID& channel)>;
    void SetDataKept(DataKept query);
    // The second the earliest of a channel's streams began whose start the
    // input has seen but not told yet (kNoPendingStream: none): a record
    // type reaches back over its buffer too. Asked under the registry's
    // lock, so the answer takes no lock that is held while the registry is
    // called.
    static constexpr uint32_t kNoPendingStream = 0xFFFFFFFFu;
    using PendingStreams = std::function<uint32_t(const GUID& channel)>;
    void SetPendingStreams(PendingStreams query);

    // Record types: on from `on` (the second the type came on, which the
    // caller reads before it waits for anything: log writes may hold the
    // lock for seconds) minus the pre-record time, but not from before the
    // channel's running streams began: their buffers hold nothing older (a
    // stream opened, or the store started, less than the pre-record time
    // ago). Without a running stream, from `on`: no buffer holds anything
    // of the record.
    bool StartRecord(const GUID& channel, uint32_t recordType, uint16_t preRecordSeconds,
                     uint32_t on = StoreNowSeconds());
    // False when that record type was not on. The end is written after the
    // data writer's run; when that failed, the item stays open until the
    // data is on the card (SettleHeldData). It goes when no frame of the
    // channel since it began reached the card or waits to (DataKept), also
    // when the data writer's run went in.
    bool StopRecord(const GUID& channel, uint32_t recordType);

    // Streams that deliver frames (kind 1 main, 2 sub, 3 single). A stream
    // that only buffers (`writing` false: a pre-record buffer) has no item
    // in the record log: none of its seconds holds a frame on the card yet.
    // Its item opens with StreamWriting, at the second of the first frame
    // handed on to be written, and after StreamBuffering it goes on only
    // while frames handed on before are still to be written: a file's close
    // or a dropped block that leaves nothing of the stream to come ends it,
    // so that no item is listed over seconds that hold none of its frames.
    // `order`: the note's place among the notes about the stream, counted
    // up where the stream's state changed, under the caller's lock (0: not
    // ordered, always heard). A note told once that lock was let go may
    // come after a newer one; one older than the last heard of the stream
    // changes nothing: a buffering note overtaken by a switch to recording
    // would otherwise end the recording's item at the next file's close.
    bool StreamStarted(const GUID& channel, uint32_t kind, uint32_t time, bool writing = true, uint64_t order = 0);
    // False when the channel has no stream of the kind.
    bool StreamWriting(const GUID& channel, uint32_t kind, uint32_t time, uint64_t order = 0);
    // `lastData`: the second of the stream's last frame handed on to be
    // written (0 or kNothingWritten: none).
    bool StreamBuffering(const GUID& channel, uint32_t kind, uint32_t lastData, uint64_t order = 0);
    // False when the channel has no stream of the kind. The caller has
    // written and flushed the stream's data first: `dataWritten` false
    // (that failed) leaves the item open on the card until the data is on
    // the card (SettleHeldData), or takes it out when none of its frames
    // reached the card or waits to (DataKept).
    // `lastData`: the second of the stream's last frame written (0 not
    // known: the item ends at `time`), where its item ends (see streamEnd);
    // kNothingWritten when none of its frames went to be written (it only
    // buffered, or its frames were dropped): its item lists no frame and
    // goes.
    static constexpr uint32_t kNothingWritten = 0xFFFFFFFFu;
    bool StreamStopped(const GUID& channel, uint32_t kind, uint32_t time, bool dataWritten = true,
                       uint32_t lastData = 0);

    // Record files of the group.
    bool FileOpened(const GUID& group, const RECFileInfo& record, uint32_t kind);
    // `endTime`: the second of the file's latest video. `channelEnds`: each
    // channel's latest video in the file (a channel not named has none
    // there); null: every channel's data ends at `endTime`. A stream's
    // stretch ends in the second of its own last frame in the file and
    // goes on from there; one with nothing in the file goes on, open, from
    // where it began: its frames wait longer for the card than another's
    // (a slow card) and go into a later file, older than this one's end.
    // `owed`: the control owes the file's close (its head may not be on
    // the card yet): the registry moves on as after a close, but the ends
    // of the items the close ends (and those held for the file) wait for
    // OwedCloseLanded, so that no item's end is on the card before the head
    // and indexes of the file that holds its data.
    using ChannelEnds = std::map<GUID, uint32_t, GUIDLess>;
    bool FileClosed(const GUID& group, const RECFileInfo& record, uint32_t kind, uint32_t endTime,
                    const ChannelEnds* channelEnds = nullptr, bool owed = false);
    // The owed close of file `index` of the path has its head and indexes
    // on the card: the ends that waited for it are written (one the card
    // refuses waits for the close's next try), then every log of the path
    // writes what it still owes. False when a write failed (the file's
    // table entry must not say closed yet: the control tries the whole
    // close again).
    bool OwedCloseLanded(const GUID& group, const GUID& path, uint32_t index);
    // The owed close (of a file of `kind`) was given up: the file stays
    // being written, and the ends that waited for it alone are written now
    // (the next opening's repair closes only items open on the card; one
    // the card refuses waits for the kind's next close).
    void OwedCloseGivenUp(const GUID& group, const GUID& path, uint32_t index, uint32_t kind);
    // Whether the end of a stop may wait for its data (asked without the
    // lock, as often as a writer's thread runs).
    bool DataWaiting() const { return m_dataWaiting.load(); }
    // How many stops' ends wait for their data (the store's stop waits for
    // them).
    uint32_t EndsWaitingForData();
    // The ends of the group's stops whose data did not reach the card at
    // the stop (the card out) are written once the data writer has
    // written it all now (so that an item on the card never claims data
    // still in memory); false when an end's write failed. An item none
    // of whose frames reached the card in the end (DataKept: what the stop
    // counted on was dropped since) goes instead. Called by the group's
    // writer thread, without the lock.
    bool SettleHeldData(const GUID& group);
    // A block of the kind had to be dropped (no file): the starts move to
    // `time`.
    bool NoFile(const GUID& group, uint32_t kind, uint32_t time);

private:
    using GuidSet = std::set<GUID, GUIDLess>;
    using Kinds = std::set<uint32_t>;

    struct GroupEntry {
        // Path -> the stream kinds with a record file open there.
        std::map<GUID, Kinds, GUIDLess> paths;
        GuidSet channels;
    };
    struct PendingDetailLog {
        Kinds kinds;  // the kinds on whose paths the item has been placed
        DetailLogItem item;
        // The end of a stopped record type's item whose data still waits
        // for the card (0: none): placed open, it ends once that data is on
        // the card (its stop's place among the data waits, heldSeq), as a
        // stopped stream's pending item does.
        uint32_t heldEnd = 0;
        uint64_t heldSeq = 0;
    };
    struct PendingRecordLog {
        uint32_t kind;
        RecordLogItem item;
        // The end of a stopped stream's item whose data still waits for a
        // file (0: none): placed open, it ends once that data is on the
        // card (its stop's place among the data waits, heldSeq).
        uint32_t heldEnd = 0;
        uint64_t heldSeq = 0;
    };
    // An item's end that waits for the files of `kinds` on its path to
    // close with their data declared on the card, and for the owed closes
    // of the files `owed` (indices on the path) to land.
    struct HeldEnd {
        GUID group;
        GUID path;
        Kinds kinds;
        // The log items are packed (alignment 1) but hand out their channel
        // GUID by reference: they sit on GUID alignment here.
        alignas(GUID) RecordLogItem record;
        alignas(GUID) DetailLogItem details;
        bool detail;
        std::set<uint32_t> owed;
        // Not 0: the end of a stop whose data did not reach the card (the
        // card out), in the order of such stops; it waits for that data
        // (SettleHeldData) rather than for the close of the files of
        // `kinds`, and for the owed closes of those files.
        uint64_t seq = 0;
        // The trims of its path's logs when it was held, or when its data
        // landed (CPathManager::LogTrims): those after it may have taken
        // its seconds out (a file taken over), which it must not list again.
        uint64_t trims = 0;
        // The owed closes (indices on the path) of files that hold frames
        // of a stop's item whose end waits for its data (seq): each
        // declares its file closed only once the item is on the card, open
        // while its end waits (its add may have been refused, the card out
        // as its stretch began), so that a power loss after that close
        // leaves no frame of the file unlisted (the opening repairs only
        // files left being written).
        std::set<uint32_t> framesIn;
    };
    struct StreamStart {
        uint32_t kind;
        uint32_t start;  // of its stretch in the file it goes to
        uint32_t begun;  // the second of the stream's first frame
        bool writing;    // its frames go to be written
        bool logged;     // its item is open (on a path or pending)
        // While not writing: the second of the last frame handed on to be
        // written (0: none).
        uint32_t lastData;
        uint64_t order;  // of the last note heard (0: none ordered)
    };
    using RecordKey = std::pair<GUID, uint32_t>;
    struct RecordKeyLess {
        bool operator()(const RecordKey& a, const RecordKey& b) const {
            if (GUIDLess()(a.first, b.first)) return true;
            if (GUIDLess()(b.first, a.first)) return false;
            return a.second < b.second;
        }
    };

    // Placed on the paths of a single-stream file, or of both kinds.
    static bool isComplete(const Kinds& kinds);
    // The channel's group entry (null: none), and its GUID.
    GroupEntry* groupOf(const GUID& channel, GUID* group);
    GroupEntry* findGroup(const GUID& group);
    // The first path of the group with a file of the kind open.
    static const GUID* pathWithKind(GroupEntry* entry, uint32_t kind);

    // The end of a stream's record-log item that began at `start` and stops
    // at `stop`: the second of its last frame written (`lastData`, 0 not
    // known: the stop's), not before its start.
    static uint32_t streamEnd(uint32_t start, uint32_t stop, uint32_t lastData);
    // True for a note older than the last one heard of the stream (it
    // changes nothing); otherwise the note is the last heard.
    static bool staleNote(StreamStart* s, uint64_t order);
    // Opens the stream's record-log item at `time`: on the first path of
    // the group with a file of its kind open, or pending.
    bool openStreamItem(const GUID& channel, StreamStart* s, uint32_t time);
    // Where a stream's item ends when it stops, or its file closes, at
    // `time`: a stream that went back to buffering ends as if it had
    // stopped with its last frame handed on to be written.
    static uint32_t stopOf(const StreamStart& s, uint32_t time) {
        return s.writing || s.lastData == 0 ? time : std::min(time, s.lastData);
    }
    // A stream that buffers has nothing still to be written after the
    // second `time`: its item goes on no further.
    static bool nothingAfter(const StreamStart& s, uint32_t time) { return !s.writing && s.lastData <= time; }
    // The earliest second a logged stream of the channel goes on from (its
    // open stretch's start); kNoStretch: none.
    static constexpr uint32_t kNoStretch = 0xFFFFFFFFu;
    uint32_t goesOnFrom(const GUID& channel) const;
    // The record-log items of the channel's streams on the group's paths
    // end at `end`.
    bool closeStreamItems(const GUID& group, GroupEntry* entry, const GUID& channel, uint32_t end);
    // A pending record-log item placed on the path; one with a held end
    // waits for the close of the file of its kind there.
    bool placeRecordLog(const GUID& group, const GUID& path, const PendingRecordLog& pending);
    // A pending detail-log item placed on the path, whose files of `kinds`
    // are open; one with a held end is placed open and waits for its data.
    bool placeDetailLog(const GUID& group, const GUID& path, const Kinds& kinds, const PendingDetailLog& pending);
    // The path manager's log calls; a failure is reported and false.
    bool addRecordLog(const GUID& group, const GUID& path, const RecordLogItem& item);
    // Closes the stretch's item, adding it closed when it is not there;
    // only once the data it covers is on the card. True when the card
    // lists the stretch so (an item that holds nothing: out of the log).
    bool closeRecordLog(const GUID& group, const GUID& path, const RecordLogItem& item);
    bool addDetailLog(const GUID& group, const GUID& path, const DetailLogItem& item);
    bool updateDetailLog(const GUID& group, const GUID& path, const DetailLogItem& item);
    // An item's end the card refused (out for a moment) waits for the
    // close of the path's files of `kinds`, which writes it again and is
    // made whole only once it landed (the control owes the close until
    // then): held as a stop's end whose data did not all reach the card.
    void holdEnd(const GUID& group, const GUID& path, const Kinds& kinds, const RecordLogItem* record,
                 const DetailLogItem* detail);
    // updateDetailLog, or the end held when the card refused it; false
    // then.
    bool endDetailOrHold(const GUID& group, const GUID& path, const Kinds& kinds, const DetailLogItem& item);
    // At a file's close, after its log changes: every log of the path
    // writes the bitmap words it still owes (a log the close did not touch
    // may owe one); false when one is still owed, and the file is then
    // left for the repair.
    bool settleLogs(const GUID& group, const GUID& path);

    // A file of the kind on the path closed, its close declared on the card
    // or left for the repair (a file given up, in the writing state): the
    // held ends that waited for it alone are written (one the card refuses
    // waits for the kind's next close). After a give-up too: their
    // stretches lie in files closed before, and the repair closes only
    // items open on the card. An end still waiting for its data waits on.
    // A close owed (`owedIndex`) keeps them, waiting for that file's close
    // to land.
    // `channelEnds` and `endTime` (as FileClosed has them) say which held
    // ends' items the owed close's file holds frames of.
    static constexpr uint32_t kNotOwed = 0xFFFFFFFFu;
    bool writeHeldEnds(const GUID& group, const GUID& path, uint32_t kind, uint32_t owedIndex = kNotOwed,
                       const ChannelEnds* channelEnds = nullptr, uint32_t endTime = 0);
    // The held end's item is on the card (open, when it is not there yet):
    // a file that holds its frames may be declared closed before its end
    // lands. False when the card refused the add.
    bool listHeldItem(const HeldEnd& held);
    // Writes the held end, whose waits are over; of a stretch the logs'
    // trims since took seconds of (a file taken over: its data written
    // over), only what is left: from the trim's bound, or nothing, its
    // open item taken out.
    bool writeHeldEnd(const HeldEnd& held);
    // The held end notes the trims of its path so far.
    void stamp(HeldEnd* held);
    // An item the file's close (of `kind`) ends on its path: written now,
    // or held for the file's owed close (`owedIndex`); one the card refuses
    // now is held for the kind's next close on the path (false then).
    bool endRecordItem(const GUID& group, const GUID& path, uint32_t kind, const RecordLogItem& item,
                       uint32_t owedIndex);
    bool endDetailItem(const GUID& group, const GUID& path, uint32_t kind, const DetailLogItem& item,
                       uint32_t owedIndex);
    // Whether an item's end keeps it (one ended before its start, or at 0,
    // is taken out of the log).
    template <class Item>
    static bool holds(const Item& item) {
        return item.dwEndTime != 0 && item.dwEndTime >= item.dwStartTime;
    }

    // The data writer's answer (true without one); called without the lock.
    bool writeChannelData(const GUID& channel, bool ending);
    // The DataKept answer (kAllKept without a query); called without the
    // lock.
    static constexpr uint32_t kAllKept = 0xFFFFFFFFu;
    uint32_t keptData(const GUID& channel);
    // Under the lock: a stop's place among the data waits (from 1).
    uint64_t nextDataWait();
    // Under the lock: DataWaiting's answer made anew.
    void noteDataWaits();

    CPathManager* m_pPathManager;
    CLock m_writerLock;  // guards m_dataWriter and m_pendingStreams only
    DataWriter m_dataWriter;
    DataKept m_dataKept;
    PendingStreams m_pendingStreams;
    CLock m_lock;
    uint64_t m_dataSeq = 0;  // the last data wait's place
    // Whether an end may wait for its data (asked without the lock).
    std::atomic<bool> m_dataWaiting{false};
    std::map<RecordKey, uint32_t, RecordKeyLess> m_recordStarts;
    std::list<PendingDetailLog> m_pendingDetails;
    std::map<GUID, std::list<StreamStart>, GUIDLess> m_streams;
    std::list<PendingRecordLog> m_pendingRecords;
    std::list<HeldEnd> m_heldEnds;
    std::map<GUID, GUID, GUIDLess> m_bindings;
    std::map<GUID, std::unique_ptr<GroupEntry>, GUIDLess> m_groups;
};
