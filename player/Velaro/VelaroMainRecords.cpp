// The search button and the recording list of a store card. The button
// checks the range and starts the search that fits the tab; a record search
// runs on a worker (card gate held) with the range read on the GUI thread,
// and the GUI thread moves the result in after clearing the list whose rows
// point into it, newest recording at the top.
#include "player/Velaro/VelaroMain.h"
#include "player/Velaro/VelaroMainWorker.h"

#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "player/Velaro/velarobox.h"
#include "player/widgets/calendar.h"
#include "player/widgets/kyrcontrols.h"

#include <QDateTimeEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cstdio>

namespace {

// Turns a date range from the two edits into numbered rows of recordings. The slot validates the
// range and empties the lists before choosing a search by tab and layout. For a layout 2 recording
// search, CheckSearch supplies the range, the worker fills its own vector, and the GUI callback
// swaps that into m_vecRecordV4 for slot_btnSearch_V4Rec to sort, list and number. Each row keeps
// the address of its vector element, so the vector must not be sorted, grown or replaced while
// rows exist.
QString tr_(const char* key) { return kyr::LanguageManager::instance().text(key); }

void InfoBox(QWidget* parent, const char* key) {
    velaro::BoxRequest box;
    box.icon = QMessageBox::Information;
    box.parent = parent;
    box.title = tr_("IDCS_TITLE");
    box.text = tr_(key);
    box.buttons << tr_("IDCS_OK");
    box.defaultButton = 0;
    velaro::ShowBox(box);
}

// The Unix epoch in 100 ns steps counted from 1601, the unit of a Windows file time.
constexpr uint64_t kFileTimeAt1970 = 116444736000000000ULL;

QString LocalSeconds(uint32_t seconds) {
    // The product needs 64 bits; in 32 bits it would wrap from 430 seconds on. Second 1 becomes
    // 116444736010000000.
    const SYSTEMTIME t = VelaroMain::FileTimeToLocalTime(uint64_t{seconds} * 10000000ULL + kFileTimeAt1970);
    char text[32];
    // The fields are zero-padded to a fixed width, so 5 March 2024 07:08:09 reads 20240305070809.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return QString::fromLatin1(text);
}

}  // namespace

void VelaroMain::NoCardBox() { InfoBox(this, "IDCS_NOSDCARD"); }
void VelaroMain::StartAfterEndBox() { InfoBox(nullptr, "IDCS_START_TIME_GREATER_THAN_END_TIME"); }

void VelaroMain::ConnectListSignals() {
    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, &VelaroMain::slot_CalendarPageChanged);
    connect(m_calendar, &QCalendarWidget::clicked, this, &VelaroMain::slot_calendarWidget);
    connect(m_btnSearch, &QAbstractButton::clicked, this, [this] { slot_btnSearch(); });
    connect(m_checkVehicleType, &QAbstractButton::toggled, this, &VelaroMain::slot_rstTypeClick);
    connect(m_checkPlateNum, &QAbstractButton::toggled, this, &VelaroMain::slot_plateNumClick);
    connect(m_treeSnapFace, &QTreeWidget::currentItemChanged, this, &VelaroMain::slot_currentItemSnapFaceLogChanged);
    connect(m_treeSnapFace, &QTreeWidget::itemPressed, this, &VelaroMain::slot_itemSnapFaceLogPressed);
    connect(m_treeSnapVehicle, &QTreeWidget::currentItemChanged, this,
            &VelaroMain::slot_currentItemSnapVehicleLogChanged);
    connect(m_treeSnapVehicle, &QTreeWidget::itemPressed, this, &VelaroMain::slot_itemSnapVehicleLogPressed);
}

// True once the window is exiting or the card generation has moved on from the one the caller
// passes in.
bool VelaroMain::WorkerStopping(unsigned generation) const {
    return m_bExiting || generation != m_nCardGeneration.load();
}

// Returns -1 without an open card, 0 for an empty or reversed range and 1 to go on. The box for a
// refusal has been shown by then, and on -1 the two times are left unwritten.
int VelaroMain::CheckSearch(int64_t* start, int64_t* end) {
    if (!m_bCardOpen) {
        NoCardBox();
        return -1;
    }
    EditTimes(start, end);
    if (*start >= *end) {
        StartAfterEndBox();
        return 0;
    }
    return 1;
}

void VelaroMain::EditTimes(int64_t* start, int64_t* end) const {
    *start = DateTimeToTime(false, m_dateTimeStart->date(), m_dateTimeStart->time());
    *end = DateTimeToTime(false, m_dateTimeEnd->date(), m_dateTimeEnd->time());
}

// Column 0 shows numbers from 1 while the role beside the record pointer holds the same position
// from 0. Rows must be in their final order before this runs.
int VelaroMain::NumberRows(QTreeWidget* list, const char* what) {
    int n = 0;
    for (QTreeWidgetItemIterator it(list); *it; ++it, ++n) {
        (*it)->setText(0, QString::number(n + 1));
        (*it)->setData(0, Qt::UserRole + 1, n);
    }
    KYR_LOG_INFO("listed %d %s", n, what);
    return n;
}

