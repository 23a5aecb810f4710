// The calendar and the four day lists of a store card: which days hold
// recordings, pictures, face snapshots and vehicle snapshots. A worker asks
// the card for a kind's day list; the GUI thread keeps the reply, parses it
// when the calendar shows that kind and colours the days red, after giving
// the calendar back the formats it had before the kind shown so far was
// coloured. The day lists, replies and saved formats are GUI-thread data.
#include "player/Velaro/VelaroMain.h"
#include "player/Velaro/VelaroMainWorker.h"

#include "common/log/logcall.h"
#include "common/markup/markupdoc.h"
#include "player/widgets/calendar.h"

#include <QDateTimeEdit>

#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

namespace {

const char* const kColourSlots[] = {"slot_updateRec_V4", "slot_updatePic_V4", "slot_updateFacePic_V4",
                                    "slot_updateVehiclePic_V4"};
const QColor kDayColour(192, 0, 0, 255);

// The snapshot day lists cover every second the store counts.
constexpr uint32_t kWholeRangeEnd = 0x7FFFFFFF;

const char* const kDayKinds[] = {"recordings", "pictures", "face snapshots", "vehicle snapshots"};

enum class DayReply { kFailed, kNoContent, kContent };

// Reads a day list reply ("<response><status>..</status><content><item>
// yyyy-mm-dd</item>..</content></response>") into days: a reply that is
// none or says it failed is kFailed, one without content kNoContent.
DayReply ReadDayItems(const char* text, std::list<_pic_date_info>* days) {
    if (!text) text = "";
    CMarkupDoc doc(text, static_cast<int>(std::strlen(text)));
    if (!doc.FindElem("response")) return DayReply::kFailed;
    doc.IntoElem();
    if (doc.FindElem("status") && doc.GetData() != "success") return DayReply::kFailed;
    if (!doc.FindElem("content")) return DayReply::kNoContent;
    doc.IntoElem();
    while (doc.FindElem("item")) {
        char item[32] = {};
        std::snprintf(item, sizeof item, "%s", doc.GetData().c_str());
        _pic_date_info day{0, 0, 0};
        std::sscanf(item, "%04d-%02d-%02d", &day.year, &day.month, &day.day);
        days->push_back(day);
    }
    return DayReply::kContent;
}

}  // namespace

std::string* VelaroMain::DayText(int kind) {
    std::string* texts[] = {&m_strRecDateXml, &m_strPicDateXml, &m_strFaceDateXml, &m_strVehicleDateXml};
    return texts[kind];
}

std::list<_pic_date_info>* VelaroMain::DayList(int kind) {
    std::list<_pic_date_info>* lists[] = {&m_listRecDate, &m_listPicDate, &m_listFaceDate, &m_listVehicleDate};
    return lists[kind];
}

std::map<QDate, QTextCharFormat>* VelaroMain::DayFormats(int kind) {
    std::map<QDate, QTextCharFormat>* maps[] = {&m_mapRecDateFormat, &m_mapPicDateFormat, &m_mapFaceDateFormat,
                                                &m_mapVehicleDateFormat};
    return maps[kind];
}

void VelaroMain::StartRecDateThread() { StartDateThread(kKindRec); }
void VelaroMain::StartPicDateThread() { StartDateThread(kKindPic); }
void VelaroMain::StartFaceDateThread() { StartDateThread(kKindFace); }
void VelaroMain::StartVehicleDateThread() { StartDateThread(kKindVehicle); }

void VelaroMain::StartDateThread(int kind) {
    using Reply = std::pair<bool, std::string>;
    StartCardWorker<Reply>(
        [this, kind] {
            Reply reply;
            reply.first = FetchDayList(kind, &reply.second);
            return reply;
        },
        [this, kind](Reply& reply) {
            // A failed card call leaves the kept text and the days as they were.
            if (reply.first) TakeDayList(kind, reply.second);
            else KYR_LOG_INFO("days with %s: none read from the card", kDayKinds[kind]);
        });
}

bool VelaroMain::FetchDayList(int kind, std::string* reply) {
    if (kind == kKindRec) return m_pSdcard->SearchRecordDate(*reply);
    char* text = nullptr;
    bool ok = false;
    if (kind == kKindPic) {
        ok = m_pSdcard->SearchPRECDate(&text);
    } else {
        std::lock_guard<std::mutex> keys(m_snapKeysLock);
        ok = kind == kKindFace ? m_pSdcard->SearchSnapFaceDate(0, kWholeRangeEnd, &text)
                               : m_pSdcard->SearchSnapVehicleDate(0, kWholeRangeEnd, &text);
    }
    if (ok && text) reply->assign(text);
    delete[] text;
    return ok && text;
}

