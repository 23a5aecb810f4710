#include "store/EventManager/InfoBlockRW.h"

#include "common/os/osthread.h"
#include "store/Common/CardWrites.h"
#include "store/Common/RoundUp.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/EventManager/FileTableCopy.h"
#include "store/HDReadWrite/DiskHeadCopy.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kSource = "EventManager\\InfoBlockRW";
constexpr uint32_t kLineOpenFailed = 26;
constexpr uint32_t kLineSectorBuffer = 50;
// One chunk of an item read covers this many bytes of slots.
constexpr uint32_t kItemChunk = 1u << 20;

// Whether this thread's last write here failed at the read it needs first
// (a slot's sector read before the slot is put into it): nothing reached
// the card. Read by the judgement that follows on the same thread.
thread_local bool t_readRefused = false;
// Whether the card, right after this thread's last refused read here,
// refused a read of another place too (lookAtCard): it refuses reads as a
// whole. Read by the judgement of the host's news that follows.
thread_local bool t_readsOut = false;
// Whether the card, right after this thread's last refused write here,
// took the flush and refused a write of another place: it refuses writes
// as a whole (out, or turned read-only).
thread_local bool t_writesOut = false;

}  // namespace

CInfoBlockRW::CInfoBlockRW()
    : m_head{},
      m_ullStartOffset(0),
      m_dwSectorSize(0),
      m_bReadOnlySetting(false),
      m_bKept(false),
      m_bBitmapKept(false) {}

CInfoBlockRW::~CInfoBlockRW() { Close(); }

bool CInfoBlockRW::Open(const char* path, uint64_t startOffset, uint64_t capacity, uint32_t sectorSize) {
    if (!path || sectorSize == 0 || startOffset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (m_file.IsOpen()) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, kLineSectorBuffer, "ASSERT");
        Close();
    }
    m_bReadOnlySetting = CAVPParameter::GetInstance().IsReadOnly();
    m_bKept = false;
    m_bBitmapKept = false;
    EndRefusalRun();
    m_bTellEveryRefusal = false;
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        m_tableTries.clear();
        m_badTableSectors.clear();
    }
    uint32_t flags = OSFILE_READ | OSFILE_SHARE_READ | OSFILE_SHARE_WRITE | OSFILE_OPEN_EXISTING | OSFILE_NO_BUFFERING;
    if (!m_bReadOnlySetting) flags |= OSFILE_WRITE;
    m_bOpenUnanswered = true;
    m_bSlotsLeftOut = false;
    m_bSectorSlotsLeftOut = false;
    m_bReadsOutTold = false;
    m_bWritesOutTold = false;
    if (!m_file.Open(path, flags)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, kLineOpenFailed, "Open file failed, szPath = %s, LastErrorCode = %d",
                    path, static_cast<int>(GetErrorCode()));
        return false;
    }
    m_taken = cardwrites::CounterOf(path);
    m_ullStartOffset = startOffset;
    m_dwSectorSize = sectorSize;

    // Every area offset, length and the file count are taken from the head
    // to place reads and writes: only a head for the region is used (the
    // backup copy where the main one is not sound).
    const DiskHeadChoice choice = ReadDiskHeadFor(DeviceRegionReader(m_file, startOffset), capacity, sectorSize);
    m_bOpenUnanswered = choice.check == DiskHeadCheck::Unreadable && choice.mainUnread;
    bool ok = choice.check == DiskHeadCheck::Valid && startOffset <= static_cast<uint64_t>(INT64_MAX) - capacity;
    if (ok) {
        m_head = choice.head;
        m_sector.reset(new CPageBuffer(sectorSize));
        ok = m_sector->Data() != nullptr;
    }
    if (!ok) {
        m_file.Close();
        m_sector.reset();
        m_head = DiskHead{};
        return false;
    }
    return true;
}

