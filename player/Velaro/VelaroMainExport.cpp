// Exports of recordings into AVI files: the selected recording or every
// listed one, into "video" under the chosen download folder. The slot runs
// on the GUI thread: it asks for the folder, refuses a folder on the card,
// copies what the worker needs (records, row numbers, folder), prepares the
// AVI writer and starts the worker; the worker reads each recording, hands
// its frames to the writer and reports progress to the strip. Also here:
// the strip's slots, the overwrite questions and the way a worker waits for
// their answer, shared with the picture save.
//
// A worker holds the card gate (shared) over each recording it reads, so the
// card watch never re-opens the store under a playback task. It ends on
// m_bExiting wherever it waits, so a closing window joins it promptly.
#include "player/Velaro/VelaroMain.h"

#include "common/dispatch/threaddispatcher.h"
#include "common/env/inifile.h"
#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "common/text/calendarfields.h"
#include "player/ControlFile/recordmanager.h"
#include "player/Velaro/downloadfiles.h"
#include "player/Velaro/velarobox.h"
#include "player/Velaro/downloaddialogs.h"
#include "player/widgets/downloadprocessdlg.h"
#include "player/widgets/kyrcontrols.h"

#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

QString text(const char* key) { return kyr::LanguageManager::instance().text(key); }

// The answers to "replace the existing file?", one set for the window, and
// the worker of an "all" operation that waits for one.
std::mutex g_answerLock;
std::condition_variable g_answerGiven;
bool g_bOverwrite = false;
bool g_bOverwriteAll = false;
bool g_bSkipAll = false;
bool g_bAnswered = false;  // the question slot stored an answer for the pending question
std::thread::id g_hDownloadAllVideoThread;
std::thread::id g_hDownloadAllPicThread;

constexpr std::chrono::milliseconds kAnswerPoll(50);

int showBox(QMessageBox::Icon icon, QWidget* parent, const char* titleKey, const QString& message,
            QList<QMessageBox::StandardButton> buttons = {}) {
    velaro::BoxRequest box;
    box.icon = icon;
    box.parent = parent;
    box.title = text(titleKey);
    box.text = message;
    box.standardButtons = buttons.isEmpty() ? QList<QMessageBox::StandardButton>{QMessageBox::Ok} : buttons;
    return velaro::ShowBox(box);
}

}  // namespace

void VelaroMain::ConnectExportSlots() {
    connect(m_btnDownloadOne, &QPushButton::clicked, this, &VelaroMain::slot_downloadOne);
    connect(m_btnDownloadAll, &QPushButton::clicked, this, &VelaroMain::slot_downloadAll);
}

bool VelaroMain::ExportFolderRefused(const QString& folder) const {
    const std::string card = m_pSdcard ? m_pSdcard->CardPath()
                                       : kyr::IniFile::userIni().getString("LastSDCardPath", "", "CONFIG");
    return FolderRefusedForWriting(folder, card, m_strV3Root);
}

