#include "store/StoreManager/AdditionalInfoStore/AdditionalFaceInfoStore.h"

#include "common/text/guidtext.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/MemPool/MemBlockPool.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kSource = "StoreManager\\AdditionalInfoStore\\AdditionalFaceInfoStore";

}  // namespace

CAdditionalFaceInfoStore::CAdditionalFaceInfoStore(uint32_t fileType, uint32_t dataType, uint32_t blockSize,
                                                   uint32_t blockTimeout)
    : CAdditionalInfoStoreBase(fileType, dataType, blockSize, blockTimeout) {}

CAdditionalFaceInfoStore::~CAdditionalFaceInfoStore() = default;

std::unique_ptr<CAdditionalBlock> CAdditionalFaceInfoStore::NewBlock(uint32_t size) {
    return std::make_unique<CAddtionalFaceBlock>(size);
}

bool CAdditionalFaceInfoStore::InputData(CMemBlock* block, uint32_t length) {
    if (CAVPParameter::GetInstance().IsReadOnly()) return false;
    // The length comes from the caller: the block must hold it.
    if (!block || length == 0 || length > MemBlockGetLength(block)) return false;
    STORE_ASSERT(length >= 37, kSource);
    std::vector<uint8_t> frame(length);
    if (MemBlockCopyOutAt(block, 0, frame.data(), length) != length) return false;
    // A frame too short for its snap time counts the missing bytes as 0.
    uint64_t snapTime = 0;
    if (length > 4) std::memcpy(&snapTime, frame.data() + 4, std::min<uint32_t>(length - 4, sizeof snapTime));
    CFaceFrame parsed;
    if (length > SnapFaceFrameHeadSize) parsed.ParseFrame(frame.data(), length, false);

    std::vector<CAdditionalBlock*> touched;
    CScopeLock lock(&m_blockLock);
    const bool packed = PackFrame(SnapSeconds(snapTime), frame.data(), length, &touched);
    // A frame without faces or vehicles has no entries to wait for.
    if (packed && !touched.empty() && !parsed.Entries().empty()) {
        const uint64_t frame = ++m_frameNumber;
        const bool runsOn = touched.size() > 1;
        {
            CScopeLock pending(&m_pendingLock);
            m_pendingFrames.insert(snapTime);
            if (runsOn) m_unfinished.insert(frame);
        }
        static_cast<CAddtionalFaceBlock*>(touched.front())->AddEntries(parsed.Entries(), frame);
        if (runsOn) static_cast<CAddtionalFaceBlock*>(touched.back())->SetFrameEnd(frame);
    }
    return packed;
}

bool CAdditionalFaceInfoStore::IsFrameWriting(uint64_t snapTime) {
    CScopeLock lock(&m_pendingLock);
    return m_pendingFrames.count(snapTime) != 0;
}

void CAdditionalFaceInfoStore::OnBlockWritten(AdditionalFileInfo* file, CAdditionalBlock* block) {
    AddBlockIndex(file, block);
    const uint64_t ends = static_cast<CAddtionalFaceBlock*>(block)->FrameEnd();
    if (ends == 0) return;
    for (const HeldFrame& held : TakeHeld(ends)) WriteHeldFrame(file, held);
}

std::vector<CAdditionalFaceInfoStore::HeldFrame> CAdditionalFaceInfoStore::TakeHeld(uint64_t frame) {
    std::vector<HeldFrame> taken;
    CScopeLock lock(&m_pendingLock);
    m_unfinished.erase(frame);
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->ullFrame != frame) {
            ++it;
            continue;
        }
        taken.push_back(std::move(*it));
        it = m_held.erase(it);
    }
    return taken;
}

