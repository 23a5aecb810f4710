#include "store/HDReadWrite/DiskHead.h"

namespace {

bool sectorMultiple(uint64_t value, uint32_t sectorSize) { return value % sectorSize == 0; }

}  // namespace

uint32_t DiskHeadLength(uint32_t sectorSize) {
    if (sectorSize == 0) return 0;
    return (4096 + sectorSize - 1) / sectorSize * sectorSize;
}

bool IsDiskHeadFormat(const DiskHead& head) {
    return head.dwHeadSize == DISK_HEAD_SIZE && head.Magic == DISK_HEAD_MAGIC && head.dwVersion == DISK_HEAD_VERSION;
}

bool IsValidDiskHead(const DiskHead& head, uint32_t sectorSize) {
    return IsDiskHeadFormat(head) && head.dwSectorSize == sectorSize;
}

bool IsConsistentDiskHead(const DiskHead& head) {
    const uint32_t sector = head.dwSectorSize;
    const uint64_t capacity = head.ullCapacity;
    if (sector == 0 || head.dwHeadLen != DiskHeadLength(sector) || capacity < head.dwHeadLen ||
        head.ullRemainLen != capacity - head.dwHeadLen || !sectorMultiple(capacity, sector))
        return false;

    // Main copies upward from the head, backups downward from the head
    // backup; all values are 64-bit sums of 32-bit lengths, so nothing wraps
    // before the comparisons with the capacity.
    uint64_t main = head.dwHeadLen;
    uint64_t top = head.ullRemainLen;
    for (const DiskArea& area : head.Areas) {
        if (!sectorMultiple(area.dwLength, sector) || area.ullOffset != main || top < area.dwLength ||
            area.ullBackupOffset != top - area.dwLength)
            return false;
        main += area.dwLength;
        top -= area.dwLength;
    }
    // `top` is now capacity - first-file offset, where the lowest backup
    // begins; the files lie between the two.
    if (head.ullFirstFileOffset != main || main > top) return false;
    const uint64_t data = top - main;

    if (head.dwFileNum == 0 || head.ullFileLen == 0 || head.ullLastFileLen == 0 ||
        head.ullLastFileLen > head.ullFileLen || !sectorMultiple(head.ullFileLen, sector) ||
        !sectorMultiple(head.ullLastFileLen, sector))
        return false;
    const uint64_t fullFiles = head.dwFileNum - 1;
    if (fullFiles > data / head.ullFileLen) return false;
    const uint64_t files = fullFiles * head.ullFileLen;
    if (data - files < head.ullLastFileLen || data - files - head.ullLastFileLen != head.ullLeftoverLen) return false;

    const uint64_t entries = static_cast<uint64_t>(head.dwFileNum) * FILE_INFO_ENTRY_SIZE;
    return (entries + sector - 1) / sector * sector <= head.Areas[AREA_FILE_INFO].dwLength;
}
