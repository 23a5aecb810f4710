#include "store/StoreManager/RWControlManager.h"

#include "common/os/osthread.h"
#include "common/text/calendarfields.h"
#include "common/text/guidtext.h"
#include "common/text/timevalue.h"
#include "platform/win/testhooks.h"
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/Common/StopWait.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AVPStateNotify.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

namespace {

constexpr const char* kSource = "StoreManager\\RWControlManager";
constexpr uint32_t kPeriodMs = 8;
// The smallest frames read: the head and the payload's type byte; a video
// frame's stream head carries the stream time at payload offset 16.
constexpr uint32_t kMinFrameLen = FRAME_HEAD_LEN + 1;
constexpr uint32_t kMinVideoFrameLen = FRAME_HEAD_LEN + sizeof(StreamFrameHead);

bool isKeyVideo(CFrameData* frame) {
    uint8_t type = 0xFF;
    if (MemBlockCopyOutAt(frame->GetMemBlock(), FRAME_HEAD_LEN, &type, 1) != 1) return false;
    return type == STREAM_FRAME_VIDEO && frame->IsKeyFrame();
}

// The time the input stamped on the frame (FILETIME units).
uint64_t frameFileTime(CFrameData* frame) {
    uint64_t fileTime = 0;
    MemBlockCopyOutAt(frame->GetMemBlock(), offsetof(FrameHead, ullFrameTime), &fileTime, sizeof fileTime);
    return fileTime;
}

uint32_t frameSeconds(CFrameData* frame) { return FrameSeconds(frameFileTime(frame)); }

struct FrameRelease {
    void operator()(CFrameData* frame) const { frame->Release(); }
};

// Control references taken out under the stream lock, released once it is
// not held (a last reference deletes its control, which takes the
// control's locks): declared before the locks, so that it goes after them.
struct HeldControls {
    std::vector<CReadWriteControl*> refs;
    HeldControls() = default;
    HeldControls(const HeldControls&) = delete;
    HeldControls& operator=(const HeldControls&) = delete;
    ~HeldControls() {
        for (CReadWriteControl* control : refs) control->Release();
    }
};

uint64_t nowFileTime() {
    FILETIME now;
    CTimeValue().ToFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace

CRWControlManager::CRWControlManager(CRecordGroupRegistry* registry, CPathManager* pathManager, CAVPStateNotify* hub,
                                     CAdditionalStoreManager* additional)
    : m_pRegistry(registry), m_pPathManager(pathManager), m_pHub(hub), m_pAdditional(additional),
      m_ullMaxBuffered(CAVPParameter::GetInstance().GetMaxStreamBufLen()), m_ullBuffered(0) {}

CRWControlManager::~CRWControlManager() {
    Stop();
    HeldControls held;
    CScopeLock maker(&m_makerLock);
    CScopeLock lock(&m_streamLock);
    for (auto& pending : m_pending) {
        pending.second.frame->Release();
        held.refs.push_back(pending.second.control);
    }
    m_pending.clear();
    dropLeftovers(&held.refs);
    CScopeLock queues(&m_queueLock);
    for (auto& entry : m_streams) ClearQueue(entry.second.get());
    m_streams.clear();
}

bool CRWControlManager::Initial() {
    CScopeLock lock(&m_queueLock);
    m_ullMaxBuffered = CAVPParameter::GetInstance().GetMaxStreamBufLen();
    return true;
}

void CRWControlManager::threadEntry(void* self) { static_cast<CRWControlManager*>(self)->MakeBlocks(); }

void CRWControlManager::roomFreed(void* self) { static_cast<CRWControlManager*>(self)->m_thread.Wake(); }

bool CRWControlManager::Start() {
    return m_thread.Start(&CRWControlManager::threadEntry, this, kPeriodMs, kSource, __LINE__, "##RecMakeBlock");
}

void CRWControlManager::SettleAtStop(StopOwed* owed) {
    m_thread.Stop(kSource, __LINE__);
    HeldControls held;
    CScopeLock paths(&m_pathLock);
    std::vector<GUID> groups;
    std::vector<CReadWriteControl*> controls;
    {
        CScopeLock maker(&m_makerLock);
        CScopeLock lock(&m_streamLock);
        (void)handLeftovers(nullptr, true, &held.refs);
        for (const Leftover& l : m_leftovers) owed->frames += static_cast<uint32_t>(l.frames.size());
        for (const auto& control : m_controls) {
            groups.push_back(control.first);
            control.second->AddRef();
            held.refs.push_back(control.second);
            controls.push_back(control.second);
        }
    }
    if (!groups.empty() && m_pRegistry->DataWaiting())
        for (const GUID& group : groups) (void)m_pRegistry->SettleHeldData(group);
    for (CReadWriteControl* control : controls) control->SettleAtStop(owed);
    if (!groups.empty()) owed->itemEnds += m_pRegistry->EndsWaitingForData();
}

void CRWControlManager::Stop() {
    m_thread.Stop(kSource, __LINE__);
    // What the input counted is told, within the minute or not.
    m_lostFrames.WriteDue(StoreNowSeconds(), true);
    HeldControls held;
    CScopeLock paths(&m_pathLock);
    std::vector<GUID> groups;
    {
        // What stops left behind goes to the controls, which write it as
        // they stop.
        CScopeLock maker(&m_makerLock);
        CScopeLock lock(&m_streamLock);
        (void)handLeftovers(nullptr, true, &held.refs);
        for (const auto& control : m_controls) groups.push_back(control.first);
    }
    // The items of stops whose data is on the card by now end while the
    // controls still answer for what they hold. (A stop after the first,
    // as the owner's destruction makes it, has no control left and must
    // not reach the registry, which may be gone by then.)
    if (!groups.empty() && m_pRegistry->DataWaiting())
        for (const GUID& group : groups) (void)m_pRegistry->SettleHeldData(group);
    std::map<GUID, CReadWriteControl*, GUIDLess> controls;
    {
        // What still finds no room is cut off with the controls.
        CScopeLock maker(&m_makerLock);
        CScopeLock lock(&m_streamLock);
        dropLeftovers(&held.refs);
        controls.swap(m_controls);
        // Until they stopped, no data is taken for written that they may
        // still hold (their threads settle the registry's waits).
        m_stopping = true;
        // The streams keep no pointer to a control that goes.
        CScopeLock queues(&m_queueLock);
        for (auto& entry : m_streams) entry.second->control = nullptr;
    }
    for (auto& control : controls) {
        control.second->Stop();
        control.second->Release();
    }
    CScopeLock maker(&m_makerLock);
    m_stopping = false;
}

CRWControlManager::LiveStreamEntry* CRWControlManager::findStream(StreamHandle handle) {
    auto found = m_streams.find(handle);
    return found == m_streams.end() ? nullptr : found->second.get();
}

CReadWriteControl* CRWControlManager::refControl(const GUID& group) {
    CScopeLock lock(&m_streamLock);
    auto found = m_controls.find(group);
    if (found == m_controls.end()) return nullptr;
    found->second->AddRef();
    return found->second;
}

// --- Streams -------------------------------------------------------------------

bool CRWControlManager::AddLiveStream(StreamHandle handle, const GUID* channel, uint32_t kind, bool preRecordOnly,
                                      uint16_t preRecordSeconds) {
    if (!channel) return false;
    const GUID group = m_pRegistry->GetGroupOfChannel(*channel);
    bool noStorage;
    {
        CScopeLock lock(&m_streamLock);
        std::unique_ptr<LiveStreamEntry> entry(new LiveStreamEntry{});
        entry->channel = *channel;
        entry->kind = kind;
        entry->preRecordSeconds = preRecordSeconds;
        entry->needKeyFrame = 1;
        entry->recording = preRecordOnly ? 0 : 1;
        entry->idle = 1;
        entry->preRecordStart = 0;
        auto control = m_controls.find(group);
        entry->control = control == m_controls.end() ? nullptr : control->second;
        noStorage = entry->control == nullptr;
        // A handle that is known keeps its entry.
        CScopeLock queues(&m_queueLock);
        entry->serial = ++m_serials;
        m_streams.emplace(handle, std::move(entry));
    }
    if (noStorage && m_pHub) m_pHub->SetGroupNoStorage(&group, true);
    return true;
}

bool CRWControlManager::RemoveLiveStream(StreamHandle handle) {
    HeldControls held;
    CScopeLock maker(&m_makerLock);
    CScopeLock lock(&m_streamLock);
    LiveStreamEntry* entry = findStream(handle);
    if (!entry) return false;
    stopStarted(handle, entry, StoreNowSeconds(), &held.refs);
    dropPending(handle, &held.refs);
    if (m_pHub) m_pHub->DelChannelStream(&entry->channel, entry->kind);
    CScopeLock queues(&m_queueLock);
    ClearQueue(entry);
    m_streams.erase(handle);
    return true;
}

void CRWControlManager::StreamClosed(StreamHandle handle) {
    // The close takes the stream before it waits for the other locks (a
    // stop or a log write may hold them for as long as the card takes): the
    // frames the input took until now are all in the queue written below,
    // and it refuses those that come later, which would otherwise wait in
    // the queue of a stream that ended, or go to the card in no item.
    {
        CScopeLock queues(&m_queueLock);
        LiveStreamEntry* entry = findStream(handle);
        if (!entry) return;
        ++entry->closing;
    }
    // The block maker is kept out while the stream's data is written, so
    // that no frame of it reaches the control after the write.
    HeldControls held;
    CScopeLock maker(&m_makerLock);
    CScopeLock lock(&m_streamLock);
    LiveStreamEntry* entry = findStream(handle);
    if (!entry) return;
    stopStarted(handle, entry, StoreNowSeconds(), &held.refs);
    if (m_pHub) m_pHub->DelChannelStream(&entry->channel, entry->kind);
    CScopeLock queues(&m_queueLock);
    // What the stop did not write was not handed in for a recording (a
    // pre-record buffer): it ends with the stretch.
    ClearQueue(entry);
    entry->preRecordStart = 0;
    entry->idle = 1;
    entry->startPending = 0;
    entry->needKeyFrame = 1;
    // A stream removed and added again meanwhile is not being closed.
    if (entry->closing) --entry->closing;
}

bool CRWControlManager::SetStreamKind(StreamHandle handle, uint32_t kind) {
    HeldControls held;
    CScopeLock maker(&m_makerLock);
    CScopeLock lock(&m_streamLock);
    LiveStreamEntry* entry = findStream(handle);
    if (!entry) return false;
    {
        CScopeLock queues(&m_queueLock);
        if (entry->idle || entry->kind == kind) return false;
    }
    const uint32_t now = StoreNowSeconds();
    streamStopped(handle, entry, now, &held.refs);
    if (m_pHub) m_pHub->DelChannelStream(&entry->channel, entry->kind);
    bool recording;
    {
        CScopeLock queues(&m_queueLock);
        entry->kind = kind;
        recording = entry->recording != 0;
    }
    entry->writing = recording ? 1 : 0;
    (void)m_pRegistry->StreamStarted(entry->channel, kind, now, recording, nextNote());
    if (m_pHub) m_pHub->AddChannelStream(&entry->channel, kind);
    return true;
}

bool CRWControlManager::switchStreams(const GUID& channel, uint32_t types, std::vector<StreamHandle>* ended) {
    bool wake = false;
    CScopeLock lock(&m_queueLock);
    for (auto& e : m_streams) {
        LiveStreamEntry* entry = e.second.get();
        if (entry->channel != channel) continue;
        // What a recording stream had queued was handed in while it
        // recorded: it is still written (a frame the block maker had
        // not taken yet would otherwise be lost with the recording).
        if (types == 0 && (entry->recording || entry->ending)) {
            if (entry->recording) entry->owed = static_cast<uint32_t>(entry->queue.size());
            ended->push_back(e.first);
        }
        // A start queued before the host's stop (EndRecording) does not
        // take up again what the stop ended: its frames since are no
        // recording's.
        if (types != 0 && entry->ending) continue;
        if (types != 0) {
            // What it buffered goes with the recording from where the
            // starts since its last end reach back: a hold of a start that
            // end came after kept frames of no recording.
            if (!entry->recording) trimForStart(entry);
            entry->owed = 0;
        }
        entry->recording = types != 0 ? 1 : 0;
        if (types == 0) {
            entry->preRecordStart = 0;
            if (entry->ending) --entry->ending;
        }
        wake = wake || ((entry->recording || entry->owed) && !entry->queue.empty());
    }
    return wake;
}

void CRWControlManager::SetRecordTypes(const GUID* channel, uint32_t types) {
    if (!channel) return;
    // A start only switches what the input and the block maker read under
    // the queue lock: it waits for no write of another channel (a stop's,
    // the data writer's), which holds the block maker's lock for as long
    // as the card takes. What was buffered before the recording goes to
    // the card now.
    if (types != 0) {
        std::vector<StreamHandle> none;
        if (switchStreams(*channel, types, &none)) m_thread.Wake();
        return;
    }
    HeldControls held;
    // The block maker is kept out until the registry knows which streams
    // went back to buffering: it tells the registry when such a stream
    // hands a frame on again.
    CScopeLock maker(&m_makerLock);
    std::vector<StreamHandle> ended;
    const bool wake = switchStreams(*channel, types, &ended);
    std::vector<StreamNote> buffering;
    for (const auto& found : streamsOf(ended)) {
        LiveStreamEntry* entry = found.second;
        // The recording's frames still queued, then its last blocks, go to
        // the card now, into the file open with its others: a block the
        // stream left half full would otherwise wait for seconds and land
        // files later, and a frame begun in the block before would be cut
        // off from its end. Only then is its item told where it ends.
        reportStart(entry);
        const bool drained = drainStream(found.first, entry, &held.refs);
        const bool written = drained && (!entry->control || entry->control->WriteChannelData(*channel, entry->kind));
        // A write the card refused (told to the host by the control) leaves
        // the item open, as at a stop: it is ended where its data ends, by
        // the file's close, the stream's stop or the next opening's repair,
        // not at frames that may not be there.
        if (written && entry->writing) {
            entry->writing = 0;
            buffering.push_back(StreamNote{*channel, entry->kind, entry->lastMoved, nextNote()});
        }
    }
    // Told without the stream lock: log writes may hold the registry.
    tellBuffering(buffering);
    if (wake) m_thread.Wake();
}

std::vector<std::pair<StreamHandle, CRWControlManager::LiveStreamEntry*>> CRWControlManager::streamsOf(
    const std::vector<StreamHandle>& handles) {
    std::vector<std::pair<StreamHandle, LiveStreamEntry*>> found;
    CScopeLock lock(&m_streamLock);
    for (StreamHandle handle : handles)
        if (LiveStreamEntry* entry = findStream(handle)) found.emplace_back(handle, entry);
    return found;
}

std::vector<std::pair<StreamHandle, CRWControlManager::LiveStreamEntry*>> CRWControlManager::channelStreams(
    const GUID& channel) {
    std::vector<std::pair<StreamHandle, LiveStreamEntry*>> found;
    CScopeLock lock(&m_streamLock);
    for (auto& e : m_streams)
        if (e.second->channel == channel) found.emplace_back(e.first, e.second.get());
    return found;
}

bool CRWControlManager::inputsOnTheirWay(std::vector<InputsBegun>* begun) {
    CScopeLock lock(&m_queueLock);
    for (auto b = begun->begin(); b != begun->end();) {
        const LiveStreamEntry* entry = findStream(b->handle);
        if (!entry || entry->serial != b->serial || entry->inputsLanded >= b->count)
            b = begun->erase(b);
        else
            ++b;
    }
    return !begun->empty();
}

void CRWControlManager::EndRecording(const GUID* channel) {
    if (!channel) return;
    // The frames whose input calls began before the end are the
    // recording's: the end waits until they are queued, ahead of the
    // frames it leaves owed. Only the calls begun by now count (a camera
    // that goes on handing frames in does not hold the end up), and they
    // wait for nothing but the queue lock, held for moments.
    std::vector<InputsBegun> begun;
    {
        CScopeLock lock(&m_queueLock);
        for (const auto& e : m_streams) {
            const LiveStreamEntry* entry = e.second.get();
            if (entry->channel == *channel && entry->inputsLanded < entry->inputsBegun)
                begun.push_back(InputsBegun{e.first, entry->serial, entry->inputsBegun});
        }
    }
    if (!begun.empty()) platform::testhooks::AtGap("recording's end waits for an input");
    while (inputsOnTheirWay(&begun)) SleepMs(1);
    CScopeLock lock(&m_queueLock);
    for (auto& e : m_streams) {
        LiveStreamEntry* entry = e.second.get();
        if (entry->channel != *channel) continue;
        // Each end queues one switch that ends the recording: the starts
        // queued before it leave the stream as it is until then.
        ++entry->ending;
        if (entry->recording) {
            entry->owed = static_cast<uint32_t>(entry->queue.size());
            entry->recording = 0;
            entry->preRecordStart = 0;
        } else if (heldSinceEnd(entry) != CBufferHolds::kNone) {
            // A stream that buffers while its buffer is held for a start
            // since its last end: that start is still to switch it, and
            // the frames it reaches back over were handed in for the
            // recording that ends now. They are owed from here, as a
            // recording's queue is (the record-state thread may let go of
            // the hold before the registry's stop asks the data writer).
            trimForStart(entry);
            entry->owed = static_cast<uint32_t>(entry->queue.size());
            entry->preRecordStart = 0;
        }
        entry->holdsBefore = m_holds.Taken();
    }
}

void CRWControlManager::HoldBuffers(const GUID* channel, uint32_t since) {
    CScopeLock lock(&m_queueLock);
    m_holds.Hold(channel, since);
}

uint32_t CRWControlManager::HoldBuffersNow(const GUID* channel) {
    CScopeLock lock(&m_queueLock);
    const uint32_t now = StoreNowSeconds();
    m_holds.Hold(channel, now);
    return now;
}

void CRWControlManager::ReleaseBuffers(const GUID* channel) {
    CScopeLock lock(&m_queueLock);
    m_holds.Release(channel);
}

void CRWControlManager::SetPrerecordTime(const GUID* channel, uint16_t seconds) {
    if (!channel) return;
    CScopeLock lock(&m_queueLock);
    for (auto& e : m_streams)
        if (e.second->channel == *channel) e.second->preRecordSeconds = seconds;
}

bool CRWControlManager::LiveStreamInput(StreamHandle handle, const void* frame, uint32_t length) {
    // A store that only reads the card records nothing.
    if (!frame || CAVPParameter::GetInstance().IsReadOnly()) return false;
    // The head is rewritten and the payload's type read (for video also
    // its stream time): a frame too short for them is dropped.
    // The frame is copied by a signed length.
    if (length < kMinFrameLen || length > uint32_t(INT32_MAX)) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(frame);
    const bool video = bytes[FRAME_HEAD_LEN] == STREAM_FRAME_VIDEO;
    if (video && length < kMinVideoFrameLen) return false;
    const bool keyVideo = video && bytes[offsetof(FrameHead, byKeyFrame)] != 0;

    // The call is counted as begun before the copy: a stop of the
    // recording that comes while the frame is copied (a large frame on a
    // busy machine takes a while) waits for it, for it was handed in
    // before the stop (EndRecording).
    uint64_t serial;
    {
        CScopeLock lock(&m_queueLock);
        LiveStreamEntry* entry = findStream(handle);
        if (!entry || !entry->control || entry->closing) return false;
        ++entry->inputsBegun;
        serial = entry->serial;
    }
    // Under the queue lock: the call has landed (its frame queued or given
    // up); the stream, when it is still the one the call began on.
    const auto landed = [&]() -> LiveStreamEntry* {
        LiveStreamEntry* entry = findStream(handle);
        if (!entry || entry->serial != serial) return nullptr;
        ++entry->inputsLanded;
        return entry;
    };

    // The copy is made before the stream lock is taken: the block maker
    // takes that lock for every frame it moves and would wait for it. (A
    // frame that is dropped below was copied for nothing.)
    std::unique_ptr<CFrameData, FrameRelease> data(new CFrameData(frame, static_cast<int32_t>(length)));
    data->AddRef();
    uint32_t contiguous = 0;
    uint8_t* stored = MemBlockGetPtr(data->GetMemBlock(), 0, &contiguous);
    platform::testhooks::AtGap("live-stream input copied its frame");

    // Set under the lock, acted on after it: the block maker is woken for
    // a recording stream's first waiting frame (it takes the queue's later
    // frames in the same run, or waits for room in the write blocks, and is
    // woken then), and for a stream's start, which it tells. Only the queue
    // lock is taken: no stop or log write holds it.
    bool wake = false;
    {
        CScopeLock lock(&m_queueLock);
        LiveStreamEntry* entry = landed();
        if (!stored || contiguous < length) return false;
        if (!entry || !entry->control || entry->closing) return false;
        if (entry->needKeyFrame) {
            if (!keyVideo) return false;
            entry->needKeyFrame = 0;
        }
        const bool wasEmpty = entry->queue.empty();
        queueFrame(entry, data.release(), stored, length, video);
        wake = entry->startPending || (entry->recording && wasEmpty && !entry->queue.empty());
    }
    if (wake) m_thread.Wake();
    return true;
}

void CRWControlManager::queueFrame(LiveStreamEntry* entry, CFrameData* data, uint8_t* stored, uint32_t length,
                                   bool video) {
    const uint64_t fileTime = nowFileTime();
    const uint32_t now = FrameSeconds(fileTime);
    FrameHead head;
    std::memcpy(&head, stored, sizeof head);
    head.ullFrameTime = fileTime;
    head.dwPayloadLen = length - FRAME_HEAD_LEN;
    head.ChannelGUID = entry->channel;
    std::memcpy(stored, &head, sizeof head);
    if (video) {
        StreamFrameHead stream;
        std::memcpy(&stream, stored + FRAME_HEAD_LEN, sizeof stream);
        const uint64_t converted = *entry->timeConvert.Convert(&stream.ullStreamTime16);
        stream.ullStreamTime16 = converted;
        stream.ullStreamTime8 = converted;
        std::memcpy(stored + FRAME_HEAD_LEN, &stream, sizeof stream);
    }
    entry->queue.push_back(data);
    m_ullBuffered += length;

    // Frames still owed from a recording are not trimmed as a pre-record
    // buffer.
    if (entry->recording || entry->owed) {
        if (m_ullBuffered > m_ullMaxBuffered) {
            // Counted only: the block maker writes the line (the output may
            // wait for a slow card, the camera's thread must not).
            const uint64_t buffered = m_ullBuffered;
            const size_t queued = entry->queue.size();
            DropFirstGop(entry);
            m_lostFrames.Count(entry->channel, buffered, static_cast<uint32_t>(queued),
                               static_cast<uint32_t>(queued - entry->queue.size()));
        }
    } else {
        // Pre-recording: whole groups of pictures from the last key frame at
        // or before the pre-record time ago, so that what a recording
        // writes of them plays from its first frame and covers the whole
        // time set. The first group goes once the next one's key frame is
        // at least the pre-record time old (by the frames' own stamps: a
        // trim by whole seconds kept as little as 1.4 s of 2).
        if (m_ullBuffered > m_ullMaxBuffered) {
            DropFirstGop(entry);
            entry->preRecordStart = 0;
        }
        const uint64_t keepFrom = preRecordFrom(entry, fileTime, m_holds.HeldSince(entry->channel));
        for (;;) {
            if (entry->preRecordStart == 0) entry->preRecordStart = secondKeyFrameFileTime(entry->queue);
            if (entry->preRecordStart == 0 || entry->preRecordStart > keepFrom) break;
            DropFirstGop(entry);
            entry->preRecordStart = 0;
        }
    }

    // The registry's lock may be held by log writes: the start is told by
    // the block maker, with the second it came in.
    if (entry->idle) {
        entry->idle = 0;
        entry->startPending = 1;
        entry->startSecond = now;
    }
}

uint64_t CRWControlManager::preRecordFrom(const LiveStreamEntry* entry, uint64_t newest, uint32_t held) const {
    // Counted back from where a hold began, when the channel's buffers are
    // held: the frames a record type coming on reaches back to stay until
    // its streams record.
    if (held != CBufferHolds::kNone)
        newest = std::min(newest, uint64_t(held) * kyr::kFileTimeUnitsPerSecond + kyr::kFileTimeEpochDiff);
    const uint64_t time = uint64_t(entry->preRecordSeconds) * kyr::kFileTimeUnitsPerSecond;
    return newest > time ? newest - time : 0;
}

void CRWControlManager::trimAfterOwed(LiveStreamEntry* entry, uint64_t from) {
    const auto first = std::next(entry->queue.begin(), static_cast<long>(entry->owed));
    // The last key frame at or before `from` that has another before it:
    // what comes before that one goes. (Frames before the first key frame
    // go with the group after them only, as in queueFrame.)
    auto keep = first;
    bool seenKey = false;
    for (auto it = first; it != entry->queue.end(); ++it) {
        if (!isKeyVideo(*it)) continue;
        if (frameFileTime(*it) > from) break;
        if (seenKey) keep = it;
        seenKey = true;
    }
    for (auto it = first; it != keep; it = entry->queue.erase(it)) {
        m_ullBuffered -= (*it)->GetLength();
        (*it)->Release();
    }
}

uint32_t CRWControlManager::heldSinceEnd(const LiveStreamEntry* entry) const {
    return m_holds.HeldSinceAfter(entry->channel, entry->holdsBefore);
}

void CRWControlManager::trimForStart(LiveStreamEntry* entry) {
    if (entry->queue.size() <= entry->owed) return;
    trimAfterOwed(entry, preRecordFrom(entry, frameFileTime(entry->queue.back()), heldSinceEnd(entry)));
}

void CRWControlManager::dropFrontUntilKeyFrame(LiveStreamEntry* entry, uint32_t skipKeys) {
    uint32_t keys = 0;
    while (!entry->queue.empty()) {
        CFrameData* front = entry->queue.front();
        if (isKeyVideo(front) && keys++ == skipKeys) {
            entry->needKeyFrame = 0;
            return;
        }
        m_ullBuffered -= front->GetLength();
        front->Release();
        entry->queue.pop_front();
        if (entry->owed) --entry->owed;
    }
    entry->needKeyFrame = 1;
}

void CRWControlManager::DropFirstGop(LiveStreamEntry* entry) { dropFrontUntilKeyFrame(entry, 1); }

void CRWControlManager::ClearQueue(LiveStreamEntry* entry) {
    for (CFrameData* frame : entry->queue) {
        m_ullBuffered -= frame->GetLength();
        frame->Release();
    }
    entry->queue.clear();
    entry->owed = 0;
}

void CRWControlManager::TrimToKeyFrame(LiveStreamEntry* entry) {
    uint32_t keys = 0;
    for (CFrameData* frame : entry->queue) keys += isKeyVideo(frame) ? 1 : 0;
    dropFrontUntilKeyFrame(entry, keys >= 2 ? 1 : 0);
}

uint32_t CRWControlManager::keyFrameTime(const std::list<CFrameData*>& queue, uint32_t n) {
    uint32_t keys = 0;
    for (CFrameData* frame : queue)
        if (isKeyVideo(frame) && ++keys == n) return frameSeconds(frame);
    return 0;
}

uint32_t CRWControlManager::FirstKeyFrameTime(const std::list<CFrameData*>& queue) { return keyFrameTime(queue, 1); }

uint64_t CRWControlManager::secondKeyFrameFileTime(const std::list<CFrameData*>& queue) {
    uint32_t keys = 0;
    for (CFrameData* frame : queue)
        if (isKeyVideo(frame) && ++keys == 2) return frameFileTime(frame);
    return 0;
}

uint64_t CRWControlManager::GetBufferedLen() {
    // A frame leaves the queue's total when it becomes pending, before its
    // control takes it: without the pending ones, 0 would be reported while
    // a frame still waits for room (and a stream removed then loses it).
    CScopeLock maker(&m_makerLock);
    CScopeLock lock(&m_queueLock);
    uint64_t total = m_ullBuffered;
    for (const auto& pending : m_pending) total += pending.second.frame->GetLength();
    return total;
}

void CRWControlManager::WriteDueNotes() { m_lostFrames.WriteDue(StoreNowSeconds()); }

void CRWControlManager::MakeBlocks() {
    // Before the block-maker lock: the output may wait for a slow card.
    WriteDueNotes();
    HeldControls held;
    CScopeLock maker(&m_makerLock);
    for (bool moved = true; moved;) {
        moved = false;
        // The streams that hand a frame on after only buffering: their
        // items open at its second before their control takes it.
        std::vector<StreamNote> writing;
        {
            CScopeLock lock(&m_streamLock);
            // What stops left behind goes first, as room is.
            (void)handLeftovers(nullptr, false, &held.refs, &moved);
            for (auto& e : m_streams) {
                LiveStreamEntry* entry = e.second.get();
                // Told before any frame of the stream goes to be written.
                reportStart(entry);
                if (!entry->control || m_pending.count(e.first) || leftBehind(entry->channel, entry->kind))
                    continue;
                CFrameData* frame;
                {
                    CScopeLock queues(&m_queueLock);
                    frame = takeMovable(entry);
                }
                if (!frame) continue;
                entry->lastMoved = frameSeconds(frame);
                // A frame goes on only from a started stream (its start was
                // told above), so the item opens only where none is open.
                if (!entry->writing) {
                    entry->writing = 1;
                    writing.push_back(StreamNote{entry->channel, entry->kind, entry->lastMoved, nextNote()});
                }
                entry->control->AddRef();
                m_pending.emplace(e.first, PendingFrame{entry->channel, entry->kind, frame, entry->control});
            }
        }
        // Told without the stream lock: log writes may hold the registry.
        for (const StreamNote& w : writing) (void)m_pRegistry->StreamWriting(w.channel, w.kind, w.second, w.order);
        std::vector<StreamHandle> tooLarge;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            PendingFrame& p = it->second;
            const int32_t result =
                p.control->AppendFrame(p.channel, p.kind, p.frame->GetMemBlock(), p.frame->GetLength());
            if (result == APPEND_FRAME_NO_ROOM) {
                ++it;
                continue;
            }
            if (result == APPEND_FRAME_TOO_LARGE) tooLarge.push_back(it->first);
            p.frame->Release();
            p.control->Release();
            it = m_pending.erase(it);
            moved = true;
        }
        if (tooLarge.empty()) continue;
        // What follows a dropped frame up to the next key frame cannot be
        // decoded.
        CScopeLock lock(&m_streamLock);
        CScopeLock queues(&m_queueLock);
        for (StreamHandle handle : tooLarge) {
            if (LiveStreamEntry* entry = findStream(handle)) dropFrontUntilKeyFrame(entry, 0);
        }
    }
}

// --- Storage routing -------------------------------------------------------------

CFrameData* CRWControlManager::takeMovable(LiveStreamEntry* entry) {
    if ((!entry->recording && !entry->owed) || entry->queue.empty()) return nullptr;
    CFrameData* frame = entry->queue.front();
    entry->queue.pop_front();
    if (entry->owed) --entry->owed;
    m_ullBuffered -= frame->GetLength();
    return frame;
}

void CRWControlManager::reportStart(LiveStreamEntry* entry) {
    uint32_t second;
    bool writing;
    {
        CScopeLock queues(&m_queueLock);
        if (!entry->startPending) return;
        second = entry->startSecond;
        // Its item opens now when its frames go to be written (it records,
        // or still owes frames handed in while it did); else at the first
        // frame it hands on.
        writing = entry->recording || entry->owed;
    }
    entry->writing = writing ? 1 : 0;
    (void)m_pRegistry->StreamStarted(entry->channel, entry->kind, second, writing, nextNote());
    if (m_pHub) m_pHub->AddChannelStream(&entry->channel, entry->kind);
    // Pending until the registry holds it: a record type that comes on
    // meanwhile reaches back over its buffer all the same.
    CScopeLock queues(&m_queueLock);
    entry->startPending = 0;
}

void CRWControlManager::tellBuffering(const std::vector<StreamNote>& notes) {
    for (const StreamNote& b : notes) (void)m_pRegistry->StreamBuffering(b.channel, b.kind, b.second, b.order);
}

uint32_t CRWControlManager::PendingStreamBegun(const GUID& channel) {
    uint32_t earliest = CRecordGroupRegistry::kNoPendingStream;
    CScopeLock queues(&m_queueLock);
    for (const auto& e : m_streams) {
        const LiveStreamEntry* entry = e.second.get();
        if (entry->channel == channel && entry->startPending) earliest = std::min(earliest, entry->startSecond);
    }
    return earliest;
}

int32_t CRWControlManager::appendMakingRoom(CReadWriteControl* control, const GUID& channel, uint32_t kind,
                                            CFrameData* frame) {
    for (int step = 0;; ++step) {
        const int32_t result = control->AppendFrame(channel, kind, frame->GetMemBlock(), frame->GetLength());
        if (result != APPEND_FRAME_NO_ROOM || step == 2) return result;
        // The blocks queued for the card hold the room; failing that (the
        // others' filling blocks hold it), the channel's own filling block.
        // A write that fails has been told to the host; the frame is tried
        // once more all the same (a failed block may have been dropped).
        if (step == 0)
            (void)control->WriteQueuedBlocks();
        else
            (void)control->WriteChannelData(channel, kind);
    }
}

void CRWControlManager::dropPending(StreamHandle handle, std::vector<CReadWriteControl*>* held) {
    auto pending = m_pending.find(handle);
    if (pending == m_pending.end()) return;
    pending->second.frame->Release();
    held->push_back(pending->second.control);
    m_pending.erase(pending);
}

bool CRWControlManager::drainStream(StreamHandle handle, LiveStreamEntry* entry,
                                    std::vector<CReadWriteControl*>* held, size_t* left) {
    if (left) *left = 0;
    // What a stop of the channel's stream of the kind left behind goes
    // first: nothing of this one goes before it.
    if (entry->control && leftBehind(entry->channel, entry->kind)) {
        size_t owed;
        {
            CScopeLock queues(&m_queueLock);
            owed = entry->recording ? entry->queue.size() : entry->owed;
        }
        if (left) *left = owed;
        return owed == 0 && !m_pending.count(handle);
    }
    bool toKeyFrame = false;  // a frame was dropped: what follows it up to a key frame goes too
    uint32_t dropped = 0;
    // In the order handed in: the frame the block maker holds, then the
    // queue's front. True when the frame found no room: it waits.
    const auto hand = [&](CReadWriteControl* control, uint32_t kind, CFrameData* frame) {
        if (toKeyFrame && !isKeyVideo(frame)) {
            ++dropped;
            return false;
        }
        toKeyFrame = false;
        // A stream that only buffered until now (its recording ended before
        // the block maker moved a frame of it) opens its item at the first
        // frame it hands on, as the block maker would have.
        if (control && !entry->writing) {
            entry->writing = 1;
            (void)m_pRegistry->StreamWriting(entry->channel, kind, frameSeconds(frame), nextNote());
        }
        // Without a control (no storage) nothing is kept, as for the
        // blocks of a group without a path.
        const int32_t result = control ? appendMakingRoom(control, entry->channel, kind, frame)
                                       : static_cast<int32_t>(APPEND_FRAME_TOO_LARGE);
        if (result == APPEND_FRAME_TAKEN) {
            entry->lastMoved = frameSeconds(frame);
            return false;
        }
        // No room because the card takes nothing now: it waits.
        if (result == APPEND_FRAME_NO_ROOM) return true;
        toKeyFrame = true;
        ++dropped;
        return false;
    };
    bool waits = false;
    auto pending = m_pending.find(handle);
    if (pending != m_pending.end()) {
        PendingFrame p = pending->second;
        waits = hand(p.control, p.kind, p.frame);
        if (!waits) {
            m_pending.erase(pending);
            p.frame->Release();
            held->push_back(p.control);
        }
    }
    size_t owed;
    {
        CScopeLock queues(&m_queueLock);
        owed = entry->recording ? entry->queue.size() : entry->owed;
    }
    for (; owed > 0 && !waits; --owed) {
        CFrameData* frame;
        bool counted;
        {
            CScopeLock queues(&m_queueLock);
            if (entry->queue.empty()) break;  // the buffer limit dropped some
            frame = entry->queue.front();
            entry->queue.pop_front();
            counted = entry->owed > 0;
            if (counted) --entry->owed;
            m_ullBuffered -= frame->GetLength();
        }
        if (hand(entry->control, entry->kind, frame)) {
            // Back in its place, first: it and what follows wait.
            CScopeLock queues(&m_queueLock);
            entry->queue.push_front(frame);
            if (counted) ++entry->owed;
            m_ullBuffered += frame->GetLength();
            waits = true;
            break;
        }
        frame->Release();
    }
    if (left) *left = waits ? owed : 0;
    if (toKeyFrame) {
        // What came in meanwhile goes on from a key frame too.
        CScopeLock queues(&m_queueLock);
        dropFrontUntilKeyFrame(entry, 0);
    }
    if (dropped) {
        char text[kGuidTextSize];
        GUIDToString(&entry->channel, text);
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "CRWControlManager: %u frames of a stopping stream not written, Channel GUID = %s", dropped,
                    text);
    }
    return !waits;
}

