// The picture, face-snapshot and vehicle-snapshot searches of a store card
// and their lists. Picture and vehicle searches run on workers (card gate
// held) with the range and filters read on the GUI thread; the face search
// runs on the GUI thread. Each list is replaced on the GUI thread after its
// tree is cleared, so a row never points at a freed or replaced result.
#include "player/Velaro/VelaroMain.h"
#include "player/Velaro/VelaroMainWorker.h"

#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "player/Velaro/velarobox.h"
#include "common/text/timevalue.h"
#include "platform/log/ILog.h"
#include "player/widgets/calendar.h"
#include "player/widgets/kyrcombobox.h"
#include "player/widgets/kyrcontrols.h"

#include <QApplication>
#include <QCursor>
#include <QDateTimeEdit>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>

namespace {

QString tr_(const char* key) { return kyr::LanguageManager::instance().text(key); }

constexpr Qt::Alignment kCentred = Qt::AlignHCenter | Qt::AlignVCenter;
// Leaves out the drag and drop flags that Qt gives a new tree item by default.
constexpr Qt::ItemFlags kRowFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
constexpr uint16_t kEveryPictureType = 0x7FFF;
constexpr int kEveryVehicleList = 4;

// A snapshot time (microseconds since 1970) as local "yyyy-mm-dd hh:mm:ss".
QString SnapTimeText(uint64_t microseconds) {
    // Whole seconds only: 1999999 microseconds become second 1.
    const CTimeValue t(static_cast<int64_t>(microseconds / 1000000));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(),
                  t.GetHour(), t.GetMinute(), t.GetSecond());
    return QString::fromLatin1(text);
}

// The row keeps the record's address, not a copy, so the record must outlive the row. Inserting at
// 0 turns the order round: records A, B, C are listed as C, B, A.
QTreeWidgetItem* NewRow(QTreeWidget* list, const void* record) {
    auto* item = new QTreeWidgetItem();
    item->setFlags(kRowFlags);
    item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(record)));
    list->insertTopLevelItem(0, item);
    return item;
}

// Gives back the address NewRow stored, without checking that the record still exists; a null item
// gives null.
template <class T>
T* RowRecord(QTreeWidgetItem* item) {
    return item ? reinterpret_cast<T*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

}  // namespace

// The list owns its records through bare pointers, so clear() alone would leak them.
void VelaroMain::FreePicList() {
    for (_sd_dat_info* record : m_listPic) delete record;
    m_listPic.clear();
}

void VelaroMain::FreeFaceList() {
    for (MARLO_DEFINE::SNAP_FACE_KEY_WORD* key : m_listSnapFace) delete key;
    m_listSnapFace.clear();
    // It may point at one of the keys just deleted.
    m_pCurSnapFace = nullptr;
}

// --- Pictures ---------------------------------------------------------------

bool VelaroMain::SearchPicV4() {
    int64_t start = 0, end = 0;
    const int check = CheckSearch(&start, &end);
    // Zero from CheckSearch ends the search but is reported as true; a negative value gives false,
    // and only a positive one goes on.
    if (check <= 0) return check == 0;
    // Stops a running slide show, so the timer does not step through a list that is about to be
    // replaced.
    m_nSlideShow = 0;
    // Keeps the button from starting a second search while this one runs; the slot that fills the
    // list enables it again.
    m_btnSearch->setEnabled(false);
    // The end goes in one higher than chosen, 1000 as 1001; the vehicle and face searches pass
    // theirs unchanged.
    const uint32_t from = ClampToStoreSeconds(start), to = ClampToStoreSeconds(end + 1);
    StartCardWorker<std::vector<PictureLogEntry>>(
        [this, from, to] { return SearchPicV4Run(from, to); },
        [this](std::vector<PictureLogEntry>& found) {
            m_treePic->clear();
            FreePicList();
            // Counts the results. m_nPicItemCount counts the rows, which can be fewer once
            // AddPicItem has applied its filters.
            m_nPicCount = static_cast<int>(found.size());
            for (const PictureLogEntry& entry : found) {
                auto* record = new _sd_dat_info{};
                record->eventType = entry.pictureType;
                record->payload = nullptr;
                // A tag, not a size: AddPicItem and FetchRowPicture test it to know that
                // pictureTime holds the time and not index.time.
                record->payloadLength = kStorePictureLength;
                record->pictureTime = entry.pictureTime;
                record->payloadOffset = -1;
                record->fileNumber = -1;
                m_listPic.push_back(record);
            }
            slot_btnSearch_V4Pic();
        },
        [this] { m_btnSearch->setEnabled(true); });
    return true;
}

