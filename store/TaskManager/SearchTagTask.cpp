/*
 * Answers two kinds of search: record tags as one XML text, and sub-stream key frames picked at
 * regular time steps. The tag search does its reading in Open, and one GetNext call uses up the
 * list. The key-frame search is driven by a next point that moves forward: NextReader chooses
 * files by it, GetNext drops frames before it and moves it past the frame handed out. Reader,
 * frame and block reservation live on between calls until Stop, which the destructor runs again,
 * so Stop has to bear being called twice.
 */
#include "store/TaskManager/SearchTagTask.h"

#include "common/text/guidtext.h"
#include "common/text/timevalue.h"
#include "store/AVPReadWrite/FrameData.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/Common/StoreOutput.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/TaskManager.h"
#include "store/TaskManager/TaskReadControl.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kSource = "TaskManager\\SearchTagTask";

}  // namespace

CSearchTagTask::CSearchTagTask(CPathManager* paths, uint32_t start, uint32_t end)
    : CTaskBase(nullptr, start, end), m_pPathManager(paths) {}

bool CSearchTagTask::Open() {
    if (!m_pPathManager) return false;
    m_pPathManager->SearchTag(m_dwStartTime, m_dwEndTime, &m_tags);
    return !m_tags.empty();
}

void CSearchTagTask::AddTag(TaskResultXml* xml, const RecordTagItem& tag) {
    CXmlDocument& doc = xml->Document();
    CXmlDocument::Element* item = doc.AddChildNode(xml->Content(), "item", "");
    char guid[kGuidTextSize];
    GUIDToString(&tag.ChannelGUID, guid);
    doc.SetAttribute(doc.AddChildNode(item, "chl", ""), "id", guid);
    // The time is formatted in UTC: 90061 seconds become "1970-01-02 01:01:01".
    const CTimeValue time{static_cast<int64_t>(tag.dwTime)};
    char text[48];
    std::snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(time.GetYearUTC()),
                  static_cast<unsigned>(time.GetMonthUTC()), static_cast<unsigned>(time.GetDayUTC()),
                  static_cast<unsigned>(time.GetHourUTC()), static_cast<unsigned>(time.GetMinuteUTC()),
                  static_cast<unsigned>(time.GetSecondUTC()));
    doc.AddChildNode(item, "time", text);
    doc.AddChildNode(item, "tagName", RecordTagName(tag));
}

int CSearchTagTask::GetNext(void** data) {
    if (m_tags.empty()) return -1;
    TaskResultXml xml;
    for (const RecordTagItem& tag : m_tags) AddTag(&xml, tag);
    // The emptied list makes the next call return -1. The text goes through the member m_text
    // because the XML document ends with this call, while the caller still reads the bytes.
    m_tags.clear();
    return m_text.Hand(xml.ToString(), data);
}

CSearchKeyframesTask::CSearchKeyframesTask(CTaskManager* manager, const GUID* channel, uint32_t start, uint32_t end,
                                           uint32_t count)
    : CTaskBase(channel, start, end),
      m_pManager(manager),
      m_pReadControl(manager ? manager->GetReadControl() : nullptr),
      m_dwStep(StepOf(start, end, count)),
      m_ullNextPoint(start) {}

// A task whose Open failed is deleted without a Stop call, so the cleaning up has to happen here
// as well.
CSearchKeyframesTask::~CSearchKeyframesTask() { Stop(); }

// The division rounds down, so more frames than `count` can come out: 100 seconds with a count of
// 30 give a step of 3 and the points 0, 3 ... 99, which is 34. A result of 0 must not get past
// Open, since GetNext divides by the step.
uint32_t CSearchKeyframesTask::StepOf(uint32_t start, uint32_t end, uint32_t count) {
    if (count == 0 || end <= start) return 0;
    return (end - start) / count;
}

bool CSearchKeyframesTask::Open() {
    if (!m_pManager || !m_pManager->GetPathManager() || !m_pReadControl || m_dwStep == 0) return false;
    m_pManager->GetPathManager()->GetPlaybackFileList(m_ChannelGUID, 2, m_dwStartTime, m_dwEndTime, &m_segments);
    if (m_segments.empty()) return false;
    m_pManager->GetReadBlockPool()->ReserveTaskBlocks();
    // Remembers the reservation so that Stop gives it back exactly once, and not at all when Open
    // returned early.
    m_bBlocksReserved = true;
    return true;
}

void CSearchKeyframesTask::Stop() {
    m_segments.clear();
    // The reader works with blocks of the pool, so it is closed and the frame released before the
    // reservation is given back.
    RemoveReader();
    ReleaseFrame();
    m_carry = ReadCarryOver();
    m_dwSegmentMark = 0;
    if (m_bBlocksReserved) {
        m_pManager->GetReadBlockPool()->ReleaseTaskBlocks();
        m_bBlocksReserved = false;
    }
}

