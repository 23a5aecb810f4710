#include "store/HDReadWrite/InitialHD.h"

#include "common/os/ossys.h"
#include "store/Common/PageBuffer.h"
#include "store/Common/RoundUp.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr const char* kSource = "HDReadWrite\\InitialHD";
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint32_t kZeroChunk = 1u << 20;

// Computed in 64 bits and then capped, so that no capacity wraps a length
// into something small; every capacity a card has gives the same lengths as
// 32-bit arithmetic would.
uint32_t cappedLength(uint64_t bytes, uint64_t cap) {
    return static_cast<uint32_t>(std::min(RoundUp(bytes, 2 * kMiB), cap));
}

}  // namespace

CInitialHD::CInitialHD() : m_ullStartOffset(0), m_ullCapacity(0), m_dwSectorSize(0), m_bReadOnly(false) {}

CInitialHD::~CInitialHD() { Close(); }

bool CInitialHD::Open(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize) {
    Close();
    m_choice = DiskHeadChoice{};
    if (!path || sectorSize == 0 || startOffset > static_cast<uint64_t>(INT64_MAX)) return false;
    m_bReadOnly = CAVPParameter::GetInstance().IsReadOnly();
    uint32_t flags = OSFILE_READ | OSFILE_SHARE_READ | OSFILE_SHARE_WRITE | OSFILE_OPEN_EXISTING | OSFILE_NO_BUFFERING;
    if (!m_bReadOnly) flags |= OSFILE_WRITE;
    m_bUnanswered = true;
    if (!m_file.Open(path, flags)) return false;

    // Only heads read whole count: a failed or short read says nothing
    // about what the region holds, and must never lead to a format.
    m_choice = ReadDiskHeadFor(DeviceRegionReader(m_file, startOffset), capacity, sectorSize, true);
    m_bUnanswered = m_choice.check == DiskHeadCheck::Unreadable && m_choice.mainUnread;
    if (m_choice.check == DiskHeadCheck::Unreadable) {
        m_file.Close();
        return false;
    }
    m_path = path;
    m_ullStartOffset = startOffset;
    m_ullCapacity = capacity;
    m_dwSectorSize = sectorSize;
    return true;
}

void CInitialHD::Close() { m_file.Close(); }

GUID CInitialHD::GetPathGUID() const { return IsValid() ? m_choice.head.PathGUID : GUID{}; }

uint64_t CInitialHD::GetFileLen() const { return IsValid() ? m_choice.head.ullFileLen : 0; }

uint64_t CInitialHD::GetTotalSapce() const {
    if (!IsValid()) return 0;
    const DiskHead& head = m_choice.head;
    std::printf("CInitialHD::GetTotalSapce ullCapacity = %" PRIu64 ", ullFileLen = %" PRIu64
                ", dwFileNum = %u, ullLastFileLen = %" PRIu64 "\n",
                head.ullCapacity, head.ullFileLen, head.dwFileNum, head.ullLastFileLen);
    return head.ullFileLen * (head.dwFileNum - 1) + head.ullLastFileLen;
}

uint64_t CInitialHD::GetFreeSpace(const std::list<uint32_t>& freeFiles) const {
    if (!IsValid()) return 0;
    const DiskHead& head = m_choice.head;
    uint64_t total = 0;
    for (uint32_t index : freeFiles) {
        if (index >= head.dwFileNum) continue;
        total += index == head.dwFileNum - 1 ? head.ullLastFileLen : head.ullFileLen;
    }
    return total;
}

