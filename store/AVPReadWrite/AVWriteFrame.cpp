#include "store/AVPReadWrite/AVWriteFrame.h"

#include "platform/win/windows.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/AVPReadWrite/WriterOrder.h"
#include "store/Common/StoreClock.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace {

constexpr const char* kSource = "AVPReadWrite\\AVWriteFrame";
constexpr uint32_t kLineKeyframes = 262;
constexpr uint32_t kLineWriteFail = 312;
constexpr uint32_t kLineBadTrack = 318;
constexpr uint32_t kLineRunCut = 350;

}  // namespace

CAVWriteFrame::CAVWriteFrame()
    : m_PathGUID{},
      m_dwIndex(0),
      m_head{},
      m_wDataBlocks(0),
      m_dwKeyframeCapacity(0),
      m_dwAloneUntil(0),
      m_untoldRefusal(AVWRITE_DONE),
      m_bDeclared(false),
      m_bTablesOwed(false),
      m_bClosing(false),
      m_open{},
      m_dwUsed(0),
      m_dwBlocks(0) {}

CAVWriteFrame::~CAVWriteFrame() { m_file.Close(); }

int32_t CAVWriteFrame::ClassifyWriteError(DWORD error) {
    switch (error) {
    case ERROR_DISK_FULL:
        return AVWRITE_FULL;
    // Errors of the medium itself: the block cannot hold data.
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_IO_DEVICE:
        return AVWRITE_BAD_TRACK;
    // File not found, device not ready, device gone; and everything that
    // refused the write without touching the medium.
    default:
        return AVWRITE_FAILED;
    }
}

bool CAVWriteFrame::LayoutFile(BlockFileHead* head, uint8_t streamType, BlockFileLayout* layout) {
    uint64_t length = m_file.GetFileLen();
    if (length == 0) length = m_file.GetOpenedFileLen();
    const CAVPParameter& config = CAVPParameter::GetInstance();
    return LayoutBlockFile(head, length, config.GetBlockSize(), config.GetKeyframeDensity(), streamType, layout);
}

bool CAVWriteFrame::Open(const GUID* path, uint32_t index, uint8_t streamType) {
    CScopeLock lock(&m_lock);
    reset();
    if (!path || !m_file.Open(path, index, AVP_MODE_READ_WRITE)) return false;
    // Whatever a read-only store held for this file is stale from now on.
    CHeldRepairs::Drop(*path, index);
    if (!prepare(streamType)) {
        m_file.Close();
        reset();
        return false;
    }
    m_PathGUID = *path;
    m_dwIndex = index;
    return true;
}

bool CAVWriteFrame::Open(const char* fileName) {
    CScopeLock lock(&m_lock);
    reset();
    if (!m_file.OpenFile(fileName, AVP_MODE_READ_WRITE)) return false;
    if (!prepare(3)) {
        m_file.Close();
        reset();
        return false;
    }
    return true;
}

