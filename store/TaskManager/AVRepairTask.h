// Rebuilds an audio/video record file whose writer did not close it (power
// loss, card pulled, crash): the file's head and indexes on the card lag
// behind the data blocks written after the last flush. The repair walks the
// data blocks of the current use in order, follows each channel's frames
// across its blocks, rebuilds the block index and the key-frame index, cuts
// each channel's last frame off (it may be incomplete: the block it begins
// in ends where it began, and the channel's blocks after it, which hold
// only its rest, are left without data), and closes the file (status 2)
// with the time range it found. A file whose every data block holds a block
// of the current use was filled by its writer: nothing of it is cut (a
// close whose head did not reach the card leaves such a file, and the
// frame unfinished at its end goes on in the next file). So was one whose
// head its writer closed, when every block the head counts is found: the
// close reached the card but the file-table entry did not say so.
//
// The repaired file keeps its place in the order its writer filled the
// files, which the file table tells by the files' ends (WriterOrder.h): a
// head that its writer closed (the close whose file-table entry did not
// follow, or a file given up after a failed write) keeps the end and the
// use count that close gave it; a file the writer still had open ends no
// earlier than the file filled before it, as its close would have made it
// (see RepairFile).
//
// The repair writes the shortened blocks, the block index and the key-frame
// index first and the head last: the head with status 2 is what declares
// the rest valid. A write that fails stops the repair there, before the
// head, so the file still says 1 and the next opening repairs it again. A
// rerun after the cuts finds the cut blocks of the current use with their
// shorter data (the blocks after a channel's last frame with none, which
// the walk passes over) and keeps what the first run kept, but for at most
// one more frame per channel.
//
// A file whose head holds together but in which no frame of the current
// use is found is freed in its head (status 0); the caller frees its
// file-table entry after that (see RepairFile).
//
// A read error ends the repair without a write: the file stays as it was,
// and GetRefusal tells the caller that nothing is known about it (which is
// not the same as a file without frames). So does a file whose head is a
// valid block-file head made for another block size (a host with other
// settings), and a buffer that could not be had: such a file is not the
// repair's to judge. Under the store's read-only setting the repair writes
// nothing at all: the repaired head and indexes and the shortened blocks
// are held in memory (HeldRepairs.h), and the readers use them, so the file
// still plays up to its last whole block. A repair the card refused part
// of (WriteError) is held so too, until a repair goes in whole or the file
// is written again.
//
// Runs on the thread that opens the record path, before any reader or
// writer uses the file.
#pragma once

#include "platform/win/wintypes.h"
#include "store/AVPReadWrite/AVReadWrite.h"
#include "store/AVPReadWrite/BlockFileFormat.h"
#include "store/AVPReadWrite/FrameHead.h"
#include "store/Common/GuidOrder.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

// Why RepairFile returned false.
enum class RepairRefusal : uint8_t {
    None,            // repaired (or not tried)
    NoContent,       // no block-file head of this store, or no frame time: nothing to keep (head freed)
    ReadError,       // a read failed: nothing is known about the file
    NoBuffer,        // no block buffer could be had
    OtherBlockSize,  // a valid block-file head for another block size
    WriteError,      // the repair was found but not written; the head still says 1
};

class CAVRepairTask {
public:
    CAVRepairTask();
    ~CAVRepairTask();
    CAVRepairTask(const CAVRepairTask&) = delete;
    CAVRepairTask& operator=(const CAVRepairTask&) = delete;

