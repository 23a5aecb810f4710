/*
 * Puts records into the player window's lists without its search buttons, runs exports, and
 * answers the boxes and dialogs that come up meanwhile. Each row carries the bare address of a
 * record held in one of the window's containers, so rows and records have to be replaced together,
 * rows first. A test constructs the access object, fills a list, chooses tab and row, starts a
 * download and then waits for idle. Boxes sent through the player's hook reach BoxScript, while
 * modal Qt dialogs are found by DialogDriver's timer, which needs a running event loop.
 */
#include "tests/player/Velaro/downloadtest.h"

#include "common/qt/languagemanager.h"
#include "player/ControlFile/recordmanager.h"
#include "player/Velaro/downloadfiles.h"
#include "player/widgets/kyrcontrols.h"
#include "tests/support/command.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <dirent.h>

namespace {

// A list row as the searches make them: the record's address (a number)
// under Qt::UserRole, the row's index under the next role, the number shown.
void numberRows(QTreeWidget* view) {
    // Runs after the last addRow, since each insertion at the top shifts the others. Records A, B,
    // C added in that order show as C, B, A, numbered 1, 2, 3 with indices 0, 1, 2.
    for (int n = 0; n < view->topLevelItemCount(); ++n) {
        view->topLevelItem(n)->setText(0, QString::number(n + 1));
        view->topLevelItem(n)->setData(0, Qt::UserRole + 1, n);
    }
    view->setEnabled(view->topLevelItemCount() > 0);
    if (view->topLevelItemCount() > 0) view->setCurrentItem(view->topLevelItem(0));
}

// Only the address is stored, so the record must neither move nor be freed while its row can still
// be used.
void addRow(QTreeWidget* view, void* record) {
    auto* row = new QTreeWidgetItem;
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(record)));
    view->insertTopLevelItem(0, row);
}

}  // namespace

VelaroExportAccess::VelaroExportAccess(VelaroMain& window) : w(window) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        bool busy = false;
        {
            // The lock covers the scan only. It is released before qWait, which runs GUI events
            // that may need the same lock. A worker counts as busy until its flag reads true.
            std::lock_guard<std::mutex> lock(w.m_workersLock);
            for (const auto& worker : w.m_workers) busy = busy || !worker.second->load();
        }
        if (!busy || std::chrono::steady_clock::now() >= deadline) break;
        QTest::qWait(10);
    }
    // What they posted, and what that posts in turn.
    QTest::qWait(50);
}

void VelaroExportAccess::ListRecordsV4(int copies) {
    std::vector<RecordLogEntry> found;
    // If the gate is not granted, the result stays empty and the list is emptied, not left with
    // its old rows.
    if (w.m_cardGate.LockShared(nullptr)) {
        w.m_pSdcard->GetDateRecordInfo(0, 0x7FFFFFFF, 0xFFFFFFFF, found);
        w.m_cardGate.UnlockShared();
    }
    // Ascending order here becomes latest first on screen, because addRow puts each new row on
    // top.
    std::sort(found.begin(), found.end(),
              [](const RecordLogEntry& a, const RecordLogEntry& b) { return a.dwStartTime < b.dwStartTime; });
    std::vector<RecordLogEntry> records;
    // Copies stay side by side: records A and B with two copies give A, A, B, B, shown as B, B, A,
    // A.
    for (const RecordLogEntry& r : found)
        for (int i = 0; i < copies; ++i) records.push_back(r);
    ListRecordsV4(records);
}

void VelaroExportAccess::ListRecordsV4(const std::vector<RecordLogEntry>& records) {
    // The rows go before the vector is assigned, as the assignment may move or destroy the records
    // they address.
    w.m_treeVideo->clear();
    w.m_vecRecordV4 = records;
    for (RecordLogEntry& r : w.m_vecRecordV4) addRow(w.m_treeVideo, &r);
    numberRows(w.m_treeVideo);
    w.m_nVideoItemCount = w.m_treeVideo->topLevelItemCount();
    w.m_nCalendarKind = 0;
    w.m_nCurrentTab = 0;
    // The last record was inserted last, so it is the top row, the one numberRows has just made
    // current.
    w.m_pCurRecV4 = w.m_vecRecordV4.empty() ? nullptr : &w.m_vecRecordV4.back();
}

