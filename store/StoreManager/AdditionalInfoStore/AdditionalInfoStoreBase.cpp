#include "store/StoreManager/AdditionalInfoStore/AdditionalInfoStoreBase.h"

#include "common/text/guidtext.h"
#include "store/Common/CardWrites.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StopWait.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kSource = "StoreManager\\AdditionalInfoStore\\AdditionalInfoStoreBase";

bool readOnly() { return CAVPParameter::GetInstance().IsReadOnly(); }

// Bad blocks in a row a block meets in one writer pass before it waits
// for the next, and files a block takes in one pass.
constexpr uint32_t kMaxBadBlocks = 8;
constexpr uint32_t kMaxFreshFiles = 2;

void widenTimes(AdditionalFileHead* head, uint32_t start, uint32_t end) {
    if (start != 0 && (head->dwStartTime == 0 || start < head->dwStartTime)) head->dwStartTime = start;
    if (end > head->dwEndTime) head->dwEndTime = end;
}

// Where a data block lies, in the units of the store's refused-block tries:
// the file's index, then the block.
uint64_t blockPlace(const AdditionalFileInfo& file, uint32_t n) { return uint64_t(file.File.dwIndex) << 32 | n; }

std::string guidText(const GUID& guid) {
    char text[kGuidTextSize];
    GUIDToString(&guid, text);
    return text;
}

}  // namespace

// --- Private header ------------------------------------------------------

void CPrivateFaceHeader::Reset(PrivateFaceHeader* header) {
    std::memset(header, 0, sizeof *header);
    header->bySize = ADDITIONAL_PRIVATE_HEAD_LEN;
    header->byVersion = 1;
}

void CPrivateFaceHeader::SetTime(PrivateFaceHeader* header, uint32_t time) {
    header->dwTime = std::max(header->dwTime, time);
}

void CPrivateFaceHeader::SetExtractFeatureProc(PrivateFaceHeader* header, uint32_t time, uint32_t blockNo,
                                               uint32_t position) {
    SetTime(header, time);
    header->dwBlockNo = blockNo;
    header->dwSnapFacekNo = position;
}

uint32_t CPrivateFaceHeader::GetExtractFeatureProc(const PrivateFaceHeader& header, uint32_t* blockNo,
                                                   uint32_t* position) {
    if (blockNo) *blockNo = header.dwBlockNo;
    if (position) *position = header.dwSnapFacekNo;
    return header.dwTime;
}

// --- Blocks --------------------------------------------------------------

CAdditionalBlock::CAdditionalBlock(uint32_t size) : CBlockBuffer(size) { CAdditionalBlock::Reset(); }

AdditionalBlockTail* CAdditionalBlock::Tail() const {
    return reinterpret_cast<AdditionalBlockTail*>(GetBuffer() + GetSize() - ADDITIONAL_TAIL_LEN);
}

void CAdditionalBlock::Reset() {
    if (GetSize() < ADDITIONAL_TAIL_LEN) return;
    std::memset(Tail(), 0, ADDITIONAL_TAIL_LEN);
    Tail()->dwFirstRecord = ADDITIONAL_NO_RECORD;
}

uint32_t CAdditionalBlock::FreeSpace() const {
    if (GetSize() < ADDITIONAL_TAIL_LEN) return 0;
    return GetSize() - ADDITIONAL_TAIL_LEN - Tail()->dwUsedLen;
}

uint32_t CAdditionalBlock::Append(const void* data, uint32_t n) {
    const uint32_t take = std::min(n, FreeSpace());
    if (take == 0) return 0;
    std::memcpy(GetBuffer() + Tail()->dwUsedLen, data, take);
    Tail()->dwUsedLen += take;
    return take;
}

void CAdditionalBlock::NoteTime(uint32_t t, bool first) {
    AdditionalBlockTail* tail = Tail();
    if (tail->dwStartTime == 0 || t < tail->dwStartTime) tail->dwStartTime = t;
    if (t > tail->dwEndTime) tail->dwEndTime = t;
    if (first && tail->dwFirstRecord == ADDITIONAL_NO_RECORD) tail->dwFirstRecord = tail->dwUsedLen;
}

void CAddtionalFaceBlock::Reset() {
    CAdditionalBlock::Reset();
    CScopeLock lock(&m_lock);
    m_entries.clear();
    m_frameEnd = 0;
}

void CAddtionalFaceBlock::AddEntries(const std::vector<SnapFaceIndex>& entries, uint64_t frame) {
    CScopeLock lock(&m_lock);
    for (size_t i = 0; i < entries.size(); ++i) m_entries.push_back({entries[i], i == 0, frame});
}

