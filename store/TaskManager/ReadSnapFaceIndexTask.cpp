/*
 * Loads the index of one snapshot file into memory on opening, answers key lookups by scanning
 * that copy, and reads the file's blocks with the help of its block table. Open comes first: it
 * settles which head to go by, and the index size, block size and block checks follow from that
 * head. The block table is read when first needed and kept until the file closes or a block walk
 * reaches its end. A match result changes the copy in memory and reaches the file when the whole
 * index is written.
 */
#include "store/TaskManager/ReadSnapFaceIndexTask.h"

#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AdditionalInfoStore/SnapSlotJudge.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kSource = "TaskManager\\ReadSnapFaceIndexTask";
constexpr const char* kInfoSource = "TaskManager\\ReadFaceInfoTask";

// Joins the two halves of a 64-bit time: high 1 and low 5 give 4294967301. The high half is
// widened first, since a 32-bit value cannot be shifted by 32.
uint64_t timeOf(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }

}  // namespace

CReadSnapFaceIndexTask::CReadSnapFaceIndexTask(uint32_t start, uint32_t end) : m_dwStart(start), m_dwEnd(end) {}

CReadSnapFaceIndexTask::~CReadSnapFaceIndexTask() {
    STORE_ASSERT(m_blockTable.empty() && !IsOpen(), kSource);
    Close();
}

bool CReadSnapFaceIndexTask::Open(const GUID* path, uint32_t fileIndex, uint32_t* blockSize) {
    Close();
    if (!path) return false;
    const uint32_t mode = IsStoragePathReadOnly(path) ? AVP_MODE_READ : AVP_MODE_READ_WRITE;
    if (!m_file.Open(path, fileIndex, mode)) return false;
    m_PathGUID = *path;
    m_dwIndex = fileIndex;
    std::vector<uint8_t> bytes;
    bool ok = ReadAdditionalHeadBlock(&m_file, &m_head, &m_private);
    // A damaged head is read past as the store reads past it: by the use
    // its block 0 names; so is a head whose file GUID no block names. Such
    // a file is only read.
    m_bRecovered = ok && (!IsUsableAdditionalHead(m_head, m_file.GetFileLen()) || !IsHeadOfItsBlocks(&m_file, m_head));
    if (m_bRecovered) ok = RecoverAdditionalHead(&m_file, m_file.GetFileLen(), 0, &m_head, &m_private);
    if (ok) {
        // The entry count comes from the space between the two sections: offsets 4096 and 36096
        // with 32-byte entries give 1000. The division needs a non-zero entry size, so the head is
        // checked or recovered before it.
        m_dwIndexCount = (m_head.dwBlockInfoOffset - m_head.dwIndexOffset) / m_head.dwIndexEntrySize;
        CBlockBuffer buffer(m_head.dwBlockSize);
        // The exact size matters, as these bytes are copied over m_entries further down.
        ok = m_file.ReadIndexSection(m_head, &bytes, m_dwIndexCount, buffer) &&
             bytes.size() == size_t(m_dwIndexCount) * sizeof(SnapFaceIndex);
    }
    if (!ok) {
        Close();
        return false;
    }
    // A host that only reads keeps the index its opening repaired in
    // memory: the card's lists frames that are not whole and lacks some
    // that are.
    const std::shared_ptr<const std::vector<uint8_t>> held = CHeldRepairs::FindSnapshotIndex(*path, fileIndex);
    // A repaired index of another length is left aside, since the copy below must fit
    // m_dwIndexCount entries.
    if (held && held->size() == bytes.size()) bytes = *held;
    m_entries.resize(m_dwIndexCount);
    std::memcpy(m_entries.data(), bytes.data(), bytes.size());
    // Runs parallel to m_entries, slot for slot. Entries start as sound and stay so when the block
    // table cannot be read; the opening still succeeds.
    m_unsound.assign(m_entries.size(), 0);
    // An index repaired in memory was judged by the frames found; the
    // card's is judged against its blocks' times.
    if (!(held && held->size() == bytes.size()) && LoadBlockTable())
        JudgeSnapIndexSlots(&m_file, m_head, m_blockTable, &m_entries, &m_unsound);
    if (blockSize) *blockSize = m_head.dwBlockSize;
    return true;
}

void CReadSnapFaceIndexTask::Close() {
    m_file.Close();
    m_blockTable.clear();
    m_entries.clear();
    m_unsound.clear();
    m_dwIndexCount = 0;
    m_head = AdditionalFileHead{};
    m_bRecovered = false;
}