void VelaroExportAccess::ListPicturesV4(uint32_t start, uint32_t end, const std::vector<int>& keep) {
    std::vector<PictureLogEntry> found;
    if (w.m_cardGate.LockShared(nullptr)) {
        w.m_pSdcard->SearchPictureLog(start, end, 0x7FFF);
        found = w.m_pSdcard->GetPicList();
        w.m_cardGate.UnlockShared();
    }
    w.m_treePic->clear();
    for (_sd_dat_info* p : w.m_listPic) delete p;
    w.m_listPic.clear();
    for (size_t i = 0; i < found.size(); ++i) {
        auto* pic = new _sd_dat_info;
        pic->eventType = found[i].pictureType;
        // A store picture is described by type and time alone; -1 in the length, offset and file
        // number keeps it from naming a place in a card file.
        pic->payloadLength = -1;
        pic->pictureTime = found[i].pictureTime;
        pic->payloadOffset = -1;
        pic->fileNumber = -1;
        // Each picture found enters the window's list, which owns it, even when `keep` denies it a
        // row. With five found and `keep` {0, 3}, the list holds five but the tree two: row 0 is
        // picture 3 and row 1 is picture 0.
        w.m_listPic.push_back(pic);
        if (keep.empty() || std::find(keep.begin(), keep.end(), int(i)) != keep.end()) addRow(w.m_treePic, pic);
    }
    numberRows(w.m_treePic);
    w.m_nPicItemCount = w.m_treePic->topLevelItemCount();
}

void VelaroExportAccess::ListVehicles(uint32_t start, uint32_t end) {
    if (w.m_cardGate.LockShared(nullptr)) {
        w.m_pSdcard->SearchSnapVehicleLog(start, end, 4, "");
        w.m_listSnapVehicle = w.m_pSdcard->GetVehicleLogList();
        w.m_cardGate.UnlockShared();
    }
    w.m_treeSnapVehicle->clear();
    // Vehicles are held by value in the window's list, so there is nothing to delete. The loop
    // takes references because the rows must address those elements, not copies.
    for (VehicleLogEntry& v : w.m_listSnapVehicle) addRow(w.m_treeSnapVehicle, &v);
    numberRows(w.m_treeSnapVehicle);
}

void VelaroExportAccess::ListFaces(uint32_t start, uint32_t end) {
    std::vector<FaceMatchKey> keys;
    if (w.m_cardGate.LockShared(nullptr)) {
        w.m_pSdcard->SearchSnapFaceLog(start, end);
        keys = w.m_pSdcard->GetSnapFaceKeyList();
        w.m_cardGate.UnlockShared();
    }
    ListFaces(keys);
}

void VelaroExportAccess::ListFaces(const std::vector<FaceMatchKey>& keys) {
    w.m_treeSnapFace->clear();
    for (FaceMatchKey* key : w.m_listSnapFace) delete key;
    w.m_listSnapFace.clear();
    for (const FaceMatchKey& key : keys) {
        // Each key is copied to the heap, so the caller's vector may go away after the call; the
        // window's list owns the copy.
        w.m_listSnapFace.push_back(new FaceMatchKey(key));
        addRow(w.m_treeSnapFace, w.m_listSnapFace.back());
    }
    numberRows(w.m_treeSnapFace);
}

uint64_t VelaroExportAccess::RowSnapTime(int tab, int row) const {
    // Any tab other than 2 is read as vehicles. The stored address has no type, so the tab also
    // decides the cast below.
    QTreeWidget* view = tab == 2 ? w.m_treeSnapFace : w.m_treeSnapVehicle;
    const void* record = RowRecord(view->topLevelItem(row));
    if (!record) return 0;
    return tab == 2 ? static_cast<const FaceMatchKey*>(record)->snapTime
                    : static_cast<const VehicleLogEntry*>(record)->snapTime;
}