CInitialHD::MainRewrite CInitialHD::RestoreMainFromBackup() {
    if (m_bReadOnly || !m_file.IsOpen() || !IsFromBackup()) return MainRewrite::Refused;
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                "disk head of %s at %" PRIu64 " is not sound; rewritten from its backup at %" PRIu64, m_path.c_str(),
                m_ullStartOffset, m_ullStartOffset + m_choice.head.ullRemainLen);
    const uint32_t headLen = m_choice.head.dwHeadLen;
    const uint32_t sector = m_dwSectorSize;
    CPageBuffer buffer(headLen);
    if (!buffer.Data()) return MainRewrite::Refused;
    std::memcpy(buffer.Data(), &m_choice.head, sizeof m_choice.head);
    cardwrites::Counter* card = cardwrites::CounterOf(m_path.c_str());
    // The place written right after a refusal for the card's answer: the
    // main copy's last sector, zeros in the head the rewrite puts there.
    // A head of one sector has none apart from the refused one: its
    // refusals are never taken for its sector's.
    const bool elsewhere = sector != 0 && headLen >= sector && headLen - sector >= sizeof(DiskHead);
    CRefusedWrite tries;
    // One try more than the judgement needs: the refusal before the first
    // try may be the card's of a go before (a drop-out the adding step
    // waited for), which leaves the first one unjudged.
    for (uint32_t attempt = 0; attempt <= CRefusedWrite::kOwnRefusals + 1; ++attempt) {
        if (countedWrite(card, 0, buffer.Data(), headLen)) {
            // A flush refused after the write taken: nothing says the head
            // reached the card (a card out as the write went).
            if (!countedFlush(card)) break;
            m_choice.main = m_choice.head;
            m_choice.fromBackup = false;
            return MainRewrite::Written;
        }
        if (tries.Refused(cardwrites::Read(card), StoreNowMilliseconds(), card) && tries.Sectors()) {
            // The error a device reports again at the next flush is
            // reported here, not to the next writer that flushes.
            (void)cardwrites::LookElsewhere([this, card] { return countedFlush(card); }, {});
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "disk head of %s at %" PRIu64
                        " is refused to its rewrite by its own sector (the card takes the writes around it): its "
                        "backup at %" PRIu64 " stands for it",
                        m_path.c_str(), m_ullStartOffset, m_ullStartOffset + m_choice.head.ullRemainLen);
            return MainRewrite::OwnSector;
        }
        // A card that refuses the write elsewhere too refuses writes as a
        // whole (out, or turned read-only): the rewrite waits for it.
        if (!cardwrites::LookElsewhere([this, card] { return countedFlush(card); },
                                       !elsewhere ? std::function<bool()>() : [&] {
                                           return countedWrite(card, headLen - sector,
                                                               buffer.Data() + headLen - sector, sector);
                                       }))
            break;
    }
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "disk head of %s at %" PRIu64 " not rewritten",
                m_path.c_str(), m_ullStartOffset);
    return MainRewrite::Refused;
}

bool CInitialHD::countedWrite(cardwrites::Counter* card, uint64_t offset, const void* data, uint32_t size) {
    return cardwrites::CountedWrite(card, [&] { return writeRegion(offset, data, size); });
}

bool CInitialHD::countedFlush(cardwrites::Counter* card) {
    return cardwrites::CountedFlush(card, [this] { return m_file.Flush(); });
}

bool CInitialHD::RestoreBackupFromMain() {
    if (m_bReadOnly || !m_file.IsOpen() || !IsValid() || m_choice.fromBackup) return false;
    // The main copy was read and found a head for the region in this
    // opening: only a known good head is copied.
    const DiskHead& main = m_choice.head;
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                "backup disk head of %s at %" PRIu64 " differs from the main copy; rewritten from it",
                m_path.c_str(), m_ullStartOffset + main.ullRemainLen);
    if (!writeHeadAt(main, main.ullRemainLen) || !m_file.Flush()) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "backup disk head of %s at %" PRIu64 " not rewritten", m_path.c_str(),
                    m_ullStartOffset + main.ullRemainLen);
        return false;
    }
    m_choice.backup = main;
    m_choice.backupDiffers = false;
    return true;
}

StoreTrace CInitialHD::FindStoreTrace() {
    if (!m_file.IsOpen()) return StoreTrace::Unreadable;
    const CAVPParameter& config = CAVPParameter::GetInstance();
    DiskHead layout{};
    if (!InitHead(&layout, m_ullCapacity, m_dwSectorSize, config.GetFileSectionLen(), config.GetMaxHDRemainderLen()))
        return StoreTrace::None;
    return ::FindStoreTrace(DeviceRegionReader(m_file, m_ullStartOffset), layout);
}

GUID CInitialHD::GetPathGUIDForFormat() const {
    if (IsValid()) return m_choice.head.PathGUID;
    for (const DiskHead* copy : {&m_choice.main, &m_choice.backup})
        if (IsDiskHeadFormat(*copy) && copy->PathGUID != GUID{}) return copy->PathGUID;
    GUID fresh{};
    return CreateGUID(&fresh) ? fresh : GUID{};
}

