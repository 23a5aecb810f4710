/*
 * Answers the three date and channel searches in two steps. Open gathers log items or picture days
 * and boils them down to a set of local midnights or channel GUIDs, and GetNext turns that set
 * into one XML text and empties it, so Open has to run first. Record days come from cutting record
 * and detail items into whole days, intersecting the two lists and adding the midnights of what is
 * left. The channel search compares the times of the items directly, without going through days.
 */
#include "store/TaskManager/SearchDateTask.h"

#include "common/text/timevalue.h"
#include "platform/win/lasterror.h"
#include "store/Common/StoreClock.h"
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/PictureStoreManager.h"

#include <algorithm>

int64_t DayStart(int64_t t) {
    const CTimeValue time(t);
    return CTimeValue(time.GetYear(), time.GetMonth(), time.GetDay(), 0, 0, 0, false).GetSeconds();
}

// Adding 86400 seconds instead would miss the midnight after a day of 23 or 25 hours.
int64_t NextDayStart(int64_t t) {
    const CTimeValue time(t);
    return CTimeValue(time.GetYear(), time.GetMonth(), time.GetDay() + 1, 0, 0, 0, false).GetSeconds();
}

// At UTC+8 the midnight of 1970-01-01 is -28800, which becomes 0 here.
uint32_t ClampSeconds(int64_t t) {
    if (t < 0) return 0;
    return t > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
}

namespace {

// The cursor makes each day come out once, however many items touch it. In UTC, an item from 100
// to 90000 gives 0..86399 and 86400..172799 and leaves the cursor at 172800. A following item from
// 95000 to 180000 then adds only 172800..259199.
template <class Item>
void splitByDay(const std::list<Item>& items, uint32_t now, std::vector<DayPiece>* pieces) {
    if (items.empty()) return;
    std::vector<Item> sorted(items.begin(), items.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Item& a, const Item& b) { return a.dwStartTime < b.dwStartTime; });
    // The first second whose day has not been given yet.
    int64_t cursor = DayStart(sorted.front().dwStartTime);
    // The walk relies on rising starts: the cursor only moves forward, so a day passed over is not
    // visited again.
    for (const Item& item : sorted) {
        int64_t end = item.dwEndTime;
        // An item ending exactly at the cursor's midnight still gives the day
        // that begins there, as it would without the items before it.
        if (end != 0 && end < cursor) continue;
        const bool open = end == 0;
        if (open) end = now;
        while (end >= cursor) {
            DayPiece piece;
            // Taking the later of cursor and start jumps over days without items. With the cursor
            // at 86400 and a start of 300000 in UTC, the piece begins at 259200.
            piece.llStartTime = DayStart(std::max<int64_t>(cursor, item.dwStartTime));
            piece.llEndTime = NextDayStart(piece.llStartTime) - 1;
            // A calendar that cannot be read gives no day to move on to.
            if (piece.llEndTime < cursor) break;
            pieces->push_back(piece);
            cursor = piece.llEndTime + 1;
        }
        if (open) break;
    }
}

// The local midnights from the piece's day to its end's day.
void addDays(const DayPiece& piece, std::set<uint32_t>* days) {
    // Both ends are brought to their midnights so that the loop compares day with day; a piece
    // inside one day gives just that day.
    int64_t day = DayStart(piece.llStartTime);
    const int64_t last = DayStart(piece.llEndTime);
    for (;;) {
        // Past the 32-bit range ClampSeconds would enter 0xFFFFFFFF as if it were a midnight, so
        // the walk stops before the insert.
        if (day > 0xFFFFFFFFll) return;
        days->insert(ClampSeconds(day));
        if (day >= last) return;
        const int64_t next = NextDayStart(day);
        // Without a later midnight to go to, the loop would not end.
        if (next <= day) return;
        day = next;
    }
}

// A null array leaves the set empty, which both Open methods that use it take as a search of every
// channel. A GUID given twice is searched once.
void addChannels(const GUID* channels, uint32_t count, std::set<GUID, GUIDLess>* set) {
    if (!channels) return;
    for (uint32_t i = 0; i < count; ++i) set->insert(channels[i]);
}

// The text of the days, handed out once; -1 when it is gone.
int handDays(std::set<uint32_t>* days, TaskTextBuffer* buffer, void** data) {
    TaskResultXml xml;
    for (uint32_t day : *days) xml.AddDay(day);
    // The empty set is what tells the next GetNext that the text has been handed out.
    days->clear();
    return buffer->Hand(xml.ToString(), data);
}

}  // namespace

void SplitRecordSectionsByDay(const std::list<RecordLogItem>& items, uint32_t now, std::vector<DayPiece>* pieces) {
    splitByDay(items, now, pieces);
}

void SplitDetailSectionsByDay(const std::list<DetailLogItem>& items, uint32_t now, std::vector<DayPiece>* pieces) {
    splitByDay(items, now, pieces);
}

void IntersectDayPieces(const std::vector<DayPiece>& records, const std::vector<DayPiece>& details,
                        std::vector<DayPiece>* overlaps) {
    // Both lists rise and their pieces do not overlap, so a detail piece
    // that ends before a record piece starts meets no later one either.
    size_t first = 0;
    for (const DayPiece& record : records) {
        int64_t start = record.llStartTime;
        const int64_t end = record.llEndTime;
        while (first < details.size() && details[first].llEndTime <= start) ++first;
        // The inner walk leaves `first` alone, because a detail piece reaching beyond this record
        // piece may also meet the next one.
        for (size_t i = first; i < details.size(); ++i) {
            const DayPiece& detail = details[i];
            if (detail.llStartTime >= end) break;
            if (start >= detail.llEndTime) continue;
            DayPiece overlap{std::max(start, detail.llStartTime), std::min(end, detail.llEndTime)};
            overlaps->push_back(overlap);
            if (overlap.llEndTime == end) break;
            // The rest of the record piece can still meet later detail pieces, so the search goes
            // on from where this overlap ended.
            start = overlap.llEndTime;
        }
    }
}

