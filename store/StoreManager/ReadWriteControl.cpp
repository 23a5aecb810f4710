#include "store/StoreManager/ReadWriteControl.h"

#include "common/text/guidtext.h"
#include "store/AVPReadWrite/AVPReadWrite.h"
#include "store/AVPReadWrite/AVWriteFrame.h"
#include "store/Common/StopWait.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/PathManager/PathManager.h"
#include "store/PathManager/RecordPath.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "store/TaskManager/ReadTask.h"
#include "store/TaskManager/WriteTask.h"

#include <algorithm>
#include <memory>

namespace {

constexpr const char* kSource = "StoreManager\\ReadWriteControl";
constexpr uint32_t kPeriodMs = 8;
// Bad tracks in a row on one block before its file is given up as failed.
constexpr uint32_t kMaxBadTracks = 8;
// Files tried for one block in one call when each turns out to have no
// room even for it.
constexpr uint32_t kMaxFreshFiles = 4;
// Blocks gathered into one write at most: a run of 256 KiB blocks is 4 MiB,
// long enough for the card to stream it, short enough that the block maker
// gets room back while the next run is written.
constexpr uint32_t kMaxRunBlocks = 16;
static_assert(kMaxRunBlocks <= CAVPReadWrite::kMaxRunBuffers, "a run is one write");

RECFileRef refOf(const RECFileInfo& record) { return RECFileRef{record.PathGUID, record.dwIndex}; }

RECFileInfo recordOf(const GUID& path, uint32_t index) {
    RECFileInfo record{};
    record.PathGUID = path;
    record.dwIndex = index;
    return record;
}

}  // namespace

CReadWriteControl::CReadWriteControl(const GUID& group, CRecordGroupRegistry* registry, CPathManager* pathManager,
                                     CAVPStateNotify* hub, CAdditionalStoreManager* additional)
    : m_GroupGUID(group), m_pRegistry(registry), m_pPathManager(pathManager), m_pHub(hub), m_pAdditional(additional),
      m_nRefs(1) {}

CReadWriteControl::~CReadWriteControl() { Stop(); }

void CReadWriteControl::threadEntry(void* self) { static_cast<CReadWriteControl*>(self)->ThreadProc(); }

bool CReadWriteControl::Start() {
    return m_thread.Start(&CReadWriteControl::threadEntry, this, kPeriodMs, kSource, __LINE__,
                          "Read Write Control Thread");
}

void CReadWriteControl::Stop() {
    m_thread.Stop(kSource, __LINE__);
    {
        CScopeLock control(&m_controlLock);
        CScopeLock write(&m_writeLock);
        m_roomFreed = nullptr;
        m_roomContext = nullptr;
        CloseAllWriteTasks();
        // The closes still owed get one more try, then stay for the repair.
        settleOwedCloses(true, nullptr);
        m_pool.Clear();
    }
    // Under the lock: a task's owner may be taking it out to delete it.
    CScopeLock read(&m_readLock);
    for (CReadTask* task : m_readTasks) task->CloseReader();
    m_readTasks.clear();
}

void CReadWriteControl::SettleAtStop(StopOwed* owed) {
    m_thread.Stop(kSource, __LINE__);
    CScopeLock control(&m_controlLock);
    const uint64_t now = StoreNowMilliseconds();
    for (auto& task : m_writeTasks) {
        CWriteTask* t = task.second;
        {
            CScopeLock write(&m_writeLock);
            t->QueueAllFilling();
        }
        uint32_t blocks = 0;
        if (t->QueuedCount() > 0 && m_cardOut[task.first].TryNow(now, takenOf(t))) {
            if (!t->GetFile()) hurryRefusedFiles();
            (void)WriteBlocks(task.first, t, 0, &blocks);
        }
        // The close follows the file's last block, as at a stop that finds
        // the card.
        if (t->QueuedCount() == 0) (void)CloseFile(task.first, t, BLOCK_FILE_CLOSED);
        owed->frameBlocks += t->QueuedCount();
    }
    settleOwedCloses(false, nullptr);
    owed->recordFiles += static_cast<uint32_t>(m_owedCloses.size());
}

void CReadWriteControl::SetRoomListener(RoomListener roomFreed, void* context) {
    CScopeLock control(&m_controlLock);
    m_roomFreed = roomFreed;
    m_roomContext = context;
}

