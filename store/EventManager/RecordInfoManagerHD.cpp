#include "store/EventManager/RecordInfoManagerHD.h"

#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"

#include <algorithm>
#include <cinttypes>
#include <iterator>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSource = "EventManager\\RecordInfoManagerHD";

RECFileInfo toFileInfo(const FileInfoEntry& entry) {
    RECFileInfo info{};
    info.dwIndex = entry.dwIndex;
    info.dwStartTime = entry.dwStartTime;
    info.dwEndTime = entry.dwEndTime;
    info.StreamType = entry.dwStreamType;
    info.byStatus = entry.byStatus;
    info.byBadFlag = entry.byFlag;
    info.wUseCount = entry.wUseCount;
    return info;
}

FileInfoEntry toEntry(const RECFileInfo& info) {
    FileInfoEntry entry{};
    entry.dwIndex = info.dwIndex;
    entry.dwStartTime = info.dwStartTime;
    entry.dwEndTime = info.dwEndTime;
    entry.dwStreamType = info.StreamType;
    entry.byStatus = info.byStatus;
    entry.byFlag = info.byBadFlag;
    entry.wUseCount = info.wUseCount;
    return entry;
}

}  // namespace

CRecordInfoManagerHD::CRecordInfoManagerHD()
    : m_detailLog(&m_blockRW), m_recordLog(&m_blockRW), m_tagFile(&m_blockRW), m_bOpened(false) {}

CRecordInfoManagerHD::~CRecordInfoManagerHD() { close(); }

void CRecordInfoManagerHD::CloseLogs() {
    // What the close cannot write stays so on the card: the host hears of
    // each such refusal, whatever it heard of the same writes before.
    m_blockRW.TellEveryIndexRefusal();
    m_detailLog.Close();
    m_recordLog.Close();
    m_tagFile.Close();
}

void CRecordInfoManagerHD::close() {
    if (!m_bOpened) return;
    CloseLogs();
    m_blockRW.Close();
    m_bOpened = false;
}

bool CRecordInfoManagerHD::Open(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize) {
    close();
    m_bNoFileToRecord = false;
    m_bOpenRefused = false;
    m_bOpened = m_blockRW.Open(path, startOffset, capacity, sectorSize);
    if (!m_bOpened) {
        m_bOpenRefused = m_blockRW.OpenUnanswered();
        return false;
    }
    // From here on the head is the region's: a failure is the card's
    // refusal (a head or a bitmap not read, a new file not written).
    m_bOpenRefused = true;
    // All three heads are judged before anything is written: a file that
    // was never created must not be created on a path whose other index
    // turns out damaged.
    if (!m_detailLog.ExamineArea() || !m_recordLog.ExamineArea() || !m_tagFile.ExamineArea()) return false;
    // An index whose head is damaged still lists recordings in files that
    // the file table may call free or old: nothing of the path is written
    // while it is so, not even the file table's backup.
    if (HasDamagedIndex()) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "%s at %" PRIu64 ": an index head is damaged (detail log %d, record log %d, tags %d); "
                    "the path is kept read-only",
                    path, startOffset, m_detailLog.IsDamaged() ? 1 : 0, m_recordLog.IsDamaged() ? 1 : 0,
                    m_tagFile.IsDamaged() ? 1 : 0);
        m_blockRW.KeepReadOnly();
    }
    // (Under KeepReadOnly a never-created file is only empty in memory.)
    if (!m_detailLog.CreateIfNew() || !m_recordLog.CreateIfNew() || !m_tagFile.CreateIfNew()) return false;
    m_bOpenRefused = false;
    if (m_blockRW.IsReadOnly()) return true;
    // A crash between the main and the backup write of a file-table entry
    // leaves the copies apart, and damage leaves sectors of either copy
    // unsound; a store that writes mends the table before anything else
    // changes it. A failure leaves the reads to choose each sector's copy
    // as before, so the opening goes on.
    bool nothingUsable = false;
    if (!m_blockRW.MendFileTable(&nothingUsable))
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "file table backup not aligned");
    if (nothingUsable) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "%s at %" PRIu64 ": no sector of the file table is sound in either copy; the path is kept read-only",
                    path, startOffset);
        m_bNoFileToRecord = true;
        m_blockRW.KeepReadOnly();
    }
    return true;
}

bool CRecordInfoManagerHD::HasDamagedIndex() const {
    return m_detailLog.IsDamaged() || m_recordLog.IsDamaged() || m_tagFile.IsDamaged();
}

