// Saving pictures, face snapshots and vehicle snapshots as JPEG files: the
// card's bytes unchanged, into "picture", "FaceLog" or "VehicleLog" under
// the chosen download folder, one item on the GUI thread or every listed
// item on a worker. The download buttons lead here or to the video export.
//
// Files are numbered by the row that lists them. A file is written anew,
// its write and close checked; a partial file is removed and the failure
// shown. An item whose bytes cannot be read leaves no file.
#include "player/Velaro/VelaroMain.h"

#include "common/dispatch/threaddispatcher.h"
#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "player/Common/avcodec/FrameInfo.h"
#include "player/Velaro/downloadfiles.h"
#include "player/Velaro/velarobox.h"
#include "player/Velaro/downloaddialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

#include <memory>

namespace {

// Saves one selected picture or snapshot, or a whole list of them, through the same three steps:
// PicFileName builds the name, ReadItemBytes fetches the bytes and writePictureFile stores them.
// Both ways work on PicSaveItem copies, so the list records may go away meanwhile. The single save
// runs through on the GUI thread. The full save leaves its folder and items in m_strPicDir and
// m_picItems, raises m_bExportRunning and hands over to DownloadAllRun on a worker; while that
// flag is up, both picture slots return at once.
QString text(const char* key) { return kyr::LanguageManager::instance().text(key); }

int showBox(QMessageBox::Icon icon, QWidget* parent, const char* titleKey, const QString& message,
            QList<QMessageBox::StandardButton> buttons = {QMessageBox::Ok}) {
    velaro::BoxRequest box;
    box.icon = icon;
    box.parent = parent;
    box.title = text(titleKey);
    box.text = message;
    box.standardButtons = buttons;
    return velaro::ShowBox(box);
}

// A tab outside 1 to 3 gives an empty suffix, which leaves the chosen folder itself as the target.
QString subFolderOf(int tab) {
    switch (tab) {
    case 1: return QStringLiteral("/picture");
    case 2: return QStringLiteral("/FaceLog");
    case 3: return QStringLiteral("/VehicleLog");
    default: return QString();
    }
}

// The word of a picture type in file names: the list's word, except that the
// names tell the target events apart.
const char* picFileEventTypeKey(uint32_t code) {
    switch (code) {
    case 18: return "IDCS_TRIPWIRE_TARGET";
    case 20: return "IDCS_PERIMETER_TARGET";
    case 23: return "IDCS_PERIMETER_ENTER_TARGET";
    case 26: return "IDCS_PERIMETER_LEAVE_TARGET";
    case 35: return "IDCS_TARGET_VEHICLE_SUCCESS";
    default: return VelaroMain::PicEventTypeKey(code);
    }
}

// Writes the file anew; false (the partial file removed) when a byte did not
// reach it.
bool writePictureFile(const QString& path, const BYTE* data, int length) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        KYR_LOG_ERROR("open %s failed", path.toUtf8().constData());
        return false;
    }
    // The write is buffered, so a full count here does not yet prove that the bytes reached the
    // disk; the flush and close below can still fail.
    bool ok = file.write(reinterpret_cast<const char*>(data), length) == length;
    // The flush stands on the left so that it runs even after a short write.
    ok = file.flush() && ok;
    file.close();
    // close() returns nothing, so a failure in it can only be seen through error().
    ok = ok && file.error() == QFileDevice::NoError;
    if (!ok) {
        KYR_LOG_ERROR("writing %s failed: %s", path.toUtf8().constData(), file.errorString().toUtf8().constData());
        // Removed after the close, as Windows may refuse to delete a file that is still open.
        QFile::remove(path);
    }
    return ok;
}

// A payloadLength of -1 marks a picture that is fetched from the card by its pictureTime; the
// others are read through GetOnePicV3.
bool isStorePicture(const _sd_dat_info& pic) { return pic.payloadLength == -1; }

}  // namespace

