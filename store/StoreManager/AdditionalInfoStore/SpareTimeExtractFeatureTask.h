// Walks the stored face snapshots in the background and hands every face
// that has no match result yet, with its image, to the callback that the
// library's caller registered. What the callback computes is the caller's
// business; the library keeps three values of its result in the face's
// index entry and remembers in each file's private header how far the walk
// got, so that a file whose blocks were all walked drops out of later
// walks and a file still being written is resumed at the last block in
// which a record began.
//
// The walk runs on the thread "SpareTimeExtractFeature": 30 s after Start,
// then one cycle over the face files every 180 s; each wait is a step of
// 200 ms or 1 s that Stop cuts short. Under the store's read-only setting
// the thread is not started (nothing would be marked or written).
//
// Concurrency: the cycle reads the files through its own reader and
// writes only through the manager (the stores' locks). The callback runs
// on the thread; callback and user data are set before Start.
#pragma once

#include "platform/quillon/Quillon.h"
#include "store/AVPReadWrite/BlockBuffer.h"
#include "store/PathManager/PlaybackSegment.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFaceInfoStore.h"
#include "store/StoreManager/FaceFrame.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CAdditionalStoreManager;
class CReadFaceInfoTask;

// The caller's feature extraction and comparison for one face: the key,
// the face record from its byte 8 on (40 bytes; the image length is the
// u32 at its byte 12), the image, the result to fill (zeroed), two zeros,
// a u32 set to 0 that the callback may write, and the user data. The
// return value is not used.
typedef int (*ExtractFeatureAndCompareCBFun)(const FaceMatchKey* key, const void* faceRecord, const void* image,
                                             FaceMatchResult* result, uint32_t reserved0, uint32_t reserved1,
                                             uint32_t* out, void* user);

class CSpareTimeExtractFeatureTask {
public:
    CSpareTimeExtractFeatureTask();
    ~CSpareTimeExtractFeatureTask();
    CSpareTimeExtractFeatureTask(const CSpareTimeExtractFeatureTask&) = delete;
    CSpareTimeExtractFeatureTask& operator=(const CSpareTimeExtractFeatureTask&) = delete;

    // A null callback or user data is an assertion failure; both are kept
    // as given, and the callback is only called when both are set.
    void SetExtractFeatureAndCompareCBFun(ExtractFeatureAndCompareCBFun callback, void* user);
    // Starts the thread for the manager; false when it could not be made.
    bool Start(CAdditionalStoreManager* manager);
    void Stop();
    bool IsRunning() const { return m_bRunning.load(); }

    // The waits: the start delay is 150 steps, the pause between cycles 180
    // steps (200 ms and 1000 ms by default).
    void SetWaitSteps(uint32_t startStepMs, uint32_t pauseStepMs);
    // One cycle over the face files that still need work, with the manager
    // given to Start (or this one when called without a thread).
    void RunCycle(CAdditionalStoreManager* manager);
    // One data block of the walk (any block size): the frames it
    // completes go through the item walk, and the start of a frame that
    // goes on in the next block is carried. Bytes from the card are checked
    // before they are read.
    void ExtractBlock(const CBlockBuffer& block);
    // Cycles finished since construction.
    uint32_t CycleCount() const { return m_dwCycles.load(); }

private:
    static void ThreadProc(void* arg);
    // Waits `steps` steps of `ms`; false when the task stops meanwhile.
    bool Wait(uint32_t steps, uint32_t ms);
    void DropFileState();
    // The next block of the open file; false ends the file's pass.
    bool ReadNextBlock();
    void ProcessFrame(const uint8_t* frame, uint32_t length);
    void WalkItems(const uint8_t* p, const uint8_t* end, uint64_t snapTime);
    // The current file's progress and results to the manager; the file
    // is closed.
    void FinishFile(bool passedEnd);

    CAdditionalStoreManager* m_pManager = nullptr;
    std::unique_ptr<CReadFaceInfoTask> m_pReader;
    uint32_t m_dwBlockSize = 0;
    std::unique_ptr<CBlockBuffer> m_pBlock;
    std::unique_ptr<CFaceFrame> m_pCarried;
    uint32_t m_dwLastSnapTime = 0;
    QUILLON_THREAD m_hThread = nullptr;
    std::atomic<bool> m_bRunning{false};
    std::atomic<ExtractFeatureAndCompareCBFun> m_callback{nullptr};
    std::atomic<void*> m_user{nullptr};
    FaceMatchResults m_results;

    PlaybackSegment m_file{};
    uint32_t m_dwBlockNo = 0;
    uint32_t m_dwPosition = 0;
    uint32_t m_dwStartStepMs = 200;
    uint32_t m_dwPauseStepMs = 1000;
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    std::atomic<uint32_t> m_dwCycles{0};
};