QString VelaroMain::VideoBaseName(int row, uint32_t eventType, int64_t startSeconds) {
    std::tm t{};
    kyr::localFields(startSeconds, &t);
    return QString::asprintf("%d.", row) + FileNameWord(GetRecEventTypeText(eventType, false)) +
           QString::asprintf(".%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                             t.tm_min, t.tm_sec);
}

bool VelaroMain::AskVideoRequest(bool all, VideoExportItem* selected, QString* folder) {
    const bool v3 = m_nCardLayout == 1;
    // A V3 selection of a card that went meanwhile (while the list's menu
    // was open) is gone with it.
    if (v3) {
        m_pCurRecV3 = ListedRecordV3(m_pCurRecV3);
        if (!all && !m_pCurRecV3) return false;
    }
    // The selection is copied now: the card-gone slot may run while the
    // dialog is open and free what it points at.
    const bool hasRecord = v3 ? m_pCurRecV3 != nullptr : m_pCurRecV4 != nullptr;
    if (v3 && m_pCurRecV3) selected->recV3 = *m_pCurRecV3;
    if (!v3 && m_pCurRecV4) selected->recV4 = *m_pCurRecV4;
    _download_video_info info{};
    if (!RunVideoDownloadDialog(this, !v3 && hasRecord ? &selected->recV4 : nullptr,
                                v3 && hasRecord ? &selected->recV3 : nullptr, all,
                                [this](const QString& f) { return ExportFolderRefused(f); }, &info))
        return false;
    // As the stop button does: a playback stopped without it would leave
    // the buttons of a running one.
    slot_btnStop();
    m_llExportStart = info.startTime;
    m_llExportEnd = info.endTime;
    // The request's folder: the saved setting may not say the same (an
    // overlay wins over it, and saving it may have failed).
    *folder = QString::fromUtf8(info.path);
    if (ExportFolderRefused(*folder)) {
        showBox(QMessageBox::Critical, nullptr, "IDCS_ERROR", text("IDCS_PATH_ERROR"));
        return false;
    }
    return true;
}

CRecordManager* VelaroMain::PrepareWriter(const QString& folder, const QString& baseName) {
    std::unique_ptr<CRecordManager> writer(new CRecordManager);
    writer->Initial(folder.toStdWString().c_str(), L"", 25, 1);
    if (!baseName.isEmpty()) writer->SetFileName(baseName.toStdWString());
    writer->StartRecord();
    if (!writer->CheckDiskSpace()) {
        showBox(QMessageBox::Critical, nullptr, "IDCS_ERROR", text("IDCS_DISK_FULL"));
        return nullptr;
    }
    return writer.release();
}

void VelaroMain::slot_downloadVideo(bool) {
    if (m_bExportRunning) return;
    VideoExportJob job;
    job.v3 = m_nCardLayout == 1;
    VideoExportItem item;
    item.row = m_treeVideo->indexOfTopLevelItem(m_treeVideo->currentItem()) + 1;
    if (!AskVideoRequest(false, &item, &job.folder)) return;
    // The whole recording: the dialog's times are its own.
    const int64_t startSeconds = job.v3 ? static_cast<int64_t>(item.recV3.ullStartTime / 1000000)
                                        : static_cast<int64_t>(item.recV4.dwStartTime);
    const uint32_t eventType = job.v3 ? item.recV3.dwEventType : item.recV4.dwRecordType;
    const QString base = VideoBaseName(item.row, eventType, startSeconds);
    const QString path = job.folder + QStringLiteral("/video/") + base + QStringLiteral(".avi");
    const bool exists = QFileInfo::exists(path);
    if (exists) {
        KYR_LOG_ERROR("%s is exists", path.toUtf8().constData());
        const int answer = showBox(QMessageBox::Warning, this, "IDCS_TIPS",
                                   text("IDCS_REC") + "(" + base + ".avi)" + text("IDCS_REPEAT"),
                                   {QMessageBox::Yes, QMessageBox::No});
        if (answer != 0) return;
    }
    CRecordManager* writer = PrepareWriter(job.folder, base);
    if (!writer) return;
    if (exists && !QFile::remove(path)) KYR_LOG_ERROR("cannot remove %s", path.toUtf8().constData());
    job.items.push_back(item);
    m_videoJob = job;
    m_pRecordManager = writer;
    m_bExportRunning = true;
    StartWorker([this] { DownloadVideoProc(this); });
}

void VelaroMain::slot_downloadAllVideo(bool) {
    if (m_bExportRunning) return;
    VideoExportJob job;
    job.v3 = m_nCardLayout == 1;
    if (job.v3 ? m_nVideoItemCount == 0 : m_vecRecordV4.empty()) return;
    VideoExportItem selected;
    if (!AskVideoRequest(true, &selected, &job.folder)) return;

    // What the worker exports, copied while the lists are the GUI's.
    if (job.v3) {
        for (int j = 0; j < m_treeVideo->topLevelItemCount(); ++j) {
            const auto* record = static_cast<const MY_EVENT_FILE_INFO_EX*>(RowRecord(m_treeVideo->topLevelItem(j)));
            if (!record) continue;
            VideoExportItem item;
            item.row = j + 1;
            item.recV3 = *record;
            job.items.push_back(item);
        }
    } else {
        // The list shows the records latest first: the i-th of n is row n - i.
        const int n = static_cast<int>(m_vecRecordV4.size());
        for (int i = 0; i < n; ++i) {
            VideoExportItem item;
            item.row = n - i;
            item.recV4 = m_vecRecordV4[static_cast<size_t>(i)];
            job.items.push_back(item);
        }
    }
    if (job.items.empty()) return;
    CRecordManager* writer = PrepareWriter(job.folder, QString());
    if (!writer) return;
    m_videoJob = job;
    m_pRecordManager = writer;
    m_bExportRunning = true;
    StartWorker([this] { DownloadAllVideoProc(this); });
}

void VelaroMain::ReportProgressValue(int value) { QueueSlot("slot_progressValue", value); }

void VelaroMain::SetProgressTextOnGui(const QString& message) {
    DownloadProcessDlg* strip = m_dlgProgress;
    kyr::ThreadDispatcher::instance().invoke(0, [strip, message] { strip->setText(message); });
}

bool VelaroMain::ExportRecordV4(const RecordLogEntry& record, const ProgressCallback& progress) {
    if (!m_cardGate.LockShared([this] { return m_bExiting.load(); })) return true;
    // The record's channel goes with the playback task (export thread only;
    // one export runs at a time).
    m_exportChannel = record.ChannelGUID;
    const bool written = DownloadVideoSpan(0, 0, record.dwStartTime, record.dwEndTime, progress);
    m_cardGate.UnlockShared();
    return written;
}

void VelaroMain::BeginExportFormat() {
    m_bExportStopped = false;
    m_nExportVideoCodec = 0;
    m_nExportWidth = 0;
    m_nExportHeight = 0;
    m_nExportVoiceType = 1;
}

int VelaroMain::DownloadVideoProc(void* window) {
    static_cast<VelaroMain*>(window)->DownloadVideoRun();
    return 0;
}

int VelaroMain::DownloadAllVideoProc(void* window) {
    static_cast<VelaroMain*>(window)->DownloadAllVideoRun();
    return 0;
}

void VelaroMain::DownloadVideoRun() {
    const VideoExportJob& job = m_videoJob;
    QueueSlot("slot_progressStatus", 1);
    BeginExportFormat();
    const ProgressCallback progress = [this](int value) { ReportProgressValue(value); };
    const VideoExportItem& item = job.items.front();
    if (job.v3)
        DownloadVideoSpan(item.recV3.wStartFileNo, item.recV3.wEndFileNo, static_cast<int64_t>(item.recV3.ullStartTime),
                          static_cast<int64_t>(item.recV3.ullEndTime), progress);
    else
        ExportRecordV4(item.recV4, progress);
    if (!m_pRecordManager->CloseFile()) m_bExportStopped = true;
    if (m_bExportStopped) KYR_LOG_ERROR("the export into %s failed", job.folder.toUtf8().constData());
    FinishWorker(m_bExportStopped);
}

void VelaroMain::DownloadAllVideoRun() {
    const VideoExportJob& job = m_videoJob;
    RegisterAllWorker(true);
    QueueSlot("slot_progressStatus", 1);
    BeginExportFormat();
    const ProgressCallback progress = [this](int value) { ReportProgressValue(value); };
    const int n = static_cast<int>(job.items.size());
    for (int i = 0; i < n && !m_bExiting; ++i) {
        const VideoExportItem& item = job.items[static_cast<size_t>(i)];
        SetProgressTextOnGui(text("IDS_DOWNLOADING_VIDEO_LIST").arg(i + 1).arg(n));
        QString base;
        if (job.v3) {
            // Older-layout files of the same name are replaced unasked.
            base = VideoBaseName(item.row, item.recV3.dwEventType, static_cast<int64_t>(item.recV3.ullStartTime / 1000000));
            m_pRecordManager->SetFileName(base.toStdWString());
            m_llExportStart = item.recV3.ullStartTime;
            m_llExportEnd = item.recV3.ullEndTime;
            DownloadVideoSpan(item.recV3.wStartFileNo, item.recV3.wEndFileNo, static_cast<int64_t>(item.recV3.ullStartTime),
                              static_cast<int64_t>(item.recV3.ullEndTime), progress);
        } else {
            base = VideoBaseName(item.row, item.recV4.dwRecordType, item.recV4.dwStartTime);
            m_pRecordManager->SetFileName(base.toStdWString());
            const QString path = job.folder + QStringLiteral("/video/") + base + QStringLiteral(".avi");
            KYR_LOG_INFO("iCount = %d, %s", i + 1, path.toUtf8().constData());
            if (QFileInfo::exists(path)) {
                KYR_LOG_ERROR("%s is exists", path.toUtf8().constData());
                if (!OverwriteDecision(path, base, "slot_VideoMessageBox")) continue;
            }
            ExportRecordV4(item.recV4, progress);
        }
        if (!m_pRecordManager->CloseFile()) m_bExportStopped = true;
        if (m_bExportStopped) {
            KYR_LOG_ERROR("the export stopped at %s", base.toUtf8().constData());
            break;
        }
    }
    FinishWorker(m_bExportStopped);
}

bool VelaroMain::DownloadVideoSpan(int firstFile, int lastFile, int64_t start, int64_t end,
                                   const ProgressCallback& progress) {
    int64_t current = start;
    for (int n = firstFile; n <= lastFile && !m_bExiting && !m_bExportStopped; ++n) {
        const int64_t r = m_nCardLayout == 1 ? DownloadRecFileV3(n, lastFile, current, end, progress)
                                             : DownloadRecV4(n, lastFile, current, end, progress);
        if (r == -1 || r == end) break;
        current = r;
    }
    return !m_bExportStopped;
}

int64_t VelaroMain::DownloadRecV4(int, int, int64_t start, int64_t end, const ProgressCallback& progress) {
    int task = 0;
    if (!m_pSdcard->CreatePlayback(&task, static_cast<uint32_t>(start), static_cast<uint32_t>(end), m_exportChannel))
        return -1;
    // The expected frames at 30 a second. Every frame counts, sound too, so
    // the value passes 100; a span of no whole second reports 100.
    const uint64_t total = static_cast<uint64_t>(end - start) * 30;
    uint64_t frames = 0;
    uint64_t last = 0;
    m_llLastFrameTime = 0;
    PlaybackFrame frame{};
    while (!m_bExiting && m_pSdcard->GetPlaybackFrame(task, &frame) == 0) {
        ++frames;
        if (WriteEncodeData(frame) == RECORD_INPUT_STOPPED) {
            m_bExportStopped = true;
            break;
        }
        const uint64_t percent = total ? frames * 100 / total : 100;
        if (percent != last) {
            last = percent;
            if (progress) progress(static_cast<int>(percent));
        }
    }
    m_pSdcard->DestroyTask(task);
    return -1;
}

void VelaroMain::RegisterAllWorker(bool video) {
    std::lock_guard<std::mutex> lock(g_answerLock);
    (video ? g_hDownloadAllVideoThread : g_hDownloadAllPicThread) = std::this_thread::get_id();
}

void VelaroMain::FinishWorker(bool failed) {
    QueueSlot("slot_progressStatus", 2);
    // After the strip has gone: the box goes through the same queue.
    if (failed)
        kyr::ThreadDispatcher::instance().invoke(
            0, [] { showBox(QMessageBox::Critical, nullptr, "IDCS_ERROR", text("IDCS_DISK_FULL")); });
    delete m_pRecordManager;
    m_pRecordManager = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        g_bOverwriteAll = false;
        g_bSkipAll = false;
        g_bAnswered = false;
        if (g_hDownloadAllVideoThread == std::this_thread::get_id()) g_hDownloadAllVideoThread = std::thread::id();
        if (g_hDownloadAllPicThread == std::this_thread::get_id()) g_hDownloadAllPicThread = std::thread::id();
    }
    m_bExportRunning = false;
}