// Joins row, event word and local time to the millisecond. Row 3 taken on 5 March 2024 at
// 07:08:09.012 gives "3.", the word, then ".20240305070809012.jpg". The row keeps two items of one
// list apart even when word and time are equal.
QString VelaroMain::PicFileName(const PicSaveItem& item) {
    uint64_t microseconds = 0;
    QString word;
    switch (item.tab) {
    case 1:
        // The two kinds of picture keep time in different units: pictureTime is a file time and is
        // converted, index.time is used as microseconds directly.
        microseconds = isStorePicture(item.pic) ? FrameTimeFromFileTime(item.pic.pictureTime) : item.pic.index.time;
        word = text(picFileEventTypeKey(static_cast<uint32_t>(item.pic.eventType)));
        break;
    case 2:
        microseconds = item.face.snapTime;
        word = GetRecEventTypeText(0x80, false);
        break;
    default:
        microseconds = item.vehicle.snapTime;
        word = GetRecEventTypeText(0x100000, false);
        break;
    }
    const SYSTEMTIME t = MicrosecondsToLocalTime(microseconds);
    return QString::asprintf("%d.", item.row) + FileNameWord(word) +
           QString::asprintf(".%04d%02d%02d%02d%02d%02d%03d.jpg", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond, t.wMilliseconds);
}

// Null for the video tab and unknown tabs, which callers use as the test for a tab with pictures.
QTreeWidget* VelaroMain::PicViewOfTab(int tab) const {
    switch (tab) {
    case 1: return m_treePic;
    case 2: return m_treeSnapFace;
    case 3: return m_treeSnapVehicle;
    default: return nullptr;
    }
}

// Copies the selected record of the tab into item. On false the item may be partly filled and must
// not be used.
bool VelaroMain::TakeSelection(int tab, PicSaveItem* item) {
    QTreeWidget* view = PicViewOfTab(tab);
    if (!view) return false;
    item->tab = tab;
    // Without a current row the index is -1, so the number becomes 0; listed rows count from 1.
    item->row = view->indexOfTopLevelItem(view->currentItem()) + 1;
    switch (tab) {
    case 1:
        if (!m_pCurPic) return false;
        item->pic = *m_pCurPic;
        // The copy would otherwise still point at the list record's buffer, and it has to outlive
        // that record.
        item->pic.payload = nullptr;
        return true;
    case 2:
        if (!m_pCurSnapFace) return false;
        item->face = *m_pCurSnapFace;
        return true;
    default:
        if (!m_pCurSnapVehicle) return false;
        item->vehicle = *m_pCurSnapVehicle;
        return true;
    }
}

std::vector<VelaroMain::PicSaveItem> VelaroMain::ListedItems(int tab) const {
    std::vector<PicSaveItem> items;
    QTreeWidget* view = PicViewOfTab(tab);
    if (!view) return items;
    for (int j = 0; j < view->topLevelItemCount(); ++j) {
        void* record = RowRecord(view->topLevelItem(j));
        // A row without a record is skipped but keeps its number: if the second of three has none,
        // the items carry rows 1 and 3.
        if (!record) continue;
        PicSaveItem item;
        item.tab = tab;
        item.row = j + 1;
        if (tab == 1) {
            item.pic = *static_cast<const _sd_dat_info*>(record);
            item.pic.payload = nullptr;
        } else if (tab == 2) {
            item.face = *static_cast<const MARLO_DEFINE::SNAP_FACE_KEY_WORD*>(record);
        } else {
            item.vehicle = *static_cast<const VehicleLogEntry*>(record);
        }
        items.push_back(item);
    }
    return items;
}

// On success the caller owns *data, an array to be released with delete[]. gui chooses between one
// try at the card gate and a wait that ends when the window exits.
bool VelaroMain::ReadItemBytes(const PicSaveItem& item, bool gui, BYTE** data, int* length) {
    *data = nullptr;
    *length = 0;
    if (item.tab == 1 && !isStorePicture(item.pic)) return GetOnePicV3(item.pic, data, length);
    if (!m_pSdcard) return false;
    // The GUI thread never waits for the card watch: a busy gate is no card.
    const bool taken = gui ? m_cardGate.TryLockShared() : m_cardGate.LockShared([this] { return m_bExiting.load(); });
    if (!taken) return false;
    bool got = false;
    if (item.tab == 1) {
        // A picture of zero length counts as not read.
        got = m_pSdcard->GetPicture(item.pic.pictureTime, data, length) && *length > 0;
    } else {
        // Both snapshot calls return the length; zero or less means failure and is stored as 0.
        const int n = item.tab == 2 ? m_pSdcard->GetSnapFaceByKey(data, item.face.snapTime, item.face.snapId)
                                    : m_pSdcard->GetSnapVehicleByKey(data, item.vehicle.snapTime, item.vehicle.snapId);
        *length = n > 0 ? n : 0;
        got = n > 0;
    }
    // No return lies between taking the gate and this line, so one release serves every outcome.
    m_cardGate.UnlockShared();
    if (!got) {
        // A failed read may still have left a buffer behind. Deleting null does nothing, so the
        // pointer needs no test.
        delete[] *data;
        *data = nullptr;
        *length = 0;
    }
    return got;
}