void CRWControlManager::dropLeftovers(std::vector<CReadWriteControl*>* held) {
    CScopeLock queues(&m_queueLock);
    for (Leftover& l : m_leftovers) {
        for (CFrameData* frame : l.frames) {
            m_ullBuffered -= frame->GetLength();
            frame->Release();
        }
        held->push_back(l.control);
    }
    m_leftovers.clear();
}

bool CRWControlManager::leftBehind(const GUID& channel, uint32_t kind) const {
    for (const Leftover& l : m_leftovers)
        if (l.channel == channel && l.kind == kind) return true;
    return false;
}

uint32_t CRWControlManager::leaveBehind(StreamHandle handle, LiveStreamEntry* entry, size_t left,
                                        std::vector<CReadWriteControl*>* held) {
    if (!entry->control) return 0;
    Leftover leftover{entry->channel, entry->kind, entry->control, {}};
    auto pending = m_pending.find(handle);
    if (pending != m_pending.end()) {
        // The block maker's frame came before the queue's: it leads them.
        // Its length goes back into the buffered total with it.
        leftover.frames.push_back(pending->second.frame);
        held->push_back(pending->second.control);
        m_pending.erase(pending);
        CScopeLock queues(&m_queueLock);
        m_ullBuffered += leftover.frames.back()->GetLength();
    }
    {
        CScopeLock queues(&m_queueLock);
        for (; left > 0 && !entry->queue.empty(); --left) {
            leftover.frames.push_back(entry->queue.front());
            entry->queue.pop_front();
            if (entry->owed) --entry->owed;
        }
    }
    if (leftover.frames.empty()) return 0;
    entry->control->AddRef();
    const uint32_t last = frameSeconds(leftover.frames.back());
    m_leftovers.push_back(std::move(leftover));
    return last;
}

