// The picture files of one record group: the group's picture paths, which
// of their files takes new pictures, how a full file hands over to the next
// one or makes room by deleting its oldest pictures (cover), and every
// lookup, read and delete of a stored picture by its time.
//
// At most one file is open for writing. Its owner table, index and head are
// kept in memory and reach the card only when the file is flushed; its data
// blocks are written at once. Any other path's file is opened for the one
// call that visits it and closed after it.
//
// Flushing writes the owner table and the index before the head, because
// the head's picture count is what declares the index entries valid. A
// data block is never written while the card still lists a picture that
// owns it: the blocks of pictures deleted since the last flush (the oldest
// ones, when cover makes room) are written only after a flush has dropped
// those pictures from the card's owner table and index; when that flush
// fails the new picture waits for it, and it is tried again. The new
// picture itself goes onto the card's tables at a later flush. So a cut at
// any write leaves a card whose listed pictures are whole.
//
// A write the card refuses is judged by the store's one judgement
// (CardWrites.h): it is the card's as a whole (a card out for a moment: a
// loose contact, a bus reset) while the card took no other write since the
// same write's refusal before; the first refusal of a write is taken so
// too, nothing being known of it yet. A picture's data block is judged by
// CAVPReadWrite::CardRefuses (its blocks are tried again in place), a flush
// of the owner table, index and head by the file's CRefusedWrite, and the
// picture's tries as a whole by its own (PictureTries).
//
// - The card's refusal costs the picture nothing: no block is marked or
//   withheld, no try counted, no path given up. WritePicture returns
//   PICTURE_WRITE_WAITS and the caller hands the picture in again once it
//   no longer waits (a pace of the store's clock, or a write the card took
//   since), with the same tries; it is tried again in the same place (the
//   same file, room and blocks). A wrap whose flush the card refuses keeps
//   the oldest pictures it deleted deleted (in memory), as the wrap without
//   the refusal does, and goes on at the next try; a full file whose flush
//   the card refuses at the hand-over stays open until its tables are on
//   the card.
// - A refusal of the sector's own is handled as a bad sector: a data block
//   is told as a bad track (the block is not used again while the file is
//   open, and the picture is written again at other blocks); a flush that
//   makes the picture's room is done again; a path whose head cannot be
//   written at its opening is not picked again. A write is judged so at
//   the second refusal the judgement takes for its own: a write in flight
//   as the card goes may land after a refusal and pass for evidence. A
//   picture given up after kMaxRefusedWrites refusals of its own is told
//   as a failed write, and the log names it.
// - The host hears of the card out once per file and drop-out, as a failed
//   write: at a refusal that shows the card out (a write refused again with
//   nothing taken by the card since); a flush refused of the sector's own
//   outside a picture's try is told as a failed write each time, and the
//   flush of a file's close, the last write it gets, once when refused at
//   all.
// - A flush refused by the card (the tables in memory are newer than the
//   card's) is owed: FlushOwed tries it again at the pace until it goes in
//   or is refused kMaxRefusedWrites times of its own.
//
// Under the store's read-only setting nothing is written: files open for
// reading only, a path whose head does not check is refused (not
// formatted), and writing, deleting and flushing are refused.
//
// The control has no lock and no thread: the picture store manager calls
// every operation under its own lock.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/PReadWrite.h"
#include "store/Common/CardWrites.h"
#include "store/Common/GuidOrder.h"
#include "store/StoreManager/PictureFile.h"
#include "store/TaskManager/PictureLogEntry.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CMemBlock;

// What the control knows of a path's file without opening it; it mirrors
// the file head and changes with it.
struct PicturePathState {
    uint32_t dwEarliestTime;   // seconds; 0 = no picture
    uint32_t dwStatus;         // PICTURE_FILE_NEW, _IN_USE, _FULL
    uint16_t wUseCount;
    // The card's head is not one for the area but pictures stand behind
    // it, or a sector of the head or tables refuses reads of its own
    // (CPictureReads): the file is only read, through `Layout` (the head
    // the capacity gives, with the pictures found, or the card's sound
    // head), and never written.
    bool bKept;
    PictureFileHead Layout;
};