void VelaroMain::TakeDayList(int kind, const std::string& reply) {
    *DayText(kind) = reply;
    // The reply may name a day once per item on it: the days are counted once.
    std::list<_pic_date_info> items;
    std::set<std::tuple<int, int, int>> days;
    if (ReadDayItems(reply.c_str(), &items) == DayReply::kFailed) {
        KYR_LOG_INFO("days with %s: none, the card's reply says it failed", kDayKinds[kind]);
    } else {
        for (const _pic_date_info& day : items) days.insert(std::make_tuple(day.year, day.month, day.day));
        KYR_LOG_INFO("days with %s: %zu", kDayKinds[kind], days.size());
    }
    // A kind whose tab is not shown is only kept, for its tab. The tab, not
    // the kind coloured last: a tab press has the tab's colouring queued
    // already, and a reply arriving before it runs would otherwise be kept
    // and never shown.
    if (m_nCurrentTab == kind) ParseDayList(kind, DayText(kind)->c_str());
}

bool VelaroMain::ParseRecDate(const char* text) { return ParseDayList(kKindRec, text); }
bool VelaroMain::ParsePicDate(const char* text) { return ParseDayList(kKindPic, text); }
bool VelaroMain::ParseFaceDate(const char* text) { return ParseDayList(kKindFace, text); }
bool VelaroMain::ParseVehicleDate(const char* text) { return ParseDayList(kKindVehicle, text); }

bool VelaroMain::ParseDayList(int kind, const char* text) {
    std::list<_pic_date_info>* days = DayList(kind);
    std::list<_pic_date_info> read;
    const DayReply reply = ReadDayItems(text, &read);
    // A failed record reply keeps the record days found before; the other
    // kinds start empty.
    if (kind != kKindRec || reply == DayReply::kContent) days->swap(read);
    QueueSlot(kColourSlots[kind]);
    return reply != DayReply::kFailed;
}

void VelaroMain::slot_updateRec_V4() { ColourDays(kKindRec); }
void VelaroMain::slot_updatePic_V4() { ColourDays(kKindPic); }
void VelaroMain::slot_updateFacePic_V4() { ColourDays(kKindFace); }
void VelaroMain::slot_updateVehiclePic_V4() { ColourDays(kKindVehicle); }

void VelaroMain::ColourDays(int kind) {
    // The days coloured so far get their own formats back first: colouring
    // again would otherwise save red as a day's format and leave it red.
    RestoreCalendarFormat();
    std::map<QDate, QTextCharFormat>* saved = DayFormats(kind);
    saved->clear();
    for (const _pic_date_info& day : *DayList(kind)) {
        const QDate date(day.year, day.month, day.day);
        // An item that gives no date (unreadable, or a day the month does
        // not have) is skipped: the null date would clear every day's format.
        if (!date.isValid()) continue;
        if (!saved->count(date)) (*saved)[date] = m_calendar->dateTextFormat(date);
        SetDateColor(date, kDayColour);
    }
    m_nCardLayout = 2;
    m_nCalendarKind = kind;
}

void VelaroMain::RestoreCalendarFormat() {
    if (m_nCalendarKind < kKindRec || m_nCalendarKind > kKindVehicle) return;
    for (const auto& entry : *DayFormats(m_nCalendarKind)) m_calendar->setDateTextFormat(entry.first, entry.second);
}

void VelaroMain::ForgetDayLists() {
    for (int kind = kKindRec; kind <= kKindVehicle; ++kind) {
        DayText(kind)->clear();
        DayList(kind)->clear();
        DayFormats(kind)->clear();
    }
}

void VelaroMain::slot_ResetCalendarColor_V4() { RestoreCalendarFormat(); }

void VelaroMain::SetDateColor(const QDate& date, const QColor& colour) {
    if (!date.isValid()) return;
    QTextCharFormat format;
    format.setBackground(QBrush(colour, Qt::SolidPattern));
    m_calendar->setDateTextFormat(date, format);
}

void VelaroMain::slot_CalendarPageChanged(int year, int month) {
    const QDate first(year, month, 1);
    m_calendar->setSelectedDate(first);
    slot_calendarWidget(first);
}

void VelaroMain::slot_calendarWidget(const QDate& date) {
    // The search range becomes that day, each edit keeping its time of day.
    m_dateTimeStart->setDate(date);
    m_dateTimeEnd->setDate(date);
}
