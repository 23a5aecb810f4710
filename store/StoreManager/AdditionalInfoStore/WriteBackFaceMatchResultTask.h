// Writes match results that callers hand in from outside the spare-time
// extraction into the index entries of their stored faces (or vehicles).
// Results wait in a queue keyed by snap time and id; a pass on the thread
// "WriteBackFaceMatchResult" (every 500 ms) writes the queue back once 15 s
// went by since the last time or more than 14 results wait. Writing back
// one result finds the snapshot files whose time range holds its second,
// moves every queued result found in a file's index to the store
// (CAdditionalStoreManager::AddFaceMatchResults), which puts them into the
// index at its next writer pass.
//
// One queue serves faces and vehicles, and a key does not say which it is:
// a result is dropped (with a log line) only once the files of both data
// types were searched for it, so that the face round of a pass does not
// throw away the vehicles' results. A result whose frame is still waiting
// for the card (its entries are not in any index yet) stays queued for a
// later pass; only the last write-back at Stop gives such results up.
//
// Under the store's read-only setting nothing is queued and the thread is
// not started.
//
// Locks: the queue lock guards the queue; the write-back lock serialises
// the write-back of one result (and the reader cache). The queue lock is
// taken inside the write-back lock, never the other way round; the
// manager's stores are called with the write-back lock held and take only
// their own locks.
#pragma once

#include "common/os/oslock.h"
#include "platform/quillon/Quillon.h"
#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"
#include "store/StoreManager/FaceFrame.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

class CAdditionalStoreManager;
class CReadSnapFaceIndexTask;

class CWriteBackFaceMatchResultTask {
public:
    explicit CWriteBackFaceMatchResultTask(CAdditionalStoreManager* manager);
    ~CWriteBackFaceMatchResultTask();
    CWriteBackFaceMatchResultTask(const CWriteBackFaceMatchResultTask&) = delete;
    CWriteBackFaceMatchResultTask& operator=(const CWriteBackFaceMatchResultTask&) = delete;

    // The manager's initial and quit steps: nothing to do.
    bool Initial() { return true; }
    void Quit() {}

    // Queues the result for the key {snap time low, snap time high, id,
    // one more word}. False (nothing queued) under the read-only setting,
    // for a null result and for a key of time 0 or id 0, which names no
    // stored face. A key already queued takes the newer result.
    bool InputFaceMatchResult(const uint32_t key[4], const FaceMatchResult* result);
    // The stores' finished-writing callback; `user` is the task.
    static void OnFinishWriting(uint32_t snapTimeLow, uint32_t snapTimeHigh, void* user);

    // Starts the thread; false when it could not be made (or runs already).
    bool Start();
    // Ends the thread, writes back what is queued for faces and vehicles
    // and empties the queue.
    void Stop();
    bool IsRunning() const { return m_bRunning.load(); }

    // One pass at `now` (seconds): the thread's work.
    void Pass(uint32_t now);
    // Tries every queued result in the data type's files; with `final`
    // also those whose frame is still being written, which otherwise stay
    // queued. A result tried in the files of both types and found in
    // neither leaves the queue.
    void WriteBackAll(uint32_t dataType, bool final = false);
    size_t QueueSize();

private:
    using FileKey = std::pair<GUID, uint32_t>;
    struct FileKeyLess {
        bool operator()(const FileKey& a, const FileKey& b) const {
            if (a.first != b.first) return GUIDLess()(a.first, b.first);
            return a.second < b.second;
        }
    };
    enum class OneResult { Written, Failed, Waiting };

    static void ThreadProc(void* arg);
    // The queued result of the key, unless its frame is still being
    // written and this is not the final write-back.
    OneResult WriteBackOne(const FaceMatchKey& key, uint32_t dataType, bool final);
    bool WriteBackOneFrame(const FaceMatchKey& key, uint32_t dataType);
    void WriteBackFile(CReadSnapFaceIndexTask* reader, uint32_t dataType);
    // Drops the cached readers whose file is not the one of their key.
    void DropStaleReaders();
    void DropAllReaders();

    CAdditionalStoreManager* m_pManager;
    uint32_t m_dwBlockSize = 0;
    uint32_t m_dwLastPass = 0;
    std::map<FaceMatchKey, FaceMatchResult> m_queue;
    // Per queued key: bit (1 << data type) once that type's files were
    // searched in vain.
    std::map<FaceMatchKey, uint32_t> m_tried;
    CLock m_queueLock;
    std::map<FileKey, std::unique_ptr<CReadSnapFaceIndexTask>, FileKeyLess> m_readers;
    CLock m_writeBackLock;
    QUILLON_THREAD m_hThread = nullptr;
    std::atomic<bool> m_bRunning{false};
};
