/*
 * Copies the key and the match result at construction, so that Open can check the key and pass
 * both on after the caller's buffers are gone.
 */
#include "store/TaskManager/FaceMatchResultInputTask.h"

#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AdditionalInfoStore/WriteBackFaceMatchResultTask.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kSource = "TaskManager\\FaceMatchResultInputTask";

}  // namespace

CFaceMatchResultInputTask::CFaceMatchResultInputTask(CWriteBackFaceMatchResultTask* writeBack, const void* key,
                                                     const void* result, uint32_t length)
    : CTaskBase(nullptr, 0, 0xFFFFFFFFu), m_pWriteBack(writeBack) {
    if (key) std::memcpy(m_dwKey, key, sizeof m_dwKey);
    STORE_ASSERT(length == sizeof(FaceMatchResult), kSource);
    // The smaller length bounds the copy: 20 given bytes leave the last 8 zero, and of 40 only 28
    // are taken.
    if (result) std::memcpy(&m_result, result, std::min<uint32_t>(length, sizeof m_result));
}

bool CFaceMatchResultInputTask::Open() {
    // A null key left these words zero, so it is refused here too.
    const bool noId = m_dwKey[2] == 0;
    const bool noTime = m_dwKey[0] == 0 && m_dwKey[1] == 0;
    STORE_ASSERT(!noId, kSource);
    STORE_ASSERT(!noTime, kSource);
    if (noId || noTime) return false;
    return m_pWriteBack && m_pWriteBack->InputFaceMatchResult(m_dwKey, &m_result);
}