bool CRWControlManager::handLeftovers(const GUID* channel, bool makeRoom, std::vector<CReadWriteControl*>* held,
                                      bool* moved) {
    bool none = true;
    for (auto l = m_leftovers.begin(); l != m_leftovers.end();) {
        if (channel && l->channel != *channel) {
            ++l;
            continue;
        }
        // A leftover of the channel and kind that still waits keeps the
        // later ones of them waiting too.
        bool earlier = false;
        for (auto e = m_leftovers.begin(); e != l && !earlier; ++e)
            earlier = e->channel == l->channel && e->kind == l->kind;
        bool waits = earlier;
        bool toKeyFrame = false;
        while (!waits && !l->frames.empty()) {
            CFrameData* frame = l->frames.front();
            int32_t result = APPEND_FRAME_TAKEN;
            if (!toKeyFrame || isKeyVideo(frame)) {
                toKeyFrame = false;
                result = makeRoom ? appendMakingRoom(l->control, l->channel, l->kind, frame)
                                  : l->control->AppendFrame(l->channel, l->kind, frame->GetMemBlock(),
                                                            frame->GetLength());
            }
            if (result == APPEND_FRAME_NO_ROOM) {
                waits = true;
                break;
            }
            // What follows a frame too large for the pool up to a key frame
            // cannot be decoded.
            if (result == APPEND_FRAME_TOO_LARGE) toKeyFrame = true;
            l->frames.pop_front();
            {
                CScopeLock queues(&m_queueLock);
                m_ullBuffered -= frame->GetLength();
            }
            frame->Release();
            if (moved) *moved = true;
        }
        if (!waits) {
            held->push_back(l->control);
            l = m_leftovers.erase(l);
            continue;
        }
        none = false;
        ++l;
    }
    return none;
}

