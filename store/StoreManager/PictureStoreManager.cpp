#include "store/StoreManager/PictureStoreManager.h"

#include "common/text/guidtext.h"
#include "platform/win/windows.h"
#include "store/Common/CardWrites.h"
#include "store/Common/CardWait.h"
#include "store/Common/StopWait.h"
#include "store/Common/StoreOutput.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AVPStateNotify.h"

namespace {

constexpr const char* kSource = "StoreManager\\PictureStoreManager";

}  // namespace

bool CPictureFlushPolicy::AfterPass(uint32_t stored, uint32_t now) {
    m_dwWritten += stored;
    // Unsigned: the tick count wraps after 49 days.
    if ((m_dwWritten > 0 && now - m_dwLastFlush > kFlushAfterMs) || m_dwWritten >= kFlushCount) {
        m_dwWritten = 0;
        m_dwLastFlush = now;
        return true;
    }
    return false;
}

bool CPictureFlushPolicy::AtStop(uint32_t stored) {
    m_dwWritten += stored;
    return m_dwWritten != 0;
}

CPictureStoreManager::CPictureStoreManager(CAVPStateNotify* hub)
    : m_pNotify(hub), m_tick([] { return static_cast<uint32_t>(GetTickCount()); }) {}

CPictureStoreManager::~CPictureStoreManager() { Stop(); }

void CPictureStoreManager::SetTickSource(std::function<uint32_t()> tick) {
    m_tick = tick ? std::move(tick) : std::function<uint32_t()>([] { return static_cast<uint32_t>(GetTickCount()); });
}

bool CPictureStoreManager::Start() {
    CScopeLock lock(&m_queueLock);
    if (m_bRunning) return true;
    m_bRunning = true;
    m_hWriter = QUILLON_CreateRunOneThread(&CPictureStoreManager::WriterThread, this, false, kSource, __LINE__,
                                           "PicAsyncWriter");
    // Without a writer nothing queued would ever be written: refuse input.
    if (!m_hWriter) m_bRunning = false;
    return m_hWriter != nullptr;
}

bool CPictureStoreManager::endWriter() {
    QUILLON_THREAD writer = nullptr;
    {
        CScopeLock lock(&m_queueLock);
        if (m_bRunning) {
            m_bRunning = false;
            writer = m_hWriter;
            m_hWriter = nullptr;
        }
    }
    if (!writer) return false;
    m_event.Set();
    QUILLON_DestroyThread(writer, kSource, __LINE__);
    return true;
}

void CPictureStoreManager::SettleAtStop(StopOwed* owed) {
    // Running was cleared under the queue lock: nothing more is queued.
    if (endWriter()) m_settling = true;
    if (!m_settling) return;
    bool waits = false;
    (void)WriteQueued(false, &waits);
    CScopeLock lock(&m_lock);
    {
        CScopeLock queue(&m_queueLock);
        owed->pictures += static_cast<uint32_t>(m_queue.size());
    }
    for (auto& entry : m_PictureRWCtrlMap) owed->pictures += entry.second->SettleUnlisted();
}

void CPictureStoreManager::Stop() {
    // The last pass: every picture accepted is written (one the card still
    // refuses is dropped), and what was stored goes to the card's tables.
    if (endWriter() || m_settling) {
        bool waits = false;
        if (m_policy.AtStop(WriteQueued(true, &waits))) FlushPictureFiles();
    }
    m_settling = false;
    {
        CScopeLock lock(&m_lock);
        for (auto& entry : m_PictureRWCtrlMap) {
            // A close whose tables the card refused was told.
            GUID path{};
            if (entry.second->CloseOpenFile(&path)) m_stopLost.erase(path);
            delete entry.second;
        }
        m_PictureRWCtrlMap.clear();
        // The host hears of each other path whose pictures the stop gave up,
        // once.
        if (m_pNotify)
            for (const GUID& path : m_stopLost) {
                const RECFileRef file{path, 0};
                m_pNotify->NotifyWriteFail(&file);
            }
        m_stopLost.clear();
    }
    CScopeLock lock(&m_queueLock);
    for (PictureCache& cache : m_queue) MemBlockRelease(cache.pBlock);
    m_queue.clear();
}

bool CPictureStoreManager::PictureInput(const GUID* group, const GUID* channel, const uint64_t* time, uint8_t type,
                                        uint32_t /*ignored*/, CMemBlock** memoryBlock, uint32_t /*ignored2*/) {
    if (!group || !channel || !time || !memoryBlock || !*memoryBlock) return false;
    if (CAVPParameter::GetInstance().IsReadOnly()) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Picture input refused: the store only reads.");
        return false;
    }
    CScopeLock lock(&m_queueLock);
    if (!m_bRunning) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Picture async writer is stopped.");
        return false;
    }
    if (m_queue.size() > kMaxQueued) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Too many picture caches, size = %d",
                    static_cast<int>(m_queue.size()));
        return false;
    }
    PictureCache cache{};
    cache.GroupGUID = *group;
    cache.ChannelGUID = *channel;
    cache.ullTime = *time;
    cache.byType = type;
    cache.pBlock = MemBlockShare(*memoryBlock);
    if (!cache.pBlock) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "New memory.");
        return false;
    }
    cache.dwLength = MemBlockGetLength(cache.pBlock);
    m_queue.push_back(cache);
    m_event.Set();
    return true;
}