int32_t CReadWriteControl::AddRef() { return m_nRefs.Increment(); }

int32_t CReadWriteControl::Release() {
    const int32_t count = m_nRefs.Decrement();
    if (count == 0) delete this;
    return count;
}

bool CReadWriteControl::SetDoubleStream(bool doubleStream) {
    CScopeLock control(&m_controlLock);
    CScopeLock write(&m_writeLock);
    CloseAllWriteTasks();
    if (doubleStream) {
        m_writeTasks[REC_STREAM_MAIN] = new CWriteTask(&m_pool);
        m_writeTasks[REC_STREAM_SUB] = new CWriteTask(&m_pool);
    } else {
        m_writeTasks[REC_STREAM_SINGLE] = new CWriteTask(&m_pool);
    }
    return true;
}

bool CReadWriteControl::ReserveChannelBlocks(const GUID&, uint32_t n) { return m_pool.AddBlocks(n); }

bool CReadWriteControl::RemoveChannel(const GUID& channel, uint32_t n) {
    m_pool.RemoveBlocks(n);
    {
        CScopeLock write(&m_writeLock);
        for (auto& task : m_writeTasks) task.second->QueueChannelBlock(channel);
    }
    m_thread.Wake();
    return true;
}

int32_t CReadWriteControl::AppendFrame(const GUID& channel, uint32_t kind, CMemBlock* frame, uint32_t length) {
    CScopeLock write(&m_writeLock);
    auto found = m_writeTasks.find(kind);
    if (found == m_writeTasks.end()) return APPEND_FRAME_TAKEN;
    // A frame that even the empty pool cannot hold would wait for room for
    // ever and hold its stream up with it.
    const uint64_t room =
        uint64_t(m_pool.GetCreatedCount()) * (CAVPParameter::GetInstance().GetBlockSize() - AV_BLOCK_TAIL_LEN);
    if (length > room) {
        char text[kGuidTextSize];
        GUIDToString(&channel, text);
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "CReadWriteControl::AppendFrame frame too large, Channel GUID = %s, len = %u, pool = %llu", text,
                    length, static_cast<unsigned long long>(room));
        return APPEND_FRAME_TOO_LARGE;
    }
    if (!found->second->AppendFrame(channel, frame, length)) return APPEND_FRAME_NO_ROOM;
    // A full block waits for the card: the thread comes for it now.
    if (found->second->QueuedCount() > 0) m_thread.Wake();
    return APPEND_FRAME_TAKEN;
}

bool CReadWriteControl::readerMayFlush(uint32_t kind) {
    const uint64_t now = StoreNowMilliseconds();
    auto last = m_readerFlushed.find(kind);
    if (last != m_readerFlushed.end() && now >= last->second && now - last->second < kReaderFlushMs) return false;
    m_readerFlushed[kind] = now;
    return true;
}

bool CReadWriteControl::FlushWriterOf(const GUID& path, uint32_t index) {
    CScopeLock control(&m_controlLock);
    for (auto& task : m_writeTasks) {
        RECFileInfo open;
        if (!task.second->GetFileRecord(&open) || open.PathGUID != path || open.dwIndex != index) continue;
        if (!readerMayFlush(task.first)) return false;
        bool flushed = false, news = false;
        const bool ok = task.second->FlushFileIf(path, index, &flushed, &news);
        if (!flushed) continue;
        if (news) writeFailed(recordOf(path, index), "head or indexes");
        return ok;
    }
    return false;
}

bool CReadWriteControl::FlushRecordFiles() {
    CScopeLock control(&m_controlLock);
    bool ok = true;
    for (auto& task : m_writeTasks)
        if (readerMayFlush(task.first)) ok = flushFile(task.second) && ok;
    return ok;
}

bool CReadWriteControl::flushFile(CWriteTask* task) {
    RECFileInfo record;
    bool news = false;
    if (!task->GetFileRecord(&record) || task->FlushFile(&news)) return true;
    if (news) writeFailed(record, "head or indexes");
    return false;
}

void CReadWriteControl::writeFailed(const RECFileInfo& record, const char* what) {
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "CReadWriteControl write of the %s fail, PathGUID = 0x%X, dwIndex = %u", what, record.PathGUID.Data1,
                record.dwIndex);
    const RECFileRef ref = refOf(record);
    if (m_pHub) m_pHub->NotifyWriteFail(&ref);
}