void CRWControlManager::streamStopped(StreamHandle handle, LiveStreamEntry* entry, uint32_t now,
                                      std::vector<CReadWriteControl*>* held) {
    reportStart(entry);
    // Order: the stream's frames into its blocks, the blocks and the file's
    // flush, then the item's end. What found no room (the card takes
    // nothing now) is left behind, to go once the card is back: the item's
    // end waits for it.
    size_t left = 0;
    const bool drained = drainStream(handle, entry, held, &left);
    const uint32_t leftUntil = drained ? 0 : leaveBehind(handle, entry, left, held);
    const bool written = drained && (!entry->control || entry->control->WriteChannelData(entry->channel, entry->kind));
    // The second of the stretch's last frame that went to be written (or
    // waits to): a stop that comes in a later second (after the block
    // maker, or a camera's late close) wrote nothing there. A stretch none
    // of whose frames went (it only buffered before a recording, or its
    // frames were dropped) leaves no item.
    const uint32_t last = std::max(entry->lastMoved, leftUntil);
    entry->lastMoved = 0;
    entry->writing = 0;
    (void)m_pRegistry->StreamStopped(entry->channel, entry->kind, now, written,
                                     last != 0 ? last : CRecordGroupRegistry::kNothingWritten);
}

void CRWControlManager::stopStarted(StreamHandle handle, LiveStreamEntry* entry, uint32_t now,
                                    std::vector<CReadWriteControl*>* held) {
    bool idle;
    {
        CScopeLock queues(&m_queueLock);
        idle = entry->idle != 0;
    }
    if (!idle) streamStopped(handle, entry, now, held);
}