    // Opens record file N of the path, for reading and writing (for reading
    // only under the read-only setting).
    bool Open(const GUID* path, uint32_t index);
    // Repairs the file and gives each channel met its latest frame time
    // (seconds; also when the repair was found but could not be written).
    // `after`: the closed file of its stream type that the file table lists
    // last, when one is known. A file its writer was still filling ends no
    // earlier than that one (EndAfter), as the writer's close would have
    // made it; it ends with its frames when its newest frame is older than
    // that file's first (an earlier run left it being written), and so does
    // a file its writer filled (its close's head did not reach the card, and
    // the writer went on to the next file).
    // A channel whose data here begins with the rest of a frame that ran on
    // from `after` (that file keeps the frame's beginning, the bytes of
    // both make up the frame exactly, and its time fits `after` as listed
    // and this file: see runOnTimeFits) has that frame counted in its times,
    // the file's start and its seconds, as the writer's close counts the
    // block that begins with it: readers then join the frame across the two
    // files. Anything else begins the channel's data with its first whole
    // frame, as before.
    // False when the file was not repaired: GetRefusal says why. NoContent
    // with a head that holds together: the head was written free (not
    // under the read-only setting), and the caller frees the table entry
    // only after it. Otherwise only a failed write leaves the file changed
    // (the cuts and indexes written before it), and then its head still
    // says 1.
    [[nodiscard]] bool RepairFile(std::map<GUID, uint32_t, GUIDLess>* latestTimes,
                                  const RECFileInfo* after = nullptr);
    // Whether the open file's head says that its writer closed it (read
    // from the card; false when it cannot be read).
    bool HeadSaysClosed();
    // Finds where the data of `channels` ends in a closed file, and writes
    // and holds nothing: each of them the file holds gets the time of its
    // last whole frame (0 when none of its frames is whole). The file's
    // block index names each block's channel, so only a channel's last
    // blocks are read (back to one in which a frame begins), and the cost
    // grows with the number of files, not with their bytes. A file whose
    // head does not say closed, or whose block index does not agree with
    // the tails of the blocks read, is walked block by block as the repair
    // walks it: damage there costs time, not a wrong end. False when the
    // file cannot be read as a record file (GetRefusal says why).
    [[nodiscard]] bool FindChannelEnds(const std::set<GUID, GUIDLess>& channels,
                                       std::map<GUID, uint32_t, GUIDLess>* latestTimes);
    RepairRefusal GetRefusal() const { return m_refusal; }
    // The counter of the card the file's writes go to (null when it is
    // open for reading only): what the card did with the writes around a
    // refused one of the repair.
    const cardwrites::Counter* Card() const { return m_file.Card(); }
    // Each channel's earliest frame time met by the last RepairFile.
    const std::map<GUID, uint32_t, GUIDLess>& GetEarliestTimes() const { return m_earliest; }
    // The channels whose last frame here the last RepairFile cut off (perhaps
    // only partly written) and of which the file keeps no frame of that
    // frame's second or later (none at all, or only earlier ones), each
    // with that second: a log item closed from that second on lists nothing
    // the card holds here.
    const std::map<GUID, uint32_t, GUIDLess>& GetCutOnly() const { return m_cutOnly; }
    // The seconds, ascending, that hold a whole frame of the channel the
    // last RepairFile keeps (the last frame it cuts off holds none), for
    // the log repair to list them and no second without one.
    std::vector<uint32_t> GetKeptSeconds(const GUID& channel) const;
    // True when the last RepairFile stopped at a read error.
    bool StoppedAtReadError() const { return m_refusal == RepairRefusal::ReadError; }
    // Status, times, bad-block flag and use count of the repaired head; the
    // path GUID, index and stream type are left to the caller. True.
    bool GetFileInfo(RECFileInfo* out);
    void Close();

    // The first offset at which a whole frame head of the channel lies in
    // the buffer, or -1.
    static int32_t FindFrameHead(const uint8_t* buffer, uint32_t length, const GUID& channel);

private:
    // How the repair follows one channel's frames across its blocks.
    struct FrameFollow {
        bool resync = false;          // no frame head of the channel found yet
        std::vector<uint8_t> kept;    // in resync: the kept block's data
        uint32_t keptBlock = 0;
        uint32_t keptStart = 0;       // the kept data's offset in its block
        uint64_t seen = 0;            // channel bytes since the sequence began
        uint64_t done = 0;            // bytes of whole frames among them
        bool hasLastStart = false;
        uint32_t lastBlock = 0;       // where the last frame seen began
        uint32_t lastOffset = 0;
        // The channel's blocks after the last frame's first one: they hold
        // nothing but the rest of that frame.
        std::vector<uint32_t> afterLast;
        bool broken = false;          // a frame head without the magic was met
        // Where the last whole frame found begins, and its second: the cut
        // drops it when it is the last frame.
        bool hasLastWhole = false;
        uint32_t lastWholeBlock = 0;
        uint32_t lastWholeOffset = 0;
        uint32_t lastWholeSecond = 0;
        uint8_t head[FRAME_HEAD_LEN] = {};  // head of the frame being followed
        // The channel's bytes in this file before its first frame head (the
        // rest of a frame that ran on from the file filled before), and the
        // first of them (the rest of that frame's head, when it was cut).
        uint64_t lead = 0;
        uint32_t leadKept = 0;
        uint8_t leadBytes[FRAME_HEAD_LEN] = {};
        uint32_t firstBlock = 0;      // the channel's first data block in the file
    };