bool CReadWriteControl::WriteChannelData(const GUID& channel, uint32_t kind) {
    CScopeLock control(&m_controlLock);
    auto found = m_writeTasks.find(kind);
    if (found == m_writeTasks.end()) return true;  // nothing of the kind is ever kept
    CWriteTask* task = found->second;
    {
        CScopeLock write(&m_writeLock);
        task->QueueChannelBlock(channel);
    }
    // A card that is out (refused twice) is not tried again before its
    // pace: what is queued waits for it, and the caller (a stop) returns at
    // once.
    if (!m_cardOut[kind].TryNow(StoreNowMilliseconds(), takenOf(task))) return false;
    if (!task->GetFile()) hurryRefusedFiles();
    uint32_t blocks = 0;
    return WriteBlocks(kind, task, 0, &blocks) && flushFile(task);
}

bool CReadWriteControl::WriteOwedData(const GUID& channel) {
    CScopeLock control(&m_controlLock);
    bool written = true;
    for (auto& task : m_writeTasks) {
        bool owes;
        {
            CScopeLock write(&m_writeLock);
            owes = task.second->Owes(channel);
        }
        if (owes) written = WriteChannelData(channel, task.first) && written;
    }
    return written;
}

uint32_t CReadWriteControl::LatestKeptData(const GUID& channel) {
    CScopeLock control(&m_controlLock);
    CScopeLock write(&m_writeLock);
    uint32_t latest = 0;
    for (auto& task : m_writeTasks) latest = std::max(latest, task.second->LatestKeptData(channel));
    return latest;
}

void CReadWriteControl::hurryRefusedFiles() {
    // A card back since the writer's last refused try is tried now, not a
    // pace later: a stop's items then end at once. Once until a file is
    // laid out: while the card is out, the stops that follow do not try it
    // again and again.
    if (m_hurried) return;
    m_hurried = true;
    m_pPathManager->HurryRefusedFiles(m_GroupGUID);
}

bool CReadWriteControl::WriteQueuedBlocks() {
    CScopeLock control(&m_controlLock);
    hurryRefusedFiles();
    bool written = true;
    uint32_t blocks = 0;
    const uint64_t now = StoreNowMilliseconds();
    for (auto& task : m_writeTasks)
        written = m_cardOut[task.first].TryNow(now, takenOf(task.second)) &&
                  WriteBlocks(task.first, task.second, 0, &blocks) && written;
    return written;
}

bool CReadWriteControl::WriteOldBlocks(uint32_t now) {
    CScopeLock write(&m_writeLock);
    bool queued = false;
    for (auto& task : m_writeTasks) queued = task.second->QueueOldBlocks(now) || queued;
    return queued;
}

bool CReadWriteControl::AddReadTask(CReadTask* task) {
    CScopeLock read(&m_readLock);
    if (task) m_readTasks.insert(task);
    return true;
}

bool CReadWriteControl::RemoveReadTask(CReadTask* task) {
    CScopeLock read(&m_readLock);
    return m_readTasks.erase(task) > 0;
}

int CReadWriteControl::DelPath(const GUID& path) {
    int n;
    {
        CScopeLock control(&m_controlLock);
        CScopeLock write(&m_writeLock);
        for (auto& task : m_writeTasks) {
            RECFileInfo record;
            if (task.second->GetFileRecord(&record) && record.PathGUID == path)
                (void)CloseFile(task.first, task.second, BLOCK_FILE_CLOSED);
        }
        settleOwedCloses(true, &path);
        n = m_pPathManager->DelStoragePath(m_GroupGUID, path);
    }
    CScopeLock read(&m_readLock);
    for (auto it = m_readTasks.begin(); it != m_readTasks.end();) {
        if ((*it)->GetPathGUID() == path) {
            (*it)->CloseReader();
            it = m_readTasks.erase(it);
        } else {
            ++it;
        }
    }
    return n;
}

