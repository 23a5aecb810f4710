#include "store/StoreManager/PictureAreaProbe.h"

#include "store/AVPReadWrite/PReadWrite.h"
#include "store/Common/CardWrites.h"
#include "store/Common/GuidOrder.h"
#include "store/Common/StoreClock.h"
#include "store/StoreManager/PictureFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

const GUID CPictureReads::kUnreadOwner = {0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

uint32_t CPictureReads::sectorSize() const {
    const uint32_t sector = m_file->GetSectorSize();
    return sector != 0 && sector <= PICTURE_HEAD_READ_LEN ? sector : 512;
}

bool CPictureReads::readAt(uint64_t position, CBlockBuffer& buffer) {
    return m_file->Seek(position) && m_file->Read(buffer);
}

bool CPictureReads::lookAtCard(uint64_t refused) {
    // Another place the card holds for the file: the head's sector, or for
    // a refusal of that one the head block's last sector (zeros past the
    // head, written with it).
    const uint32_t sector = sectorSize();
    CBlockBuffer look(sector);
    const uint64_t at = refused >= sector && !touchesOwn(0, sector) ? 0 : PICTURE_HEAD_READ_LEN - sector;
    return look.GetBuffer() && readAt(at, look);
}

PictureRead CPictureReads::readSector(uint64_t position, CBlockBuffer& sector) {
    // Judged once per opening: the same sector met again (both entry
    // sizes' layouts) is not read again.
    if (touchesOwn(position, sector.GetSize())) return PictureRead::Sectors;
    CRefusedWrite tries;
    for (;;) {
        if (readAt(position, sector)) return PictureRead::Whole;
        if (tries.ReadRefusedOwn(m_file->Taken(), StoreNowMilliseconds()) && tries.Sectors()) {
            m_own.emplace_back(position, position + sector.GetSize());
            return PictureRead::Sectors;
        }
        // Read again at once only when the card took the read of another
        // place right after this refusal.
        const bool answered = lookAtCard(position);
        tries.ReadAnswered(answered);
        if (!answered) return PictureRead::Out;
    }
}

bool CPictureReads::touchesOwn(uint64_t position, uint64_t bytes) const {
    for (const auto& own : m_own)
        if (position < own.second && own.first < position + bytes) return true;
    return false;
}

PictureRead CPictureReads::readTable(uint64_t position, uint64_t bytes, uint32_t blockSize, uint8_t* out) {
    const uint32_t sectorBytes = sectorSize();
    if (blockSize == 0 || blockSize % sectorBytes != 0 || position % sectorBytes != 0) return PictureRead::Failed;
    CBlockBuffer block(blockSize);
    CBlockBuffer sector(sectorBytes);
    if (!block.GetBuffer() || !sector.GetBuffer()) return PictureRead::Failed;
    PictureRead read = PictureRead::Whole;
    for (uint64_t done = 0; done < bytes; done += blockSize) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes - done, blockSize));
        if (readAt(position + done, block)) {
            std::memcpy(out + done, block.GetBuffer(), n);
            continue;
        }
        // Refused: the block's sectors one by one, each judged.
        for (uint32_t at = 0; at < n; at += sectorBytes) {
            const uint32_t part = std::min(n - at, sectorBytes);
            switch (readSector(position + done + at, sector)) {
            case PictureRead::Whole:
                std::memcpy(out + done + at, sector.GetBuffer(), part);
                break;
            case PictureRead::Sectors:
                std::memset(out + done + at, 0, part);
                read = PictureRead::Sectors;
                break;
            default:
                return PictureRead::Out;
            }
        }
    }
    return read;
}

PictureRead CPictureReads::Head(PictureFileHead* out) {
    CBlockBuffer block(PICTURE_HEAD_READ_LEN);
    if (!block.GetBuffer()) return PictureRead::Failed;
    if (readAt(0, block)) {
        std::memcpy(out, block.GetBuffer(), sizeof *out);
        return PictureRead::Whole;
    }
    // The head lies in the first sector; a sector refused past it costs
    // nothing.
    CBlockBuffer sector(sectorSize());
    if (!sector.GetBuffer()) return PictureRead::Failed;
    const PictureRead read = readSector(0, sector);
    if (read == PictureRead::Whole) std::memcpy(out, sector.GetBuffer(), sizeof *out);
    return read;
}

PictureRead CPictureReads::OwnerTable(const PictureFileHead& head, std::vector<GUID>* owners) {
    const uint64_t start = static_cast<uint64_t>(head.byOwnerFirstBlock) * head.dwBlockSize;
    const uint64_t bytes = static_cast<uint64_t>(head.dwDataBlocks) * PICTURE_OWNER_ENTRY_SIZE;
    const uint64_t end = start + bytes;
    if (bytes == 0 || head.dwBlockSize == 0 || end > static_cast<uint64_t>(head.wFirstDataBlock) * head.dwBlockSize ||
        end > m_file->GetFileLen())
        return PictureRead::Failed;
    owners->assign(head.dwDataBlocks, GUID{});
    const PictureRead read =
        readTable(start, bytes, head.dwBlockSize, reinterpret_cast<uint8_t*>(owners->data()));
    if (read == PictureRead::Sectors)
        for (uint32_t n = 0; n < head.dwDataBlocks; ++n)
            if (touchesOwn(start + static_cast<uint64_t>(n) * PICTURE_OWNER_ENTRY_SIZE, PICTURE_OWNER_ENTRY_SIZE))
                (*owners)[n] = kUnreadOwner;
    if (read == PictureRead::Out || read == PictureRead::Failed) owners->clear();
    return read;
}

