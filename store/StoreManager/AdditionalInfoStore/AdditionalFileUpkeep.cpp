// What a snapshot store does with the files of its type apart from writing
// blocks: adopting and repairing them when a path opens, forgetting them
// when they change hands, deleting records by time, and listing them for
// the readers. Every path-manager call is made after the file lock is
// released (the path manager calls back into the stores under its lock).
#include "common/text/guidtext.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalInfoStoreBase.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

constexpr const char* kSource = "StoreManager\\AdditionalInfoStore\\AdditionalInfoStoreBase";

bool readOnly() { return CAVPParameter::GetInstance().IsReadOnly(); }

std::string guidText(const GUID& guid) {
    char text[kGuidTextSize];
    GUIDToString(&guid, text);
    return text;
}

bool overlaps(uint32_t start, uint32_t end, uint32_t from, uint32_t to) { return end >= from && start < to; }

AdditionalStoreFile closedOf(const AdditionalFileInfo& file) {
    AdditionalStoreFile closed = file.File;
    closed.dwStartTime = file.Head.dwStartTime;
    closed.dwEndTime = file.Head.dwEndTime;
    closed.dwBlockCount = file.Head.dwBlockCount;
    return closed;
}

// The file table lists the file as holding snapshots of some use.
bool holdsSnapshots(const RECFileInfo& record) {
    return record.byStatus == FILE_STATE_USING || record.byStatus == FILE_STATE_FULL ||
           record.byStatus == FILE_STATE_LAST;
}

bool sameFile(const AdditionalStoreFile& file, const GUID& path, uint32_t index) {
    return file.PathGUID == path && file.dwIndex == index;
}

// The readers list the file's index as rebuilt in memory, not the card's.
void holdIndex(const AdditionalFileInfo& file) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.Index.data());
    CHeldRepairs::HoldSnapshotIndex(
        file.File.PathGUID, file.File.dwIndex,
        std::make_shared<const std::vector<uint8_t>>(bytes, bytes + file.Index.size() * sizeof(SnapFaceIndex)));
}

bool readBlockInfo(AdditionalFileInfo* file) {
    std::vector<uint8_t> bytes;
    CBlockBuffer buffer(file->Head.dwBlockSize);
    if (!file->RW.ReadBlockInfoSection(file->Head, &bytes, file->Head.dwBlockCount, buffer) ||
        bytes.size() != size_t(file->Head.dwBlockCount) * sizeof(AdditionalBlockInfo))
        return false;
    file->BlockInfo.resize(file->Head.dwBlockCount);
    std::memcpy(file->BlockInfo.data(), bytes.data(), bytes.size());
    return true;
}

}  // namespace

std::unique_ptr<AdditionalFileInfo> CAdditionalInfoStoreBase::OpenStoreFile(const RECFileInfo& record,
                                                                            bool forWriting, bool* recovered,
                                                                            bool* refused) {
    auto file = std::make_unique<AdditionalFileInfo>();
    file->File.PathGUID = record.PathGUID;
    file->File.dwIndex = record.dwIndex;
    if (!file->RW.Open(&record.PathGUID, record.dwIndex, forWriting ? AVP_MODE_READ_WRITE : AVP_MODE_READ) ||
        !ReadAdditionalHeadBlock(&file->RW, &file->Head, &file->Private)) {
        if (refused) *refused = true;
        return nullptr;
    }
    // The head block's last sector: the file's place nothing relies on.
    file->RW.SetSpareBefore(ADDITIONAL_BLOCK_SIZE);
    // Every field of the head places reads and sizes buffers from here on.
    // A head whose file GUID no block names is judged when a path opens the
    // file (with `recovered`); the later openings meet the head that
    // judgement left.
    if (!IsUsableAdditionalHead(file->Head, file->RW.GetFileLen()) ||
        (recovered && !IsHeadOfItsBlocks(&file->RW, file->Head))) {
        if (!recovered || !RecoverAdditionalHead(&file->RW, file->RW.GetFileLen(), record.wUseCount, &file->Head,
                                                 &file->Private))
            return nullptr;
        file->Head.byFileType = static_cast<uint8_t>(m_FileType);
        *recovered = true;
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "snapshot file %u of path %s: damaged head, walked from the file GUID %s of block 0",
                    record.dwIndex, guidText(record.PathGUID).c_str(), guidText(file->Head.FileGUID).c_str());
    }
    file->File.dwStartTime = file->Head.dwStartTime;
    file->File.dwEndTime = file->Head.dwEndTime;
    file->File.dwBlockCount = file->Head.dwBlockCount;
    file->dwIndexCount = ADDITIONAL_INDEX_COUNT;
    file->dwLastIndexWrite = StoreNowSeconds();
    return file;
}

void CAdditionalInfoStoreBase::AddClosed(const AdditionalStoreFile& file) {
    for (const AdditionalStoreFile& held : m_closedFiles)
        if (sameFile(held, file.PathGUID, file.dwIndex)) return;
    m_closedFiles.push_back(file);
}

