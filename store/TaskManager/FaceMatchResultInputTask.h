// A task that hands one match result for one face (or vehicle) to the
// match-result write-back, which queues it until the face's entry can be
// written. A snap time or id of 0 names no stored face: Open refuses it,
// and so does the write-back under the read-only setting.
#pragma once

#include "store/StoreManager/FaceFrame.h"
#include "store/TaskManager/TaskBase.h"

#include <cstdint>

class CWriteBackFaceMatchResultTask;

class CFaceMatchResultInputTask : public CTaskBase {
public:
    // `key`: 16 bytes {u64 snap time, u32 id, u32}; `result`: a 28-byte
    // FaceMatchResult (another length is copied as far as it goes).
    CFaceMatchResultInputTask(CWriteBackFaceMatchResultTask* writeBack, const void* key, const void* result,
                              uint32_t length);

    bool Open() override;
    void Stop() override {}
    int GetNext(void**) override { return -1; }

private:
    CWriteBackFaceMatchResultTask* m_pWriteBack;
    uint32_t m_dwKey[4] = {};
    FaceMatchResult m_result{};
};
