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

// False when a read failed. A capacity the entry size cannot be laid out
// for shows no picture.
bool scanLayout(CPReadWrite* file, uint64_t capacity, uint8_t entrySize, LayoutScan* scan) {
    PictureFileHead& h = scan->head;
    if (!LayoutPictureHead(&h, capacity, entrySize)) return true;
    std::vector<uint8_t> bytes;
    if (!file->ReadOwnerTable(h, &bytes)) return false;
    std::vector<GUID> owners(h.dwDataBlocks);
    std::memcpy(owners.data(), bytes.data(), owners.size() * sizeof(GUID));
    // No block is owned: the index cannot name a picture.
    if (std::all_of(owners.begin(), owners.end(), IsNullGUID)) return true;
    const PictureEntryJudge judge(owners, h.dwDataBlocks);

    PictureFileHead whole = h;
    whole.dwNumber = static_cast<uint32_t>(static_cast<uint64_t>(h.byIndexBlocks) * h.dwBlockSize / entrySize);
    if (!file->ReadIndex(whole, &bytes)) return false;
    uint32_t earliest = 0, latest = 0;
    for (uint32_t i = 0; i < whole.dwNumber; ++i) {
        const PictureIndexEntryV2 e = PictureEntryAt(bytes.data(), i, entrySize);
        if (!judge.HasBlocks(e)) continue;
        const uint32_t seconds = PictureSeconds(e.ullTime);
        earliest = scan->pictures == 0 ? seconds : std::min(earliest, seconds);
        latest = std::max(latest, seconds);
        ++scan->pictures;
        h.dwNumber = i + 1;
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
