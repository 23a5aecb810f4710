/*
 * Joins the blocks that ReadBlock queues for a task, cuts frame records out of the joined bytes
 * and hands them out one by one with a reference. ReadBlock appends to m_waiting on the reading
 * thread, while ReadNext on the consumer's side runs ParseBlocks, which copies the blocks into the
 * scratch buffer and lets ParseFrames pass each whole record of the channel to AcceptFrame. The
 * derived tasks differ mainly in how they open their reader, what AcceptFrame keeps and when
 * ReadNext lets frames go. Bytes that do not yet make a whole frame stay in their blocks or in
 * m_carry. A task must be opened first, and a carry-over or chain from the file before must be set
 * before the first cut.
 */
#include "store/TaskManager/ReadTask.h"

#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/AVPReadWrite/ReadBlock.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/Common/StoreOutput.h"
#include "store/PathManager/PlaybackSegment.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/ReadWriteControl.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kSource = "TaskManager\\ReadTask";
// GetPosition returns a pointer, so the constant needs an address that outlives the call.
const uint64_t kNoPosition = 0;

// Copies instead of casting, because a record can begin at any byte offset of the scratch buffer,
// where a FrameHead might not be aligned.
FrameHead headOf(const uint8_t* frame) {
    FrameHead head;
    std::memcpy(&head, frame, sizeof head);
    return head;
}

// The frame type of the payload's stream head; 0xFF for a record without
// payload.
uint8_t payloadType(const uint8_t* frame, uint32_t length) { return length > FRAME_HEAD_LEN ? frame[FRAME_HEAD_LEN] : 0xFF; }

bool isVideo(const uint8_t* frame, uint32_t length) { return payloadType(frame, length) == STREAM_FRAME_VIDEO; }

// The key flag comes from the head but the type from the first payload byte, so a record without
// payload is never a key frame.
bool isVideoKey(const uint8_t* frame, uint32_t length) {
    return isVideo(frame, length) && headOf(frame).byKeyFrame != 0;
}

// The magic and the channel GUID: what tells a frame head of the channel.
constexpr uint32_t kHeadMatchLen = offsetof(FrameHead, ChannelGUID) + sizeof(GUID);

// Whether the `available` bytes at `data` (at most a head's magic and
// channel GUID of them) agree with a frame head of the channel (of any
// channel without one). None available: nothing disagrees.
bool headMayBeginAt(const uint8_t* data, uint32_t available, const GUID* channel) {
    const uint32_t magicLen = std::min<uint32_t>(available, sizeof streamHEADERFLAG);
    if (std::memcmp(data, &streamHEADERFLAG, magicLen) != 0) return false;
    constexpr uint32_t at = offsetof(FrameHead, ChannelGUID);
    // The bytes end before the GUID, so only the magic could be compared, and it agreed.
    if (!channel || available <= at) return true;
    return std::memcmp(data + at, channel, std::min<uint32_t>(available - at, sizeof(GUID))) == 0;
}

// Overwrites the byte that payloadType reads. Tests such as isVideo must therefore be made on the
// record in the scratch buffer, not on a frame already marked here.
void setPayloadType(CFrameData* frame, uint8_t type) {
    uint8_t* payload = frame->GetPayload();
    if (payload) payload[0] = type;
}

}  // namespace

// Answers false only when the bytes at hand rule a video key frame out. With more than a head,
// both the flag and the payload type are known; with less, just the part that is there is tested,
// so two bytes need only match the first two of the magic. No bytes at all give false.
bool ReadCarryOver::MayBeVideoKeyFrame() const {
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    if (n > FRAME_HEAD_LEN) return headOf(bytes.data()).dwMagic == streamHEADERFLAG && isVideoKey(bytes.data(), n);
    constexpr uint32_t key = offsetof(FrameHead, byKeyFrame);
    return n > 0 && headMayBeginAt(bytes.data(), std::min(n, kHeadMatchLen), nullptr) && (n <= key || bytes[key] != 0);
}