void CReadSnapFaceIndexTask::SetLimit(int n) {
    if (n > 0 && static_cast<uint32_t>(n) <= kMaxLimit) m_dwLimit = static_cast<uint32_t>(n);
}

void CReadSnapFaceIndexTask::CollectKeys(std::list<SnapFaceKeyRecord>* keys) const {
    // Keys from earlier files count: with a limit of 20000 and 19990 keys in the list, this file
    // adds at most 10.
    if (keys->size() >= m_dwLimit) return;
    for (size_t at = 0; at < m_entries.size(); ++at) {
        const SnapFaceIndex& entry = m_entries[at];
        // Deleted entries keep their slot with time and id 0; a hole left
        // by damage ends nothing.
        if (!IsListedSnapIndexEntry(entry) || m_unsound[at]) continue;
        const uint32_t s = SnapSeconds(entry.ullSnapTime);
        if (s < m_dwStart || s > m_dwEnd) continue;
        keys->push_back({entry.ullSnapTime, entry.dwRecordID, entry.dwResult0, entry.byResultFlag, entry.dwResult2});
        if (keys->size() >= m_dwLimit) return;
    }
}

// Scans from the first slot and returns the first match. The pointer goes into m_entries, so it
// must not be kept past the next Open or Close.
const SnapFaceIndex* CReadSnapFaceIndexTask::FindEntry(uint32_t timeLow, uint32_t timeHigh, uint32_t id) const {
    const uint64_t snapTime = timeOf(timeLow, timeHigh);
    // A zero key would find deleted entries.
    if (snapTime == 0 || id == 0) return nullptr;
    for (size_t at = 0; at < m_entries.size(); ++at) {
        const SnapFaceIndex& entry = m_entries[at];
        if (!entry.byValid || m_unsound[at]) continue;
        if (entry.ullSnapTime == snapTime && entry.dwRecordID == id) return &entry;
    }
    return nullptr;
}

bool CReadSnapFaceIndexTask::Find(uint32_t timeLow, uint32_t timeHigh, uint32_t id, int* blockNumber,
                                  FaceMatchResult* out) const {
    const SnapFaceIndex* entry = FindEntry(timeLow, timeHigh, id);
    if (!entry) return false;
    if (blockNumber) *blockNumber = entry->wBlock;
    if (out) {
        out->dwResult0 = entry->dwResult0;
        out->byFlag = entry->byResultFlag;
        out->dwResult2 = entry->dwResult2;
    }
    return true;
}

bool CReadSnapFaceIndexTask::Contains(uint32_t timeLow, uint32_t timeHigh, uint32_t id) const {
    return FindEntry(timeLow, timeHigh, id) != nullptr;
}

// False means either no such entry or an entry without a result; Contains tells the two apart.
bool CReadSnapFaceIndexTask::HasResult(uint32_t timeLow, uint32_t timeHigh, uint32_t id) const {
    const SnapFaceIndex* entry = FindEntry(timeLow, timeHigh, id);
    return entry && entry->byHasResult;
}

bool CReadSnapFaceIndexTask::UpdateMatch(uint32_t timeLow, uint32_t timeHigh, uint32_t id,
                                         const FaceMatchResult* result) {
    SnapFaceIndex* entry = const_cast<SnapFaceIndex*>(FindEntry(timeLow, timeHigh, id));
    if (!entry || !result) return false;
    entry->dwResult0 = result->dwResult0;
    entry->byResultFlag = result->byFlag;
    entry->dwResult2 = result->dwResult2;
    // Marks the result as present, so HasResult turns true even when the values copied are zero.
    entry->byHasResult = 1;
    return true;
}

bool CReadSnapFaceIndexTask::WriteIndex() {
    STORE_ASSERT(IsOpen(), kSource);
    if (!IsOpen() || IsStoragePathReadOnly(&m_PathGUID) || m_bRecovered) return false;
    return m_file.WriteIndexSection(m_head, m_entries.data(), m_dwIndexCount);
}

