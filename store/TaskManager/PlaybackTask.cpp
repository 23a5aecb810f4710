#include "store/TaskManager/PlaybackTask.h"

#include "common/text/datetext.h"
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/AVPReadWrite/ReadBlockPool.h"
#include "store/Common/StoreOutput.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/TaskReadControl.h"

#include <algorithm>

namespace {

constexpr const char* kSource = "TaskManager\\PlaybackTask";
// The line the log names for a read task that reported a frame but gave
// none.
constexpr int kNoFrameLine = 127;
// The run of a segment and the file it goes on from, read before it when
// the list did not join them: no run number the list hands out.
constexpr uint32_t kLeadInRun = UINT32_MAX;

uint64_t fileTimeOf(uint32_t seconds) {
    FILETIME ft{};
    TimeToFileTime(seconds, &ft);
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

CPlaybackTask::CPlaybackTask(CPathManager* paths, CTaskReadControl* control, CReadBlockPool* pool,
                             const GUID* channel, bool mainStream, uint32_t start, uint32_t end)
    : CTaskBase(channel, start, end),
      m_pPathManager(paths),
      m_pReadControl(control),
      m_pPool(pool),
      m_dwCurrentTime(start),
      m_dwStreamKind(mainStream ? 1 : 2) {}

CPlaybackTask::~CPlaybackTask() { Stop(); }

bool CPlaybackTask::fileList(uint32_t start, uint32_t end, std::list<PlaybackSegment>* out) {
    out->clear();
    if (!m_pPathManager) return false;
    m_pPathManager->GetPlaybackFileList(m_ChannelGUID, m_dwStreamKind, start, end, out);
    return !out->empty();
}

bool CPlaybackTask::Open() {
    if (!m_pReadControl || !m_pPool || !fileList(m_dwStartTime, m_dwEndTime, &m_segments)) return false;
    m_ullTarget = fileTimeOf(m_dwStartTime);
    m_dwCurrentTime = m_dwStartTime;
    m_pPool->ReserveTaskBlocks();
    m_bBlocksReserved = true;
    return true;
}

void CPlaybackTask::Stop() {
    m_segments.clear();
    CloseReader();
    ReleaseFrame();
    if (m_bBlocksReserved) {
        m_pPool->ReleaseTaskBlocks();
        m_bBlocksReserved = false;
    }
    m_carry = ReadCarryOver();
    ReleaseChain();
}

void CPlaybackTask::ReleaseFrame() {
    if (m_pFrame) m_pFrame->Release();
    m_pFrame = nullptr;
}

void CPlaybackTask::CloseReader() {
    if (!m_pReader) return;
    // Once the control lets go of the task its thread no longer reads for it.
    m_pReadControl->RemoveReadTask(m_pReader->GetGroupGUID(), m_pReader);
    m_pReader->Cleanup();
    delete m_pReader;
    m_pReader = nullptr;
}

bool CPlaybackTask::Refill() {
    std::list<PlaybackSegment> list;
    fileList(m_dwCurrentTime, m_dwEndTime, &list);
    for (const PlaybackSegment& s : list) {
        auto played = m_played.find(s.PathGUID);
        if (played != m_played.end() && played->second.count(s.dwIndex)) continue;
        m_segments.push_back(s);
    }
    return !m_segments.empty();
}

CReadTask* CPlaybackTask::NewBackReader(const PlaybackSegment& s, const ReadCarryOver* leadIn) {
    switch (m_dwMode) {
    case PLAYBACK_BACK_KEY_FRAMES: {
        auto* back = new CReadBackFrame(s, m_pPool);
        if (back->Open(s.dwStartTime, s.dwEndTime)) return back;
        delete back;
        return nullptr;
    }
    case PLAYBACK_PREVIOUS_FRAME: {
        auto* previous = new CReadPreviousFrame(s, m_pPool);
        if (previous->Open(m_ullTarget, leadIn)) return previous;
        delete previous;
        return nullptr;
    }
    default: {
        auto* previous = new CReadPreviousKeyFrame(s, m_pPool);
        if (previous->Open(m_ullTarget, leadIn)) return previous;
        delete previous;
        return nullptr;
    }
    }
}

void CPlaybackTask::ReleaseChain() {
    for (CFrameData* frame : m_chain) frame->Release();
    m_chain.clear();
    if (m_pChainPending) m_pChainPending->Release();
    m_pChainPending = nullptr;
}

CReadTask* CPlaybackTask::OpenBackReader() {
    // The earlier file of a pair of one run goes on into the later one.
    const auto goesOn = [this](const PlaybackSegment& s) {
        return m_bHaveLater && s.dwReserved != 0 && s.dwReserved == m_later.dwReserved;
    };
    if (m_backStep == BACK_TAIL) {
        // The earlier file is read (one frame back: all of it, else its
        // last key frame): the later file goes on with what it left.
        m_backStep = BACK_NONE;
        const ReadCarryOver carry = std::move(m_carry);
        m_carry = ReadCarryOver();
        CReadTask* task = nullptr;
        if (m_dwMode == PLAYBACK_PREVIOUS_FRAME) {
            if (!carry.empty() || m_pChainPending) {
                auto* previous = new CReadPreviousFrame(m_bridgeTo, m_pPool);
                if (previous->Open(m_ullTarget, &carry)) {
                    previous->SetChain(std::move(m_chain), m_pChainPending);
                    m_chain.clear();
                    m_pChainPending = nullptr;
                    task = previous;
                } else {
                    delete previous;
                }
            }
            ReleaseChain();
        } else if (carry.MayBeVideoKeyFrame()) {
            if (m_dwMode == PLAYBACK_BACK_KEY_FRAMES) {
                auto* key = new CReadKeyframe(m_bridgeTo, m_pPool);
                if (key->OpenCarried(carry)) task = key;
                else delete key;
            } else {
                task = NewBackReader(m_bridgeTo, &carry);
            }
        }
        if (task) {
            m_backStep = BACK_CARRIED;
            return task;
        }
    } else if (m_backStep == BACK_CARRIED) {
        m_backStep = BACK_NONE;
    } else if (m_dwMode != PLAYBACK_PREVIOUS_FRAME && !m_segments.empty() && goesOn(m_segments.front())) {
        // Its last key frame first.
        auto* tail = new CReadBackFrame(m_segments.front(), m_pPool);
        if (tail->OpenTail()) {
            m_backStep = BACK_TAIL;
            m_bridgeTo = m_later;
            return tail;
        }
        delete tail;
    }
    if (m_segments.empty()) return nullptr;
    const PlaybackSegment s = m_segments.front();
    m_segments.pop_front();
    m_played[s.PathGUID].insert(s.dwIndex);
    if (m_dwMode == PLAYBACK_PREVIOUS_FRAME && goesOn(s)) {
        m_backStep = BACK_TAIL;
        m_bridgeTo = m_later;
    }
    m_later = s;
    m_bHaveLater = true;
    return NewBackReader(s, nullptr);
}

void CPlaybackTask::OpenNextReader() {
    if (m_dwMode != PLAYBACK_ALL_FRAMES && m_dwMode != PLAYBACK_KEY_FRAMES) {
        CReadTask* task = OpenBackReader();
        if (task && !m_pReadControl->AddReadTask(task->GetGroupGUID(), task)) {
            task->Cleanup();
            delete task;
            task = nullptr;
            // A step of the split key frame that cannot be read is left
            // out: the earlier file is read next.
            if (m_backStep != BACK_NONE) m_backStep = BACK_CARRIED;
        }
        m_pReader = task;
        return;
    }
    const PlaybackSegment s = m_segments.front();
    m_segments.pop_front();
    m_played[s.PathGUID].insert(s.dwIndex);
    // Only a non-zero run id that the previous file carried too says that
    // this file goes on where that one stopped.
    const bool continues = s.dwReserved != 0 && s.dwReserved == m_dwSegmentMark;
    CReadTask* task = nullptr;
    switch (m_dwMode) {
    case PLAYBACK_ALL_FRAMES: {
        m_pReadControl->FlushRecordFile(s.GroupGUID, s.PathGUID, s.dwIndex);
        auto* all = new CReadAllFrame(s, m_pPool);
        const bool opened = all->Open(continues ? 0 : s.dwStartTime, s.dwEndTime, m_ullTarget);
        if (!continues && all->GoesOnFromBefore() && leadIn(s)) {
            // The file before is read first, from its last key frame; this
            // one goes on from it.
            delete all;
            m_carry = ReadCarryOver();
            ReleaseChain();
            m_dwSegmentMark = 0;
            OpenNextReader();
            return;
        }
        if (opened) {
            if (continues && !m_carry.empty()) all->SetCarryOver(m_carry);
            // The decode chain the file before ended in goes on in this one
            // only; whether it is the chain of a frame to be shown, this
            // file's frames tell.
            if (continues) all->SetChain(std::move(m_chain));
            task = all;
        } else {
            delete all;
        }
        m_carry = ReadCarryOver();
        ReleaseChain();
        break;
    }
    case PLAYBACK_KEY_FRAMES: {
        m_pReadControl->FlushRecordFile(s.GroupGUID, s.PathGUID, s.dwIndex);
        auto* key = new CReadKeyframe(s, m_pPool);
        // Only a key frame that the previous file's key frames ran into its
        // end goes on at the start of this file; what else a key-frame read
        // leaves unfinished lies before blocks it never read.
        const bool leadIn = continues && m_carry.MayBeVideoKeyFrame();
        if (key->Open(s.dwStartTime, s.dwEndTime, leadIn)) {
            if (leadIn) key->SetCarryOver(m_carry);
            task = key;
        } else {
            delete key;
        }
        m_carry = ReadCarryOver();
        break;
    }
    default:
        break;
    }
    m_dwSegmentMark = 0;
    if (task) {
        if (m_pReadControl->AddReadTask(s.GroupGUID, task)) {
            m_dwSegmentMark = s.dwReserved;
        } else {
            task->Cleanup();
            delete task;
            task = nullptr;
        }
    }
    m_pReader = task;
}

bool CPlaybackTask::leadIn(PlaybackSegment s) {
    PlaybackSegment lead{};
    if (!m_pPathManager || !m_pPathManager->GetPlaybackLeadIn(s, &lead)) return false;
    auto played = m_played.find(lead.PathGUID);
    if (played != m_played.end() && played->second.count(lead.dwIndex)) return false;
    // One run of two files: the segment keeps its run into the next file,
    // if it has one.
    const uint32_t run = s.dwReserved != 0 ? s.dwReserved : kLeadInRun;
    s.dwReserved = lead.dwReserved = run;
    m_played[s.PathGUID].erase(s.dwIndex);
    m_segments.push_front(s);
    m_segments.push_front(lead);
    return true;
}

int CPlaybackTask::GetNext(void** data) {
    ReleaseFrame();
    const bool forwards = m_dwMode == PLAYBACK_ALL_FRAMES || m_dwMode == PLAYBACK_KEY_FRAMES;
    CFrameData* frame = nullptr;
    for (;;) {
        if (!m_pReader) {
            // A step back into a file read already may still be due.
            if (m_segments.empty() && m_backStep != BACK_TAIL && !(forwards && Refill())) return -1;
            OpenNextReader();
            continue;
        }
        const int r = m_pReader->ReadNext(&frame);
        if (r == 0) return 0;
        if (r == 1) break;
        if (forwards) {
            ReadCarryOver carry;
            if (m_pReader->TakeCarryOver(&carry)) m_carry = std::move(carry);
            const uint64_t position = *m_pReader->GetPosition();
            if (position != 0) m_dwCurrentTime = FrameSeconds(position);
            if (m_dwMode == PLAYBACK_ALL_FRAMES) {
                ReleaseChain();
                static_cast<CReadAllFrame*>(m_pReader)->TakeChain(&m_chain);
            }
        } else if (m_backStep == BACK_TAIL) {
            if (!m_pReader->TakeCarryOver(&m_carry)) m_carry = ReadCarryOver();
            if (m_dwMode == PLAYBACK_PREVIOUS_FRAME) {
                ReleaseChain();
                static_cast<CReadPreviousFrame*>(m_pReader)->TakeChain(&m_chain, &m_pChainPending);
            }
        }
        CloseReader();
    }
    if (!frame) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, kNoFrameLine, "ASSERT");
        return 0;
    }
    m_pFrame = frame;
    uint32_t contiguous = 0;
    *data = MemBlockGetPtr(frame->GetMemBlock(), 0, &contiguous);
    return static_cast<int>(frame->GetLength());
}

