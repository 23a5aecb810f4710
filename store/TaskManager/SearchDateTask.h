// The three searches that answer with a result text (TaskResultXml.h): the
// calendar days that hold recordings, the days that hold pictures, and the
// channels that have recordings in a time range. Each hands its text out
// once; the next GetNext gives -1, and the record-date search then also
// leaves RECORD_DATE_TAKEN as the thread's last error, which its callers
// read to tell "already handed out" from a failure.
//
// Days are local calendar days (the TZ setting) and stand in the results
// as their local midnight. A day is held as a 64-bit second count while it
// is worked out: the midnight of 1970-01-01 lies before 0 east of
// Greenwich, and the end of the last day a u32 reaches lies after
// 0xFFFFFFFF, so a log item from a damaged card that ends near 0xFFFFFFFF
// ends the day walk at the last day instead of wrapping round to 1970.
#pragma once

#include "platform/win/wintypes.h"
#include "store/Common/GuidOrder.h"
#include "store/EventManager/LogItems.h"
#include "store/TaskManager/TaskBase.h"
#include "store/TaskManager/TaskResultXml.h"

#include <cstdint>
#include <list>
#include <set>
#include <vector>

class CPathManager;
class CPictureStoreManager;

// The record-date search's last error after its one text was handed out.
constexpr uint32_t RECORD_DATE_TAKEN = 0x2000001E;

// The local midnight that begins the calendar day holding t, and the one
// that begins the day after it (month and year ends and summer-time changes
// follow the calendar, as mktime normalises a day of the month one too
// large). A midnight that falls in a skipped hour is the first time after
// the gap.
int64_t DayStart(int64_t t);
int64_t NextDayStart(int64_t t);
// Seconds held to [0, 0xFFFFFFFF].
uint32_t ClampSeconds(int64_t t);

// One whole local day (or the overlap of two) from a log item.
struct DayPiece {
    int64_t llStartTime;
    int64_t llEndTime;  // the last second, inclusive
};

// Cuts the items into the whole days they touch, in order: items sorted by
// start, each giving the days from the first not yet given up to the day of
// its end. A section that ends exactly at midnight also gives the day that
// begins there. An open item (end 0) runs up to `now` and ends the walk:
// the items after it are not looked at.
void SplitRecordSectionsByDay(const std::list<RecordLogItem>& items, uint32_t now, std::vector<DayPiece>* pieces);
void SplitDetailSectionsByDay(const std::list<DetailLogItem>& items, uint32_t now, std::vector<DayPiece>* pieces);
// The overlaps of the record pieces with the detail pieces, both in the
// order the split made them.
void IntersectDayPieces(const std::vector<DayPiece>& records, const std::vector<DayPiece>& details,
                        std::vector<DayPiece>* overlaps);

class CSearchRecordDateTask : public CTaskBase {
public:
    // Every GUID of the array is a channel to search (GUID_NULL: every
    // channel); none at all searches every channel.
    CSearchRecordDateTask(CPathManager* paths, const GUID* channels, uint32_t count);

    // The days on which the channels have both a record-log and a
    // detail-log item; false when there is none. Channels are not matched
    // against each other: with several channels (or GUID_NULL) a day counts
    // when any of them has a record item and any a detail item on it.
    bool Open() override;
    void Stop() override {}
    int GetNext(void** data) override;

    // Open's work on the items the path manager found: the local midnights
    // of the days both kinds of items touch go into `days`; false when
    // there are none.
    static bool CollectDays(const std::list<RecordLogItem>& records, const std::list<DetailLogItem>& details,
                            uint32_t now, std::set<uint32_t>* days);

private:
    CPathManager* m_pPathManager;
    std::set<GUID, GUIDLess> m_channels;
    std::set<uint32_t> m_days;
    TaskTextBuffer m_text;
};

class CSearchPRECDateTask : public CTaskBase {
public:
    CSearchPRECDateTask(CPictureStoreManager* pictures, const GUID* channels, uint32_t count);

    // The picture store's days of the channels; false when there is none.
    bool Open() override;
    void Stop() override {}
    int GetNext(void** data) override;

private:
    CPictureStoreManager* m_pPictureStore;
    std::set<GUID, GUIDLess> m_channels;
    std::set<uint32_t> m_days;
    TaskTextBuffer m_text;
};

class CSearchRecordChannelTask : public CTaskBase {
public:
    CSearchRecordChannelTask(CPathManager* paths, uint32_t start, uint32_t end);

    // The channels that have a record-log item and a detail-log item
    // meeting it (touching counts) in the range; an open item runs up to
    // now. False when there is none.
    bool Open() override;
    void Stop() override {}
    int GetNext(void** data) override;

    // Open's work on the items the path manager found.
    static bool CollectChannels(std::list<RecordLogItem> records, std::list<DetailLogItem> details, uint32_t now,
                                std::set<GUID, GUIDLess>* channels);

private:
    CPathManager* m_pPathManager;
    std::set<GUID, GUIDLess> m_channels;
    TaskTextBuffer m_text;
};