// Call this after ListRecordsV4, which sets both values back to 0; the other fillers leave them
// alone.
void VelaroExportAccess::SetTab(int tab) {
    w.m_nCurrentTab = tab;
    w.m_nCalendarKind = tab;
}

void VelaroExportAccess::SetCurrentRow(QTreeWidget* view, int row) { view->setCurrentItem(view->topLevelItem(row)); }

QTreeWidget* VelaroExportAccess::VideoList() const { return w.m_treeVideo; }
QTreeWidget* VelaroExportAccess::PicList() const { return w.m_treePic; }
QTreeWidget* VelaroExportAccess::VehicleList() const { return w.m_treeSnapVehicle; }
QTreeWidget* VelaroExportAccess::FaceList() const { return w.m_treeSnapFace; }

// Rows are cleared before the records they address are deleted. Emptying the pointer lists as well
// makes a second call harmless.
void VelaroExportAccess::FreeLists() {
    w.m_treePic->clear();
    for (_sd_dat_info* p : w.m_listPic) delete p;
    w.m_listPic.clear();
    w.m_treeSnapFace->clear();
    for (FaceMatchKey* key : w.m_listSnapFace) delete key;
    w.m_listSnapFace.clear();
}

void VelaroExportAccess::ClearRecords() {
    w.m_treeVideo->clear();
    // The swap gives the storage back, where clear() would keep it. The current-record pointer
    // leads into this vector and so is reset too.
    std::vector<RecordLogEntry>().swap(w.m_vecRecordV4);
    w.m_pCurRecV4 = nullptr;
    w.m_nVideoItemCount = 0;
}

void VelaroExportAccess::ListMissingPictures(int n) {
    // This empties the face list as well, not just the pictures.
    FreeLists();
    for (int i = 0; i < n; ++i) {
        auto* pic = new _sd_dat_info;
        pic->eventType = 3;
        pic->payloadLength = -1;
        // Times count 100 ns steps, so 10000000 is one second: i = 0 gives 00:00:01 and i = 2
        // gives 00:00:03, a different time for each record.
        pic->pictureTime = 116444736000000000ull + uint64_t(i + 1) * 10000000;  // 1970: none such on the card
        w.m_listPic.push_back(pic);
        addRow(w.m_treePic, pic);
    }
    numberRows(w.m_treePic);
}

bool VelaroExportAccess::WaitIdle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (w.m_bExportRunning && std::chrono::steady_clock::now() < deadline) QTest::qWait(10);
    QTest::qWait(50);
    // The flag is read again after the last events have run, so the result is false on a timeout
    // and also if one of them started another download.
    return !w.m_bExportRunning;
}

std::vector<int> VelaroExportAccess::ExportWithProgress(const RecordLogEntry& record, const QString& folder) {
    std::vector<int> values;
    // The window's own manager pointer is used for the export and is null afterwards, so no
    // download may be running during this call.
    w.m_pRecordManager = new CRecordManager;
    w.m_pRecordManager->Initial(folder.toStdWString().c_str(), L"", 25, 1);
    w.m_pRecordManager->StartRecord();
    w.BeginExportFormat();
    w.ExportRecordV4(record, [&values](int v) { values.push_back(v); });
    w.m_pRecordManager->CloseFile();
    delete w.m_pRecordManager;
    w.m_pRecordManager = nullptr;
    return values;
}

QString VelaroExportAccess::PicFileName(int tab, int row, const _sd_dat_info& pic, const FaceMatchKey& face,
                                        const VehicleLogEntry& vehicle) {
    VelaroMain::PicSaveItem item;
    // All three records are copied whatever the tab is, and the name is made without a window or a
    // list.
    item.tab = tab;
    item.row = row;
    item.pic = pic;
    item.face = face;
    item.vehicle = vehicle;
    return VelaroMain::PicFileName(item);
}