bool CPlaybackTask::Seek(uint32_t mode, uint32_t from, uint32_t to, uint64_t target) {
    if (to < from) return false;
    std::list<PlaybackSegment> list;
    if (!fileList(from, to, &list)) return false;
    m_segments.clear();
    CloseReader();
    m_played.clear();
    m_dwCurrentTime = m_dwStartTime;
    m_dwSegmentMark = 0;
    m_carry = ReadCarryOver();
    m_bHaveLater = false;
    m_backStep = BACK_NONE;
    ReleaseChain();
    m_dwMode = mode;
    m_ullTarget = target;
    m_segments = std::move(list);
    return true;
}

bool CPlaybackTask::Keyframe(const uint64_t* time) {
    return Seek(PLAYBACK_KEY_FRAMES, FrameSeconds(*time), m_dwEndTime, *time);
}

bool CPlaybackTask::Rewind(const uint64_t* time) {
    if (!Seek(PLAYBACK_BACK_KEY_FRAMES, m_dwStartTime, FrameSeconds(*time), *time)) return false;
    m_segments.reverse();
    return true;
}

bool CPlaybackTask::Previous(const uint64_t* time) {
    if (!Seek(PLAYBACK_PREVIOUS_FRAME, m_dwStartTime, FrameSeconds(*time), *time)) return false;
    m_segments.reverse();
    return true;
}

bool CPlaybackTask::PreviousKeyframe(const uint64_t* time) {
    if (!Seek(PLAYBACK_PREVIOUS_KEY_FRAME, m_dwStartTime, FrameSeconds(*time), *time)) return false;
    m_segments.reverse();
    return true;
}

bool CPlaybackTask::Playback(const uint64_t* time) {
    return Seek(PLAYBACK_ALL_FRAMES, FrameSeconds(*time), m_dwEndTime, *time);
}