void CAddtionalFaceBlock::SetFrameEnd(uint64_t frame) {
    CScopeLock lock(&m_lock);
    m_frameEnd = frame;
}

uint64_t CAddtionalFaceBlock::FrameEnd() {
    CScopeLock lock(&m_lock);
    return m_frameEnd;
}

std::vector<PendingIndexEntry> CAddtionalFaceBlock::Entries() {
    CScopeLock lock(&m_lock);
    return m_entries;
}

size_t CAddtionalFaceBlock::EntryCount() {
    CScopeLock lock(&m_lock);
    return m_entries.size();
}

// --- Store ---------------------------------------------------------------

CAdditionalInfoStoreBase::CAdditionalInfoStoreBase(uint32_t fileType, uint32_t dataType, uint32_t blockSize,
                                                   uint32_t blockTimeout)
    : m_FileType(fileType), m_dwBlockSize(blockSize), m_dwBlockTimeout(blockTimeout), m_dwDataType(dataType) {}

CAdditionalInfoStoreBase::~CAdditionalInfoStoreBase() {
    STORE_ASSERT(m_openFiles.empty() && m_closedFiles.empty() && m_owedCloses.empty() && !m_pendingFile, kSource);
}

void CAdditionalInfoStoreBase::SetFinishWritingCallback(FinishWritingCallback callback, void* user) {
    CScopeLock lock(&m_fileLock);
    m_callback = callback;
    m_callbackUser = user;
}

uint32_t CAdditionalInfoStoreBase::BlockCount() {
    CScopeLock lock(&m_blockLock);
    return m_dwBlockNumber;
}

size_t CAdditionalInfoStoreBase::WaitingBlocks() {
    CScopeLock lock(&m_blockLock);
    return m_WriteBlcokList.size();
}

std::list<AdditionalStoreFile> CAdditionalInfoStoreBase::ClosedFiles() {
    CScopeLock lock(&m_fileLock);
    return m_closedFiles;
}

bool CAdditionalInfoStoreBase::GetFreeBlocks(uint32_t needed, BlockList* out) {
    while (needed > 0) {
        if (m_FreeBlcokList.empty()) {
            if (m_dwBlockNumber >= kMaxBlocks) {
                m_FreeBlcokList.splice(m_FreeBlcokList.begin(), *out);
                return false;
            }
            const uint32_t make = std::max<uint32_t>((kMaxBlocks - m_dwBlockNumber) / 2, 1);
            for (uint32_t i = 0; i < make; ++i) {
                std::unique_ptr<CAdditionalBlock> block = NewBlock(m_dwBlockSize);
                if (!block || block->GetSize() != m_dwBlockSize) {
                    m_FreeBlcokList.splice(m_FreeBlcokList.begin(), *out);
                    return false;
                }
                m_FreeBlcokList.push_back(std::move(block));
                ++m_dwBlockNumber;
            }
        }
        const uint32_t room = m_FreeBlcokList.front()->FreeSpace();
        needed -= std::min(needed, room);
        out->splice(out->end(), m_FreeBlcokList, m_FreeBlcokList.begin());
    }
    return true;
}

bool CAdditionalInfoStoreBase::PackFrame(uint32_t t, const uint8_t* frame, uint32_t length,
                                         std::vector<CAdditionalBlock*>* touched) {
    // No writer record is longer than its blocks can hold.
    if (!frame || length > ADDITIONAL_MAX_RECORD_LEN) return false;
    CScopeLock lock(&m_blockLock);
    uint32_t needed = length + ADDITIONAL_RECORD_HEAD_LEN;
    if (m_WritingBlockList.size() > 1)
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "#@@@@err# get writing list count %d",
                    static_cast<int>(m_WritingBlockList.size()));
    CAdditionalBlock* current = nullptr;
    if (!m_WritingBlockList.empty()) {
        CAdditionalBlock* first = m_WritingBlockList.front().get();
        if (first->FreeSpace() < ADDITIONAL_RECORD_HEAD_LEN) {
            m_WriteBlcokList.splice(m_WriteBlcokList.end(), m_WritingBlockList, m_WritingBlockList.begin());
        } else {
            current = first;
            needed -= std::min(needed, first->FreeSpace());
        }
    }
    BlockList fresh;
    if (!GetFreeBlocks(needed, &fresh)) return false;

    const AdditionalRecordHead head{ADDITIONAL_RECORD_FLAG, length};
    bool headWritten = false;
    uint32_t done = 0;
    auto fill = [&](CAdditionalBlock* block) {
        if (touched) touched->push_back(block);
        block->NoteTime(t, !headWritten);
        if (!headWritten) {
            block->Append(&head, sizeof head);
            headWritten = true;
        }
        done += block->Append(frame + done, length - done);
    };
    if (current) {
        fill(current);
        if (done == length && current->FreeSpace() >= ADDITIONAL_RECORD_HEAD_LEN) return true;
        m_WriteBlcokList.splice(m_WriteBlcokList.end(), m_WritingBlockList, m_WritingBlockList.begin());
    }
    while (!fresh.empty()) {
        CAdditionalBlock* block = fresh.front().get();
        fill(block);
        const bool ends = done == length;
        if (block->FreeSpace() < ADDITIONAL_RECORD_HEAD_LEN) {
            m_WriteBlcokList.splice(m_WriteBlcokList.end(), fresh, fresh.begin());
        } else {
            m_WritingBlockList.splice(m_WritingBlockList.end(), fresh, fresh.begin());
        }
        if (ends) break;
    }
    // Blocks taken but not needed (the last one ended the record early).
    m_FreeBlcokList.splice(m_FreeBlcokList.begin(), fresh);
    return true;
}

