/*
 * Lays out picture files, checks their heads and decides which index entries may be listed. A
 * format goes from the capacity through layoutFor to a complete head, then LayPictureFile writes
 * the emptied tables and that head. The checks run the other way: a head read from the card is
 * compared with the constants and the capacity, and then its table places are tested against each
 * other. CPictureBlock fills data blocks and keeps its running length in the block's own tail.
 * PictureEntryJudge holds a sorted copy of the owner ids and filters index entries against it, by
 * soundness, then by id, then by time.
 */
#include "store/StoreManager/PictureFile.h"

#include "store/AVPReadWrite/PReadWrite.h"
#include "store/Common/GuidOrder.h"
#include "store/Common/RoundUp.h"
#include "store/Common/StoreOutput.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kSource = "StoreManager\\PictureControl";
// FILETIME counts 100 ns steps from 1601, so this is its value at the start of 1970.
constexpr uint64_t kFileTime1970 = 116444736000000000ull;
constexpr uint64_t kFileTimePerSecond = 10000000ull;

// The 48 head bytes as 96 lower-case hex digits.
void headText(const PictureFileHead& head, char (&text)[2 * sizeof(PictureFileHead) + 1]) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&head);
    // The size 3 is two digits and a terminator. Each terminator is overwritten by the next byte's
    // digits, and the last one takes the extra char of the array.
    for (size_t i = 0; i < sizeof head; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
}

}  // namespace

// The constants are 64 bits wide, so the product is too: even 0xFFFFFFFF seconds do not overflow.
// Second 0 gives 116444736000000000.
uint64_t PictureFileTime(uint32_t seconds) { return seconds * kFileTimePerSecond + kFileTime1970; }