bool CInfoBlockRW::IndexRefusalIsNews() {
    std::lock_guard<std::mutex> guard(m_refusalLock);
    const uint64_t taken = TakenWrites();
    bool news;
    if (t_readRefused) {
        // While the card refuses reads as a whole (it may take every write
        // meanwhile), its refusals are one for the host until it takes one
        // of the logs' reads again, however many changes and settles try.
        news = m_refusalRun.ReadNews(taken) && !m_bReadsOutTold;
        if (t_readsOut) m_bReadsOutTold = true;
        m_refusalRun.ReadRefused(taken, StoreNowMilliseconds());
    } else {
        // A card that refuses writes and takes the flush after each (out,
        // or turned read-only) is one refusal for the host until it takes
        // one of the logs' writes again: the flushes are no write taken.
        news = m_refusalRun.News(taken) && !m_bWritesOutTold;
        if (t_writesOut) m_bWritesOutTold = true;
        (void)m_refusalRun.Refused(taken, StoreNowMilliseconds(), m_taken);
    }
    return news || m_bTellEveryRefusal;
}

void CInfoBlockRW::EndRefusalRun() {
    {
        std::lock_guard<std::mutex> guard(m_refusalLock);
        m_refusalRun.Reset();
    }
    // A card told to refuse reads as a whole is looked at once after each
    // call of the logs: one that takes the look is back, and a refusal of
    // reads after it is another drop-out's (the logs may have read nothing
    // in between).
    if (m_bReadsOutTold) (void)lookAtCard();
}

bool CInfoBlockRW::RefusalIsOwn(CRefusedWrite* tries, const std::function<bool()>& elsewhere) {
    if (!WritesMayResume() || !m_file.IsOpen()) return false;
    if (t_readRefused) {
        // Judged by the card's reads, as a write is by its writes: the
        // sector's own when the card took a read of another place right
        // after each of its refusals before, the card's (out for a moment:
        // the try waits) when it refused that one too.
        const bool own = tries->ReadRefusedOwn(TakenWrites(), StoreNowMilliseconds()) && tries->Sectors();
        t_readsOut = false;
        if (own) return true;
        const bool answered = lookAtCard();
        t_readsOut = !answered;
        tries->ReadAnswered(answered);
        return false;
    }
    // The card's count as it stood right after the refusal, before the
    // write elsewhere that may add to it. (The flush follows an own
    // refusal too: the error a device reports again at the next flush is
    // reported here, not to the next writer that flushes.)
    // Its sector's at the refusals of its own the judgement asks for: a
    // single one may be a write of another writer in flight as the card
    // went, counted just after this refusal.
    // The flush after a refusal is no such evidence: a card that refuses
    // every write takes it all the same (one turned read-only at the end
    // of its life), and a write the card took elsewhere is asked for.
    const bool own = tries->Refused(TakenWrites(), StoreNowMilliseconds(), m_taken) && tries->Sectors();
    // The card is asked for a write of another place (one nothing relies
    // on), whatever became of the flush: taken, it is the evidence the
    // next try is judged by (WriteAgain); refused, the card refuses writes
    // as a whole.
    bool issued = false, flushed = false;
    const bool wrote = cardwrites::LookElsewhere(
        [this, &flushed] {
            CScopeLock lock(&m_ioLock);
            return flushed = cardwrites::CountedFlush(m_taken, [this] { return m_file.Flush(); });
        },
        own || !elsewhere ? std::function<bool()>() : [&] {
            const uint64_t before = TakenWrites();
            const bool taken = elsewhere();
            issued = (TakenWrites() >> 32) != (before >> 32);
            return taken;
        });
    // A card that took the flush and refused that write refuses writes as
    // a whole while it takes flushes (out, or turned read-only): it is told
    // once, and looked at after each call of the logs, until it takes one
    // of their writes again. One that refused the flush too is out, and is
    // judged as every refusal is (a look after each call would be one more
    // write of a card that is out on the caller's thread).
    t_writesOut = flushed && issued && !wrote;
    return own;
}

void CInfoBlockRW::Close() {
    if (!m_file.IsOpen()) return;
    m_file.Close();
    m_sector.reset();
}

bool CInfoBlockRW::inRegion(uint64_t position, uint64_t size) const {
    if (!m_file.IsOpen() || position < m_ullStartOffset) return false;
    const uint64_t relative = position - m_ullStartOffset;
    return relative >= m_head.dwHeadLen && relative <= m_head.ullCapacity && size <= m_head.ullCapacity - relative;
}

