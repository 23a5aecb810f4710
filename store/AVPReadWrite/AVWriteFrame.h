// The writer of one audio/video record file: it starts the file afresh,
// writes filled write blocks as its data blocks one after the other, keeps
// the block index and the key-frame index in memory, and writes head and
// indexes back when flushed and when closed. Between flushes the card holds
// newer data blocks than head and indexes say; a file left so by a crash is
// repaired when its path is opened again.
//
// Head and indexes go to the card indexes first, head last: the head counts
// the entries and, on close, declares the file closed, so it must never be
// on the card before what it declares. A close whose writes fail leaves the
// head in status 1 and reports the file as still being written, so that its
// file-table entry stays so and the next opening repairs it; a caller that
// owes such a close keeps the writer and writes the same close again
// (WriteClose, Forget).
//
// A data write the card refuses is the card's as a whole, not the sector's,
// while the card took no other write since the same blocks' refusal before
// (CAVPReadWrite::CardRefuses, the store's one judgement): a card out for a
// moment (a loose contact, a bus reset, the medium gone) refuses every
// write, while a bad sector refuses only the writes over it and the card
// takes the others, whatever a flush after the refusal says. Such a
// refusal marks nothing bad, moves nothing on and costs the file nothing:
// the writer stays as it was, and the same block(s) written again later
// land in the same place. The first refusal of a write is taken so too:
// nothing is known of it yet.
//
// One writer per file, driven by its path's read/write control thread;
// Flush may come from another thread. Every operation but the first full
// test of WriteData runs under the writer's lock.
#pragma once

#include "common/os/oslock.h"
#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/AVReadWrite.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/AVPReadWrite/WriteBlock.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Results of CAVWriteFrame::WriteData.
enum AVWriteResult : int32_t {
    AVWRITE_DONE = 0,
    AVWRITE_FAILED = 1,     // the device or file went, or the write was refused: switch files
    AVWRITE_FULL = 2,       // no room for the block (blocks or key-frame entries)
    AVWRITE_BAD_TRACK = 3,  // the medium failed there: the block is marked bad, offer it again
    AVWRITE_CARD_OUT = 4,   // the card as a whole refused: nothing marked, the same block goes there again
};

class CAVWriteFrame {
public:
    CAVWriteFrame();
    ~CAVWriteFrame();
    CAVWriteFrame(const CAVWriteFrame&) = delete;
    CAVWriteFrame& operator=(const CAVWriteFrame&) = delete;

    // Opens record file N of the path for reading and writing and starts it
    // afresh for the stream type: a valid old head keeps its use count, its
    // bad blocks and (when the layout is the same) their marks; without one
    // the index blocks are zeroed. False, with the file closed, when the
    // file cannot be opened, laid out or its head written.
    [[nodiscard]] bool Open(const GUID* path, uint32_t index, uint8_t streamType);
    // The same on a file of its own (2 GiB), stream type 3.
    [[nodiscard]] bool Open(const char* fileName);

