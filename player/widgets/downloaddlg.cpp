/*
 * Lets the user choose the folder for downloads, in a picture and a video dialog that share the
 * folder row and the checks. The folder comes from the user's ini file or a default, may be edited
 * or browsed, and goes back to the ini file when OK accepts it, so the next dialog starts with it.
 * The video dialog also holds a copy of one record, in either of two layouts. That record has to
 * be set before GetDownloadInfo can combine it with the path into a request.
 */
#include "player/widgets/downloaddlg.h"

#include "common/env/inifile.h"
#include "common/qt/languagemanager.h"
#include "common/text/calendarfields.h"
#include "common/text/copysubstring.h"
#include "platform/win/system.h"
#include "player/widgets/kyrcontrols.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStringList>
#include <QTime>
#include <QTimeEdit>

#include <cstring>

namespace {

const char kSection[] = "CONFIG";
const char kDownloadDirectory[] = "DownloadDirectory";

QString text(const char* key) { return kyr::LanguageManager::instance().text(key); }

void showError(const char* messageKey) {
    QMessageBox::critical(nullptr, text("IDCS_ERROR"), text(messageKey), QMessageBox::Ok);
}

// The checks both dialogs run before they accept a folder. The folder is made
// when missing (its last level only); on success it is saved as the download
// folder. False, after telling the user why, when it cannot be used.
bool takeFolder(const QString& folder, int maxBytes, const DownloadFolderCheck& refused) {
    if (folder.isEmpty()) {
        showError("IDCS_PATH_EMPTY");
        return false;
    }
    // The limit counts UTF-8 bytes, not characters: 100 Chinese characters of three bytes each
    // count as 300. A limit of 0 switches the check off, and a folder of exactly maxBytes still
    // passes.
    const QByteArray utf8 = folder.toUtf8();
    // A folder cut to fit the request would name another folder.
    if (maxBytes > 0 && utf8.size() > maxBytes) {
        showError("IDCS_PATH_ERROR");
        return false;
    }
    if (refused && refused(folder)) {
        showError("IDCS_PATH_ERROR");
        return false;
    }
    // Creation comes after the other checks, so a refused folder leaves nothing on the disk. mkdir
    // fails when the parent is missing: "D:/a/b" needs "D:/a" to exist.
    if (!QDir(folder).exists() && !QDir().mkdir(folder)) {
        showError("IDCS_PATH_ERROR");
        return false;
    }
    // Stored as UTF-8, which is how GetDownloadDirectory decodes it.
    kyr::IniFile::userIni().setString(kDownloadDirectory, utf8.constData(), kSection);
    return true;
}

void browseFolder(QWidget* dialog, KYRLineEdit* edit) {
    const QString chosen = QFileDialog::getExistingDirectory(
        dialog, QString(), edit->text(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled folder dialog returns an empty text, and the edit then keeps what it had.
    if (!chosen.isEmpty()) edit->setText(chosen);
}

// The dialog's own window, without the help button in its title bar.
void prepareWindow(QDialog* dialog, int width, int height) {
    // Changing the flags hides a window that is already visible, so this belongs in the
    // constructors, before the dialog is shown.
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog->resize(width, height);
}

// The folder row of both dialogs, filled with the download folder.
void makeFolderRow(QDialog* dialog, KYRLabel*& label, KYRLineEdit*& edit, KYRButton*& browse) {
    // The pointers are passed by reference, so this fills the calling dialog's own members; the
    // dialog, as parent, owns the widgets.
    label = new KYRLabel(text("IDCS_PATH"), dialog);
    edit = new KYRLineEdit(dialog);
    edit->setText(GetDownloadDirectory());
    browse = new KYRButton(text("IDCS_DEVICE_BROWSER"), dialog);
}

void makeAnswerButtons(QDialog* dialog, KYRButton*& ok, KYRButton*& cancel) {
    ok = new KYRButton(text("IDCS_OK"), dialog);
    cancel = new KYRButton(text("IDCS_CANCEL"), dialog);
}

QTime clockOf(uint32_t seconds) {
    // The remainders keep each value in the range QTime accepts and drop whole days: 90061 seconds
    // gives 01:01:01. No time zone is applied.
    return QTime(int(seconds / 3600 % 24), int(seconds / 60 % 60), int(seconds % 60));
}

// The local wall-clock time of a microsecond time, through the file-time
// conversion the older layout's times were shown with; a null time when the
// zone cannot convert it.
QTime localClockOf(uint64_t microseconds) {
    // File times count in steps of 100 nanoseconds, ten to a microsecond: one second, 1000000
    // here, becomes 10000000 ticks before the epoch offset is added. FILETIME wants the low and
    // high 32 bits separately.
    const uint64_t ticks = microseconds * 10 + kyr::kFileTimeEpochDiff;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FILETIME local;
    SYSTEMTIME fields;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields)) return QTime();
    return QTime(fields.wHour, fields.wMinute, fields.wSecond, fields.wMilliseconds);
}

}  // namespace