void CReadWriteControl::ThreadProc() {
    SettleOwedCloses();
    // The items of stops whose data waited for the card end once it landed
    // (without the control lock: the registry has the live-stream input
    // write the channel's data, whose locks come before it).
    if (m_pRegistry->DataWaiting()) (void)m_pRegistry->SettleHeldData(m_GroupGUID);
    // A path of the group kept read-only since a log bitmap word was lost
    // tries it again at its own slow pace, and the logs write what a
    // drop-out left owed; looked at once a second of the store's clock
    // (without the control lock: the path manager's lock comes after it,
    // and nothing here needs the writers held).
    const uint32_t second = StoreNowSeconds();
    if (second != m_bitmapLookSecond) {
        m_bitmapLookSecond = second;
        m_pPathManager->RetryLostBitmaps(m_GroupGUID);
        m_pPathManager->SettleOwedLogs(m_GroupGUID);
    }
    for (;;) {
        uint32_t read = 0, written = 0;
        const int32_t best = ServeReaders(&read);
        const bool more = WritePass(best, &written);
        const bool stored = m_pAdditional && m_pAdditional->WriteBlocks();
        // Only a run that moved data is repeated.
        if ((more && (read > 0 || written > 0)) || stored) continue;
        const uint32_t now = StoreNowSeconds();
        const bool prepared = m_pAdditional && m_pAdditional->PrepareWriteBlocks(now);
        const bool queued = WriteOldBlocks(now);
        if (!prepared && !queued) return;
    }
}

int32_t CReadWriteControl::ServeReaders(uint32_t* blocks) {
    CScopeLock read(&m_readLock);
    int32_t best = 0;
    for (auto it = m_readTasks.begin(); it != m_readTasks.end();) {
        CReadTask* task = *it;
        const int32_t priority = static_cast<int32_t>(task->GetReadPriority());
        if (priority != 0 && priority >= best) {
            switch (task->ReadBlock(this)) {
            case READ_BLOCK_DONE:
                best = priority;
                ++*blocks;
                break;
            case READ_BLOCK_NO_BUFFER: return 0;
            case READ_BLOCK_FINISHED: it = m_readTasks.erase(it); continue;
            default: break;
            }
        }
        ++it;
    }
    return best;
}

bool CReadWriteControl::WritePass(int32_t best, uint32_t* blocks) {
    CScopeLock control(&m_controlLock);
    uint32_t n = CAVPParameter::GetInstance().GetWriteBlockNumber();
    switch (m_pool.GetUsageLevel()) {
    case 0: return best != 0;
    case 1:
        if (best != 0) return true;  // reading goes first
        break;
    case 2:
        if (best >= 2) return true;
        break;
    case 3: break;
    default: n = 0; break;  // everything queued
    }
    bool any = false;
    const uint64_t now = StoreNowMilliseconds();
    for (auto& task : m_writeTasks) {
        // A card that is out is tried again at its pace only.
        if (!m_cardOut[task.first].Due(now)) continue;
        any = WriteBlocks(task.first, task.second, n, blocks) || any;
    }
    return best != 0 || any;
}

bool CReadWriteControl::WriteBlocks(uint32_t kind, CWriteTask* task, uint32_t n, uint32_t* blocks) {
    bool written = writeQueued(kind, task, n, blocks);
    // A file taken in this pass: what waited for it (the blocks filled
    // while it was laid out, a recording's pre-record buffer) goes to the
    // card before the log items that list it.
    if (written && m_undeclared.count(kind)) written = writeQueued(kind, task, 0, blocks);
    declareFile(kind, task);
    return written;
}

bool CReadWriteControl::writeQueued(uint32_t kind, CWriteTask* task, uint32_t n, uint32_t* blocks) {
    if (n == 0) n = task->QueuedCount();
    for (uint32_t i = 0; i < n; ++i) {
        // Queued blocks go into the open file in runs, each one gathered
        // write; whatever a run leaves (a new file to open, a full one, a
        // bad track, a failed or short write, the blocks of a run the card
        // refused for the medium) goes alone below, which deals with it
        // block by block.
        if (n - i >= 2 && task->GetFile()) {
            bool out = false;
            i += writeRun(kind, task, std::min(n - i, kMaxRunBlocks), blocks, &out);
            // The card is out: what is left waits, first in the queue.
            if (out) return false;
            if (i == n) break;
        }
        CWriteBlock* block = task->PopBlock();
        const bool written = block && WriteOneBlock(kind, task, block);
        // A run the card refused with an error of the medium is told as a
        // block alone refused so is, OnBadTrack, once: its blocks go alone,
        // and the one the card refuses alone is told and marked bad there
        // (the host counts the one bad track once); when all go in, the
        // run's refusal is told. Any other refusal made good so failed
        // nothing: OnWriteFail is for a write that stays failed (a file
        // left for the repair).
        tellRunRefusal(task, false);
        if (!written) {
            if (block) task->PushFront(block);
            return false;
        }
        blockDone(block, blocks);
    }
    return true;
}