CReadTask::CReadTask(const GUID& group, const GUID& path, uint32_t fileIndex)
    : m_GroupGUID(group), m_PathGUID(path), m_dwFileIndex(fileIndex) {}

// The derived constructors pass the address of a member that is not constructed yet, so `reader`
// may only be stored here, not used.
CReadTask::CReadTask(const PlaybackSegment& segment, CReadBlockPool* pool, CAVReadBase* reader)
    : m_pPool(pool), m_pReader(reader), m_GroupGUID(segment.GroupGUID), m_PathGUID(segment.PathGUID),
      m_ChannelGUID(segment.ChannelGUID), m_dwFileIndex(segment.dwIndex) {}

// The reader is not closed here: it is a member of the derived class and is already destroyed when
// this runs. Closing belongs in Cleanup, while the whole object still exists.
CReadTask::~CReadTask() {
    ReleaseAllBlocks();
    ReleaseReady();
}

int CReadTask::ReadNext(CFrameData** out) {
    if (m_ready.empty()) ParseBlocks();
    return TakeFrame(out);
}

const uint64_t* CReadTask::GetPosition() { return &kNoPosition; }

bool CReadTask::OpenFile() { return m_pReader && m_pReader->Open(&m_PathGUID, m_dwFileIndex); }

// A block is borrowed from the pool before the reader is asked. It then either goes to m_waiting,
// which owns it from there on, or back to the pool.
int32_t CReadTask::ReadBlock(CReadWriteControl* control) {
    if (!m_pReader || m_bClosed.load()) return READ_BLOCK_FINISHED;
    CReadBlock* block = m_pPool ? m_pPool->GetBlock() : nullptr;
    // The reader has not been touched yet, so the same block can be read by a later call.
    if (!block) return READ_BLOCK_NO_BUFFER;
    int32_t result = m_pReader->ReadNextBlock(*block);
    // An empty queue is final only if Refresh finds nothing new; otherwise the read is tried once
    // more into the same block.
    if (result == AVREAD_QUEUE_EMPTY && Refresh(control)) result = m_pReader->ReadNextBlock(*block);
    if (result == AVREAD_BLOCK) {
        AppendBlock(block);
        return READ_BLOCK_DONE;
    }
    // Whatever else the reader returned, an error as well as the end, closes the task for good.
    CloseReader();
    m_pPool->PutBlock(block);
    return READ_BLOCK_FINISHED;
}

// UpdatePriority takes m_lock again while it is held here, so this relies on CLock letting the
// same thread enter twice.
void CReadTask::AppendBlock(CReadBlock* block) {
    CScopeLock lock(&m_lock);
    m_waiting.push_back(block);
    UpdatePriority();
}

// The flag is set after the reader is closed and under the lock, so whoever sees m_bClosed true on
// account of this call finds the reader already closed.
void CReadTask::CloseReader() {
    CScopeLock lock(&m_lock);
    if (!m_bReaderClosed && m_pReader) m_pReader->Close();
    m_bReaderClosed = true;
    m_bClosed.store(true);
}

// With a task block number of 5, for example, three or four waiting blocks give 2 and five give 0.
// The number is asked for only from three blocks on, so up to two waiting blocks never lower the
// priority below 2.
void CReadTask::UpdatePriority() {
    size_t n;
    {
        CScopeLock lock(&m_lock);
        n = m_waiting.size();
    }
    uint32_t priority;
    if (n == 0) priority = 4;
    else if (n == 1) priority = 3;
    else if (n == 2) priority = 2;
    else priority = n < CAVPParameter::GetInstance().GetTaskBlockNumber() ? 2 : 0;
    SetReadPriority(priority);
}

// On false *out is left as it was. The carry-over stays in the task, so it can be asked for again
// until Cleanup frees it.
bool CReadTask::TakeCarryOver(ReadCarryOver* out) const {
    // Only what this file left unfinished at its end: a carry-over from the
    // file before that no block of this file took does not go on past it
    // (its rest was in this file's first block of the channel).
    if (!m_bCarryOut || m_carry.empty()) return false;
    *out = m_carry;
    return true;
}