bool CAdditionalInfoStoreBase::PushStoreFile(RECFileInfo* record) {
    const bool writing = !IsStoragePathReadOnly(&record->PathGUID);
    // A walk of its blocks the card cut short is made again whole here, a
    // step of the opening after the one the card cut short, whatever its
    // pace: the card answered the opening's reads since, or the walk is
    // cut short again at its first read. (Until a walk is whole the file
    // is not listed: the card's index may name frames cut off.)
    bool owed;
    {
        CScopeLock lock(&m_fileLock);
        owed = TakeOwedWalk(record->PathGUID, record->dwIndex);
    }
    return owed ? OwedWalkAgain(record, writing) : PushFile(record, true);
}

bool CAdditionalInfoStoreBase::CardAnswers(AdditionalFileInfo* file) {
    AdditionalFileHead head{};
    PrivateFaceHeader priv{};
    return ReadAdditionalHeadBlock(&file->RW, &head, &priv);
}

void CAdditionalInfoStoreBase::OweWalk(const RECFileInfo& record, bool writing) {
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                "the card refused the reads of snapshot file %u's rebuild; the rebuild waits for the card, the file "
                "not listed meanwhile",
                record.dwIndex);
    DropOwedWalk(record.PathGUID, record.dwIndex);
    OwedWalk walk;
    walk.Record = record;
    walk.Writing = writing;
    // A read refused is no evidence of a sector's writes: only its pace
    // and the card's writes taken since count.
    (void)walk.Tries.RefusedOnPath(record.PathGUID, StoreNowMilliseconds());
    m_owedWalks.push_back(walk);
}

bool CAdditionalInfoStoreBase::TakeOwedWalk(const GUID& path, uint32_t index) {
    for (auto it = m_owedWalks.begin(); it != m_owedWalks.end(); ++it) {
        if (it->Record.PathGUID != path || it->Record.dwIndex != index) continue;
        m_owedWalks.erase(it);
        return true;
    }
    return false;
}

void CAdditionalInfoStoreBase::DropOwedWalk(const GUID& path, uint32_t index) {
    m_owedWalks.remove_if(
        [&](const OwedWalk& walk) { return walk.Record.PathGUID == path && walk.Record.dwIndex == index; });
}

bool CAdditionalInfoStoreBase::OwedWalkAgain(RECFileInfo* record, bool writing) {
    // A file the table lists as being written is repaired in memory for a
    // reader, as its opening does; any other goes as the opening took it.
    if (!writing && record->byStatus == FILE_STATE_USING) return RepairRecord(record);
    return PushFile(record, true);
}

void CAdditionalInfoStoreBase::SettleOwedWalks() {
    std::vector<OwedWalk> due;
    {
        CScopeLock lock(&m_fileLock);
        const uint64_t now = StoreNowMilliseconds();
        for (auto it = m_owedWalks.begin(); it != m_owedWalks.end();) {
            if (it->Tries.Waits(now, cardwrites::TakenOnPath(it->Record.PathGUID))) {
                ++it;
                continue;
            }
            due.push_back(*it);
            it = m_owedWalks.erase(it);
        }
    }
    std::vector<RECFileInfo> reports;
    for (OwedWalk& walk : due) {
        RECFileInfo record = walk.Record;
        (void)OwedWalkAgain(&record, walk.Writing);
        if (!walk.Writing || readOnly()) continue;
        // Cut short again, or its rebuild owed (whose close tells the path
        // manager): the table entry stays as it is.
        CScopeLock lock(&m_fileLock);
        const bool owed = OwedClose(record.PathGUID, record.dwIndex) ||
                          std::any_of(m_owedWalks.begin(), m_owedWalks.end(), [&](const OwedWalk& w) {
                              return w.Record.PathGUID == record.PathGUID && w.Record.dwIndex == record.dwIndex;
                          });
        if (!owed) reports.push_back(record);
    }
    Report(reports);
}