void CAdditionalFaceInfoStore::HoldUnfinishedFrame(AdditionalFileInfo* file) {
    const uint32_t from = file->dwLastFrameFrom;
    if (file->ullLastFrame == 0 || from >= file->dwNextIndexPos) return;
    CScopeLock lock(&m_pendingLock);
    if (m_unfinished.count(file->ullLastFrame) == 0) return;
    // The frame whose entries came last is the one still unfinished: no
    // later frame has its record head in a block written yet.
    HeldFrame held{file->ullLastFrame,
                   file->File.PathGUID,
                   file->File.dwIndex,
                   file->Head.FileGUID,
                   from,
                   {file->Index.begin() + from, file->Index.begin() + file->dwNextIndexPos},
                   file->dwAnnounced > from};
    std::fill(file->Index.begin() + from, file->Index.begin() + file->dwNextIndexPos, SnapFaceIndex{});
    std::fill(file->FrameStart.begin() + from, file->FrameStart.begin() + file->dwNextIndexPos, 0);
    file->dwNextIndexPos = from;
    file->dwAnnounced = std::min(file->dwAnnounced, from);
    file->ullLastFrame = 0;
    file->bIndexStale = true;
    m_held.push_back(std::move(held));
}

bool CAdditionalFaceInfoStore::ReadClosedIndex(const GUID& path, uint32_t index, CAdditionalReadWrite* file,
                                               AdditionalFileHead* head, std::vector<SnapFaceIndex>* entries,
                                               uint32_t blockSize, bool* refused) {
    PrivateFaceHeader priv{};
    if (!file->Open(&path, index, AVP_MODE_READ_WRITE) || !ReadAdditionalHeadBlock(file, head, &priv)) {
        if (refused) *refused = true;
        return false;
    }
    if (!IsUsableAdditionalHead(*head, file->GetFileLen())) return false;
    std::vector<uint8_t> bytes;
    CBlockBuffer buffer(blockSize);
    if (!file->ReadIndexSection(*head, &bytes, ADDITIONAL_INDEX_COUNT, buffer) ||
        bytes.size() != ADDITIONAL_INDEX_COUNT * sizeof(SnapFaceIndex)) {
        if (refused) *refused = true;
        return false;
    }
    entries->resize(ADDITIONAL_INDEX_COUNT);
    std::memcpy(entries->data(), bytes.data(), bytes.size());
    return true;
}

void CAdditionalFaceInfoStore::WriteHeldFrame(AdditionalFileInfo* landing, const HeldFrame& held) {
    bool flushRefused = false;
    switch (TryHeldFrame(&landing->RW, held, &flushRefused)) {
    case HeldFate::Listed: return;
    case HeldFate::Gone: ForgetHeld(held); return;
    case HeldFate::Refused: break;
    }
    // An accepted snapshot is listed once the card takes its entries: they
    // wait, told once (with the file whose write was refused), and are
    // tried again at the pace of a refused write.
    if (flushRefused)
        TellRefused(landing);
    else
        TellWriteFail(held.PathGUID, held.dwIndex);
    RefusedHeld refused{held, landing->File.PathGUID, landing->File.dwIndex, {}};
    (void)refused.Tries.RefusedOnPath(held.PathGUID, StoreNowMilliseconds());
    m_refusedHeld.push_back(std::move(refused));
}

CAdditionalFaceInfoStore::HeldFate CAdditionalFaceInfoStore::TryHeldFrame(CAdditionalReadWrite* landing,
                                                                          const HeldFrame& held, bool* flushRefused) {
    CAdditionalReadWrite file;
    AdditionalFileHead head{};
    std::vector<SnapFaceIndex> entries;
    bool refused = false;
    // The frame's last block reaches the card before the entries that list
    // it.
    if (!landing->Flush()) {
        if (flushRefused) *flushRefused = true;
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "Flush failed before the entries of the frame that ran on from snapshot file %u", held.dwIndex);
        return HeldFate::Refused;
    }
    if (AdditionalFileInfo* owed = OwedClose(held.PathGUID, held.dwIndex)) {
        // The file's close is owed: the entries go back into its index in
        // memory, which the close's next try writes before its head.
        if (owed->Head.FileGUID == held.FileGUID && RestoreHeldEntries(owed, held)) return HeldFate::Listed;
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "snapshot file %u no longer takes the entries of the frame that ran on from it", held.dwIndex);
        return HeldFate::Gone;
    }
    if (!ReadClosedIndex(held.PathGUID, held.dwIndex, &file, &head, &entries, m_dwBlockSize, &refused)) {
        if (refused) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "the card refused the index of snapshot file %u for the frame that ran on from it",
                        held.dwIndex);
            return HeldFate::Refused;
        }
    } else if (head.FileGUID == held.FileGUID && held.dwFrom + held.Entries.size() <= entries.size() &&
               std::none_of(entries.begin() + held.dwFrom, entries.begin() + held.dwFrom + held.Entries.size(),
                            [](const SnapFaceIndex& e) { return e.byValid != 0; })) {
        std::copy(held.Entries.begin(), held.Entries.end(), entries.begin() + held.dwFrom);
        if (file.WriteIndexSection(head, entries.data(), ADDITIONAL_INDEX_COUNT)) {
            if (!held.bAnnounced) OnFinishWritting(held.Entries.front().ullSnapTime);
            return HeldFate::Listed;
        }
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "Index write failed for the frame that ran on from snapshot file %u", held.dwIndex);
        return HeldFate::Refused;
    }
    // The file was taken over or its index changed meanwhile: the frame
    // stays unlisted.
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "snapshot file %u no longer takes the entries of the frame that ran on from it", held.dwIndex);
    return HeldFate::Gone;
}