bool CRecordInfoManagerHD::readFileInfo(bool byStatus, uint8_t status, std::list<RECFileInfo>* files,
                                        std::set<uint32_t>* held) {
    std::list<FileInfoEntry> entries;
    if (!files || !m_blockRW.ReadFileInfo(&entries, held)) return false;
    for (const FileInfoEntry& entry : entries) {
        if (!byStatus || entry.byStatus == status) files->push_back(toFileInfo(entry));
    }
    return true;
}

bool CRecordInfoManagerHD::GetAllFileInfo(std::list<RECFileInfo>* files, std::set<uint32_t>* held) {
    return readFileInfo(false, 0, files, held);
}

bool CRecordInfoManagerHD::GetFileInfoByStatus(uint8_t status, std::list<RECFileInfo>* files) {
    return readFileInfo(true, status, files, nullptr);
}

bool CRecordInfoManagerHD::SetFileInfo(const RECFileInfo& info) {
    return m_blockRW.WriteFileInfo(info.dwIndex, toEntry(info));
}

bool CRecordInfoManagerHD::SearchDetailLog(const GUID& channel, uint32_t typeMask, uint32_t start, uint32_t end,
                                           std::list<DetailLogItem>* items) {
    return m_detailLog.Search(channel, typeMask, start, end, items);
}

bool CRecordInfoManagerHD::UpdateDetailLog(const DetailLogItem& item) { return m_detailLog.Update(item); }

bool CRecordInfoManagerHD::AddDetailLog(const DetailLogItem& item) { return m_detailLog.Add(item); }

bool CRecordInfoManagerHD::SearchRecordLog(const GUID& channel, uint32_t start, uint32_t end,
                                           std::list<RecordLogItem>* items) {
    return m_recordLog.Search(channel, start, end, items);
}

bool CRecordInfoManagerHD::UpdateRecordLog(const RecordLogItem& item) { return m_recordLog.Update(item); }

bool CRecordInfoManagerHD::AddRecordLog(const RecordLogItem& item) { return m_recordLog.Add(item); }

bool CRecordInfoManagerHD::RepairLogs(const std::map<GUID, uint32_t, GUIDLess>& times) {
    const bool detail = m_detailLog.Repair(times);
    return m_recordLog.Repair(times) && detail;
}

bool CRecordInfoManagerHD::DeleteEmptyLogs() {
    const bool detail = m_detailLog.DeleteOpen();
    return m_recordLog.DeleteOpen() && detail;
}

namespace {

using Stretch = std::pair<uint32_t, uint32_t>;

// The stretches of [first, last] that no item (of one channel, any order)
// holds: an item holds the seconds from its start to its end, both
// included, and an open item lasts on.
template <class Item>
std::vector<Stretch> uncovered(std::list<Item> items, uint32_t first, uint32_t last) {
    items.sort([](const Item& a, const Item& b) { return a.dwStartTime < b.dwStartTime; });
    std::vector<Stretch> out;
    uint64_t from = first;  // the first second not covered yet
    for (const Item& item : items) {
        if (from > last) break;
        if (item.dwStartTime > from) out.push_back({static_cast<uint32_t>(from), std::min(item.dwStartTime - 1, last)});
        if (item.dwEndTime == 0) return out;
        from = std::max<uint64_t>(from, uint64_t(item.dwEndTime) + 1);
    }
    if (from <= last) out.push_back({static_cast<uint32_t>(from), last});
    return out;
}

// The runs of consecutive seconds of `seconds` (ascending) inside
// `stretch`.
std::vector<Stretch> runsIn(const std::vector<uint32_t>& seconds, const Stretch& stretch) {
    std::vector<Stretch> runs;
    for (auto s = std::lower_bound(seconds.begin(), seconds.end(), stretch.first);
         s != seconds.end() && *s <= stretch.second; ++s) {
        if (runs.empty() || *s > runs.back().second + 1)
            runs.push_back({*s, *s});
        else
            runs.back().second = *s;
    }
    return runs;
}

}  // namespace