// Runs on the worker and returns the entries by value, so the GUI callback builds its records
// without going back to the card reader.
std::vector<PictureLogEntry> VelaroMain::SearchPicV4Run(uint32_t start, uint32_t end) {
    m_pSdcard->SearchPictureLog(start, end, kEveryPictureType);
    return m_pSdcard->GetPicList();
}

// Adds a row for each record that passes the filters. It does not clear the tree, unlike the face
// and vehicle slots, so the caller must do so first or the rows would appear twice.
void VelaroMain::slot_btnSearch_V4Pic() {
    for (_sd_dat_info* record : m_listPic) AddPicItem(record);
    m_nPicItemCount = NumberRows(m_treePic, "pictures");
    // Five rows give the slider 0 to 4, the same numbers GoToPicRow looks for. With no rows the
    // range stays as it was.
    if (m_nPicItemCount > 0) {
        m_treePic->setEnabled(true);
        m_sliderPic->setRange(0, m_nPicItemCount - 1);
    }
    m_btnSearch->setEnabled(true);
}

// Reads the time from the field that fits the record's layout. A record that a filter rejects gets
// no row but stays in m_listPic, which still owns it.
void VelaroMain::AddPicItem(_sd_dat_info* record) {
    const bool store = record->payloadLength == kStorePictureLength;
    const SYSTEMTIME t = store ? FileTimeToLocalTime(record->pictureTime) : MicrosecondsToLocalTime(record->index.time);
    // An older-layout picture is listed on its own day only; the edits'
    // times of day apply to every day of the range.
    if (!store && !OnSelectedDayV3(t)) return;
    if (!InEditDayTimes(t)) return;
    QTreeWidgetItem* item = NewRow(m_treePic, record);
    item->setText(1, GetPicEventTypeText(static_cast<uint32_t>(record->eventType)));
    item->setText(2, LocalStampText(t));
    item->setTextAlignment(1, kCentred);
    item->setTextAlignment(2, kCentred);
}

// --- Vehicle snapshots ------------------------------------------------------

bool VelaroMain::SearchVehicleLogV4() {
    int64_t start = 0, end = 0;
    const int check = CheckSearch(&start, &end);
    if (check <= 0) return check == 0;
    m_nSlideShow = 0;
    m_btnSearch->setEnabled(false);
    // The combo box counts only while its check box is ticked; otherwise kEveryVehicleList goes in
    // place of its index.
    const int listType = m_checkVehicleType->isChecked() ? m_comboVehicleType->currentIndex() : kEveryVehicleList;
    // Copied as UTF-8 into a string that the worker's function holds for itself, so typing in the
    // field during the search does not change it.
    const std::string plate = m_checkPlateNum->isChecked() ? m_editPlateNum->text().toUtf8().toStdString() : std::string();
    const uint32_t from = ClampToStoreSeconds(start), to = ClampToStoreSeconds(end);
    StartCardWorker<std::list<VehicleLogEntry>>(
        [this, from, to, listType, plate] { return SearchVehicleLogRun(from, to, listType, plate); },
        [this](std::list<VehicleLogEntry>& found) {
            m_treeSnapVehicle->clear();
            // It points into the list that the swap below gives away.
            m_pCurSnapVehicle = nullptr;
            // Takes over the found elements without copying them; the old ones leave with found.
            // The rows are built after this, from the elements' lasting addresses.
            m_listSnapVehicle.swap(found);
            slot_btnSearch_SnapVehicleLog();
        },
        [this] { m_btnSearch->setEnabled(true); });
    return true;
}