void CAdditionalFaceInfoStore::SettleHeldFrames(bool last) {
    const uint64_t now = StoreNowMilliseconds();
    for (auto it = m_refusedHeld.begin(); it != m_refusedHeld.end();) {
        if (!last && it->Tries.Waits(now, cardwrites::TakenOnPath(it->Frame.PathGUID))) {
            ++it;
            continue;
        }
        // The file the frame's last block landed in is flushed first: the
        // writing file, or that file opened again once it closed (a close
        // given up at the stop flushed nothing).
        CAdditionalReadWrite reopened;
        CAdditionalReadWrite* landing = nullptr;
        auto open = m_openFiles.find(it->LandingPath);
        if (open != m_openFiles.end() && open->second->File.dwIndex == it->dwLandingIndex)
            landing = &open->second->RW;
        else if (reopened.Open(&it->LandingPath, it->dwLandingIndex, AVP_MODE_READ_WRITE))
            landing = &reopened;
        const HeldFate fate = landing ? TryHeldFrame(landing, it->Frame) : HeldFate::Refused;
        if (fate == HeldFate::Refused && !last) {
            (void)it->Tries.RefusedOnPath(it->Frame.PathGUID, now);
            ++it;
            continue;
        }
        if (fate == HeldFate::Refused)
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "the entries of the frame that ran on from snapshot file %u given up at the stop",
                        it->Frame.dwIndex);
        if (fate != HeldFate::Listed) ForgetHeld(it->Frame);
        it = m_refusedHeld.erase(it);
    }
}

bool CAdditionalFaceInfoStore::RestoreHeldEntries(AdditionalFileInfo* file, const HeldFrame& held) {
    const uint32_t from = held.dwFrom, to = from + static_cast<uint32_t>(held.Entries.size());
    // Nothing enters a full file's index after the frame's entries left it.
    if (held.Entries.empty() || file->dwNextIndexPos != from || to > file->Index.size() ||
        to > file->FrameStart.size())
        return false;
    std::copy(held.Entries.begin(), held.Entries.end(), file->Index.begin() + from);
    std::fill(file->FrameStart.begin() + from, file->FrameStart.begin() + to, 0);
    // A frame announced before its entries left is not announced again.
    file->FrameStart[from] = held.bAnnounced ? 0 : 1;
    file->dwNextIndexPos = to;
    file->bIndexStale = true;
    return true;
}

void CAdditionalFaceInfoStore::OnCloseGivenUp(AdditionalFileInfo* file) {
    for (uint32_t n = file->dwAnnounced; n < file->dwNextIndexPos && n < file->FrameStart.size(); ++n)
        if (file->FrameStart[n]) ForgetFrame(file->Index[n].ullSnapTime);
    file->dwAnnounced = file->dwNextIndexPos;
}

void CAdditionalFaceInfoStore::ForgetHeld(const HeldFrame& held) {
    if (!held.bAnnounced) ForgetFrame(held.Entries.front().ullSnapTime);
}