QString GetDownloadDirectory() {
    QString folder =
        QString::fromUtf8(kyr::IniFile::userIni().getString(kDownloadDirectory, "", kSection).c_str());
    if (folder.isEmpty()) {
        QDir documents(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
        // This only names a folder called after the application inside the documents folder. It is
        // neither created nor saved until a dialog accepts it.
        folder = documents.absoluteFilePath(QCoreApplication::applicationName());
    }
    return folder;
}

// The arguments are not passed on: the dialog is a top-level window without a Qt parent, so no
// parent deletes it and its lifetime is the caller's concern.
CDownloadPicDlg::CDownloadPicDlg(QWidget*, Qt::WindowFlags) : QDialog(nullptr, Qt::WindowFlags()) {
    prepareWindow(this, 470, 125);
    makeFolderRow(this, m_labelPath, m_editPath, m_btnBrowse);
    makeAnswerButtons(this, m_btnOK, m_btnCancel);
    connect(m_btnOK, &QPushButton::clicked, this, &CDownloadPicDlg::slot_accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &CDownloadPicDlg::slot_reject);
    connect(m_btnBrowse, &QPushButton::clicked, this, &CDownloadPicDlg::slot_browser);
}

CDownloadPicDlg::~CDownloadPicDlg() = default;

QString CDownloadPicDlg::GetPath() const { return m_editPath->text(); }

void CDownloadPicDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    m_labelPath->setGeometry(15, 35, 45, 30);
    m_editPath->setGeometry(60, 35, 325, 30);
    m_btnBrowse->setGeometry(395, 35, 60, 30);
    // At the initial width of 470, OK spans 320 to 380 and Cancel 395 to 455, right below the
    // browse button. Only these two follow a resize.
    m_btnOK->setGeometry(w - 150, h - 45, 60, 30);
    m_btnCancel->setGeometry(w - 75, h - 45, 60, 30);
}

void CDownloadPicDlg::slot_accept() {
    // No byte limit here, since GetPath hands the folder out as a QString. When a check fails the
    // dialog stays open, so that the user can correct the folder.
    if (takeFolder(m_editPath->text(), 0, m_folderRefused)) accept();
}

void CDownloadPicDlg::slot_reject() { reject(); }

void CDownloadPicDlg::slot_browser() { browseFolder(this, m_editPath); }

CDownloadVideoDlg::CDownloadVideoDlg(QWidget*, Qt::WindowFlags) : QDialog(nullptr, Qt::WindowFlags()) {
    prepareWindow(this, 480, 150);
    makeFolderRow(this, m_labelPath, m_editPath, m_btnBrowse);
    m_labelStart = new KYRLabel(text("IDCS_START_TIME"), this);
    m_timeStart = new QTimeEdit(this);
    m_labelEnd = new KYRLabel(text("IDCS_END_TIME"), this);
    m_timeEnd = new QTimeEdit(this);
    for (QTimeEdit* edit : {m_timeStart, m_timeEnd}) {
        edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));  // what TimeTextDiff reads
        edit->setEnabled(false);
        edit->hide();
    }
    // This also hides the two labels. Making the row visible later does not enable the edits,
    // which stay disabled as far as this class goes.
    SetTimeVisible(false);
    makeAnswerButtons(this, m_btnOK, m_btnCancel);
    connect(m_btnOK, &QPushButton::clicked, this, &CDownloadVideoDlg::slot_accept);
    connect(m_btnCancel, &QPushButton::clicked, this, &CDownloadVideoDlg::slot_reject);
    connect(m_btnBrowse, &QPushButton::clicked, this, &CDownloadVideoDlg::slot_browser);
}

CDownloadVideoDlg::~CDownloadVideoDlg() = default;

QString CDownloadVideoDlg::GetPath() const { return m_editPath->text(); }

void CDownloadVideoDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    m_labelStart->setGeometry(25, 25, 75, 30);
    m_timeStart->setGeometry(100, 25, 100, 30);
    m_labelEnd->setGeometry(280, 25, 75, 30);
    m_timeEnd->setGeometry(355, 25, 100, 30);
    m_labelPath->setGeometry(25, 65, 45, 30);
    m_editPath->setGeometry(70, 65, 315, 30);
    m_btnBrowse->setGeometry(395, 65, 60, 30);
    m_btnOK->setGeometry(w - 170, h - 40, 60, 30);
    m_btnCancel->setGeometry(w - 85, h - 40, 60, 30);
}