uint32_t PictureSeconds(uint64_t fileTime) {
    // Times outside what u32 seconds hold (before 1970, after 2106: only a
    // damaged card has them) are held to the ends instead of wrapping.
    if (fileTime < kFileTime1970) return 0;
    // The division drops the part of a second, so a time converted to seconds and back lands at
    // the start of its second. Picture lookups by FILETIME need the original value.
    const uint64_t seconds = (fileTime - kFileTime1970) / kFileTimePerSecond;
    return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

namespace {

// Block counts and places in 64 bits, so that fits() can judge them before they are narrowed to
// the head's fields.
struct PictureLayout {
    uint64_t ownerBlocks;
    uint64_t indexBlocks;
    uint64_t firstData;
    uint64_t total;
    // The head keeps the block counts of the tables in single bytes, and a
    // file needs at least one data block.
    bool fits() const { return 1 + ownerBlocks <= 0xFF && indexBlocks <= 0xFF && total > firstData; }
};

PictureLayout layoutFor(uint64_t capacity, uint8_t entrySize) {
    PictureLayout l;
    // A rest shorter than a block is left unused. A capacity below one block gives total 0 and
    // firstData 1, which fits() refuses.
    l.total = capacity / PICTURE_BLOCK_SIZE;
    // The owner table is sized for all blocks, though only data blocks get
    // an entry; the index for one entry per block (one block per entry).
    l.ownerBlocks = RoundUp(l.total * PICTURE_OWNER_ENTRY_SIZE, PICTURE_BLOCK_SIZE) / PICTURE_BLOCK_SIZE;
    l.indexBlocks = RoundUp(l.total * entrySize, PICTURE_BLOCK_SIZE) / PICTURE_BLOCK_SIZE;
    l.firstData = 1 + l.ownerBlocks + l.indexBlocks;
    return l;
}

}  // namespace

bool PictureLayoutFits(uint64_t capacity, uint8_t entrySize) { return layoutFor(capacity, entrySize).fits(); }

bool InitPicFileHeadInfo(PictureFileHead* head, const uint64_t* capacity) {
    if (!head || !capacity) return false;
    // The setting decides for new heads only. The checks below take either entry size from the
    // head itself.
    const uint8_t entrySize =
        CAVPParameter::GetInstance().GetPictureIndexVersion() == 2 ? PICTURE_INDEX_ENTRY_V2 : PICTURE_INDEX_ENTRY_V1;
    return LayoutPictureHead(head, *capacity, entrySize);
}

// The head must not be null and is cleared at once, even when the call fails. After false it is
// either all zero or lacks its table places, so it must not be written.
bool LayoutPictureHead(PictureFileHead* head, uint64_t capacity, uint8_t entrySize) {
    // Every byte gets a defined value here, which the whole-head memcmp calls in
    // IsHeadForOtherCapacity and LayPictureFile depend on.
    std::memset(head, 0, sizeof *head);
    if (entrySize != PICTURE_INDEX_ENTRY_V1 && entrySize != PICTURE_INDEX_ENTRY_V2) return false;
    head->dwFlag = PICTURE_FILE_FLAG;
    head->byVersion = PICTURE_FILE_VERSION;
    head->bySize = sizeof(PictureFileHead);
    head->byTailSize = PICTURE_TAIL_SIZE;
    head->byBlocksPerEntry = 1;
    head->byStatus = PICTURE_FILE_NEW;
    head->dwBlockSize = PICTURE_BLOCK_SIZE;
    head->byOwnerEntrySize = PICTURE_OWNER_ENTRY_SIZE;
    head->byIndexEntrySize = entrySize;
    head->ullCapacity = capacity;

    // A capacity the byte fields cannot describe is refused instead of laid
    // out with fields that wrapped.
    const PictureLayout l = layoutFor(capacity, entrySize);
    if (!l.fits()) return false;
    head->byOwnerFirstBlock = 1;
    head->byOwnerBlocks = static_cast<uint8_t>(l.ownerBlocks);
    // This is why fits() tests 1 + ownerBlocks and not ownerBlocks alone: the sum itself has to go
    // into a byte.
    head->byIndexFirstBlock = static_cast<uint8_t>(1 + l.ownerBlocks);
    head->byIndexBlocks = static_cast<uint8_t>(l.indexBlocks);
    // The byte limits allow at most 1 + 254 + 255 = 510 here, too much for a byte but well within
    // 16 bits.
    head->wFirstDataBlock = static_cast<uint16_t>(l.firstData);
    head->dwDataBlocks = static_cast<uint32_t>(l.total - l.firstData);
    return true;
}

bool CheckPicFileHeadInfo(const PictureFileHead* head, const uint64_t* capacity) {
    return head && capacity && head->dwFlag == PICTURE_FILE_FLAG && head->byVersion == PICTURE_FILE_VERSION &&
           head->bySize == sizeof(PictureFileHead) && head->byTailSize == PICTURE_TAIL_SIZE &&
           head->dwBlockSize == PICTURE_BLOCK_SIZE && head->byOwnerEntrySize == PICTURE_OWNER_ENTRY_SIZE &&
           (head->byIndexEntrySize == PICTURE_INDEX_ENTRY_V1 || head->byIndexEntrySize == PICTURE_INDEX_ENTRY_V2) &&
           head->ullCapacity == *capacity;
}

// Gaps between the tables are accepted, overlaps are not. The picture count is tested against the
// index blocks, so a reader may size its index from dwNumber after this passes.
bool IsConsistentPictureHead(const PictureFileHead& head, uint64_t capacity) {
    const uint64_t block = head.dwBlockSize;
    if (block != PICTURE_BLOCK_SIZE || head.byIndexEntrySize == 0 || head.byOwnerFirstBlock == 0 ||
        head.dwDataBlocks == 0)
        return false;
    // Widened before multiplying: a damaged count near 0xFFFFFFFF would wrap in 32 bits and pass
    // as a small table.
    const uint64_t ownerBytes = static_cast<uint64_t>(head.dwDataBlocks) * PICTURE_OWNER_ENTRY_SIZE;
    const uint64_t indexBytes = static_cast<uint64_t>(head.dwNumber) * head.byIndexEntrySize;
    return ownerBytes <= head.byOwnerBlocks * block &&
           static_cast<uint32_t>(head.byOwnerFirstBlock) + head.byOwnerBlocks <= head.byIndexFirstBlock &&
           indexBytes <= head.byIndexBlocks * block &&
           static_cast<uint32_t>(head.byIndexFirstBlock) + head.byIndexBlocks <= head.wFirstDataBlock &&
           static_cast<uint64_t>(head.wFirstDataBlock) + head.dwDataBlocks <= capacity / block;
}

// The first check must come first, since it limits the entry size to the two known ones before a
// layout is computed with it.
bool IsPictureHeadFor(const PictureFileHead& head, uint64_t capacity) {
    return CheckPicFileHeadInfo(&head, &capacity) && PictureLayoutFits(capacity, head.byIndexEntrySize) &&
           IsConsistentPictureHead(head, capacity);
}

bool IsHeadForOtherCapacity(const PictureFileHead& head, uint64_t capacity) {
    const uint64_t other = head.ullCapacity;
    // The head is judged by laying out a fresh one for the capacity it claims, taking over the
    // fields that change in use, and comparing all bytes. One wrong layout byte is enough to
    // refuse it.
    PictureFileHead laid;
    // Every field a format sets but the picture count, the status, the use
    // count and the times.
    if (other / PICTURE_BLOCK_SIZE == capacity / PICTURE_BLOCK_SIZE ||
        !LayoutPictureHead(&laid, other, head.byIndexEntrySize))
        return false;
    laid.byStatus = head.byStatus;
    laid.wUseCount = head.wUseCount;
    laid.dwNumber = head.dwNumber;
    laid.dwEarliestTime = head.dwEarliestTime;
    laid.dwLatestTime = head.dwLatestTime;
    // The status was copied from the head, so the memcmp cannot judge it; its range is tested
    // separately.
    return head.byStatus <= PICTURE_FILE_FULL && std::memcmp(&laid, &head, sizeof head) == 0 &&
           IsConsistentPictureHead(head, other);
}

bool IndexHasRoom(const PictureFileHead& head) {
    // The count is widened before 1 is added, so 0xFFFFFFFF does not become 0. One index block of
    // 131072 bytes holds 2978 entries of 44 bytes: with 2977 there is room, with 2978 the next
    // would need 131076 bytes.
    return static_cast<uint64_t>(head.byIndexBlocks) * head.dwBlockSize >=
           static_cast<uint64_t>(head.byIndexEntrySize) * (static_cast<uint64_t>(head.dwNumber) + 1);
}

bool LayPictureFile(CPReadWrite* file, const uint64_t* capacity, bool verify, PictureFileHead* laid) {
    PictureFileHead head;
    if (!file || !InitPicFileHeadInfo(&head, capacity)) return false;
    // Handed out before anything is written, so a filled *laid does not show that the format
    // succeeded; only the return value does.
    if (laid) *laid = head;
    // One block of memory serves every table write. Data blocks are not touched: their old bytes
    // stay, but the emptied owner table marks them free.
    CBlockBuffer zero(head.dwBlockSize);
    if (!zero.GetBuffer()) return false;
    // The head goes last: until it is there, block 0 declares nothing, so
    // an interrupted format leaves an area that fails the head check, never
    // an old head over emptied tables.
    for (uint32_t n = 0; n < head.wFirstDataBlock; ++n)
        if (!file->Seek(static_cast<uint64_t>(n) * head.dwBlockSize) || !file->Write(zero)) return false;
    if (!file->WriteFileHead(head)) return false;
    if (!verify) return true;
    PictureFileHead back;
    // Reads the head again to catch a write that reported success but left other bytes.
    if (!file->ReadFileHead(&back)) return false;
    if (std::memcmp(&back, &head, sizeof head) == 0) return true;
    char text[2 * sizeof(PictureFileHead) + 1];
    headText(head, text);
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "WriteFileHeaderInfo : %s", text);
    headText(back, text);
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "ReadFileHeaderInfo : %s", text);
    return false;
}