bool CRWControlManager::WriteChannelData(const GUID& channel) { return writeChannelData(channel, true); }

bool CRWControlManager::WriteOwedChannelData(const GUID& channel) { return writeChannelData(channel, false); }

bool CRWControlManager::writeChannelData(const GUID& channel, bool forAnEnd) {
    HeldControls held;
    std::vector<StreamNote> buffering;
    bool written = true;
    {
        CScopeLock maker(&m_makerLock);
        if (m_stopping) return false;
        // The writes below take as long as the card: the channel's streams
        // are worked on without the stream lock, so that a start (a stream
        // added) never waits for them (see the top).
        const auto streams = channelStreams(channel);
        // What stops of the channel's streams left behind goes first.
        written = handLeftovers(&channel, true, &held.refs);
        for (const auto& found : streams) {
            LiveStreamEntry* entry = found.second;
            if (!entry->control) continue;
            // What the channel's streams were handed before now goes too: the
            // item closed after this covers it.
            reportStart(entry);
            // A record type that came on and goes off (or whose channel goes)
            // before the record-state thread switched the streams: a buffer
            // held since it came on holds its frames, which the switch would
            // hand on only after the type's item ended, to land after a reuse
            // trim may have taken that item for holding nothing. They go now,
            // as a recording's would, and the stream buffers again. A stop
            // before that start whose frames still wait for the card (it is
            // out) owes them first: the held frames come after them, the
            // frames handed in between trimmed as the pre-record buffer they
            // were (they are no recording's but for the groups of pictures
            // the start reaches back over), and the stream owes them all.
            // Only for such an end: a later try of an earlier end's data
            // (the card was out) comes while a start that came since may
            // still wait for its first key frame, and a trim then would
            // keep the group before it, of no recording, as that end's.
            // And only the holds taken since the stream's last end count:
            // one of a start that end came after (its switch still queued)
            // holds none of the frames after it.
            bool heldFrames = false;
            {
                CScopeLock queues(&m_queueLock);
                if (forAnEnd && !entry->recording && entry->owed < entry->queue.size() &&
                    heldSinceEnd(entry) != CBufferHolds::kNone) {
                    trimForStart(entry);
                    entry->owed = static_cast<uint32_t>(entry->queue.size());
                    entry->preRecordStart = 0;
                    heldFrames = true;
                }
            }
            const bool drained = drainStream(found.first, entry, &held.refs);
            const bool done = drained && entry->control->WriteChannelData(channel, entry->kind);
            written = done && written;
            // A write the card refused leaves the item open (see
            // SetRecordTypes). A start switched the stream to recording
            // meanwhile: it goes on writing.
            bool records;
            {
                CScopeLock queues(&m_queueLock);
                records = entry->recording != 0;
            }
            if (heldFrames && done && entry->writing && !records) {
                entry->writing = 0;
                buffering.push_back(StreamNote{channel, entry->kind, entry->lastMoved, nextNote()});
            }
        }
        // And what the controls hold of the channel beside (the blocks of a
        // stream that stopped while the card was out).
        for (const auto& control : m_controls) written = control.second->WriteOwedData(channel) && written;
    }
    // Told without the stream lock (log writes may hold the registry) nor
    // the block maker's: the record-state thread may switch the stream to
    // recording and the block maker hand a frame of it on, and tell the
    // registry so, before this note comes; its order keeps it from undoing
    // theirs.
    if (!buffering.empty()) platform::testhooks::AtGap("held buffer's streams buffer again");
    tellBuffering(buffering);
    return written;
}