void CAdditionalFaceInfoStore::AddBlockIndex(AdditionalFileInfo* file, CAdditionalBlock* block) {
    for (const PendingIndexEntry& pending : static_cast<CAddtionalFaceBlock*>(block)->Entries()) {
        if (file->dwNextIndexPos >= file->dwIndexCount) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "#@@@@err# index num %d,%d",
                        static_cast<int>(file->dwNextIndexPos), static_cast<int>(file->dwIndexCount));
            // The frame will not be announced: it leaves the pending set.
            if (pending.bFrameStart) OnFinishWritting(pending.Entry.ullSnapTime);
            continue;
        }
        if (pending.bFrameStart) {
            file->ullLastFrame = pending.ullFrame;
            file->dwLastFrameFrom = file->dwNextIndexPos;
        }
        SnapFaceIndex entry = pending.Entry;
        entry.wBlock = static_cast<uint16_t>(file->Head.dwCurrentBlock);
        entry.byJoined = 0;
        file->FrameStart[file->dwNextIndexPos] = pending.bFrameStart ? 1 : 0;
        file->Index[file->dwNextIndexPos++] = entry;
        ++file->dwAdded;
    }
}

bool CAdditionalFaceInfoStore::CanFileTakeBlock(AdditionalFileInfo* file, CAdditionalBlock* block) {
    if (!HasIndexRoom(file, block)) return false;
    // The block goes into the file's last place: a frame begun before it
    // that it does not end runs on into the next file, and its entries,
    // which may have reached the card already, leave the index before the
    // block lands (a walk after a crash keeps a frame running off a file's
    // last block unjudged). When that write fails, the file closes first.
    if (file->Head.dwCurrentBlock + 1 != file->Head.dwBlockCount ||
        static_cast<CAddtionalFaceBlock*>(block)->FrameEnd() == file->ullLastFrame)
        return true;
    HoldUnfinishedFrame(file);
    if (!file->bIndexStale) return true;
    if (!WriteIndex(file)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Index write failed, dwIndex = %u", file->File.dwIndex);
        TellRefused(file);
        return false;
    }
    file->bIndexStale = false;
    OnIndexWritten(file);
    return true;
}

bool CAdditionalFaceInfoStore::HasIndexRoom(AdditionalFileInfo* file, CAdditionalBlock* block) {
    const uint32_t free = file->dwIndexCount - std::min(file->dwNextIndexPos, file->dwIndexCount);
    return free > static_cast<CAddtionalFaceBlock*>(block)->EntryCount();
}

void CAdditionalFaceInfoStore::WriteIndexNow(AdditionalFileInfo* file) {
    // Refused lately with the card out: tried again at its pace, not at
    // every writer pass.
    if (IndexWaits(*file)) return;
    if (!WriteIndex(file)) {
        // The entries stay in memory and go with the next index write.
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Index write failed, dwIndex = %u", file->File.dwIndex);
        IndexRefused(file);
        TellRefused(file);
        return;
    }
    IndexTaken(file);
    OnIndexWritten(file);
    file->dwAdded = 0;
    file->dwLastIndexWrite = StoreNowSeconds();
}

void CAdditionalFaceInfoStore::CheckIndexFlush(AdditionalFileInfo* file) {
    if (file->dwAdded >= kIndexWriteCount) WriteIndexNow(file);
}

void CAdditionalFaceInfoStore::OnIndexWritten(AdditionalFileInfo* file) {
    // One announcement per frame: two frames of one snap time are two.
    for (uint32_t n = file->dwAnnounced; n < file->dwNextIndexPos && n < file->FrameStart.size(); ++n)
        if (file->FrameStart[n]) OnFinishWritting(file->Index[n].ullSnapTime);
    file->dwAnnounced = file->dwNextIndexPos;
}

void CAdditionalFaceInfoStore::OnFinishWritting(uint64_t snapTime) {
    size_t left = 0;
    bool found = false;
    {
        CScopeLock lock(&m_pendingLock);
        auto at = m_pendingFrames.find(snapTime);
        found = at != m_pendingFrames.end();
        if (found) m_pendingFrames.erase(at);
        left = m_pendingFrames.size();
    }
    if (!found) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "OnFinishWritting: cannot find this frame! %llu, %d",
                    static_cast<unsigned long long>(snapTime), static_cast<int>(left));
        return;
    }
    // No callback is set while nothing listens for written frames.
    if (m_callback)
        m_callback(static_cast<uint32_t>(snapTime), static_cast<uint32_t>(snapTime >> 32), m_callbackUser);
}

