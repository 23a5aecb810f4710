// The store's one entry to pictures: one picture control per record group,
// a queue of incoming pictures that the thread "PicAsyncWriter" writes, so
// that a caller handing in a picture never waits for the card, and the
// picture searches, reads and deletes of the tasks and exports. It tells
// the state hub whether a group's pictures are full.
//
// Limits: the queue takes a picture while it holds at most 5 (so at most 6
// wait, beside the one being written, which goes back first in the queue
// when it waits for the card). The writer wakes at least every 30 s and flushes the picture files
// once 50 pictures were stored since the last flush, or once more than
// 180 s passed since then and at least one was stored. Pictures stored
// since the last flush are on the card as data blocks but not yet in its
// owner table and index: this store finds them at once, other readers of
// the card only after the flush.
//
// Locks: the queue lock guards the queue and the running flag; the manager
// lock guards the controls. The two are never held together. While the
// writer holds the manager lock it calls the hub, which takes the hub's
// lock: the order is manager lock, then hub lock.
//
// Stop clears the running flag under the queue lock and ends the writer, so
// that every picture PictureInput accepted is in the queue before the
// stop's last pass, and that pass writes it.
//
// A write the card refuses in a picture file is told to the hub with the
// picture path and index 0 (the path's one picture file): a data block
// refused by its own sector as a bad track (the picture goes on at other
// blocks); the card out once per drop-out, a flush refused by the file's
// own sectors, and a picture given up (after three refusals of its own;
// the log names it), as a failed write. PictureInput has returned by then:
// the hub is where a lost picture shows.
//
// A picture the card refuses as a whole (a card out for a moment) waits
// first in the queue, with its tries, and the pictures behind it wait too:
// the writer looks every tenth of a second whether its wait is over (a
// second of the store's clock since its last refusal, or a write the card
// took since) and hands it in again; once the card takes it, the others
// follow. The memory the queue may hold bounds the wait: while the queue
// holds more than 5, PictureInput refuses (the caller keeps its picture),
// and a picture accepted is never dropped for the card being out, but at
// the stop. The store's stop waits for the card a bounded time
// (SettleAtStop, StopWait.h): the pictures still waiting go at their pace
// and the files' tables are flushed. Its last pass (Stop) tries each
// waiting picture at once until a refusal shows the card out (refused
// again with nothing taken by the card since), and drops (and logs) the
// ones the card still refuses; a file whose tables its close cannot flush
// leaves the pictures stored since its last flush unlisted (logged), and
// the host hears of each path whose pictures the stop gave up once. A
// flush the card refused is tried again at the same pace until it goes
// in.
//
// Under the store's read-only setting PictureInput and DeletePicture are
// refused and nothing is flushed.
#pragma once

#include "common/os/oslock.h"
#include "common/os/ossync.h"
#include "platform/quillon/Quillon.h"
#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"
#include "store/StoreManager/PictureControl.h"
#include "store/TaskManager/PictureLogEntry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <vector>

class CAVPStateNotify;
class CMemBlock;
struct StopOwed;

// One queued picture.
struct PictureCache {
    GUID GroupGUID;
    GUID ChannelGUID;
    uint64_t ullTime;          // FILETIME
    uint8_t byType;
    CMemBlock* pBlock;         // shares the caller's bytes
    uint32_t dwLength;
    PictureTries Tries;        // while it waits for the card
};

// When the writer flushes the picture files. Ticks are milliseconds that
// wrap at 32 bits; the last flush starts at tick 0, so the first pictures
// after start are flushed in the pass that stores them once the system has
// run for more than 180 s.
class CPictureFlushPolicy {
public:
    static constexpr uint32_t kFlushCount = 50;
    static constexpr uint32_t kFlushAfterMs = 180000;

    // A pass stored `stored` pictures and ended at tick `now`: true when
    // the files are to be flushed now.
    bool AfterPass(uint32_t stored, uint32_t now);
    // The last pass before the writer ends: true when anything stored is
    // still unflushed.
    bool AtStop(uint32_t stored);

private:
    uint32_t m_dwWritten = 0;
    uint32_t m_dwLastFlush = 0;
};

class CPictureStoreManager {
public:
    static constexpr uint32_t kMaxQueued = 5;
    // Tries of a waiting picture at the stop, at most.
    static constexpr uint32_t kStopTries = 4 * CPictureControl::kMaxRefusedWrites;
    static constexpr uint32_t kWakeMs = 30000;