bool CRecordInfoManagerHD::CoverFrames(const GUID& channel, uint32_t first, uint32_t last,
                                       const std::vector<uint32_t>& seconds, uint32_t detailType) {
    // The items cover the seconds of the kept frames in [first, last], that
    // of frames which all lie in one second too: each run of seconds with
    // frames that no item holds gets an item of its own, so that none lies
    // over seconds between two recordings (a recording none of whose
    // frames reached the card). A log whose items were not all read may
    // hold them already: it is left alone. On a read-only device the items
    // are held in memory only, as the rest of the opening's log repair is.
    if (first > last) return true;
    const uint32_t beyond = SecondAfter(last);
    bool written = true;
    std::list<RecordLogItem> records;
    m_recordLog.Search(channel, first, beyond, &records);
    if (!m_recordLog.HasUnreadItems())
        for (const Stretch& gap : uncovered(records, first, last))
            for (const Stretch& run : runsIn(seconds, gap))
                written = m_recordLog.Add(RecordLogItem{channel, run.first, run.second}, true) && written;
    // A search lists only what a detail item and a record item both hold:
    // a stretch the channel's detail items leave out (an item whose write
    // or bit never reached the card, beside others that did) is covered
    // from its first kept frame to its last. A stretch without one (between
    // two recordings) stays out: it would list a section that plays
    // nothing.
    std::list<DetailLogItem> details;
    m_detailLog.Search(channel, 0xFFFFFFFFu, first, beyond, &details);
    if (m_detailLog.HasUnreadItems()) return written;
    for (const Stretch& gap : uncovered(details, first, last)) {
        const auto from = std::lower_bound(seconds.begin(), seconds.end(), gap.first);
        const auto to = std::upper_bound(from, seconds.end(), gap.second);
        if (from == to) continue;
        written = m_detailLog.Add(DetailLogItem{channel, detailType, *from, *std::prev(to)}, true) && written;
    }
    return written;
}

uint32_t CRecordInfoManagerHD::TakeLogWriteFailures() {
    CItemInfoHD* const files[] = {&m_detailLog, &m_recordLog, &m_tagFile};
    uint32_t failed = 0;
    for (CItemInfoHD* file : files) {
        (void)file->TakeWriteFailures();
        failed += file->TakeRefusalsToTell();
    }
    // A card told to refuse writes as a whole (it took the flushes) is
    // looked at once after each call of the logs: one that takes the look
    // is back, and a refusal after it is another drop-out's (the logs may
    // have written nothing in between).
    if (m_blockRW.WritesOutTold()) (void)m_recordLog.LookAtCard();
    // The next refusal of the area is the first one the host is to hear
    // of; the path manager judges whether the card took writes since.
    m_blockRW.EndRefusalRun();
    return failed;
}

bool CRecordInfoManagerHD::SettleLogs() {
    const bool detail = m_detailLog.SettleOwed();
    const bool record = m_recordLog.SettleOwed();
    return m_tagFile.SettleOwed() && detail && record;
}

bool CRecordInfoManagerHD::HasLostBitmap() const {
    return m_detailLog.HasLostBitmap() || m_recordLog.HasLostBitmap() || m_tagFile.HasLostBitmap();
}

bool CRecordInfoManagerHD::RetryLostBitmaps() {
    if (!m_blockRW.IsKeptForBitmap()) return false;
    CItemInfoHD* const files[] = {&m_detailLog, &m_recordLog, &m_tagFile};
    for (CItemInfoHD* file : files)
        if (!file->RetryLostBitmap()) return false;
    // The card declares what the index listed: the path takes writes again,
    // and the changes held owed meanwhile follow (a refusal among them is
    // owed as any other).
    m_blockRW.LiftBitmapKeep();
    for (CItemInfoHD* file : files) (void)file->ResumeWrites();
    return true;
}

bool CRecordInfoManagerHD::DeleteBefore(const TrimBounds& bounds) {
    const bool detail = m_detailLog.DeleteBefore(bounds);
    const bool record = m_recordLog.DeleteBefore(bounds);
    return m_tagFile.DeleteBefore(bounds) && detail && record;
}

bool CRecordInfoManagerHD::DeleteAfter(uint32_t time) {
    const bool detail = m_detailLog.DeleteAfter(time);
    const bool record = m_recordLog.DeleteAfter(time);
    return m_tagFile.DeleteAfter(time) && detail && record;
}

bool CRecordInfoManagerHD::DeleteRecordLog(const GUID& channel, uint32_t a, uint32_t b) {
    return m_recordLog.DeleteCovering(channel, a, b);
}

bool CRecordInfoManagerHD::AddTag(const RecordTagItem& tag) { return m_tagFile.AddTag(tag); }

bool CRecordInfoManagerHD::DeleteTag(const RecordTagItem& tag) { return m_tagFile.DeleteTag(tag); }

bool CRecordInfoManagerHD::SearchTag(uint32_t a, uint32_t b, std::list<RecordTagItem>* tags) {
    return m_tagFile.SearchTag(a, b, tags);
}