// Without a pool the task is the blocks' only owner and deletes them itself.
void CReadTask::ReleaseAllBlocks() {
    CScopeLock lock(&m_lock);
    for (CReadBlock* block : m_waiting) {
        if (m_pPool) m_pPool->PutBlock(block);
        else delete block;
    }
    m_waiting.clear();
}

// Gives up the reference NewFrame took for each frame. No lock is taken, so only the consumer's
// side may call it.
void CReadTask::ReleaseReady() {
    for (CFrameData* frame : m_ready) frame->Release();
    m_ready.clear();
}

// Take the carry-over before this call, since none is left afterwards. Frames that a derived task
// holds outside m_ready are released by its own destructor.
void CReadTask::Cleanup() {
    ReleaseAllBlocks();
    ReleaseReady();
    CloseReader();
    m_carry = ReadCarryOver();
    m_bCarryOut = false;
}

// The flag is read before the list. The other way round, the reading thread could append its last
// block and close between the two tests, and the task would count as finished with a block still
// waiting.
bool CReadTask::IsFinished() {
    if (!m_bClosed.load()) return false;
    CScopeLock lock(&m_lock);
    return m_waiting.empty();
}

// The reference taken here travels with the pointer, through the lists to the caller of ReadNext,
// and whoever holds it last must release it.
CFrameData* CReadTask::NewFrame(const uint8_t* frame, uint32_t length) {
    CFrameData* data = new CFrameData(frame, static_cast<int32_t>(length));
    data->AddRef();
    return data;
}

// *out is written only for a result of 1. Frames still ready are handed out before -1 is given,
// even when the task is closed.
int CReadTask::TakeFrame(CFrameData** out) {
    if (m_ready.empty()) return IsFinished() ? -1 : 0;
    *out = m_ready.front();
    m_ready.pop_front();
    return 1;
}

// At each position a magic with its whole record is consumed, a record that is not all here ends
// the walk, and anything else moves the walk on by one byte.
bool CReadTask::ParseFrames(const uint8_t* p, uint32_t length, const std::vector<uint32_t>& joins, bool cutShort,
                            uint32_t scratchSize, uint32_t* rem) {
    const uint8_t* const begin = p;
    uint32_t left = length;
    bool result = true;
    uint32_t foreign = 0, dropped = 0;
    const bool checkChannel = m_ChannelGUID != GUID{};
    // Needs a byte beyond the head, so a tail of FRAME_HEAD_LEN bytes or fewer is left in *rem,
    // whatever it holds.
    while (left > FRAME_HEAD_LEN) {
        if (HasReadyLimit() && m_ready.size() > READ_TASK_READY_LIMIT) {
            // The rest may still hold whole frames; false tells ParseBlocks to keep it rather than
            // treat it as an unfinished end.
            result = false;
            break;
        }
        uint32_t magic;
        std::memcpy(&magic, p, sizeof magic);
        if (magic == streamHEADERFLAG) {
            // In 64 bits: a payload length from the card must not wrap the
            // record's length below its head.
            const uint64_t n = FRAME_HEAD_LEN + static_cast<uint64_t>(headOf(p).dwPayloadLen);
            // This bound also makes the narrowing casts of n below lossless and keeps `end` within
            // `length`.
            if (n <= left) {
                const uint32_t at = static_cast<uint32_t>(p - begin);
                const uint32_t end = at + static_cast<uint32_t>(n);
                // The first block joined after the frame's head.
                const auto next = std::upper_bound(joins.begin(), joins.end(), at);
                // A record at 100 with n = 400 ends at 500: a join at 300 runs through it, while
                // joins at 100 or at 500 do not.
                if (next != joins.end() && *next < end) {
                    // The frame goes on in a block joined to the one it
                    // begins in: the rest is its own only where it ends
                    // at the end of a block's data or where the channel's
                    // next frame head begins.
                    const uint32_t after = left - static_cast<uint32_t>(n);
                    // Left unused, the frame is at the front of the next cut with more bytes
                    // behind it. When it is already at the front (at == 0), another cut would see
                    // the same bytes and never get on, so it is judged by what is here.
                    if (cutShort && after < kHeadMatchLen && at > 0) break;  // the bytes after it are not here yet
                    const bool blockEnd = after == 0 || std::binary_search(joins.begin(), joins.end(), end);
                    if (!blockEnd && !headMayBeginAt(p + n, after, checkChannel ? &m_ChannelGUID : nullptr)) {
                        // Another frame's bytes: drop this one whole and go
                        // on at the first frame head after its head's block.
                        ++dropped;
                        // Just the part in the head's block is given up: at 100 with a join at
                        // 300, 200 bytes are skipped. What follows the join may hold good frames.
                        uint32_t skip = *next - at;
                        const int32_t head =
                            checkChannel ? FindChannelFrameHead(p + skip, left - skip, m_ChannelGUID) : -1;
                        // A negative result leaves the walk at the join, to go on from there byte
                        // by byte.
                        if (head >= 0) skip += static_cast<uint32_t>(head);
                        p += skip;
                        left -= skip;
                        continue;
                    }
                }
                if (checkChannel && headOf(p).ChannelGUID != m_ChannelGUID)
                    ++foreign;
                else
                    AcceptFrame(p, static_cast<uint32_t>(n));
                // Steps over the whole record, so that payload bytes that happen to equal the
                // magic are not taken for a head.
                p += n;
                left -= static_cast<uint32_t>(n);
                continue;
            }
            // A record that fits the scratch buffer can still become whole in a later cut. Waiting
            // for a longer one would hold the walk up for ever.
            if (n <= scratchSize) break;  // the frame goes on in blocks not here yet
            // Longer than any frame can be: noise.
        }
        ++p;
        --left;
    }
    if (foreign > 0)
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "file %u: %u frame(s) of another channel in the channel's blocks skipped", m_dwFileIndex,
                    foreign);
    if (dropped > 0)
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "file %u: %u frame(s) whose rest in the next block does not end at a frame head dropped",
                    m_dwFileIndex, dropped);
    *rem = left;
    return result;
}

