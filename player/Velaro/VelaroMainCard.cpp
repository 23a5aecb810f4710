// Finding the card at start-up (the card used last, else the first
// removable drive, in letter order, that holds a recording-store card, else,
// when allowed, an older-layout card by its two marker files) and watching
// it: every 3000 ms the drive table is read afresh and the card checked; a
// card that is gone empties the window, and a card that comes (the same or
// another) is opened in place once the window has let go of the old one. An
// older-layout card that comes runs the restart script beside the program.
#include "player/Velaro/VelaroMain.h"

#include "common/env/drives.h"
#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "platform/drives/drivetable.h"
#include "platform/log/ILog.h"
#include "player/Common/sdcard/sdcard.h"
#include "player/Velaro/velarobox.h"
#include "platform/win/files.h"
#include "platform/win/shell.h"
#include "platform/win/volumes.h"

#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::string devicePath(char letter) {
    char path[8];
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    return path;
}

}  // namespace

bool VelaroMain::ProbeDriveAtStart(char letter, bool* found) {
    const std::string path = devicePath(letter);
    *found = m_pSdcard->CheckSdCardV1(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (*found) {
        m_pSdcard->Initial();
        m_pSdcard->Start();
        *found = m_pSdcard->OpenSdCard(path.c_str());
    }
    if (!*found) return true;  // the next drive
    m_bCardOpen = true;
    return false;
}

bool VelaroMain::ProbeDriveInWatch(char letter, bool* found) {
    const std::string path = devicePath(letter);
    auto stopping = [this] { return WatchStopping(); };
    if (!m_cardGate.LockShared(stopping)) return false;
    *found = m_pSdcard->CheckSdCardV1(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    m_cardGate.UnlockShared();
    if (!*found) return true;
    // The window lets go of the old card's rows before the store under them
    // is replaced.
    if (!MarkCardGone() || !m_cardGate.LockExclusive(stopping)) {
        *found = false;
        return false;
    }
    m_pSdcard->Quit();
    m_pSdcard->Initial();
    m_pSdcard->Start();
    *found = m_pSdcard->OpenSdCard(path.c_str());
    m_cardGate.UnlockExclusive();
    if (!*found) return true;
    KYR_LOG_INFO("card opened: %s", path.c_str());
    m_bCardOpen = true;
    m_nCardLayout = 2;
    StartPicDateThread();
    StartRecDateThread();
    return false;
}

bool VelaroMain::MarkCardGone() {
    // A generation of its own, so that the wait below ends with this post
    // run, after every card-gone call posted before it.
    m_bCardOpen = false;
    const unsigned generation = ++m_nCardGeneration;
    QueueSlot("slot_updateSDInfo_V4");
    // The old card's rows and results are gone from the window before its
    // store is closed under them.
    while (m_nCardGoneDone.load() != generation) {
        if (WatchStopping() || m_bExiting) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool VelaroMain::WatchStopping() {
    std::lock_guard<std::mutex> lock(m_watchLock);
    return m_bWatchStop;
}

void VelaroMain::StartCardWatch() {
    {
        std::lock_guard<std::mutex> lock(m_watchLock);
        m_bWatchStop = false;
    }
    m_hWatchThread = std::thread([this] { SdCardWatchProc(); });
}

void VelaroMain::StopCardWatch() {
    {
        std::lock_guard<std::mutex> lock(m_watchLock);
        m_bWatchStop = true;
    }
    m_hWatchStopEvent.notify_all();
    if (m_hWatchThread.joinable()) m_hWatchThread.join();
}

void VelaroMain::SdCardWatchProc() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_watchLock);
            if (m_hWatchStopEvent.wait_for(lock, std::chrono::milliseconds(3000), [this] { return m_bWatchStop; }))
                return;
        }
        bool found = false;
        if (m_bCardOpen) {
            // The card in use is still there when its drive holds a card with
            // the same data GUID; another card in that drive is a new card.
            const std::string path = m_pSdcard->CardPath();
            if (!m_cardGate.LockShared([this] { return WatchStopping(); })) return;
            GUID now{};
            found = m_pSdcard->CheckSdCardV1(path.c_str(), &now, nullptr, nullptr, nullptr, nullptr);
            const GUID open = m_pSdcard->DataGuid();
            m_cardGate.UnlockShared();
            if (found && std::memcmp(&now, &open, sizeof now) != 0) found = false;
            if (!found) KYR_LOG_INFO("card gone: %s", path.c_str());
        }
        if (!found)
            kyr::enumDrives([this, &found](char letter) { return ProbeDriveInWatch(letter, &found); },
                            platform::drives::kDriveRemovable);
        if (!found && m_bCheckV3SDCard) {
            V3Markers markers;
            if (FindV3Card(&markers)) {
                PostV3Markers(markers);
                if (m_bV3Card) {
                    found = true;
                } else {
                    m_bV3Card = true;
                    KYR_LOG_INFO("older-layout card at %s: restart script", markers.root.toUtf8().constData());
                    RunRestartScript();
                    return;
                }
            } else if (m_bV3Card.exchange(false)) {
                PostClosureToGui([this] { ForgetV3Card(); });
            }
        }
        if (!found) {
            const bool wasOpen = m_bCardOpen.exchange(false);
            if (wasOpen) ++m_nCardGeneration;
            QueueSlot("slot_updateSDInfo_V4");
        }
        if (m_bExiting || WatchStopping()) return;
    }
}

