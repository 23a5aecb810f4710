/*
 * Gathers the frames of each channel into blocks, queues the blocks for writing and keeps track of
 * the record file they go into. AppendFrame fills one block per channel in m_filling; a full, old
 * or asked-for block moves to m_queue, where PopBlock takes it, and NoteBlockWritten records what
 * reached the file. CloseFile remembers the channels whose last block ended inside a frame, and
 * QueueRestsFirst then brings their next blocks forward for the following file. m_lock guards the
 * queue and the file state, but AppendFrame changes m_filling without it, so calls that touch the
 * filling blocks must not overlap.
 */
#include "store/TaskManager/WriteTask.h"

#include "store/AVPReadWrite/AVWriteFrame.h"
#include "store/AVPReadWrite/WriteBlock.h"
#include "store/AVPReadWrite/WriteBlockPool.h"
#include "store/Common/StoreOutput.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr const char* kSource = "TaskManager\\WriteTask";
// A filling block is queued this many seconds after its last video frame.
constexpr uint32_t kQuietSeconds = 5;
}  // namespace

// The zeroed records matter: a dwEndTime of 0 in m_lastClosed means that no earlier file is known,
// and a dwStartTime of 0 in m_fileRecord that no start is set yet.
CWriteTask::CWriteTask(CWriteBlockPool* pool) : m_pPool(pool), m_pFile(nullptr), m_fileRecord{}, m_lastClosed{}, m_dwQueued(0) {}

CWriteTask::~CWriteTask() {
    // Only blocks not given back with Reset are left; they go to the pool
    // rather than being lost.
    Reset();
    delete m_pFile;
}

uint32_t CWriteTask::FreeLen(const CWriteBlock* block) { return block->GetFreeRoom(); }

// A block without a tail counts as full, so it is never kept for filling.
bool CWriteTask::IsBlockFull(const CWriteBlock* block) {
    return block->GetTail() == nullptr || block->GetDataLen() + AV_BLOCK_TAIL_LEN == block->GetSize();
}

void CWriteTask::SetBlockChannel(CWriteBlock* block, const GUID& channel) {
    if (AVBlockTail* tail = block->GetTail()) tail->ChannelGUID = channel;
}

// All or nothing: when the pool runs out, the blocks already taken go back and the list is left
// empty. A need of 0 or less takes none and succeeds.
bool CWriteTask::TakeFreeBlocks(int64_t need, std::list<CWriteBlock*>* blocks) {
    while (need > 0) {
        CWriteBlock* block = m_pPool->GetBlock();
        // A block without memory holds nothing: it cannot take a frame.
        if (block && block->GetTail() == nullptr) {
            m_pPool->PushBlock(block);
            block = nullptr;
        }
        if (!block) {
            for (CWriteBlock* taken : *blocks) m_pPool->PushBlock(taken);
            blocks->clear();
            return false;
        }
        blocks->push_back(block);
        need -= FreeLen(block);
    }
    return true;
}

bool CWriteTask::AppendFrame(const GUID& channel, CMemBlock* frame, uint32_t length) {
    if (!frame || length == 0) return true;
    auto found = m_filling.find(channel);
    CWriteBlock* filling = found == m_filling.end() ? nullptr : found->second;
    // Signed: a frame that fits the filling block needs no new block.
    int64_t need = length;
    if (filling) need -= FreeLen(filling);
    std::list<CWriteBlock*> blocks;
    // Room for the whole frame is secured before a byte is copied, so a failure leaves no partial
    // frame behind. With 300 bytes free in the filling block and 400 in each new one, a frame of
    // 1000 needs 700 more and takes two blocks; the second ends with 100 free and becomes the
    // filling block.
    if (!TakeFreeBlocks(need, &blocks)) return false;

    uint32_t done = 0;
    if (filling) {
        done += filling->AppendFrame(frame, length, 0);
        if (IsBlockFull(filling)) {
            QueueBlock(filling);
            m_filling.erase(channel);
        }
    }
    // Each pass uses up one block, so the loop ends even when the frame yields fewer bytes than
    // `length`.
    while (done < length && !blocks.empty()) {
        CWriteBlock* block = blocks.front();
        blocks.pop_front();
        SetBlockChannel(block, channel);
        done += block->AppendFrame(frame, length, done);
        if (IsBlockFull(block))
            QueueBlock(block);
        else
            m_filling[channel] = block;
    }
    // Blocks taken for bytes the frame did not have after all (a memory
    // block shorter than its length) go back unused.
    for (CWriteBlock* unused : blocks) m_pPool->PushBlock(unused);
    return true;
}

void CWriteTask::QueueBlock(CWriteBlock* block) {
    CScopeLock lock(&m_lock);
    queueNew(block, false);
}

// The caller holds m_lock. Marking happens here alone, once per block; PushFront skips it because
// a block put back was marked when it was first queued.
void CWriteTask::queueNew(CWriteBlock* block, bool first) {
    if (first)
        m_queue.push_front(block);
    else
        m_queue.push_back(block);
    ++m_dwQueued;
    m_pPool->MarkBlockUsed();
}

