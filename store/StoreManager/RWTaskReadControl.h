// The tasks' read control (TaskReadControl.h) on the recording side: the
// flushes go to the live-stream input's operations of the same names, the
// read tasks of playback and key-frame searches are registered with the
// read/write control of their record group, whose thread reads their
// blocks.
#pragma once

#include "store/TaskManager/TaskReadControl.h"

class CRWControlManager;

class CRWTaskReadControl : public CTaskReadControl {
public:
    // Not owned; it outlives this and every task that uses it.
    explicit CRWTaskReadControl(CRWControlManager* manager) : m_pManager(manager) {}

    void FlushAllRecordFiles() override;
    void FlushRecordFile(const GUID& group, const GUID& path, uint32_t index) override;
    IKeyframeReader* OpenTimePointKeyframes(const PlaybackSegment& segment, uint32_t from, uint32_t end,
                                            uint32_t interval, CReadBlockPool* pool,
                                            const ReadCarryOver* leadIn) override;
    void CloseKeyframeReader(IKeyframeReader* reader) override;
    bool AddReadTask(const GUID& group, CReadTask* task) override;
    void RemoveReadTask(const GUID& group, CReadTask* task) override;

private:
    CRWControlManager* m_pManager;
};