bool CAdditionalFaceInfoStore::OnWritePass() {
    const uint32_t now = StoreNowSeconds();
    {
        CScopeLock lock(&m_fileLock);
        SettleHeldFrames(false);
        for (auto& entry : m_openFiles) {
            AdditionalFileInfo* file = entry.second.get();
            if (file->dwAdded > 0 && now > file->dwLastIndexWrite + kIndexWriteSeconds) WriteIndexNow(file);
        }
    }
    CScopeLock results(&m_resultLock);
    for (const auto& path : m_pendingResults)
        for (const auto& index : path.second) ApplyFaceMatchResults(path.first, index.first, index.second);
    m_pendingResults.clear();
    return true;
}

bool CAdditionalFaceInfoStore::AddFaceMatchResults(const GUID& path, uint32_t index, const FaceMatchResults& results) {
    CScopeLock lock(&m_resultLock);
    FaceMatchResults& pending = m_pendingResults[path][index];
    pending.insert(results.begin(), results.end());
    return true;
}

void CAdditionalFaceInfoStore::ApplyResults(std::vector<SnapFaceIndex>* entries, const FaceMatchResults& results) {
    for (const auto& result : results) {
        for (SnapFaceIndex& entry : *entries) {
            if (!entry.byValid) continue;
            if (entry.ullSnapTime != result.first.ullSnapTime || entry.dwRecordID != result.first.dwID) continue;
            if (!(entry.byHasResult && entry.byResultFlag != 0 && result.second.byFlag == 0)) {
                entry.dwResult0 = result.second.dwResult0;
                entry.dwResult2 = result.second.dwResult2;
                entry.byResultFlag = result.second.byFlag;
                entry.byHasResult = 1;
            }
            break;
        }
    }
}

void CAdditionalFaceInfoStore::ApplyFaceMatchResults(const GUID& path, uint32_t index, const FaceMatchResults& results) {
    if (CAVPParameter::GetInstance().IsReadOnly()) return;
    CScopeLock lock(&m_fileLock);
    auto open = m_openFiles.find(path);
    auto written = [&](bool ok) {
        if (ok) return;
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Match results write failed, dwIndex = %u", index);
        TellWriteFail(path, index);
    };
    if (open != m_openFiles.end() && open->second->File.dwIndex == index) {
        AdditionalFileInfo* file = open->second.get();
        ApplyResults(&file->Index, results);
        // With the index write waiting for its pace, or refused now, the
        // results go with the index's next write.
        if (!IndexWaits(*file)) {
            if (WriteIndex(file)) {
                IndexTaken(file);
                return;
            }
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Match results write failed, dwIndex = %u", index);
            IndexRefused(file);
            TellRefused(file);
        }
        file->dwAdded = std::max(file->dwAdded, 1u);
        return;
    }
    // A full file whose close is owed: written with the close's next try.
    if (AdditionalFileInfo* owed = OwedClose(path, index)) {
        ApplyResults(&owed->Index, results);
        owed->bIndexStale = true;
        return;
    }
    for (const AdditionalStoreFile& closed : m_closedFiles) {
        if (closed.PathGUID != path || closed.dwIndex != index) continue;
        CAdditionalReadWrite file;
        AdditionalFileHead head{};
        std::vector<SnapFaceIndex> entries;
        if (!ReadClosedIndex(path, index, &file, &head, &entries, m_dwBlockSize)) {
            STORE_ASSERT(false, kSource);
            return;
        }
        ApplyResults(&entries, results);
        written(file.WriteIndexSection(head, entries.data(), ADDITIONAL_INDEX_COUNT));
        return;
    }
}