bool CAdditionalInfoStoreBase::PushFile(RECFileInfo* record, bool rebuild) {
    // A file of a path kept read-only is listed as it is and never becomes
    // a file this store writes.
    const bool writing = !IsStoragePathReadOnly(&record->PathGUID);
    {
        // Its rebuild is owed: it is listed as rebuilt, and the card's
        // sections are not what it holds.
        CScopeLock lock(&m_fileLock);
        if (OwedClose(record->PathGUID, record->dwIndex)) return true;
    }
    bool recovered = false, refused = false;
    std::unique_ptr<AdditionalFileInfo> file = OpenStoreFile(*record, writing, &recovered, &refused);
    if (!file) {
        // A file the table lists as holding snapshots keeps them whatever
        // its head says: it is neither freed nor written, only not listed.
        if (!holdsSnapshots(*record)) return false;
        if (refused) {
            // The card refused to open it or to read its head: it is taken
            // up again as here once the card answers.
            CScopeLock lock(&m_fileLock);
            OweWalk(*record, writing);
            return true;
        }
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "snapshot file %u of path %s: head damaged and block 0 names no file; kept as it is, not listed",
                    record->dwIndex, guidText(record->PathGUID).c_str());
        return true;
    }
    CScopeLock lock(&m_fileLock);
    if (recovered) {
        KeepRebuilt(std::move(file), writing, record);
        return true;
    }
    const uint8_t status = file->Head.byStatus;
    if (status != FILE_STATE_FULL && status != FILE_STATE_LAST && status != FILE_STATE_USING) {
        // A head sound but for its status: the table's word that the file
        // holds snapshots wins, and the file is rebuilt and closed as for
        // any damage to its head.
        if (!holdsSnapshots(*record)) {
            STORE_ASSERT(false, kSource);
            return false;
        }
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "snapshot file %u of path %s: head status %u under table status %u; rebuilt and closed",
                    record->dwIndex, guidText(record->PathGUID).c_str(), status, record->byStatus);
        KeepRebuilt(std::move(file), writing, record);
        return true;
    }
    if (status == FILE_STATE_FULL || (!writing && (status == FILE_STATE_LAST || status == FILE_STATE_USING))) {
        AddClosed(closedOf(*file));
        // A crash between the head and the file table leaves the table at 1.
        if (writing) record->byStatus = FILE_STATE_FULL;
        return true;
    }
    if (status == FILE_STATE_USING) {
        // Still being written: the card refused the file's repair as the
        // path opened (it answered nothing for a moment), or a crash came
        // between its head and its table entry. Its index may name frames
        // cut off: it is rebuilt as the repair would have, and once that is
        // on the card, taken up as its head then says. (A head read back
        // unchanged after its rebuild is kept as it is, not listed.)
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "snapshot file %u of path %s: still being written under table status %u%s", record->dwIndex,
                    guidText(record->PathGUID).c_str(), record->byStatus, rebuild ? "; rebuilt" : " after its rebuild");
        if (!rebuild || RebuildFromBlocks(std::move(file), writing, false, false, record) != Rebuilt::Done)
            return true;
        return PushFile(record, false);
    }
    if (!ConfirmNextSnapFaceIndexPos(file.get()) || !readBlockInfo(file.get())) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "PushStoreFile: AdditionType=%u, PathGUID=0X%X, dwIndex=%u, ReadSectionIndex failed.", m_dwDataType,
                    record->PathGUID.Data1, record->dwIndex);
        return true;
    }
    // Entries behind a hole in the index would be written over from the
    // hole on: the index is rebuilt from the blocks and the file closed.
    if (file->bIndexHole) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "snapshot file %u of path %s: index entries behind a hole; rebuilt and closed",
                    record->dwIndex, guidText(record->PathGUID).c_str());
        KeepRebuilt(std::move(file), writing, record);
        return true;
    }
    // One writing file per path: a second one found is closed as full.
    const bool second = m_openFiles.count(record->PathGUID) != 0;
    file->Head.byStatus = second ? FILE_STATE_FULL : FILE_STATE_USING;
    if (!WriteHead(file.get()) || !FlushFile(file.get())) {
        // The card refused (out for a moment): the file is listed as the
        // card holds it, its sections whole under its head, and takes
        // nothing in this session; its table entry stays as it is.
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "PushStoreFile: head write failed, dwIndex=%u",
                    record->dwIndex);
        AddClosed(closedOf(*file));
        return true;
    }
    if (second) {
        AddClosed(closedOf(*file));
        record->byStatus = FILE_STATE_FULL;
        return true;
    }
    record->byStatus = FILE_STATE_USING;
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "FILE_STATE_LAST -> FILE_STATE_USING");
    m_openFiles.emplace(record->PathGUID, std::move(file));
    return true;
}

bool CAdditionalInfoStoreBase::RepairRecord(RECFileInfo* record) {
    const bool writing = !IsStoragePathReadOnly(&record->PathGUID);
    bool recovered = false;
    std::unique_ptr<AdditionalFileInfo> file = OpenStoreFile(*record, writing, &recovered);
    if (!file) return true;
    CScopeLock lock(&m_fileLock);
    switch (file->Head.byStatus) {
    case FILE_STATE_USING: break;
    case FILE_STATE_FULL: record->byStatus = FILE_STATE_FULL; return true;
    case FILE_STATE_LAST: record->byStatus = FILE_STATE_LAST; return true;
    default:
        // The table says the file was being written: a head of no status is
        // damage, and the file is rebuilt and closed.
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "snapshot file %u of path %s: head status %u under table status 1; rebuilt and closed",
                    record->dwIndex, guidText(record->PathGUID).c_str(), file->Head.byStatus);
        KeepRebuilt(std::move(file), writing, record);
        return true;
    }
    // Searchable as repaired, the card untouched.
    (void)RebuildFromBlocks(std::move(file), writing, recovered, !writing, record);
    return true;
}

void CAdditionalInfoStoreBase::KeepRebuilt(std::unique_ptr<AdditionalFileInfo> file, bool writing,
                                           RECFileInfo* record) {
    file->Head.byStatus = FILE_STATE_USING;
    (void)RebuildFromBlocks(std::move(file), writing, true, true, record);
}