bool CInfoBlockRW::readAt(uint64_t position, void* buffer, uint32_t size) {
    if (!inRegion(position, size)) return false;
    CScopeLock lock(&m_ioLock);
    return take(position, buffer, size);
}

bool CInfoBlockRW::take(uint64_t position, void* buffer, uint32_t size) {
    uint32_t got = 0;
    if (m_file.Seek(static_cast<int64_t>(position), OSFILE_BEGIN) < 0 || !m_file.Read(buffer, size, &got) ||
        got != size)
        return false;
    // The card answers reads again.
    m_bReadsOutTold = false;
    return true;
}

bool CInfoBlockRW::lookAtCard() {
    // The region's first sector, its disk head, read at every opening; where
    // that sector refuses its reads on its own (a worn main copy, for which
    // the opening took the backup), the backup's first sector. A card out
    // refuses both.
    const uint32_t sector = m_dwSectorSize;
    if (!m_file.IsOpen() || sector == 0) return false;
    CPageBuffer buffer(sector);
    if (!buffer.Data()) return false;
    CScopeLock lock(&m_ioLock);
    if (take(m_ullStartOffset, buffer.Data(), sector)) return true;
    return m_head.dwHeadLen != 0 && take(m_ullStartOffset + m_head.ullRemainLen, buffer.Data(), sector);
}

bool CInfoBlockRW::readJudged(uint64_t position, void* buffer, uint32_t size, bool* own) {
    *own = false;
    CRefusedWrite tries;
    for (uint32_t attempt = 0; attempt <= CRefusedWrite::kOwnRefusals; ++attempt) {
        if (readAt(position, buffer, size)) return true;
        if (tries.ReadRefusedOwn(TakenWrites(), StoreNowMilliseconds()) && tries.Sectors()) {
            *own = true;
            return false;
        }
        const bool answered = lookAtCard();
        tries.ReadAnswered(answered);
        if (!answered) return false;
    }
    return false;
}

bool CInfoBlockRW::writeAt(uint64_t position, const void* data, uint32_t size) {
    if (IsReadOnly() || !inRegion(position, size)) return false;
    CScopeLock lock(&m_ioLock);
    return put(position, data, size);
}

bool CInfoBlockRW::put(uint64_t position, const void* data, uint32_t size) {
    t_readRefused = false;
    t_writesOut = false;
    if (m_file.Seek(static_cast<int64_t>(position), OSFILE_BEGIN) < 0) return false;
    if (!cardwrites::CountedWrite(m_taken, [&] { return m_file.Write(data, size); })) return false;
    m_bWritesOutTold = false;
    return true;
}

bool CInfoBlockRW::writeSlot(uint64_t position, const void* data, uint32_t size) {
    t_readRefused = false;
    const uint32_t sector = m_dwSectorSize;
    if (IsReadOnly() || sector == 0) return false;
    const uint64_t aligned = position - position % sector;
    // The slot's place in its sector, from the position itself; a slot that
    // would cross into the next sector is refused.
    const uint64_t within = position - aligned;
    if (within + size > sector || !inRegion(aligned, sector)) return false;
    CScopeLock lock(&m_ioLock);
    uint8_t* buffer = m_sector->Data();
    if (!take(aligned, buffer, sector)) {
        t_readRefused = true;
        return false;
    }
    std::memcpy(buffer + within, data, size);
    return put(aligned, buffer, sector);
}

uint32_t CInfoBlockRW::fileInfoSize() const {
    const uint64_t size = RoundUp(uint64_t(m_head.dwFileNum) * FILE_INFO_ENTRY_SIZE, m_dwSectorSize);
    // The consistent head keeps this inside area 0 (at most 16 MiB).
    return size <= m_head.Areas[AREA_FILE_INFO].dwLength ? static_cast<uint32_t>(size) : 0;
}

uint64_t CInfoBlockRW::fileInfoMain() const { return m_ullStartOffset + m_head.Areas[AREA_FILE_INFO].ullOffset; }