namespace downloadtest {

QString Text(const char* key) {
    const QString text = kyr::LanguageManager::instance().text(key);
    // Getting the key itself back is taken to mean that no text was found.
    if (text != QLatin1String(key)) return text;
    // No language loaded in this process (the window ran in children): the
    // English file the tests' windows load.
    QSettings file(QStringLiteral(VELARO_SOURCE_DIR "/player/language/English (United States).ini"), QSettings::IniFormat);
    // Qt 5 reads INI files as Latin-1 unless told otherwise, so the codec must be set before the
    // first value is read.
    file.setIniCodec("UTF-8");
    return file.value(QStringLiteral("text/") + QLatin1String(key), text).toString();
}

BoxScript::BoxScript() {
    velaro::SetBoxHook([this](const velaro::BoxRequest& box) {
        std::lock_guard<std::mutex> lock(m_lock);
        // The box is recorded before an answer is looked up, so it counts even when the script has
        // run out.
        m_shown.push_back({int(box.icon), box.title, box.text, int(box.standardButtons.size())});
        if (m_answers.empty()) return 0;
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
}

BoxScript::~BoxScript() {
    // This hook holds no pointer to the script, so a box shown later gets 0 and is not recorded.
    velaro::SetBoxHook([](const velaro::BoxRequest&) { return 0; });
}

void BoxScript::Answer(std::vector<int> answers) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Replaces answers left from an earlier call. After {1, 0} the first box gets 1, the second 0,
    // and later ones 0 as well.
    m_answers.assign(answers.begin(), answers.end());
}

std::vector<ShownBox> BoxScript::Shown() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shown;
}

int BoxScript::Count(const char* key) const {
    const QString text = Text(key);
    int n = 0;
    // Adds 0 or 1 per box, however often the text occurs in it. Shown() returns a copy, so the
    // lock is not held during the search.
    for (const ShownBox& b : Shown()) n += b.text.contains(text);
    return n;
}

DialogDriver::DialogDriver(const QString& folder, bool cancel) : m_folder(folder), m_cancel(cancel) {
    // The timer also fires inside a modal dialog's own event loop, which is how the driver acts
    // while the test's call is blocked there.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(10);
}

DialogDriver::~DialogDriver() { m_timer.stop(); }

void DialogDriver::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        m_rawBoxes << box->text();
        box->done(0);
        return;
    }
    const QString kind = QString::fromLatin1(modal->metaObject()->className());
    // Any other modal dialog is left open, so a test that causes one has to close it itself.
    if (kind != "CDownloadVideoDlg" && kind != "CDownloadPicDlg") return;
    // Polls go on while an answered dialog is still open, and this keeps it from being answered
    // twice. The QPointer turns null when the dialog is destroyed, so a new one at the same
    // address is not mistaken for it.
    if (m_answered == modal) {
        // Still open after OK and an error box: it refused the folder. The
        // user gives up.
        if (m_rawBoxes.size() > m_boxesAtAnswer) QMetaObject::invokeMethod(modal, "slot_reject", Qt::QueuedConnection);
        return;
    }
    m_answered = modal;
    // With two boxes recorded here, a refused folder's error box makes three, and the next poll
    // that finds the dialog still open cancels it.
    m_boxesAtAnswer = m_rawBoxes.size();
    ++m_dialogs;
    if (m_cancel) {
        QMetaObject::invokeMethod(modal, "slot_reject", Qt::QueuedConnection);
        return;
    }
    if (auto* edit = modal->findChild<KYRLineEdit*>()) edit->setText(m_folder);
    // Queued so that Poll returns before the slot runs: a box the slot opens needs further polls
    // to close it.
    QMetaObject::invokeMethod(modal, "slot_accept", Qt::QueuedConnection);
}

std::string Sha256(const std::string& path) {
    int status = -1;
    // The path is passed as its own argument, so quotes or spaces in it need no escaping. A file
    // that cannot be opened prints a bare newline, which the loop below strips.
    std::string out = testsupport::RunPython(
        {"-c", "import hashlib,sys\ntry: print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\nexcept OSError: print('')",
         path},
        &status);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> FileNames(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives the same empty list as one without entries.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    // readdir promises no order, so sorting is what lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace downloadtest
