#include "store/HDReadWrite/DiskHeadCopy.h"

#include "common/os/osfile.h"
#include "store/Common/CardWrites.h"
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

DiskHeadChoice ReadDiskHeadFor(const RegionReader& read, uint64_t capacity, uint32_t sectorSize, bool compareBackup) {
    DiskHeadChoice choice;
    const uint32_t headLen = DiskHeadLength(sectorSize);
    if (headLen == 0) return choice;
    CPageBuffer buffer(headLen);
    if (!buffer.Data()) return choice;
    // A region of broken sectors, or too small for two heads, has no
    // backup position: nothing is read there.
    const bool hasBackup = capacity % sectorSize == 0 && capacity / 2 >= headLen;
    // The main copy's sector may refuse its reads on its own (a worn sector,
    // the card answering every other read). Judged as every refused read of
    // the store is: right after each refusal another place is read, the
    // backup. A card that refuses that too is out: Unreadable, waited for,
    // never a reason to format. Refused again each time the card answered
    // (CRefusedWrite::kOwnRefusals times after the first, so that a card
    // flapping in and out is not taken for it), the main copy is taken for
    // a damaged one: the backup, read whole and a head for the region,
    // stands in for it. A backup that is no head says nothing of what the
    // main copy holds: Unreadable.
    bool mainRead = readCopy(read, 0, buffer, &choice.main);
    for (uint32_t own = 0; !mainRead; ++own) {
        if (!hasBackup || !readCopy(read, capacity - headLen, buffer, &choice.backup)) return choice;
        if (own == CRefusedWrite::kOwnRefusals) {
            if (IsDiskHeadFor(choice.backup, capacity, sectorSize)) {
                choice.check = DiskHeadCheck::Valid;
                choice.head = choice.backup;
                choice.fromBackup = true;
            }
            return choice;
        }
        mainRead = readCopy(read, 0, buffer, &choice.main);
    }
    choice.mainUnread = false;
    choice.head = choice.main;
    const bool mainTaken = IsDiskHeadFor(choice.main, capacity, sectorSize);
    const bool otherLayout = !mainTaken && IsDiskHeadFormat(choice.main) && IsConsistentDiskHead(choice.main);
    choice.check = mainTaken ? DiskHeadCheck::Valid
                   : otherLayout ? DiskHeadCheck::OtherLayout
                                 : DiskHeadCheck::NoHead;

    if (!hasBackup) return choice;
    if (mainTaken && !compareBackup) return choice;
    if (!readCopy(read, capacity - headLen, buffer, &choice.backup)) {
        // Behind a main copy taken, a backup that cannot be read is not
        // known to differ: a device that ends early is not written past.
        if (!mainTaken) choice.check = DiskHeadCheck::Unreadable;
        return choice;
    }
    if (mainTaken) {
        // The head as a format writes it: its bytes, then zeros.
        const uint8_t* bytes = buffer.Data();
        bool same = std::memcmp(bytes, &choice.main, sizeof choice.main) == 0;
        for (uint32_t i = sizeof choice.main; i < headLen && same; ++i) same = bytes[i] == 0;
        choice.backupDiffers = !same;
        return choice;
    }
    if (IsDiskHeadFor(choice.backup, capacity, sectorSize) &&
        (!otherLayout || choice.backup.PathGUID == choice.main.PathGUID)) {
        choice.check = DiskHeadCheck::Valid;
        choice.head = choice.backup;
        choice.fromBackup = true;
    }
    return choice;
}