void VelaroMain::slot_downloadPic(bool) {
    if (m_bExportRunning) return;
    const int tab = m_nCurrentTab;
    // Copied before the dialog: the card-gone slot may free the selection
    // while it is open.
    PicSaveItem item;
    if (!TakeSelection(tab, &item)) return;
    QString chosen;
    if (!RunPicDownloadDialog(this, [this](const QString& folder) { return ExportFolderRefused(folder); }, &chosen))
        return;
    const QString folder = chosen + subFolderOf(tab);
    // The dialog could only test the folder chosen in it. This tests the one really written to,
    // with the tab's subfolder added.
    if (ExportFolderRefused(folder)) {
        showBox(QMessageBox::Critical, nullptr, "IDCS_ERROR", text("IDCS_PATH_ERROR"));
        return;
    }
    BYTE* bytes = nullptr;
    int length = 0;
    const QString name = PicFileName(item);
    if (!ReadItemBytes(item, true, &bytes, &length)) {
        KYR_LOG_ERROR("no bytes for %s: nothing saved", name.toUtf8().constData());
        return;
    }
    // From here every return frees the bytes, including those after a declined overwrite or a
    // failed write.
    std::unique_ptr<BYTE[]> owned(bytes);
    const QString path = folder + QStringLiteral("/") + name;
    if (QFileInfo::exists(path)) {
        KYR_LOG_ERROR("%s is exists", path.toUtf8().constData());
        const int answer = showBox(QMessageBox::Warning, this, "IDCS_TIPS",
                                   text("IDCS_PIC") + "(" + name + ")" + text("IDCS_REPEAT"),
                                   {QMessageBox::Yes, QMessageBox::No});
        // Only answer 0 goes on to replace the file; any other keeps the old one and saves
        // nothing.
        if (answer != 0) return;
        QFile::remove(path);
    }
    // mkdir makes a single level, so the chosen folder itself has to exist already.
    if (!QDir(folder).exists() && !QDir().mkdir(folder)) {
        KYR_LOG_ERROR("cannot create %s", folder.toUtf8().constData());
        showBox(QMessageBox::Critical, nullptr, "IDCS_ERROR", text("IDCS_PATH_ERROR"));
        return;
    }
    if (!writePictureFile(path, bytes, length)) {
        showBox(QMessageBox::Critical, nullptr, "IDCS_ERROR", text("IDCS_DISK_FULL"));
        return;
    }
    showBox(QMessageBox::Information, nullptr, "IDCS_TITLE", text("IDCS_DOWNLOAD_SUCCESS"));
}

void VelaroMain::slot_downloadPicAll(bool) {
    if (m_bExportRunning) return;
    if (m_listPic.empty() && m_listSnapFace.empty() && m_listSnapVehicle.empty()) return;
    QString chosen;
    if (!RunPicDownloadDialog(this, [this](const QString& folder) { return ExportFolderRefused(folder); }, &chosen))
        return;
    // Read once, after the dialog has closed, so that the folder and the copied items belong to
    // the same tab.
    const int tab = m_nCurrentTab;
    if (!PicViewOfTab(tab)) return;
    const QString folder = chosen + subFolderOf(tab);
    if (ExportFolderRefused(folder)) {
        showBox(QMessageBox::Critical, nullptr, "IDCS_ERROR", text("IDCS_PATH_ERROR"));
        return;
    }
    if (!QDir(folder).exists() && !QDir().mkdir(folder)) {
        KYR_LOG_ERROR("cannot create %s", folder.toUtf8().constData());
        showBox(QMessageBox::Critical, nullptr, "IDCS_ERROR", text("IDCS_PATH_ERROR"));
        return;
    }
    m_strPicDir = folder;
    // The rows as listed, copied while the lists are the GUI's.
    m_picItems = ListedItems(tab);
    // Raised after the folder and items are set and before the worker starts. It keeps a later
    // press from replacing them while the worker reads them.
    m_bExportRunning = true;
    StartWorker([this] { DownloadAllProc(this); });
}

int VelaroMain::DownloadAllProc(void* window) {
    static_cast<VelaroMain*>(window)->DownloadAllRun();
    return 0;
}

