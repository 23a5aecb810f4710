/*
 * Reads the face snapshot files in a thread of its own and hands the images of faces without a
 * result to the host's callback. RunCycle opens one file after another; ReadNextBlock passes each
 * block to ExtractBlock, which joins cut frames in m_pCarried, and ProcessFrame and WalkItems go
 * down to the single faces. Results gather in m_results until FinishFile gives them, with the
 * progress reached, to the manager. The reader, buffers and results have no lock, so Stop drops
 * them only after it has destroyed the thread.
 */
#include "store/StoreManager/AdditionalInfoStore/SpareTimeExtractFeatureTask.h"

#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/TaskManager/ReadSnapFaceIndexTask.h"

#include <chrono>
#include <cstring>
#include <list>

namespace {

constexpr const char* kSource = "StoreManager\\AdditionalInfoStore\\SpareTimeExtractFeatureTask";
constexpr uint32_t kThreadPeriodMs = 500;
constexpr uint32_t kStartSteps = 150;
constexpr uint32_t kPauseSteps = 180;
constexpr uint32_t kMinFrameLen = SnapFaceFrameHeadSize + 1;

uint32_t readU32(const uint8_t* p) {
    uint32_t value;
    // Copied bytewise because the fields lie at arbitrary offsets in a block, where a direct
    // 32-bit read could be misaligned.
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

CSpareTimeExtractFeatureTask::CSpareTimeExtractFeatureTask() = default;

CSpareTimeExtractFeatureTask::~CSpareTimeExtractFeatureTask() {
    // Stop asserts when there is no thread, hence the test.
    if (m_hThread) Stop();
    DropFileState();
}

void CSpareTimeExtractFeatureTask::SetExtractFeatureAndCompareCBFun(ExtractFeatureAndCompareCBFun callback,
                                                                    void* user) {
    STORE_ASSERT(callback != nullptr, kSource);
    STORE_ASSERT(user != nullptr, kSource);
    // Callback and user are stored one after the other, not as a pair, so both belong in place
    // before the thread runs.
    m_callback = callback;
    m_user = user;
}

void CSpareTimeExtractFeatureTask::SetWaitSteps(uint32_t startStepMs, uint32_t pauseStepMs) {
    m_dwStartStepMs = startStepMs;
    m_dwPauseStepMs = pauseStepMs;
}

bool CSpareTimeExtractFeatureTask::Start(CAdditionalStoreManager* manager) {
    if (m_hThread) {
        STORE_ASSERT(false, kSource);
        return false;
    }
    m_pManager = manager;
    // Set before the thread exists: its first act is a Wait, which would return false at once and
    // end it.
    m_bRunning = true;
    m_hThread = QUILLON_CreateThread(&CSpareTimeExtractFeatureTask::ThreadProc, this, kThreadPeriodMs, false, kSource,
                                     __LINE__, "SpareTimeExtractFeature");
    if (!m_hThread) m_bRunning = false;
    return m_hThread != nullptr;
}

void CSpareTimeExtractFeatureTask::Stop() {
    if (!m_hThread) {
        STORE_ASSERT(false, kSource);
        return;
    }
    {
        // The flag changes under the lock the waiter holds while testing it. Otherwise the
        // notification could fall between that test and the sleep, and the thread would sleep out
        // its full pause.
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_bRunning = false;
    }
    m_wake.notify_all();
    QUILLON_DestroyThread(m_hThread, kSource, __LINE__);
    m_hThread = nullptr;
    DropFileState();
    m_results.clear();
}

bool CSpareTimeExtractFeatureTask::Wait(uint32_t steps, uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_waitLock);
    // The product is taken in 64 bits so that long steps cannot wrap it. 180 steps of 1000 ms make
    // one wait of 180 s, which Stop can cut short at any moment.
    m_wake.wait_for(lock, std::chrono::milliseconds(uint64_t(steps) * ms), [this] { return !m_bRunning; });
    return m_bRunning;
}

void CSpareTimeExtractFeatureTask::ThreadProc(void* arg) {
    auto* task = static_cast<CSpareTimeExtractFeatureTask*>(arg);
    // A Stop during this first wait ends the thread without a single cycle. Later, one during a
    // pause ends the loop, and one during a cycle is noticed between two blocks.
    if (!task->Wait(kStartSteps, task->m_dwStartStepMs)) return;
    do {
        task->RunCycle(task->m_pManager);
    } while (task->Wait(kPauseSteps, task->m_dwPauseStepMs));
}

void CSpareTimeExtractFeatureTask::DropFileState() {
    if (m_pReader) m_pReader->CloseAndRewind();
    m_pReader.reset();
    m_pCarried.reset();
    m_pBlock.reset();
}

void CSpareTimeExtractFeatureTask::RunCycle(CAdditionalStoreManager* manager) {
    // Without a thread (a direct call) the cycle runs to its end.
    const bool threaded = m_bRunning.load();
    // The threaded state is taken once at the start. Were it read anew, a Stop in mid-cycle would
    // look like a direct call and the cycle would run on to its end.
    auto going = [this, threaded] { return !threaded || m_bRunning.load(); };
    m_pManager = manager;
    DropFileState();
    std::list<PlaybackSegment> files;
    if (manager) manager->GetExtractFeatureFileList(ADDITIONAL_DATA_FACE, &m_dwLastSnapTime, &files);
    if (!files.empty()) {
        m_pReader = std::make_unique<CReadFaceInfoTask>(0, 0xFFFFFFFFu);
        while (going()) {
            if (!m_pReader->IsOpen()) {
                if (files.empty()) break;
                m_file = files.front();
                files.pop_front();
                // The file is already off the list, so one that does not open is passed over and
                // cannot hold the loop.
                if (!m_pReader->Open(m_file, &m_dwBlockSize)) continue;
                // Until a block with a record start is read, the progress
                // stays where the file's header has it: a pass that reads
                // nothing must not send the next one back to block 0.
                m_dwBlockNo = m_pReader->Private().dwBlockNo;
                m_dwPosition = m_pReader->GetBlockPosition();
            }
            // No further block can mean the end of the file or a block that could not be had. Only
            // the first, told by AtEnd, lets the file be marked as done.
            if (!ReadNextBlock()) FinishFile(m_pReader->AtEnd());
        }
        // Reached when Stop breaks off inside a file: the results and progress so far are still
        // handed over, without marking the file done.
        if (m_pReader->IsOpen()) FinishFile(false);
    }
    DropFileState();
    ++m_dwCycles;
}

bool CSpareTimeExtractFeatureTask::ReadNextBlock() {
    // The buffer is reused as long as the block size stays the same, which may change from file to
    // file.
    if (!m_pBlock || m_pBlock->GetSize() != m_dwBlockSize) m_pBlock = std::make_unique<CBlockBuffer>(m_dwBlockSize);
    uint32_t n = 0;
    if (!m_pReader->NextBlock(*m_pBlock, &n)) return false;
    AdditionalBlockTail tail;
    std::memcpy(&tail, m_pBlock->GetBuffer() + m_pBlock->GetSize() - ADDITIONAL_TAIL_LEN, sizeof tail);
    ExtractBlock(*m_pBlock);
    // Progress moves only to blocks in which a record begins. If a frame begins in block 6 and
    // block 7 holds only its continuation, a pass broken off there reports 6, so the next one can
    // read the frame from its head.
    if (tail.dwFirstRecord != ADDITIONAL_NO_RECORD) {
        m_dwBlockNo = n;
        m_dwPosition = 0;
    }
    return true;
}

void CSpareTimeExtractFeatureTask::FinishFile(bool passedEnd) {
    // A frame cut by the end of the file's written blocks is not joined
    // with the next file of the list: that need not be the file written
    // next, and its index could not take the face's result.
    if (m_pCarried) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "#@@@@# cannnot connect previous frame, dwPos != ~0");
        m_pCarried.reset();
    }
    if (passedEnd) {
        m_dwBlockNo = EXTRACT_ALL_DONE;
        m_dwPosition = EXTRACT_ALL_DONE;
    }
    // Results are handed over before the progress, so the progress never runs ahead of faces whose
    // results are still held here. They must go out per file, because the manager files them under
    // this file's path and index.
    if (!m_results.empty()) {
        if (m_pManager) m_pManager->AddFaceMatchResults(m_file.PathGUID, m_file.dwIndex, m_results, ADDITIONAL_DATA_FACE);
        m_results.clear();
    }
    m_pReader->Close();
    if (m_pManager)
        m_pManager->UpdateExtractFeatureProc(m_file.PathGUID, m_file.dwIndex, m_dwLastSnapTime, m_dwBlockNo,
                                             m_dwPosition);
}

