// The close of a full snapshot file, and the close the card refused and
// the store still owes it, a rebuild's included (see the head of
// AdditionalInfoStoreBase.h).
//
// A close is written whole at every try: a refused flush leaves unknown
// which of the writes before it reached the card, so the index and block
// info go again before the head that declares them. The file's state in
// memory is the one the card is to get; what changes it while the close is
// owed changes it there (OwedClose), never the card's copy behind it, which
// the next try would write over.
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AVPParameter.h"
#include "store/StoreManager/AdditionalInfoStore/AdditionalInfoStoreBase.h"

namespace {

constexpr const char* kSource = "StoreManager\\AdditionalInfoStore\\AdditionalInfoStoreBase";

}  // namespace

void CAdditionalInfoStoreBase::CloseFull(OpenFiles::iterator at, std::vector<RECFileInfo>* reports) {
    OwedFileClose owed;
    owed.File = std::move(at->second);
    m_openFiles.erase(at);
    AdditionalFileInfo* file = owed.File.get();
    AdditionalStoreFile closed = file->File;
    closed.dwStartTime = file->Head.dwStartTime;
    closed.dwEndTime = file->Head.dwEndTime;
    m_closedFiles.push_back(closed);
    OnFileClosing(file);
    HoldUnfinishedFrame(file);
    if (!TryClose(&owed, false, reports)) m_owedCloses.push_back(std::move(owed));
}

bool CAdditionalInfoStoreBase::TryClose(OwedFileClose* owed, bool last, std::vector<RECFileInfo>* reports) {
    AdditionalFileInfo* file = owed->File.get();
    // The head goes last, and only over sections that reached the card:
    // without them it would declare an index that is not there. A rebuilt
    // file gets the rebuild's sections, as the rebuild made them.
    const bool closed = owed->Rebuilt ? WriteRebuilt(file, owed->Status)
                                      : FlushWritingFile(file) && CloseWritingFile(file, owed->Status);
    if (closed) {
        reports->push_back(FileRecord(*file, owed->Status));
        if (owed->Tries.Refusing())
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "Closing snapshot file %u (status %u) took after %u refusals of its own", file->File.dwIndex,
                        owed->Status, owed->Tries.OwnRefusals());
        return true;
    }
    // A refusal while the card took no other write since the one before is
    // the card's as a whole (away for a moment): it costs the close no try.
    const bool own =
        owed->Tries.RefusedOnPath(file->File.PathGUID, StoreNowMilliseconds());
    // The next try writes the index, block info and head again, whatever
    // this one did with them.
    file->bIndexStale = true;
    file->ForgetCard();
    if (own)
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "Closing snapshot file failed, dwIndex = %u, status %u (refusal %u of %u)", file->File.dwIndex,
                    owed->Status, owed->Tries.OwnRefusals(), kCloseTries);
    TellRefused(file);
    if (!last && owed->Tries.OwnRefusals() < kCloseTries) return false;
    // The card keeps the file marked as being written; the next opening
    // rebuilds its index from its blocks.
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "Closing snapshot file %u (status %u) given up after %u refusals of its own; it stays marked as "
                "being written",
                file->File.dwIndex, owed->Status, owed->Tries.OwnRefusals());
    OnCloseGivenUp(file);
    file->RW.Close();
    return true;
}

void CAdditionalInfoStoreBase::SettleOwedCloses(bool last, const GUID* path, std::vector<RECFileInfo>* reports) {
    // Nothing is written under the read-only setting: what is owed then
    // stays as the card has it.
    const bool giveUp = CAVPParameter::GetInstance().IsReadOnly();
    const uint64_t now = StoreNowMilliseconds();
    for (auto it = m_owedCloses.begin(); it != m_owedCloses.end();) {
        const bool mine = !path || it->File->File.PathGUID == *path;
        // A close waits a pace, or until the card takes writes again: a try
        // made as soon as it is back falls between drop-outs.
        const bool due =
            last ? mine : !it->Tries.Waits(now, cardwrites::TakenOnPath(it->File->File.PathGUID));
        if (!due) {
            ++it;
            continue;
        }
        if (giveUp) {
            OnCloseGivenUp(it->File.get());
            it->File->RW.Close();
        } else if (!TryClose(&*it, last, reports)) {
            ++it;
            continue;
        }
        ForgetOwed(*it);
        it = m_owedCloses.erase(it);
    }
}

AdditionalFileInfo* CAdditionalInfoStoreBase::OwedClose(const GUID& path, uint32_t index) {
    for (OwedFileClose& owed : m_owedCloses)
        if (owed.File->File.PathGUID == path && owed.File->File.dwIndex == index) return owed.File.get();
    return nullptr;
}

void CAdditionalInfoStoreBase::DropOwedClose(const GUID& path, uint32_t index) {
    for (auto it = m_owedCloses.begin(); it != m_owedCloses.end(); ++it) {
        if (it->File->File.PathGUID != path || it->File->File.dwIndex != index) continue;
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "snapshot file %u left the store with its close owed", index);
        OnCloseGivenUp(it->File.get());
        it->File->RW.Close();
        ForgetOwed(*it);
        m_owedCloses.erase(it);
        return;
    }
}

void CAdditionalInfoStoreBase::ForgetOwed(const OwedFileClose& owed) {
    // Landed, the card holds what was held; given up or gone, the file is
    // the next opening's to rebuild, or another use's.
    if (owed.Rebuilt) CHeldRepairs::Drop(owed.File->File.PathGUID, owed.File->File.dwIndex);
}