CAdditionalInfoStoreBase::Rebuilt CAdditionalInfoStoreBase::RebuildFromBlocks(
    std::unique_ptr<AdditionalFileInfo> owned, bool writing, bool close, bool list, RECFileInfo* record) {
    AdditionalFileInfo* file = owned.get();
    // A walk the card cut short: nothing of it is kept, and it is made
    // again whole later.
    auto cut = [&] {
        ReleaseBlockFrames();
        OweWalk(*record, writing);
        return Rebuilt::Cut;
    };
    if (!ConfirmNextSnapFaceIndexPos(file) || !readBlockInfo(file)) {
        // Read again once the card answered another read: refused then
        // too, with the card answering around it, the sectors are damaged.
        if (!CardAnswers(file)) return cut();
        if (!ConfirmNextSnapFaceIndexPos(file) || !readBlockInfo(file))
            return CardAnswers(file) ? Rebuilt::Unread : cut();
    }
    FaceKeyBlockMap keys;
    std::vector<AdditionalBlockTail> tails;
    CBlockBuffer block(file->Head.dwBlockSize);
    // `end`: one past the last block of this use the walk found; the walk
    // goes on to the file's last block, so that a block whose tail is
    // damaged costs only the frames that touch it.
    uint32_t n = 0, end = 0, skipped = 0;
    int32_t pendingAtEnd = -1;
    bool unread = false;
    ReleaseBlockFrames();
    for (; n < file->Head.dwBlockCount; ++n) {
        // A block whose write failed was written again at the next one; it
        // keeps a place among the tails (no times), which go by block.
        if (file->BlockInfo[n].Mark == BAD_BLOCK_GUID) {
            tails.push_back(AdditionalBlockTail{});
            end = n + 1;
            continue;
        }
        if (!file->RW.ReadSectionBlock(file->Head, block, n)) {
            // A refused read is not the end of the file's blocks: with the
            // card out it cuts the walk short; only a block refused again
            // while the card answers the reads around it is damaged.
            if (!CardAnswers(file)) return cut();
            if (!file->RW.ReadSectionBlock(file->Head, block, n)) {
                if (!CardAnswers(file)) return cut();
                unread = true;
                break;
            }
        }
        AdditionalBlockTail tail;
        std::memcpy(&tail, block.GetBuffer() + block.GetSize() - ADDITIONAL_TAIL_LEN, sizeof tail);
        if (tail.FileGUID != file->Head.FileGUID) {
            // A block of another use, or of this one with its tail damaged:
            // the frame going on into it is not whole, and the next block
            // of this use is read from its first record on.
            tails.push_back(AdditionalBlockTail{});
            ReleaseBlockFrames();
            ++skipped;
            continue;
        }
        CollectBlockFrames(block, n, &keys);
        tails.push_back(tail);
        end = n + 1;
        pendingAtEnd = PendingFrameBlock();
    }
    // The blocks after the last one of this use are the file's room left.
    if (!unread) {
        skipped -= static_cast<uint32_t>(tails.size()) - end;
        tails.resize(end);
        n = end;
    }
    if (skipped > 0)
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "snapshot file %u: %u blocks before its last one of this use name another; walked past",
                    file->File.dwIndex, skipped);
    // Where the walk ended at a block of another use in a file cut off,
    // no frame goes on past it and every entry can be judged. A frame
    // still unfinished at the last block of this use may go on in the next
    // file when that is the file's last block (the next file is taken even
    // when this one's close could not be written, and a file rebuilt for
    // damage may have been closed) and in a file the table lists as closed
    // (its index may have filled before its last block); one running into
    // a block that could not be read may be whole: their entries stay.
    uint32_t judgedBelow = 0xFFFFFFFFu;
    if (unread) {
        const int32_t pending = PendingFrameBlock();
        judgedBelow = pending >= 0 ? static_cast<uint32_t>(pending) : n;
    } else if (pendingAtEnd >= 0 && (n == file->Head.dwBlockCount || record->byStatus == FILE_STATE_FULL)) {
        judgedBelow = static_cast<uint32_t>(pendingAtEnd);
    }
    ReleaseBlockFrames();
    RebuildIndex(file, &keys, judgedBelow);
    SetRebuiltTimes(file, tails);
    file->Head.dwCurrentBlock = n;
    const bool blocksLeft = n < file->Head.dwBlockCount;
    if (!blocksLeft) file->Head.dwCurrentBlock = file->Head.dwBlockCount - 1;
    // A file rebuilt for damage takes nothing more: the walk may have
    // stopped short of blocks that still hold snapshots.
    const uint8_t status = blocksLeft && !close ? FILE_STATE_LAST : FILE_STATE_FULL;
    file->Head.byStatus = status;
    record->dwStartTime = file->Head.dwStartTime;
    record->dwEndTime = file->Head.dwEndTime;
    if (!writing) {
        // In memory only: the readers list the repaired index.
        holdIndex(*file);
        record->byStatus = status;
    } else if (WriteRebuilt(file, status)) {
        CHeldRepairs::Drop(file->File.PathGUID, file->File.dwIndex);
        record->byStatus = status;
    } else {
        // The card refused (out for a moment, or its sector): the table
        // keeps saying "being written" and the head is not written over
        // sections that did not reach the card. The rebuild is owed, tried
        // again whole once the card takes writes.
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "the card refused the rebuild of snapshot file %u; it waits for the card", record->dwIndex);
        OweRebuild(std::move(owned));
        return Rebuilt::Owed;
    }
    if (list) AddClosed(closedOf(*file));
    return Rebuilt::Done;
}