void CSpareTimeExtractFeatureTask::ExtractBlock(const CBlockBuffer& block) {
    const uint8_t* data = block.GetBuffer();
    if (!data || block.GetSize() <= ADDITIONAL_TAIL_LEN) return;
    AdditionalBlockTail tail;
    std::memcpy(&tail, data + block.GetSize() - ADDITIONAL_TAIL_LEN, sizeof tail);
    const uint32_t u = tail.dwUsedLen;
    uint32_t p = tail.dwFirstRecord;
    // The tail comes from the card: nothing outside the block is walked.
    if (u > block.GetSize() - ADDITIONAL_TAIL_LEN || (p != ADDITIONAL_NO_RECORD && p > u)) {
        // The frame carried so far would have gone on in this block, so it cannot be completed.
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Block tail out of the block: used %u, first %u", u, p);
        m_pCarried.reset();
        return;
    }
    if (m_pCarried) {
        // Suppose the carried frame lacks 300 bytes. A block of pure continuation with 200 used
        // bytes leaves 100 missing, and the next block must then have its first record at exactly
        // 100, or the frame is dropped.
        const uint32_t missing = m_pCarried->AssemblyRemaining();
        if (p == ADDITIONAL_NO_RECORD) {
            if (missing < u) {
                StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                            "#@@@@# cannnot connect previous frame, dwPos == ~0");
                m_pCarried.reset();
                return;
            }
            if (u > 0) m_pCarried->AppendAssembly(data, u);
            if (m_pCarried->AssemblyRemaining() == 0) {
                ProcessFrame(m_pCarried->AssemblyData(), m_pCarried->AssemblyLength());
                m_pCarried.reset();
            }
            return;
        }
        if (missing == p) {
            if (p > 0) m_pCarried->AppendAssembly(data, p);
            STORE_ASSERT(m_pCarried->AssemblyRemaining() == 0, kSource);
            if (m_pCarried->AssemblyRemaining() == 0)
                ProcessFrame(m_pCarried->AssemblyData(), m_pCarried->AssemblyLength());
        } else {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "#@@@@# cannnot connect previous frame, dwPos != ~0");
        }
        // Only the carried frame is given up on a mismatch; the block's own records are walked all
        // the same. It must be gone before the loop, which may carry a new one.
        m_pCarried.reset();
    } else if (p == ADDITIONAL_NO_RECORD) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "#@@@@# cannnot parse this frame, dwPos == ~0");
        return;
    }
    // p stays at or below u throughout, since both advances are checked against u - p first, so
    // the subtractions cannot wrap.
    while (p < u) {
        AdditionalRecordHead head{};
        if (u - p < ADDITIONAL_RECORD_HEAD_LEN) {
            STORE_ASSERT(false, kSource);
            return;
        }
        std::memcpy(&head, data + p, sizeof head);
        // Each record is found through the length of the one before, so after a bad head nothing
        // further in the block can be located.
        if (head.dwFlag != ADDITIONAL_RECORD_FLAG) {
            STORE_ASSERT(false, kSource);
            return;
        }
        p += ADDITIONAL_RECORD_HEAD_LEN;
        if (head.dwDataLen > u - p) {
            // No writer makes a longer record: such a length is damage and
            // would size the buffer by it.
            if (head.dwDataLen > ADDITIONAL_MAX_RECORD_LEN) {
                STORE_ASSERT(false, kSource);
                return;
            }
            m_pCarried = std::make_unique<CFaceFrame>();
            m_pCarried->AllocAssembly(head.dwDataLen);
            if (u > p) m_pCarried->AppendAssembly(data + p, u - p);
            return;
        }
        ProcessFrame(data + p, head.dwDataLen);
        p += head.dwDataLen;
    }
}

