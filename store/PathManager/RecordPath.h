// One opened record storage path: the records of its record files (one
// RECFileInfo per file, in index order) and its record-information manager
// (file table, logs and tags).
//
// A path whose index head is found damaged when it opens (its items are
// listed, but may name files the file table calls free or old) is kept
// read-only for as long as it is open, exactly as under the store's
// read-only setting: it lists and plays, offers no file to record into,
// and nothing of it is written.
//
// Opening puts the path into a consistent state after an unclean stop: files
// left being written are repaired, log items left open are closed at the
// time up to which data was found, snapshot files go to the snapshot store,
// the time of the latest frame is announced, and what is dated after the
// clock is removed (from the snapshot store by the path manager, once it
// holds the path: the store's file-table changes reach the path through
// it). Under the store's read-only setting the opening writes
// nothing: repairs are held in memory (the records here show the repaired
// files, the readers read them), and so is the log repair (the open items
// of repaired files closed at their repaired end, the items a recording
// host would drop dropped), so that such a host lists and searches what a
// recording host sees after its repair; the freeing of records and the
// removal of what lies ahead of the clock are left out.
//
// An item left open while every file that holds its channel's data is
// closed (its end did not reach the card: a data write failed as its
// channel was unbound, or an older writer) is closed the same way, at the
// channel's latest frame in those files, found from each file's block
// index and the channel's last blocks (a file whose index does not agree
// with its tails is walked as the repair walks it); both a recording host
// (on the card) and a host that only reads (in memory) list it so, and no
// longer as open: a recording host no longer closes it at its clock. (An
// open item with no frame of its channel after its start in any file is
// left as it was.)
//
// Frames a repaired file holds that no record-log item covers (a log write
// that failed, or a file cut off before its item was written) get a closed
// item from the channel's first frame to its time, as an open item would
// have been closed; and a search, which lists the detail items cut by the
// record log's, must find them too: every stretch of the seconds the
// repair keeps frames in that no detail item of the channel holds (an item
// of an earlier recording beside it does not) gets a detail item of
// continuous recording, and no stretch between recordings does. What is on
// the card is listed.
//
// A file whose repair met a read error is left as it is: a read error says
// nothing about the file's content, so it is neither freed nor counted as
// empty, and the open log items are kept open (neither dropped nor closed at
// the clock) for the next opening to repair. A file the repair refuses for
// another reason outside its content (a valid head of another block size,
// no buffer), and one whose repair could not be written, is kept too: it
// keeps its blocks and status 1 and is reported. Such kept files are taken
// for recording only when a group has no free and no closed file left, so
// that they never block recording.
//
// Open runs before the path is visible to others; afterwards every call
// comes through the path manager under its lock. No lock of its own.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/Common/CardWrites.h"
#include "store/Common/GuidOrder.h"
#include "store/EventManager/RecordInfoManager.h"
#include "store/PathManager/GivenUpFiles.h"
#include "store/PathManager/RefusedFiles.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CAdditionalStoreManager;
class CAVRepairTask;
class CRecordInfoManagerHD;
class CAVPStateNotify;

// RECFileInfo::StreamType.
constexpr uint32_t REC_STREAM_FREE = 0;
constexpr uint32_t REC_STREAM_MAIN = 1;
constexpr uint32_t REC_STREAM_SUB = 2;
constexpr uint32_t REC_STREAM_SINGLE = 3;
constexpr uint32_t REC_STREAM_FACE = 8;
constexpr uint32_t REC_STREAM_VEHICLE = 9;

inline bool IsAVStreamType(uint32_t type) { return type >= REC_STREAM_MAIN && type <= REC_STREAM_SINGLE; }
inline bool IsSnapshotStreamType(uint32_t type) { return type == REC_STREAM_FACE || type == REC_STREAM_VEHICLE; }

class CRecordPath {
public:
    CRecordPath();
    ~CRecordPath();
    CRecordPath(const CRecordPath&) = delete;
    CRecordPath& operator=(const CRecordPath&) = delete;

