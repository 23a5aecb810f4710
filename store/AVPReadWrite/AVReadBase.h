// The base of the frame readers. A reader turns a question about one
// channel of one audio/video record file into a queue of data blocks and
// hands them out one by one; cutting frames out of the blocks is its read
// task's business. Readers work on the block index and the key-frame index
// only, which every locate reads afresh (a read-only store's repairs are
// taken from memory, see HeldRepairs.h).
//
// Everything a reader takes from the card is checked before use: a head
// must hold together within the file (a key-frame count past the room of
// the key-frame index is damage to the count only: every entry the index
// holds is read and judged), a key-frame entry counts only when it
// names a block of its channel among the blocks used, an offset inside
// that block and a time inside the head's times, and a block whose tail
// claims more data than the block holds, or whose data ends before a
// queued offset, is not handed out.
//
// A damaged block, tail or index entry costs at most the frames of that
// block. A block-index entry that no channel of the file can own (neither
// the bad-block GUID nor a channel that a key-frame entry or a second index
// entry names) is taken from its block's tail instead; a block whose tail
// is not sound, or names another channel or use, is skipped. A frame goes
// on only in the channel's next block: after a skipped block, or across a
// block whose owner neither index nor tail tells, the next block handed out
// starts a new run at its first frame head of the channel (CReadBlock::
// StartsRun), so the frame that ran into the gap is dropped whole.
//
// A reader is used by one read task at a time and takes no locks.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/AVReadWrite.h"
#include "store/AVPReadWrite/HeldRepairs.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// Results of CAVReadBase::ReadNextBlock.
enum AVReadResult : int32_t {
    AVREAD_BLOCK = 1,        // a block was read
    AVREAD_QUEUE_EMPTY = 2,
    AVREAD_FAILED = 3,       // the block could not be read
    AVREAD_OTHER_USE = 4,    // the file was used again (its head names another use)
};

struct AVReadQueueEntry {
    uint16_t wBlock;         // data block number
    uint16_t wSpan;          // 0 a frame begins at the offset; 1, 2 ... continuation; 0xFFFF none
    uint32_t dwOffset;
};

class CAVReadBase {
public:
    explicit CAVReadBase(const GUID* channel);
    virtual ~CAVReadBase();
    CAVReadBase(const CAVReadBase&) = delete;
    CAVReadBase& operator=(const CAVReadBase&) = delete;

    // Opens record file N read-only and keeps its head; false (closed again)
    // when the head is not valid or does not hold together in the file.
    bool Open(const GUID* path, uint32_t index);
    void Close();
    // AVReadResult: the next queued block into `block`, its data start at
    // the queued offset and its span number set.
    int32_t ReadNextBlock(CReadBlock& block);

    const BlockFileHead& GetHead() const { return m_head; }
    const std::deque<AVReadQueueEntry>& GetQueue() const { return m_queue; }

protected:
    // The head, from memory for a held repair, else from the card; only a
    // valid head that holds together in the file (TakeBlockFileHead).
    bool readHead(BlockFileHead* out);
    // Both indexes of the kept head into m_keyframes and m_blockIndex, the
    // block index's unsound entries taken from the blocks' tails. A file
    // without key-frame entries loads with none; one without a data block
    // does not load.
    bool loadIndexes();
    void freeIndexes();
    // An entry that can be used (see above): it names the owner of its
    // block, an offset inside it, and a time inside the head's times.
    bool isSoundEntry(const KeyframeIndexEntry& entry) const;
    // A sound entry of the reader's channel.
    bool isChannelEntry(const KeyframeIndexEntry& entry) const;
    // Whether an entry before entry k is not sound: a key frame of the
    // reader's channel may be lost there.
    bool damagedEntryBefore(size_t k) const;

    // Rules over the channel's entries in index order, for time t:
    // B: at the first entry at or after t, the one before it, or that entry
    //    itself; none at or after t: the channel's last entry.
    // C: the first entry at or after t.
    bool RuleB(uint32_t t, const std::vector<KeyframeIndexEntry>& entries, size_t* index) const;
    bool RuleC(uint32_t t, const std::vector<KeyframeIndexEntry>& entries, size_t* index) const;

    // The blocks of the key frame's sequence: its first block {block, 0,
    // offset}, then the channel's next blocks among those used as
    // continuations 1, 2 ... up to its span. Returns the last block.
    uint32_t frameSequence(const KeyframeIndexEntry& entry, std::vector<AVReadQueueEntry>* out) const;
    // Appends the sequence to the queue; returns its last block.
    uint32_t queueFrameSequence(const KeyframeIndexEntry& entry);
    // For a file that goes on with a frame the previous file began: the
    // channel's blocks from block 0 up to the first key frame's block, and
    // that frame's sequence (with no key frame: every block of the
    // channel), queued as one run without span numbers, so that the
    // unfinished frame and everything after it are cut whole. Returns the
    // last block queued.
    uint32_t queueLeadIn(const KeyframeIndexEntry* first);

private:
    // Entries of the block index that no channel of the file owns get the
    // owner their block's tail names (none, all zero, when the tail is not
    // sound either).
    void mendBlockIndex();
    // The block was skipped: the frame it held a part of is dropped.
    void skipBlock(uint16_t block, const char* why);
    // Whether the file's head on the card still names the kept use.
    bool sameUse();

protected:

    GUID m_ChannelGUID;
    CAVReadWrite m_file;
    BlockFileHead m_head;
    std::deque<AVReadQueueEntry> m_queue;
    std::shared_ptr<const HeldRepair> m_held;
    std::vector<KeyframeIndexEntry> m_keyframes;
    std::vector<GUID> m_blockIndex;
    // Blocks that neither their index entry nor their tail gives an owner,
    // in rising order: a frame does not go on across them.
    std::vector<uint16_t> m_unowned;
    // The block last handed out; a frame was dropped and no frame head of
    // the channel found since.
    bool m_bHandedAny = false;
    uint16_t m_wLastHanded = 0;
    bool m_bBroken = false;
    bool m_bMendTold = false;  // the mended block index was logged
};