bool CAdditionalFaceInfoStore::UpdateExtractFeatureProc(const GUID& path, uint32_t index, uint32_t time,
                                                        uint32_t blockNo, uint32_t position) {
    if (CAVPParameter::GetInstance().IsReadOnly()) return false;
    CScopeLock lock(&m_fileLock);
    // A full file whose close is owed: its head, written with the close's
    // next try, takes the progress.
    if (AdditionalFileInfo* owed = OwedClose(path, index)) {
        CPrivateFaceHeader::SetExtractFeatureProc(&owed->Private, time, blockNo, position);
        return true;
    }
    for (const AdditionalStoreFile& closed : m_closedFiles) {
        if (closed.PathGUID != path || closed.dwIndex != index) continue;
        CAdditionalReadWrite file;
        AdditionalFileHead head{};
        PrivateFaceHeader priv{};
        if (file.Open(&path, index, AVP_MODE_READ_WRITE) && ReadAdditionalHeadBlock(&file, &head, &priv) &&
            IsUsableAdditionalHead(head, file.GetFileLen())) {
            CPrivateFaceHeader::SetExtractFeatureProc(&priv, time, blockNo, position);
            if (!WriteAdditionalHeadBlock(&file, head, priv)) return progressLost(path, index);
        }
        return true;
    }
    auto open = m_openFiles.find(path);
    if (open == m_openFiles.end() || open->second->File.dwIndex != index) return false;
    AdditionalFileInfo* file = open->second.get();
    CPrivateFaceHeader::SetExtractFeatureProc(&file->Private, time, blockNo, position);
    // The head goes only over the sections it declares.
    const bool flushed = FlushWritingFile(file);
    if (!flushed || (!CardHasHead(*file) && (!FlushFile(file) || !WriteHead(file))))
        return progressLost(path, index);
    return true;
}

bool CAdditionalFaceInfoStore::progressLost(const GUID& path, uint32_t index) {
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "Extraction progress write failed, dwIndex = %u", index);
    TellWriteFail(path, index);
    return false;
}

void CAdditionalFaceInfoStore::Stop() {
    // The last writer pass of the base stores the results still pending
    // (the match-result write-back hands its queue over just before the
    // stores stop); what is left after it has no file to go to.
    CAdditionalInfoStoreBase::Stop();
    {
        // The entries of a frame that ran on get their last try, its last
        // block on the card with the closes just made.
        CScopeLock lock(&m_fileLock);
        SettleHeldFrames(true);
    }
    {
        CScopeLock lock(&m_resultLock);
        m_pendingResults.clear();
    }
    // After the last pass: what it announced left the set already.
    CScopeLock lock(&m_pendingLock);
    m_pendingFrames.clear();
    // A frame whose last block never landed is not listed.
    m_unfinished.clear();
    m_held.clear();
}

void CAdditionalFaceInfoStore::ForgetFrame(uint64_t snapTime) {
    CScopeLock lock(&m_pendingLock);
    auto at = m_pendingFrames.find(snapTime);
    if (at != m_pendingFrames.end()) m_pendingFrames.erase(at);
}

void CAdditionalFaceInfoStore::OnBlockDropped(CAdditionalBlock* block) {
    auto* face = static_cast<CAddtionalFaceBlock*>(block);
    for (const PendingIndexEntry& pending : face->Entries()) {
        if (!pending.bFrameStart) continue;
        ForgetFrame(pending.Entry.ullSnapTime);
        TakeHeld(pending.ullFrame);
    }
    // A frame whose last block is dropped is never whole.
    if (face->FrameEnd() != 0)
        for (const HeldFrame& held : TakeHeld(face->FrameEnd())) ForgetHeld(held);
}

void CAdditionalFaceInfoStore::CollectBlockFrames(const CBlockBuffer& block, uint32_t n, FaceKeyBlockMap* keys) {
    // A walk that stopped at a broken block starts afresh at the next one.
    if (!m_splitter.SetBlockForExplain(block, n)) {
        m_splitter.Reset();
        if (!m_splitter.SetBlockForExplain(block, n)) return;
    }
    if (m_splitter.ExplainStep(keys) == EXPLAIN_STOP) m_splitter.Reset();
}

void CAdditionalFaceInfoStore::ReleaseBlockFrames() { m_splitter.Reset(); }

int32_t CAdditionalFaceInfoStore::PendingFrameBlock() const { return m_splitter.PendingStartBlock(); }