void VelaroMain::slot_btnSearch() {
    const QDateTime start = m_dateTimeStart->dateTime();
    const QDateTime end = m_dateTimeEnd->dateTime();
    if (start >= end) {
        InfoBox(this, "IDCS_START_TIME_GREATER_THAN_END_TIME");
        return;
    }
    // Exactly five years still passes: from 1 January 2020 00:00 the end may be 1 January 2025
    // 00:00, but not a second later.
    if (end > start.addYears(5)) {
        InfoBox(this, "IDS_SEARCH_TIME_RANGE_LIMIT");
        return;
    }
    const int layout = m_nCardLayout;
    if (layout == 2) {
        m_treeVideo->clear();
        m_pCurRecV4 = nullptr;
        // Rows go before FreePicList, since they refer to the records it frees.
        m_treePic->clear();
        FreePicList();
    } else if (layout == 1) {
        m_treeVideo->clear();
        m_treePic->clear();
    }
    switch (m_nCurrentTab) {
    case 0:
        if (layout == 2) SearchRecV4();
        else if (layout == 1) SearchRecV3();
        else NoCardBox();
        break;
    case 1:
        if (layout == 2) SearchPicV4();
        else if (layout == 1) SearchPicV3();
        else NoCardBox();
        break;
    // The snapshot tabs call their search whatever the layout; the layout test above covers tabs 0
    // and 1 only.
    case 2:
        SearchFaceLog();
        break;
    case 3:
        SearchVehicleLogV4();
        break;
    default:
        break;
    }
}

bool VelaroMain::SearchRecV4() {
    int64_t start = 0, end = 0;
    const int check = CheckSearch(&start, &end);
    // A refused range counts as handled and gives true; only a missing card gives false.
    if (check <= 0) return check == 0;
    StopPlayback();
    // Stays off while the worker runs, so the button cannot start a second search. Both
    // slot_btnSearch_V4Rec and the last callback below turn it on again.
    m_btnSearch->setEnabled(false);
    // The end second itself belongs to the range.
    const uint32_t from = ClampToStoreSeconds(start), to = ClampToStoreSeconds(end + 1);
    StartCardWorker<std::vector<RecordLogEntry>>(
        [this, from, to] {
            std::vector<RecordLogEntry> found;
            SearchRecV4Run(from, to, &found);
            return found;
        },
        [this](std::vector<RecordLogEntry>& found) {
            m_treeVideo->clear();
            // The selected record lies in the old vector, whose storage leaves with found at the
            // swap.
            m_pCurRecV4 = nullptr;
            m_vecRecordV4.swap(found);
            m_nRecCount = static_cast<int>(m_vecRecordV4.size());
            slot_btnSearch_V4Rec();
        },
        [this] { m_btnSearch->setEnabled(true); });
    return true;
}

void VelaroMain::SearchRecV4Run(uint32_t start, uint32_t end, std::vector<RecordLogEntry>* found) {
    // An empty or reversed range leaves found as it came, without asking the card.
    if (start < end) m_pSdcard->GetDateRecordInfo(start, end, 0xFFFFFFFFu, *found);
}

void VelaroMain::slot_btnSearch_V4Rec() {
    FillRecTreeV4();
    m_nVideoItemCount = NumberRows(m_treeVideo, "recordings");
    // An empty result does not enable the list; m_nVideoItemCount keeps the 0 for later tab
    // changes.
    if (m_nVideoItemCount > 0) m_treeVideo->setEnabled(true);
    m_btnSearch->setEnabled(true);
}

bool VelaroMain::LessByStartTime(const RecordLogEntry& a, const RecordLogEntry& b) {
    return a.dwStartTime < b.dwStartTime;
}

void VelaroMain::FillRecTreeV4() {
    // Sorting moves the elements, so it has to come before any row takes an address.
    std::sort(m_vecRecordV4.begin(), m_vecRecordV4.end(), LessByStartTime);
    // A card without head mark numbers its event types the older way.
    const bool oldLayout = m_pSdcard->RecordVersion() == 0;
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
    // Taken by reference because the row stores the element's own address; a copy would be gone
    // after each pass.
    for (RecordLogEntry& record : m_vecRecordV4) {
        auto* item = new QTreeWidgetItem();
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&record)));
        // Inserting at the top reverses the ascending sort: starts of 10:00, 11:00 and 12:00 end
        // up with 12:00 in the first row. The tree owns the item from here and deletes it when
        // cleared.
        m_treeVideo->insertTopLevelItem(0, item);
        item->setText(1, GetRecEventTypeText(record.dwRecordType, oldLayout));
        item->setText(2, LocalSeconds(record.dwStartTime));
        item->setText(3, LocalSeconds(record.dwEndTime));
        for (int column = 1; column <= 3; ++column) item->setTextAlignment(column, centred);
    }
}