bool FormatPictureFile(const GUID* path, const uint64_t* capacity) {
    // Tested before the file is opened for writing, so a read-only store never gets that far.
    if (CAVPParameter::GetInstance().IsReadOnly()) return false;
    CPReadWrite file;
    if (!file.Open(path, AVP_MODE_READ_WRITE)) return false;
    const bool laid = LayPictureFile(&file, capacity, true);
    file.Close();
    return laid;
}

bool CheckPictureArea(const char* devicePath, const int64_t* offset, const int64_t* capacity) {
    CPReadWrite file;
    if (!file.OpenRaw(devicePath, AVP_MODE_READ, offset, capacity)) return false;
    PictureFileHead head;
    const uint64_t length = static_cast<uint64_t>(*capacity);
    // True only tells that the file was made for this capacity. Whoever follows its table places
    // needs IsConsistentPictureHead as well.
    return file.ReadFileHead(&head) && CheckPicFileHeadInfo(&head, &length);
}

CPictureBlock::CPictureBlock() : CBlockBuffer(PICTURE_BLOCK_SIZE) { ClearTail(); }

// Without a buffer the tail reads as zero, so GetUsedLen gives 0 and GetID a null id.
PictureBlockTail CPictureBlock::readTail() const {
    PictureBlockTail tail{};
    if (GetBuffer()) std::memcpy(&tail, GetBuffer() + PICTURE_BLOCK_ROOM, sizeof tail);
    return tail;
}