// Runs on the worker and reads only the copies, never the list widgets. An unreadable item is
// logged and passed over, whereas a failed write ends the run; files already written stay.
void VelaroMain::DownloadAllRun() {
    // A reference, not a copy: it relies on m_bExportRunning keeping the picture slots from
    // assigning m_picItems meanwhile.
    const std::vector<PicSaveItem>& items = m_picItems;
    const QString folder = m_strPicDir;
    RegisterAllWorker(false);
    QueueSlot("slot_progressStatus", 1);
    const int n = static_cast<int>(items.size());
    int counter = 1;
    bool failed = false;
    for (const PicSaveItem& item : items) {
        // Checked between items, so a write under way is finished first. Leaving this way does not
        // count as a failure.
        if (m_bExiting) break;
        BYTE* bytes = nullptr;
        int length = 0;
        const bool got = ReadItemBytes(item, false, &bytes, &length);
        // Owns the buffer for this pass only, so memory does not pile up over a long list; null is
        // accepted after a failed read.
        std::unique_ptr<BYTE[]> owned(bytes);
        const QString name = PicFileName(item);
        const QString path = folder + QStringLiteral("/") + name;
        // Also true for face and vehicle snapshots, so these ask before an existing file is
        // replaced.
        const bool storePicture = item.tab != 1 || isStorePicture(item.pic);
        if (!got) {
            KYR_LOG_ERROR("%s: no bytes for %s", item.tab == 1 && storePicture ? "GetOnePicV4 failed" : "no image",
                          path.toUtf8().constData());
        } else {
            KYR_LOG_INFO("iCount = %d, %s", counter, path.toUtf8().constData());
            bool write = true;
            // Older-layout pictures replace files of the same name unasked.
            if (storePicture && QFileInfo::exists(path)) {
                KYR_LOG_ERROR("%s is exists", path.toUtf8().constData());
                // A refusal skips this item alone, and the run goes on with the next.
                write = OverwriteDecision(path, name, "slot_MessageBox");
            }
            if (write && !writePictureFile(path, bytes, length)) {
                failed = true;
                break;
            }
        }
        ++counter;
        ReportProgressValue(counter * 100 / n);
    }
    // Reached on all ways out of the loop, whether finished, exiting or failed.
    FinishWorker(failed);
}

// Finds the list behind the buttons, makes its current row the selection and passes on to the
// matching slot. The selection has to be set first, because slot_downloadPic takes its item from
// it.
void VelaroMain::DownloadFromButton(bool all) {
    QTreeWidget* view = nullptr;
    if (m_nCalendarKind == 0) {
        view = m_treeVideo;
    } else if (m_nCalendarKind >= 1 && m_nCalendarKind <= 3) {
        view = PicViewOfTab(m_nCurrentTab);
    }
    if (!view) return;
    QTreeWidgetItem* row = view->currentItem();
    // Saving all does not depend on a selected row, so the first row stands in; an empty list ends
    // quietly. Saving one without a row shows a box instead.
    if (!row && all) {
        if (view->topLevelItemCount() == 0) return;
        row = view->topLevelItem(0);
    }
    const bool video = view == m_treeVideo;
    if (!row) {
        showBox(QMessageBox::Information, nullptr, "IDCS_TITLE",
                text(video ? "IDCS_NO_VIDEO_SELECT" : "IDCS_NO_PICTURE_SELECT"));
        return;
    }
    void* record = RowRecord(row);
    if (video) {
        // The row holds an untyped pointer, and the card layout alone tells which record type it
        // is.
        if (m_nCardLayout == 1)
            m_pCurRecV3 = static_cast<MY_EVENT_FILE_INFO_EX*>(record);
        else
            m_pCurRecV4 = static_cast<RecordLogEntry*>(record);
        all ? slot_downloadAllVideo(false) : slot_downloadVideo(false);
        return;
    }
    // The view was found through the same tab number, so only 1 to 3 get here and default means
    // the vehicle list.
    switch (m_nCurrentTab) {
    case 1: m_pCurPic = static_cast<_sd_dat_info*>(record); break;
    case 2: m_pCurSnapFace = static_cast<MARLO_DEFINE::SNAP_FACE_KEY_WORD*>(record); break;
    default: m_pCurSnapVehicle = static_cast<VehicleLogEntry*>(record); break;
    }
    all ? slot_downloadPicAll(false) : slot_downloadPic(false);
}

void VelaroMain::slot_downloadOne() { DownloadFromButton(false); }

void VelaroMain::slot_downloadAll() { DownloadFromButton(true); }