bool CAdditionalInfoStoreBase::PrepareWriteBlocks(uint32_t now) {
    CScopeLock lock(&m_blockLock);
    bool moved = false;
    for (auto it = m_WritingBlockList.begin(); it != m_WritingBlockList.end();) {
        const uint64_t due = uint64_t((*it)->Tail()->dwEndTime) + m_dwBlockTimeout;
        if (now == 0xFFFFFFFFu || due < now) {
            auto next = std::next(it);
            m_WriteBlcokList.splice(m_WriteBlcokList.end(), m_WritingBlockList, it);
            it = next;
            moved = true;
        } else {
            ++it;
        }
    }
    return moved;
}

CAdditionalInfoStoreBase::BlockWrite CAdditionalInfoStoreBase::WriteOneBlock(AdditionalFileInfo* file,
                                                                            CAdditionalBlock* block) {
    block->Tail()->FileGUID = file->Head.FileGUID;
    const uint32_t n = file->Head.dwCurrentBlock;
    const uint64_t place = blockPlace(*file, n);
    if (file->RW.WriteSectionBlock(file->Head, *block, n)) {
        // The block first in line landed, here or in the next file: its
        // tries are over.
        m_blockTries.Reset();
        UpdateOneBlockInfo(file, *block, false);
        file->bRefusalTold = false;
        OnBlockWritten(file, block);
        // After the file's last block its close follows at once and writes
        // the index, without the entries of a frame running on into the
        // next file: written here, a crash before the close would leave
        // them listed in a file cut off.
        if (file->Head.dwCurrentBlock + 1 < file->Head.dwBlockCount) CheckIndexFlush(file);
        ++file->Head.dwCurrentBlock;
        return BlockWrite::Landed;
    }
    // What the card holds of the file's tables is no longer known for
    // sure: every part goes again at the next write of them.
    file->ForgetCard();
    // The card as a whole refuses (out for a moment, or nothing is known
    // yet): the block keeps its place, unmarked, for a try once the card
    // takes writes again. A refusal not yet the sector's may be a moment
    // the next try makes good, or a sector the tries after tell as a bad
    // block: the host hears of the card's refusal at a try that shows the
    // card out for sure (refused again with no write taken in between).
    if (file->RW.CardRefuses(&m_blockTries, place, place + 1)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "the card refuses block %u of snapshot file %u; it waits for the card", n, file->File.dwIndex);
        if (m_blockTries.SeenOut()) TellRefused(file);
        return BlockWrite::Refused;
    }
    // The sector's own: the mark reaches the card before the block's data
    // goes on behind it, so that a walk of the file after a crash passes
    // over the bad block instead of ending there.
    m_blockTries.Reset();
    UpdateOneBlockInfo(file, *block, true);
    TellWriteFail(file->File.PathGUID, file->File.dwIndex, true);
    if (!WriteBlockInfo(file)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Block info write failed, dwIndex = %u",
                    file->File.dwIndex);
        TellRefused(file);
    }
    ++file->Head.dwCurrentBlock;
    return BlockWrite::Bad;
}