bool CAVWriteFrame::prepare(uint8_t streamType) {
    // Readers flush the file every second while it fills: from here on
    // head and index writes put on the card only what changed in them.
    m_file.TrackTables(true);
    BlockFileHead old{};
    // A head that cannot be read says nothing about the file: it is not
    // taken for a file without a head (whose indexes would be zeroed).
    if (!m_file.ReadFileHead(&old)) return false;
    const bool valid = IsValidBlockFileHead(&old);
    BlockFileHead head = old;
    if (!valid) InitBlockFileHead(&head);
    BlockFileLayout layout{};
    if (!LayoutFile(&head, streamType, &layout)) return false;
    // A refused write of the layout: the card is looked at, so that the
    // layout's next try judges this refusal on a write of another place
    // even where nothing else writes to the card. Block 0 is the head,
    // then zeros: its last sector is the file's place nothing relies on
    // (the file was handed out to be written: nothing it held before is
    // listed any more).
    const uint32_t blockSize = head.dwBlockSize;
    const auto refused = [this, blockSize] {
        (void)m_file.LookAtCard(blockSize);
        return false;
    };

    m_blockIndex.assign(layout.dwDataBlocks, GUID{});
    if (valid) {
        if (head.wBadBlocks > 0 && old.byBlockIndexStart == head.byBlockIndexStart &&
            old.byBlockIndexBlocks == head.byBlockIndexBlocks && old.byFirstDataBlock == head.byFirstDataBlock) {
            std::vector<GUID> oldIndex;
            if (m_file.ReadBlockIndex(old, &oldIndex, layout.dwDataBlocks)) {
                for (size_t n = 0; n < oldIndex.size(); ++n)
                    if (oldIndex[n] == BAD_BLOCK_GUID) m_blockIndex[n] = BAD_BLOCK_GUID;
            }
        }
    } else {
        CBlockBuffer zeros(head.dwBlockSize);
        if (!zeros.GetBuffer()) return false;
        for (uint32_t block = head.byFirstIndexBlock; block < head.byFirstDataBlock; ++block) {
            if (!m_file.Seek(static_cast<uint64_t>(block) * head.dwBlockSize) || !m_file.Write(zeros)) return refused();
        }
    }
    if (!m_file.WriteFileHead(head)) return refused();

    m_head = head;
    m_wDataBlocks = static_cast<uint16_t>(layout.dwDataBlocks);
    m_dwKeyframeCapacity = layout.dwKeyframeCapacity;
    m_keyframes.clear();
    m_dwUsed = 0;
    m_dwBlocks = m_wDataBlocks;
    return m_file.Seek(static_cast<uint64_t>(head.byFirstDataBlock) * head.dwBlockSize);
}

int32_t CAVWriteFrame::WriteData(CWriteBlock& block) {
    if (m_dwUsed.load() >= m_dwBlocks.load()) return AVWRITE_FULL;

    CScopeLock lock(&m_lock);
    AVBlockTail* tail = block.GetTail();
    if (!m_file.IsOpen() || !tail) return AVWRITE_FAILED;
    const size_t entries = block.GetKeyframes().size();
    if (uint64_t(m_head.dwKeyframesUsed) + entries > m_dwKeyframeCapacity) {
        StoreOutput(StoreOutputLevel::Normal, kSource, kLineKeyframes, "CAVWriteFrame::WriteData Keyframe 过多 %u",
                    static_cast<uint32_t>(entries));
        return AVWRITE_FULL;
    }
    uint32_t n = m_head.wDataBlocksUsed;
    if (n >= m_wDataBlocks) return AVWRITE_FULL;
    // One block marked bad by an earlier use is passed over per call.
    if (m_blockIndex[n] == BAD_BLOCK_GUID) {
        m_head.wDataBlocksUsed = static_cast<uint16_t>(++n);
        m_dwUsed = n;
        if (n >= m_wDataBlocks) return AVWRITE_FULL;
    }

    tail->FileGUID = m_head.FileGUID;
    SetLastError(ERROR_SUCCESS);
    if (m_file.WriteDataBlock(m_head, block, n)) {
        noteWritten(block, n);
        return AVWRITE_DONE;
    }

    const DWORD error = GetLastError();
    int32_t result = ClassifyWriteError(error);
    if (result != AVWRITE_FULL && cardRefuses(n, n + 1)) {
        StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                    "CAVWriteFrame::WriteData card out! szPath = %s, dwIndex = %u, dwBlockNumber = %u, dwError = %u",
                    m_file.GetPathText(), m_dwIndex, n, error);
        return AVWRITE_CARD_OUT;
    }
    // Refused alone where a refused run lay: the caller tells this refusal
    // (not a full file's), and it is the run's too.
    if (n < m_dwAloneUntil && result != AVWRITE_FULL) m_untoldRefusal = AVWRITE_DONE;
    if (result == AVWRITE_FAILED) {
        StoreOutput(StoreOutputLevel::Normal, kSource, kLineWriteFail,
                    "CAVWriteFrame::WriteData Write fail! szPath = %s, dwIndex = %u, dwError = %u",
                    m_file.GetPathText(), m_dwIndex, error);
    } else if (result == AVWRITE_BAD_TRACK) {
        const uint64_t position = (static_cast<uint64_t>(n) + m_head.byFirstDataBlock) * m_head.dwBlockSize;
        StoreOutput(StoreOutputLevel::Normal, kSource, kLineBadTrack,
                    "CAVWriteFrame::WriteData Bad Track! szPath = %s, dwIndex = %u, llPosition = %" PRId64
                    ", dwBlockNumber = %d, dwError = %u",
                    m_file.GetPathText(), m_dwIndex, static_cast<int64_t>(position), static_cast<int32_t>(n), error);
        m_blockIndex[n] = BAD_BLOCK_GUID;
        m_head.wDataBlocksUsed = static_cast<uint16_t>(n + 1);
        m_dwUsed = n + 1;
        ++m_head.wBadBlocks;
    }
    return result;
}