bool CAdditionalInfoStoreBase::WriteRebuilt(AdditionalFileInfo* file, uint8_t status) {
    // Index and block info before the head that declares them.
    return WriteIndex(file) && WriteBlockInfo(file) && CloseWritingFile(file, status);
}

void CAdditionalInfoStoreBase::OweRebuild(std::unique_ptr<AdditionalFileInfo> file) {
    TellRefused(file.get());
    OwedFileClose owed;
    owed.Status = file->Head.byStatus;
    owed.Rebuilt = true;
    (void)owed.Tries.RefusedOnPath(file->File.PathGUID, StoreNowMilliseconds());
    holdIndex(*file);
    AddClosed(closedOf(*file));
    owed.File = std::move(file);
    m_owedCloses.push_back(std::move(owed));
}

void CAdditionalInfoStoreBase::SetRebuiltTimes(AdditionalFileInfo* file, const std::vector<AdditionalBlockTail>& tails) {
    // The seconds the listed entries bear, and per block of a record head
    // the earliest and latest of them.
    std::set<uint32_t> borne;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> byBlock;
    for (const SnapFaceIndex& entry : file->Index) {
        if (!IsListedSnapIndexEntry(entry)) continue;
        const uint32_t s = SnapSeconds(entry.ullSnapTime);
        borne.insert(s);
        auto at = byBlock.emplace(entry.wBlock, std::make_pair(s, s)).first;
        at->second.first = std::min(at->second.first, s);
        at->second.second = std::max(at->second.second, s);
    }
    file->Head.dwStartTime = 0;
    file->Head.dwEndTime = 0;
    for (uint32_t n = 0; n < tails.size() && n < file->BlockInfo.size(); ++n) {
        uint32_t start = tails[n].dwStartTime, end = tails[n].dwEndTime;
        const bool sound = (start == 0 && end == 0) || (start <= end && borne.count(start) && borne.count(end));
        if (!sound) {
            // The records whose head lies here; a block that only goes on
            // with a frame takes that frame's time.
            auto at = byBlock.upper_bound(n);
            if (at != byBlock.begin() && std::prev(at)->first == n) {
                start = std::prev(at)->second.first;
                end = std::prev(at)->second.second;
            } else if (at != byBlock.begin()) {
                start = end = std::prev(at)->second.second;
            } else {
                start = end = 0;
            }
            // Block 0 going on with a frame from the previous file starts
            // at that frame's time, which only the previous file's index
            // bears: a search of that second lists this file too, to read
            // the frame's end. Taken when it lies before every time listed.
            const uint32_t from = tails[n].dwStartTime;
            if (n == 0 && tails[n].dwFirstRecord != 0 && from != 0 && !borne.empty() && from < *borne.begin()) {
                start = from;
                if (end == 0) end = from;
            }
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                        "snapshot file %u block %u: tail times [%u, %u] not borne out by its entries; [%u, %u] taken",
                        file->File.dwIndex, n, tails[n].dwStartTime, tails[n].dwEndTime, start, end);
        }
        file->BlockInfo[n].dwStartTime = start;
        file->BlockInfo[n].dwEndTime = end;
        if (start != 0 && (file->Head.dwStartTime == 0 || start < file->Head.dwStartTime))
            file->Head.dwStartTime = start;
        file->Head.dwEndTime = std::max(file->Head.dwEndTime, end);
    }
}

bool CAdditionalInfoStoreBase::RemoveStorePath(const GUID& path) {
    std::vector<RECFileInfo> reports;
    {
        CScopeLock lock(&m_fileLock);
        // A full file's owed close gets its last try before the path goes;
        // a new file waiting for the card goes with the path.
        SettleOwedCloses(true, &path, &reports);
        // A walk still owed is the next opening's.
        m_owedWalks.remove_if([&](const OwedWalk& walk) { return walk.Record.PathGUID == path; });
        if (m_pendingFile && m_pendingFile->Record.PathGUID == path) m_pendingFile.reset();
        m_closedFiles.remove_if([&](const AdditionalStoreFile& f) { return f.PathGUID == path; });
        auto open = m_openFiles.find(path);
        if (open != m_openFiles.end()) {
            AdditionalFileInfo* file = open->second.get();
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "--->>> RemoveStorePath: PathGUID=%s, dwStartTime=%u, dwEndTime=%u", guidText(path).c_str(),
                        file->Head.dwStartTime, file->Head.dwEndTime);
            if (!readOnly()) HoldUnfinishedFrame(file);
            if (!readOnly() && FlushWritingFile(file) && CloseWritingFile(file, FILE_STATE_LAST))
                reports.push_back(FileRecord(*file, FILE_STATE_LAST));
            else if (!readOnly())
                TellWriteFail(path, file->File.dwIndex);
            m_openFiles.erase(open);
        }
    }
    Report(reports);
    return true;
}

