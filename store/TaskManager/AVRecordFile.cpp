/*
 * Both operations that change a record file first check its head against the file's length and the
 * configured block size, and stop with false at the first step that fails.
 */
#include "store/TaskManager/AVRecordFile.h"

#include "store/StoreManager/AVPParameter.h"

#include <cstring>
#include <vector>

bool CAVRecordFile::Open(const GUID* path, uint32_t index) { return m_file.Open(path, index, AVP_MODE_READ_WRITE); }

void CAVRecordFile::Close() { m_file.Close(); }

bool CAVRecordFile::readHead(BlockFileHead* head) {
    return m_file.ReadFileHead(head) &&
           TakeBlockFileHead(head, m_file.GetFileLen(), CAVPParameter::GetInstance().GetBlockSize());
}

bool CAVRecordFile::ClearFile() {
    BlockFileHead head{};
    if (!readHead(&head)) return false;
    FreeBlockFileHead(&head);
    // Written before the loop, so a failure while zeroing leaves stale index blocks only under a
    // head already marked free.
    if (!m_file.WriteFileHead(head)) return false;
    CBlockBuffer zeros(head.dwBlockSize);
    if (!zeros.GetBuffer()) return false;
    // With index blocks from 1 and data from 4, blocks 1 to 3 are zeroed; frame data stays.
    for (uint32_t block = head.byFirstIndexBlock; block < head.byFirstDataBlock; ++block) {
        if (!m_file.Seek(static_cast<uint64_t>(block) * head.dwBlockSize) || !m_file.Write(zeros)) return false;
    }
    return true;
}

bool CAVRecordFile::DropKeyframesAfter(uint32_t time) {
    BlockFileHead head{};
    if (!readHead(&head)) return false;
    if (head.dwKeyframesUsed == 0) return true;  // nothing to drop
    std::vector<KeyframeIndexEntry> entries;
    // Later entries are blanked in place, so the others keep their positions: for time 100, an
    // entry at 100 stays and one at 101 goes.
    if (!m_file.ReadKeyframeIndex(head, &entries)) return false;
    for (KeyframeIndexEntry& entry : entries)
        if (entry.dwTime > time) std::memset(&entry, 0, sizeof entry);
    // The entries before the head that counts them (a count that was past
    // the index is written bounded).
    return m_file.WriteKeyframeIndex(head, entries.data()) && m_file.WriteFileHead(head);
}