    // False only when the path's record-information manager cannot be made
    // (the path is not registered, or its device does not open or has no
    // valid head).
    bool Open(const GUID& path, CAdditionalStoreManager* additional, CAVPStateNotify* notify);
    // Deletes the record-information manager (closing the index files and
    // the device).
    void Close();

    const GUID& GetPathGUID() const { return m_PathGUID; }
    // Nothing of the path is written: the store's read-only setting, or an
    // index head found damaged at the opening. Such a path lists and plays
    // but offers no file to record into.
    bool IsReadOnly() const { return m_bReadOnly; }
    // The records, in index order.
    const std::list<RECFileInfo>& GetFiles() const { return m_files; }

    // Replaces the record of the same index and writes it to the file
    // table; false when no record has that index or the write failed (the
    // list holds the record all the same). A file that was being filled
    // (or handed out) while the path was kept read-only for a lost log
    // bitmap is closed as still being written, in the list as in the
    // table: log items of its frames may not have been stored meanwhile,
    // and the next opening's repair lists every frame it holds. A record
    // file its writer closes as still being written (a failed data write,
    // bad tracks: the next opening repairs it) with the times its close
    // gave it is, until then, taken over in its turn as one whose close was
    // given up (CloseGivenUp).
    [[nodiscard]] bool UpdateFile(const RECFileInfo& file);
    // A writer declares the file handed out to it (its table entry says it
    // is being written): as UpdateFile, but when the card refuses the entry
    // the file stays as it was handed out, still the writer's (for
    // FileRefused or RemoveFile); false then.
    [[nodiscard]] bool DeclareFile(const RECFileInfo& file);
    // The writer closed the file, but the card has not taken the whole
    // close yet (its head and indexes, its log items' ends or its table
    // entry: the writer owes it, and writes it again until it lands). The
    // list follows the closed record, so that the file keeps its place
    // among the closed ones by its end; the table is not written (it says
    // "being written" until the close lands through UpdateFile), and the
    // file rests meanwhile: when it is the oldest the choice waits for it
    // rather than take a newer one over.
    void CloseOwed(const RECFileInfo& closed);
    // The writer gave the owed close up: the list says what the card
    // says, `left` (being written), and the next opening repairs the file.
    // Its times stay those its close gave it: it keeps its place in the
    // order the files were filled, and the choice takes it over in its turn
    // as it takes a closed file (FindOldestClosed; the reuse's trim first
    // drops what the logs list of it), rather than pass it for good and
    // record over newer files while its older data stays listed.
    void CloseGivenUp(const RECFileInfo& left);
    // The card refused the layout or the declaration of the file handed out
    // (`handedOut`, as it was handed out): it is the writer's no more, and
    // rests before it is offered again (CRefusedFiles); a file handed out
    // for reuse keeps its place as the next to be reused, so no other file
    // loses its listing meanwhile. True when the refusal counts as the
    // file's own (the host hears of it). *givenUp: the file had its own
    // refusals (one, on trial after ReturnGivenUp); the caller takes it out
    // (RemoveFile).
    bool FileRefused(const RECFileInfo& handedOut, bool* givenUp);
    // A trim for reuse failed: the path paces as for a refused file.
    void TrimRefused();
    // Something must reach the card now: the path's rests and pace are
    // over until the next refusal (CRefusedFiles::Hurry).
    void HurryRefused() { m_refused.Hurry(); }
    // The path offers no file now: the card refused it files or trims
    // (CRefusedFiles::Paces).
    bool Paces() const;
    // File `index` rests after a refusal, or while its close is owed
    // (CloseOwed), and is not offered now.
    bool Rests(uint32_t index) const;
    // Some file of the path rests now.
    bool AnyRests() const;
    // Takes the record of the same index out of the list (the writer that
    // held it gives it back): it is given up, and offered again only
    // through ReturnGivenUp; false when none.
    // A file handed out for reuse (NoteTakenForReuse) that its writer did
    // not take (nothing declared it since) lost its log items and snapshot
    // listing already: its file-table entry is freed with them (*dropped;
    // the caller tells the host OnWriteFail with the file), and it is kept
    // as given up free. Otherwise the file table is not changed, and what
    // an audio/video file taken out still holds keeps bounding the trim of
    // a reuse (ReuseTrimLimit): its data and log items stay on the card for
    // the next opening.
    bool RemoveFile(const RECFileInfo& file, bool* dropped = nullptr);
    // The files given up whose wait is over (CGivenUpFiles) come back into
    // the list as they were left: a free one is offered as free, one that
    // holds data only as a reuse, whose trim first drops what the logs list
    // of it (the list bounds the trims of other reuses again in its stead).
    // Each is on trial until declared (FileRefused). True when any came
    // back; none on a read-only path.
    bool ReturnGivenUp();
    // Some file is given up and waits to come back (not one given up for
    // good); none on a read-only path.
    bool HoldsGivenUp() const { return !m_bReadOnly && m_givenUp.Holds(); }
    // File `index` came back (ReturnGivenUp) and no writer declared it
    // since.
    bool OnTrial(uint32_t index) const { return m_givenUp.OnTrial(index); }
    // The file was handed out for reuse, its listings dropped; UpdateFile
    // (the writer's declaration) ends that.
    void NoteTakenForReuse(uint32_t index);
    // The file is handed out to a writer: no search below finds it again
    // until the writer declares it (UpdateFile) or gives it back
    // (RemoveFile). Held in memory only; the table entry the writer
    // declares it with stays the write that makes it its own on the card.
    void Claim(uint32_t index);
    bool IsClaimed(uint32_t index) const { return m_claimed.count(index) != 0; }
    // The first free record (lowest index) nobody holds and that does not
    // rest; none on a read-only path.
    bool FindFreeFile(RECFileInfo* file);
    // The first record the opening left in status 1 (kept) that nobody has
    // taken since and that does not rest; none on a read-only path.
    bool FindKeptFile(RECFileInfo* file);
    // Over the closed records nobody holds (and those left being written
    // with the times of their close: CloseGivenUp, UpdateFile): one of
    // `streamType` replaces *own when it ended earlier, one of another type
    // replaces *other. False for an empty list and on a read-only path.
    bool FindOldestClosed(uint32_t streamType, RECFileInfo* own, RECFileInfo* other);
    // Over the closed records of `streamType` nobody holds (and those left
    // being written with the times of their close): the one the
    // file table puts last replaces *newest when the table puts it after
    // *newest (or *found is false). *found is set when one is found. None on a
    // read-only path (its files are no writer's).
    void FindNewestClosed(uint32_t streamType, RECFileInfo* newest, bool* found) const;
    // Once `reused` is overwritten, the logs and tags may lose what lies
    // before *bounds: for every channel the earliest second another
    // audio/video file of the path still holds (of any stream, as an item
    // plays from whichever stream has the channel), or the largest time
    // when no other file holds any (open items stay all the same). Not only
    // up to the reused file's end: what an item lists after that end and
    // before the next file's start is held by no file once the reused one
    // is gone. Further for a channel whose items go on past that second:
    // up to its first key frame in the closed files from there on, since
    // the frames a file holds before it went on from a key frame in the
    // file before, which may be the reused one, and do not play without
    // it (a channel without a key frame in the files its first item there
    // lies over loses that item). Such a channel's bound is a second it
    // plays from (bounds->playing): an item ending in it keeps it. A file
    // that may play from its start without telling which channels (one
    // being written or whose close is owed, one not read, one with a
    // damaged key-frame entry, one out of the list, one past the few files
    // a trim reads) bounds every channel at its start as before. False for
    // a file of any other type, a snapshot file above all: nothing the logs
    // list lies in it, so its reuse takes nothing out of them.
    bool ReuseTrimLimit(const RECFileInfo& reused, TrimBounds* bounds) const;
    // Appends the records that overlap [start, end] and during which the
    // record log has the channel recording. False when the record log has
    // no item of the channel in the range.
    bool FilesOverlapping(const GUID& channel, uint32_t start, uint32_t end, std::list<RECFileInfo>* files);
    void GetFreeFileIndices(std::list<uint32_t>* indices);
    // Record paths are raw regions: they make no files.
    bool NewDirectoryFile(RECFileInfo* file);
    // Only where the record log has the tag's channel at the tag's second.
    [[nodiscard]] bool AddTag(const RecordTagItem& tag);

