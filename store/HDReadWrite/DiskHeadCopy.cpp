#include "store/HDReadWrite/DiskHeadCopy.h"

#include "common/os/osfile.h"
#include "store/Common/PageBuffer.h"

#include <cstdint>
#include <cstring>

namespace {

bool readCopy(const RegionReader& read, uint64_t offset, const CPageBuffer& buffer, DiskHead* head) {
    if (!read(offset, buffer.Data(), buffer.Size())) return false;
    std::memcpy(head, buffer.Data(), sizeof *head);
    return true;
}

}  // namespace

RegionReader DeviceRegionReader(COSFile& device, uint64_t startOffset) {
    return [&device, startOffset](uint64_t offset, void* buffer, uint32_t size) {
        if (startOffset > static_cast<uint64_t>(INT64_MAX) || offset > static_cast<uint64_t>(INT64_MAX) - startOffset)
            return false;
        uint32_t got = 0;
        return device.Seek(static_cast<int64_t>(startOffset + offset), OSFILE_BEGIN) >= 0 &&
               device.Read(buffer, size, &got) && got == size;
    };
}

bool IsDiskHeadFor(const DiskHead& head, uint64_t capacity, uint32_t sectorSize) {
    return IsValidDiskHead(head, sectorSize) && head.ullCapacity == capacity && IsConsistentDiskHead(head);
}

DiskHeadChoice ReadDiskHeadFor(const RegionReader& read, uint64_t capacity, uint32_t sectorSize) {
    DiskHeadChoice choice;
    const uint32_t headLen = DiskHeadLength(sectorSize);
    if (headLen == 0) return choice;
    CPageBuffer buffer(headLen);
    if (!buffer.Data() || !readCopy(read, 0, buffer, &choice.main)) return choice;
    choice.head = choice.main;
    if (IsDiskHeadFor(choice.main, capacity, sectorSize)) {
        choice.check = DiskHeadCheck::Valid;
        return choice;
    }
    const bool ofThisCapacity = IsValidDiskHead(choice.main, sectorSize) && choice.main.ullCapacity == capacity;
    choice.check = ofThisCapacity ? DiskHeadCheck::Inconsistent : DiskHeadCheck::NotValidFor;

    // A region of broken sectors, or too small for two heads, has no
    // backup position: nothing is read there.
    if (capacity % sectorSize != 0 || capacity / 2 < headLen) return choice;
    DiskHead backup;
    if (!readCopy(read, capacity - headLen, buffer, &backup)) {
        choice.check = DiskHeadCheck::Unreadable;
        return choice;
    }
    // Only a main copy of this format says which path it belongs to;
    // anything else (a zeroed head among them) names none.
    if (IsDiskHeadFor(backup, capacity, sectorSize) &&
        (!IsDiskHeadFormat(choice.main) || backup.PathGUID == choice.main.PathGUID)) {
        choice.check = DiskHeadCheck::Valid;
        choice.head = backup;
        choice.fromBackup = true;
    }
    return choice;
}