uint32_t CRWControlManager::LatestKeptData(const GUID& channel) {
    CScopeLock maker(&m_makerLock);
    CScopeLock lock(&m_streamLock);
    uint32_t latest = 0;
    for (const auto& control : m_controls) latest = std::max(latest, control.second->LatestKeptData(channel));
    // The frames still on their way: left behind by a stop, with the block
    // maker, owed in a queue (a recording stream's whole queue). Frames
    // are queued in their order: the last one is the latest.
    for (const Leftover& l : m_leftovers)
        if (l.channel == channel && !l.frames.empty()) latest = std::max(latest, frameSeconds(l.frames.back()));
    for (const auto& p : m_pending)
        if (p.second.channel == channel) latest = std::max(latest, frameSeconds(p.second.frame));
    CScopeLock queues(&m_queueLock);
    for (const auto& e : m_streams) {
        const LiveStreamEntry* entry = e.second.get();
        if (entry->channel != channel || !entry->control) continue;
        const size_t owed = entry->recording ? entry->queue.size() : entry->owed;
        if (owed > 0 && owed <= entry->queue.size())
            latest = std::max(latest, frameSeconds(*std::next(entry->queue.begin(), static_cast<long>(owed - 1))));
    }
    return latest;
}

void CRWControlManager::cutOff(StreamHandle handle, LiveStreamEntry* entry, uint32_t now,
                               std::vector<CReadWriteControl*>* held) {
    stopStarted(handle, entry, now, held);
    dropPending(handle, held);
    // The rest of the queue was not handed in for a recording: it goes, and
    // the item does not hold its seconds.
    CScopeLock queues(&m_queueLock);
    ClearQueue(entry);
    entry->control = nullptr;
    entry->needKeyFrame = 1;
    entry->idle = 1;
    entry->startPending = 0;
    entry->preRecordStart = 0;
}

