/*
 * Builds tasks, keeps them under handles and passes callers' operations on to them. A create call
 * checks its arguments and gives a new task to Register, which opens it and enters it into the
 * map; onTask then looks it up for every poll or seek, until DestroyTask or StopAll ends it. A
 * handle of 0 tells the caller that no task was made. One lock covers both the map and the calls
 * on the tasks in it, so a task cannot be deleted while one of those calls is running.
 */
#include "store/TaskManager/TaskManager.h"

#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalStoreManager.h"
#include "store/TaskManager/FaceMatchResultInputTask.h"
#include "store/TaskManager/SearchFaceTask.h"
#include "store/TaskManager/PictureTask.h"
#include "store/TaskManager/PlaybackTask.h"
#include "store/TaskManager/SearchDateTask.h"
#include "store/TaskManager/SearchLogTask.h"
#include "store/TaskManager/SearchTagTask.h"
#include "store/TaskManager/TaskBase.h"
#include "store/TaskManager/TaskReadControl.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kSource = "TaskManager\\TaskManager";

// Until the recording side plugs in: no flush, no reader.
CTaskReadControl* idleReadControl() {
    // One object for the whole process, alive until it exits, so tasks may hold on to the pointer.
    static CTaskReadControl idle;
    return &idle;
}

}  // namespace

CTaskManager::CTaskManager(CPathManager* paths, CPictureStoreManager* pictures, CAdditionalStoreManager* additional)
    : m_pPathManager(paths),
      m_pPictureStore(pictures),
      m_pAdditional(additional),
      m_pReadControl(idleReadControl()) {}

// Null brings back the idle control, so the pointer held here is not null. A change reaches tasks
// made afterwards; those already made go on with the control they were given, which therefore has
// to outlive them.
void CTaskManager::SetReadControl(CTaskReadControl* control) {
    m_pReadControl.store(control ? control : idleReadControl());
}

CTaskManager::~CTaskManager() { StopAll(); }

bool CTaskManager::Initial() {
    m_ReadBlockPool.Initial();
    return true;
}

void CTaskManager::Quit() { m_ReadBlockPool.Clear(); }

// Called with the lock held. The pointer is dead afterwards, so the caller has to drop the map
// entry before it lets go of the lock.
void CTaskManager::finish(CTaskBase* task) {
    task->Stop();
    task->Close();
    delete task;
}

// The tasks end before the pool is cleared, because stopping a key-frame task still gives its
// reservation back to the pool. A second run, as from the destructor, finds an empty map.
void CTaskManager::StopAll() {
    CScopeLock lock(&m_lock);
    for (auto& entry : m_TaskHandleMap) finish(entry.second);
    m_TaskHandleMap.clear();
    m_ReadBlockPool.Clear();
}

// Owns the task from here on, whatever the outcome. Open runs without the lock, so it is not
// protected against other callers in what it uses of the manager; the lock is taken just to enter
// the finished task.
TaskHandle CTaskManager::Register(CTaskBase* task) {
    if (!task) return 0;
    // A search runs its whole query here: the other callers go on meanwhile.
    if (!task->Open()) {
        // Stop is not called on this path: what a failed Open leaves behind has to be cleared by
        // Close or the destructor.
        task->Close();
        delete task;
        return 0;
    }
    CScopeLock lock(&m_lock);
    // Counting up, instead of reusing the number of a task that ended, keeps an old handle from
    // reaching the task made next.
    const TaskHandle handle = ++m_lastHandle;
    m_TaskHandleMap[handle] = task;
    return handle;
}

// Runs `op` with the lock held, so that the task stays alive throughout; a slow operation holds up
// the calls on other tasks. `missing` is the answer for an unknown handle.
template <class Result, class Op>
Result CTaskManager::onTask(TaskHandle handle, Result missing, Op op) {
    CScopeLock lock(&m_lock);
    auto found = m_TaskHandleMap.find(handle);
    if (found == m_TaskHandleMap.end()) return missing;
    return op(found->second);
}