bool CAdditionalInfoStoreBase::RemoveStoreFile(const RECFileInfo& record) {
    CScopeLock lock(&m_fileLock);
    auto open = m_openFiles.find(record.PathGUID);
    STORE_ASSERT(open == m_openFiles.end() || open->second->File.dwIndex != record.dwIndex, kSource);
    STORE_ASSERT(record.StreamType != m_FileType, kSource);
    DropOwedClose(record.PathGUID, record.dwIndex);
    DropOwedWalk(record.PathGUID, record.dwIndex);
    for (auto it = m_closedFiles.begin(); it != m_closedFiles.end(); ++it) {
        if (!sameFile(*it, record.PathGUID, record.dwIndex)) continue;
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "--->>> PathGUID = 0x%X, dwIndex = %d, StreamType = %d, m_FileType = %d", record.PathGUID.Data1,
                    static_cast<int>(record.dwIndex), static_cast<int>(record.StreamType), static_cast<int>(m_FileType));
        m_closedFiles.erase(it);
        return true;
    }
    return false;
}

bool CAdditionalInfoStoreBase::DeleteOldFileInfo(const RECFileInfo& record) {
    CScopeLock lock(&m_fileLock);
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>>DeleteOldFileInfo fileIndex:%d",
                static_cast<int>(record.dwIndex));
    DropOwedClose(record.PathGUID, record.dwIndex);
    DropOwedWalk(record.PathGUID, record.dwIndex);
    m_closedFiles.remove_if([&](const AdditionalStoreFile& f) { return sameFile(f, record.PathGUID, record.dwIndex); });
    return true;
}

bool CAdditionalInfoStoreBase::DeleteRecordBefore(uint32_t t) {
    std::vector<RECFileInfo> reports;
    const bool written = DeleteRecord(0, t, true, &reports);
    return Report(reports) && written;
}

bool CAdditionalInfoStoreBase::DeleteAheadRecord(uint32_t t) {
    // A host that only reads never deletes what a camera's clock put ahead
    // of its own.
    if (readOnly()) return true;
    PrepareWriteBlocks(0xFFFFFFFFu);
    {
        CScopeLock lock(&m_blockLock);
        const char* format =
            "---->>>DeleteAheadRecord: m_FreeBlcokList.size=%u, m_WriteBlcokList.size=%u, m_WritingBlockList.size=%u, "
            "m_dwBlockNumber=%u, %s";
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, format, unsigned(m_FreeBlcokList.size()),
                    unsigned(m_WriteBlcokList.size()), unsigned(m_WritingBlockList.size()), m_dwBlockNumber, "001");
        while (!m_WriteBlcokList.empty()) {
            OnBlockDropped(m_WriteBlcokList.front().get());
            m_WriteBlcokList.front()->Reset();
            m_FreeBlcokList.splice(m_FreeBlcokList.end(), m_WriteBlcokList, m_WriteBlcokList.begin());
        }
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, format, unsigned(m_FreeBlcokList.size()),
                    unsigned(m_WriteBlcokList.size()), unsigned(m_WritingBlockList.size()), m_dwBlockNumber, "002");
    }
    std::vector<RECFileInfo> reports;
    const bool written = DeleteRecord(t, 0xFFFFFFFFu, false, &reports);
    return Report(reports) && written;
}

void CAdditionalInfoStoreBase::DeletePartial(AdditionalFileHead* head, std::vector<AdditionalBlockInfo>* info,
                                             std::vector<SnapFaceIndex>* index, uint32_t a, uint32_t b,
                                             bool keepPartial) {
    head->dwStartTime = 0;
    head->dwEndTime = 0;
    auto keep = [head](const AdditionalBlockInfo& block) {
        if (block.dwStartTime != 0 && (head->dwStartTime == 0 || block.dwStartTime < head->dwStartTime))
            head->dwStartTime = block.dwStartTime;
        head->dwEndTime = std::max(head->dwEndTime, block.dwEndTime);
    };
    for (AdditionalBlockInfo& block : *info) {
        if (block.Mark == BAD_BLOCK_GUID || (block.dwStartTime == 0 && block.dwEndTime == 0)) continue;
        if (block.dwStartTime >= a && block.dwEndTime <= b) {
            block.dwStartTime = block.dwEndTime = 0;
        } else if (block.dwEndTime < a || block.dwStartTime > b) {
            keep(block);
        } else {
            // A straddling block keeps its data either way. Without keep
            // partial its range shrinks to the part outside [a, b]: the
            // entries go by their own times, never by a block's range,
            // which a damaged tail may have made anything.
            if (!keepPartial) {
                if (block.dwStartTime < a)
                    block.dwEndTime = a - 1;
                else
                    block.dwStartTime = b + 1;
            }
            keep(block);
        }
    }
    for (SnapFaceIndex& entry : *index) {
        // A hole left by damage ends nothing: entries behind it still count.
        if (!IsListedSnapIndexEntry(entry)) continue;
        const uint32_t s = SnapSeconds(entry.ullSnapTime);
        if (s >= a && s <= b) ClearSnapIndexEntry(&entry);
    }
}

