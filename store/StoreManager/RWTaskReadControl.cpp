/*
 * Forwards flushes and read-task registration to the manager, and owns the life of key-frame
 * readers: opened, then registered, and at close unregistered before being freed.
 */
#include "store/StoreManager/RWTaskReadControl.h"

#include "store/StoreManager/RWControlManager.h"
#include "store/TaskManager/ReadTask.h"

void CRWTaskReadControl::FlushAllRecordFiles() { (void)m_pManager->FlushAllRecordFiles(); }

void CRWTaskReadControl::FlushRecordFile(const GUID& group, const GUID& path, uint32_t index) {
    (void)m_pManager->FlushRecordFile(group, path, index);
}

IKeyframeReader* CRWTaskReadControl::OpenTimePointKeyframes(const PlaybackSegment& segment, uint32_t from,
                                                            uint32_t end, uint32_t interval, CReadBlockPool* pool,
                                                            const ReadCarryOver* leadIn) {
    auto* task = new CReadTimePointKeyframes(segment, pool);
    // Registered only after Open succeeds, since the group's thread may call ReadBlock from then
    // on; either failure ends in the cleanup below and a null return.
    if (task->Open(from, end, interval, leadIn) && m_pManager->AddReadTask(segment.GroupGUID, task)) return task;
    task->Cleanup();
    delete task;
    return nullptr;
}

void CRWTaskReadControl::CloseKeyframeReader(IKeyframeReader* reader) {
    auto* task = dynamic_cast<CReadTimePointKeyframes*>(reader);
    // Null also lands here, where delete does nothing.
    if (!task) {
        delete reader;
        return;
    }
    // Must come before the delete: the group's thread walks raw task pointers, and removal waits
    // on the lock it holds while reading.
    RemoveReadTask(task->GetGroupGUID(), task);
    task->Cleanup();
    delete task;
}

bool CRWTaskReadControl::AddReadTask(const GUID& group, CReadTask* task) {
    return m_pManager->AddReadTask(group, task);
}

// The task may already be gone: ServeReaders erases finished ones, DelPath those of its path.
void CRWTaskReadControl::RemoveReadTask(const GUID& group, CReadTask* task) {
    (void)m_pManager->RemoveReadTask(group, task);
}