std::list<VehicleLogEntry> VelaroMain::SearchVehicleLogRun(uint32_t start, uint32_t end, int listType,
                                                           const std::string& plate) {
    // Search and read-out must stay under one lock. The face search uses the same reader on the
    // GUI thread, and the shared card gate does not keep the two apart.
    std::lock_guard<std::mutex> keys(m_snapKeysLock);
    // A failed search looks like an empty one: the callback then shows a list without rows.
    if (m_pSdcard->SearchSnapVehicleLog(start, end, listType, plate.c_str()) != 0) return {};
    return m_pSdcard->GetVehicleLogList();
}

void VelaroMain::slot_btnSearch_SnapVehicleLog() {
    m_treeSnapVehicle->clear();
    // The loop variable must be a reference: NewRow stores its address, and that of a copy would
    // be dead after each turn.
    for (VehicleLogEntry& vehicle : m_listSnapVehicle) {
        QTreeWidgetItem* item = NewRow(m_treeSnapVehicle, &vehicle);
        item->setText(1, QString::number(vehicle.snapId));
        // The plate fills its 32 bytes when it is that long: no terminator then.
        item->setText(2, QString::fromUtf8(vehicle.plate, static_cast<int>(strnlen(vehicle.plate, sizeof vehicle.plate))));
        item->setText(3, SnapTimeText(vehicle.snapTime));
        for (int column = 1; column <= 3; ++column) item->setTextAlignment(column, kCentred);
    }
    m_nPicItemCount = NumberRows(m_treeSnapVehicle, "vehicle snapshots");
    if (m_nPicItemCount > 0) {
        m_treeSnapVehicle->setEnabled(true);
        m_sliderPic->setRange(0, m_nPicItemCount - 1);
    }
    m_btnSearch->setEnabled(true);
}

// --- Face snapshots ---------------------------------------------------------

bool VelaroMain::SearchFaceLog() {
    // Without a card no reader is asked; a card being re-opened counts as none.
    if (!m_bCardOpen || !m_cardGate.TryLockShared()) {
        // Nothing is held here: the gate is tried only with an open card, and a failed try leaves
        // nothing to unlock.
        NoCardBox();
        return false;
    }
    int64_t start = 0, end = 0;
    EditTimes(&start, &end);
    // Filled with copies, so the lock and the gate can both be released before the tree and list
    // are rebuilt.
    std::vector<MARLO_DEFINE::SNAP_FACE_KEY_WORD> keys;
    {
        // Held over both calls, or a vehicle search on its worker could use the reader between the
        // search and the reading of its keys.
        std::lock_guard<std::mutex> lock(m_snapKeysLock);
        m_pSdcard->SearchSnapFaceLog(ClampToStoreSeconds(start), ClampToStoreSeconds(end));
        keys = m_pSdcard->GetSnapFaceKeyList();
    }
    m_cardGate.UnlockShared();
    m_treeSnapFace->clear();
    FreeFaceList();
    m_nPicCount = static_cast<int>(keys.size());
    // Each key gets its own heap copy, because keys ends with this function while the rows need a
    // lasting address. FreeFaceList deletes the copies.
    for (const MARLO_DEFINE::SNAP_FACE_KEY_WORD& key : keys) m_listSnapFace.push_back(new MARLO_DEFINE::SNAP_FACE_KEY_WORD(key));
    // The slot is given as text, so renaming the method means changing this string too; the
    // compiler would not notice a mismatch.
    QueueSlot("slot_btnSearch_SnapFaceLog");
    return true;
}

