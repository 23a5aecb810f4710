/*
 * Finds out when a channel recorded which record type by intersecting two logs, and pages the
 * result out. Open reads both logs, merges them, cuts the detail sections by the record sections,
 * sorts the pieces by start and, if asked, measures their data; GetNext then empties that list
 * from the front. The order matters: clipping relies on record sections that are sorted and apart
 * from each other, and measuring relies on the sorted result. An end of 0 stands for a section
 * still open, so it has to be told apart before ends are compared as numbers.
 */
#include "store/TaskManager/SearchLogTask.h"

#include "store/AVPReadWrite/AVReadAllFrame.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/PathManager/PathManager.h"
#include "store/TaskManager/TaskReadControl.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

const char* const kSource = "TaskManager\\SearchLogTask";

// Grows `prev` in place and erases what it takes in. [10, 20], [21, 30], [32, 40] become [10, 30],
// [32, 40]: 20 + 1 is not below 21, but 30 + 1 is below 32. The early return for an empty list
// also keeps std::next below from stepping past the end.
template <class Item>
void mergeSections(std::list<Item>* items) {
    if (!items || items->empty()) return;
    // std::list::sort is stable.
    items->sort([](const Item& a, const Item& b) { return a.dwStartTime < b.dwStartTime; });
    auto prev = items->begin();
    for (auto cur = std::next(prev); cur != items->end();) {
        // An open section covers every later start, so the rest of the list goes at once. Compared
        // as a number, its end of 0 would look like a gap before the next item.
        if (prev->dwEndTime == 0) {
            items->erase(cur, items->end());
            return;
        }
        // An item holds its end second: one that begins in the second after
        // goes on from it without a gap.
        if (uint64_t(prev->dwEndTime) + 1 < cur->dwStartTime) {
            // The sum in the test is 64 bits wide, so an end of 0xFFFFFFFF does not wrap to 0 and
            // pass for a gap.
            prev = cur++;
            continue;
        }
        // An open end wins over a closed one, and an item lying inside `prev` leaves the end
        // alone: [10, 50] with [20, 30] stays [10, 50].
        if (cur->dwEndTime == 0 || cur->dwEndTime > prev->dwEndTime) prev->dwEndTime = cur->dwEndTime;
        cur = items->erase(cur);
    }
}

// The part [start, end] of a section (end 0: open); one that holds a single
// second s is [s, s].
RecordLogSection sectionOf(const RecordLogSection& base, uint32_t start, uint32_t end) {
    RecordLogSection piece = base;
    piece.dwStartTime = start;
    piece.dwEndTime = end;
    // Measuring adds to this field file by file, so a piece has to start from 0.
    piece.ullDataLen = 0;
    return piece;
}

}  // namespace

void MergeRecordSections(std::list<RecordLogItem>* items) { mergeSections(items); }

void MergeDetailSections(std::list<DetailLogItem>* items) { mergeSections(items); }

// 0 bytes give 0, 1 byte gives 1, 1048576 bytes give 1 and 1048577 give 2. Sums beyond 32 bits are
// held at 0xFFFFFFFF instead of wrapping.
uint32_t DataLenMiB(uint64_t bytes) {
    const uint64_t mib = (bytes >> 20) + ((bytes & 0xFFFFFull) != 0);
    return mib > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(mib);
}

CSearchLogTask::CSearchLogTask(CPathManager* paths, CTaskReadControl* control, const GUID* channel, uint32_t start,
                               uint32_t end, uint8_t withDataLen)
    : CTaskBase(channel, start, end),
      m_pPathManager(paths),
      m_pReadControl(control),
      m_buffer(kResultBufferSize),
      m_byWithDataLen(withDataLen) {}