CSearchRecordDateTask::CSearchRecordDateTask(CPathManager* paths, const GUID* channels, uint32_t count)
    : CTaskBase(nullptr, 0, 0xFFFFFFFFu), m_pPathManager(paths) {
    addChannels(channels, count, &m_channels);
}

bool CSearchRecordDateTask::CollectDays(const std::list<RecordLogItem>& records,
                                        const std::list<DetailLogItem>& details, uint32_t now,
                                        std::set<uint32_t>* days) {
    std::vector<DayPiece> recordPieces, detailPieces, overlaps;
    SplitRecordSectionsByDay(records, now, &recordPieces);
    SplitDetailSectionsByDay(details, now, &detailPieces);
    // The intersection needs both lists in rising order, which the two splits above provide.
    IntersectDayPieces(recordPieces, detailPieces, &overlaps);
    for (const DayPiece& piece : overlaps) addDays(piece, days);
    return !overlaps.empty();
}

bool CSearchRecordDateTask::Open() {
    if (!m_pPathManager) return false;
    std::list<RecordLogItem> records;
    std::list<DetailLogItem> details;
    auto search = [&](const GUID& channel) {
        m_pPathManager->SearchRecordLog(channel, 0, 0xFFFFFFFFu, &records);
        m_pPathManager->SearchDetailLog(channel, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, &details);
    };
    if (m_channels.empty()) search(GUID{});
    for (const GUID& channel : m_channels) search(channel);
    // One clock reading serves both kinds of items, so open records and open details end at the
    // same second.
    return CollectDays(records, details, StoreNowSeconds(), &m_days);
}

int CSearchRecordDateTask::GetNext(void** data) {
    if (m_days.empty()) {
        // Set directly before returning, since another system call in between could replace the
        // thread's last error.
        SetLastError(RECORD_DATE_TAKEN);
        return -1;
    }
    return handDays(&m_days, &m_text, data);
}

CSearchPRECDateTask::CSearchPRECDateTask(CPictureStoreManager* pictures, const GUID* channels, uint32_t count)
    : CTaskBase(nullptr, 0, 0xFFFFFFFFu), m_pPictureStore(pictures) {
    addChannels(channels, count, &m_channels);
}

bool CSearchPRECDateTask::Open() {
    if (!m_pPictureStore) return false;
    const GUID every{};
    if (m_channels.empty()) m_pPictureStore->QueryPRECDate(&every, &m_days);
    // The queries share one set, so a day that several channels have is held once.
    for (const GUID& channel : m_channels) m_pPictureStore->QueryPRECDate(&channel, &m_days);
    return !m_days.empty();
}

int CSearchPRECDateTask::GetNext(void** data) {
    if (m_days.empty()) return -1;
    return handDays(&m_days, &m_text, data);
}

CSearchRecordChannelTask::CSearchRecordChannelTask(CPathManager* paths, uint32_t start, uint32_t end)
    : CTaskBase(nullptr, start, end), m_pPathManager(paths) {}

// Takes the lists by value because it fills in open ends and removes records as it goes. A detail
// from 100 to 200 meets a record from 200 to 300, since 200 >= 200 and 100 <= 300.
bool CSearchRecordChannelTask::CollectChannels(std::list<RecordLogItem> records, std::list<DetailLogItem> details,
                                               uint32_t now, std::set<GUID, GUIDLess>* channels) {
    if (records.empty() || details.empty()) return false;
    for (DetailLogItem& detail : details) {
        // One match settles a channel, so its further details need no look through the records.
        if (channels->count(detail.ChannelGUID)) continue;
        if (detail.dwEndTime == 0) detail.dwEndTime = now;
        for (auto record = records.begin(); record != records.end(); ++record) {
            if (!(record->ChannelGUID == detail.ChannelGUID)) continue;
            if (record->dwEndTime == 0) record->dwEndTime = now;
            if (detail.dwEndTime >= record->dwStartTime && detail.dwStartTime <= record->dwEndTime) {
                channels->insert(detail.ChannelGUID);
                // Erasing invalidates the iterator, so the loop has to be left at once. The record
                // is not missed, as its channel is already in the set.
                records.erase(record);
                break;
            }
        }
    }
    return !channels->empty();
}

bool CSearchRecordChannelTask::Open() {
    if (!m_pPathManager) return false;
    std::list<RecordLogItem> records;
    std::list<DetailLogItem> details;
    const GUID every{};
    m_pPathManager->SearchRecordLog(every, m_dwStartTime, m_dwEndTime, &records);
    m_pPathManager->SearchDetailLog(every, 0xFFFFFFFFu, m_dwStartTime, m_dwEndTime, &details);
    return CollectChannels(std::move(records), std::move(details), StoreNowSeconds(), &m_channels);
}

int CSearchRecordChannelTask::GetNext(void** data) {
    if (m_channels.empty()) return -1;
    TaskResultXml xml;
    xml.AddChannelListHead();
    for (const GUID& channel : m_channels) xml.AddChannel(channel);
    // Cleared only after the text has been built from it; a later call then gives -1.
    m_channels.clear();
    return m_text.Hand(xml.ToString(), data);
}