void CPictureStoreManager::WriterThread(void* self) { static_cast<CPictureStoreManager*>(self)->writerLoop(); }

void CPictureStoreManager::writerLoop() {
    // A picture or a flush waits for the card: looked at every pace.
    bool waits = false;
    while (m_bRunning) {
        m_event.Wait(waits ? static_cast<uint32_t>(CCardOut::kPaceMs) : kWakeMs);
        const uint32_t stored = WriteQueued(false, &waits);
        if (m_policy.AfterPass(stored, m_tick())) FlushPictureFiles();
        // Every pass tries what is owed and due.
        const bool owed = FlushOwedFiles();
        waits = waits || owed;
    }
    // What was accepted is written by the stop (Stop, SettleAtStop).
    StoreOutput(StoreOutputLevel::Debug, kSource, __LINE__, "Picture write thread stopped.");
}

uint32_t CPictureStoreManager::WriteQueued(bool last, bool* waits) {
    *waits = false;
    size_t count;
    {
        CScopeLock lock(&m_queueLock);
        count = m_queue.size();
    }
    uint32_t stored = 0;
    for (size_t i = 0; i < count; ++i) {
        PictureCache cache;
        {
            CScopeLock lock(&m_queueLock);
            if (m_queue.empty()) break;
            cache = m_queue.front();
            m_queue.pop_front();
        }
        const Written written = WriteOne(&cache, last);
        if (written == Written::Waits) {
            // First again, the others behind it in their order; the memory
            // is the queue's as before.
            CScopeLock lock(&m_queueLock);
            m_queue.push_front(cache);
            *waits = true;
            break;
        }
        if (written == Written::Stored) ++stored;
        MemBlockRelease(cache.pBlock);
    }
    return stored;
}

CPictureStoreManager::Written CPictureStoreManager::WriteOne(PictureCache* cache, bool last) {
    CScopeLock lock(&m_lock);
    auto found = m_PictureRWCtrlMap.find(cache->GroupGUID);
    if (found == m_PictureRWCtrlMap.end()) return Written::Dropped;
    CPictureControl& control = *found->second;
    if (!last && control.Waits(cache->Tries)) return Written::Waits;
    auto write = [&] {
        return control.WritePicture(&cache->ChannelGUID, &cache->ullTime, cache->byType, cache->pBlock,
                                    cache->dwLength, &cache->Tries);
    };
    int result = write();
    // The stop does not wait for the pace: a card back just before it
    // loses nothing, and the picture is tried until a refusal shows the
    // card out (each try shows it, or counts towards the picture's
    // give-up, or follows a write the card took).
    for (uint32_t i = 0; last && result == PICTURE_WRITE_WAITS && !cache->Tries.bCardOut && i < kStopTries; ++i)
        result = write();
    if (result == PICTURE_WRITE_STORED) {
        if (m_pNotify) m_pNotify->SetPictureState(&cache->GroupGUID, false);
        return Written::Stored;
    }
    if (result == PICTURE_WRITE_WAITS) {
        if (!last) return Written::Waits;
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "Picture dropped at the stop: the card refuses writes (%u bytes, FILETIME %llu).",
                    cache->dwLength, static_cast<unsigned long long>(cache->ullTime));
        m_stopLost.insert(cache->Tries.Path);
    }
    if (result == PICTURE_WRITE_NO_ROOM && m_pNotify) m_pNotify->SetPictureState(&cache->GroupGUID, true);
    // A file kept since the area was added (a sector of its tables found
    // refusing reads of its own) leaves the group's pictures nowhere to go,
    // as one kept at the opening does.
    if (result == PICTURE_WRITE_NO_FILE && m_pNotify && control.HasKept() && !control.TakesPictures())
        m_pNotify->SetPictureState(&cache->GroupGUID, true);
    return Written::Dropped;
}

bool CPictureStoreManager::FlushOwedFiles() {
    CScopeLock lock(&m_lock);
    bool owed = false;
    for (auto& entry : m_PictureRWCtrlMap) {
        (void)entry.second->FlushOwed();
        owed = owed || entry.second->OwesFlush();
    }
    return owed;
}

bool CPictureStoreManager::FlushPictureFiles() {
    StoreOutput(StoreOutputLevel::Debug, kSource, __LINE__, "FlushPictureFiles.");
    CScopeLock lock(&m_lock);
    bool flushed = true;
    for (auto& entry : m_PictureRWCtrlMap) flushed = entry.second->Flush() && flushed;
    if (!flushed) StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "FlushPictureFiles failed.");
    return flushed;
}