uint32_t CAVWriteFrame::WriteDataRun(CWriteBlock* const* blocks, uint32_t count, bool* cardOut) {
    if (cardOut) *cardOut = false;
    count = std::min(count, CAVPReadWrite::kMaxRunBuffers);
    CScopeLock lock(&m_lock);
    if (!m_file.IsOpen()) return 0;
    const uint32_t n = m_head.wDataBlocksUsed;
    CBlockBuffer* buffers[CAVPReadWrite::kMaxRunBuffers];
    uint32_t run = 0;
    for (uint64_t keyframes = m_head.dwKeyframesUsed; run < count; ++run) {
        if (n + run >= m_wDataBlocks || m_blockIndex[n + run] == BAD_BLOCK_GUID || n + run < m_dwAloneUntil ||
            !blocks[run]->GetTail())
            break;
        keyframes += blocks[run]->GetKeyframes().size();
        if (keyframes > m_dwKeyframeCapacity) break;
        buffers[run] = blocks[run];
    }
    // A single block goes alone.
    if (run < 2) return 0;
    for (uint32_t i = 0; i < run; ++i) blocks[i]->GetTail()->FileGUID = m_head.FileGUID;
    uint32_t written = 0;
    SetLastError(ERROR_SUCCESS);
    if (!m_file.WriteDataBlocks(m_head, buffers, run, n, &written)) {
        // Which block the card refused is not known: none is marked bad.
        // The next block goes alone, and that write says whether it is
        // the one (a bad track is marked there). For an error of the
        // medium every block of the run not on the card goes alone, or a
        // next run over the same sector is refused again, and again for
        // every block the run moves on by.
        const DWORD error = GetLastError();
        StoreOutput(StoreOutputLevel::Normal, kSource, kLineRunCut,
                    "CAVWriteFrame::WriteDataRun %u of %u blocks written, szPath = %s, dwIndex = %u, dwError = %u",
                    written, run, m_file.GetPathText(), m_dwIndex, static_cast<uint32_t>(error));
        // The card as a whole refused: no sector of the run is suspect.
        const int32_t result = ClassifyWriteError(error);
        const bool out = result != AVWRITE_FULL && cardRefuses(n + written, n + run);
        if (cardOut) *cardOut = out;
        if (!out && result == AVWRITE_BAD_TRACK) {
            m_dwAloneUntil = n + run;
            m_untoldRefusal = AVWRITE_BAD_TRACK;
        }
    }
    for (uint32_t i = 0; i < written && i < run; ++i) noteWritten(*blocks[i], n + i);
    return std::min(written, run);
}