void CSearchKeyframesTask::ReleaseFrame() {
    if (m_pFrame) m_pFrame->Release();
    // Cleared so that Stop after GetNext, or a second Stop, does not release the same frame again.
    m_pFrame = nullptr;
}

void CSearchKeyframesTask::RemoveReader() {
    if (m_pReader) m_pReadControl->CloseKeyframeReader(m_pReader);
    m_pReader = nullptr;
}

IKeyframeReader* CSearchKeyframesTask::NextReader() {
    CTaskReadControl* control = m_pReadControl;
    while (!m_segments.empty()) {
        // A copy, because pop_front destroys the list's own entry.
        const PlaybackSegment g = m_segments.front();
        m_segments.pop_front();
        // Only a file of the same run goes on with what the last one left.
        const bool continues = g.dwReserved != 0 && g.dwReserved == m_dwSegmentMark;
        const ReadCarryOver carry = continues ? std::move(m_carry) : ReadCarryOver();
        m_carry = ReadCarryOver();
        // Carry and mark are cleared before the file is judged. If it is then skipped or gives no
        // reader, the following file does not count as its continuation, even with the same run
        // id.
        m_dwSegmentMark = 0;
        // A file that ends before the next point holds nothing still wanted
        // (an unfinished key frame at or after the point ends at or after
        // it too).
        if (g.dwEndTime != 0 && g.dwEndTime < m_ullNextPoint) continue;
        // A file still being written shows its newest blocks.
        control->FlushRecordFile(g.GroupGUID, g.PathGUID, g.dwIndex);
        // The cast of the point loses nothing: GetNext empties the list once the point reaches the
        // 32-bit end of the range.
        IKeyframeReader* reader =
            control->OpenTimePointKeyframes(g, static_cast<uint32_t>(m_ullNextPoint), g.dwEndTime, m_dwStep,
                                            m_pManager->GetReadBlockPool(), carry.empty() ? nullptr : &carry);
        if (reader) {
            m_dwSegmentMark = g.dwReserved;
            return reader;
        }
    }
    return nullptr;
}

// Loops until a frame at or after the next point turns up, the reader has nothing ready, or files
// and reader are used up. The frame of the previous call is released first, which is why its bytes
// are valid only until now.
int CSearchKeyframesTask::GetNext(void** data) {
    ReleaseFrame();
    CFrameData* frame = nullptr;
    uint8_t* bytes = nullptr;
    uint32_t seconds = 0;
    for (;;) {
        if (!m_pReader) {
            if (m_segments.empty()) return -1;
            m_pReader = NextReader();
            // NextReader may return null after using up the list; the next round then ends with
            // -1.
            continue;
        }
        frame = nullptr;
        const int result = m_pReader->ReadNext(&frame);
        if (result == -1) {
            // A key frame that runs off the file's end goes on in the next.
            if (!m_pReader->TakeCarryOver(&m_carry)) m_carry = ReadCarryOver();
            // The unfinished frame has to be taken from the reader before this closes it.
            RemoveReader();
            continue;
        }
        // The reader stays open, so the next poll goes on at the same place.
        if (result == 0) return 0;
        if (result != 1) continue;
        // Only a whole frame in one piece can be handed out as it lies.
        uint32_t contiguous = 0;
        bytes = frame ? MemBlockGetPtr(frame->GetMemBlock(), 0, &contiguous) : nullptr;
        if (!bytes || contiguous < frame->GetLength() || frame->GetLength() < FRAME_HEAD_LEN) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "ASSERT");
            if (frame) frame->Release();
            continue;
        }
        FrameHead head;
        std::memcpy(&head, bytes, sizeof head);
        seconds = FrameSeconds(head.ullFrameTime);
        // From here on `seconds` is not below the point, so the unsigned subtraction below cannot
        // wrap. Steps without a frame are jumped over: with point 100, step 10 and a frame at 125,
        // the point moves by (25 / 10 + 1) * 10 to 130.
        if (seconds >= m_ullNextPoint) break;
        frame->Release();
    }
    // The point after the frame's second: the frames up to it are passed.
    m_ullNextPoint += ((seconds - m_ullNextPoint) / m_dwStep + 1) * m_dwStep;
    // No point is left inside the range. The frame just found is still returned, and the next
    // call, seeing neither reader nor files, gives -1.
    if (m_ullNextPoint >= m_dwEndTime) {
        RemoveReader();
        m_segments.clear();
    }
    // Keeps the reference, since the caller's pointer leads into this frame's block.
    m_pFrame = frame;
    *data = bytes;
    return static_cast<int>(frame->GetLength());
}