CAdditionalInfoStoreBase::BlockFate CAdditionalInfoStoreBase::PlaceBlock(const GUID& group, CAdditionalBlock* block) {
    // The card refused the block's place a moment ago and takes nothing
    // since: it waits.
    if (m_blockTries.Refusing() && !m_bHurry) {
        CScopeLock lock(&m_fileLock);
        auto at = m_openFiles.begin();
        if (at != m_openFiles.end() && m_blockTries.Waits(StoreNowMilliseconds(), at->second->RW.Taken()))
            return BlockFate::Kept;
    }
    uint32_t badBlocks = 0, taken = 0;
    for (;;) {
        std::vector<RECFileInfo> reports;
        bool haveFile = false;
        {
            CScopeLock lock(&m_fileLock);
            auto at = m_openFiles.begin();
            if (at != m_openFiles.end() && !CanFileTakeBlock(at->second.get(), block)) {
                if (at->second->Head.dwCurrentBlock > 0) --at->second->Head.dwCurrentBlock;
                CloseFull(at, &reports);
            }
            haveFile = !m_openFiles.empty();
        }
        Report(reports);
        reports.clear();
        if (!haveFile) {
            // A file taken here may be gone before the block is written
            // (its path removed): a few tries, then the next pass.
            if (readOnly()) {
                OnBlockDropped(block);
                return BlockFate::Dropped;
            }
            if (taken++ >= kMaxFreshFiles) return BlockFate::Kept;
            std::unique_ptr<AdditionalFileInfo> fresh;
            switch (GetWritingFile(group, block->Tail()->dwStartTime, &fresh)) {
            case FileTaking::Taken: break;
            case FileTaking::NoFile:
                // No file to be had: the block's data is lost.
                OnBlockDropped(block);
                return BlockFate::Dropped;
            case FileTaking::WriteFailed: return BlockFate::Kept;
            }
            CScopeLock lock(&m_fileLock);
            const GUID path = fresh->File.PathGUID;
            const bool inserted = m_openFiles.emplace(path, std::move(fresh)).second;
            STORE_ASSERT(inserted, kSource);
        }
        BlockWrite written = BlockWrite::Bad;
        {
            CScopeLock lock(&m_fileLock);
            auto at = m_openFiles.begin();
            if (at == m_openFiles.end()) continue;
            AdditionalFileInfo* file = at->second.get();
            written = WriteOneBlock(file, block);
            if (written != BlockWrite::Refused && file->Head.dwCurrentBlock >= file->Head.dwBlockCount) {
                file->Head.dwCurrentBlock = file->Head.dwBlockCount - 1;
                CloseFull(at, &reports);
            }
        }
        Report(reports);
        if (written == BlockWrite::Landed) return BlockFate::Landed;
        if (written == BlockWrite::Refused) return BlockFate::Kept;
        if (++badBlocks >= kMaxBadBlocks) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "%u bad blocks in a row, the block waits for the next pass", badBlocks);
            return BlockFate::Kept;
        }
    }
}

bool CAdditionalInfoStoreBase::WriteBlocks(const GUID& group) {
    std::lock_guard<std::mutex> pass(m_writerLock);
    SettleOwedWalks();
    {
        std::vector<RECFileInfo> reports;
        {
            CScopeLock lock(&m_fileLock);
            SettleOwedCloses(false, nullptr, &reports);
        }
        Report(reports);
        SettleOwedReports(false);
    }
    bool wrote = false, kept = false;
    while (!kept) {
        OnWritePass();
        std::unique_ptr<CAdditionalBlock> block;
        {
            CScopeLock lock(&m_blockLock);
            if (m_WriteBlcokList.empty()) break;
            block = std::move(m_WriteBlcokList.front());
            m_WriteBlcokList.pop_front();
        }
        const BlockFate fate = PlaceBlock(group, block.get());
        CScopeLock lock(&m_blockLock);
        if (fate == BlockFate::Kept) {
            // First in line again, ahead of the blocks that follow it.
            m_WriteBlcokList.push_front(std::move(block));
            kept = true;
            continue;
        }
        wrote = wrote || fate == BlockFate::Landed;
        block->Reset();
        m_FreeBlcokList.push_back(std::move(block));
    }
    CScopeLock lock(&m_blockLock);
    while (!m_FreeBlcokList.empty() && m_dwBlockNumber > kMaxBlocks) {
        m_FreeBlcokList.pop_front();
        --m_dwBlockNumber;
    }
    return wrote && !kept;
}

