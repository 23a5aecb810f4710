// The record-log search: which recordings of which record type a channel
// has in a time range. The record log says when the channel wrote data at
// all, the detail log when which record type was active; the search cuts
// the detail sections down to the recorded stretches and hands out one
// 84-byte RecordLogEntry per record type and recorded stretch, in chunks of
// at most 256 KiB. On request it measures how many bytes of main-stream
// data each section holds (RecordLogEntry::dwDataLen, MiB rounded up).
//
// Sections are kept as [start, end] in seconds, both included, with end 0
// for a section still being recorded, as the log items are
// (docs/card-format.md): a detail item and a record-log item that only meet
// (one ends in the second the other begins) share that second, and a
// section of one second s is handed out as [s, s].
//
// The search takes the path manager's lock inside its calls and, for data
// lengths, goes through the task manager's read control (TaskReadControl.h)
// to have the files being written flushed first. It has no lock of its own:
// Open runs before the task is visible, GetNext under the task manager's
// lock.
#pragma once

#include "platform/win/wintypes.h"
#include "store/EventManager/LogItems.h"
#include "store/TaskManager/RecordLogEntry.h"
#include "store/TaskManager/TaskBase.h"

#include <cstdint>
#include <list>
#include <vector>

class CPathManager;
class CTaskReadControl;

// One result of the search.
struct RecordLogSection {
    GUID ChannelGUID;
    uint32_t dwRecordType;
    uint32_t dwStartTime;
    uint32_t dwEndTime;    // 0 open
    uint64_t ullDataLen;   // bytes; 0 until measured
};

// Each sorts its items by start (stable) and joins every item that overlaps
// the one before it, meets it or begins in the second after its end into
// that one; an open item takes in every item after it.
void MergeRecordSections(std::list<RecordLogItem>* items);
void MergeDetailSections(std::list<DetailLogItem>* items);

// Bytes as the entries give them: MiB, rounded up, in 64 bits.
uint32_t DataLenMiB(uint64_t bytes);

class CSearchLogTask : public CTaskBase {
public:
    static constexpr uint32_t kResultBufferSize = 0x40000;
    static constexpr uint32_t kEntriesPerCall = kResultBufferSize / sizeof(RecordLogEntry);

    // `control` brings the files being written up to date before data
    // lengths are measured; neither is owned.
    CSearchLogTask(CPathManager* paths, CTaskReadControl* control, const GUID* channel, uint32_t start,
                   uint32_t end, uint8_t withDataLen);

    // Runs the whole search (and the measuring, when asked); false when no
    // section was found.
    bool Open() override;
    // Forgets what is left to hand out.
    void Stop() override;
    // As many entries as fit in 256 KiB (3120), earliest first; -1 when none
    // is left.
    int GetNext(void** data) override;

    // After a successful Open: the channel's main-stream data in the whole
    // query range, in MiB rounded up.
    uint32_t GetTotalDataLen();

    const std::list<RecordLogSection>& GetSections() const { return m_sections; }

    // Open's work without the path manager: the detail sections cut by the
    // record sections (both merged, the details type by type in ascending
    // type order and then by start), each result as the channel's section of
    // the detail's type, within the query's start and end. An open detail
    // section stays open while now lies before the query end, else it ends
    // there. Results come in detail order, not yet sorted.
    static void BuildSections(const GUID& channel, uint32_t start, uint32_t end, uint32_t now,
                              const std::list<RecordLogItem>& records, const std::list<DetailLogItem>& details,
                              std::list<RecordLogSection>* out);

private:
    // The record sections, merged, and the detail sections, merged type by
    // type and sorted by start, of the channel in the query range.
    void CollectSections(std::list<RecordLogItem>* records, std::list<DetailLogItem>* details);
    // The parts of `section` that the record sections cover, appended to
    // `out`; for an open section every record section from its start on
    // counts.
    static void ClipOpenSection(const RecordLogSection& section, const std::list<RecordLogItem>& records,
                                std::list<RecordLogSection>* out);
    static void ClipClosedSection(const RecordLogSection& section, const std::list<RecordLogItem>& records,
                                  std::list<RecordLogSection>* out);
    // Each section's share of the main-stream files' data.
    void MeasureSections();
    // The channel's main-stream data over [start, end], in bytes.
    uint64_t SumChannelDataLen(const GUID& channel, uint32_t start, uint32_t end);

    CPathManager* m_pPathManager;
    CTaskReadControl* m_pReadControl;
    std::vector<uint8_t> m_buffer;
    std::list<RecordLogSection> m_sections;
    uint8_t m_byWithDataLen;
};
