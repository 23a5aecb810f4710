// The close of a record file, and the close the card refused and the
// control still owes it (see the head of ReadWriteControl.h).
//
// A close the card refuses (a card out for a moment) is not given up at
// once: the writer is kept with its file open, its head made closed and its
// indexes in memory, and the registry holds the ends of the log items the
// close ends. On the control's thread, at most once a pace, the whole close
// is written again in the normal order: head and indexes, then the items'
// ends, then the file-table entry saying closed. While the card as a whole
// refuses, a try costs nothing (CRefusedWrite); after kCloseTries
// refusals of its own, or at the control's stop or the path's removal after
// one more try, the close is given up and the file stays being written for
// the next opening's repair, as before. The host hears of it once.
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
    std::unique_ptr<CAVWriteFrame> refused;
    const bool written = task->CloseFile(&closed, &dataEnd, &channelEnds, &refused);
    if (!written && !told) writeFailed(open, "head or indexes at the close");
    // A refused close is owed: the writer keeps what it needs to write it
    // again, and the next file follows this one as that close declares it.
    const bool owed = refused != nullptr;
    // A close that failed leaves the head saying "being written" (the
    // writer reports so); a failed write asks for the repair too. Otherwise
    // the writer's status holds: closed with data, free without.
    if (!written || status == BLOCK_FILE_WRITING) closed.byStatus = BLOCK_FILE_WRITING;
    if (!written) closed.dwStartTime = open.dwStartTime;
    closed.StreamType = kind;
    // The log items end where the file's data ends (the table's end may
    // lie later, to keep the files in the order they were filled), each
    // channel's where its own data in the file ends. Items that did not
    // reach the card leave the file to the next opening's repair, which
    // lists its frames; those of an owed close wait for it.
    const uint32_t end = written || owed ? dataEnd : open.dwEndTime;
    if (!m_pRegistry->FileClosed(m_GroupGUID, closed, kind, end, &channelEnds, owed))
        closed.byStatus = BLOCK_FILE_WRITING;
    const bool entered = m_pPathManager->UpdateRECFile(m_GroupGUID, closed, 0);
    // The host heard of the owed close once, above.
    if (!entered && !owed) writeFailed(closed, "file-table entry");
    if (owed) oweClose(kind, std::move(refused));
    return written && entered;
}

void CReadWriteControl::oweClose(uint32_t kind, std::unique_ptr<CAVWriteFrame> writer) {
    OwedClose owed;
    owed.kind = kind;
    owed.file = writer->Closing();
    owed.writer = std::move(writer);
    (void)owed.tries.Refused(cardwrites::TakenOnPath(owed.file.PathGUID), StoreNowMilliseconds());
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "record file close owed, PathGUID = 0x%X, dwIndex = %u", owed.file.PathGUID.Data1,
                owed.file.dwIndex);
    m_owedCloses.push_back(std::move(owed));
}

bool CReadWriteControl::tryOwedClose(OwedClose* owed) {
    // The whole close again: a refused write leaves unknown which of the
    // writes before it reached the card. Head and indexes first, then the
    // items' ends, then the table entry that declares the file closed.
    RECFileInfo closed;
    if (!owed->writer->WriteClose(&closed)) return false;
    const GUID path = owed->file.PathGUID;
    if (!m_pRegistry->OwedCloseLanded(m_GroupGUID, path, owed->file.dwIndex)) return false;
    closed.StreamType = owed->kind;
    return m_pPathManager->UpdateRECFile(m_GroupGUID, closed, 0);
}

void CReadWriteControl::settleOwedCloses(bool last, const GUID* path) {
    const uint64_t now = StoreNowMilliseconds();
    for (auto it = m_owedCloses.begin(); it != m_owedCloses.end();) {
        OwedClose& owed = *it;
        const RECFileInfo& file = owed.file;
        const bool mine = !path || file.PathGUID == *path;
        if (!mine || (!last && !owed.tries.Due(now))) {
            ++it;
            continue;
        }
        if (tryOwedClose(&owed)) {
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "record file close owed made good, PathGUID = 0x%X, dwIndex = %u", file.PathGUID.Data1,
                        file.dwIndex);
        } else {
            (void)owed.tries.Refused(cardwrites::TakenOnPath(file.PathGUID), now);
            if (!last && owed.tries.OwnRefusals() < kCloseTries) {
                ++it;
                continue;
            }
            // The card keeps the file marked as being written; the next
            // opening repairs it and closes its items at the data it finds.
            StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                        "record file close given up after %u refusals, PathGUID = 0x%X, dwIndex = %u; it stays "
                        "marked as being written",
                        owed.tries.OwnRefusals(), file.PathGUID.Data1, file.dwIndex);
            m_pRegistry->OwedCloseGivenUp(m_GroupGUID, file.PathGUID, file.dwIndex);
        }
        owed.writer->Forget();
        it = m_owedCloses.erase(it);
    }
}

void CReadWriteControl::SettleOwedCloses() {
    CScopeLock control(&m_controlLock);
    settleOwedCloses(false, nullptr);
}