bool CReadSnapFaceIndexTask::LoadBlockTable() {
    if (!m_blockTable.empty()) return true;
    std::vector<uint8_t> bytes;
    // Pages enough for the entries, not a whole block: every opening reads
    // the table to judge the index.
    const uint32_t page = 4096;
    const uint64_t need = uint64_t(m_head.dwBlockCount) * sizeof(AdditionalBlockInfo);
    // Rounds up to whole pages, capped at the block size: 5000 bytes of table take an 8192-byte
    // buffer if blocks are at least that large.
    CBlockBuffer buffer(static_cast<uint32_t>(std::min<uint64_t>((need + page - 1) / page * page, m_head.dwBlockSize)));
    if (!m_file.ReadBlockInfoSection(m_head, &bytes, m_head.dwBlockCount, buffer) ||
        bytes.size() != size_t(m_head.dwBlockCount) * sizeof(AdditionalBlockInfo))
        return false;
    // Filled only after a complete read: a failure leaves the table empty, and the next call reads
    // again.
    m_blockTable.resize(m_head.dwBlockCount);
    std::memcpy(m_blockTable.data(), bytes.data(), bytes.size());
    return true;
}

uint32_t CReadSnapFaceIndexTask::ReadBlock(CBlockBuffer& block, uint32_t n) {
    STORE_ASSERT(IsOpen(), kSource);
    if (!IsOpen() || !LoadBlockTable()) return SNAP_BLOCK_BAD;
    if (n >= m_head.dwBlockCount) return SNAP_BLOCK_END;
    if (m_blockTable[n].Mark == BAD_BLOCK_GUID) return SNAP_BLOCK_BAD;
    // The tail is taken from the buffer's end, so a buffer of another size than the file's blocks
    // is refused.
    if (block.GetSize() != m_head.dwBlockSize || !m_file.ReadSectionBlock(m_head, block, n)) return SNAP_BLOCK_END;
    AdditionalBlockTail tail;
    std::memcpy(&tail, block.GetBuffer() + block.GetSize() - ADDITIONAL_TAIL_LEN, sizeof tail);
    return tail.FileGUID == m_head.FileGUID ? SNAP_BLOCK_OK : SNAP_BLOCK_END;
}

// False also covers a closed file, an unreadable table and a number past the end, so it does not
// show that the block can be read.
bool CReadSnapFaceIndexTask::IsMarkedBad(uint32_t n) {
    return IsOpen() && LoadBlockTable() && n < m_head.dwBlockCount && m_blockTable[n].Mark == BAD_BLOCK_GUID;
}

bool CReadFaceInfoTask::Open(const PlaybackSegment& file, uint32_t* blockSize) {
    if (!CReadSnapFaceIndexTask::Open(&file.PathGUID, file.dwIndex, blockSize)) return false;
    m_dwNextBlock = m_private.dwBlockNo;
    m_dwInBlock = m_private.dwSnapFacekNo;
    m_dwLastWrite = StoreNowSeconds();
    return true;
}

bool CReadFaceInfoTask::NextBlock(CBlockBuffer& block, uint32_t* n) {
    STORE_ASSERT(IsOpen(), kInfoSource);
    if (!IsOpen() || !LoadBlockTable()) return false;
    uint32_t at = m_dwNextBlock;
    for (; at < m_head.dwBlockCount; ++at) {
        const AdditionalBlockInfo& info = m_blockTable[at];
        // A block counts when its times overlap the range, ends included: for a range of 100 to
        // 200, a block of 90 to 110 is read and one of 80 to 99 is passed over.
        if (info.dwStartTime > m_dwEnd || info.dwEndTime < m_dwStart || info.Mark == BAD_BLOCK_GUID) continue;
        // Stored before the read, so a block that fails is tried again on the next call and AtEnd
        // stays false, which tells a failure from the end.
        m_dwNextBlock = at;
        if (ReadBlock(block, at) != SNAP_BLOCK_OK) return false;
        if (n) *n = at;
        m_dwNextBlock = at + 1;
        return true;
    }
    m_dwNextBlock = at;
    m_blockTable.clear();
    return false;
}

// The positions stay zero until the next Open, which takes them from the file's private head
// again.
void CReadFaceInfoTask::CloseAndRewind() {
    m_dwNextBlock = 0;
    m_dwInBlock = 0;
    Close();
}

bool CReadFaceInfoTask::UpdateMatchAndFlush(uint32_t timeLow, uint32_t timeHigh, uint32_t id,
                                            const FaceMatchResult* result) {
    ++m_dwUpdates;
    const bool updated = UpdateMatch(timeLow, timeHigh, id, result);
    const uint32_t now = StoreNowSeconds();
    // With the last write at 1000, an update at 1031 writes and one at 1030 does not, unless the
    // count has reached 32. Calls whose key was not found count too.
    if (now > m_dwLastWrite + 30 || m_dwUpdates >= 32) {
        STORE_ASSERT(WriteIndex(), kInfoSource);
        m_dwUpdates = 0;
        m_dwLastWrite = now;
    }
    return updated;
}