bool VelaroMain::OverwriteDecision(const QString& path, const QString& name, const char* questionSlot) {
    std::unique_lock<std::mutex> lock(g_answerLock);
    bool write = false;
    if (g_bSkipAll) {
        write = false;
    } else if (g_bOverwriteAll) {
        write = true;
    } else {
        g_bAnswered = false;
        lock.unlock();
        QueueSlot(questionSlot, name);
        lock.lock();
        while (!g_bAnswered) {
            // A closing window does not answer: the item is skipped.
            if (m_bExiting) return false;
            g_answerGiven.wait_for(lock, kAnswerPoll);
        }
        g_bAnswered = false;
        if (g_bOverwrite) {
            g_bOverwrite = false;
            write = true;
        } else {
            write = g_bOverwriteAll;
        }
    }
    lock.unlock();
    if (write && !QFile::remove(path)) KYR_LOG_ERROR("cannot remove %s", path.toUtf8().constData());
    return write;
}

void VelaroMain::AskOverwrite(const char* kindKey, const QString& name) {
    const int answer =
        showBox(QMessageBox::Warning, this, "IDCS_TIPS", text(kindKey) + "(" + name + ")" + text("IDCS_REPEAT"),
                {QMessageBox::Yes, QMessageBox::No, QMessageBox::YesToAll, QMessageBox::NoToAll});
    {
        std::lock_guard<std::mutex> lock(g_answerLock);
        switch (answer) {
        case 1: g_bOverwrite = false; break;
        case 2: g_bOverwriteAll = true; break;
        case 3: g_bSkipAll = true; break;
        default: g_bOverwrite = true; break;  // Yes, or the box closed otherwise
        }
        g_bAnswered = true;
    }
    g_answerGiven.notify_all();
}

void VelaroMain::slot_VideoMessageBox(QString strRecName) { AskOverwrite("IDCS_REC", strRecName); }

void VelaroMain::slot_MessageBox(QString strPicName) { AskOverwrite("IDCS_PIC", strPicName); }

void VelaroMain::slot_progressStatus(int status) {
    if (status == 1) {
        m_dlgProgress->setValue(0);
        m_dlgProgress->setText(text("IDS_DOWNLOADING"));
        m_dlgProgress->setModal(true);
        m_dlgProgress->show();
    } else if (status == 2) {
        m_dlgProgress->setValue(100);
        // Hidden while still modal, then made non-modal: Qt lets go of a
        // modal window only when it is hidden as one. Made non-modal first,
        // it would stay counted as the application's modal window, and
        // every click and close request to the main window would be
        // dropped from then on.
        m_dlgProgress->hide();
        m_dlgProgress->setModal(false);
        if (m_nCalendarKind == 0) m_sliderVideo->setValue(0);
    }
}

void VelaroMain::slot_progressValue(int iValue) { m_dlgProgress->setValue(iValue); }