bool CPictureStoreManager::DeletePicture(uint32_t ignored, const uint64_t* time) {
    if (CAVPParameter::GetInstance().IsReadOnly() || !time) return false;
    CScopeLock lock(&m_lock);
    for (auto& entry : m_PictureRWCtrlMap)
        if (entry.second->DeletePicture(ignored, time)) return true;
    return false;
}

bool CPictureStoreManager::AddPicturePath(const GUID* group, const GUID* path) {
    if (!group || !path) return false;
    // A card out for a moment as the area is added (a contact that
    // chatters as the card goes in) is waited for, a few seconds at most,
    // without the lock: pictures of other areas go on meanwhile.
    CCardWait wait(kOpeningWaitMs, kOpeningLookMs);
    for (;;) {
        bool refused = false;
        {
            CScopeLock lock(&m_lock);
            CPictureControl*& control = m_PictureRWCtrlMap[*group];
            if (!control) control = new CPictureControl(m_bCover, [this](const GUID& at, bool badTrack) {
                // Called under the manager lock; the hub's lock comes after it.
                if (!m_pNotify) return;
                const RECFileRef file{at, 0};
                if (badTrack)
                    m_pNotify->NotifyBadTrack(&file);
                else
                    m_pNotify->NotifyWriteFail(&file);
            });
            if (control->AddPath(path, &refused)) {
                // A recording host learns that the group's pictures have
                // nowhere to go when its only picture files are kept for
                // their damaged heads.
                if (m_pNotify && control->IsKept(*path) && !control->TakesPictures() &&
                    !CAVPParameter::GetInstance().IsReadOnly())
                    m_pNotify->SetPictureState(group, true);
                return true;
            }
        }
        if (!refused || !wait.Again()) return false;
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "the card did not answer as a picture area was added: tried again");
    }
}

bool CPictureStoreManager::DelPicturePath(const GUID* path) {
    if (!path) return false;
    CScopeLock lock(&m_lock);
    for (auto entry = m_PictureRWCtrlMap.begin(); entry != m_PictureRWCtrlMap.end(); ++entry) {
        if (!entry->second->DelPath(path)) continue;
        if (entry->second->PathCount() == 0) {
            delete entry->second;
            m_PictureRWCtrlMap.erase(entry);
        }
        return true;
    }
    return false;
}

bool CPictureStoreManager::SetPictureCover(bool cover) {
    m_bCover = cover;
    CScopeLock lock(&m_lock);
    for (auto& entry : m_PictureRWCtrlMap) entry.second->SetCover(cover);
    return true;
}

bool CPictureStoreManager::QueryInfo(uint32_t start, uint32_t end, std::list<PictureLogEntry>* out) {
    if (!out) return false;
    CScopeLock lock(&m_lock);
    for (auto& entry : m_PictureRWCtrlMap) entry.second->QueryInfo(start, end, out);
    // std::list::sort is stable.
    out->sort([](const PictureLogEntry& a, const PictureLogEntry& b) { return a.ullTime < b.ullTime; });
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "QueryInfo: pictures=%d", static_cast<int>(out->size()));
    return !out->empty();
}

bool CPictureStoreManager::QueryPRECDate(const GUID* channel, std::set<uint32_t>* days) {
    if (!days) return false;
    CScopeLock lock(&m_lock);
    for (auto& entry : m_PictureRWCtrlMap) entry.second->QueryPRECDate(channel, days);
    return !days->empty();
}

int CPictureStoreManager::GetPicture(const GUID* channel, const uint64_t* time, std::vector<uint8_t>* data) {
    CScopeLock lock(&m_lock);
    for (auto& entry : m_PictureRWCtrlMap) {
        const int result = entry.second->GetPicture(channel, time, data);
        if (result >= 0) return result;
    }
    return 0;
}

bool CPictureStoreManager::GetPTotalSpace(const GUID* path, uint64_t* total) {
    if (!path || !total) return false;
    CScopeLock lock(&m_lock);
    for (auto& entry : m_PictureRWCtrlMap)
        if (entry.second->HasPath(*path)) return entry.second->GetPTotalSpace(path, total);
    char text[kGuidTextSize];
    GUIDToString(path, text);
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "--->>>GetPTotalSpace, PathGUID=%s, m_PictureRWCtrlMap.size=%u, failed !", text,
                static_cast<unsigned>(m_PictureRWCtrlMap.size()));
    return false;
}

bool CPictureStoreManager::GetPFreeSpace(const GUID* path, uint64_t* free) {
    if (!path || !free) return false;
    CScopeLock lock(&m_lock);
    for (auto& entry : m_PictureRWCtrlMap)
        if (entry.second->HasPath(*path)) return entry.second->GetPFreeSpace(path, free);
    return false;
}
