/*
 * Match results wait in m_queue and are moved to the stored files whose index holds their key.
 * Pass decides when to write, WriteBackAll copies the keys, and WriteBackOne searches one data
 * type's files for each of them through WriteBackOneFrame and WriteBackFile. Success is read off
 * the queue itself: a key that has left m_queue counts as written, one still there was not found.
 * Stop ends the thread first and then runs the last write-back on its caller's thread.
 */
#include "store/StoreManager/AdditionalInfoStore/WriteBackFaceMatchResultTask.h"

#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/TaskManager/ReadSnapFaceIndexTask.h"

#include <list>
#include <vector>

namespace {

constexpr const char* kSource = "StoreManager\\AdditionalInfoStore\\WriteBackFaceMatchResultTask";
constexpr uint32_t kPassPeriodMs = 500;
constexpr uint32_t kPassSeconds = 15;
constexpr size_t kPassCount = 14;

}  // namespace

CWriteBackFaceMatchResultTask::CWriteBackFaceMatchResultTask(CAdditionalStoreManager* manager) : m_pManager(manager) {}

CWriteBackFaceMatchResultTask::~CWriteBackFaceMatchResultTask() {
    if (m_hThread) Stop();
    CScopeLock lock(&m_writeBackLock);
    DropAllReaders();
}

bool CWriteBackFaceMatchResultTask::InputFaceMatchResult(const uint32_t key[4], const FaceMatchResult* result) {
    if (!key || !result || CAVPParameter::GetInstance().IsReadOnly()) return false;
    // The first two words join into the 64-bit snap time, low word first: {5, 1, 7, x} becomes
    // time 0x100000005 and id 7. The fourth word is not read.
    const FaceMatchKey queued{(uint64_t(key[1]) << 32) | key[0], key[2]};
    if (queued.ullSnapTime == 0 || queued.dwID == 0) return false;
    CScopeLock lock(&m_queueLock);
    m_queue[queued] = *result;
    // The newer result gets a search in both data types again; a bit left from the older one could
    // have it dropped after a single round.
    m_tried.erase(queued);
    return true;
}

void CWriteBackFaceMatchResultTask::OnFinishWriting(uint32_t, uint32_t, void* user) {
    // The frame's entries are on the card now; the next pass finds them.
    // Taking the lock orders the announcement after a running queue step.
    auto* task = static_cast<CWriteBackFaceMatchResultTask*>(user);
    if (!task) return;
    CScopeLock lock(&task->m_queueLock);
}

bool CWriteBackFaceMatchResultTask::Start() {
    if (m_hThread) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    // Set before the thread exists, because ThreadProc skips its pass while the flag is false.
    m_bRunning = true;
    m_hThread = QUILLON_CreateThread(&CWriteBackFaceMatchResultTask::ThreadProc, this, kPassPeriodMs, false, kSource,
                                     __LINE__, "WriteBackFaceMatchResult");
    if (!m_hThread) m_bRunning = false;
    return m_hThread != nullptr;
}

void CWriteBackFaceMatchResultTask::Stop() {
    if (!m_hThread) {
        STORE_ASSERT(false, kSource);
        return;
    }
    m_bRunning = false;
    QUILLON_DestroyThread(m_hThread, kSource, __LINE__);
    m_hThread = nullptr;
    m_dwLastPass = 0;
    // With final set, frames still being written are searched too, so after both rounds a key was
    // either found or has both its bits set and is erased. Only a result queued meanwhile can
    // still be there below.
    WriteBackAll(ADDITIONAL_DATA_FACE, true);
    WriteBackAll(ADDITIONAL_DATA_VEHICLE, true);
    CScopeLock lock(&m_queueLock);
    STORE_ASSERT(m_queue.empty(), kSource);
    m_queue.clear();
    m_tried.clear();
}

void CWriteBackFaceMatchResultTask::ThreadProc(void* arg) {
    auto* task = static_cast<CWriteBackFaceMatchResultTask*>(arg);
    if (task->m_bRunning) task->Pass(StoreNowSeconds());
}

size_t CWriteBackFaceMatchResultTask::QueueSize() {
    CScopeLock lock(&m_queueLock);
    return m_queue.size();
}

void CWriteBackFaceMatchResultTask::Pass(uint32_t now) {
    const size_t queued = QueueSize();
    // 0 means that no period has begun, so the first call starts one. With the last pass at 100, a
    // call at 115 does not write for its time and one at 116 does; a 15th queued result makes the
    // next call write regardless.
    if (m_dwLastPass == 0) m_dwLastPass = now;
    if (now > m_dwLastPass + kPassSeconds || queued > kPassCount) {
        m_dwLastPass = now;
        WriteBackAll(ADDITIONAL_DATA_FACE);
        WriteBackAll(ADDITIONAL_DATA_VEHICLE);
    }
}