// One opened picture file.
struct PictureFileRecord {
    GUID PathGUID{};
    CPReadWrite File;
    PictureFileHead Head{};
    // Read through the layout the capacity gives (PicturePathState::bKept):
    // nothing of this file is written.
    bool bKept = false;
    // One picture id per data block; all-zero = free.
    std::vector<GUID> OwnerTable;
    // The file's index entries are 44 bytes (with channels).
    bool bVersion2 = false;
    // Ascending by time; among equal times the one stored last comes first.
    // Head.dwNumber always equals its size. Damaged entries are not in it
    // (PictureEntryJudge).
    std::vector<PictureIndexEntryV2> Index;
    // Entries of the card's index skipped as damaged since the file was
    // opened and last flushed: the card's count is larger than Head's.
    uint32_t dwSkipped = 0;
    // Data blocks freed since the card last took the owner table: the
    // card's tables still give them to pictures it lists, so they are
    // written only after the owner table (CPictureControl::FreeOnCard).
    std::set<uint32_t> Unflushed;
    // Data blocks whose sectors refused a write of their own while the
    // file is open.
    std::set<uint32_t> Refused;
    // The tries of a refused data block, tried again in place.
    CRefusedRange BlockTries;
    // The tries of the flush (owner table, index, head) since the last one
    // that went in, or of the owner table alone (FreeOnCard).
    CRefusedWrite FlushTries;
    // Those tries are of a whole flush: the owner table alone taken does
    // not make them good.
    bool bFlushOwed = false;
    // Pictures stored since the last flush that went in: the card does not
    // list them yet.
    uint32_t dwUnlisted = 0;
};

// Data-block numbers, ascending.
using PictureBlockSet = std::set<uint32_t>;

// WritePicture's results.
enum : int {
    PICTURE_WRITE_STORED = 0,
    PICTURE_WRITE_NO_ROOM = 1,    // every file full and cover off, or a picture no file can hold
    PICTURE_WRITE_NO_FILE = -1,   // no file could be opened for writing, or the picture was given up
    PICTURE_WRITE_WAITS = 2,      // the card as a whole refused: nothing spent, hand the picture in again
};

// The tries of one picture: the caller keeps them while the picture waits
// for the card (PICTURE_WRITE_WAITS) and hands them in again with it.
struct PictureTries {
    // Every refusal of the picture's writes (the opening of a file, the
    // flush that makes its room, its blocks): when, and what the card had
    // taken then; the pace of its next try.
    CRefusedWrite Refusals;
    // The path of the last refusal.
    GUID Path{};
    // Refusals of the sectors' own (a block not used again, a flush or an
    // opening refused while the card took other writes).
    uint32_t dwOwn = 0;
    // The last refusal was of a sector's own: the next one, of another
    // write with nothing taken between, does not show the card out.
    bool bLastOwn = false;
    // The last refusal showed the card out (not a first one).
    bool bCardOut = false;
};

// How the control tells its host of a write the card refused in the
// path's picture file: `badTrack` for a data block (the picture goes on at
// other blocks), otherwise the owner table, index or head at a flush, or a
// picture given up after its writes were refused.
using PictureWriteFailSink = std::function<void(const GUID& path, bool badTrack)>;

class CPictureControl {
public:
    // Refusals of its sectors' own (a data block, the flush that makes its
    // room, a file's opening) before a picture is given up: a sector that
    // refuses once does not cost the picture, and a worn card loses no more
    // time; the card's refusals as a whole cost none.
    static constexpr uint32_t kMaxRefusedWrites = 3;

    explicit CPictureControl(bool cover, PictureWriteFailSink sink = nullptr);
    // The open file is closed with status 1 (in use).
    ~CPictureControl();
    CPictureControl(const CPictureControl&) = delete;
    CPictureControl& operator=(const CPictureControl&) = delete;

    bool SetCover(bool cover);
    // The path's head is checked against its registered capacity
    // (PictureAreaProbe.h). A head for the area is taken. When it is not
    // one, a recording host lays a new file over an area that holds no
    // picture, or one whose head was made for another size; an area that
    // still holds pictures is kept: held, its pictures listed through the
    // layout the capacity gives, never written, never picked for new
    // pictures, and a log line names it. The same holds for a file a
    // sector of whose head or tables refuses reads of its own, read but
    // for what that sector holds. Only a format asked for lays it
    // anew. A path already held keeps its entry. False for an unregistered
    // path, an area that cannot be opened or read, a capacity the head
    // cannot describe, a failed format, and under the read-only setting
    // for an area that would be formatted. *refused (when given): the
    // card did not answer the open or a read, or refused the format's
    // writes (a card out for a moment: the caller may try again).
    bool AddPath(const GUID* path, bool* refused = nullptr);
    // The open file, when it is the path's, is closed with status 1. False
    // when the path is not held.
    bool DelPath(const GUID* path);
    size_t PathCount() const { return m_StoragePathMap.size(); }
    bool HasPath(const GUID& path) const { return m_StoragePathMap.count(path) != 0; }
    // The path is held but kept (its damaged head, or a sector of its head
    // or tables that refuses reads of its own).
    bool IsKept(const GUID& path) const;
    // Some held path is kept.
    bool HasKept() const;
    // Some held path can take new pictures.
    bool TakesPictures() const;