void CSearchLogTask::CollectSections(std::list<RecordLogItem>* records, std::list<DetailLogItem>* details) {
    // A search that fails (a range left empty by the expiration time) finds
    // nothing, which is all that matters here.
    m_pPathManager->SearchRecordLog(m_ChannelGUID, m_dwStartTime, m_dwEndTime, records);
    MergeRecordSections(records);

    std::list<DetailLogItem> found;
    m_pPathManager->SearchDetailLog(m_ChannelGUID, 0xFFFFFFFFu, m_dwStartTime, m_dwEndTime, &found);
    // Sections of different types may overlap and must stay apart, so the merge runs on one type
    // at a time; merged together, one type would swallow the other.
    std::map<uint32_t, std::list<DetailLogItem>> byType;
    for (const DetailLogItem& item : found) byType[item.dwRecordType].push_back(item);
    for (auto& entry : byType) {
        MergeDetailSections(&entry.second);
        details->splice(details->end(), entry.second);
    }
    // Equal starts stay in ascending type order.
    details->sort([](const DetailLogItem& a, const DetailLogItem& b) { return a.dwStartTime < b.dwStartTime; });
}

// The piece takes over the record section's own end, 0 included. Section [100, open] with records
// [50, 120] and [130, open] gives [100, 120] and [130, open].
void CSearchLogTask::ClipOpenSection(const RecordLogSection& section, const std::list<RecordLogItem>& records,
                                     std::list<RecordLogSection>* out) {
    for (const RecordLogItem& r : records) {
        const uint32_t start = std::max(section.dwStartTime, r.dwStartTime);
        // A closed record section gives only what lies from the start on (an
        // item of a damaged card may even end before it begins).
        if (r.dwEndTime != 0 && r.dwEndTime < start) continue;
        out->push_back(sectionOf(section, start, r.dwEndTime));
    }
}

// Section [100, 200] with records [50, 120] and [150, open] gives [100, 120] and [150, 200]: the
// section's end bounds a record section that is still open.
void CSearchLogTask::ClipClosedSection(const RecordLogSection& section, const std::list<RecordLogItem>& records,
                                       std::list<RecordLogSection>* out) {
    for (const RecordLogItem& r : records) {
        // The records are sorted by start, so no later one can reach back into the section.
        if (r.dwStartTime > section.dwEndTime) return;
        const bool open = r.dwEndTime == 0;
        if (!open && r.dwEndTime < section.dwStartTime) continue;
        const uint32_t start = std::max(section.dwStartTime, r.dwStartTime);
        const uint32_t end = open ? section.dwEndTime : std::min(section.dwEndTime, r.dwEndTime);
        if (start <= end) out->push_back(sectionOf(section, start, end));
        // This record section reaches the section's end; merged neighbours do not overlap, so the
        // next one begins too late to add anything.
        if (open || r.dwEndTime >= section.dwEndTime) return;
    }
}

void CSearchLogTask::BuildSections(const GUID& channel, uint32_t start, uint32_t end, uint32_t now,
                                   const std::list<RecordLogItem>& records, const std::list<DetailLogItem>& details,
                                   std::list<RecordLogSection>* out) {
    for (const DetailLogItem& d : details) {
        // The path manager hands out only items that begin before the end. A
        // section that does not would come out reversed (start after end),
        // so it is left out.
        if (d.dwStartTime >= end) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "ASSERT");
            continue;
        }
        RecordLogSection s{channel, d.dwRecordType, std::max(d.dwStartTime, start), 0, 0};
        if (d.dwEndTime == 0) {
            // With a query end of 500 the section stays open at now = 400, but ends at 500 when
            // now is 500 or later.
            s.dwEndTime = now < end ? 0 : end;
        } else {
            s.dwEndTime = std::min(d.dwEndTime, end);
        }
        // Raising the start can leave a closed section reversed: for a query from 100, an item
        // [50, 90] becomes start 100, end 90. The second test drops it.
        if (s.dwEndTime == 0)
            ClipOpenSection(s, records, out);
        else if (s.dwStartTime <= s.dwEndTime)
            ClipClosedSection(s, records, out);
    }
}

bool CSearchLogTask::Open() {
    if (!m_pPathManager) return false;
    std::list<RecordLogItem> records;
    std::list<DetailLogItem> details;
    CollectSections(&records, &details);
    BuildSections(m_ChannelGUID, m_dwStartTime, m_dwEndTime, StoreNowSeconds(), records, details, &m_sections);
    if (m_sections.empty()) return false;
    // The pieces of two overlapping details interleave in time, so the detail order is not enough.
    // GetNext's order and the early break in MeasureSections both depend on this sort.
    m_sections.sort(
        [](const RecordLogSection& a, const RecordLogSection& b) { return a.dwStartTime < b.dwStartTime; });
    if (m_byWithDataLen) MeasureSections();
    return true;
}