    bool SearchDetailLog(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                         std::list<DetailLogItem>* items);
    bool SearchRecordLog(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items);
    // Trims the logs and tags (a file's reuse, the clock): each trim is
    // counted, and the latest kTrimsKept are kept for TrimmedSince.
    [[nodiscard]] bool DeleteBefore(const TrimBounds& bounds);
    // How many trims the logs have had.
    uint64_t Trims() const { return m_trims; }
    // Over the trims after the first `trims` (those kept): the latest
    // highest bound of the channel, before which the logs lost what they
    // listed, and whether the channel plays from it (TrimBounds); false
    // when there was none. An item's end held since then (the card refused
    // it, CRecordGroupRegistry) lists nothing of the seconds before it.
    bool TrimmedSince(uint64_t trims, const GUID& channel, uint32_t* bound, bool* plays) const;
    static constexpr size_t kTrimsKept = 16;
    // The open item of the channel that begins at `start` in the record
    // log (in the detail log, of `recordType`, when given) is taken out;
    // true when the log lists none now (none was there, or the card took
    // its removal).
    [[nodiscard]] bool DropOpenItem(const GUID& channel, uint32_t start, const uint32_t* recordType);
    [[nodiscard]] bool DeleteRecordLog(const GUID& channel, uint32_t a, uint32_t b);
    [[nodiscard]] bool UpdateRecordLog(const RecordLogItem& item);
    [[nodiscard]] bool AddRecordLog(const RecordLogItem& item);
    [[nodiscard]] bool UpdateDetailLog(const DetailLogItem& item);
    [[nodiscard]] bool AddDetailLog(const DetailLogItem& item);
    // Every log of the path writes the bitmap words it still owes; false
    // when one is still owed.
    [[nodiscard]] bool SettleLogs();
    [[nodiscard]] bool DeleteTag(const RecordTagItem& tag);
    bool SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags);

    // The device writes of the logs and tags that failed since the last
    // call. A log whose bitmap word was refused at every try makes the path
    // read-only (as a damaged index head does at the opening;
    // *turnedReadOnly says it happened now) until the word lands
    // (RetryLostBitmap): what is recorded meanwhile is left for the next
    // opening's repair.
    uint32_t TakeLogWriteFailures(bool* turnedReadOnly);
    // A path kept read-only since a log bitmap word was lost tries the word
    // again, at most once every kBitmapRetryMs of the store's clock (a
    // refused try is one log write failure, for TakeLogWriteFailures). When
    // the card takes it the path takes recordings again (*lifted); a path
    // read-only by the setting or a damaged index stays so. True when a try
    // was made.
    bool RetryLostBitmap(bool* lifted);
    static constexpr uint64_t kBitmapRetryMs = 5000;
    // Closes the logs and tags, each once it has written what it still
    // owes the card; the device writes of them that failed since the last
    // TakeLogWriteFailures. A file handed out for reuse that still rests
    // (the card refused its layout) has its table entry freed first, as
    // RemoveFile frees it, once the logs settled its trim on the card.
    uint32_t CloseLogs();

