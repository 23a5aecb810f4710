// What a record group's read/write control sees of the read tasks of
// playback and searches that it serves: the record file a task reads, its
// read priority, one block read on the control's thread, and closing its
// reader. The concrete tasks (the frames they cut out of the blocks, what
// they hand out) build on this.
#pragma once

#include "platform/win/wintypes.h"

#include <atomic>
#include <cstdint>

class CReadWriteControl;

// Results of CReadTask::ReadBlock.
enum ReadBlockResult : int32_t {
    READ_BLOCK_DONE = 1,       // a block was read
    READ_BLOCK_NO_BUFFER = 2,  // the read-block pool has no free block
    READ_BLOCK_FINISHED = 3,   // the reader has finished (end, error or closed)
};

class CReadTask {
public:
    CReadTask(const GUID& group, const GUID& path, uint32_t fileIndex)
        : m_GroupGUID(group), m_PathGUID(path), m_dwFileIndex(fileIndex) {}
    virtual ~CReadTask() = default;
    CReadTask(const CReadTask&) = delete;
    CReadTask& operator=(const CReadTask&) = delete;

    // On the control's thread, under the control's read lock: reads the
    // next block of the file into the task (ReadBlockResult). `control`
    // serves the task. A task whose file is still being written may have
    // its writer flushed through the live-stream input
    // (CRWControlManager::FlushRecordFile) from here.
    virtual int32_t ReadBlock(CReadWriteControl* control) = 0;
    // No more blocks come: the reader is closed.
    virtual void CloseReader() = 0;

    // 4 with no block waiting, down to 0 when the task holds enough.
    uint32_t GetReadPriority() const { return m_dwPriority.load(); }
    const GUID& GetGroupGUID() const { return m_GroupGUID; }
    const GUID& GetPathGUID() const { return m_PathGUID; }
    uint32_t GetFileIndex() const { return m_dwFileIndex; }

protected:
    // Set by the consumer's side, read by the control's thread.
    void SetReadPriority(uint32_t priority) { m_dwPriority.store(priority); }

private:
    const GUID m_GroupGUID;
    const GUID m_PathGUID;
    const uint32_t m_dwFileIndex;
    std::atomic<uint32_t> m_dwPriority{4};
};