uint64_t CInfoBlockRW::fileInfoBackup() const {
    return m_ullStartOffset + m_head.Areas[AREA_FILE_INFO].ullBackupOffset;
}

bool CInfoBlockRW::readTableCopy(uint64_t position, uint8_t* bytes, uint32_t size, std::vector<bool>* unread) {
    const uint32_t sector = m_dwSectorSize;
    unread->assign(size / sector, false);
    bool own = false;
    if (readJudged(position, bytes, size, &own)) return true;
    // The card refused the reads around it: out for a moment, nothing of
    // the copy is known.
    if (!own) return false;
    // A sector of the copy refuses its reads while the card takes others:
    // the copy is read a sector at a time, and only such a sector is
    // unread (as a damaged one, the other copy's is taken).
    for (uint32_t s = 0; s < size / sector; ++s) {
        uint8_t* at = bytes + uint64_t(s) * sector;
        if (readJudged(position + uint64_t(s) * sector, at, sector, &own)) continue;
        if (!own) return false;
        (*unread)[s] = true;
        std::memset(at, 0, sector);
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "file table sector at %" PRIu64 " refuses its reads while the card takes others: as damaged",
                    position + uint64_t(s) * sector);
    }
    return true;
}

bool CInfoBlockRW::ReadFileInfo(std::list<FileInfoEntry>* entries, std::set<uint32_t>* held) {
    if (!entries || !m_file.IsOpen()) return false;
    const uint32_t count = m_head.dwFileNum;
    const uint32_t size = fileInfoSize();
    if (size == 0) return false;
    CPageBuffer main(size);
    CPageBuffer backup(size);
    if (!main.Data() || !backup.Data()) return false;
    // A copy the card refuses as a whole (out for a moment) is no damaged
    // copy: the read fails, and the caller's walk goes again once the card
    // is back. A sector that refuses its reads on its own counts as
    // unsound, and the other copy's sector is taken.
    std::vector<bool> mainUnread, backupUnread;
    if (!readTableCopy(fileInfoMain(), main.Data(), size, &mainUnread)) return false;
    bool backupTried = false, backupRead = false;
    const auto readBackup = [&] {
        if (!backupTried) backupRead = readTableCopy(fileInfoBackup(), backup.Data(), size, &backupUnread);
        backupTried = true;
        return backupRead;
    };
    const uint32_t sector = m_dwSectorSize;
    const uint32_t perSector = sector / FILE_INFO_ENTRY_SIZE;
    const auto entryAt = [](const uint8_t* bytes, uint32_t i) {
        FileInfoEntry entry;
        std::memcpy(&entry, bytes + uint64_t(i) * FILE_INFO_ENTRY_SIZE, sizeof entry);
        return entry;
    };
    std::list<FileInfoEntry> read;
    std::set<uint32_t> untrusted;
    for (uint32_t first = 0; first < count; first += perSector) {
        const uint32_t n = std::min(perSector, count - first);
        const uint64_t at = uint64_t(first) * FILE_INFO_ENTRY_SIZE;
        const uint8_t* m = mainUnread[at / sector] ? nullptr : main.Data() + at;
        if (!m || !IsSoundFileInfoSector(m, first, n)) {
            if (!readBackup()) return false;
        }
        const uint8_t* b = backupRead && !backupUnread[at / sector] ? backup.Data() + at : nullptr;
        const FileTableCopy copy = ChooseFileTableCopy(m, b, first, n);
        if (copy != FileTableCopy::Neither) {
            const uint8_t* taken = copy == FileTableCopy::Main ? m : b;
            for (uint32_t i = 0; i < n; ++i) read.push_back(entryAt(taken, i));
            continue;
        }
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "file table entries %u to %u damaged in both copies: none of their files is taken", first,
                    first + n - 1);
        for (uint32_t i = 0; i < n; ++i) {
            untrusted.insert(first + i);
            for (const uint8_t* copyBytes : {m, b}) {
                if (!copyBytes) continue;
                const FileInfoEntry entry = entryAt(copyBytes, i);
                if (!IsSoundFileInfoEntry(entry, first + i) || entry.byStatus == 0) continue;
                read.push_back(entry);
                break;
            }
        }
    }
    entries->splice(entries->end(), read);
    if (held) held->insert(untrusted.begin(), untrusted.end());
    return true;
}