// Rebuilds the rows from m_listSnapFace and clears the tree itself, so running it twice does not
// double them.
void VelaroMain::slot_btnSearch_SnapFaceLog() {
    m_treeSnapFace->clear();
    for (MARLO_DEFINE::SNAP_FACE_KEY_WORD* key : m_listSnapFace) {
        QTreeWidgetItem* item = NewRow(m_treeSnapFace, key);
        item->setText(1, QString::number(key->snapId));
        item->setText(2, SnapTimeText(key->snapTime));
        item->setTextAlignment(1, kCentred);
        item->setTextAlignment(2, kCentred);
    }
    m_nPicItemCount = NumberRows(m_treeSnapFace, "face snapshots");
    if (m_nPicItemCount > 0) {
        m_treeSnapFace->setEnabled(true);
        m_sliderPic->setRange(0, m_nPicItemCount - 1);
    }
    m_btnSearch->setEnabled(true);
}

// --- Rows and filters -------------------------------------------------------

void VelaroMain::slot_currentItemSnapFaceLogChanged(QTreeWidgetItem*, QTreeWidgetItem*) {
    // Acts only while the slider stands at 0; on later rows the buttons stay as the play and pause
    // slots left them.
    if (m_sliderPic->value() == 0) SetPicButtonsEnabled(true, false, true, true, true);
}

void VelaroMain::slot_currentItemSnapVehicleLogChanged(QTreeWidgetItem*, QTreeWidgetItem*) {
    if (m_sliderPic->value() == 0) SetPicButtonsEnabled(true, false, true, true, true);
}

namespace {

// The save menu of a snapshot row, whose actions the saving side handles.
void SaveMenu(VelaroMain* window) {
    KYRMenu menu(window);
    QAction* one = menu.addAction(tr_("IDCS_DOWNLOAD_PIC"));
    QAction* all = menu.addAction(tr_("IDCS_DOWNLOAD_ALL"));
    // The slot is looked up by name when the action fires. If the window has none, invokeMethod
    // returns false and the click ends in a log line.
    QObject::connect(one, &QAction::triggered, window, [window](bool checked) {
        if (!QMetaObject::invokeMethod(window, "slot_downloadPic", Q_ARG(bool, checked)))
            KYR_LOG_ERROR("no picture saving in this build");
    });
    QObject::connect(all, &QAction::triggered, window, [window](bool checked) {
        if (!QMetaObject::invokeMethod(window, "slot_downloadPicAll", Q_ARG(bool, checked)))
            KYR_LOG_ERROR("no picture saving in this build");
    });
    // Blocks until the menu closes, which is why the menu can live on the stack.
    menu.exec(QCursor::pos());
}

}  // namespace

void VelaroMain::slot_itemSnapFaceLogPressed(QTreeWidgetItem* item, int) {
    if (QApplication::mouseButtons() != Qt::RightButton) return;
    // Set before the menu opens, since its actions fire inside SaveMenu. A press without an item
    // stores null.
    m_pCurSnapFace = RowRecord<MARLO_DEFINE::SNAP_FACE_KEY_WORD>(item);
    SaveMenu(this);
}

void VelaroMain::slot_itemSnapVehicleLogPressed(QTreeWidgetItem* item, int) {
    if (QApplication::mouseButtons() != Qt::RightButton) return;
    m_pCurSnapVehicle = RowRecord<VehicleLogEntry>(item);
    SaveMenu(this);
}

// Only greys the combo box in or out; SearchVehicleLogV4 goes by the check box's tick, not by
// whether the field is enabled.
void VelaroMain::slot_rstTypeClick(bool flag) { m_comboVehicleType->setEnabled(flag); }
void VelaroMain::slot_plateNumClick(bool flag) { m_editPlateNum->setEnabled(flag); }
// Switches both check boxes and both fields together and leaves the ticks as they are.
void VelaroMain::slot_selectPlateClick(bool flag) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_checkVehicleType, m_checkPlateNum, m_comboVehicleType, m_editPlateNum})
        w->setEnabled(flag);
}