int CTaskManager::GetTaskNext(TaskHandle handle, void** data) {
    // Tasks write through `data` without testing it. An unknown handle gives -1 as well, so a
    // caller cannot tell it from a task that is used up.
    if (!data) return -1;
    return onTask(handle, -1, [data](CTaskBase* task) { return task->GetNext(data); });
}

bool CTaskManager::Keyframe(TaskHandle handle, const uint64_t* time) {
    // The time is tested first, so a null pointer neither takes the lock nor reaches a task. False
    // may also mean an unknown handle or a task that does not support the operation, as CTaskBase
    // answers by default; the other seek calls work the same way.
    return time && onTask(handle, false, [time](CTaskBase* task) { return task->Keyframe(time); });
}

bool CTaskManager::Rewind(TaskHandle handle, const uint64_t* time) {
    return time && onTask(handle, false, [time](CTaskBase* task) { return task->Rewind(time); });
}

bool CTaskManager::Previous(TaskHandle handle, const uint64_t* time) {
    return time && onTask(handle, false, [time](CTaskBase* task) { return task->Previous(time); });
}

bool CTaskManager::PreviousKeyframe(TaskHandle handle, const uint64_t* time) {
    return time && onTask(handle, false, [time](CTaskBase* task) { return task->PreviousKeyframe(time); });
}

bool CTaskManager::Playback(TaskHandle handle, const uint64_t* time) {
    return time && onTask(handle, false, [time](CTaskBase* task) { return task->Playback(time); });
}

bool CTaskManager::DestroyTask(TaskHandle handle) {
    CScopeLock lock(&m_lock);
    auto found = m_TaskHandleMap.find(handle);
    if (found == m_TaskHandleMap.end()) return false;
    // Ending the task and erasing its entry happen under one hold of the lock, so no other call
    // can find the dead pointer in between.
    finish(found->second);
    m_TaskHandleMap.erase(found);
    return true;
}

TaskHandle CTaskManager::CreateSearchRecordDate(const GUID* channel) {
    if (!channel || !m_pPathManager) return 0;
    return Register(new CSearchRecordDateTask(m_pPathManager, channel, 1));
}

TaskHandle CTaskManager::CreateSearchPRECDate(const GUID* channel) {
    if (!channel || !m_pPictureStore) return 0;
    return Register(new CSearchPRECDateTask(m_pPictureStore, channel, 1));
}

TaskHandle CTaskManager::CreateFaceMatchResultInput(const void* key, const void* result, uint32_t length) {
    if (!key || !result || !m_pAdditional) return 0;
    return Register(new CFaceMatchResultInputTask(m_pAdditional->GetWriteBackTask(), key, result, length));
}

TaskHandle CTaskManager::CreateSearchAdditionalLog(uint32_t start, uint32_t end, uint32_t dataType,
                                                   const char* param, uint32_t paramLength) {
    // A wrong data type is logged, because the 0 returned looks the same to the caller as a search
    // that found nothing.
    if (dataType != ADDITIONAL_DATA_FACE && dataType != ADDITIONAL_DATA_VEHICLE) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "CreateSearchAdditionalLog DataType = %d",
                    static_cast<int>(dataType));
        return 0;
    }
    if (!m_pAdditional) return 0;
    return Register(new CSearchFaceLogTask(m_pAdditional, start, end, param, paramLength, dataType));
}

TaskHandle CTaskManager::CreateSearchAdditionalInfo(uint32_t start, uint32_t end, uint32_t dataType,
                                                    const char* param, uint32_t paramLength) {
    if (dataType != ADDITIONAL_DATA_FACE && dataType != ADDITIONAL_DATA_VEHICLE) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "CreateSearchAdditionalInfo DataType = %d",
                    static_cast<int>(dataType));
        return 0;
    }
    if (!m_pAdditional) return 0;
    return Register(new CSearchFaceInfoTask(m_pAdditional, start, end, param, paramLength, dataType));
}