// The caller holds m_lock. For blocks of 100 and 200 bytes and n = 150, the first goes back to the
// pool and the second has its start moved on by 50. Empty blocks at the front go back even when n
// is 0.
void CReadTask::ReleaseBytes(uint64_t n) {
    while (!m_waiting.empty()) {
        CReadBlock* block = m_waiting.front();
        const uint32_t len = block->GetDataLen();
        if (len <= n) {
            n -= len;
            m_waiting.pop_front();
            m_pPool->PutBlock(block);
            continue;
        }
        if (n > 0) (void)block->SetDataStart(block->GetDataStart() + static_cast<uint32_t>(n));
        break;
    }
}

// Works in three steps: join one run of blocks behind the carried bytes, walk the records, then
// settle which bytes were used. The lock is held throughout, so AppendBlock waits meanwhile.
// AcceptFrame sees pointers into the scratch buffer and must copy what it keeps.
void CReadTask::ParseBlocks() {
    if (!m_pPool) return;
    {
        CScopeLock lock(&m_lock);
        if (m_waiting.empty()) return;
        // Read before the blocks are joined: once closed, no block comes.
        const bool closed = m_bClosed.load();
        uint32_t scratchSize = 0;
        uint8_t* scratch = m_pPool->GetScratch(&scratchSize);
        uint64_t carried = m_carry.bytes.size();
        uint64_t used = 0;
        // Below any span number, so that a first block numbered 0 does not look like a new run.
        int32_t lastSpan = -1;
        bool newRun = false, full = false;
        if (!m_waiting.empty() && m_waiting.front()->StartsRun()) {
            // The file's first block does not go on with what the file
            // before left unfinished.
            m_carry = ReadCarryOver();
            carried = 0;
        }
        if (carried > 0) {
            std::memcpy(scratch, m_carry.bytes.data(), carried);
            used = carried;
            // The carried bytes count as the run's last block: a first block whose number is not
            // above theirs starts a new run, and the carry-over is dropped.
            lastSpan = m_carry.wSpan;
            m_pCarryStart = scratch;
        }
        std::vector<uint32_t> joins;
        bool first = true;
        for (CReadBlock* block : m_waiting) {
            const uint16_t span = block->GetSpanNumber();
            // Of blocks numbered 0, 1, 2, 0 the first three are joined, and the fourth waits for
            // the next cut.
            if ((span != READ_BLOCK_NO_SPAN && static_cast<int32_t>(span) <= lastSpan) ||
                (block->StartsRun() && !first)) {
                newRun = true;
                break;
            }
            // Joined at the front of a run: it starts no run again.
            block->SetRunStart(false);
            first = false;
            lastSpan = span;
            const uint32_t len = block->GetDataLen();
            if (used > 0) joins.push_back(static_cast<uint32_t>(used));
            // With 900 of 1000 bytes used and a block of 300, the first 100 are copied. The other
            // 200 stay in the block, since only bytes counted in `used` can be given back.
            if (used + len > scratchSize) {
                std::memcpy(scratch + used, block->GetDataPtr(), scratchSize - used);
                used = scratchSize;
                full = true;
                break;
            }
            std::memcpy(scratch + used, block->GetDataPtr(), len);
            used += len;
        }
        uint32_t rem = 0;
        const bool walked = ParseFrames(scratch, static_cast<uint32_t>(used), joins, full, scratchSize, &rem);
        // The pointer has a meaning only while this cut's bytes are in the scratch buffer.
        m_pCarryStart = nullptr;

        if (walked && closed && !newRun && !full) {
            // The end of the file: what is left unfinished may go on in the
            // next file.
            ReadCarryOver carry;
            // Taken from the scratch buffer, so it can include bytes carried into this file: a
            // frame that spans three files keeps growing from one to the next.
            carry.bytes.assign(scratch + used - rem, scratch + used);
            carry.wSpan = m_waiting.back()->GetSpanNumber();
            m_carry = std::move(carry);
            m_bCarryOut = true;
            for (CReadBlock* block : m_waiting) m_pPool->PutBlock(block);
            // With the flag already set, the empty list makes IsFinished true, and ReadNext gives
            // -1 once the ready frames are gone.
            m_waiting.clear();
        } else {
            // A run that the next block does not continue is dropped with its
            // unfinished end, unless the ready limit stopped the walk before
            // its frames were cut.
            const bool dropEnd = newRun && walked;
            // The carried bytes belong to no waiting block. With 50 carried, 300 from blocks and
            // rem = 80, 220 bytes are given back and the carry-over is used up. With rem = 320,
            // nothing is given back and the last 20 carried bytes are kept.
            const uint64_t fromBlocks = used - carried;
            uint64_t giveBack;
            if (dropEnd) {
                giveBack = fromBlocks;
                m_carry = ReadCarryOver();
            } else if (rem <= fromBlocks) {
                giveBack = fromBlocks - rem;
                m_carry = ReadCarryOver();
            } else {
                // The unused bytes reach back into the carry-over: keep its
                // unused end.
                const uint64_t keep = rem - fromBlocks;
                m_carry.bytes.erase(m_carry.bytes.begin(), m_carry.bytes.end() - static_cast<ptrdiff_t>(keep));
                giveBack = 0;
            }
            ReleaseBytes(giveBack);
        }
    }
    // Blocks may have gone back to the pool, so the task may now ask for new ones more urgently.
    UpdatePriority();
}