bool CAVWriteFrame::cardRefuses(uint32_t from, uint32_t until) {
    const bool out = m_file.CardRefuses(&m_refused, from, until);
    // Evidence for the next try, should the card be there: head and
    // indexes, which declare only blocks already on the card. A card out
    // refuses them too; a sector of its own lets them in, and the next
    // refusal of these blocks (or of one of them alone) is then theirs,
    // also where nothing else writes to the card.
    (void)writeIndexesAndHead(false);
    return out;
}

int32_t CAVWriteFrame::TakeUntoldRefusal(bool closing) {
    CScopeLock lock(&m_lock);
    if (!closing && m_head.wDataBlocksUsed < m_dwAloneUntil) return AVWRITE_DONE;
    const int32_t result = m_untoldRefusal;
    m_untoldRefusal = AVWRITE_DONE;
    return result;
}

void CAVWriteFrame::noteWritten(const CWriteBlock& block, uint32_t n) {
    if (m_head.dwStartTime == 0 || (block.GetStartTime() != 0 && block.GetStartTime() < m_head.dwStartTime))
        m_head.dwStartTime = block.GetStartTime();
    if (block.GetEndTime() > m_head.dwEndTime) m_head.dwEndTime = block.GetEndTime();
    for (KeyframeIndexEntry entry : block.GetKeyframes()) {
        entry.wDataBlock = static_cast<uint16_t>(n);
        m_keyframes.push_back(entry);
        ++m_head.dwKeyframesUsed;
    }
    m_blockIndex[n] = block.GetTail()->ChannelGUID;
    m_refused.Written(n, n + 1);
    m_head.wDataBlocksUsed = static_cast<uint16_t>(n + 1);
    m_dwUsed = n + 1;
}

bool CAVWriteFrame::writeIndexesAndHead(bool told) {
    // The head counts the entries of both indexes (and on close declares
    // the file closed): it goes last, and not at all after a failure.
    const char* failed = nullptr;
    // While a refused write is owed (these, or a data block), every try
    // writes head and indexes whole: the card's answer to the same writes
    // is what judges a card out from a sector of its own.
    m_file.SetWholeTables(m_bTablesOwed || m_flushTries.Refusing() || m_refused.Refusing());
    SetLastError(ERROR_SUCCESS);
    if (!m_file.WriteBlockIndex(m_head, m_blockIndex.data()))
        failed = "block index";
    else if (!m_file.WriteKeyframeIndex(m_head, m_keyframes.data()))
        failed = "key-frame index";
    else if (!m_file.WriteFileHead(m_head))
        failed = "file head";
    m_file.SetWholeTables(false);
    m_bTablesOwed = failed != nullptr;
    if (!failed) {
        m_declared = m_head;
        m_bDeclared = true;
        return true;
    }
    if (!told) return false;
    StoreOutput(StoreOutputLevel::Normal, kSource, __LINE__,
                "CAVWriteFrame %s write fail! szPath = %s, dwIndex = %u, byStatus = %u, dwError = %u", failed,
                m_file.GetPathText(), m_dwIndex, m_head.byStatus, static_cast<uint32_t>(GetLastError()));
    return false;
}

bool CAVWriteFrame::Flush(bool* news) {
    if (news) *news = false;
    CScopeLock lock(&m_lock);
    if (!m_file.IsOpen()) return false;
    if (m_bDeclared && std::memcmp(&m_declared, &m_head, sizeof m_head) == 0) return true;
    const uint64_t now = StoreNowMilliseconds(), before = m_file.Taken();
    if (m_refused.Waits(now, before) || m_flushTries.Waits(now, before)) return false;
    const uint64_t position = m_file.GetPosition();
    const bool written = writeIndexesAndHead();
    if (written) {
        m_flushTries.Reset();
    } else {
        const uint64_t taken = m_file.Taken();
        if (news) *news = m_flushTries.News(taken);
        (void)m_flushTries.Refused(taken, now, m_file.Card());
    }
    return m_file.Seek(position) && written;
}