// The record is copied, so the caller's pointer need not outlive the call; null forgets the
// record. The other layout's record is not cleared, and when both are set GetDownloadInfo uses
// this one.
void CDownloadVideoDlg::SetRecordInfoV4(const RecordLogEntry* entry) {
    if (!entry) {
        m_recordV4.reset();
        return;
    }
    m_recordV4 = *entry;
    m_timeStart->setTime(clockOf(entry->dwStartTime));
    // The text is read back from the edit, so both operands of the later TimeTextDiff have the
    // same format, and an untouched edit gives an offset of 0.
    m_strSpanStart = m_timeStart->text();
    m_timeEnd->setTime(clockOf(entry->dwEndTime));
    m_strSpanEnd = m_timeEnd->text();
}

void CDownloadVideoDlg::SetRecordInfoV3(const MY_EVENT_FILE_INFO_EX* record) {
    if (!record) {
        m_recordV3.reset();
        return;
    }
    m_recordV3 = *record;
    const QTime start = localClockOf(record->ullStartTime);
    // When the conversion failed the edit keeps its earlier time, and the span text below follows
    // whatever the edit shows.
    if (start.isValid()) m_timeStart->setTime(start);
    m_strSpanStart = m_timeStart->text();
    const QTime end = localClockOf(record->ullEndTime);
    if (end.isValid()) m_timeEnd->setTime(end);
    m_strSpanEnd = m_timeEnd->text();
}

bool CDownloadVideoDlg::SetTimeVisible(bool visible) {
    // The list type is spelled out because the labels and time edits are pointers to different
    // classes, from which no common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{m_labelStart, m_timeStart, m_labelEnd, m_timeEnd})
        w->setVisible(visible);
    return true;
}

bool CDownloadVideoDlg::GetDownloadInfo(_download_video_info* info) const {
    if (!info) return false;
    // Clearing comes before the record is looked at, so a call that returns false for want of a
    // record still leaves the structure zeroed.
    std::memset(info, 0, sizeof *info);
    if (m_recordV4) {
        // Changing the start time shifts the whole span. For a record from 36000 to 39600
        // (10:00:00 to 11:00:00) with the start edit at 10:05:00, the offset is 300, so the
        // request runs from 36300 to 39900 seconds, in microseconds. The end edit is not read.
        const int64_t offset = TimeTextDiff(m_strSpanStart, m_timeStart->text());
        // The record's own length: clock texts would give a recording over
        // midnight a negative length and a whole day none.
        const int64_t duration = int64_t(m_recordV4->dwEndTime) - int64_t(m_recordV4->dwStartTime);
        // Widened to 64 bits before the arithmetic, as seconds times 1000000 soon exceed 32 bits;
        // signed because the offset is negative when the start was moved earlier.
        const int64_t start = (int64_t(m_recordV4->dwStartTime) + offset) * 1000000;
        info->startTime = static_cast<uint64_t>(start);
        info->endTime = static_cast<uint64_t>(start + duration * 1000000);
        info->eventType = static_cast<int32_t>(m_recordV4->dwRecordType);
    } else if (m_recordV3) {
        // These times are in microseconds already and pass through unchanged; the time edits have
        // no influence on this layout.
        info->startTime = m_recordV3->ullStartTime;
        info->endTime = m_recordV3->ullEndTime;
        info->eventType = static_cast<int32_t>(m_recordV3->dwEventType);
    } else {
        return false;
    }
    const QByteArray path = m_editPath->text().toUtf8();
    // The copy stops at the same kMaxPathBytes that slot_accept checks, so a folder accepted there
    // is not shortened here.
    kyr::copySubString(info->path, int(sizeof info->path), path.constData(), 0, kMaxPathBytes);
    return true;
}

// Seconds from one clock text to another, within one day: "10:00:00" to "10:05:30" gives 330,
// while "23:59:00" to "00:01:00" gives 60 - 86340 = -86280. Missing parts count as 0, so "1:30" is
// 5400.
int CDownloadVideoDlg::TimeTextDiff(const QString& from, const QString& to) {
    auto fields = [](const QString& clock) {
        const QStringList parts = clock.split(QLatin1Char(':'));
        int64_t hms[3] = {0, 0, 0};
        for (int i = 0; i < 3 && i < parts.size(); ++i) hms[i] = parts[i].toInt();  // 0 when not a number
        return hms[0] * 3600 + hms[1] * 60 + hms[2];
    };
    return static_cast<int>(fields(to) - fields(from));
}

void CDownloadVideoDlg::slot_accept() {
    // Unlike the picture dialog this one passes a byte limit, because the path ends up in the
    // fixed-size field of the request.
    if (takeFolder(m_editPath->text(), kMaxPathBytes, m_folderRefused)) accept();
}

void CDownloadVideoDlg::slot_reject() { reject(); }

void CDownloadVideoDlg::slot_browser() { browseFolder(this, m_editPath); }