void CPictureBlock::writeTail(const PictureBlockTail& tail) {
    if (GetBuffer()) std::memcpy(GetBuffer() + PICTURE_BLOCK_ROOM, &tail, sizeof tail);
}

void CPictureBlock::ClearTail() { writeTail(PictureBlockTail{}); }

void CPictureBlock::SetID(const GUID& id) {
    // The tail is read, changed and written back whole, so setting the id keeps the used length.
    PictureBlockTail tail = readTail();
    tail.PictureID = id;
    writeTail(tail);
}

// The caller goes on with offset raised by the returned count and a new block when this one is
// full. A picture of 300000 bytes takes 131052, 131052 and 37896 bytes in three blocks. 0 means
// that nothing was copied.
uint32_t CPictureBlock::Fill(CMemBlock* block, uint32_t length, uint32_t offset) {
    PictureBlockTail tail = readTail();
    // These tests also protect the unsigned subtractions below: a damaged used length above the
    // room, or an offset past the end, would wrap to a huge count.
    if (!GetBuffer() || offset >= length || tail.dwUsedLen >= PICTURE_BLOCK_ROOM) return 0;
    const uint32_t want = std::min(PICTURE_BLOCK_ROOM - tail.dwUsedLen, length - offset);
    const uint32_t n = MemBlockCopyOutAt(block, offset, GetBuffer() + tail.dwUsedLen, want);
    // Counts what was really copied, which may be less than was wanted.
    tail.dwUsedLen += n;
    writeTail(tail);
    return n;
}

uint32_t CPictureBlock::GetUsedLen() const { return readTail().dwUsedLen; }

GUID CPictureBlock::GetID() const { return readTail().PictureID; }

// The caller must make sure that entry i lies inside the index bytes. A size other than 44 is read
// as 28.
PictureIndexEntryV2 PictureEntryAt(const uint8_t* index, size_t i, uint8_t entrySize) {
    PictureIndexEntryV2 entry;
    if (entrySize == PICTURE_INDEX_ENTRY_V2) {
        // Copied out because entries in a byte buffer need not be aligned for their fields.
        std::memcpy(&entry, index + i * sizeof entry, sizeof entry);
        return entry;
    }
    PictureIndexEntry v1;
    std::memcpy(&v1, index + i * sizeof v1, sizeof v1);
    return ConvertPictureEntry<PictureIndexEntryV2>(v1);
}

PictureEntryJudge::PictureEntryJudge(const std::vector<GUID>& ownerTable, uint32_t dataBlocks)
    : m_owners(ownerTable), m_dataBlocks(dataBlocks) {
    // Free entries go, so that the sorted list holds picture ids only. The table is a copy: the
    // caller's stays in block order, where the position tells the block.
    m_owners.erase(std::remove(m_owners.begin(), m_owners.end(), GUID{}), m_owners.end());
    std::sort(m_owners.begin(), m_owners.end(), GUIDLess());
}

bool PictureEntryJudge::IsSound(const PictureIndexEntryV2& e) const {
    if (e.byValid != 1 || IsNullGUID(e.PictureID) || e.ullTime == 0 || e.wBlockCount > m_dataBlocks) return false;
    // The binary search needs the same order the constructor sorted by. The width of the range is
    // the number of blocks the id owns: with a count of 3, two owner entries fail and three or
    // four pass.
    const auto owned = std::equal_range(m_owners.begin(), m_owners.end(), e.PictureID, GUIDLess());
    const size_t blocks = static_cast<size_t>(owned.second - owned.first);
    // The store gives a picture of no bytes no block: an entry of no block
    // whose id owns blocks is one whose count was hit, and would list a
    // picture that reads nothing.
    return e.wBlockCount == 0 ? blocks == 0 : blocks >= e.wBlockCount;
}