    // Stores `length` bytes of the memory block as a picture of that time:
    // PICTURE_WRITE_STORED, _NO_ROOM, _NO_FILE (no file, or given up, which
    // the sink heard) or _WAITS (the card is out; `tries`, kept by the
    // caller, go with the picture when it is handed in again; without
    // them the picture's tries start afresh).
    int WritePicture(const GUID* channel, const uint64_t* time, uint8_t type, CMemBlock* block, uint32_t length,
                     PictureTries* tries = nullptr);
    // Whether a picture refused by the card is to wait still: no pace of
    // the store's clock passed since its last refusal (or since the open
    // file's owed flush on its path was refused), and its card took no
    // write since.
    bool Waits(const PictureTries& tries) const;
    // Appends an entry for every picture of every path from the first
    // second `start` to the first instant of second `end`, both included
    // (a picture later within second `end` is not listed); nothing for
    // end < start. True when the list is not empty afterwards.
    bool QueryInfo(uint32_t start, uint32_t end, std::list<PictureLogEntry>* out);
    // The local midnight of every local day that holds a picture, over all
    // paths; the channel is not looked at. True.
    bool QueryPRECDate(const GUID* channel, std::set<uint32_t>* days);
    // The bytes of the picture of exactly that time (the channel is not
    // looked at): their count, 0 when the picture was found but not exactly
    // its block count of blocks that the owner table gives it and whose
    // tails name it (a block whose tail names another picture is passed
    // over: its owner entry was hit), or one is damaged, -1 when no path
    // holds it.
    int GetPicture(const GUID* channel, const uint64_t* time, std::vector<uint8_t>* data);
    // Deletes the picture of exactly that time from the first path that
    // holds one, and flushes that file; true only when both happened. A
    // kept file holds on to its pictures.
    bool DeletePicture(uint32_t ignored, const uint64_t* time);
    // Flushes the open file; true also when none is open.
    bool Flush();
    // The open file's last flush was refused, by the card or fewer than
    // kMaxRefusedWrites times by its sectors: the card's tables are older
    // than the file's in memory.
    bool OwesFlush() const;
    // Flushes the open file when it owes a flush and its next try is due (a
    // pace passed, or the card took a write since the refusal); false when
    // that flush was refused.
    bool FlushOwed();
    // The pictures stored in the open file that the card does not list yet
    // (stored since its last flush that went in).
    uint32_t Unlisted() const;
    // At the store's stop: the open file is flushed when it holds pictures
    // the card does not list yet, at once or, after a refused flush, when
    // its owed flush is due; those pictures still waiting for a flush
    // afterwards (none once the flush was given up for its sectors).
    uint32_t SettleUnlisted();
    // The open file (its path in *path) is closed with status 1 (in use)
    // and its tables flushed; true when the card refused that flush, which
    // the sink heard of (the pictures stored since the last flush that
    // went in are not listed).
    bool CloseOpenFile(GUID* path);
    // Add the path's capacity or its free bytes to the caller's sum; false
    // only when the path is not held.
    bool GetPTotalSpace(const GUID* path, uint64_t* total);
    bool GetPFreeSpace(const GUID* path, uint64_t* free);

    // Where the next picture goes: the file in use, else the first new file,
    // else the full file whose oldest picture is the oldest; all-zero when
    // there is none. A kept path is never picked.
    GUID PickPath() const;

private:
    using RecordPtr = std::unique_ptr<PictureFileRecord>;

    // A write of a picture's try that the card refused: its path, the
    // card's count right after it, and whether it was the sector's own.
    struct Refusal {
        bool bRefused = false;
        bool bOwn = false;
        GUID Path{};
        uint64_t ullTaken = 0;
        const cardwrites::Counter* Card = nullptr;
    };
    // Results of a try's steps beside WritePicture's.
    static constexpr int kRefused = -2;

