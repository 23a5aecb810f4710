#include "store/EventManager/FileTableCopy.h"

#include <cstring>

namespace {

// The values the format gives the fields (see docs/card-format.md, "File
// table"): stream types 0 free, 1 to 3 audio and video, 8 and 9 snapshot
// files; status 0 free, 1 being written, 2 closed, 3 stopped (snapshot
// files); bad-block mark 0, 1 (a repair found bad blocks) or 52 (the
// writer did).
bool knownStreamType(uint32_t type) { return type <= 3 || type == 8 || type == 9; }
bool knownStatus(uint8_t status) { return status <= 3; }
bool knownBadMark(uint8_t mark) { return mark == 0 || mark == 1 || mark == 52; }
constexpr uint8_t kClosed = 2;

}  // namespace

bool IsSoundFileInfoEntry(const FileInfoEntry& entry, uint32_t position) {
    static const uint8_t zero[sizeof entry.byZero] = {};
    return entry.dwIndex == position && knownStreamType(entry.dwStreamType) && knownStatus(entry.byStatus) &&
           knownBadMark(entry.byFlag) && std::memcmp(entry.byZero, zero, sizeof zero) == 0 &&
           !(entry.byStatus == kClosed && entry.dwEndTime != 0 && entry.dwEndTime < entry.dwStartTime);
}

bool IsSoundFileInfoSector(const uint8_t* bytes, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        FileInfoEntry entry;
        std::memcpy(&entry, bytes + uint64_t(i) * sizeof entry, sizeof entry);
        if (!IsSoundFileInfoEntry(entry, first + i)) return false;
    }
    return true;
}

FileTableCopy ChooseFileTableCopy(const uint8_t* main, const uint8_t* backup, uint32_t first, uint32_t count) {
    if (main && IsSoundFileInfoSector(main, first, count)) return FileTableCopy::Main;
    if (backup && IsSoundFileInfoSector(backup, first, count)) return FileTableCopy::Backup;
    return FileTableCopy::Neither;
}
