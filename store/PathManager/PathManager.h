// Every open record path, grouped into record groups, and the decisions
// where recording goes: for a group and a stream type the path manager picks
// the record file the writer fills next (a free file, a file past its keep
// time, or the oldest closed file when overwriting is allowed) and tells the
// state hub whether the group has no storage, is full or is overwriting. It
// keeps the retention settings (expiration time, main-stream keep time,
// record cover), trims expired log entries, forwards log and tag operations
// to the right path, and answers the log searches and the play-back file
// list.
//
// Locks: one re-entrant lock guards the group map and everything reached
// through it, the files handed out and not yet declared among it. It is
// taken after the record-group registry's lock, a read/write control's
// control lock (its writers take files under it; its thread's slow tries
// of a lost log bitmap come without it) and a snapshot store's
// writer-pass lock, and before an index file's lock and a snapshot store's
// file lock (the stores hear under it of a file taken for reuse or
// changing hands), the storage-path registry's lock and the card-write
// counters' lock (a refusal's tries look up what the card took). A record
// path is opened before the lock is taken, and the hub is never called
// while it is held (the hub calls its observers under its own lock). The
// settings are atomic values.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/Common/CardWrites.h"
#include "store/Common/GuidOrder.h"
#include "store/PathManager/PlaybackSegment.h"
#include "store/PathManager/RecordGroup.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class CAdditionalStoreManager;
class CAVPStateNotify;
struct StopOwed;

// What PickRECFile found.
enum : uint32_t {
    FILE_RES_NONE = 0,       // nothing now: none suitable for the stream type, or the card refused
    FILE_RES_NO_STORAGE = 1, // the group is not held or has no file at all
    FILE_RES_FULL = 2,       // no free file and overwriting is off
    FILE_RES_COVER = 3,      // the oldest closed (or a kept) file is overwritten
    FILE_RES_EXPIRED = 4,    // a file past its keep time is reused
    FILE_RES_FREE = 5,       // a free file
    FILE_RES_NEW_FILE = 6,   // a new directory file (record paths make none)
};

class CPathManager {
public:
    // Neither is owned; both outlive the path manager.
    CPathManager(CAdditionalStoreManager* additional, CAVPStateNotify* notify);
    ~CPathManager();
    CPathManager(const CPathManager&) = delete;
    CPathManager& operator=(const CPathManager&) = delete;

    bool Initial() { return true; }
    void Quit() {}
    bool Start() { return true; }
    // Closes and deletes every path and group.
    void Stop();

    // Seconds; 0 is off. Setting an expiration time trims the logs and tags
    // of every path and the snapshot stores to now minus the time; false
    // when a write of the trim failed.
    [[nodiscard]] bool SetExpirationTime(uint32_t seconds);
    bool SetMainStreamTime(uint32_t seconds);
    bool SetRecordCover(uint8_t on);
    uint32_t GetExpirationTime() const { return m_dwExpirationTime; }

    // Opens the path (repairing it, without the lock) and adds it to the
    // group; the group's path count, 0 when the path does not open. A path
    // kept read-only (an index head found damaged) is added to list and
    // play; when its group then has no path that takes recordings, the hub
    // hears that the group has no storage. So it does for a recording host
    // when the path does not open (a region without a disk head that waits
    // for an explicit format).
    uint32_t AddStoragePath(const GUID& group, const GUID& path);
    // 0 when the group lost its last path (and is gone), otherwise 1 (also
    // for a group or path that is not held).
    int DelStoragePath(const GUID& group, const GUID& path);
    // The first group holding the path, else all zero.
    void GetGroupGUIDOfPath(GUID* group, const GUID& path);
    // Whether a group holds the path (open).
    bool HoldsPath(const GUID& path);
    bool GetFreeFileList(const GUID& path, std::list<uint32_t>* indices);