void VelaroMain::slot_updateSDInfo_V4() {
    const unsigned generation = m_nCardGeneration.load();
    StopPlayback();
    RestoreCalendarFormat();
    // The replies of a gone card must not colour the calendar again at a
    // tab switch.
    ForgetDayLists();
    // Rows first, then what they point at.
    for (QTreeWidget* list : {m_treeVideo, m_treePic, m_treeSnapFace, m_treeSnapVehicle}) {
        list->clear();
        list->setEnabled(false);
    }
    m_pCurRecV4 = nullptr;
    m_vecRecordV4.clear();
    m_nRecCount = 0;
    FreePicList();
    FreeFaceList();
    m_pCurSnapVehicle = nullptr;
    m_listSnapVehicle.clear();
    m_nVideoItemCount = 0;
    m_nPicItemCount = 0;
    m_nCardGoneDone = generation;
}

bool VelaroMain::InitSdCard() {
    m_nCardLayout = 0;
    m_pSdcard = CSdcard::GetInstance();
    bool found = false;

    const std::string last = m_pSdcard->CardPath();
    found = m_pSdcard->CheckSdCardV1(last.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (found) {
        m_pSdcard->Initial();
        m_pSdcard->Start();
        found = m_pSdcard->OpenSdCard(last.c_str());
    }
    if (found) {
        m_bCardOpen = true;
    } else {
        kyr::enumDrives([this, &found](char letter) { return ProbeDriveAtStart(letter, &found); },
                        platform::drives::kDriveRemovable);
    }

    if (!found && m_bCheckV3SDCard) {
        V3Markers markers;
        if (FindV3Card(&markers)) {
            TakeV3Markers(markers);
            LoadV3Lists();
            m_bV3Card = true;
            m_bCardOpen = true;
            KYR_LOG_INFO("older-layout card at %s", markers.root.toUtf8().constData());
            StartCardWatch();
            return true;
        }
    }

    if (!found) {
        velaro::BoxRequest box;
        box.icon = QMessageBox::Information;
        box.title = kyr::LanguageManager::instance().text("IDCS_TITLE");
        box.text = kyr::LanguageManager::instance().text("IDCS_NOSDCARD");
        box.buttons << kyr::LanguageManager::instance().text("IDCS_OK");
        box.defaultButton = 0;
        box.escapeButton = -1;
        velaro::ShowBox(box);
        return false;
    }
    KYR_LOG_INFO("card opened: %s", m_pSdcard->CardPath().c_str());
    m_nCardLayout = 2;
    StartCardWatch();
    StartPicDateThread();
    StartRecDateThread();
    StartFaceDateThread();
    StartVehicleDateThread();
    return true;
}

// --- Older-layout cards -------------------------------------------------------

QStringList VelaroMain::GetRemovableDrives() {
    QStringList roots;
    const DWORD present = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(present & (1u << i))) continue;
        const char root[4] = {static_cast<char>('A' + i), ':', '\\', 0};
        if (GetDriveTypeA(root) == platform::drives::kDriveRemovable) roots << QString::fromLatin1(root);
    }
    return roots;
}

bool VelaroMain::ReadTimeFile(const QString& root, const char* name, uint32_t* value) {
    // A FAT card's names may read back in upper case: the card's own lookup.
    return v3card::ReadMarkerFile(root.toUtf8().toStdString(), name, value);
}

bool VelaroMain::FindV3Card(V3Markers* out) {
    for (const QString& root : GetRemovableDrives()) {
        V3Markers m;
        m.root = root;
        // Both are always read, also when the first is missing.
        const bool record = ReadTimeFile(root, "RecTime", &m.recTime);
        const bool picture = ReadTimeFile(root, "PicTime", &m.picTime);
        if (record && picture) {
            *out = m;
            return true;
        }
    }
    return false;
}

void VelaroMain::TakeV3Markers(const V3Markers& markers) {
    m_strV3Root = markers.root;
    m_dwRecTime = markers.recTime;
    m_dwPicTime = markers.picTime;
}

void VelaroMain::PostV3Markers(const V3Markers& markers) {
    PostClosureToGui([this, markers] { TakeV3Markers(markers); });
}

void VelaroMain::ForgetV3Card() {
    RestoreCalendarFormat();
    m_treeVideo->clear();
    m_treePic->clear();
    // The selection points into the list about to be freed.
    m_pCurRecV3 = nullptr;
    FreeV3Lists();
    FreePicList();
}

void VelaroMain::RunRestartScript() {
    char path[260] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, n < sizeof path ? n : 0);
    const size_t cut = folder.find_last_of('/');
    folder = cut == std::string::npos ? std::string(".") : folder.substr(0, cut);
    const intptr_t result = ShellExecuteA(nullptr, "open", "restart.sh", nullptr, folder.c_str(), 0);
    KYR_LOG_INFO("restart.sh in %s: %d", folder.c_str(), static_cast<int>(result));
}