bool CAdditionalInfoStoreBase::DeleteRecord(uint32_t from, uint32_t to, bool keepPartial,
                                            std::vector<RECFileInfo>* reports) {
    if (readOnly()) return true;
    bool written = true;
    CScopeLock lock(&m_fileLock);
    for (auto& entry : m_openFiles) {
        AdditionalFileInfo* file = entry.second.get();
        AdditionalFileHead& head = file->Head;
        if (!overlaps(head.dwStartTime, head.dwEndTime, from, to)) continue;
        bool ok = true;
        if (head.dwStartTime >= from && head.dwEndTime < to) {
            FillFileHead(&head, &file->Private, file->RW.GetFileLen() ? file->RW.GetFileLen() : AVP_DIRECTORY_FILE_LEN);
            file->BlockInfo.assign(head.dwBlockCount, AdditionalBlockInfo{});
            file->Index.assign(ADDITIONAL_INDEX_COUNT, SnapFaceIndex{});
            file->FrameStart.assign(ADDITIONAL_INDEX_COUNT, 0);
            file->dwNextIndexPos = file->dwAdded = file->dwAnnounced = 0;
            file->ullLastFrame = 0;
            file->dwLastIndexWrite = StoreNowSeconds();
            ok = WriteIndex(file) && WriteBlockInfo(file);
        } else {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>> DeletePartialWritingRecord begin, [%u, %u]",
                        head.dwStartTime, head.dwEndTime);
            DeletePartial(&head, &file->BlockInfo, &file->Index, std::max(from, head.dwStartTime),
                          std::min(to, head.dwEndTime), keepPartial);
            ok = WriteBlockInfo(file) && WriteIndex(file);
            file->dwAdded = 0;
            file->dwLastIndexWrite = StoreNowSeconds();
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "--->>> DeletePartialWritingRecord end, AdditionFile[%u, %u]", head.dwStartTime, head.dwEndTime);
        }
        file->File.dwStartTime = head.dwStartTime;
        file->File.dwEndTime = head.dwEndTime;
        // Index and block info reach the card before the head that
        // declares them, as for a closed file.
        ok = ok && FlushFile(file) && WriteHead(file);
        if (!ok) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "deleting from the writing file %u failed",
                        file->File.dwIndex);
            TellWriteFail(file->File.PathGUID, file->File.dwIndex);
        }
        written = written && ok;
        RECFileInfo record = FileRecord(*file, FILE_STATE_USING);
        record.dwEndTime = 0;
        reports->push_back(record);
    }
    for (auto it = m_closedFiles.begin(); it != m_closedFiles.end();) {
        // The files of a path kept read-only stay as they are.
        if (!overlaps(it->dwStartTime, it->dwEndTime, from, to) || IsStoragePathReadOnly(&it->PathGUID)) {
            ++it;
            continue;
        }
        if (it->dwStartTime >= from && it->dwEndTime < to) {
            RECFileInfo freed{};
            freed.PathGUID = it->PathGUID;
            freed.dwIndex = it->dwIndex;
            reports->push_back(freed);
            DropOwedClose(it->PathGUID, it->dwIndex);
            it = m_closedFiles.erase(it);
            continue;
        }
        // A file whose close is owed changes in memory: its next try writes
        // the change with the close.
        if (AdditionalFileInfo* owed = OwedClose(it->PathGUID, it->dwIndex)) {
            DeletePartial(&owed->Head, &owed->BlockInfo, &owed->Index, std::max(from, it->dwStartTime),
                          std::min(to, it->dwEndTime), keepPartial);
            owed->bIndexStale = true;
            it->dwStartTime = owed->File.dwStartTime = owed->Head.dwStartTime;
            it->dwEndTime = owed->File.dwEndTime = owed->Head.dwEndTime;
            ++it;
            continue;
        }
        RECFileInfo record{};
        record.PathGUID = it->PathGUID;
        record.dwIndex = it->dwIndex;
        std::unique_ptr<AdditionalFileInfo> file = OpenStoreFile(record, true);
        if (!file || !ConfirmNextSnapFaceIndexPos(file.get()) || !readBlockInfo(file.get())) {
            STORE_ASSERT(false, kSource);
            ++it;
            continue;
        }
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>> DeletePartialAdditionalRecord begin, [%u, %u]",
                    file->Head.dwStartTime, file->Head.dwEndTime);
        DeletePartial(&file->Head, &file->BlockInfo, &file->Index, std::max(from, it->dwStartTime),
                      std::min(to, it->dwEndTime), keepPartial);
        const bool ok = WriteBlockInfo(file.get()) && WriteIndex(file.get()) && FlushFile(file.get()) &&
                        WriteHead(file.get());
        if (!ok) {
            StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "deleting from the closed file %u failed",
                        file->File.dwIndex);
            TellWriteFail(file->File.PathGUID, file->File.dwIndex);
        }
        written = written && ok;
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "--->>> DeletePartialAdditionalRecord end, [%u, %u]",
                    file->Head.dwStartTime, file->Head.dwEndTime);
        it->dwStartTime = file->Head.dwStartTime;
        it->dwEndTime = file->Head.dwEndTime;
        if (ok) reports->push_back(FileRecord(*file, FILE_STATE_FULL));
        ++it;
    }
    return written;
}