CAdditionalInfoStoreBase::FileTaking CAdditionalInfoStoreBase::GetWritingFile(
    const GUID& group, uint32_t startTime, std::unique_ptr<AdditionalFileInfo>* out) {
    std::unique_ptr<PendingFile> pending;
    {
        CScopeLock lock(&m_fileLock);
        pending = std::move(m_pendingFile);
    }
    if (pending) {
        // The card refused its opening or its layout a moment ago and takes
        // nothing since: the file waits.
        if (!m_bHurry && pending->Tries.Waits(StoreNowMilliseconds(), cardwrites::Read(pendingCard(*pending)))) {
            CScopeLock lock(&m_fileLock);
            m_pendingFile = std::move(pending);
            return FileTaking::WriteFailed;
        }
    } else {
        pending = std::make_unique<PendingFile>();
        pending->Group = group;
        pending->dwStartTime = startTime;
        bool writeFailed = false;
        if (!m_pHost || !m_pHost->TakeRECFile(group, &pending->Record, &writeFailed)) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "GetWritingFile for AdditionType=%u, GroupGUID=0X%X failed !", m_dwDataType, group.Data1);
            // A write that failed is no lack of files: the block waits for
            // the next pass rather than being dropped untold.
            return writeFailed ? FileTaking::WriteFailed : FileTaking::NoFile;
        }
    }
    if (!pending->File) {
        if (OpenTaken(pending.get())) {
            // Opened: the reads the card refused before are behind it.
            pending->Tries = CRefusedWrite();
        } else {
            KeepOrGiveUp(std::move(pending));
            return FileTaking::WriteFailed;
        }
        if (!pending->File) {
            // Too short for one data block: its block 0 would be written
            // past its end. A file that takes no snapshot is given back.
            m_pHost->RemoveFile(pending->Group, pending->Record);
            return FileTaking::WriteFailed;
        }
    }
    if (!LayOut(pending.get())) {
        KeepOrGiveUp(std::move(pending));
        return FileTaking::WriteFailed;
    }
    pending->File->dwLastIndexWrite = StoreNowSeconds();
    *out = std::move(pending->File);
    return FileTaking::Taken;
}

const cardwrites::Counter* CAdditionalInfoStoreBase::pendingCard(const PendingFile& pending) {
    return pending.File ? pending.File->RW.Card() : cardwrites::CounterOnPath(pending.Record.PathGUID);
}

bool CAdditionalInfoStoreBase::OpenTaken(PendingFile* pending) {
    const RECFileInfo& record = pending->Record;
    auto file = std::make_unique<AdditionalFileInfo>();
    file->File.PathGUID = record.PathGUID;
    file->File.dwIndex = record.dwIndex;
    AdditionalFileHead head{};
    PrivateFaceHeader priv{};
    if (!file->RW.Open(&record.PathGUID, record.dwIndex, AVP_MODE_READ_WRITE) ||
        !ReadAdditionalHeadBlock(&file->RW, &head, &priv)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "OpenFile failed !, AdditionType=%u, PathGUID = 0X%X, dwIndex = %u", m_dwDataType,
                    record.PathGUID.Data1, record.dwIndex);
        return false;
    }
    // The head block's last sector: the file's place nothing relies on.
    file->RW.SetSpareBefore(ADDITIONAL_BLOCK_SIZE);
    const uint64_t fileLen = file->RW.GetFileLen() ? file->RW.GetFileLen() : AVP_DIRECTORY_FILE_LEN;
    if (AdditionalBlockCount(fileLen) == 0) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Record file too short for snapshots, dwIndex = %u",
                    record.dwIndex);
        return true;
    }
    if (!CheckAdditionalFileHead(head, m_dwBlockSize)) InitAdditionalFileHead(&head, StoreNowSeconds());
    FillFileHead(&head, &priv, fileLen);
    file->Head = head;
    file->Private = priv;
    file->File.dwBlockCount = head.dwBlockCount;
    file->BlockInfo.assign(head.dwBlockCount, AdditionalBlockInfo{});
    file->Index.assign(ADDITIONAL_INDEX_COUNT, SnapFaceIndex{});
    file->FrameStart.assign(ADDITIONAL_INDEX_COUNT, 0);
    pending->File = std::move(file);
    return true;
}

bool CAdditionalInfoStoreBase::LayOut(PendingFile* pending) {
    AdditionalFileInfo* file = pending->File.get();
    // The sections first, the head last: a head that says "being written"
    // over the old sections would give the file the old use's index.
    // A layout tried again after a refusal writes every part again: the
    // refusal forgot what the card holds.
    if (!WriteIndex(file) || !WriteBlockInfo(file) || !WriteHead(file) || !FlushFile(file)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Laying out snapshot file failed, dwIndex = %u",
                    file->File.dwIndex);
        return false;
    }
    // Nothing goes into a file whose table entry does not say that it
    // holds snapshots: a power loss would leave them unlisted, and the
    // next opening would write over them.
    RECFileInfo taken = FileRecord(*file, FILE_STATE_USING);
    taken.dwStartTime = pending->dwStartTime;
    taken.dwEndTime = 0;
    return Report({taken}, false);
}