uint32_t CReadWriteControl::writeRun(uint32_t kind, CWriteTask* task, uint32_t n, uint32_t* blocks, bool* out) {
    CWriteBlock* run[kMaxRunBlocks];
    uint32_t taken = 0;
    while (taken < n && (run[taken] = task->PopBlock()) != nullptr) ++taken;
    const uint64_t before = takenOf(task);
    const uint32_t written = taken > 0 ? task->GetFile()->WriteDataRun(run, taken, out) : 0;
    if (written > 0) m_cardOut[kind].Back();
    if (*out) cardOut(kind, task, before);
    for (uint32_t i = 0; i < written; ++i) {
        task->NoteBlockWritten(*run[i]);
        blockDone(run[i], blocks);
    }
    // The rest goes back in its order, first in the queue.
    for (uint32_t i = taken; i > written; --i) task->PushFront(run[i - 1]);
    return written;
}

void CReadWriteControl::blockDone(CWriteBlock* block, uint32_t* blocks) {
    m_pool.PutBlock(block);
    ++*blocks;
    // The block maker may fill it while the next one is written.
    if (m_roomFreed) m_roomFreed(m_roomContext);
}

int32_t CReadWriteControl::openFile(uint32_t kind, CWriteTask* task, CWriteBlock* block) {
    const uint32_t blockEnd = block->GetEndTime() ? block->GetEndTime() : StoreNowSeconds();
    // A store that only reads the card never writes a record file.
    if (CAVPParameter::GetInstance().IsReadOnly()) {
        (void)m_pRegistry->NoFile(m_GroupGUID, kind, blockEnd);
        return 1;
    }
    RECFileInfo record{};
    const uint32_t result = m_pPathManager->GetRECFileAndNotify(m_GroupGUID, kind, &record);
    if (result == FILE_RES_NO_STORAGE || result == FILE_RES_FULL) {
        (void)m_pRegistry->NoFile(m_GroupGUID, kind, blockEnd);
        return 1;
    }
    if (result < FILE_RES_COVER || result > FILE_RES_NEW_FILE) return 2;
    const RECFileInfo handedOut = record;
    std::unique_ptr<CAVWriteFrame> writer(new CAVWriteFrame);
    if (!writer->Open(&record.PathGUID, record.dwIndex, static_cast<uint8_t>(kind))) {
        if (m_pPathManager->FileRefused(m_GroupGUID, handedOut) && m_pHub) m_pHub->NotifyOpenFileFail(&handedOut);
        return 2;
    }
    record.byStatus = BLOCK_FILE_WRITING;
    record.byBadFlag = 0;
    record.dwStartTime = block->GetStartTime();
    record.dwEndTime = 0;
    record.StreamType = kind;
    ++record.wUseCount;
    // Nothing goes into a file whose table entry does not say that it is
    // being written: a crash would leave its data unrepaired. A refused
    // entry leaves the file as it was handed out, to be laid out again.
    if (!m_pPathManager->DeclareRECFile(m_GroupGUID, record)) {
        if (m_pPathManager->FileRefused(m_GroupGUID, handedOut)) writeFailed(record, "file-table entry");
        return 2;
    }
    task->SetFile(writer.release(), record);
    m_hurried = false;
    RECFileInfo newest;
    if (m_pPathManager->FindNewestClosed(m_GroupGUID, kind, &newest)) task->FollowFile(newest);
    // Its log items wait for the blocks queued now (declareFile): a crash
    // before they are written leaves the file being written, and the next
    // opening's repair lists what reached it.
    m_undeclared.insert(kind);
    return 0;
}

void CReadWriteControl::declareFile(uint32_t kind, CWriteTask* task) {
    if (m_undeclared.erase(kind) == 0) return;
    RECFileInfo record;
    if (task->GetFileRecord(&record)) (void)m_pRegistry->FileOpened(m_GroupGUID, record, kind);
}

void CReadWriteControl::tellRefused(const RECFileRef& file, int32_t result) {
    if (!m_pHub) return;
    if (result == AVWRITE_BAD_TRACK)
        m_pHub->NotifyBadTrack(&file);
    else if (result == AVWRITE_FAILED)
        m_pHub->NotifyWriteFail(&file);
}