bool CInfoBlockRW::WriteFileInfo(uint32_t index, const FileInfoEntry& entry) {
    if (!m_file.IsOpen()) return false;
    const DiskArea& area = m_head.Areas[AREA_FILE_INFO];
    const uint64_t end = (uint64_t(index) + 1) * FILE_INFO_ENTRY_SIZE;
    // Past the file count or past area 0 the main copy would land in the
    // detail log and the backup in the head backup or beyond the region.
    if (index >= m_head.dwFileNum || end > area.dwLength) return false;
    // The file an entry names is the one at its position: an entry whose
    // fields say otherwise would send the next reader to another file.
    if (!IsSoundFileInfoEntry(entry, index)) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "file table entry %u refused: not sound", index);
        return false;
    }
    const uint32_t sector = m_dwSectorSize;
    const uint64_t offset = uint64_t(index) * FILE_INFO_ENTRY_SIZE;
    const uint64_t aligned = offset - offset % sector;
    const uint32_t perSector = sector / FILE_INFO_ENTRY_SIZE;
    const uint32_t first = static_cast<uint32_t>(aligned / FILE_INFO_ENTRY_SIZE);
    const uint32_t n = std::min(perSector, m_head.dwFileNum - first);
    if (!Flush()) return false;
    CPageBuffer main(sector);
    CPageBuffer backup(sector);
    if (!main.Data() || !backup.Data()) return false;
    // A copy's sector the card refuses to read while it refuses the reads
    // around it (out for a moment) leaves the entry unwritten, for the
    // caller's next try. One that refuses its reads on its own counts as
    // damaged: the other copy's sector, with the entry, is written over it.
    bool mainOwn = false, backupOwn = false;
    const bool mainRead = readJudged(fileInfoMain() + aligned, main.Data(), sector, &mainOwn);
    if (!mainRead && !mainOwn) return false;
    const bool backupRead = readJudged(fileInfoBackup() + aligned, backup.Data(), sector, &backupOwn);
    if (!backupRead && !backupOwn) return false;
    const FileTableCopy copy =
        ChooseFileTableCopy(mainRead ? main.Data() : nullptr, backupRead ? backup.Data() : nullptr, first, n);
    if (copy == FileTableCopy::Neither) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "file table entry %u not written: its sector is damaged in both copies", index);
        return false;
    }
    // The sector as it is believed, with the entry in it, goes to both
    // copies: a damaged neighbour never reaches either.
    uint8_t* sound = copy == FileTableCopy::Main ? main.Data() : backup.Data();
    std::memcpy(sound + (offset - aligned), &entry, sizeof entry);
    const bool mainWritten = writeTableSector(fileInfoMain() + aligned, sound, first, n);
    const bool backupWritten = writeTableSector(fileInfoBackup() + aligned, sound, first, n);
    // A stale main copy is what the next read takes: its failure counts.
    return mainWritten && backupWritten;
}

bool CInfoBlockRW::writeTableSector(uint64_t position, const void* data, uint32_t first, uint32_t count) {
    // Nothing reaches a device that writes nothing now: nothing is judged.
    if (IsReadOnly()) return false;
    // Tried again at once only after a refusal after which the card took
    // the write of another place, until the refusals judge the sector.
    for (uint32_t attempt = 0; attempt <= CRefusedWrite::kOwnRefusals; ++attempt) {
        const bool written = writeAt(position, data, m_dwSectorSize);
        const int error = written ? 0 : static_cast<int>(GetErrorCode());
        std::unique_lock<std::mutex> guard(m_tableLock);
        if (written) {
            m_tableTries.erase(position);
            return true;
        }
        CRefusedWrite& tries = m_tableTries[position];
        if (!RefusalIsOwn(&tries, [this] { return writeTablePadding(); })) {
            if (WriteAgain(tries)) continue;
            return false;
        }
        m_tableTries.erase(position);
        const bool news = m_badTableSectors.insert(first).second;
        guard.unlock();
        if (news)
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "file table entries %u to %u: their sector at %" PRIu64 " refused a write again after the card "
                        "took others (LastErrorCode = %d): given up as bad, none of their files is recorded into "
                        "until the area is opened anew",
                        first, first + count - 1, position, error);
        return false;
    }
    return false;
}

