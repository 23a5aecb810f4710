// The snapshot searches: the keys of every face or vehicle snapshot of a
// time range (CSearchFaceLogTask), and the stored frame part of one key
// (CSearchFaceInfoTask). Both read the snapshot files of one data type (1
// faces, 2 vehicles) that the additional store manager lists for the range,
// in its order (by end time, an open file last), through a
// CReadSnapFaceIndexTask.
//
// Parameter texts are XML with the root "param": the log search reads an
// optional "maxSnapCount" (how many keys at most, 1 to 200000, else 20000);
// the information search needs "snapTime" (u64 microseconds) and
// "snapFaceID" (u32), and fails to open without a text.
//
// Log replies: the first starts with the u32 count of all keys found, then
// FaceMatchKey records (12 bytes) in ascending snap time (keys of one time
// keep file and index order), as many as fit into 262144 bytes; later
// replies carry the rest without a count. Information reply: a 28-byte
// FaceMatchResult (word 0, flag and word 2 from the key's index entry, the
// rest 0), the 20-byte frame head, the 16 bytes of record words (the last
// one the extension length E), the E bytes of extension, then the matched
// record item through the end of its image item.
//
// The keys are collected in Open, which runs outside the task manager's
// lock, so that reading the indexes of many files does not hold up the
// calls on other tasks.
#pragma once

#include "store/PathManager/PlaybackSegment.h"
#include "store/StoreManager/AdditionalInfoStore/ExplainBlockToFrame.h"
#include "store/TaskManager/ReadSnapFaceIndexTask.h"
#include "store/TaskManager/TaskBase.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class CAdditionalStoreManager;
class CAdditionalBlock;

class CSearchFaceTaskBase : public CTaskBase {
public:
    static constexpr uint32_t kBufferSize = 0x40000;

protected:
    // `param`: `paramLength` bytes of XML, or null.
    CSearchFaceTaskBase(CAdditionalStoreManager* manager, uint32_t start, uint32_t end, const char* param,
                        uint32_t paramLength, uint32_t dataType);
    ~CSearchFaceTaskBase() override;

    // The data type's files of the range; false when none.
    bool LoadFileList();
    void CloseReader();

    CAdditionalStoreManager* m_pManager;
    std::vector<uint8_t> m_buffer;
    bool m_bHasParam;
    std::string m_param;
    std::list<PlaybackSegment> m_files;
    std::list<PlaybackSegment>::iterator m_fileIt;
    std::unique_ptr<CReadSnapFaceIndexTask> m_pReader;
    uint32_t m_dwDataType;
};

class CSearchFaceLogTask : public CSearchFaceTaskBase {
public:
    CSearchFaceLogTask(CAdditionalStoreManager* manager, uint32_t start, uint32_t end, const char* param,
                       uint32_t paramLength, uint32_t dataType);

    // Writes queued match results back first, then lists the files and
    // collects the keys; false when the data type has no file in the range.
    bool Open() override;
    void Stop() override;
    int GetNext(void** data) override;

private:
    void CollectKeys();

    bool m_bCountSent = false;
    uint32_t m_dwTotal = 0;
    std::list<SnapFaceKeyRecord> m_keys;
    uint32_t m_dwBlockSize = 0;
};

class CSearchFaceInfoTask : public CSearchFaceTaskBase {
public:
    CSearchFaceInfoTask(CAdditionalStoreManager* manager, uint32_t start, uint32_t end, const char* param,
                        uint32_t paramLength, uint32_t dataType);
    ~CSearchFaceInfoTask() override;

    bool Open() override;
    void Stop() override;
    // The reply once; -1 when the frame was not found, and on every later
    // call.
    int GetNext(void** data) override;

private:
    enum WalkResult : uint32_t { kFound = 0, kUnfound = 1, kPastEnd = 4 };

    bool Search();
    bool OpenNextFile();
    uint32_t WalkFrom(uint32_t block);

    uint64_t m_ullSnapTime = 0;
    uint32_t m_dwFaceID = 0;
    bool m_bDone = false;
    uint32_t m_dwBlockSize = 0;
    std::unique_ptr<CAdditionalBlock> m_pBlock;
    CExplainBlockToFrame m_splitter;
    FaceMatchResult m_match{};
    SnapFaceFrameHead m_head{};
    uint8_t m_recordWords[16] = {};
    const uint8_t* m_pExtension = nullptr;
    const uint8_t* m_pItems = nullptr;
    uint32_t m_dwItemsLength = 0;
};