// The block leaves the task's care: Reset no longer reaches it, so the caller has to return it
// with PushFront or to the pool.
CWriteBlock* CWriteTask::PopBlock() {
    CScopeLock lock(&m_lock);
    if (m_queue.empty()) return nullptr;
    CWriteBlock* block = m_queue.front();
    m_queue.pop_front();
    --m_dwQueued;
    return block;
}

void CWriteTask::PushFront(CWriteBlock* block) {
    CScopeLock lock(&m_lock);
    m_queue.push_front(block);
    ++m_dwQueued;
}

uint32_t CWriteTask::QueuedCount() {
    CScopeLock lock(&m_lock);
    return m_dwQueued;
}

void CWriteTask::QueueChannelBlock(const GUID& channel) {
    auto found = m_filling.find(channel);
    if (found == m_filling.end()) return;
    CWriteBlock* block = found->second;
    m_filling.erase(found);
    QueueBlock(block);
}

void CWriteTask::QueueAllFilling() {
    for (auto& entry : m_filling) QueueBlock(entry.second);
    m_filling.clear();
}

bool CWriteTask::QueueOldBlocks(uint32_t now) {
    bool queued = false;
    for (auto it = m_filling.begin(); it != m_filling.end();) {
        CWriteBlock* block = it->second;
        const uint32_t start = block->GetStartTime(), end = block->GetEndTime();
        // A block without both times stays, as its age is unknown. One that ends at 100 is kept up
        // to now = 104 and queued at 105.
        if (start == 0 || end == 0 || end + kQuietSeconds > now) {
            ++it;
            continue;
        }
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Flush Write Block now=%u start=%u end=%u freeLen=%u",
                    now, start, end, FreeLen(block));
        QueueBlock(block);
        it = m_filling.erase(it);
        queued = true;
    }
    return queued;
}

// The lock covers only the reading of the pointer; the task still owns the file, so the caller
// must not use it past CloseFile.
CAVWriteFrame* CWriteTask::GetFile() {
    CScopeLock lock(&m_lock);
    return m_pFile;
}

bool CWriteTask::GetFileRecord(RECFileInfo* record) {
    CScopeLock lock(&m_lock);
    if (!m_pFile) return false;
    *record = m_fileRecord;
    return true;
}

// The file before must have gone through CloseFile, since its pointer is simply replaced. m_landed
// is kept, so LatestKeptData still knows the data of earlier files.
void CWriteTask::SetFile(CAVWriteFrame* file, const RECFileInfo& record) {
    CScopeLock lock(&m_lock);
    m_pFile = file;
    m_fileRecord = record;
    m_channelEnds.clear();
    m_unflushed.clear();
}

void CWriteTask::NoteBlockWritten(const CWriteBlock& block) {
    CScopeLock lock(&m_lock);
    const uint32_t start = block.GetStartTime(), end = block.GetEndTime();
    if (const AVBlockTail* tail = block.GetTail()) {
        // The newest block of the channel decides: a later one that ends on a frame boundary
        // clears the mark again.
        m_unfinished[tail->ChannelGUID] = block.EndsInFrame();
        m_unflushed.insert(tail->ChannelGUID);
        if (end != 0) {
            uint32_t& latest = m_channelEnds[tail->ChannelGUID];
            latest = std::max(latest, end);
            uint32_t& landed = m_landed[tail->ChannelGUID];
            landed = std::max(landed, end);
        }
    }
    // The record grows to span its blocks, with 0 as "no time": blocks of 100 to 110 and 95 to 105
    // give 95 to 110.
    if (start != 0 && (m_fileRecord.dwStartTime == 0 || start < m_fileRecord.dwStartTime))
        m_fileRecord.dwStartTime = start;
    if (end > m_fileRecord.dwEndTime) m_fileRecord.dwEndTime = end;
}

// True while data of the channel is in a filling block, in a queued one, or written to the file
// but not yet flushed.
bool CWriteTask::Owes(const GUID& channel) {
    if (m_filling.count(channel)) return true;
    CScopeLock lock(&m_lock);
    if (m_unflushed.count(channel)) return true;
    return std::any_of(m_queue.begin(), m_queue.end(), [&channel](const CWriteBlock* block) {
        return block->GetTail() && block->GetTail()->ChannelGUID == channel;
    });
}

// The latest end time among the filling, written and queued blocks of the channel; 0 when none of
// them has one.
uint32_t CWriteTask::LatestKeptData(const GUID& channel) {
    uint32_t latest = 0;
    auto filling = m_filling.find(channel);
    if (filling != m_filling.end()) latest = filling->second->GetEndTime();
    CScopeLock lock(&m_lock);
    auto landed = m_landed.find(channel);
    if (landed != m_landed.end()) latest = std::max(latest, landed->second);
    for (const CWriteBlock* block : m_queue) {
        const AVBlockTail* tail = block->GetTail();
        if (tail && tail->ChannelGUID == channel) latest = std::max(latest, block->GetEndTime());
    }
    return latest;
}