bool CInfoBlockRW::writeTablePadding() {
    const uint32_t sector = m_dwSectorSize;
    const uint32_t length = m_head.Areas[AREA_FILE_INFO].dwLength;
    const uint32_t used = fileInfoSize();
    if (sector == 0 || used == 0 || length < sector || length - sector < used) return false;
    CPageBuffer zeros(sector);
    if (!zeros.Data()) return false;
    std::memset(zeros.Data(), 0, sector);
    // The area's last sector, zero as the format leaves it.
    return writeAt(fileInfoMain() + (length - length % sector) - sector, zeros.Data(), sector);
}

bool CInfoBlockRW::TakesFileEntry(uint32_t index) const {
    const uint32_t sector = m_dwSectorSize;
    if (sector == 0) return true;
    const uint64_t offset = uint64_t(index) * FILE_INFO_ENTRY_SIZE;
    const uint32_t first = static_cast<uint32_t>((offset - offset % sector) / FILE_INFO_ENTRY_SIZE);
    std::lock_guard<std::mutex> guard(m_tableLock);
    return m_badTableSectors.count(first) == 0;
}

bool CInfoBlockRW::MendFileTable(bool* nothingUsable) {
    if (nothingUsable) *nothingUsable = false;
    if (IsReadOnly() || !m_file.IsOpen()) return false;
    const uint32_t count = m_head.dwFileNum;
    const uint32_t size = fileInfoSize();
    if (size == 0) return false;
    CPageBuffer main(size);
    CPageBuffer backup(size);
    if (!main.Data() || !backup.Data()) return false;
    // Without a reading of both copies there is nothing to compare: a card
    // that refuses the reads (out for a moment) is no reason to write. A
    // sector that refuses its reads on its own is a damaged one, written
    // over from the other copy's sound sector.
    std::vector<bool> mainUnread, backupUnread;
    if (!readTableCopy(fileInfoMain(), main.Data(), size, &mainUnread)) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "file table main copy not read (the card refused the reads around it), backup kept");
        return false;
    }
    if (!readTableCopy(fileInfoBackup(), backup.Data(), size, &backupUnread)) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "file table backup copy not read (the card refused the reads around it), kept");
        return false;
    }
    const uint32_t sector = m_dwSectorSize;
    const uint32_t perSector = sector / FILE_INFO_ENTRY_SIZE;
    bool written = true, wrote = false, usable = false;
    for (uint32_t first = 0; first < count; first += perSector) {
        const uint32_t n = std::min(perSector, count - first);
        const uint64_t at = uint64_t(first) * FILE_INFO_ENTRY_SIZE;
        uint8_t* m = main.Data() + at;
        uint8_t* b = backup.Data() + at;
        const bool mUnread = mainUnread[at / sector], bUnread = backupUnread[at / sector];
        const FileTableCopy copy = ChooseFileTableCopy(mUnread ? nullptr : m, bUnread ? nullptr : b, first, n);
        if (copy == FileTableCopy::Neither) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "file table entries %u to %u damaged in both copies: kept as they are", first, first + n - 1);
            continue;
        }
        usable = true;
        const bool mainSound = copy == FileTableCopy::Main;
        if (mainSound && !bUnread && std::memcmp(m, b, sector) == 0) continue;
        // The sound copy's sector goes over the other one.
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "file table entries %u to %u: %s", first,
                    first + n - 1,
                    mainSound ? "backup differs from the main copy, rewritten"
                              : "main copy damaged, rewritten from the backup");
        written = writeTableSector((mainSound ? fileInfoBackup() : fileInfoMain()) + at, mainSound ? m : b, first, n) &&
                  written;
        wrote = true;
    }
    if (nothingUsable) *nothingUsable = !usable;
    if (wrote) written = Flush() && written;
    if (!written) StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "file table rewrite failed");
    return written;
}