    bool CheckOrFormatPath(const GUID* path, PicturePathState* state, bool* refused);
    // The log line for a file kept for sectors of its head or tables that
    // refuse reads of their own (CPictureReads), once per file.
    void tellUnread(const GUID& path, size_t sectors) const;
    // False when no file could be opened for writing: *refused tells when
    // a write of the opening was refused (of the sector's own: the path is
    // not picked again).
    bool OpenNextFile(Refusal* refused);
    // Null on failure, *refused filled when the card refused the opening's
    // writes, or as a whole its open or reads (a refusal of the card's: no
    // try counted).
    RecordPtr OpenForWriting(const GUID& path, Refusal* refused);
    // The file checked, its tables read and its index in order; null (file
    // closed) on any failure. *cardOut (when given) tells a failure that was
    // the card's as a whole (its open refused by a card that does not
    // answer, or a read of the head or tables cut short by a card out,
    // CPictureReads): nothing of the file is known, the file may be whole.
    RecordPtr OpenPictureFile(const GUID& path, uint32_t mode, bool* cardOut = nullptr);
    // True when the card refused the close's flush: told to the sink, once.
    bool CloseFile(uint8_t status);
    // The owner table, the index and then the head, each as the sectors
    // the card does not hold as they are (CAVPReadWrite::TrackTables;
    // every part whole while a flush is owed). A refusal is judged
    // with the file's flush tries: within a picture's try into *refused,
    // otherwise told (the card out once per drop-out, the sector's own each
    // time).
    bool FlushFile(PictureFileRecord* record, Refusal* refused = nullptr);
    // Before blocks freed since the last flush are written over, only the
    // owner table goes to the card, tried and judged as a flush: the
    // entries of the pictures those blocks held then name ids the table
    // no longer names, so no reader lists them (an entry counts only with
    // its blocks), and the index and head, which change in every sector
    // once the area wrapped (the oldest entry leaves the front), wait for
    // the file's next flush.
    bool FreeOnCard(PictureFileRecord* record, Refusal* refused);
    // A refused flush (or owner-table write), judged with the flush tries
    // and told as FlushFile says; false.
    bool FlushRefused(PictureFileRecord* record, Refusal* refused);
    // The card's count of the path's device now: the open file's when it
    // is the path's.
    uint64_t TakenOn(const GUID& path) const;
    // The host hears of the card out, once per path and drop-out.
    void TellCardOut(const GUID& path, uint64_t taken);
    void SetStatus(PictureFileRecord* record, uint8_t status);
    void SetTimes(PictureFileRecord* record, uint32_t earliest, uint32_t latest);
    // SetTimes from the first and last index entries, (0, 0) when empty.
    void SetTimesFromIndex(PictureFileRecord* record);
    // Data blocks owned by `id` (all-zero: free ones, less those the card
    // refused) are added until the set holds `count`; false when the scan
    // ends first.
    static bool CollectBlocks(const PictureFileRecord& record, const GUID& id, uint32_t count, PictureBlockSet* set);
    // One try of a picture: the open file (opened when none is), its room
    // and its blocks. PICTURE_WRITE_STORED, _NO_ROOM, _NO_FILE, or
    // kRefused with *refused.
    int TryPicture(const GUID* channel, PictureIndexEntryV2* entry, CMemBlock* block, uint32_t length,
                   Refusal* refused);
    // The open file (after a hand-over, another one) with the free blocks
    // for `needed` picture blocks and an index entry, the oldest pictures
    // deleted for them under cover, and the card's tables flushed when
    // they still list a picture that owned one of them: PICTURE_WRITE_STORED
    // when the picture can go into the set's first blocks, kRefused when
    // a flush (the hand-over's or the room's) or the next file's opening
    // was refused (the open file stays open, the deleted pictures deleted,
    // and a next try flushes again before their blocks are used), else
    // _NO_ROOM or _NO_FILE.
    int MakeRoom(uint32_t needed, PictureBlockSet* free, Refusal* refused);
    // Writes the data blocks (the first ones of the set in order) and, when
    // all were written, enters the picture; false (nothing entered, the
    // blocks still free) when a write failed, with *refused when the card
    // refused a block: one refused of its sector's own is kept in the
    // record's Refused and told as a bad track.
    bool StorePicture(PictureFileRecord* record, const PictureIndexEntryV2& entry, CMemBlock* block, uint32_t length,
                      const PictureBlockSet& free, Refusal* refused);
    void TellWriteFail(const GUID& path, bool badTrack) const;
    void DeleteOldest(PictureFileRecord* record, PictureBlockSet* set);
    bool DeleteByTime(PictureFileRecord* record, uint64_t time);
    int ReadByTime(PictureFileRecord* record, uint64_t time, std::vector<uint8_t>* data);
    static size_t LowerBound(const PictureFileRecord& record, uint64_t time);
    static const PictureIndexEntryV2* FindByTime(const PictureFileRecord& record, uint64_t time);
    // Calls `op` with each path's file in map order (the open file serves
    // its own path; others are opened for the call) until it returns true;
    // files that do not open are skipped.
    template <class Op>
    void visitFiles(uint32_t mode, Op op);

    bool m_bCover;
    PictureWriteFailSink m_sink;
    std::map<GUID, PicturePathState, GUIDLess> m_StoragePathMap;
    RecordPtr m_pOpenFile;
    // The tries of the opening of m_openPath's file for writing.
    GUID m_openPath{};
    CRefusedWrite m_openTries;
    // The host last heard of the card out for this path at this count.
    GUID m_toldPath{};
    uint64_t m_toldAt = 0;
};