DiskAreaLengths CInitialHD::InitLogLen(uint64_t capacity, uint64_t fileSectionLen) {
    DiskAreaLengths lengths{};
    const uint32_t fileInfo = cappedLength(capacity / fileSectionLen * FILE_INFO_ENTRY_SIZE, 16 * kMiB);
    const uint32_t log = cappedLength(capacity / (10 * kMiB) * 32, 64 * kMiB);
    const uint32_t tag = cappedLength(capacity / (512 * 1024) / 300 * 256, 32 * kMiB);
    const uint32_t reserve = cappedLength(log / 2, UINT32_MAX);
    lengths.dwLength[AREA_FILE_INFO] = fileInfo;
    lengths.dwLength[AREA_DETAIL_LOG] = log;
    lengths.dwLength[AREA_RECORD_LOG] = log;
    lengths.dwLength[AREA_TAG_INFO] = tag;
    lengths.dwLength[AREA_RESERVE1] = reserve;
    lengths.dwLength[AREA_RESERVE2] = reserve;
    std::printf("CInitialHD::InitLogLen, Capacity=%" PRIu64
                "(MB), FileInfoLen=%u(MB)-%u, DetailLogLen=%u(MB)-%u, RecordLogLen=%u(MB)-%u, "
                "TagInfoLen=%u(MB)-%u, Reserver1Len=%u(MB), Reserver2Len=%u(MB)\n",
                capacity / kMiB, fileInfo >> 20, fileInfo / 32, log >> 20, log / 32, log >> 20, log / 32, tag >> 20,
                tag / 256, reserve >> 20, reserve >> 20);
    return lengths;
}

bool CInitialHD::InitHead(DiskHead* head, uint64_t capacity, uint32_t sectorSize, uint64_t fileSectionLen,
                          uint64_t maxRemainderLen) {
    const uint32_t headLen = DiskHeadLength(sectorSize);
    if (headLen == 0 || fileSectionLen == 0 || maxRemainderLen == 0 || capacity < headLen) return false;
    head->dwHeadSize = DISK_HEAD_SIZE;
    head->Magic = DISK_HEAD_MAGIC;
    head->dwVersion = DISK_HEAD_VERSION;
    head->dwSectorSize = sectorSize;
    head->ullCapacity = capacity;
    head->dwHeadLen = headLen;
    head->ullRemainLen = capacity - headLen;

    const DiskAreaLengths lengths = InitLogLen(capacity, fileSectionLen);
    uint64_t main = headLen;
    uint64_t top = head->ullRemainLen;
    for (uint32_t i = 0; i < DISK_AREA_COUNT; ++i) {
        const uint32_t length = lengths.dwLength[i];
        if (top < length) return false;
        head->Areas[i].ullOffset = main;
        head->Areas[i].dwLength = length;
        head->Areas[i].ullBackupOffset = top - length;
        main += length;
        top -= length;
    }
    head->ullFirstFileOffset = main;
    head->ullFileLen = fileSectionLen;
    // Both copies of the areas must fit, the main ones below the backups.
    if (main > top) return false;

    const uint64_t data = top - main;  // capacity - 2 x first-file offset
    uint64_t count = data / fileSectionLen;
    const uint64_t remainder = data % fileSectionLen;
    const uint64_t leftover = remainder % maxRemainderLen;
    head->ullLeftoverLen = leftover;
    head->ullLastFileLen = fileSectionLen;
    if (remainder > leftover) {
        ++count;
        head->ullLastFileLen = remainder - leftover;
    }
    head->dwFileNum = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
    // A region whose file table cannot hold an entry for every file (with
    // the default settings, any region below `FileSectionLen`, where area 0
    // gets no room at all) is not formatted: the entries would overwrite
    // the areas behind it and, in the backup, the head backup.
    const uint64_t entries = RoundUp(count * FILE_INFO_ENTRY_SIZE, sectorSize);
    return count >= 1 && count <= UINT32_MAX && entries <= lengths.dwLength[AREA_FILE_INFO];
}

bool CInitialHD::writeRegion(uint64_t offset, const void* data, uint32_t size) {
    if (offset > m_ullCapacity || size > m_ullCapacity - offset ||
        m_ullStartOffset + offset > static_cast<uint64_t>(INT64_MAX)) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "ASSERT");
        return false;
    }
    return m_file.Seek(static_cast<int64_t>(m_ullStartOffset + offset), OSFILE_BEGIN) >= 0 && m_file.Write(data, size);
}