void CAdditionalInfoStoreBase::KeepOrGiveUp(std::unique_ptr<PendingFile> pending) {
    AdditionalFileInfo* file = pending->File.get();
    const uint32_t index = pending->Record.dwIndex;
    // Its opening (the head read) or its layout is tried again: the file
    // stays the store's, its claim held, while the card as a whole refuses
    // (it took no other write since the refusal before), and is given back
    // once it was refused kCloseTries times while the card took other
    // writes. The count is read before the card is looked at: a write of
    // the file's spare sector the card takes is evidence for the next try.
    // (A file given up at a drop-out would leave
    // the path's list with its listing, and a full card would then record
    // over newer files.)
    if (file) {
        TellRefused(file);
        // Its next try writes every part of the layout again.
        file->ForgetCard();
    }
    const cardwrites::Counter* card = pendingCard(*pending);
    pending->Tries.Refused(cardwrites::Read(card), StoreNowMilliseconds(), card);
    if (file) (void)file->RW.LookAtCard();
    const char* step = file ? "layout" : "opening";
    if (pending->Tries.OwnRefusals() < kCloseTries) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "the card refuses the %s of snapshot file %u; it waits for the card", step, index);
        CScopeLock lock(&m_fileLock);
        m_pendingFile = std::move(pending);
        return;
    }
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "the %s of snapshot file %u refused %u times while the card took other writes: given back", step,
                index, pending->Tries.OwnRefusals());
    // A file that takes no snapshot is given back.
    m_pHost->RemoveFile(pending->Group, pending->Record);
}

void CAdditionalInfoStoreBase::FillFileHead(AdditionalFileHead* head, PrivateFaceHeader* priv, uint64_t fileLen) {
    head->byFileType = static_cast<uint8_t>(m_FileType);
    head->byStatus = FILE_STATE_USING;
    ++head->wUseCount;
    SetAdditionalLayout(head, fileLen);
    head->dwBlockSize = m_dwBlockSize;
    STORE_ASSERT(head->dwIndexOffset % m_dwBlockSize == 0 && head->dwBlockInfoOffset % m_dwBlockSize == 0 &&
                     head->dwDataOffset % m_dwBlockSize == 0,
                 kSource);
    head->dwCurrentBlock = 0;
    head->dwStartTime = 0;
    head->dwEndTime = 0;
    if (!NewGUID(&head->FileGUID)) STORE_ASSERT(false, kSource);
    CPrivateFaceHeader::Reset(priv);
}

RECFileInfo CAdditionalInfoStoreBase::FileRecord(const AdditionalFileInfo& file, uint8_t status) const {
    RECFileInfo record{};
    record.PathGUID = file.File.PathGUID;
    record.dwIndex = file.File.dwIndex;
    record.dwStartTime = file.Head.dwStartTime;
    record.dwEndTime = file.Head.dwEndTime;
    record.StreamType = m_FileType;
    record.byStatus = status;
    record.wUseCount = file.Head.wUseCount;
    return record;
}

bool CAdditionalInfoStoreBase::Report(const std::vector<RECFileInfo>& records, bool tell) {
    bool all = true;
    for (const RECFileInfo& record : records) {
        uint64_t number;
        {
            // This entry is the file's latest: one owed before it goes.
            std::lock_guard<std::mutex> lock(m_reportLock);
            number = m_latestReport[FileKey(record.PathGUID, record.dwIndex)] = ++m_reports;
            m_owedReports.erase(std::remove_if(m_owedReports.begin(), m_owedReports.end(),
                                               [&](const OwedReport& o) {
                                                   return o.record.PathGUID == record.PathGUID &&
                                                          o.record.dwIndex == record.dwIndex;
                                               }),
                                m_owedReports.end());
        }
        if (m_pHost && m_pHost->UpdateRECFile(GUID{}, record, m_dwDataType)) continue;
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "UpdateRECFile failed, dwIndex = %u, byStatus = %u",
                    record.dwIndex, record.byStatus);
        if (tell) {
            TellWriteFail(record.PathGUID, record.dwIndex);
            OwedReport owed;
            owed.record = record;
            owed.number = number;
            (void)owed.tries.RefusedOnPath(record.PathGUID, StoreNowMilliseconds());
            std::lock_guard<std::mutex> lock(m_reportLock);
            if (m_latestReport[FileKey(record.PathGUID, record.dwIndex)] == number)
                m_owedReports.push_back(std::move(owed));
        }
        all = false;
    }
    return all;
}

