// The calendar and the two lists of an older-layout (V3) card. The card's
// recordings and pictures are read once, when the card is found; the
// calendar marks the local days that hold them, and a search only filters
// them into the lists: the calendar's selected day, between the start and
// end edits' times of day, the last one of the card's order at the top.
// Everything here runs on the GUI thread.
#include "player/Velaro/VelaroMain.h"

#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "player/widgets/calendar.h"
#include "player/widgets/kyrcontrols.h"

#include <QDateTimeEdit>
#include <QTreeWidget>

#include <cstdio>

namespace {

const QColor kDayColour(192, 0, 0, 255);
constexpr Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;

// The words of the three event files' types; none for anything else.
const char* RecTypeKeyV3(uint32_t type) {
    switch (type) {
    case 1: return "IDCS_MANUAL";
    case 4: return "IDCS_MONTION";
    case 8: return "IDCS_SENSOR";
    default: return nullptr;
    }
}

QDate DateOf(const SYSTEMTIME& t) { return QDate(t.wYear, t.wMonth, t.wDay); }

}  // namespace

QString VelaroMain::LocalStampText(const SYSTEMTIME& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return QString::fromLatin1(text);
}

void VelaroMain::ColourDatesV3(int kind, const std::vector<uint64_t>& times) {
    // The kind shown so far gets its own formats back first: a day coloured
    // twice would otherwise keep red as its saved format.
    RestoreCalendarFormat();
    std::map<QDate, QTextCharFormat>* saved = DayFormats(kind);
    saved->clear();
    for (uint64_t us : times) {
        const QDate date = DateOf(MicrosecondsToLocalTime(us));
        // A time with no calendar date (a damaged entry) colours nothing: the
        // null date would clear the format of every day.
        if (!date.isValid()) {
            KYR_LOG_ERROR("time %llu us has no local date: not marked", static_cast<unsigned long long>(us));
            continue;
        }
        if (!saved->count(date)) (*saved)[date] = m_calendar->dateTextFormat(date);
        SetDateColor(date, kDayColour);
    }
    m_nCardLayout = 1;
    m_nCalendarKind = kind;
}

void VelaroMain::slot_updateRec_V3() {
    std::vector<uint64_t> times;
    times.reserve(m_listRecV3.size());
    // The records are packed: each time is copied out, never referred to.
    for (const auto& record : m_listRecV3) times.push_back(uint64_t{record->ullStartTime});
    m_nRecCount = static_cast<int>(times.size());
    ColourDatesV3(kKindRec, times);
}

void VelaroMain::slot_updatePic_V3() {
    std::vector<uint64_t> times;
    times.reserve(m_listPic.size());
    for (const _sd_dat_info* picture : m_listPic) times.push_back(uint64_t{picture->index.time});
    m_nPicCount = static_cast<int>(times.size());
    ColourDatesV3(kKindPic, times);
}

bool VelaroMain::UpdateRecCalendarV3() { return QueueSlot("slot_updateRec_V3"); }

bool VelaroMain::UpdatePicCalendarV3() { return QueueSlot("slot_updatePic_V3"); }

bool VelaroMain::SearchRecV3() {
    int64_t start = 0, end = 0;
    EditTimes(&start, &end);
    if (start >= end) {
        StartAfterEndBox();
        return false;
    }
    for (const auto& record : m_listRecV3) AddRecItemV3(record.get());
    m_nVideoItemCount = NumberRows(m_treeVideo, "recordings");
    if (m_nVideoItemCount > 0) m_treeVideo->setEnabled(true);
    return true;
}

bool VelaroMain::OnSelectedDayV3(const SYSTEMTIME& t) const {
    const QDate selected = m_calendar->selectedDate();
    return t.wYear == selected.year() && t.wMonth == selected.month() && t.wDay == selected.day();
}

bool VelaroMain::InEditDayTimes(const SYSTEMTIME& t) const {
    const QTime from = m_dateTimeStart->time(), to = m_dateTimeEnd->time();
    const int s0 = from.hour() * 3600 + from.minute() * 60 + from.second();
    const int s1 = to.hour() * 3600 + to.minute() * 60 + to.second();
    const int second = t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    return s0 <= s1 && second >= s0 && second <= s1;
}

void VelaroMain::AddRecItemV3(MY_EVENT_FILE_INFO_EX* record) {
    const SYSTEMTIME start = MicrosecondsToLocalTime(record->ullStartTime);
    if (!OnSelectedDayV3(start) || !InEditDayTimes(start)) return;
    auto* item = new QTreeWidgetItem();
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(record)));
    m_treeVideo->insertTopLevelItem(0, item);
    const char* key = RecTypeKeyV3(record->dwEventType);
    item->setText(1, key ? kyr::LanguageManager::instance().text(key) : QString());
    item->setText(2, LocalStampText(start));
    item->setText(3, LocalStampText(MicrosecondsToLocalTime(record->ullEndTime)));
    for (int column = 1; column <= 3; ++column) item->setTextAlignment(column, kCentred);
}

bool VelaroMain::SearchPicV3() {
    // The range is the calendar's selected day between the edits' times.
    const QDate day = m_calendar->selectedDate();
    const int64_t start = DateTimeToTime(false, day, m_dateTimeStart->time());
    const int64_t end = DateTimeToTime(false, day, m_dateTimeEnd->time());
    if (start >= end) {
        StartAfterEndBox();
        return false;
    }
    for (_sd_dat_info* picture : m_listPic) AddPicItem(picture);
    m_nPicItemCount = NumberRows(m_treePic, "pictures");
    if (m_nPicItemCount > 0) {
        m_treePic->setEnabled(true);
        m_sliderPic->setRange(0, m_nPicItemCount - 1);
    }
    return true;
}