void CSpareTimeExtractFeatureTask::ProcessFrame(const uint8_t* frame, uint32_t length) {
    // This keeps the copy of the frame head below inside the buffer.
    if (!frame || length < kMinFrameLen) return;
    SnapFaceFrameHead head;
    std::memcpy(&head, frame, sizeof head);
    STORE_ASSERT(head.dwMagic == SNAP_FACE_FRAME_MAGIC, kSource);
    // The u32 at byte 32 is the length of a variable part between the fixed part and the items:
    // with 16 there, the items begin 16 bytes after the fixed part. Subtracting the fixed length,
    // instead of adding the two, keeps a huge value from wrapping past the test.
    if (length < SNAP_FRAME_FIXED_LEN || length - SNAP_FRAME_FIXED_LEN < readU32(frame + 32)) {
        STORE_ASSERT(false, kSource);
        return;
    }
    WalkItems(frame + SNAP_FRAME_FIXED_LEN + readU32(frame + 32), frame + length, head.ullSnapTime);
    // Set for every frame walked, even when its faces already had results. FinishFile reports it
    // as the time reached, and a file without a usable frame reports the value left from before.
    m_dwLastSnapTime = SnapSeconds(head.ullSnapTime);
}

// A face record item is kept in `record` until the next image item, which uses it up; items of
// other types in between are passed over. An image without an open record is not handed out.
void CSpareTimeExtractFeatureTask::WalkItems(const uint8_t* p, const uint8_t* end, uint64_t snapTime) {
    uint8_t record[SNAP_FACE_RECORD_LEN];
    bool open = false;
    while (end - p >= static_cast<ptrdiff_t>(SNAP_ITEM_HEAD_LEN)) {
        SnapItemHead item;
        std::memcpy(&item, p, sizeof item);
        // 64 bits: a product of two u32 from the card must not wrap.
        const uint64_t size = uint64_t(item.dwElementSize) * item.dwElementCount;
        const uint8_t* payload = p + SNAP_ITEM_HEAD_LEN;
        // 65536 elements of 65536 bytes give 4294967296 and fail here; in 32 bits the product
        // would be 0 and pass.
        if (size > static_cast<uint64_t>(end - payload)) {
            STORE_ASSERT(false, kSource);
            return;
        }
        if (item.wType == SNAP_ITEM_FACE) {
            STORE_ASSERT(item.dwElementSize == SNAP_FACE_RECORD_LEN, kSource);
            STORE_ASSERT(!open, kSource);
            // A shorter record item holds no face record to hand out.
            open = size >= SNAP_FACE_RECORD_LEN;
            if (open) std::memcpy(record, payload, sizeof record);
        } else if (item.wType == SNAP_ITEM_FACE_IMAGE) {
            STORE_ASSERT(open, kSource);
            if (open) {
                // Closed before the checks, so a refused image uses up its record as well and a
                // second image cannot take it again.
                open = false;
                const uint32_t imageLength = readU32(record + 20);
                STORE_ASSERT(imageLength == size, kSource);
                const FaceMatchKey key{snapTime, readU32(record)};
                // The callback reads the image by the record's length: an
                // image of another length is not handed out.
                const bool known = m_pReader && m_pReader->HasResult(static_cast<uint32_t>(snapTime),
                                                                     static_cast<uint32_t>(snapTime >> 32), key.dwID);
                // Both are loaded into locals once, so the values tested for null are the ones
                // used in the call.
                const ExtractFeatureAndCompareCBFun callback = m_callback.load();
                void* user = m_user.load();
                if (imageLength == size && !known && callback && user) {
                    // The result starts zeroed and is stored whatever the callback does with it.
                    FaceMatchResult result{};
                    uint32_t out = 0;
                    callback(&key, record + 8, payload, &result, 0, 0, &out, user);
                    STORE_ASSERT(m_results.count(key) == 0, kSource);
                    m_results.emplace(key, result);
                }
            }
        }
        // The size was checked against the bytes left, so p never passes `end`; a rest shorter
        // than an item head ends the loop.
        p = payload + size;
    }
}