// Opens each file once and charges it to the sections it overlaps; a section that spans several
// files collects its length over several rounds. Sections of two types over the same stretch are
// both charged with the same data.
void CSearchLogTask::MeasureSections() {
    if (m_pReadControl) m_pReadControl->FlushAllRecordFiles();
    std::list<PlaybackSegment> segments;
    m_pPathManager->GetPlaybackFileList(m_ChannelGUID, 1, m_dwStartTime, m_dwEndTime, &segments);
    for (const PlaybackSegment& g : segments) {
        CAVReadDataLen reader(&m_ChannelGUID);
        if (!reader.Open(&g.PathGUID, g.dwIndex)) continue;
        for (RecordLogSection& e : m_sections) {
            // Sections are sorted by start, so the ones after this begin past the file's end too.
            if (e.dwStartTime > g.dwEndTime) break;
            if (e.dwEndTime != 0 && e.dwEndTime < g.dwStartTime) continue;
            // For a file [100, 200] and a section [150, 250] the reader is asked for 150 to 200;
            // the remainder comes from later files.
            const uint32_t end = e.dwEndTime != 0 && e.dwEndTime <= g.dwEndTime ? e.dwEndTime : g.dwEndTime;
            if (reader.Locate(std::max(g.dwStartTime, e.dwStartTime), end)) e.ullDataLen += reader.GetQueuedDataLen();
        }
        reader.Close();
    }
}

// Adds up the listed files without looking at the sections. Summing the sections instead would
// count a stretch twice where two record types overlap.
uint64_t CSearchLogTask::SumChannelDataLen(const GUID& channel, uint32_t start, uint32_t end) {
    std::list<PlaybackSegment> segments;
    m_pPathManager->GetPlaybackFileList(channel, 1, start, end, &segments);
    uint64_t total = 0;
    for (const PlaybackSegment& g : segments) {
        CAVReadAllFrame reader(&channel);
        if (!reader.Open(&g.PathGUID, g.dwIndex)) continue;
        if (reader.Locate(g.dwStartTime, g.dwEndTime)) total += reader.GetQueuedDataLen();
        reader.Close();
    }
    return total;
}

uint32_t CSearchLogTask::GetTotalDataLen() {
    STORE_ASSERT(!m_sections.empty(), kSource);
    if (!m_pPathManager) return 0;
    if (m_pReadControl) m_pReadControl->FlushAllRecordFiles();
    // Bytes are summed first and rounded once: two files of 1 byte each give 1 MiB, where rounding
    // file by file would give 2.
    return DataLenMiB(SumChannelDataLen(m_ChannelGUID, m_dwStartTime, m_dwEndTime));
}

void CSearchLogTask::Stop() { m_sections.clear(); }

// Entries leave the list as they are copied, so none is handed out twice. 4000 sections give 3120
// entries (262080 bytes), then 880 (73920 bytes), then -1.
int CSearchLogTask::GetNext(void** data) {
    if (m_sections.empty()) return -1;
    std::memset(m_buffer.data(), 0, m_buffer.size());
    uint32_t n = 0;
    while (!m_sections.empty() && n < kEntriesPerCall) {
        const RecordLogSection& s = m_sections.front();
        RecordLogEntry entry{};
        entry.ChannelGUID = s.ChannelGUID;
        entry.dwRecordType = s.dwRecordType;
        entry.dwStartTime = s.dwStartTime;
        entry.dwEndTime = s.dwEndTime;
        entry.dwDataLen = DataLenMiB(s.ullDataLen);
        std::memcpy(m_buffer.data() + size_t(n) * sizeof entry, &entry, sizeof entry);
        m_sections.pop_front();
        ++n;
    }
    *data = m_buffer.data();
    return static_cast<int>(n * sizeof(RecordLogEntry));
}