private:
    using ChannelTimes = std::map<GUID, uint32_t, GUIDLess>;

    // One go at the opening's reads and repairs (the index files, the
    // repair of the files left being written, the logs' repair): Refused
    // when the card refused any of it, Failed when the path cannot be
    // opened for another reason.
    enum class Opening { Done, Refused, Failed };
    Opening openOnce();
    // The path's index files opened afresh; false when they cannot be (and
    // openingRefused when the card refused).
    bool OpenInfoManager(std::unique_ptr<CRecordInfoManagerHD>* opened);
    void RepairOpenFiles();
    // The card refused a read or a write of the opening (openOnce).
    void openingRefused() { m_openingRefused = true; }
    // The repair of record file `index` (`task`) was just refused, at a
    // read (`atRead`) or a write, or the read of a closed file for its
    // channels' ends (AddClosedDataEnds) at a read: the store's one
    // judgement of whose the refusal is, on the tries of that file over
    // the opening's goes (m_repairTries). True once it is the sector's
    // own (CRefusedWrite::Sectors): the card took writes of other places
    // around each of its write refusals (cardwrites::OwnRefusal), or, for
    // a read, a read of another place right after each (LookAtCard, made
    // here right after the refusal). A first refusal tells nothing; a card
    // that refuses around it is out for a moment.
    bool repairRefusalIsOwn(uint32_t index, const CAVRepairTask& task, bool atRead);
    // A channel's frames found by a repair: the first second, the
    // channel's time (its last frame's second, up to which the log repair
    // closes its open items), and the seconds that hold the frames the
    // repair keeps.
    struct FrameSpan {
        GUID channel;
        uint32_t first, last;
        std::vector<uint32_t> seconds;
    };
    // Repairs the file `task` has open. False when the file's state is not
    // known (it could not be read, or no buffer could be had); the record
    // is then left as it is. `spans` gets each channel's frames in the
    // file; `after` is the file filled before it as far as the table tells
    // (CAVRepairTask::RepairFile); *result the record as its table entry
    // is to say when the file was repaired (closed: written once the logs
    // list the file's frames).
    // `cutOnly` gets the channels whose only frame in the file the repair
    // cut off, each with the earliest such frame's second.
    bool RepairAVFile(CAVRepairTask& task, const RECFileInfo& record, ChannelTimes* times,
                      std::vector<FrameSpan>* spans, const RECFileInfo* after, RECFileInfo* result,
                      ChannelTimes* cutOnly);
    static void MergeRepairTimes(ChannelTimes* into, const ChannelTimes& from);
    // For each channel with an open log item: its latest frame time in the
    // closed audio/video files that may hold frames after the item's
    // earliest start, where it lies after that start and later than *times
    // says. A file that cannot be read leaves its channel out and marks
    // files unread; the opening goes again for it unless its own sector
    // refused the read (repairRefusalIsOwn). False when no time was added.
    bool AddClosedDataEnds(const std::list<RECFileInfo>& files, ChannelTimes* times);
    // Reads where the data of `channels` ends in closed file `index`
    // (CAVRepairTask::FindChannelEnds); a file without a record-file head
    // holds none. False when it could not be read: a refusal judged the
    // file's own sector's (`damaged`) is told once and leaves the opening
    // as it is; any other has the opening go again.
    bool readChannelEnds(uint32_t index, const std::set<GUID, GUIDLess>& channels, ChannelTimes* ends,
                         bool* damaged = nullptr);
    // For each channel of `cutOnly` (its only frame in a repaired file cut
    // off, at that second) that keeps no frame from that second on, in the
    // files repaired (`times`) or in the closed ones: its closed log items
    // that begin after its newest frame kept list nothing the card holds,
    // and go. False when a file could not be read (nothing goes then) or a
    // log write failed.
    bool dropItemsOverCutFrames(const std::list<RECFileInfo>& files, const ChannelTimes& cutOnly,
                                const ChannelTimes& times);
    void LoadFiles();
    void NotifyLastFrameTime();
    void DeleteAheadRecord();
    // Writes the record to the file table (a failure is logged and told);
    // under the read-only setting it is only kept for the list the opening
    // loads.
    bool storeFileInfo(const RECFileInfo& record);
    // Writes the record to the file table; a failure is logged and told.
    bool writeFileInfo(const RECFileInfo& record);
    // File `index`'s table entry can be written: a file whose entry's
    // sector was given up as bad is not offered for recording.
    bool takesEntry(uint32_t index) const { return !m_pInfoManager || m_pInfoManager->TakesFileEntry(index); }
    // A write of record file `index` (or its table entry) failed: the host
    // hears OnWriteFail with the file.
    void tellWriteFail(uint32_t index);
    static void freeRecord(RECFileInfo* record);
    // The list follows the writer's record of the file: what it held in
    // memory for the file as kept, out of the list, handed out, claimed or
    // refused ends.
    void follow(std::list<RECFileInfo>::iterator found, const RECFileInfo& file);
    // A record file left being written for the next opening's repair (its
    // close given up, or closed so after a failure) keeps its place among
    // the closed files by the times its close gave it (FindOldestClosed),
    // and is taken over in its turn; one with no end is in no order.
    void keepPlaceIfLeft(const RECFileInfo& left);
    void dropTakenFile(const RECFileInfo& record);
    std::list<RECFileInfo>::iterator find(uint32_t index);

    GUID m_PathGUID;
    std::unique_ptr<CRecordInfoManager> m_pInfoManager;
    std::list<RECFileInfo> m_files;
    CAdditionalStoreManager* m_pAdditional;
    CAVPStateNotify* m_pNotify;
    bool m_bReadOnly;
    // Read-only since a log bitmap word was lost (TakeLogWriteFailures),
    // the last try made at m_bitmapTriedMs of the store's clock.
    bool m_bBitmapLost = false;
    uint64_t m_bitmapTriedMs = 0;
    // Files being written or handed out when the path turned read-only so:
    // closed as still being written (UpdateFile).
    std::set<uint32_t> m_filledWhileKept;
    // A file the opening had to repair could not be read: the open log
    // items stay as they are.
    bool m_bUnreadFiles;
    // The opening's goes (openOnce): whether the card refused part of the
    // one going on; the snapshot files repaired by the first go, as their
    // table entries are to say (the snapshot store keeps what it repaired,
    // or owes it, and a later go only writes the entry again); the files
    // whose writes the card refused in the go, told to the host once the
    // opening is over.
    bool m_opening = false;
    bool m_openingRefused = false;
    std::map<uint32_t, RECFileInfo> m_snapshotsRepaired;
    std::set<uint32_t> m_openingWriteFails;
    // The tries of each record file's repair (or a closed file's read for
    // its channels' ends) the card refused in the opening's goes, by index:
    // each go is the refused read's or write's next try, so that a sector
    // of the file's own that refuses is told apart from a card out for a
    // moment (repairRefusalIsOwn). A closed file's read that went in starts
    // its tries afresh.
    std::map<uint32_t, CRefusedWrite> m_repairTries;
    // Records changed by the opening under the read-only setting, by index.
    std::map<uint32_t, RECFileInfo> m_heldRecords;
    // Audio/video records the opening left in status 1, by index.
    std::set<uint32_t> m_kept;
    // Files whose file-table entries are damaged in both copies: listed
    // where they read as files with data, never handed out nor written.
    std::set<uint32_t> m_untrusted;
    // Audio/video files taken out of the list with data (a writer could
    // not open them), by index: their start.
    std::map<uint32_t, uint32_t> m_outOfList;
    // Files handed out for reuse that no writer has declared yet.
    std::set<uint32_t> m_takenForReuse;
    // Files handed out (free, kept or for reuse) that their writer has
    // neither declared nor given back: two writers filling one file would
    // write over each other's data.
    std::set<uint32_t> m_claimed;
    // Files the card refused to take, and the path's pace while it refuses.
    CRefusedFiles m_refused;
    // Files given up (RemoveFile), and those back on trial.
    CGivenUpFiles m_givenUp;
    // Files whose close the writer owes (CloseOwed), and those left being
    // written with the times of their close (keepPlaceIfLeft) that no
    // writer has taken since.
    std::set<uint32_t> m_closesOwed;
    std::set<uint32_t> m_closesGivenUp;
    // The logs' trims (DeleteBefore): how many, and the latest ones with
    // their numbers.
    uint64_t m_trims = 0;
    std::deque<std::pair<uint64_t, TrimBounds>> m_lastTrims;
};
