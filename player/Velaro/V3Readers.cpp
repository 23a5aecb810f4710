// The window's readers of an older-layout (V3) card: the record and
// picture lists read when the card is found, and a picture's bytes. The
// reading itself is V3Files'; here the records join the window's lists.
#include "player/Velaro/VelaroMain.h"

#include "common/log/logcall.h"

namespace {

// UTF-8 whatever the locale, so folder names outside ASCII reach the card readers intact.
std::string RootOf(const QString& root) { return root.toUtf8().toStdString(); }

}  // namespace

bool VelaroMain::ReadRecListV3() { return ReadRecListV3Run(); }

// `window` must be a VelaroMain that outlives the call. The result is dropped: 0 comes back even
// when a file failed.
uint32_t VelaroMain::ReadRecListV3Proc(void* window) {
    static_cast<VelaroMain*>(window)->ReadRecListV3Run();
    return 0;
}

bool VelaroMain::ReadRecListV3Run() {
    bool all = true;
    // The read stands before `&& all` so that it runs regardless: with Event1 missing, Event4 and
    // Event8 are still read and the result is false.
    for (uint32_t type : v3card::kEventTypes) all = ReadEventFileV3(static_cast<int>(type)) && all;
    // Queued, so the slot runs later from the window's event loop; posted after a failure too,
    // since other files may have given records.
    if (m_nCalendarKind == 0) QueueSlot("slot_updateRec_V3");
    return all;
}

bool VelaroMain::ReadEventFileV3(int eventType) {
    std::vector<MY_EVENT_FILE_INFO_EX> records;
    const bool opened = v3card::ReadEventFile(RootOf(m_strV3Root), static_cast<uint32_t>(eventType), &records);
    // Appends only: reading again without FreeV3Lists would list each recording twice.
    for (const MY_EVENT_FILE_INFO_EX& r : records) m_listRecV3.emplace_back(new MY_EVENT_FILE_INFO_EX(r));
    KYR_LOG_INFO("event type %d: %zu recordings", eventType, records.size());
    return opened;
}

bool VelaroMain::ReadPicListV3() { return ReadPicListV3Run(); }

uint32_t VelaroMain::ReadPicListV3Proc(void* window) {
    static_cast<VelaroMain*>(window)->ReadPicListV3Run();
    return 0;
}

bool VelaroMain::ReadPicListV3Run() {
    bool all = true;
    for (int n = 1; n <= v3card::kPictureFiles; ++n) all = ReadPicFileV3(n) && all;
    if (m_nCalendarKind >= 1 && m_nCalendarKind <= 3) QueueSlot("slot_updatePic_V3");
    return all;
}

bool VelaroMain::ReadPicFileV3(int fileNo) {
    std::vector<_sd_dat_info> pictures;
    const bool opened = v3card::ReadPictureFile(RootOf(m_strV3Root), fileNo, &pictures);
    // A shallow copy is enough because a picture's payload is null; the list holds raw pointers,
    // which FreeV3Lists leaves alone.
    for (const _sd_dat_info& p : pictures) m_listPic.push_back(new _sd_dat_info(p));
    KYR_LOG_INFO("picture file %d: %zu pictures", fileNo, pictures.size());
    return opened;
}

// On success the caller owns the new[] buffer; on false both outputs keep their old values.
bool VelaroMain::GetOnePicV3(_sd_dat_info picture, uint8_t** data, int* length) {
    return v3card::ReadPicture(RootOf(m_strV3Root), picture, data, length);
}

void VelaroMain::LoadV3Lists() {
    ReadPicListV3();
    ReadRecListV3();
}

void VelaroMain::FreeV3Lists() { m_listRecV3.clear(); }