    // The file the group's writer of the stream type fills next (FILE_RES_*).
    // The record comes as stored; the writer marks it and hands it back
    // through UpdateRECFile. From the choice until then (or until the
    // writer gives it back through RemoveFileFromList) the file is the
    // writer's: the choice and that claim are one step under the lock, and
    // no other writer is handed the file meanwhile. The claim is held in
    // memory only. A file taken for reuse first takes out of its
    // path's logs and tags what only it held (nothing for a snapshot file,
    // CRecordPath::ReuseTrimLimit); one whose old log items could not be
    // trimmed away is not handed out (FILE_RES_NONE), and neither is any
    // file while a path paces after refusals or a file rests
    // (FileRefused), nor the oldest one while its writer still owes its
    // close (OweRECFileClose), nor any while the group has no other file
    // than one given up that waits to come back (RemoveFileFromList): the
    // group waits, it is not without storage; without recording over old
    // files (SetRecordCover(0)) it is full all the same. A file given up
    // comes back CGivenUpFiles::kReturns times at the most, undeclared.
    uint32_t PickRECFile(const GUID& group, uint32_t streamType, RECFileInfo* file);
    // The closed file of the stream type in the group that the file table
    // puts last (CRecordGroup::FindNewestClosed): a writer's first file goes
    // after it. False when there is none.
    bool FindNewestClosed(const GUID& group, uint32_t streamType, RECFileInfo* newest);
    // PickRECFile, then the group's states in the hub; a file handed out
    // that came back after a give-up changes none of them until its writer
    // declares it (DeclareRECFile then ends the group's full or no-storage
    // spell).
    uint32_t GetRECFileAndNotify(const GUID& group, uint32_t streamType, RECFileInfo* file);
    // PickRECFile for the main stream, logged; true for a file handed out.
    // A failed log write of the pick reaches the host at once; with
    // `writeFailed`, false is told apart as such a write (the file due for
    // reuse could not be trimmed) from no file being there.
    bool GetRECFile(const GUID& group, RECFileInfo* file, bool* writeFailed = nullptr);
    // The writer gives back a file it could not open or lay out: its
    // claim ends and it is given up, offered again only when the group
    // would otherwise have no file, a pace later and once the card took a
    // write since (CGivenUpFiles; until then the group waits, not without
    // storage, but full when it records over no old files). One handed out
    // for reuse loses its file-table
    // entry with its listing (CRecordPath::RemoveFile).
    void RemoveFileFromList(const GUID& group, const RECFileInfo& file);
    // The writer's declaration of a file handed out to it (its table entry
    // saying it is being written): as UpdateRECFile, but a declaration the
    // card refuses leaves the file as it was handed out, still the
    // writer's, for FileRefused.
    [[nodiscard]] bool DeclareRECFile(const GUID& group, const RECFileInfo& file);
    // The card refused the layout or the declaration of a file handed out
    // (`handedOut`, the record as handed out): its claim ends and it rests
    // a pace before it is offered again, and the path offers nothing for a
    // pace when the card took no write since its last refusal
    // (CRefusedFiles); a file refused so for reuse is the next one reused.
    // True when the refusal counts as the file's own (the host is to hear
    // of it): not a repeat while the card as a whole refuses. A file with
    // CRefusedFiles::kOwnRefusals of its own (one, once it was given up and
    // offered again) is given up as by RemoveFileFromList.
    bool FileRefused(const GUID& group, const RECFileInfo& handedOut);
    // A writer of the group must get its data to the card now (a
    // recording's stop): the files resting after refusals, and the paths'
    // pace, are offered at once until the next refusal, so that a card
    // back within the pace loses nothing a stop drops for want of a file.
    void HurryRefusedFiles(const GUID& group);
    // The file's record after it changed hands; `storeValue` 0 from the
    // audio/video writer, a snapshot store's own value from that store.
    // A record file its writer closes as still being written, for the next
    // opening's repair (a failed data write, bad tracks), is meanwhile
    // taken over in its turn by the times its close gave it, as one whose
    // close was given up (CRecordPath::UpdateFile).
    [[nodiscard]] bool UpdateRECFile(const GUID& group, const RECFileInfo& file, uint32_t storeValue);
    // The audio/video writer closed the file but owes the card the rest of
    // its close (CRecordPath::CloseOwed): it is listed as `closed` and is
    // not handed out until UpdateRECFile declares the close, or
    // GiveUpRECFileClose leaves it as the card has it (`left`, being
    // written, with the times its close gave it) for the next opening's
    // repair; meanwhile it is taken over in its turn among the closed files
    // (CRecordPath::CloseGivenUp), so that a newer file never loses its
    // recording before it.
    void OweRECFileClose(const GUID& group, const RECFileInfo& closed);
    void GiveUpRECFileClose(const GUID& group, const RECFileInfo& left);