void CAdditionalInfoStoreBase::SettleOwedReports(bool last) {
    std::vector<OwedReport> due;
    const uint64_t now = StoreNowMilliseconds();
    {
        std::lock_guard<std::mutex> lock(m_reportLock);
        for (auto it = m_owedReports.begin(); it != m_owedReports.end();) {
            if (!last && it->tries.Waits(now, cardwrites::TakenOnPath(it->record.PathGUID))) {
                ++it;
                continue;
            }
            due.push_back(std::move(*it));
            it = m_owedReports.erase(it);
        }
    }
    for (OwedReport& owed : due) {
        const FileKey key(owed.record.PathGUID, owed.record.dwIndex);
        {
            // A newer entry of the file was reported meanwhile.
            std::lock_guard<std::mutex> lock(m_reportLock);
            if (m_latestReport[key] != owed.number) continue;
        }
        if (m_pHost && m_pHost->UpdateRECFile(GUID{}, owed.record, m_dwDataType)) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "the owed table entry of file %u (byStatus = %u) took", owed.record.dwIndex,
                        owed.record.byStatus);
            continue;
        }
        (void)owed.tries.RefusedOnPath(owed.record.PathGUID, now);
        if (last || owed.tries.OwnRefusals() >= kCloseTries) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "the table entry of file %u (byStatus = %u) given up after %u refusals of its own",
                        owed.record.dwIndex, owed.record.byStatus, owed.tries.OwnRefusals());
            continue;
        }
        std::lock_guard<std::mutex> lock(m_reportLock);
        if (m_latestReport[key] == owed.number) m_owedReports.push_back(std::move(owed));
    }
}

void CAdditionalInfoStoreBase::TellWriteFail(const GUID& path, uint32_t index, bool badTrack) {
    if (m_pHost) m_pHost->WriteFailed(path, index, badTrack);
}

void CAdditionalInfoStoreBase::TellRefused(AdditionalFileInfo* file) {
    if (file->bRefusalTold) return;
    file->bRefusalTold = true;
    TellWriteFail(file->File.PathGUID, file->File.dwIndex);
}

bool CAdditionalInfoStoreBase::WriteIndex(AdditionalFileInfo* file) {
    if (file->RW.WriteIndexSection(file->Head, file->Index.data(), file->dwIndexCount)) return true;
    file->ForgetCard();
    return false;
}

bool CAdditionalInfoStoreBase::WriteBlockInfo(AdditionalFileInfo* file) {
    if (file->RW.WriteBlockInfoSection(file->Head, file->BlockInfo.data(), file->Head.dwBlockCount)) return true;
    file->ForgetCard();
    return false;
}

bool CAdditionalInfoStoreBase::CardHasHead(const AdditionalFileInfo& file) {
    return CardHoldsAdditionalHead(file.RW, file.Head, file.Private);
}

bool CAdditionalInfoStoreBase::WriteHead(AdditionalFileInfo* file) {
    if (WriteAdditionalHeadBlock(&file->RW, file->Head, file->Private)) return true;
    file->ForgetCard();
    return false;
}

bool CAdditionalInfoStoreBase::FlushFile(AdditionalFileInfo* file) {
    if (file->RW.Flush()) return true;
    // Which of the writes before it reached the card is not known.
    file->ForgetCard();
    return false;
}

bool CAdditionalInfoStoreBase::FlushWritingFile(AdditionalFileInfo* file) {
    if (file->Head.dwCurrentBlock < file->BlockInfo.size()) {
        const AdditionalBlockInfo& info = file->BlockInfo[file->Head.dwCurrentBlock];
        if (info.Mark != BAD_BLOCK_GUID) widenTimes(&file->Head, info.dwStartTime, info.dwEndTime);
    }
    file->File.dwStartTime = file->Head.dwStartTime;
    file->File.dwEndTime = file->Head.dwEndTime;
    bool ok = true;
    if (file->dwAnnounced < file->dwNextIndexPos || file->bIndexStale) {
        ok = WriteIndex(file);
        if (ok) {
            file->bIndexStale = false;
            OnIndexWritten(file);
        }
    }
    ok = WriteBlockInfo(file) && ok;
    return ok;
}

bool CAdditionalInfoStoreBase::CloseWritingFile(AdditionalFileInfo* file, uint8_t status) {
    OnFileClosing(file);
    file->Head.byStatus = status;
    const bool ok = FlushFile(file) && WriteHead(file) && FlushFile(file);
    if (ok) file->RW.Close();
    return ok;
}

