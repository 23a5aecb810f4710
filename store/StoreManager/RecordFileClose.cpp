// The close of a record file, and the close the card refused and the
// control still owes it (see the head of ReadWriteControl.h).
//
// A close is three steps, in the order that keeps a crash safe: head and
// indexes, then the ends of the log items the close ends, then the
// file-table entry saying closed. Any of them the card refuses (a card out
// for a moment) makes the whole close owed, not given up: the writer is
// kept with its file open, its head made closed and its indexes in memory,
// the registry holds the items' ends that did not land, and the file is
// listed as closed but rests (CPathManager::OweRECFileClose), so that the
// file choice waits for it rather than record over a newer file when it is
// the oldest. On the control's thread, at most once a pace, or as soon as
// the card took other writes since the last refusal, the whole close is
// written again in that order. While the card as a whole refuses, a try
// costs nothing (CRefusedWrite); after kCloseTries refusals of its own, or
// at the control's stop (the store's stop waits for the card first, a
// bounded time: StopWait.h) or the path's removal after one more try, the
// close is given up and the file stays being written for the next
// opening's repair, as before; in this session it is still recorded over
// in its turn, by the times its close gave it. The host hears of it once.
//
// A file closed after a failure (status 1) is left being written for the
// repair whatever the card took of its close: nothing of it is owed. In
// this session it is recorded over in its turn too, by the times its close
// gave it (none when its head was refused: it then waits for the repair;
// see CRecordPath::UpdateFile).
#include "store/AVPReadWrite/AVWriteFrame.h"
#include "store/Common/CardWrites.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/PathManager/PathManager.h"
#include "store/StoreManager/ReadWriteControl.h"
#include "store/StoreManager/RecordGroupRegistry.h"
#include "store/TaskManager/WriteTask.h"

namespace {

constexpr const char* kSource = "StoreManager\\ReadWriteControl";

}  // namespace

bool CReadWriteControl::CloseFile(uint32_t kind, CWriteTask* task, uint8_t status, bool told) {
    RECFileInfo open;
    if (!task->GetFileRecord(&open)) return true;
    // A refused run not yet told, whose blocks go on in another file (this
    // one turned full, or its path went), is told before its writer goes.
    tellRunRefusal(task, true);
    // Items that were still to be written are placed first, so that the
    // close ends them.
    declareFile(kind, task);
    RECFileInfo closed;
    uint32_t dataEnd = 0;
    CWriteTask::ChannelEnds channelEnds;
    std::unique_ptr<CAVWriteFrame> writer;
    const bool written = task->CloseFile(&closed, &dataEnd, &channelEnds, &writer);
    if (!writer) return written;
    if (!written && !told) writeFailed(open, "head or indexes at the close");
    closed.StreamType = kind;
    if (status == BLOCK_FILE_WRITING) {
        writer->Forget();
        leaveForRepair(kind, open, closed, written, dataEnd, channelEnds);
        return false;
    }
    // The log items end where the file's data ends (the table's end may
    // lie later, to keep the files in the order they were filled), each
    // channel's where its own data in the file ends; the registry holds
    // those ends until the close's head is on the card.
    OwedClose owed;
    owed.kind = kind;
    owed.file = writer->Closing();
    owed.file.StreamType = kind;
    owed.writer = std::move(writer);
    (void)m_pRegistry->FileClosed(m_GroupGUID, closed, kind, dataEnd, &channelEnds, true);
    if (written && landClose(&owed, false)) return true;
    // The host heard of a refused head above.
    if (written) writeFailed(owed.file, "log items or file-table entry at the close");
    oweClose(std::move(owed));
    return false;
}

void CReadWriteControl::leaveForRepair(uint32_t kind, const RECFileInfo& open, RECFileInfo closed, bool written,
                                       uint32_t dataEnd, const ChannelEnds& channelEnds) {
    // The head says "being written" when its write failed (the writer
    // reports so); the table says so in any case. Items that did not reach
    // the card leave the file to the next opening's repair, which lists its
    // frames.
    closed.byStatus = BLOCK_FILE_WRITING;
    if (!written) closed.dwStartTime = open.dwStartTime;
    (void)m_pRegistry->FileClosed(m_GroupGUID, closed, kind, written ? dataEnd : open.dwEndTime, &channelEnds);
    if (!m_pPathManager->UpdateRECFile(m_GroupGUID, closed, 0)) writeFailed(closed, "file-table entry");
}

bool CReadWriteControl::landClose(OwedClose* owed, bool again) {
    // Once a write was refused it is not known which of the writes before
    // it reached the card: head and indexes go again, then the items'
    // ends, then the table entry that declares the file closed.
    RECFileInfo head;
    if (again && !owed->writer->WriteClose(&head)) return false;
    const GUID path = owed->file.PathGUID;
    if (!m_pRegistry->OwedCloseLanded(m_GroupGUID, path, owed->file.dwIndex)) return false;
    if (!m_pPathManager->UpdateRECFile(m_GroupGUID, owed->file, 0)) return false;
    owed->writer->Forget();
    return true;
}

void CReadWriteControl::oweClose(OwedClose owed) {
    (void)owed.tries.RefusedOnPath(owed.file.PathGUID, StoreNowMilliseconds());
    m_pPathManager->OweRECFileClose(m_GroupGUID, owed.file);
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "record file close owed, PathGUID = 0x%X, dwIndex = %u", owed.file.PathGUID.Data1,
                owed.file.dwIndex);
    m_owedCloses.push_back(std::move(owed));
}

void CReadWriteControl::settleOwedCloses(bool last, const GUID* path) {
    const uint64_t now = StoreNowMilliseconds();
    for (auto it = m_owedCloses.begin(); it != m_owedCloses.end();) {
        OwedClose& owed = *it;
        const RECFileInfo& file = owed.file;
        const bool mine = !path || file.PathGUID == *path;
        // Due a pace after the last refused try, or as soon as the card took
        // other writes since (it is back).
        const bool due = owed.tries.Due(now) || owed.tries.CardTookSince(cardwrites::TakenOnPath(file.PathGUID));
        if (!mine || (!last && !due)) {
            ++it;
            continue;
        }
        if (landClose(&owed, true)) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "record file close owed made good, PathGUID = 0x%X, dwIndex = %u", file.PathGUID.Data1,
                        file.dwIndex);
            it = m_owedCloses.erase(it);
            continue;
        }
        (void)owed.tries.RefusedOnPath(file.PathGUID, now);
        if (!last && owed.tries.OwnRefusals() < kCloseTries) {
            ++it;
            continue;
        }
        // The card keeps the file marked as being written; the next
        // opening repairs it and closes its items at the data it finds.
        // Until then the file keeps its place among the files by the
        // times its close gave it, and is recorded over in its turn (the
        // oldest data first): the path manager holds it so.
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "record file close given up after %u refusals, PathGUID = 0x%X, dwIndex = %u; it stays "
                    "marked as being written",
                    owed.tries.OwnRefusals(), file.PathGUID.Data1, file.dwIndex);
        m_pRegistry->OwedCloseGivenUp(m_GroupGUID, file.PathGUID, file.dwIndex, owed.kind);
        RECFileInfo left = file;
        left.byStatus = BLOCK_FILE_WRITING;
        m_pPathManager->GiveUpRECFileClose(m_GroupGUID, left);
        owed.writer->Forget();
        it = m_owedCloses.erase(it);
    }
}

void CReadWriteControl::SettleOwedCloses() {
    CScopeLock control(&m_controlLock);
    settleOwedCloses(false, nullptr);
}