bool CAdditionalInfoStoreBase::IndexWaits(const AdditionalFileInfo& file) {
    return file.IndexTries.Waits(StoreNowMilliseconds(), cardwrites::TakenOnPath(file.File.PathGUID));
}

void CAdditionalInfoStoreBase::IndexRefused(AdditionalFileInfo* file) {
    (void)file->IndexTries.RefusedOnPath(file->File.PathGUID, StoreNowMilliseconds());
}

bool CAdditionalInfoStoreBase::PublishWritingFile(AdditionalFileInfo* file) {
    // Readers list the files often (a search, a write-back, the spare-time
    // extraction), and each publish would write a whole index block and a
    // whole head block: at most once per kPublishMs, readers seeing what
    // the card already declares meanwhile.
    const uint64_t now = StoreNowMilliseconds();
    if (file->bPublished && now >= file->ullPublishedMs && now - file->ullPublishedMs < kPublishMs) return true;
    // Refused lately with the card out: readers see what the card already
    // declares until the next try is due.
    if (IndexWaits(*file)) return false;
    file->bPublished = true;
    file->ullPublishedMs = now;
    // An index the card holds as it is is not written again.
    bool ok = WriteIndex(file);
    if (ok) {
        file->bIndexStale = false;
        OnIndexWritten(file);
        file->dwAdded = 0;
        file->dwLastIndexWrite = StoreNowSeconds();
    }
    // The index reaches the card before the head that declares it; a head
    // the card holds as it is is not written again.
    if (ok && !CardHasHead(*file)) ok = FlushFile(file) && WriteHead(file);
    if (!ok) {
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "publishing the writing file %u failed",
                    file->File.dwIndex);
        // A reader lists the files often; a card away is told once.
        IndexRefused(file);
        TellRefused(file);
    } else {
        IndexTaken(file);
        file->bRefusalTold = false;
    }
    return ok;
}

bool CAdditionalInfoStoreBase::ReaderMayHurry() {
    const uint64_t now = StoreNowMilliseconds();
    CScopeLock lock(&m_blockLock);
    if (m_bReaderHurried && now >= m_ullReaderHurryMs && now - m_ullReaderHurryMs < kPublishMs) return false;
    m_bReaderHurried = true;
    m_ullReaderHurryMs = now;
    return true;
}

bool CAdditionalInfoStoreBase::GetPlayFileList(uint32_t from, uint32_t to, std::list<AdditionalStoreFile>* out) {
    // The blocks being filled go to the next writer pass, at the pace of
    // the publishes that put them before readers.
    if (ReaderMayHurry()) PrepareWriteBlocks(0xFFFFFFFFu);
    const bool writing = !readOnly();
    CScopeLock lock(&m_fileLock);
    const size_t before = out->size();
    for (const AdditionalStoreFile& file : m_closedFiles)
        if (file.dwStartTime <= to && file.dwEndTime >= from) out->push_back(file);
    for (auto& entry : m_openFiles) {
        AdditionalFileInfo* file = entry.second.get();
        // A file that could not be published is listed all the same: what
        // its head on the card says is what readers go by.
        if (writing) (void)PublishWritingFile(file);
        if (file->Head.dwStartTime <= to && file->Head.dwEndTime >= from) {
            AdditionalStoreFile listed = closedOf(*file);
            listed.dwEndTime = 0;
            out->push_back(listed);
        }
    }
    return out->size() > before;
}

bool CAdditionalInfoStoreBase::GetExtractFeatureFileList(uint32_t* earliest, std::list<AdditionalStoreFile>* out) {
    const bool writing = !readOnly();
    CScopeLock lock(&m_fileLock);
    const size_t before = out->size();
    for (const AdditionalStoreFile& closed : m_closedFiles) {
        RECFileInfo record{};
        record.PathGUID = closed.PathGUID;
        record.dwIndex = closed.dwIndex;
        // A file whose close is owed has its progress in memory.
        std::unique_ptr<AdditionalFileInfo> read;
        const AdditionalFileInfo* file = OwedClose(closed.PathGUID, closed.dwIndex);
        if (!file) file = (read = OpenStoreFile(record, false)).get();
        if (!file || file->Private.dwBlockNo >= file->Head.dwBlockCount) continue;
        *earliest = std::min(*earliest, file->Private.dwTime);
        out->push_back(closed);
    }
    for (auto& entry : m_openFiles) {
        AdditionalFileInfo* file = entry.second.get();
        if (writing) (void)PublishWritingFile(file);
        *earliest = std::min(*earliest, file->Private.dwTime);
        AdditionalStoreFile listed = closedOf(*file);
        listed.dwEndTime = 0;
        out->push_back(listed);
    }
    return out->size() > before;
}