bool CAVWriteFrame::Close(RECFileInfo* out, const RECFileInfo* after) {
    const bool written = WriteClose(out, after);
    Forget();
    return written;
}

bool CAVWriteFrame::WriteClose(RECFileInfo* out, const RECFileInfo* after) {
    CScopeLock lock(&m_lock);
    bool written = false;
    if (m_file.IsOpen()) {
        // The closed head is made once: a close written again declares
        // the same file (its use count counted once, the same end).
        if (!m_bClosing) {
            m_open = m_head;
            m_bClosing = true;
            if (m_head.wDataBlocksUsed > 0) {
                m_head.byStatus = BLOCK_FILE_CLOSED;
                ++m_head.wUseCount;
                if (after) m_head.dwEndTime = EndAfter(*after, describe());
            } else {
                m_head.byStatus = BLOCK_FILE_FREE;
            }
        }
        written = writeIndexesAndHead();
        // Evidence for the close's next try: the card looked at right after
        // the refusal (the head block's last sector, past the head's zeros).
        if (!written) (void)m_file.LookAtCard(m_head.dwBlockSize);
    }
    if (out) {
        *out = describe();
        // Not closed on the card: the file is still being written as far as
        // anyone who reads it knows.
        if (m_bClosing && !written) {
            BlockFileHead held = m_head;
            m_head = m_open;
            m_head.byStatus = BLOCK_FILE_WRITING;
            m_head.dwEndTime = 0;
            *out = describe();
            m_head = held;
        }
    }
    return written;
}

RECFileInfo CAVWriteFrame::Closing() {
    CScopeLock lock(&m_lock);
    return describe();
}

void CAVWriteFrame::Forget() {
    CScopeLock lock(&m_lock);
    m_file.Close();
    reset();
}

RECFileInfo CAVWriteFrame::describe() const {
    RECFileInfo record{};
    record.PathGUID = m_PathGUID;
    record.dwIndex = m_dwIndex;
    record.dwStartTime = m_head.dwStartTime;
    record.dwEndTime = m_head.dwEndTime;
    record.StreamType = m_head.byStreamType;
    record.byStatus = m_head.byStatus;
    record.byBadFlag = m_head.wBadBlocks > 0 ? REC_FILE_BAD_BY_WRITER : 0;
    record.wUseCount = m_head.wUseCount;
    return record;
}

bool CAVWriteFrame::CardSeenOut() {
    CScopeLock lock(&m_lock);
    return m_refused.SeenOut();
}

uint32_t CAVWriteFrame::GetEndTime() {
    CScopeLock lock(&m_lock);
    return m_head.dwEndTime;
}

int32_t CAVWriteFrame::GetFreeBlocks() {
    CScopeLock lock(&m_lock);
    return static_cast<int32_t>(m_wDataBlocks) - m_head.wDataBlocksUsed;
}

uint32_t CAVWriteFrame::BadBlocksInARow(uint32_t most) {
    CScopeLock lock(&m_lock);
    uint32_t bad = 0;
    for (uint32_t n = m_head.wDataBlocksUsed; bad < most && n > 0 && n <= m_blockIndex.size() &&
                                            m_blockIndex[n - 1] == BAD_BLOCK_GUID;
         --n)
        ++bad;
    return bad;
}

void CAVWriteFrame::reset() {
    m_PathGUID = GUID{};
    m_dwIndex = 0;
    std::memset(&m_head, 0, sizeof m_head);
    m_blockIndex.clear();
    m_keyframes.clear();
    m_wDataBlocks = 0;
    m_dwKeyframeCapacity = 0;
    m_dwAloneUntil = 0;
    m_untoldRefusal = AVWRITE_DONE;
    m_refused.Reset();
    m_flushTries.Reset();
    m_bDeclared = false;
    m_bTablesOwed = false;
    m_dwUsed = 0;
    m_dwBlocks = 0;
    m_bClosing = false;
    m_open = BlockFileHead{};
}
