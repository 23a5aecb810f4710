#include "store/StoreManager/PictureAreaProbe.h"

#include "store/AVPReadWrite/PReadWrite.h"
#include "store/Common/GuidOrder.h"
#include "store/StoreManager/PictureFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One entry size's layout, as far as the probe read it.
struct LayoutScan {
    PictureFileHead head{};
    uint32_t pictures = 0;  // entries that count as pictures, anywhere in the index blocks
};

template <class T>
T fieldAt(const uint8_t* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// False when a read failed. A capacity the entry size cannot be laid out
// for shows no picture.
bool scanLayout(CPReadWrite* file, uint64_t capacity, uint8_t entrySize, LayoutScan* scan) {
    PictureFileHead& h = scan->head;
    if (!LayoutPictureHead(&h, capacity, entrySize)) return true;
    std::vector<uint8_t> bytes;
    if (!file->ReadOwnerTable(h, &bytes)) return false;
    std::vector<GUID> owners(h.dwDataBlocks);
    std::memcpy(owners.data(), bytes.data(), owners.size() * sizeof(GUID));
    owners.erase(std::remove(owners.begin(), owners.end(), GUID{}), owners.end());
    // No block is owned: the index cannot name a picture.
    if (owners.empty()) return true;
    std::sort(owners.begin(), owners.end(), GUIDLess());

    PictureFileHead whole = h;
    whole.dwNumber = static_cast<uint32_t>(static_cast<uint64_t>(h.byIndexBlocks) * h.dwBlockSize / entrySize);
    if (!file->ReadIndex(whole, &bytes)) return false;
    // Both entry forms end alike: block count, type, valid byte, time.
    const size_t countAt = entrySize - 12, validAt = entrySize - 9, timeAt = entrySize - 8;
    bool leading = true;
    uint32_t earliest = 0, latest = 0;
    for (uint32_t i = 0; i < whole.dwNumber; ++i) {
        const uint8_t* e = bytes.data() + static_cast<size_t>(i) * entrySize;
        const GUID id = fieldAt<GUID>(e, 0);
        const uint16_t blocks = fieldAt<uint16_t>(e, countAt);
        const uint64_t time = fieldAt<uint64_t>(e, timeAt);
        const bool picture = e[validAt] == 1 && !(id == GUID{}) && blocks >= 1 && blocks <= h.dwDataBlocks &&
                             time != 0 && std::binary_search(owners.begin(), owners.end(), id, GUIDLess());
        if (picture) ++scan->pictures;
        leading = leading && picture;
        if (!leading) continue;
        const uint32_t seconds = PictureSeconds(time);
        earliest = h.dwNumber == 0 ? seconds : std::min(earliest, seconds);
        latest = std::max(latest, seconds);
        ++h.dwNumber;
    }
    h.byStatus = PICTURE_FILE_FULL;
    h.dwEarliestTime = earliest;
    h.dwLatestTime = latest;
    return true;
}

}  // namespace

PictureArea ProbePictureArea(CPReadWrite* file, uint64_t capacity, PictureFileHead* head) {
    if (!file->ReadFileHead(head)) return PictureArea::Unreadable;
    if (IsPictureHeadFor(*head, capacity)) return PictureArea::Head;
    if (CheckPicFileHeadInfo(head, &capacity) && !PictureLayoutFits(capacity, head->byIndexEntrySize))
        return PictureArea::Foreign;
    if (IsHeadForOtherCapacity(*head, capacity)) return PictureArea::OtherSize;
    LayoutScan v1, v2;
    if (!scanLayout(file, capacity, PICTURE_INDEX_ENTRY_V1, &v1) ||
        !scanLayout(file, capacity, PICTURE_INDEX_ENTRY_V2, &v2))
        return PictureArea::Unreadable;
    if (v1.pictures == 0 && v2.pictures == 0) return PictureArea::NoStore;
    PictureFileHead own;
    const bool ownIs44 = InitPicFileHeadInfo(&own, &capacity) && own.byIndexEntrySize == PICTURE_INDEX_ENTRY_V2;
    const bool take44 = v2.pictures > v1.pictures || (v2.pictures == v1.pictures && ownIs44);
    *head = take44 ? v2.head : v1.head;
    return PictureArea::Pictures;
}
