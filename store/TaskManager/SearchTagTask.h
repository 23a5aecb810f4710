// The tag search and the key-frame search.
//
// The tag search lists the record tags (named time marks put on a
// channel's recording) of a time range as one result text: under the
// result's "content" one "item" per tag, holding "chl" with the channel's
// GUID text as "id", "time" as "%u-%02u-%02u %02u:%02u:%02u" in UTC (not
// local time: a tag names the same instant in every zone) and "tagName"
// with the tag's name (at most its 128 bytes; the bytes are passed on as
// the card holds them). The text is handed out once.
//
// The key-frame search hands out one key frame per time step of a
// channel's sub-stream recording, for instance for a row of preview
// pictures: the first key frame at or after start, start + step, start + 2
// x step ... up to the end, with step = (end - start) / count. It walks the
// play-back file list in time order with one reader at a time, which the
// read/write control of the file's record group fills in the background
// (TaskReadControl.h); GetNext gives 0 while the next key frame is not read
// yet. A count of 0, or one that leaves the step at 0, cannot step through
// the range and is refused when the task is made.
#pragma once

#include "platform/win/wintypes.h"
#include "store/EventManager/LogItems.h"
#include "store/PathManager/PlaybackSegment.h"
#include "store/TaskManager/TaskBase.h"
#include "store/TaskManager/TaskReadControl.h"
#include "store/TaskManager/TaskResultXml.h"

#include <cstdint>
#include <list>

class CFrameData;
class CPathManager;
class CTaskManager;
class CTaskReadControl;
class IKeyframeReader;

class CSearchTagTask : public CTaskBase {
public:
    CSearchTagTask(CPathManager* paths, uint32_t start, uint32_t end);

    // Every group's tags with start <= time <= end; false when there is none.
    bool Open() override;
    void Stop() override {}
    // The text of every tag, in the order the path manager gave them, once;
    // -1 afterwards.
    int GetNext(void** data) override;

    // The tag's "item" under the result's content.
    static void AddTag(TaskResultXml* xml, const RecordTagItem& tag);

private:
    CPathManager* m_pPathManager;
    std::list<RecordTagItem> m_tags;
    TaskTextBuffer m_text;
};

class CSearchKeyframesTask : public CTaskBase {
public:
    // The manager lends its path manager, its read control and its read-block
    // pool; it outlives the task. The task keeps the read control it was
    // made with, so that every reader goes back to the control that made it.
    CSearchKeyframesTask(CTaskManager* manager, const GUID* channel, uint32_t start, uint32_t end, uint32_t count);
    ~CSearchKeyframesTask() override;

    // (end - start) / count; 0 when the range cannot be stepped through
    // (count 0, end not after start, or more steps than seconds).
    static uint32_t StepOf(uint32_t start, uint32_t end, uint32_t count);

    // The sub-stream play-back list of the channel over the range; false
    // when it is empty (or the step is 0). Reserves the task's read blocks.
    bool Open() override;
    // Drops the files left and the reader, releases the frame handed out
    // last and gives the read blocks back.
    void Stop() override;
    // The next key frame (FrameHead and payload), valid until the next call
    // or Stop; 0 while it is not read yet; -1 at the end.
    int GetNext(void** data) override;

private:
    // A reader over the first file left that reaches the next point, each
    // file passed over leaving the list; null when none is left.
    IKeyframeReader* NextReader();
    void RemoveReader();
    void ReleaseFrame();

    CTaskManager* m_pManager;
    CTaskReadControl* m_pReadControl;
    uint32_t m_dwStep;
    // 64 bits: stepping past the last point of a range that ends near
    // 0xFFFFFFFF must not wrap round to its start.
    uint64_t m_ullNextPoint;
    std::list<PlaybackSegment> m_segments;
    IKeyframeReader* m_pReader = nullptr;
    CFrameData* m_pFrame = nullptr;
    bool m_bBlocksReserved = false;
    // The run id of the file being read (0 when none): the next file goes on
    // with its unfinished key frame only when it carries the same non-zero
    // id.
    uint32_t m_dwSegmentMark = 0;
    // A key frame that ran off the end of the file read last.
    ReadCarryOver m_carry;
};