TaskHandle CTaskManager::CreateSearchPictureLog(uint32_t start, uint32_t end) {
    if (!m_pPictureStore) return 0;
    return Register(new CSearchPictureLogTask(m_pPictureStore, start, end));
}

TaskHandle CTaskManager::CreateGetPicture(const GUID* channel, const void* request) {
    if (!request || !m_pPictureStore) return 0;
    uint64_t time;
    // The request begins with the 8 bytes of the time. They are copied out because a void pointer
    // promises no alignment for a 64-bit read.
    std::memcpy(&time, request, sizeof time);
    return Register(new CReadPictureTask(m_pPictureStore, channel, &time));
}

TaskHandle CTaskManager::CreateSearchRecordChannel(uint32_t day) {
    if (!m_pPathManager) return 0;
    uint32_t start = 0, end = 0;
    RecordChannelRange(day, &start, &end);
    return Register(new CSearchRecordChannelTask(m_pPathManager, start, end));
}

TaskHandle CTaskManager::CreateSearchRecordLog(const GUID* channel, uint32_t start, uint32_t end,
                                               uint8_t withDataLen) {
    if (!channel || !m_pPathManager) return 0;
    return Register(new CSearchLogTask(m_pPathManager, GetReadControl(), channel, start, end, withDataLen));
}

TaskHandle CTaskManager::CreateSearchTag(uint32_t start, uint32_t end) {
    if (!m_pPathManager) return 0;
    return Register(new CSearchTagTask(m_pPathManager, start, end));
}

TaskHandle CTaskManager::CreateSearchKeyframes(const GUID* channel, uint32_t start, uint32_t end, uint32_t count) {
    // Without a step the search could not move from one point to the next.
    if (!channel || !m_pPathManager || CSearchKeyframesTask::StepOf(start, end, count) == 0) return 0;
    // The task borrows the path manager, the read control and the block pool from this manager, so
    // it must be gone before the manager is; StopAll in the destructor sees to that for registered
    // tasks.
    return Register(new CSearchKeyframesTask(this, channel, start, end, count));
}

TaskHandle CTaskManager::CreatePlayback(const GUID* channel, uint8_t mainStream, uint32_t start, uint32_t end) {
    if (!channel || !m_pPathManager) return 0;
    return Register(new CPlaybackTask(m_pPathManager, GetReadControl(), &m_ReadBlockPool, channel, mainStream != 0,
                                      start, end));
}

// Runs a log search on the stack, without handle or lock, since no other caller ever sees it. The
// last argument 0 skips the measuring per section, because GetTotalDataLen reads the files for the
// whole range itself. A range without any section gives 0.
uint32_t CTaskManager::GetChRecordDataLen(const GUID* channel, uint32_t start, uint32_t end) {
    if (!channel || !m_pPathManager) return 0;
    CSearchLogTask task(m_pPathManager, GetReadControl(), channel, start, end, 0);
    if (!task.Open()) return 0;
    const uint32_t length = task.GetTotalDataLen();
    task.Stop();
    return length;
}

void CTaskManager::RecordChannelRange(uint32_t day, uint32_t* start, uint32_t* end) {
    // Day 0 asks for the whole time range. For another day the end is the start plus 86400
    // seconds; if midnight falls at -3600, the range becomes 0 to 82800.
    if (day == 0) {
        *start = 0;
        *end = 0xFFFFFFFFu;
        return;
    }
    // The day of 1970-01-01 may begin before 0 east of Greenwich, and the
    // last day of the range may end after 0xFFFFFFFF: both are held to the
    // range instead of wrapping round to the other end of it.
    const int64_t midnight = DayStart(day);
    *start = ClampSeconds(midnight);
    *end = ClampSeconds(midnight + 86400);
}