// The area and slot size of each item type.
template <>
struct CInfoBlockRW::AreaOf<DetailLogItem> {
    static constexpr uint32_t area = AREA_DETAIL_LOG;
    static constexpr uint32_t slotSize = DETAIL_LOG_SLOT_SIZE;
};
template <>
struct CInfoBlockRW::AreaOf<RecordLogItem> {
    static constexpr uint32_t area = AREA_RECORD_LOG;
    static constexpr uint32_t slotSize = RECORD_LOG_SLOT_SIZE;
};
template <>
struct CInfoBlockRW::AreaOf<RecordTagItem> {
    static constexpr uint32_t area = AREA_TAG_INFO;
    static constexpr uint32_t slotSize = RECORD_TAG_SLOT_SIZE;
};

template <class Item>
uint64_t CInfoBlockRW::SelectArea() const {
    return m_ullStartOffset + m_head.Areas[AreaOf<Item>::area].ullOffset;
}

template <class Item>
void CInfoBlockRW::GetArea(uint32_t* length, uint32_t* slotSize) const {
    if (length) *length = m_head.Areas[AreaOf<Item>::area].dwLength;
    if (slotSize) *slotSize = AreaOf<Item>::slotSize;
}

bool CInfoBlockRW::Flush() {
    t_readRefused = false;
    t_writesOut = false;
    if (IsReadOnly() || !m_file.IsOpen()) return false;
    CScopeLock lock(&m_ioLock);
    return cardwrites::CountedFlush(m_taken, [this] { return m_file.Flush(); });
}

bool CInfoBlockRW::ReadInArea(uint64_t areaBase, uint64_t offset, void* buffer, uint32_t size) {
    return readAt(areaBase + offset, buffer, size);
}

bool CInfoBlockRW::WriteInArea(uint64_t areaBase, uint64_t offset, const void* data, uint32_t size) {
    return writeAt(areaBase + offset, data, size);
}

template <class Item>
bool CInfoBlockRW::WriteItem(uint64_t areaBase, const Item& item, uint32_t slot, uint64_t itemAreaOffset) {
    constexpr uint32_t slotSize = AreaOf<Item>::slotSize;
    static_assert(sizeof(Item) <= slotSize, "an item fits its slot");
    uint8_t bytes[slotSize] = {};
    std::memcpy(bytes, &item, sizeof item);
    return writeSlot(areaBase + itemAreaOffset + uint64_t(slot) * slotSize, bytes, slotSize);
}

bool CInfoBlockRW::WriteBitmapWord(uint64_t areaBase, uint64_t bitmapOffset, const uint64_t* words, uint32_t count,
                                   uint32_t index, bool settling) {
    const uint32_t sector = m_dwSectorSize;
    if ((settling ? !WritesMayResume() : IsReadOnly()) || sector < sizeof(uint64_t) || !words || index >= count)
        return false;
    const uint32_t perSector = sector / sizeof(uint64_t);
    const uint32_t first = index - index % perSector;
    const uint64_t position = areaBase + bitmapOffset + uint64_t(first) * sizeof(uint64_t);
    if (position % sector != 0 || !inRegion(position, sector)) return false;
    CScopeLock lock(&m_ioLock);
    uint8_t* buffer = m_sector->Data();
    std::memset(buffer, 0, sector);
    std::memcpy(buffer, words + first, std::min(perSector, count - first) * sizeof(uint64_t));
    return put(position, buffer, sector);
}