void CWriteBackFaceMatchResultTask::WriteBackAll(uint32_t dataType, bool final) {
    // The keys are copied because the search takes the write-back lock before the queue lock, and
    // because it erases entries from the queue, including ones whose turn has not come yet.
    std::vector<FaceMatchKey> keys;
    {
        CScopeLock lock(&m_queueLock);
        for (const auto& queued : m_queue) keys.push_back(queued.first);
    }
    for (const FaceMatchKey& key : keys) WriteBackOne(key, dataType, final);
}

CWriteBackFaceMatchResultTask::OneResult CWriteBackFaceMatchResultTask::WriteBackOne(const FaceMatchKey& key,
                                                                                     uint32_t dataType, bool final) {
    {
        // A file step before may have taken it along already.
        CScopeLock lock(&m_queueLock);
        if (m_queue.count(key) == 0) return OneResult::Written;
    }
    if (m_pManager && m_pManager->IsFrameWriting(key.ullSnapTime, dataType)) {
        // The frame's entries are not in an index yet: trying now would
        // lose the result.
        if (!final) return OneResult::Waiting;
        STORE_ASSERT(false, kSource);
    }
    WriteBackOneFrame(key, dataType);
    CScopeLock lock(&m_queueLock);
    auto still = m_queue.find(key);
    if (still == m_queue.end()) return OneResult::Written;
    // After the first data type's round only one bit is set and the result stays queued for the
    // other; with both set, it is given up.
    const uint32_t tried = m_tried[key] |= 1u << dataType;
    const uint32_t both = (1u << ADDITIONAL_DATA_FACE) | (1u << ADDITIONAL_DATA_VEHICLE);
    if ((tried & both) != both) return OneResult::Failed;
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "WriteBackOneFrame failed, dwFaceID = %u, ulSnapTime = %llu",
                key.dwID, static_cast<unsigned long long>(key.ullSnapTime));
    m_queue.erase(still);
    m_tried.erase(key);
    return OneResult::Failed;
}

void CWriteBackFaceMatchResultTask::DropStaleReaders() {
    for (auto it = m_readers.begin(); it != m_readers.end();) {
        CReadSnapFaceIndexTask* reader = it->second.get();
        if (reader->GetPathGUID() != it->first.first || reader->GetFileIndex() != it->first.second) {
            reader->Close();
            it = m_readers.erase(it);
        } else {
            ++it;
        }
    }
}

void CWriteBackFaceMatchResultTask::DropAllReaders() {
    for (auto& reader : m_readers) reader.second->Close();
    m_readers.clear();
}

// True means that there were files to go through, not that the result was found; WriteBackOne
// checks the queue for that.
bool CWriteBackFaceMatchResultTask::WriteBackOneFrame(const FaceMatchKey& key, uint32_t dataType) {
    CScopeLock lock(&m_writeBackLock);
    DropStaleReaders();
    const uint32_t t = SnapSeconds(key.ullSnapTime);
    std::list<PlaybackSegment> files;
    if (m_pManager) m_pManager->GetPlayFileList(dataType, t, t, &files);
    if (files.empty()) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "--->>> WriteBackOneFrame: PlayFileList is empty, (dwFaceID=%u, ulSnapTime=%llu)", key.dwID,
                    static_cast<unsigned long long>(key.ullSnapTime));
        return false;
    }
    const FileKey first{files.front().PathGUID, files.front().dwIndex};
    auto cached = m_readers.find(first);
    if (cached == m_readers.end()) {
        // At most two readers stay cached: a third first file empties the cache before its reader
        // is added.
        if (m_readers.size() > 1) DropAllReaders();
        cached = m_readers.emplace(first, std::make_unique<CReadSnapFaceIndexTask>(t, t)).first;
    }
    CReadSnapFaceIndexTask* reader = cached->second.get();
    for (const PlaybackSegment& file : files) {
        if (!reader->IsOpen()) reader->Open(&file.PathGUID, file.dwIndex, &m_dwBlockSize);
        if (reader->IsOpen()) WriteBackFile(reader, dataType);
    }
    // With several files the reader can end on another file than the front one it is cached under,
    // and must not be kept under that key.
    DropStaleReaders();
    return true;
}

// Takes every queued result that the open index contains, not just the one that led here, so one
// file can settle many keys. Closing the reader at the end lets the caller's loop open the next
// file.
void CWriteBackFaceMatchResultTask::WriteBackFile(CReadSnapFaceIndexTask* reader, uint32_t dataType) {
    FaceMatchResults found;
    {
        CScopeLock lock(&m_queueLock);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            const FaceMatchKey& key = it->first;
            if (reader->Contains(static_cast<uint32_t>(key.ullSnapTime), static_cast<uint32_t>(key.ullSnapTime >> 32),
                                 key.dwID)) {
                STORE_ASSERT(found.count(key) == 0, kSource);
                found[key] = it->second;
                // key refers into the queue's node, so it is used here before the erase below
                // destroys that node.
                m_tried.erase(key);
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!found.empty() && m_pManager)
        m_pManager->AddFaceMatchResults(reader->GetPathGUID(), reader->GetFileIndex(), found, dataType);
    reader->Close();
}