// Only a starting value: once an end time is known, from a close or an earlier call, it stays.
void CWriteTask::FollowFile(const RECFileInfo& before) {
    CScopeLock lock(&m_lock);
    if (m_lastClosed.dwEndTime == 0) m_lastClosed = before;
}

bool CWriteTask::CloseFile(RECFileInfo* out, uint32_t* dataEnd, ChannelEnds* channelEnds,
                           std::unique_ptr<CAVWriteFrame>* kept) {
    CScopeLock lock(&m_lock);
    std::memset(out, 0, sizeof *out);
    if (dataEnd) *dataEnd = 0;
    if (channelEnds) channelEnds->clear();
    if (!m_pFile) return true;
    // The end time and the channel ends are taken before the close, because the file may be
    // deleted and the map is emptied below.
    if (dataEnd) *dataEnd = m_pFile->GetEndTime();
    if (channelEnds) *channelEnds = m_channelEnds;
    m_channelEnds.clear();
    m_unflushed.clear();
    const bool closed = m_pFile->WriteClose(out, m_lastClosed.dwEndTime != 0 ? &m_lastClosed : nullptr);
    // The list is rebuilt from this file alone. It is what QueueRestsFirst works through, so that
    // call belongs after the close and before the next file's blocks are popped.
    m_restsOwed.clear();
    for (const auto& channel : m_unfinished)
        if (channel.second) m_restsOwed.push_back(channel.first);
    m_unfinished.clear();
    out->PathGUID = m_fileRecord.PathGUID;
    out->dwIndex = m_fileRecord.dwIndex;
    if (closed && out->byStatus == BLOCK_FILE_CLOSED) m_lastClosed = *out;
    if (!closed && kept) {
        // The close is owed: the next file ends after this one as its
        // close declares it, whether that lands or the repair ends it.
        RECFileInfo closing = m_pFile->Closing();
        closing.PathGUID = m_fileRecord.PathGUID;
        closing.dwIndex = m_fileRecord.dwIndex;
        if (closing.byStatus == BLOCK_FILE_CLOSED) m_lastClosed = closing;
    }
    // With `kept` the caller gets the file whether or not the close succeeded; otherwise it is
    // deleted here even after a failed close.
    if (kept) {
        kept->reset(m_pFile);
    } else {
        m_pFile->Forget();
        delete m_pFile;
    }
    m_pFile = nullptr;
    return closed;
}

bool CWriteTask::FlushFile(bool* news) {
    if (news) *news = false;
    CScopeLock lock(&m_lock);
    if (!m_pFile) return true;
    // On failure m_unflushed stays as it is, so Owes goes on reporting those channels.
    if (!m_pFile->Flush(news)) return false;
    m_unflushed.clear();
    return true;
}

bool CWriteTask::FlushFileIf(const GUID& path, uint32_t index, bool* flushed, bool* news) {
    if (news) *news = false;
    CScopeLock lock(&m_lock);
    *flushed = m_pFile && m_fileRecord.PathGUID == path && m_fileRecord.dwIndex == index;
    // FlushFile takes m_lock again, so the lock has to allow re-entry by its holder. False means
    // that the matching file failed to flush; another file gives true with *flushed false.
    return !*flushed || FlushFile(news);
}

void CWriteTask::QueueRestsFirst() {
    CScopeLock lock(&m_lock);
    for (const GUID& channel : m_restsOwed) {
        // The first match is the channel's oldest queued block, and only that one moves: with B
        // owed, A1 B1 B2 becomes B1 A1 B2. The count stays, as nothing is added.
        auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&channel](CWriteBlock* block) {
            return block->GetTail() && block->GetTail()->ChannelGUID == channel;
        });
        if (queued != m_queue.end()) {
            CWriteBlock* block = *queued;
            m_queue.erase(queued);
            m_queue.push_front(block);
            continue;
        }
        // Reached only when the channel has nothing queued, so its filling block is the next data
        // and goes out even if not full.
        auto filling = m_filling.find(channel);
        if (filling == m_filling.end()) continue;
        queueNew(filling->second, true);
        m_filling.erase(filling);
    }
    m_restsOwed.clear();
}

void CWriteTask::Reset() {
    CScopeLock lock(&m_lock);
    for (auto& entry : m_filling) {
        entry.second->Reset();
        m_pPool->PushBlock(entry.second);
    }
    m_filling.clear();
    // Queued blocks were marked as used and go back through PutBlock; the filling ones never were,
    // so they are reset and pushed instead. The file and its records are left alone.
    for (CWriteBlock* block : m_queue) m_pPool->PutBlock(block);
    m_queue.clear();
    m_dwQueued = 0;
}