    // The hub (not owned; null: nobody is told) outlives the manager.
    explicit CPictureStoreManager(CAVPStateNotify* hub = nullptr);
    // Stops.
    ~CPictureStoreManager();
    CPictureStoreManager(const CPictureStoreManager&) = delete;
    CPictureStoreManager& operator=(const CPictureStoreManager&) = delete;

    bool Initial() { return true; }
    void Quit() {}
    // Starts the writer (once); false when no thread could be had, and then
    // pictures are refused.
    bool Start();
    // At the store's stop, one look of its wait for the card (StopWait.h):
    // the writer ends (no picture is taken any more), the pictures waiting
    // are tried at their pace, the files holding pictures the card does not
    // list yet are flushed (a refused flush at its pace), and what is still
    // owed is added to `owed`.
    void SettleAtStop(StopOwed* owed);
    // Ends the writer, then the last pass writes what is queued and
    // flushes; every control is closed and dropped with every picture
    // still queued.
    void Stop();

    // Queues a picture of the group's channel; the caller keeps its memory
    // block. False when the writer is not running, the queue holds more
    // than 5, the block cannot be shared, or the store only reads.
    bool PictureInput(const GUID* group, const GUID* channel, const uint64_t* time, uint8_t type, uint32_t ignored,
                      CMemBlock** memoryBlock, uint32_t ignored2);
    // The first control (in group order) that deletes a picture of the time.
    bool DeletePicture(uint32_t ignored, const uint64_t* time);
    // The group's control is made when missing (and kept when the path
    // fails); its AddPath. When the path is kept for a damaged head and the
    // group has no other path that takes pictures, a recording host's hub
    // hears the group's picture state on, as for a full group.
    bool AddPicturePath(const GUID* group, const GUID* path);
    // The control holding the path lets it go; a control left without paths
    // is deleted. False when no control holds it.
    bool DelPicturePath(const GUID* path);
    // For every control, and for the ones made later. True.
    bool SetPictureCover(bool cover);

    // Every control's pictures of [start, end], in one list sorted by time
    // (stable: controls visited first come first among equal times); true
    // when not empty.
    bool QueryInfo(uint32_t start, uint32_t end, std::list<PictureLogEntry>* out);
    // The local midnights of the days that hold pictures; true when the set
    // is not empty afterwards (also when it was filled before).
    bool QueryPRECDate(const GUID* channel, std::set<uint32_t>* days);
    // The picture's bytes from the first control that holds it; their
    // count, or 0 when none holds it or it is damaged.
    int GetPicture(const GUID* channel, const uint64_t* time, std::vector<uint8_t>* data);
    // Added to the caller's sum by the control that holds the path; false
    // when none does.
    bool GetPTotalSpace(const GUID* path, uint64_t* total);
    bool GetPFreeSpace(const GUID* path, uint64_t* free);
    // Every control's open file reaches the card; false when one failed.
    bool FlushPictureFiles();

    // The writer's millisecond clock (GetTickCount unless a test sets one
    // before Start).
    void SetTickSource(std::function<uint32_t()> tick);

private:
    friend class PictureStoreManagerTestAccess;

    static void WriterThread(void* self);
    void writerLoop();
    // Ends the writer thread; false when it was not running.
    bool endWriter();
    // Writes the pictures queued when the pass began; the number stored.
    // A picture that waits for the card goes back to the queue's front and
    // ends the pass (*waits), but in the `last` pass, which drops it.
    uint32_t WriteQueued(bool last, bool* waits);
    enum class Written { Stored, Dropped, Waits };
    Written WriteOne(PictureCache* cache, bool last);
    // Every control's owed flush whose try is due; true when a flush is
    // still owed afterwards.
    bool FlushOwedFiles();

    CAVPStateNotify* m_pNotify;
    CLock m_lock;
    std::map<GUID, CPictureControl*, GUIDLess> m_PictureRWCtrlMap;
    std::atomic<bool> m_bCover{true};
    QUILLON_THREAD m_hWriter = nullptr;
    std::atomic<bool> m_bRunning{false};
    CSyncEvent m_event{false};
    std::list<PictureCache> m_queue;
    CLock m_queueLock;
    std::function<uint32_t()> m_tick;
    // The writer's, then the stop's.
    CPictureFlushPolicy m_policy;
    // The stopping thread's: the writer was ended by SettleAtStop, and the
    // paths whose pictures the last pass gave up.
    bool m_settling = false;
    std::set<GUID, GUIDLess> m_stopLost;
};