    // The logs of one path of one group; false when either is not held.
    [[nodiscard]] bool UpdateRecordLog(const GUID& group, const GUID& path, const RecordLogItem& item);
    [[nodiscard]] bool AddRecordLog(const GUID& group, const GUID& path, const RecordLogItem& item);
    [[nodiscard]] bool UpdateDetailLog(const GUID& group, const GUID& path, const DetailLogItem& item);
    [[nodiscard]] bool AddDetailLog(const GUID& group, const GUID& path, const DetailLogItem& item);
    // Whether the path's record log (detail log: of the record type) holds
    // the channel's item that begins at `start`, open or closed.
    bool HoldsRecordItem(const GUID& group, const GUID& path, const GUID& channel, uint32_t start);
    bool HoldsDetailItem(const GUID& group, const GUID& path, const GUID& channel, uint32_t type, uint32_t start);
    // Every log of the path writes the bitmap words it still owes; false
    // when one is still owed (or the path is not held).
    [[nodiscard]] bool SettleLogs(const GUID& group, const GUID& path);
    // The trims of the path's logs (a file's reuse, the clock; 0 when the
    // path is not held), and over those after the first `trims`, the
    // channel's bound, before which the logs lost what they listed, and
    // whether the channel plays from it (CRecordPath::TrimmedSince): an
    // item's end held since (CRecordGroupRegistry) must not list again
    // what the trim took out.
    uint64_t LogTrims(const GUID& group, const GUID& path);
    bool TrimmedSince(const GUID& group, const GUID& path, uint64_t trims, const GUID& channel, uint32_t* bound,
                      bool* plays);
    // The path's open record-log item of the channel that begins at
    // `start` (detail-log item of `recordType`, when given) goes; true
    // when the log lists none now.
    [[nodiscard]] bool DropOpenLogItem(const GUID& group, const GUID& path, const GUID& channel, uint32_t start,
                                       const uint32_t* recordType = nullptr);
    // Each path of the group kept read-only since a log bitmap word was
    // lost tries the word again when its slow pace says so
    // (CRecordPath::RetryLostBitmap); the hub hears of each refused try
    // (OnWriteFail with the path and REC_FILE_REF_LOGS) and, when a path
    // takes recordings again, that the group has storage again (when it
    // was told it had none). The group's read/write control calls it from
    // its thread.
    void RetryLostBitmaps(const GUID& group);
    // Each path of the group that records writes what its logs owe the
    // card (items, bitmap words it refused; a settle that owes nothing
    // writes nothing), a pace (CRefusedWrite::kPaceMs) after the logs'
    // last refusal and once the card took some write since (while it
    // takes none it is out: they wait). The group's read/write control
    // calls it from its thread once a second, so that what a drop-out left
    // owed lands once the card is back, before another drop-out finds it
    // still owed (it would then count as the sector's own: the card took
    // writes in between).
    void SettleOwedLogs(const GUID& group);
    // At the store's stop, one look of its wait for the card (StopWait.h):
    // every path that records writes what its logs owe, a pace after their
    // last refusal or once the card took a write since; the paths whose
    // logs still owe the card are added to `owed`.
    void SettleLogsAtStop(StopOwed* owed);

    // On the first group that takes (deletes) the tag.
    [[nodiscard]] bool AddRecordTag(const RecordTagItem& tag);
    [[nodiscard]] bool DeleteRecordTag(const RecordTagItem& tag);
    // Every group's tags in [a, b] (not clipped to the expiration time).
    bool SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags);

    // Play-back directories are not supported.
    int AddPlayBackDir(int, int) { return 0; }
    bool RemovePlayBackDir(int) { return false; }
    bool ConnectDirHandelAndNode(int, int, int) { return false; }

    // Raises *start to now minus the expiration time when it lies before;
    // true when *start < *end afterwards (`endHeld`: a range that holds its
    // end second, *start <= *end).
    bool ClipToExpiration(uint32_t* start, uint32_t* end, bool endHeld = false);

    // Every group's items of the channel (all zero: every channel) in the
    // range, clipped to it (an open item's end stays 0). False, without a
    // search, when the range is empty after clipping to the expiration.
    bool SearchRecordLog(const GUID& channel, uint32_t start, uint32_t end, std::list<RecordLogItem>* items);
    bool SearchDetailLog(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                         std::list<DetailLogItem>* items);
    // The record-log items of the channel that cover the whole range, on
    // the first path of each group; false when a write failed.
    [[nodiscard]] bool DeleteRecordLog(const GUID& channel, uint32_t start, uint32_t end);
    // The segments that play the channel over the range: audio/video files
    // only, the wanted stream type first (PlaybackList.h).
    bool GetPlaybackFileList(const GUID& channel, uint32_t streamType, uint32_t start, uint32_t end,
                             std::list<PlaybackSegment>* segments);
    // The segment of the file that the segment's file goes on from (its
    // writer filled it just before and went on into this one, as for a run
    // of the play-back list), from the segment's start to that file's end:
    // a segment whose channel has no key frame before its start in its own
    // file decodes from one there. False when there is none.
    bool GetPlaybackLeadIn(const PlaybackSegment& segment, PlaybackSegment* lead);