// --- all frames ------------------------------------------------------------

CReadAllFrame::CReadAllFrame(const PlaybackSegment& segment, CReadBlockPool* pool)
    : CReadTask(segment, pool, &m_reader), m_reader(&segment.ChannelGUID) {}

CReadAllFrame::~CReadAllFrame() {
    for (CFrameData* frame : m_early) frame->Release();
}

bool CReadAllFrame::Open(uint32_t start, uint32_t end, uint64_t showFrom) {
    if (!OpenFile()) return false;
    if (!m_reader.Locate(start, end)) {
        m_reader.Close();
        return false;
    }
    // AcceptFrame compares with both values, so they must be set before the first cut.
    m_dwEnd = end;
    m_ullShowFrom = showFrom;
    return true;
}

// With a show-from time of 1000 and video at 700 (key), 800, 900 (key), 950 and 1000, the key
// frame at 900 releases the first two. 900 and 950 wait in m_early marked for decoding only, and
// the frame at 1000 takes them into m_ready ahead of itself.
void CReadAllFrame::AcceptFrame(const uint8_t* frame, uint32_t length) {
    const uint64_t time = headOf(frame).ullFrameTime;
    // Compared in whole seconds, so frames anywhere within the end second are still taken.
    if (FrameSeconds(time) > m_dwEnd) return;
    const bool early = time < m_ullShowFrom;
    if (early && !isVideo(frame, length)) return;
    CFrameData* data = NewFrame(frame, length);
    // Also moves for decode-only frames, so the position can lie before the show-from time.
    m_ullPosition = time;
    // A key frame starts a new decode chain: the one before is not needed.
    if (isVideoKey(frame, length)) {
        for (CFrameData* old : m_early) old->Release();
        m_early.clear();
    }
    if (early) {
        setPayloadType(data, STREAM_FRAME_DECODE_ONLY);
        m_early.push_back(data);
        return;
    }
    // Not only video gets here: the first frame of another type at or after the show-from time
    // also lets the chain go.
    m_ready.splice(m_ready.end(), m_early);
    m_ready.push_back(data);
}