namespace {

// Stretches [begin, end) of entries that follow one another with one time.
struct TimeRun {
    size_t begin, end;
};

// Drops the entries of a time that stands in several places of the index
// but the one place that keeps the order (all of them when no single place
// does).
void dropStrayTimes(std::vector<PictureIndexEntryV2>* entries) {
    // Example: times 10, 20, 30, 20, 40. Time 20 stands in two places; the first lies between 10
    // and 30 and stays, the second follows 30 and goes, leaving 10, 20, 30, 40.
    std::vector<PictureIndexEntryV2>& e = *entries;
    std::vector<TimeRun> runs;
    for (size_t i = 0; i < e.size();) {
        size_t j = i + 1;
        while (j < e.size() && e[j].ullTime == e[i].ullTime) ++j;
        runs.push_back({i, j});
        i = j;
    }
    auto timeOf = [&](size_t run) { return e[runs[run].begin].ullTime; };
    std::vector<size_t> byTime(runs.size());
    for (size_t k = 0; k < byTime.size(); ++k) byTime[k] = k;
    // Brings the runs of one time side by side. Only run numbers are sorted; the entries keep
    // their places, which the neighbour test below needs.
    std::stable_sort(byTime.begin(), byTime.end(), [&](size_t a, size_t b) { return timeOf(a) < timeOf(b); });
    // Entries are marked and removed at the end, so run positions stay valid and every time is
    // judged against the same full list.
    std::vector<bool> dropped(e.size(), false);
    for (size_t k = 0; k < byTime.size();) {
        size_t end = k + 1;
        while (end < byTime.size() && timeOf(byTime[end]) == timeOf(byTime[k])) ++end;
        if (end - k > 1) {
            const uint64_t t = timeOf(byTime[k]);
            size_t inOrder = 0, kept = 0;
            for (size_t m = k; m < end; ++m) {
                const TimeRun& r = runs[byTime[m]];
                // The start and the end of the list count as in order, since there is no neighbour
                // to contradict them.
                if ((r.begin == 0 || e[r.begin - 1].ullTime <= t) && (r.end == e.size() || t <= e[r.end].ullTime)) {
                    ++inOrder;
                    kept = byTime[m];
                }
            }
            // With times 20, 30, 5, 20 both places of 20 fit their neighbours, so inOrder is 2 and
            // both are dropped.
            for (size_t m = k; m < end; ++m)
                if (inOrder != 1 || byTime[m] != kept)
                    for (size_t i = runs[byTime[m]].begin; i < runs[byTime[m]].end; ++i) dropped[i] = true;
        }
        k = end;
    }
    size_t kept = 0;
    for (size_t i = 0; i < e.size(); ++i)
        if (!dropped[i]) e[kept++] = e[i];
    e.resize(kept);
}

}  // namespace

// The index must hold count entries of entrySize bytes. Repeated ids are removed before repeated
// times, or a stale copy of an entry would count as a second place of its time.
std::vector<PictureIndexEntryV2> PictureEntryJudge::SoundEntries(const uint8_t* index, uint32_t count,
                                                                 uint8_t entrySize) const {
    std::vector<PictureIndexEntryV2> sound;
    sound.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const PictureIndexEntryV2 e = PictureEntryAt(index, i, entrySize);
        if (IsSound(e)) sound.push_back(e);
    }
    // Repeated ids, found by sorting the positions by id (a stable sort
    // keeps the first of equal ids first).
    std::vector<uint32_t> byId(sound.size());
    for (uint32_t i = 0; i < byId.size(); ++i) byId[i] = i;
    std::stable_sort(byId.begin(), byId.end(), [&sound](uint32_t a, uint32_t b) {
        return GUIDLess()(sound[a].PictureID, sound[b].PictureID);
    });
    std::vector<bool> dropped(sound.size(), false);
    for (size_t k = 0; k < byId.size();) {
        const PictureIndexEntryV2& first = sound[byId[k]];
        size_t end = k + 1;
        bool same = true;
        for (; end < byId.size() && sound[byId[end]].PictureID == first.PictureID; ++end) {
            dropped[byId[end]] = true;
            // The struct is packed, so the comparison covers fields only, no padding. One
            // difference anywhere in the group keeps same false.
            same = same && std::memcmp(&sound[byId[end]], &first, sizeof first) == 0;
        }
        // Two equal copies leave the first; two that differ leave none.
        if (!same) dropped[byId[k]] = true;
        k = end;
    }
    size_t kept = 0;
    // kept never passes i, so no entry is overwritten before it is read, and the order stays.
    for (size_t i = 0; i < sound.size(); ++i)
        if (!dropped[i]) sound[kept++] = sound[i];
    sound.resize(kept);
    dropStrayTimes(&sound);
    return sound;
}