void CAdditionalFaceInfoStore::RebuildIndex(AdditionalFileInfo* file, FaceKeyBlockMap* keys, uint32_t judgedBelow) {
    if (file->bIndexHole) CloseIndexHoles(file);
    // An entry whose frame the walk did not find whole names a frame that
    // cannot be read: its head reached the card and a later block of it
    // did not, or damage broke it. Only where the walk could tell.
    uint32_t dropped = 0;
    for (uint32_t n = 0; n < file->dwNextIndexPos; ++n) {
        SnapFaceIndex& entry = file->Index[n];
        if (!IsListedSnapIndexEntry(entry) || entry.wBlock >= judgedBelow) continue;
        if (keys->count(FaceMatchKey{entry.ullSnapTime, entry.dwRecordID}) != 0) continue;
        ClearSnapIndexEntry(&entry);
        ++dropped;
    }
    if (dropped > 0)
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "snapshot file %u: %u index entries name frames not whole on the card; dropped",
                    file->File.dwIndex, dropped);
    for (uint32_t n = 0; n < file->dwNextIndexPos; ++n)
        keys->erase(FaceMatchKey{file->Index[n].ullSnapTime, file->Index[n].dwRecordID});
    for (const auto& key : *keys) {
        if (file->dwNextIndexPos >= file->dwIndexCount) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__, "#@@@@err# indexxx num %d,%d",
                        static_cast<int>(file->dwNextIndexPos), static_cast<int>(file->dwIndexCount));
            break;
        }
        SnapFaceIndex entry{};
        entry.ullSnapTime = key.first.ullSnapTime;
        entry.dwRecordID = key.first.dwID;
        entry.wBlock = static_cast<uint16_t>(key.second);
        entry.byValid = 1;
        file->Index[file->dwNextIndexPos++] = entry;
    }
    file->dwAnnounced = file->dwNextIndexPos;
}

void CAdditionalFaceInfoStore::CloseIndexHoles(AdditionalFileInfo* file) {
    uint32_t used = 0;
    for (uint32_t n = 0; n < file->dwIndexCount; ++n)
        if (file->Index[n].byValid) file->Index[used++] = file->Index[n];
    std::fill(file->Index.begin() + used, file->Index.end(), SnapFaceIndex{});
    file->dwNextIndexPos = used;
    file->dwAnnounced = used;
    file->bIndexHole = false;
}

bool CAdditionalFaceInfoStore::ConfirmNextSnapFaceIndexPos(AdditionalFileInfo* file) {
    const AdditionalFileHead& head = file->Head;
    file->dwIndexCount = (head.dwBlockInfoOffset - head.dwIndexOffset) / head.dwIndexEntrySize;
    std::vector<uint8_t> bytes;
    CBlockBuffer buffer(head.dwBlockSize);
    if (!file->RW.ReadIndexSection(head, &bytes, file->dwIndexCount, buffer) ||
        bytes.size() != size_t(file->dwIndexCount) * sizeof(SnapFaceIndex)) {
        char path[kGuidTextSize];
        GUIDToString(&file->File.PathGUID, path);
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "--->>> ConfirmNextSnapFaceIndexPos: PathGUID=%s, dwIndex=%u, failed !", path, file->File.dwIndex);
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "Read frame index(pSnapFaceIndex=%p, dwSnapFaceIndexTotalNum=%u, dwFrameIndexPos=%u) failed !",
                    static_cast<void*>(file->Index.data()), file->dwIndexCount, file->dwNextIndexPos);
        return false;
    }
    file->Index.resize(file->dwIndexCount);
    std::memcpy(file->Index.data(), bytes.data(), bytes.size());
    file->FrameStart.assign(file->dwIndexCount, 0);
    file->dwNextIndexPos = file->dwIndexCount;
    file->bIndexHole = false;
    for (uint32_t n = 0; n < file->dwIndexCount; ++n) {
        if (file->Index[n].byValid) {
            if (file->dwNextIndexPos < n) file->bIndexHole = true;
        } else if (file->dwNextIndexPos > n) {
            file->dwNextIndexPos = n;
        }
    }
    file->dwAnnounced = file->dwNextIndexPos;
    file->dwAdded = 0;
    return true;
}
