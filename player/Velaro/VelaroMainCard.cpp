// Finding the card at start-up (the card used last, else the first
// removable drive, in letter order, that holds a recording-store card) and
// watching it: every 3000 ms the drive table is read afresh and the card
// checked; a card that is gone empties the window, and a card that comes
// (the same or another) is opened in place.
#include "player/Velaro/VelaroMain.h"

#include "common/env/drives.h"
#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "platform/drives/drivetable.h"
#include "platform/log/ILog.h"
#include "player/Common/sdcard/sdcard.h"
#include "player/Velaro/velarobox.h"

#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstring>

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
    QueueSlot("slot_updateSDInfo_V4");
    if (!m_cardGate.LockExclusive(stopping)) {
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
    return false;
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
        if (!found) {
            m_bCardOpen = false;
            QueueSlot("slot_updateSDInfo_V4");
        }
        if (m_bExiting || WatchStopping()) return;
    }
}

void VelaroMain::slot_updateSDInfo_V4() {
    StopPlayback();
    for (QTreeWidget* list : {m_treeVideo, m_treePic, m_treeSnapFace, m_treeSnapVehicle}) {
        list->clear();
        list->setEnabled(false);
    }
    m_nVideoItemCount = 0;
    m_nPicItemCount = 0;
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
    return true;
}