void CReadWriteControl::cardOut(uint32_t kind, CWriteTask* task, uint64_t taken) {
    RECFileInfo record;
    CAVWriteFrame* file = task->GetFile();
    const bool seenOut = file && file->CardSeenOut();
    if (m_cardOut[kind].Refused(StoreNowMilliseconds(), seenOut, taken) && task->GetFileRecord(&record))
        writeFailed(record, "data (the card is out)");
}

uint64_t CReadWriteControl::takenOf(CWriteTask* task) {
    RECFileInfo record;
    return task->GetFileRecord(&record) ? cardwrites::TakenOnPath(record.PathGUID) : 0;
}

void CReadWriteControl::tellRunRefusal(CWriteTask* task, bool closing) {
    CAVWriteFrame* file = task->GetFile();
    RECFileInfo record;
    if (file && task->GetFileRecord(&record)) tellRefused(refOf(record), file->TakeUntoldRefusal(closing));
}

bool CReadWriteControl::WriteOneBlock(uint32_t kind, CWriteTask* task, CWriteBlock* block) {
    for (uint32_t fresh = 0;;) {
        bool opened = false;
        if (!task->GetFile()) {
            switch (openFile(kind, task, block)) {
            case 0: break;
            case 1: return true;  // dropped: no storage
            default: return false;
            }
            opened = true;
            {
                CScopeLock write(&m_writeLock);
                task->QueueRestsFirst();
            }
        }
        RECFileInfo record;
        (void)task->GetFileRecord(&record);
        const RECFileRef ref = refOf(record);
        for (;;) {
            const uint64_t taken = cardwrites::TakenOnPath(record.PathGUID);
            const int32_t result = task->GetFile()->WriteData(*block);
            if (result == AVWRITE_DONE) {
                task->NoteBlockWritten(*block);
                m_cardOut[kind].Back();
                return true;
            }
            // The block waits, in its place, for the card's return.
            if (result == AVWRITE_CARD_OUT) {
                cardOut(kind, task, taken);
                return false;
            }
            tellRefused(ref, result);
            if (result == AVWRITE_FAILED) {
                (void)CloseFile(kind, task, BLOCK_FILE_WRITING, true);
                return false;
            }
            if (result == AVWRITE_BAD_TRACK) {
                // In a row in the file, whatever waits came between: each
                // block is judged on its own tries, a pace apart.
                const uint32_t badTracks = task->GetFile()->BadBlocksInARow(kMaxBadTracks);
                if (badTracks < kMaxBadTracks) continue;
                StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                            "CReadWriteControl::WriteOneBlock %u bad tracks in a row, PathGUID = 0x%X, dwIndex = %u",
                            badTracks, record.PathGUID.Data1, record.dwIndex);
                (void)CloseFile(kind, task, BLOCK_FILE_WRITING);
                return false;
            }
            if (result != AVWRITE_FULL) return false;
            break;
        }
        // Full: the same block starts the next file. A file that has no
        // room even for its first block is given back (offered again only
        // when no other file is left).
        (void)CloseFile(kind, task, BLOCK_FILE_CLOSED);
        if (opened) {
            m_pPathManager->RemoveFileFromList(m_GroupGUID, record);
            if (++fresh >= kMaxFreshFiles) return false;
        }
    }
}

void CReadWriteControl::CloseWriteTask(uint32_t kind, CWriteTask* task) {
    task->QueueAllFilling();
    uint32_t blocks = 0;
    // What fails here has been told where it failed (the write or the open
    // of a file, the close).
    (void)WriteBlocks(kind, task, 0, &blocks);
    RECFileInfo record;
    const bool open = task->GetFileRecord(&record);
    const uint32_t left = task->QueuedCount();
    (void)CloseFile(kind, task, BLOCK_FILE_CLOSED);
    if (left == 0) return;
    // The blocks the card still refuses go with the task: given up, once.
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "CReadWriteControl %u blocks of frames of kind %u given up at the close", left, kind);
    if (open) writeFailed(record, "data given up at the close");
}

void CReadWriteControl::CloseAllWriteTasks() {
    for (auto& task : m_writeTasks) {
        CloseWriteTask(task.first, task.second);
        task.second->Reset();
        delete task.second;
    }
    m_writeTasks.clear();
    m_undeclared.clear();
    m_cardOut.clear();
}
