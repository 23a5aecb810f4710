// Finding the card at start-up: the card used last, else the first
// removable drive (in letter order) that holds a recording-store card.
#include "player/Velaro/VelaroMain.h"

#include "common/env/drives.h"
#include "common/log/logcall.h"
#include "common/qt/languagemanager.h"
#include "platform/drives/drivetable.h"
#include "platform/log/ILog.h"
#include "player/Common/sdcard/sdcard.h"
#include "player/Velaro/velarobox.h"

#include <cstdio>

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
    return true;
}