bool CRWControlManager::AddStoragePath(const GUID& group, const GUID& path, bool doubleStream) {
    CScopeLock paths(&m_pathLock);
    if (m_pPathManager->AddStoragePath(group, path) != 1) return true;
    std::set<GUID, GUIDLess> channels;
    m_pRegistry->GetChannelsOfGroup(group, &channels);
    const uint32_t blocks = CAVPParameter::GetInstance().GetChBlockNumber();
    // Nobody knows the control before it is in the map.
    CReadWriteControl* control = new CReadWriteControl(group, m_pRegistry, m_pPathManager, m_pHub, m_pAdditional);
    control->SetRoomListener(&CRWControlManager::roomFreed, this);
    control->SetDoubleStream(doubleStream);
    if (!control->Start())
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "Read Write Control Thread not started");
    for (const GUID& channel : channels) control->ReserveChannelBlocks(channel, blocks);
    CReadWriteControl* old = nullptr;
    {
        HeldControls held;
        CScopeLock maker(&m_makerLock);
        CScopeLock lock(&m_streamLock);
        auto found = m_controls.find(group);
        if (found != m_controls.end()) {
            // The path manager lost the group's paths behind our back: the
            // new control takes the old one's place.
            old = found->second;
            found->second = control;
            for (auto& e : m_streams)
                if (e.second->control == old) cutOff(e.first, e.second.get(), StoreNowSeconds(), &held.refs);
        } else {
            m_controls.emplace(group, control);
        }
        CScopeLock queues(&m_queueLock);
        for (auto& e : m_streams) {
            if (!channels.count(e.second->channel)) continue;
            e.second->control = control;
            e.second->needKeyFrame = 1;
        }
    }
    // Stopping waits for the old control's thread, which may be reaching
    // for the stream lock through a read task's flush.
    if (old) {
        old->Stop();
        old->Release();
    }
    return true;
}

