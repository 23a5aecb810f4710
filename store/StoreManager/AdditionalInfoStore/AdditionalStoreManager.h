// The face and vehicle snapshot store as the rest of the library sees it:
// the door to the two snapshot stores (faces: data type 1, file type 8;
// vehicles: data type 2, file type 9). The engine drives its life cycle,
// the store interface hands it frames, each record path's read/write
// thread lets it write blocks, the path manager tells it of files found,
// recycled, expired or removed, and the snapshot readers ask it for file
// lists.
//
// The stores exist from Initial to Quit. Outside that time every entry
// point finds no store; a file found then is kept as it is (neither taken
// nor freed), so that a path opened without a snapshot store never loses
// its snapshot files.
//
// Start connects the stores' finished-writing callback to the match-result
// write-back and starts its thread and the spare-time feature extraction's;
// Stop ends both threads before the stores stop. Under the read-only
// setting neither thread starts.
//
// The manager has no lock of its own: the map is built before Start and
// cleared after Stop, and each store guards itself. Stop stops the stores
// (their last writer pass and the closing of their files); the engine
// stops them before the path manager. Every operation is virtual, so that
// a test can stand behind it.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/PathManager/PlaybackSegment.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalFaceInfoStore.h"
#include "store/StoreManager/AdditionalInfoStore/SpareTimeExtractFeatureTask.h"
#include "store/StoreManager/AdditionalInfoStore/WriteBackFaceMatchResultTask.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>

class CAVPStateNotify;
class CPathManager;
struct StopOwed;

constexpr uint32_t ADDITIONAL_DATA_FACE = 1;
constexpr uint32_t ADDITIONAL_DATA_VEHICLE = 2;
constexpr uint32_t ADDITIONAL_FILE_FACE = 8;
constexpr uint32_t ADDITIONAL_FILE_VEHICLE = 9;
constexpr uint32_t ADDITIONAL_BLOCK_TIMEOUT = 30;

// The data type of a file type (8 -> 1, 9 -> 2), else 0.
uint32_t FileTypeCoverToDataType(uint32_t fileType);

class CAdditionalStoreManager {
public:
    CAdditionalStoreManager();
    virtual ~CAdditionalStoreManager();
    CAdditionalStoreManager(const CAdditionalStoreManager&) = delete;
    CAdditionalStoreManager& operator=(const CAdditionalStoreManager&) = delete;

    // The path manager the stores take files from and report to, and the
    // hub that tells the host of failed writes (neither owned; both outlive
    // the stores' Stop).
    void SetPathManager(CPathManager* paths, CAVPStateNotify* hub = nullptr);

    // Makes the two stores.
    bool Initial();
    // Deletes the stores.
    void Quit();
    void Start();
    // The two threads, then every store's Stop, in data-type order.
    int Stop();
    // At the store's stop, one look of its wait for the card (StopWait.h):
    // the two threads end, and every store tries what it owes
    // (CAdditionalInfoStoreBase::SettleAtStop).
    void SettleAtStop(StopOwed* owed);

    // The caller's feature callback for the spare-time extraction; set it
    // before Start.
    void SetExtractFeatureAndCompareCBFun(ExtractFeatureAndCompareCBFun callback, void* user);
    CWriteBackFaceMatchResultTask* GetWriteBackTask() { return &m_WriteBackTask; }
    CSpareTimeExtractFeatureTask* GetSpareTimeTask() { return &m_SpareTimeTask; }

    // One frame of the data type; 0 for a type without a store.
    int AdditionalStreamInput(uint32_t dataType, CMemBlock* block, uint32_t length);

    // On each record group's read/write control thread: every store writes
    // the blocks it has ready; true when one was written.
    virtual bool WriteBlocks();
    // Also there: every store moves blocks whose last input is older than
    // its time-out into its write list; true when one was moved.
    virtual bool PrepareWriteBlocks(uint32_t now);

    // From the path manager.
    // A snapshot file found on a path: false makes the record path free it.
    // `file->byStatus` follows the store.
    virtual bool AddAdditionalStoreFile(RECFileInfo* file);
    // A snapshot file left being written: repaired; false makes the record
    // path reset the record.
    virtual bool RepairRecord(RECFileInfo* file);
    // The snapshots dated from the second `from` on go (those ahead of a
    // clock in the second before); see CAdditionalInfoStoreBase.
    virtual bool DeleteAheadRecord(uint32_t from);
    virtual bool DeleteRecordBefore(uint32_t time);
    // After a file record changed hands: every store other than the file's
    // new type's and the caller's (`storeValue`) drops it.
    virtual bool RemoveStoreFile(const GUID& group, const RECFileInfo& file, uint32_t storeValue);
    virtual bool DeleteOldFileInfo(const RECFileInfo& file);
    virtual bool RemoveStorePath(const GUID& group, const GUID& path);

    // From the snapshot readers: the files of the data type covering [from,
    // to], ordered by end time, then start time, an open file (end 0) after
    // the closed ones; true when any.
    bool GetPlayFileList(uint32_t dataType, uint32_t from, uint32_t to, std::list<PlaybackSegment>* out);
    bool GetExtractFeatureFileList(uint32_t dataType, uint32_t* earliest, std::list<PlaybackSegment>* out);
    void UpdateExtractFeatureProc(const GUID& path, uint32_t index, uint32_t time, uint32_t blockNo,
                                  uint32_t position);
    void AddFaceMatchResults(const GUID& path, uint32_t index, const FaceMatchResults& results, uint32_t dataType);
    bool IsFrameWriting(uint64_t snapTime, uint32_t dataType);

    // The store of the data type, null when there is none.
    CAdditionalFaceInfoStore* GetStore(uint32_t dataType);

private:
    class PathHost;

    // Ends the two threads (once).
    void stopThreads();

    std::map<uint32_t, std::unique_ptr<CAdditionalFaceInfoStore>> m_AdditionalStoreMap;
    std::unique_ptr<PathHost> m_host;
    CWriteBackFaceMatchResultTask m_WriteBackTask{this};
    CSpareTimeExtractFeatureTask m_SpareTimeTask;
    bool m_bThreads = false;
};

// Orders segments as the snapshot readers walk them.
void SortAdditionalSegments(std::list<PlaybackSegment>* segments);