void CReadAllFrame::TakeChain(std::list<CFrameData*>* frames) { frames->splice(frames->end(), m_early); }

// Takes over the references and leaves `frames` empty. The frames are not marked here, so they
// must come as TakeChain gave them.
void CReadAllFrame::SetChain(std::list<CFrameData*>&& frames) {
    for (CFrameData* old : m_early) old->Release();
    m_early.clear();
    m_early.splice(m_early.end(), frames);
}

bool CReadAllFrame::Refresh(CReadWriteControl* control) {
    // The flush comes first, so that the reader's look at the file can find what the writer still
    // held.
    if (control) (void)control->FlushWriterOf(GetPathGUID(), GetFileIndex());
    return m_reader.Refresh();
}

// --- key frames ------------------------------------------------------------

CReadKeyframe::CReadKeyframe(const PlaybackSegment& segment, CReadBlockPool* pool)
    : CReadTask(segment, pool, &m_reader), m_reader(&segment.ChannelGUID) {}

CReadKeyframe::~CReadKeyframe() = default;

bool CReadKeyframe::Open(uint32_t start, uint32_t end, bool leadIn) {
    if (!OpenFile()) return false;
    if (!m_reader.Locate(start, end, leadIn)) {
        m_reader.Close();
        return false;
    }
    return true;
}

// The carried bytes are tested before the file is opened, so bytes that cannot be a key frame cost
// no read.
bool CReadKeyframe::OpenCarried(const ReadCarryOver& carry) {
    if (!carry.MayBeVideoKeyFrame() || !Open(0, 0, true)) return false;
    SetCarryOver(carry);
    m_bCarriedOnly = true;
    return true;
}

void CReadKeyframe::AcceptFrame(const uint8_t* frame, uint32_t length) {
    if (m_bCarriedOnly) {
        // Nothing but the carried frame, once: the one the carried bytes
        // begin (the file before may have ended inside its head, so its
        // time was not known).
        if (m_bCarriedDone || !BeginsCarry(frame)) return;
        // Set before the key test: a carried frame that turns out to be no video key frame uses up
        // the one turn, and nothing is handed out.
        m_bCarriedDone = true;
    }
    if (!isVideoKey(frame, length)) return;
    m_ullPosition = headOf(frame).ullFrameTime;
    m_ready.push_back(NewFrame(frame, length));
}

bool CReadKeyframe::Refresh(CReadWriteControl* control) {
    if (control) (void)control->FlushWriterOf(GetPathGUID(), GetFileIndex());
    return m_reader.Refresh();
}