private:
    CRecordGroup* findGroup(const GUID& group);
    CRecordPath* FindRecordPath(const GUID& group, const GUID& path);
    // `op` on the group's path under the lock; false when either is not held.
    template <class Op>
    bool onPath(const GUID& group, const GUID& path, Op op);
    // After an operation that writes logs, without the lock held: the hub
    // hears of each log write that failed on any path since the last look
    // (OnWriteFail with the path and REC_FILE_REF_LOGS) and, for a path
    // that has turned read-only meanwhile, that its group has no storage
    // when the group has nowhere else to record.
    void tellLogFailures();
    // Under the lock: SettleOwedLogs for the group's paths (`atStop`: as
    // SettleLogsAtStop); how many still owe, a path not due counted so.
    uint32_t settleOwedLogs(CRecordGroup* group, bool atStop, bool* tried);
    // PickRECFile's choice in the group, under the lock, without the claim:
    // chooseListed, and where that leaves the group without a file, the
    // files given up that are due back (CRecordPath::ReturnGivenUp) chosen
    // among the others; while one still waits, FILE_RES_NONE for a group
    // that would be without storage (a full one is full).
    uint32_t chooseFile(CRecordGroup* group, uint32_t streamType, RECFileInfo* file);
    // PickRECFile; *onTrial (when asked): the file handed out came back
    // after a give-up and is not declared yet (CRecordGroup::OnTrial).
    uint32_t pick(const GUID& group, uint32_t streamType, RECFileInfo* file, bool* onTrial);
    // The choice among the files in the paths' lists.
    uint32_t chooseListed(CRecordGroup* group, uint32_t streamType, RECFileInfo* file);
    // A result that leaves the group without a file (no storage, full).
    static bool WantsFile(uint32_t result);
    // A result that hands a file out.
    static bool HandsOut(uint32_t result);
    // A file past its keep time; *result as reuse gives it.
    bool PickExpiredFile(CRecordGroup* group, RECFileInfo* file, uint32_t* result);
    // The file taken for reuse: `result` when its logs were trimmed, else
    // FILE_RES_NONE (logged when the trim failed; a file that rests after a
    // refusal is not trimmed again before it is due).
    static uint32_t reuse(CRecordGroup* group, const RECFileInfo& file, uint32_t result);
    // UpdateRECFile and DeclareRECFile: `change` on the group, under the
    // lock; the snapshot store hears of a file that changed hands.
    bool changeFile(const GUID& group, const RECFileInfo& file, uint32_t storeValue,
                    bool (CRecordGroup::*change)(const RECFileInfo&));
    static bool IsOlderThan(const RECFileInfo& file, uint32_t keepTime, uint32_t now);
    // Log write failures by path.
    using LogFailures = std::vector<std::pair<GUID, uint32_t>>;
    // The hub hears of each (OnWriteFail with the path and
    // REC_FILE_REF_LOGS); called without the lock held.
    void tellWriteFails(const LogFailures& failures);
    // Closes and deletes a path taken out of its group, with what is held
    // in memory for its files; its logs first write what they owe the card,
    // and the writes that failed go into *failures.
    void closePath(std::unique_ptr<CRecordPath> path, LogFailures* failures);
    // Under the lock: the path's `failed` log writes go into *failures for
    // the host, unless the card took no write since the path's last refused
    // log write (the card as a whole refuses: the host heard of it once).
    void noteLogFailures(const GUID& path, uint32_t failed, LogFailures* failures);

    CAdditionalStoreManager* m_pAdditional;
    CAVPStateNotify* m_pNotify;
    CLock m_lock;
    std::map<GUID, std::unique_ptr<CRecordGroup>, GUIDLess> m_groups;
    // Under the lock: each path's last refused log writes, by the card's
    // writes taken then (noteLogFailures).
    std::map<GUID, CRefusedWrite, GUIDLess> m_logRefusals;
    std::atomic<uint32_t> m_dwExpirationTime;
    std::atomic<uint32_t> m_dwMainStreamTime;
    const uint32_t m_dwMainStreamType;
    std::atomic<uint8_t> m_byRecordCover;
};