    // AVWriteResult of writing the block as the next data block;
    // AVWRITE_CARD_OUT (whatever the error) while the refusal is taken for
    // the card's as a whole.
    [[nodiscard]] int32_t WriteData(CWriteBlock& block);
    // The blocks, in order, as the next data blocks in one gathered write
    // (at most CAVPReadWrite::kMaxRunBuffers): the number of them written,
    // the first ones. The run ends before a block the file cannot take as
    // it comes (no room, a block marked bad by an earlier use in the way,
    // no room for its key-frame entries, a block of a run refused for the
    // medium that has not gone alone since); a run of fewer than two
    // blocks is not written, and a write that fails or is cut short counts
    // only the blocks that reached the file. The rest are for WriteData,
    // one by one, which tells why a block cannot be written. A refused
    // write marks nothing bad. One refused for an error of the medium
    // (ClassifyWriteError gives AVWRITE_BAD_TRACK) does not say which of
    // its blocks the card cannot hold: each of them not on the card goes
    // alone (WriteData finds and marks the bad one), and the refusal is
    // kept for TakeUntoldRefusal. A run refused with the card out (taken
    // for the card's as a whole) leaves no such trace: its blocks go again
    // as a run once the card takes writes, and *cardOut says so (when
    // given).
    [[nodiscard]] uint32_t WriteDataRun(CWriteBlock* const* blocks, uint32_t count, bool* cardOut = nullptr);
    // A run's refusal for the medium that is the caller's to tell, once:
    // AVWRITE_BAD_TRACK when every block of the refused run has since gone
    // alone (or, `closing`, the file is to be closed first) and none was
    // refused alone there (such a refusal, which the caller tells, is the
    // same fault); AVWRITE_DONE otherwise, and once handed out.
    int32_t TakeUntoldRefusal(bool closing);
    // Block index, key-frame index, then the head to the card, for readers
    // (a search, a playback, a reader following the file); true when the
    // card declares every block written, false when one of them failed
    // (the head is then not written) or was not tried. Readers ask often,
    // the card pays for every write, and a card out must not be hammered:
    // nothing is written when nothing changed since they last went in, nor
    // while the card is out (the file's data waits for it, or this flush
    // was refused within its pace, and the card took nothing since). *news
    // (when given) says that a refusal now is news for the host: the first
    // of a drop-out.
    [[nodiscard]] bool Flush(bool* news = nullptr);
    // Closes the file with status 2 (use count + 1) when it got data blocks,
    // else 0, and describes it in *out. False when head or indexes could not
    // be written: the file is closed all the same, but *out (like the head
    // on the card) says status 1, with no end time and the use count of the
    // head it had, so that the file is repaired at the next opening.
    // `after`: the file the writer filled before this one, as the file
    // table holds it: a file closed with data gets an end that puts it
    // after that one (EndAfter), in its head as in *out, so that readers
    // find where its frames go on from.
    [[nodiscard]] bool Close(RECFileInfo* out, const RECFileInfo* after = nullptr);
    // Close in two steps, for a close the card may refuse and the caller
    // owes: WriteClose writes the closed head (made at its first call,
    // `after` taken then; a later call writes the same close again) with
    // both indexes, and keeps the file open whatever came of it; *out as
    // Close gives it. Forget closes the file and drops the writer's state.
    // No data goes into a file once its close was written.
    [[nodiscard]] bool WriteClose(RECFileInfo* out, const RECFileInfo* after = nullptr);
    void Forget();
    // The file as its close declares it (once WriteClose was called).
    RECFileInfo Closing();
    // Whether the last refused data write showed the card out for sure
    // (CRefusedWrite::SeenOut).
    bool CardSeenOut();
    // The latest video of the data blocks written (0: none yet).
    uint32_t GetEndTime();
    // Data blocks of the file not yet used.
    int32_t GetFreeBlocks();
    // The blocks marked bad just before the next one to write, in a row,
    // counted up to `most`.
    uint32_t BadBlocksInARow(uint32_t most);

    // Lays the head out for the file's length (the length found at open
    // when the file reports none).
    bool LayoutFile(BlockFileHead* head, uint8_t streamType, BlockFileLayout* layout);

    // The result a failed write's system error code gives: a full disk is
    // full; a device or file that went, and every refusal that says nothing
    // about the medium (a misaligned buffer, a write-protected card, a
    // closed handle...), is a failed write; only an error of the medium
    // itself is a bad track.
    static int32_t ClassifyWriteError(DWORD error);

private:
    bool prepare(uint8_t streamType);
    // The block is on the card as data block n: indexes and head take it in.
    void noteWritten(const CWriteBlock& block, uint32_t n);
    // `told`: a failure is a line in the store's output.
    bool writeIndexesAndHead(bool told = true);
    // A data write of blocks [from, until) refused: true while it is taken
    // for the card's as a whole (CAVPReadWrite::CardRefuses).
    bool cardRefuses(uint32_t from, uint32_t until);
    // The file as its head says now, in the file table's form.
    RECFileInfo describe() const;
    void reset();

    CLock m_lock;
    GUID m_PathGUID;
    uint32_t m_dwIndex;
    CAVReadWrite m_file;
    BlockFileHead m_head;
    std::vector<GUID> m_blockIndex;
    std::vector<KeyframeIndexEntry> m_keyframes;
    uint16_t m_wDataBlocks;
    uint32_t m_dwKeyframeCapacity;
    // Data blocks before it go alone: a run refused for the medium lay over
    // them, and the card may refuse any of them again.
    uint32_t m_dwAloneUntil;
    // AVWRITE_BAD_TRACK while that run's refusal is neither told nor
    // explained by a block refused alone.
    int32_t m_untoldRefusal;
    // The tries of the data blocks the card refused, by block number.
    CRefusedRange m_refused;
    // The tries of the readers' flushes the card refused.
    CRefusedWrite m_flushTries;
    // The head as indexes and head last went in together (m_bDeclared).
    BlockFileHead m_declared;
    bool m_bDeclared;
    // The last write of head and indexes failed (whoever tried it).
    bool m_bTablesOwed;
    // WriteClose made the closed head; m_open is the head before it.
    bool m_bClosing;
    BlockFileHead m_open;
    // Data blocks used, readable without the lock by the early full test.
    std::atomic<uint32_t> m_dwUsed;
    std::atomic<uint32_t> m_dwBlocks;
};