// --- key frames backwards --------------------------------------------------

CReadBackFrame::CReadBackFrame(const PlaybackSegment& segment, CReadBlockPool* pool)
    : CReadTask(segment, pool, &m_reader), m_reader(&segment.ChannelGUID) {}

CReadBackFrame::~CReadBackFrame() {
    for (CFrameData* frame : m_second) frame->Release();
}

bool CReadBackFrame::Open(uint32_t start, uint32_t end) {
    if (!OpenFile()) return false;
    if (!m_reader.Locate(start, end)) {
        m_reader.Close();
        return false;
    }
    return true;
}

// ReadNext still has to be called until it gives -1, because the carry-over is stored by the cut
// that follows the reader's close.
bool CReadBackFrame::OpenTail() {
    if (!OpenFile()) return false;
    if (!m_reader.LocateLast()) {
        m_reader.Close();
        return false;
    }
    m_bTailOnly = true;
    return true;
}

// Putting each frame at the front turns file order round: key frames at 10, 20 and 30 come out as
// 30, 20, 10.
void CReadBackFrame::AcceptFrame(const uint8_t* frame, uint32_t length) {
    if (!m_bTailOnly && isVideoKey(frame, length)) m_second.push_front(NewFrame(frame, length));
}

// A cut ends where a new run starts, so m_second is moved over run by run. During the cut m_ready
// stays empty, so the ready limit does not stop it halfway through a run.
int CReadBackFrame::ReadNext(CFrameData** out) {
    if (m_ready.empty()) {
        ParseBlocks();
        m_ready.splice(m_ready.end(), m_second);
    }
    return TakeFrame(out);
}

// --- one frame back --------------------------------------------------------

CReadPreviousFrame::CReadPreviousFrame(const PlaybackSegment& segment, CReadBlockPool* pool)
    : CReadTask(segment, pool, &m_reader), m_reader(&segment.ChannelGUID) {}

CReadPreviousFrame::~CReadPreviousFrame() {
    if (m_pPending) m_pPending->Release();
}

bool CReadPreviousFrame::Open(uint64_t target, const ReadCarryOver* leadIn) {
    // Any lead-in counts, key frame or not, since the frames between a key frame and the target
    // are needed too.
    const bool carried = leadIn != nullptr;
    if (!OpenFile()) return false;
    const uint32_t t = FrameSeconds(target);
    // From start 0 the reader takes the file from its first block.
    if (!m_reader.Locate(carried ? 0 : t, t)) {
        m_reader.Close();
        return false;
    }
    if (carried) SetCarryOver(*leadIn);
    // The reader is positioned by seconds; AcceptFrame compares with the exact time.
    m_ullTarget = target;
    return true;
}

void CReadPreviousFrame::TakeChain(std::list<CFrameData*>* frames, CFrameData** pending) {
    frames->splice(frames->end(), m_ready);
    *pending = m_pPending;
    // The caller holds the reference now; a pointer kept here would be released a second time by
    // the destructor.
    m_pPending = nullptr;
}

void CReadPreviousFrame::SetChain(std::list<CFrameData*>&& frames, CFrameData* pending) {
    ReleaseReady();
    if (m_pPending) m_pPending->Release();
    m_ready.splice(m_ready.end(), frames);
    m_pPending = pending;
}

// Each frame before the target waits in m_pPending until the next video frame shows whether it was
// the last. For target 500 and video at 300 (key), 400, 450 and 520, the frames 300 and 400 become
// decode only, and 520 makes 450 the one to step back to.
void CReadPreviousFrame::AcceptFrame(const uint8_t* frame, uint32_t length) {
    if (!isVideo(frame, length)) return;
    if (headOf(frame).ullFrameTime < m_ullTarget) {
        if (m_pPending) {
            // A key frame starts a new decode chain: the old one is not needed.
            if (m_pPending->IsKeyFrame()) ReleaseReady();
            setPayloadType(m_pPending, STREAM_FRAME_DECODE_ONLY);
            m_ready.push_back(m_pPending);
        }
        m_pPending = NewFrame(frame, length);
        return;
    }
    if (m_pPending) {
        setPayloadType(m_pPending, STREAM_FRAME_STEP_BACK);
        m_ready.push_back(m_pPending);
        m_pPending = nullptr;
        m_bReached = true;
    }
}