void CAdditionalInfoStoreBase::UpdateOneBlockInfo(AdditionalFileInfo* file, const CAdditionalBlock& block,
                                                  bool failed) {
    const uint32_t n = file->Head.dwCurrentBlock;
    if (n >= file->BlockInfo.size()) {
        STORE_ASSERT(false, kSource);
        return;
    }
    AdditionalBlockInfo& info = file->BlockInfo[n];
    info.Mark = failed ? BAD_BLOCK_GUID : GUID{};
    info.dwStartTime = block.Tail()->dwStartTime;
    info.dwEndTime = block.Tail()->dwEndTime;
    // A failed block's data goes on at the next block, which may be in the
    // next file: the head claims its times only from a block that landed.
    if (!failed) widenTimes(&file->Head, info.dwStartTime, info.dwEndTime);
    file->File.dwStartTime = file->Head.dwStartTime;
    file->File.dwEndTime = file->Head.dwEndTime;
    if (failed)
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "--->>> UpdateOneBlockInfo: PathGUID=%s, dwIndex=%u, dwCurBlockNo=%u is bad track !",
                    guidText(file->File.PathGUID).c_str(), file->File.dwIndex, n);
}

void CAdditionalInfoStoreBase::SettleAtStop(StopOwed* owed) {
    if (readOnly()) return;
    (void)PrepareWriteBlocks(0xFFFFFFFFu);
    (void)WriteBlocks(GUID{});
    const size_t waiting = WaitingBlocks();
    std::vector<RECFileInfo> reports;
    {
        std::lock_guard<std::mutex> pass(m_writerLock);
        CScopeLock lock(&m_fileLock);
        // The writing files close once everything handed in is in them.
        for (auto it = m_openFiles.begin(); waiting == 0 && it != m_openFiles.end();) {
            OwedFileClose closing;
            closing.Status = FILE_STATE_LAST;
            closing.File = std::move(it->second);
            it = m_openFiles.erase(it);
            // A frame whose last block the card did not take stays out of
            // the index the close writes.
            HoldUnfinishedFrame(closing.File.get());
            if (!TryClose(&closing, false, &reports)) m_owedCloses.push_back(std::move(closing));
        }
        owed->snapshotFiles += static_cast<uint32_t>(m_owedCloses.size());
    }
    Report(reports);
    owed->snapshotBlocks += static_cast<uint32_t>(waiting);
    std::lock_guard<std::mutex> lock(m_reportLock);
    owed->snapshotFiles += static_cast<uint32_t>(m_owedReports.size());
}

void CAdditionalInfoStoreBase::Stop() {
    // What was handed in reaches the card before the files close: the last
    // pass tries what waits for the card without waiting for its pace.
    // A refusal is judged only at a try after it (the first tells
    // nothing): a few passes, while blocks still wait.
    PrepareWriteBlocks(0xFFFFFFFFu);
    if (!readOnly()) {
        m_bHurry = true;
        for (uint32_t pass = 0; pass < kCloseTries && (pass == 0 || WaitingBlocks() > 0); ++pass)
            WriteBlocks(GUID{});
        m_bHurry = false;
    }
    std::vector<RECFileInfo> reports;
    {
        CScopeLock lock(&m_fileLock);
        SettleOwedCloses(true, nullptr, &reports);
        // A walk still owed is the next opening's: the card keeps the file
        // marked as being written, as it was.
        m_owedWalks.clear();
        m_closedFiles.clear();
        for (auto& entry : m_openFiles) {
            AdditionalFileInfo* file = entry.second.get();
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>> Stop: PathGUID=%s, dwStartTime=%u, dwEndTime=%u",
                        guidText(file->File.PathGUID).c_str(), file->Head.dwStartTime, file->Head.dwEndTime);
            if (readOnly()) {
                file->RW.Close();
                continue;
            }
            // A frame whose last block the card did not take stays out of
            // the index the close writes.
            HoldUnfinishedFrame(file);
            if (FlushWritingFile(file) && CloseWritingFile(file, FILE_STATE_LAST)) {
                reports.push_back(FileRecord(*file, FILE_STATE_LAST));
            } else {
                StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Closing the writing file failed, dwIndex = %u",
                            file->File.dwIndex);
                TellWriteFail(file->File.PathGUID, file->File.dwIndex);
                file->RW.Close();
            }
        }
        m_openFiles.clear();
    }
    Report(reports);
    SettleOwedReports(true);
    // A new file the card refused to the end goes back, as any file that
    // could not be laid out.
    std::unique_ptr<PendingFile> pending;
    {
        CScopeLock lock(&m_fileLock);
        pending = std::move(m_pendingFile);
    }
    if (pending && m_pHost) m_pHost->RemoveFile(pending->Group, pending->Record);
    CScopeLock lock(&m_blockLock);
    m_dwBlockNumber -= static_cast<uint32_t>(m_FreeBlcokList.size());
    m_FreeBlcokList.clear();
}