template <class Item>
bool CInfoBlockRW::ReadItems(uint64_t areaBase, std::map<uint32_t, Item>* items, uint32_t itemAreaOffset,
                             const uint64_t* words, uint32_t wordCount) {
    constexpr uint32_t slotSize = AreaOf<Item>::slotSize;
    if (!items || !words || wordCount == 0) return true;
    const uint32_t chunkWords = kItemChunk / (64 * slotSize);
    // No larger than the area needs: a small area is read whole in one go.
    CPageBuffer buffer(static_cast<uint32_t>(
        std::min<uint64_t>(kItemChunk, RoundUp(uint64_t(wordCount) * 64 * slotSize, m_dwSectorSize))));
    if (!buffer.Data()) return false;
    // The items of slots [from, from + count) as read into `bytes` (the
    // bytes of slot `from` first), those whose bit is set.
    const auto file = [&](const uint8_t* bytes, uint32_t from, uint32_t count) {
        for (uint32_t slot = from; slot < from + count; ++slot) {
            if (!(words[slot / 64] >> (slot % 64) & 1)) continue;
            Item item;
            std::memcpy(&item, bytes + uint64_t(slot - from) * slotSize, sizeof item);
            items->insert({slot, item});
        }
    };
    // Its items stay out of the index, and their bits stay set, so that no
    // new item goes into their slots; freeing and merging only ever touch
    // items that were read.
    const auto leaveOut = [&](uint32_t from, uint32_t until, bool cardOut) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "item slots %u to %u unreadable (%s): left out, kept on the card", from, until - 1,
                    cardOut ? "the card refused the reads around them" : "their sector refuses reads");
        (cardOut ? m_bSlotsLeftOut : m_bSectorSlotsLeftOut) = true;
    };
    const uint32_t perSector = std::max<uint32_t>(1, m_dwSectorSize / slotSize);
    bool all = true;
    for (uint32_t first = 0; first < wordCount; first += chunkWords) {
        const uint32_t n = std::min(chunkWords, wordCount - first);
        if (IsAllZero(words + first, n)) continue;
        // Only the chunk's own slots are read, so that the last chunk stays
        // inside the area.
        const uint32_t size = static_cast<uint32_t>(RoundUp(uint64_t(n) * 64 * slotSize, m_dwSectorSize));
        const uint64_t chunkOffset = itemAreaOffset + uint64_t(first / chunkWords) * kItemChunk;
        bool own = false;
        if (size <= buffer.Size() && readJudged(areaBase + chunkOffset, buffer.Data(), size, &own)) {
            file(buffer.Data(), first * 64, n * 64);
            continue;
        }
        all = false;
        if (size > buffer.Size() || !own) {
            leaveOut(first * 64, (first + n) * 64, true);
            continue;
        }
        // A sector of the chunk refuses its reads while the card takes
        // others: the chunk is read a sector at a time, and only what such
        // a sector holds stays out.
        const uint32_t chunkEnd = (first + n) * 64;
        for (uint32_t slot = first * 64; slot < chunkEnd; slot += perSector) {
            const uint32_t count = std::min(perSector, chunkEnd - slot);
            bool used = false;
            for (uint32_t s = slot; s < slot + count && !used; ++s) used = words[s / 64] >> (s % 64) & 1;
            if (!used) continue;
            const uint64_t at = itemAreaOffset + uint64_t(first / chunkWords) * kItemChunk +
                                uint64_t(slot - first * 64) * slotSize;
            const uint32_t bytes = static_cast<uint32_t>(RoundUp(uint64_t(perSector) * slotSize, m_dwSectorSize));
            if (readJudged(areaBase + at, buffer.Data(), bytes, &own)) {
                file(buffer.Data(), slot, count);
                continue;
            }
            if (own) {
                leaveOut(slot, slot + count, false);
                continue;
            }
            leaveOut(slot, chunkEnd, true);
            break;
        }
    }
    return all;
}

// The three item types are all there are.
#define INFO_BLOCK_ITEM(Item)                                                                                        \
    template uint64_t CInfoBlockRW::SelectArea<Item>() const;                                                        \
    template void CInfoBlockRW::GetArea<Item>(uint32_t*, uint32_t*) const;                                           \
    template bool CInfoBlockRW::WriteItem<Item>(uint64_t, const Item&, uint32_t, uint64_t);                          \
    template bool CInfoBlockRW::ReadItems<Item>(uint64_t, std::map<uint32_t, Item>*, uint32_t, const uint64_t*,      \
                                                uint32_t);
INFO_BLOCK_ITEM(DetailLogItem)
INFO_BLOCK_ITEM(RecordLogItem)
INFO_BLOCK_ITEM(RecordTagItem)
#undef INFO_BLOCK_ITEM

bool CInfoBlockRW::IsAllZero(const uint64_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (words[i] != 0) return false;
    return true;
}