// Cuts on every call, ready frames or not, because the pending frame can only be settled by later
// blocks.
int CReadPreviousFrame::ReadNext(CFrameData** out) {
    ParseBlocks();
    if (!m_pPending) {
        const int r = TakeFrame(out);
        if (r != -1) return r;
    }
    if (!IsFinished()) return 0;
    // -1 means that the file ended short of the target, so its chain can be taken with TakeChain.
    // Once the target was reached the answer stays 0.
    return m_bReached ? 0 : -1;
}

// --- one key frame back ----------------------------------------------------

CReadPreviousKeyFrame::CReadPreviousKeyFrame(const PlaybackSegment& segment, CReadBlockPool* pool)
    : CReadTask(segment, pool, &m_reader), m_reader(&segment.ChannelGUID) {}

CReadPreviousKeyFrame::~CReadPreviousKeyFrame() = default;

bool CReadPreviousKeyFrame::Open(uint64_t target, const ReadCarryOver* leadIn) {
    // Unlike for CReadPreviousFrame, a lead-in that cannot be a key frame is ignored, as no chain
    // is built here.
    const bool carried = leadIn && leadIn->MayBeVideoKeyFrame();
    if (!OpenFile()) return false;
    const uint32_t t = FrameSeconds(target);
    if (!m_reader.Locate(t, t, carried)) {
        m_reader.Close();
        return false;
    }
    if (carried) SetCarryOver(*leadIn);
    m_ullTarget = target;
    return true;
}

void CReadPreviousKeyFrame::AcceptFrame(const uint8_t* frame, uint32_t length) {
    // A key frame exactly at the target time is not before it and is left out.
    if (!isVideoKey(frame, length) || headOf(frame).ullFrameTime >= m_ullTarget) return;
    CFrameData* data = NewFrame(frame, length);
    setPayloadType(data, STREAM_FRAME_STEP_BACK);
    m_ready.push_back(data);
    m_bFound = true;
}

int CReadPreviousKeyFrame::ReadNext(CFrameData** out) {
    ParseBlocks();
    const int r = TakeFrame(out);
    if (r != -1) return r;
    // Once a key frame was found, the end is reported as 0, so -1 tells that this file held none
    // before the target.
    return m_bFound ? 0 : -1;
}

// --- one key frame per interval --------------------------------------------

CReadTimePointKeyframes::CReadTimePointKeyframes(const PlaybackSegment& segment, CReadBlockPool* pool)
    : CReadTask(segment, pool, &m_reader), m_reader(&segment.ChannelGUID) {}

CReadTimePointKeyframes::~CReadTimePointKeyframes() = default;

bool CReadTimePointKeyframes::Open(uint32_t start, uint32_t end, uint32_t interval, const ReadCarryOver* leadIn) {
    // The interval is tested first, so a value of 0 leaves the file unopened.
    if (interval == 0 || !OpenFile()) return false;
    const bool carried = leadIn && leadIn->MayBeVideoKeyFrame();
    if (!m_reader.Locate(start, end, interval, carried)) {
        m_reader.Close();
        return false;
    }
    if (carried) SetCarryOver(*leadIn);
    return true;
}

// No time is tested here: the range and the interval went to m_reader in Open.
void CReadTimePointKeyframes::AcceptFrame(const uint8_t* frame, uint32_t length) {
    if (isVideoKey(frame, length)) m_ready.push_back(NewFrame(frame, length));
}

// Cuts even while frames are ready, so used blocks return to the pool early; the ready limit still
// bounds the list.
int CReadTimePointKeyframes::ReadNext(CFrameData** out) {
    ParseBlocks();
    return TakeFrame(out);
}