PictureRead CPictureReads::Index(const PictureFileHead& head, std::vector<uint8_t>* entries) {
    const uint64_t start = static_cast<uint64_t>(head.byIndexFirstBlock) * head.dwBlockSize;
    const uint64_t size = head.byIndexEntrySize;
    const uint64_t bytes = static_cast<uint64_t>(head.dwNumber) * size;
    const uint64_t end = start + bytes;
    if (bytes == 0 || head.dwBlockSize == 0 || end > static_cast<uint64_t>(head.wFirstDataBlock) * head.dwBlockSize ||
        end > m_file->GetFileLen())
        return PictureRead::Failed;
    entries->assign(bytes, 0);
    const PictureRead read = readTable(start, bytes, head.dwBlockSize, entries->data());
    if (read == PictureRead::Sectors)
        for (uint32_t i = 0; i < head.dwNumber; ++i)
            if (touchesOwn(start + i * size, size)) std::memset(entries->data() + i * size, 0, size);
    if (read == PictureRead::Out || read == PictureRead::Failed) entries->clear();
    return read;
}

namespace {

// One entry size's layout, as far as the probe read it.
struct LayoutScan {
    PictureFileHead head{};
    uint32_t pictures = 0;  // entries that count as pictures, anywhere in the index blocks
};

// False when a read failed (the card out). A capacity the entry size cannot
// be laid out for shows no picture; a sector that refuses reads of its own
// costs what it holds.
bool scanLayout(CPictureReads* reads, uint64_t capacity, uint8_t entrySize, LayoutScan* scan) {
    PictureFileHead& h = scan->head;
    if (!LayoutPictureHead(&h, capacity, entrySize)) return true;
    std::vector<GUID> owners;
    PictureRead read = reads->OwnerTable(h, &owners);
    if (read == PictureRead::Out || read == PictureRead::Failed) return false;
    // No block is owned: the index cannot name a picture.
    if (std::all_of(owners.begin(), owners.end(), [](const GUID& owner) {
            return IsNullGUID(owner) || owner == CPictureReads::kUnreadOwner;
        }))
        return true;
    const PictureEntryJudge judge(owners, h.dwDataBlocks);

    PictureFileHead whole = h;
    whole.dwNumber = static_cast<uint32_t>(static_cast<uint64_t>(h.byIndexBlocks) * h.dwBlockSize / entrySize);
    std::vector<uint8_t> bytes;
    read = reads->Index(whole, &bytes);
    if (read == PictureRead::Out || read == PictureRead::Failed) return false;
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

PictureArea ProbePictureArea(CPictureReads* reads, uint64_t capacity, PictureFileHead* head) {
    const PictureRead read = reads->Head(head);
    if (read == PictureRead::Out || read == PictureRead::Failed) return PictureArea::Unreadable;
    // A head whose sector refuses reads of its own is not known: what it
    // declared is looked for as behind a damaged head.
    const bool headKnown = read == PictureRead::Whole;
    if (!headKnown) *head = PictureFileHead{};
    if (headKnown && IsPictureHeadFor(*head, capacity)) return PictureArea::Head;
    if (headKnown && CheckPicFileHeadInfo(head, &capacity) && !PictureLayoutFits(capacity, head->byIndexEntrySize))
        return PictureArea::Foreign;
    if (headKnown && IsHeadForOtherCapacity(*head, capacity)) return PictureArea::OtherSize;
    LayoutScan v1, v2;
    if (!scanLayout(reads, capacity, PICTURE_INDEX_ENTRY_V1, &v1) ||
        !scanLayout(reads, capacity, PICTURE_INDEX_ENTRY_V2, &v2))
        return PictureArea::Unreadable;
    // Behind an unknown head, an area with no picture where the capacity
    // places them is not laid out anew: the head may be one for another
    // size, whose pictures stand elsewhere. The opening waits as for a
    // card out.
    if (v1.pictures == 0 && v2.pictures == 0) return headKnown ? PictureArea::NoStore : PictureArea::Unreadable;
    PictureFileHead own;
    const bool ownIs44 = InitPicFileHeadInfo(&own, &capacity) && own.byIndexEntrySize == PICTURE_INDEX_ENTRY_V2;
    const bool take44 = v2.pictures > v1.pictures || (v2.pictures == v1.pictures && ownIs44);
    *head = take44 ? v2.head : v1.head;
    return PictureArea::Pictures;
}