    bool scanBlock(const GUID& channel, const uint8_t* data, uint32_t length, uint32_t n);
    // Counts `length` bytes passed over before the channel's first frame
    // head in the file.
    static void passLead(FrameFollow& follow, const uint8_t* data, uint32_t length);
    // Each channel whose data here begins with the rest of a frame that ran
    // on from `before` (the file its writer filled before this one) counts
    // that frame as the writer's close does (see RepairFile).
    void countRunOnFrames(const RECFileInfo& before);
    // Whether a frame of `channel` at second `t`, whose rest begins the
    // channel's data here, can be the one that ran on from `before` as the
    // file table lists it now (see countRunOnFrames).
    bool runOnTimeFits(const GUID& channel, uint32_t t, const RECFileInfo& before) const;
    // Reads the last frames of `channels` here as FindChannelEnds does:
    // true when the file keeps the frame each leaves unfinished at its end
    // (its close, or a repair of a filled file, keeps it for the next file).
    bool keepsUnfinishedFrames(const std::set<GUID, GUIDLess>& channels);
    // In a file its writer filled: each channel's latest second takes in
    // the frame it left unfinished at the end.
    void keepUnfinishedSeconds();
    bool followBlock(FrameFollow& follow, const GUID& channel, const uint8_t* data, uint32_t length, uint32_t n);
    bool parseBlock(FrameFollow& follow, const GUID& channel, uint32_t n, const uint8_t* data, uint32_t dataStart,
                    uint32_t length, bool begin);
    // Counts a whole frame of the channel in its times and seconds and in
    // the file's; gives its second.
    uint32_t countFrame(const GUID& channel, const FrameHead& head);
    void frameFound(FrameFollow& follow, const GUID& channel, const FrameHead& head, int64_t position,
                    uint32_t dataStart, uint32_t n);
    // Reads the head and walks the data blocks of the current use: the
    // block index, the key frames and the channels' times; *blocks gets the
    // number of blocks walked. False (with the refusal set) when the file
    // cannot be read as a record file.
    bool walkFile(uint32_t* blocks);
    // FindChannelEnds from the block index: false when the file is to be
    // walked instead.
    bool endsFromIndex(const std::set<GUID, GUIDLess>& channels);
    // The frames of `channel` in its last blocks (`blocks`: its blocks in
    // order): false when a tail or a frame there does not hold together.
    bool channelEndFromIndex(const GUID& channel, const std::vector<uint32_t>& blocks);
    // Whether the repair cuts the channel's last frame off (see the top).
    bool cutsLastFrame(const FrameFollow& follow) const;
    // The end the repaired head gets (see RepairFile): `asRead` is the head
    // as the walk found it.
    uint32_t closingEnd(const BlockFileHead& asRead, const RECFileInfo* after) const;
    // reset(), keeping the file the task has open.
    void restart();
    // The refusal a write step met, None when everything was written.
    RepairRefusal writeRepair();
    void holdRepair();
    void reset();
    bool refuse(RepairRefusal why) {
        m_refusal = why;
        return false;
    }

    GUID m_PathGUID;
    uint32_t m_dwIndex;
    bool m_bReadOnly;
    RepairRefusal m_refusal;
    CAVReadWrite m_file;
    BlockFileHead m_head;
    std::vector<GUID> m_blockIndex;
    std::vector<KeyframeIndexEntry> m_keyframes;
    uint32_t m_dwKeyframeCapacity;
    uint32_t m_dwStartTime;
    uint32_t m_dwEndTime;
    // The walk found a block of the current use in every data block, or in
    // every one the head of a close counts: the writer filled the file.
    bool m_bFilled;
    std::map<GUID, FrameFollow, GUIDLess> m_follow;
    std::map<GUID, uint32_t, GUIDLess> m_latest;
    std::map<GUID, uint32_t, GUIDLess> m_earliest;
    std::map<GUID, uint32_t, GUIDLess> m_cutOnly;
    // Each channel's whole frames found, counted by their second.
    std::map<GUID, std::map<uint32_t, uint32_t>, GUIDLess> m_seconds;
};