bool CInitialHD::writeFileInfo(const DiskHead& head) {
    const DiskArea& area = head.Areas[AREA_FILE_INFO];
    const uint32_t size = static_cast<uint32_t>(RoundUp(uint64_t(head.dwFileNum) * FILE_INFO_ENTRY_SIZE, m_dwSectorSize));
    CPageBuffer buffer(size);
    if (!buffer.Data()) return false;
    for (uint32_t i = 0; i < head.dwFileNum; ++i) {
        FileInfoEntry entry{};
        entry.dwIndex = i;
        std::memcpy(buffer.Data() + uint64_t(i) * FILE_INFO_ENTRY_SIZE, &entry, sizeof entry);
    }
    return writeRegion(area.ullOffset, buffer.Data(), size) && writeRegion(area.ullBackupOffset, buffer.Data(), size);
}

bool CInitialHD::zeroCopy(uint64_t offset, uint32_t length, const uint8_t* zeros, uint32_t chunk) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(chunk, length - done);
        if (!writeRegion(offset + done, zeros, n)) return false;
        done += n;
    }
    return true;
}

bool CInitialHD::writeHeadAt(const DiskHead& head, uint64_t offset) {
    CPageBuffer buffer(head.dwHeadLen);
    if (!buffer.Data()) return false;
    std::memcpy(buffer.Data(), &head, sizeof head);
    return writeRegion(offset, buffer.Data(), head.dwHeadLen);
}

bool CInitialHD::writeHead(const DiskHead& head) {
    if (!writeHeadAt(head, 0)) return false;
    // The device now carries the new head.
    m_choice = DiskHeadChoice{};
    m_choice.check = DiskHeadCheck::Valid;
    m_choice.head = m_choice.main = head;
    return writeHeadAt(head, head.ullRemainLen);
}

bool CInitialHD::Initial(const GUID& pathGuid) {
    const CAVPParameter& config = CAVPParameter::GetInstance();
    const uint64_t capacity = m_ullCapacity;
    if (m_bReadOnly || !m_file.IsOpen() || capacity < config.GetMinHDLen()) return false;

    DiskHead head{};
    if (!InitHead(&head, capacity, m_dwSectorSize, config.GetFileSectionLen(), config.GetMaxHDRemainderLen())) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "InitialHD: capacity %" PRIu64 " leaves no room for the record files, not formatted", capacity);
        return false;
    }
    head.PathGUID = pathGuid;

    // Order, so that an opening after a cut anywhere finds either the old
    // card whole or none at all (which a recording host then formats empty
    // unless the region still shows a store): the old head is cleared and flushed first, before anything it
    // declares changes; then, flushed, every backup head inside the region
    // that could stand in for the cleared one (this capacity's, and an old
    // head's of a smaller capacity), before the file table and the areas it
    // described change; then the file table and the areas, every write of
    // which must succeed (the log areas' main copies are what is read);
    // then, flushed, the new head, which declares them. Nothing is written
    // outside the region: no clearing of the device's first sectors, and an
    // old head's backup beyond the region's end stays.
    const DiskHead old = m_choice.main;
    std::vector<uint64_t> backups{head.ullRemainLen};
    if (IsDiskHeadFor(old, old.ullCapacity, m_dwSectorSize) && old.ullCapacity < capacity)
        backups.push_back(old.ullRemainLen);
    if (!clearHeads({0}) || !clearHeads(backups)) return false;
    if (!writeFileInfo(head)) return false;

    CPageBuffer zeros(kZeroChunk);
    if (!zeros.Data()) return false;
    for (uint32_t i = AREA_DETAIL_LOG; i < DISK_AREA_COUNT; ++i) {
        const DiskArea& area = head.Areas[i];
        if (!zeroCopy(area.ullOffset, area.dwLength, zeros.Data(), kZeroChunk) ||
            !zeroCopy(area.ullBackupOffset, area.dwLength, zeros.Data(), kZeroChunk))
            return false;
    }
    // The last flush: a write the device took but could not keep fails
    // the format too.
    return m_file.Flush() && writeHead(head) && m_file.Flush();
}

bool CInitialHD::clearHeads(const std::vector<uint64_t>& offsets) {
    const uint32_t headLen = DiskHeadLength(m_dwSectorSize);
    CPageBuffer zeros(headLen);
    if (!zeros.Data()) return false;
    std::memset(zeros.Data(), 0, headLen);
    for (uint64_t offset : offsets)
        if (!writeRegion(offset, zeros.Data(), headLen)) return false;
    if (!m_file.Flush()) return false;
    m_choice = DiskHeadChoice{};
    m_choice.check = DiskHeadCheck::NoHead;
    return true;
}