bool CRWControlManager::DelStoragePath(const GUID& path) {
    CScopeLock paths(&m_pathLock);
    GUID group;
    m_pPathManager->GetGroupGUIDOfPath(&group, path);
    CReadWriteControl* control = refControl(group);
    if (!control) return false;
    const int n = control->DelPath(path);
    bool cut = false;
    if (n == 0) {
        {
            HeldControls held;
            CScopeLock maker(&m_makerLock);
            CScopeLock lock(&m_streamLock);
            const uint32_t now = StoreNowSeconds();
            for (auto& e : m_streams) {
                if (e.second->control != control) continue;
                cutOff(e.first, e.second.get(), now, &held.refs);
                cut = true;
            }
            m_controls.erase(group);
        }
        control->Stop();
        control->Release();  // the map's reference
        if (cut && m_pHub) m_pHub->SetGroupNoStorage(&group, true);
    }
    control->Release();
    return true;
}

bool CRWControlManager::BindChannelGroup(const GUID& channel, const GUID& group) {
    bool noStorage = false, bound = false;
    {
        // A stream's control changes under the block-maker lock too (see
        // the top).
        CScopeLock maker(&m_makerLock);
        CScopeLock lock(&m_streamLock);
        auto found = m_controls.find(group);
        if (found == m_controls.end()) {
            for (auto& e : m_streams) noStorage = noStorage || e.second->channel == channel;
        } else {
            found->second->ReserveChannelBlocks(channel, CAVPParameter::GetInstance().GetChBlockNumber());
            CScopeLock queues(&m_queueLock);
            for (auto& e : m_streams) {
                if (e.second->channel != channel) continue;
                e.second->control = found->second;
                e.second->needKeyFrame = 1;
            }
            bound = true;
        }
    }
    if (noStorage && m_pHub) m_pHub->SetGroupNoStorage(&group, true);
    if (bound && m_pHub) m_pHub->SetChannelNoStorage(&channel, false);
    return bound;
}

bool CRWControlManager::UnbindChannelGroup(const GUID& channel, const GUID& group) {
    bool cut = false;
    CReadWriteControl* control;
    {
        HeldControls held;
        CScopeLock maker(&m_makerLock);
        CScopeLock lock(&m_streamLock);
        const uint32_t now = StoreNowSeconds();
        for (auto& e : m_streams) {
            if (e.second->channel != channel || !e.second->control) continue;
            cutOff(e.first, e.second.get(), now, &held.refs);
            cut = true;
        }
        control = refControl(group);
    }
    if (cut && m_pHub) m_pHub->SetChannelNoStorage(&channel, true);
    if (control) {
        control->RemoveChannel(channel, CAVPParameter::GetInstance().GetChBlockNumber());
        control->Release();
    }
    return true;
}

bool CRWControlManager::SetDoubleStream(bool doubleStream) {
    std::vector<CReadWriteControl*> controls;
    {
        CScopeLock lock(&m_streamLock);
        for (auto& c : m_controls) {
            c.second->AddRef();
            controls.push_back(c.second);
        }
    }
    for (CReadWriteControl* control : controls) {
        control->SetDoubleStream(doubleStream);
        control->Release();
    }
    return true;
}

// --- Requests of tasks -----------------------------------------------------------

bool CRWControlManager::FlushRecordFile(const GUID& group, const GUID& path, uint32_t fileIndex) {
    CReadWriteControl* control = refControl(group);
    if (!control) return false;
    const bool flushed = control->FlushWriterOf(path, fileIndex);
    control->Release();
    return flushed;
}

bool CRWControlManager::FlushAllRecordFiles() {
    std::vector<CReadWriteControl*> controls;
    {
        CScopeLock lock(&m_streamLock);
        for (auto& c : m_controls) {
            c.second->AddRef();
            controls.push_back(c.second);
        }
    }
    bool ok = true;
    for (CReadWriteControl* control : controls) {
        ok = control->FlushRecordFiles() && ok;
        control->Release();
    }
    return ok;
}

bool CRWControlManager::AddReadTask(const GUID& group, CReadTask* task) {
    CReadWriteControl* control = refControl(group);
    if (!control) return false;
    const bool added = control->AddReadTask(task);
    control->Release();
    return added;
}

bool CRWControlManager::RemoveReadTask(const GUID& group, CReadTask* task) {
    CReadWriteControl* control = refControl(group);
    if (!control) return false;
    const bool removed = control->RemoveReadTask(task);
    control->Release();
    return removed;
}
