#include "store/TaskManager/AVRepairTask.h"

#include "store/AVPReadWrite/FrameSeconds.h"
#include "store/AVPReadWrite/HeldRepairs.h"
#include "store/AVPReadWrite/ReadBlock.h"
#include "store/AVPReadWrite/WriterOrder.h"
#include "store/Common/ChannelTimes.h"
#include "store/Common/StoreOutput.h"
#include "store/StoragePath/StoragePathRegistry.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kSource = "TaskManager\\AVRepairTask";
constexpr uint32_t kLineNegativeNext = 345;
// The smallest read of the head, the block index and a block's tail.
constexpr uint32_t kPage = 4096;

bool hasMagic(const uint8_t* head) {
    uint32_t magic;
    std::memcpy(&magic, head, sizeof magic);
    return magic == streamHEADERFLAG;
}

}  // namespace

CAVRepairTask::CAVRepairTask() { reset(); }

CAVRepairTask::~CAVRepairTask() { Close(); }

void CAVRepairTask::reset() {
    m_PathGUID = GUID{};
    m_dwIndex = 0;
    m_bReadOnly = false;
    m_refusal = RepairRefusal::None;
    std::memset(&m_head, 0, sizeof m_head);
    m_blockIndex.clear();
    m_keyframes.clear();
    m_dwKeyframeCapacity = 0;
    m_dwStartTime = 0xFFFFFFFFu;
    m_dwEndTime = 0;
    m_bFilled = false;
    m_follow.clear();
    m_latest.clear();
    m_earliest.clear();
    m_cutOnly.clear();
    m_seconds.clear();
}

bool CAVRepairTask::Open(const GUID* path, uint32_t index) {
    Close();
    if (!path) return false;
    // A path kept read-only is repaired in memory only, as under the
    // read-only setting.
    m_bReadOnly = IsStoragePathReadOnly(path);
    if (!m_file.Open(path, index, m_bReadOnly ? AVP_MODE_READ : AVP_MODE_READ_WRITE)) return false;
    m_PathGUID = *path;
    m_dwIndex = index;
    return true;
}

void CAVRepairTask::Close() {
    m_file.Close();
    reset();
}

int32_t CAVRepairTask::FindFrameHead(const uint8_t* buffer, uint32_t length, const GUID& channel) {
    return FindChannelFrameHead(buffer, length, channel);
}

std::vector<uint32_t> CAVRepairTask::GetKeptSeconds(const GUID& channel) const {
    std::vector<uint32_t> kept;
    auto found = m_seconds.find(channel);
    if (found != m_seconds.end())
        for (const auto& second : found->second) kept.push_back(second.first);
    return kept;
}

bool CAVRepairTask::GetFileInfo(RECFileInfo* out) {
    if (!out) return true;
    out->byStatus = m_head.byStatus;
    out->dwStartTime = m_head.dwStartTime;
    out->dwEndTime = m_head.dwEndTime;
    out->byBadFlag = m_head.wBadBlocks > 0 ? REC_FILE_BAD_BY_REPAIR : 0;
    out->wUseCount = m_head.wUseCount;
    return true;
}

uint32_t CAVRepairTask::countFrame(const GUID& channel, const FrameHead& head) {
    const uint32_t t = FrameSeconds(head.ullFrameTime);
    uint32_t& latest = m_latest[channel];
    latest = std::max(latest, t);
    KeepEarliest(&m_earliest, channel, t);
    ++m_seconds[channel][t];
    m_dwStartTime = std::min(m_dwStartTime, t);
    m_dwEndTime = std::max(m_dwEndTime, t);
    return t;
}

void CAVRepairTask::frameFound(FrameFollow& follow, const GUID& channel, const FrameHead& head, int64_t position,
                               uint32_t dataStart, uint32_t n) {
    const uint32_t t = countFrame(channel, head);
    // Where the frame begins: here, or where the follow saw its head in an
    // earlier block.
    const bool beginsHere = position >= dataStart;
    follow.hasLastWhole = true;
    follow.lastWholeBlock = beginsHere ? n : follow.lastBlock;
    follow.lastWholeOffset = beginsHere ? static_cast<uint32_t>(position) : follow.lastOffset;
    follow.lastWholeSecond = t;
    if (!head.byKeyFrame) return;
    // The index has room for a fixed number of entries; a damaged file
    // cannot make it hold more.
    if (m_keyframes.size() >= m_dwKeyframeCapacity) return;
    KeyframeIndexEntry entry{};
    entry.ChannelGUID = channel;
    entry.dwTime = t;
    entry.wDataBlock = static_cast<uint16_t>(follow.lastWholeBlock);
    entry.dwOffset = follow.lastWholeOffset;
    if (beginsHere) {
        entry.wBlockSpan = 1;
    } else {
        const int64_t room = static_cast<int64_t>(m_head.dwBlockSize) - AV_BLOCK_TAIL_LEN;
        const int64_t beyond = FRAME_HEAD_LEN + static_cast<int64_t>(head.dwPayloadLen) - (room - follow.lastOffset);
        const int64_t span = 1 + (beyond > 0 ? (beyond + room - 1) / room : 0);
        entry.wBlockSpan = static_cast<uint16_t>(std::min<int64_t>(span, 0xFFFF));
    }
    m_keyframes.push_back(entry);
}

bool CAVRepairTask::parseBlock(FrameFollow& follow, const GUID& channel, uint32_t n, const uint8_t* data,
                               uint32_t dataStart, uint32_t length, bool begin) {
    // Positions are offsets in block n; `data` is the byte at `dataStart`.
    const int64_t start = dataStart;
    const int64_t end = start + length;
    int64_t p;
    if (begin) {
        follow.seen = length;
        follow.done = 0;
        follow.hasLastStart = true;
        follow.lastBlock = n;
        follow.lastOffset = dataStart;
        if (length < FRAME_HEAD_LEN) {
            std::memcpy(follow.head, data, length);
            return true;
        }
        std::memcpy(follow.head, data, FRAME_HEAD_LEN);
        if (!hasMagic(follow.head)) return false;
        p = start;
    } else {
        const uint64_t partial = follow.seen - follow.done;
        if (partial == 0) {
            // The channel's last block ended with a whole frame: a frame
            // begins right here, and it is the one a cut would have to drop.
            follow.hasLastStart = true;
            follow.lastBlock = n;
            follow.lastOffset = dataStart;
        }
        if (partial < FRAME_HEAD_LEN) {
            // The head itself was cut at the end of the channel's last block.
            const uint32_t need = static_cast<uint32_t>(FRAME_HEAD_LEN - partial);
            if (length < need) return false;
            std::memcpy(follow.head + partial, data, need);
        }
        if (!hasMagic(follow.head)) return false;
        p = start - static_cast<int64_t>(partial);
        follow.seen += length;
    }

    for (;;) {
        FrameHead head;
        std::memcpy(&head, follow.head, sizeof head);
        // 64 bits: no payload length read from the card can wrap this.
        const int64_t next = p + FRAME_HEAD_LEN + static_cast<int64_t>(head.dwPayloadLen);
        if (next < 0) {
            StoreOutput(StoreOutputLevel::Normal, kSource, kLineNegativeNext,
                        "lNextPos = %d, lProcSize = %d, dwBufferLen = %u", static_cast<int32_t>(next),
                        static_cast<int32_t>(p), head.dwPayloadLen);
            return false;
        }
        if (next <= end && head.byFrameKind != FRAME_KIND_EXCLUDED) frameFound(follow, channel, head, p, dataStart, n);
        p = next;
        if (p <= end) follow.done += FRAME_HEAD_LEN + static_cast<uint64_t>(head.dwPayloadLen);
        if (p >= end) return true;
        follow.lastBlock = n;
        follow.lastOffset = static_cast<uint32_t>(p);
        const int64_t left = end - p;
        if (left < FRAME_HEAD_LEN) {
            // The head goes on in the channel's next block.
            std::memcpy(follow.head, data + (p - start), static_cast<size_t>(left));
            return true;
        }
        std::memcpy(follow.head, data + (p - start), FRAME_HEAD_LEN);
        if (!hasMagic(follow.head)) {
            follow.broken = true;
            return false;
        }
    }
}

bool CAVRepairTask::scanBlock(const GUID& channel, const uint8_t* data, uint32_t length, uint32_t n) {
    auto found = m_follow.find(channel);
    if (found == m_follow.end()) {
        FrameFollow follow;
        follow.firstBlock = n;
        bool parsed = true;
        if (length >= sizeof(uint32_t) && hasMagic(data)) {
            parsed = parseBlock(follow, channel, n, data, 0, length, true);
        } else {
            const int32_t i = FindFrameHead(data, length, channel);
            if (i < 0) {
                follow.resync = true;
                follow.kept.assign(data, data + length);
                follow.keptBlock = n;
                follow.keptStart = 0;
                passLead(follow, data, length);
            } else {
                const uint32_t at = static_cast<uint32_t>(i);
                passLead(follow, data, at);
                parsed = parseBlock(follow, channel, n, data + at, at, length - at, true);
            }
        }
        if (!parsed) return false;
        m_follow.emplace(channel, std::move(follow));
        return true;
    }

    FrameFollow& follow = found->second;
    if (!followBlock(follow, channel, data, length, n)) return false;
    // Which blocks hold nothing but the rest of the last frame seen.
    if (follow.hasLastStart && follow.lastBlock == n)
        follow.afterLast.clear();
    else if (follow.hasLastStart)
        follow.afterLast.push_back(n);
    return true;
}

bool CAVRepairTask::followBlock(FrameFollow& follow, const GUID& channel, const uint8_t* data, uint32_t length,
                                uint32_t n) {
    if (follow.resync) {
        std::vector<uint8_t> joined(follow.kept);
        joined.insert(joined.end(), data, data + length);
        const int32_t i = FindFrameHead(joined.data(), static_cast<uint32_t>(joined.size()), channel);
        if (i < 0) {
            follow.kept.assign(data, data + length);
            follow.keptBlock = n;
            follow.keptStart = 0;
            passLead(follow, data, length);
            return true;
        }
        follow.resync = false;
        const uint32_t at = static_cast<uint32_t>(i);
        const uint32_t keptLen = static_cast<uint32_t>(follow.kept.size());
        std::vector<uint8_t> kept;
        kept.swap(follow.kept);
        // The parse starts exactly at the head found: in the kept block (and
        // goes on into this one), or in this block.
        if (at < keptLen) {
            // The kept block's bytes from the head on were counted as passed
            // over: they are not.
            follow.lead -= keptLen - at;
            follow.leadKept = static_cast<uint32_t>(std::min<uint64_t>(follow.leadKept, follow.lead));
            return parseBlock(follow, channel, follow.keptBlock, kept.data() + at, follow.keptStart + at, keptLen - at,
                              true) &&
                   parseBlock(follow, channel, n, data, 0, length, false);
        }
        const uint32_t here = at - keptLen;
        passLead(follow, data, here);
        return parseBlock(follow, channel, n, data + here, here, length - here, true);
    }
    if (follow.broken) return false;
    return parseBlock(follow, channel, n, data, 0, length, false);
}

void CAVRepairTask::passLead(FrameFollow& follow, const uint8_t* data, uint32_t length) {
    const uint32_t take = std::min<uint32_t>(length, FRAME_HEAD_LEN - follow.leadKept);
    std::memcpy(follow.leadBytes + follow.leadKept, data, take);
    follow.leadKept += take;
    follow.lead += length;
}

bool CAVRepairTask::keepsUnfinishedFrames(const std::set<GUID, GUIDLess>& channels) {
    // A head that says closed was closed by its writer, or by a repair that
    // wrote its cuts before the head: the frames its blocks leave unfinished
    // are the ones it keeps. Any other file keeps them only when its writer
    // filled it (see cutsLastFrame), as its repair finds.
    restart();
    if (endsFromIndex(channels)) return true;
    restart();
    uint32_t blocks = 0;
    return walkFile(&blocks) && m_bFilled;
}

void CAVRepairTask::countRunOnFrames(const RECFileInfo& before) {
    std::set<GUID, GUIDLess> channels;
    for (const auto& item : m_follow)
        if (item.second.lead > 0) channels.insert(item.first);
    if (channels.empty() || before.dwIndex == m_dwIndex) return;
    CAVRepairTask earlier;
    if (!earlier.Open(&m_PathGUID, before.dwIndex) || !earlier.keepsUnfinishedFrames(channels)) return;
    for (const GUID& channel : channels) {
        const auto found = earlier.m_follow.find(channel);
        if (found == earlier.m_follow.end()) continue;
        const FrameFollow& from = found->second;
        const FrameFollow& here = m_follow[channel];
        if (from.resync || from.broken || from.seen <= from.done) continue;
        // The frame's head: from the file before, and when that one ends
        // within it, the rest from the start of the channel's data here.
        const uint64_t begun = from.seen - from.done;
        const uint32_t fromHead = static_cast<uint32_t>(std::min<uint64_t>(begun, FRAME_HEAD_LEN));
        uint8_t bytes[FRAME_HEAD_LEN];
        std::memcpy(bytes, from.head, fromHead);
        if (here.leadKept < FRAME_HEAD_LEN - fromHead) continue;
        std::memcpy(bytes + fromHead, here.leadBytes, FRAME_HEAD_LEN - fromHead);
        FrameHead head;
        std::memcpy(&head, bytes, sizeof head);
        // Nothing is counted that readers could not join: the file before
        // was recorded over, or its part of the frame is not on the card,
        // when the two parts do not make up this channel's frame exactly.
        if (head.dwMagic != streamHEADERFLAG || head.ChannelGUID != channel ||
            FRAME_HEAD_LEN + static_cast<uint64_t>(head.dwPayloadLen) != begun + here.lead ||
            head.byFrameKind == FRAME_KIND_EXCLUDED)
            continue;
        // Lengths alone do not tell: a file recorded over since (the card
        // wrapped while this repair was put off) may end in another
        // recording's frame of the same remaining length, most likely with
        // frames of one size. Its time then tells.
        if (!runOnTimeFits(channel, FrameSeconds(head.ullFrameTime), before)) continue;
        (void)countFrame(channel, head);
    }
}

bool CAVRepairTask::runOnTimeFits(const GUID& channel, uint32_t t, const RECFileInfo& before) const {
    // A second either way, as readers allow between two files: a channel's
    // audio and video times may cross within it, and the writer stamps its
    // files with their video only.
    constexpr uint32_t kSlack = 1;
    // The file before as it is now: the frame lies within the seconds the
    // file table lists for it (its writer's close counted them).
    if (t < before.dwStartTime || (before.dwEndTime != 0 && t > uint64_t(before.dwEndTime) + kSlack)) return false;
    // This file: the frame comes before the channel's own frames here (its
    // writer took them in after it) ...
    const auto own = m_earliest.find(channel);
    if (own != m_earliest.end() && t > uint64_t(own->second) + kSlack) return false;
    // ... and not before the start its writer's last flush gave this file,
    // when that flush counted the block the rest lies in: the block's start
    // is the frame's second (every piece of a video frame counts).
    if (m_head.dwStartTime != 0 && m_head.wDataBlocksUsed > m_follow.at(channel).firstBlock &&
        uint64_t(t) + kSlack < m_head.dwStartTime)
        return false;
    return true;
}

void CAVRepairTask::restart() {
    const GUID path = m_PathGUID;
    const uint32_t index = m_dwIndex;
    const bool readOnly = m_bReadOnly;
    reset();
    m_PathGUID = path;
    m_dwIndex = index;
    m_bReadOnly = readOnly;
}

bool CAVRepairTask::FindChannelEnds(const std::set<GUID, GUIDLess>& channels,
                                    std::map<GUID, uint32_t, GUIDLess>* latestTimes) {
    restart();
    if (!endsFromIndex(channels)) {
        restart();
        uint32_t blocks = 0;
        if (!walkFile(&blocks)) return false;
    }
    if (latestTimes) {
        latestTimes->clear();
        for (const auto& latest : m_latest)
            if (channels.count(latest.first)) latestTimes->insert(latest);
    }
    return true;
}

bool CAVRepairTask::endsFromIndex(const std::set<GUID, GUIDLess>& channels) {
    if (!m_file.IsOpen()) return false;
    const uint32_t blockSize = CAVPParameter::GetInstance().GetBlockSize();
    // The head, the index and the tails are read in pages where the block
    // size allows: a block is far larger than what they need of it.
    const uint32_t page = blockSize % kPage == 0 ? kPage : blockSize;
    CBlockBuffer part(page);
    if (!part.GetBuffer() || page < sizeof m_head || !m_file.Seek(0) || !m_file.Read(part)) return false;
    std::memcpy(&m_head, part.GetBuffer(), sizeof m_head);
    // Only the close writes the index whole: a file in any other state is
    // walked (as are the heads the walk refuses).
    if (m_head.byStatus != BLOCK_FILE_CLOSED || m_head.wDataBlocksUsed == 0 ||
        !TakeBlockFileHead(&m_head, m_file.GetFileLen(), blockSize))
        return false;

    const uint32_t used = m_head.wDataBlocksUsed;
    const uint32_t indexBytes = used * BLOCK_INDEX_ENTRY_SIZE;
    CBlockBuffer table((indexBytes + page - 1) / page * page);
    if (!table.GetBuffer() || !m_file.Seek(uint64_t(m_head.byBlockIndexStart) * blockSize) || !m_file.Read(table))
        return false;
    std::map<GUID, std::vector<uint32_t>, GUIDLess> blocksOf;
    for (uint32_t n = 0; n < used; ++n) {
        GUID entry;
        std::memcpy(&entry, table.GetBuffer() + uint64_t(n) * BLOCK_INDEX_ENTRY_SIZE, sizeof entry);
        if (entry != BAD_BLOCK_GUID) blocksOf[entry].push_back(n);
    }

    // An entry that damage changed names no channel of the file, or names
    // one whose last block is another's: the tail of each channel's last
    // block must name it, or the index is not what the file holds. (A
    // channel asked about has its last block read whole below.)
    for (const auto& listed : blocksOf) {
        if (channels.count(listed.first)) continue;
        const uint64_t last = uint64_t(listed.second.back()) + m_head.byFirstDataBlock;
        if (!m_file.Seek((last + 1) * blockSize - page) || !m_file.Read(part)) return false;
        AVBlockTail tail;
        std::memcpy(&tail, part.GetBuffer() + page - AV_BLOCK_TAIL_LEN, sizeof tail);
        if (tail.ChannelGUID != listed.first || tail.FileGUID != m_head.FileGUID ||
            tail.dwDataLen > blockSize - AV_BLOCK_TAIL_LEN)
            return false;
    }
    for (const GUID& channel : channels) {
        const auto listed = blocksOf.find(channel);
        if (listed != blocksOf.end() && !channelEndFromIndex(channel, listed->second)) return false;
    }
    return true;
}

bool CAVRepairTask::channelEndFromIndex(const GUID& channel, const std::vector<uint32_t>& blocks) {
    // Back from the channel's last block to one in which a frame of it
    // begins, and from there its frames forward as the walk follows them.
    // When none of those frames is whole (the last one goes on in the next
    // file, or was cut off), the last whole one ends where the first of them
    // begins: back to the next block with a frame head, and so on, at most
    // to the channel's first block in the file, from which the frames are
    // followed exactly as the walk does. Blocks a repair emptied hold
    // nothing, as in the walk.
    struct Held {
        uint32_t n;
        std::vector<uint8_t> data;
    };
    std::vector<Held> held;  // the last one first
    bool first = false;      // the channel's first block in the file is among them
    CReadBlock block(m_head.dwBlockSize);
    if (!block.GetBuffer()) return false;
    size_t i = blocks.size();
    while (i > 0) {
        bool begins = false;
        while (i > 0 && !begins) {
            const uint32_t n = blocks[--i];
            if (!m_file.ReadDataBlock(m_head, block, n)) return false;
            const AVBlockTail* tail = block.GetTail();
            if (tail->ChannelGUID != channel || tail->FileGUID != m_head.FileGUID || !block.IsDataLenValid())
                return false;
            first = i == 0;
            if (block.GetDataLen() == 0) continue;
            const uint8_t* data = block.GetDataPtr();
            held.push_back(Held{n, std::vector<uint8_t>(data, data + block.GetDataLen())});
            begins = FindFrameHead(data, block.GetDataLen(), channel) >= 0;
        }
        if (held.empty()) return true;
        m_follow.erase(channel);
        m_latest.erase(channel);
        m_earliest.erase(channel);
        m_seconds.erase(channel);
        // From a block after the channel's first one the frames are taken
        // from the first frame head in it: no frame head of the channel lies
        // within another frame's bytes.
        if (!first) {
            FrameFollow follow;
            follow.resync = true;
            m_follow.emplace(channel, std::move(follow));
        }
        m_latest.emplace(channel, 0);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            if (!scanBlock(channel, it->data.data(), static_cast<uint32_t>(it->data.size()), it->n)) return false;
        if (m_earliest.count(channel)) return true;  // a whole frame was found
    }
    return true;
}

bool CAVRepairTask::walkFile(uint32_t* blocks) {
    if (!m_file.IsOpen()) return refuse(RepairRefusal::ReadError);

    if (!m_file.ReadFileHead(&m_head)) return refuse(RepairRefusal::ReadError);
    const uint32_t blockSize = CAVPParameter::GetInstance().GetBlockSize();
    const uint64_t fileLen = m_file.GetFileLen();
    if (m_head.dwBlockSize != blockSize && IsValidBlockFileHead(&m_head, m_head.dwBlockSize)) {
        // Written by a host with another block size: its blocks cannot be
        // read with this one, which says nothing about what they hold.
        return refuse(RepairRefusal::OtherBlockSize);
    }
    // The walk rebuilds both indexes: a key-frame count past its index says
    // nothing about the blocks.
    if (!TakeBlockFileHead(&m_head, fileLen, blockSize)) return refuse(RepairRefusal::NoContent);

    // The head's data-block count is 16 bits wide.
    const uint32_t dataBlocks =
        static_cast<uint32_t>(std::min<uint64_t>(fileLen / blockSize - m_head.byFirstDataBlock, 0xFFFF));
    m_blockIndex.assign(dataBlocks, GUID{});
    if (m_head.wBadBlocks > 0 && dataBlocks > 0) {
        std::vector<GUID> old;
        if (!m_file.ReadBlockIndex(m_head, &old, dataBlocks)) return refuse(RepairRefusal::ReadError);
        for (uint32_t n = 0; n < dataBlocks; ++n)
            if (old[n] == BAD_BLOCK_GUID) m_blockIndex[n] = BAD_BLOCK_GUID;
    }
    m_dwKeyframeCapacity = static_cast<uint32_t>(KeyframeCapacity(m_head));

    CReadBlock block(blockSize);
    if (!block.GetBuffer()) return refuse(RepairRefusal::NoBuffer);
    uint32_t n = 0;
    for (; n < dataBlocks; ++n) {
        if (m_blockIndex[n] == BAD_BLOCK_GUID) continue;
        // What lies behind an unreadable block is unknown, not absent:
        // nothing is written.
        if (!m_file.ReadDataBlock(m_head, block, n)) return refuse(RepairRefusal::ReadError);
        const AVBlockTail* tail = block.GetTail();
        // An earlier use of the file, or a tail that claims more than the
        // block holds.
        if (!IsSoundBlockTail(*tail, m_head)) break;
        const GUID channel = tail->ChannelGUID;
        if (block.GetDataLen() == 0) {
            // A block of this use left without data: a repair that was cut
            // off after its cuts emptied it (it held only the rest of a
            // frame it dropped). It is the channel's, and holds nothing.
            m_blockIndex[n] = channel;
            continue;
        }
        m_latest.emplace(channel, 0);
        if (!scanBlock(channel, block.GetDataPtr(), block.GetDataLen(), n)) break;
        m_blockIndex[n] = channel;
    }
    *blocks = n;
    // So did a writer whose close reached the head (its file-table entry
    // did not follow, or it gave the file up after a failed write): the
    // head counts the blocks it wrote whole.
    m_bFilled = n == dataBlocks ||
                (m_head.byStatus == BLOCK_FILE_CLOSED && m_head.wDataBlocksUsed > 0 && n >= m_head.wDataBlocksUsed);
    if (m_bFilled) keepUnfinishedSeconds();
    return true;
}

void CAVRepairTask::keepUnfinishedSeconds() {
    // The frame each channel left unfinished at the end of a filled file is
    // kept (cutsLastFrame) and plays from here on into the next file: its
    // second is the file's and the channel's too (the channel's open log
    // items end there), as the writer's close would have given them.
    // Without it, a channel whose only frame of that second runs on would
    // have it on the card in no item, or listed where no file holds its
    // beginning.
    for (const auto& item : m_follow) {
        const FrameFollow& follow = item.second;
        if (follow.resync || follow.broken || follow.seen - follow.done < FRAME_HEAD_LEN) continue;
        FrameHead head;
        std::memcpy(&head, follow.head, sizeof head);
        if (head.byFrameKind == FRAME_KIND_EXCLUDED) continue;
        const uint32_t t = FrameSeconds(head.ullFrameTime);
        uint32_t& latest = m_latest[item.first];
        latest = std::max(latest, t);
        m_dwEndTime = std::max(m_dwEndTime, t);
    }
}

bool CAVRepairTask::cutsLastFrame(const FrameFollow& follow) const {
    // A channel that never found a frame head has no last frame. In a file
    // its writer filled, every block is one it wrote whole before it went
    // on to the next file: a frame that ends here is whole, and the one
    // still unfinished at the end goes on at the start of the channel's
    // data there, where the readers join it (cut here, its rest would be
    // left in the next file with no beginning). The close the card did not
    // take would have kept both as well.
    return !follow.resync && follow.hasLastStart && !m_bFilled;
}

bool CAVRepairTask::HeadSaysClosed() {
    BlockFileHead head{};
    return m_file.IsOpen() && m_file.ReadFileHead(&head) && head.byStatus == BLOCK_FILE_CLOSED;
}

uint32_t CAVRepairTask::closingEnd(const BlockFileHead& asRead, const RECFileInfo* after) const {
    // Its writer closed it after the file before it, and gave it the end
    // that keeps it there (its frames may be older than that file's).
    if (asRead.byStatus == BLOCK_FILE_CLOSED) return std::max(m_dwEndTime, asRead.dwEndTime);
    // A file its writer filled was closed (the close's head did not reach
    // the card) before the writer took the next one, which the table may
    // list after `after`; one whose newest frame is older than the first of
    // `after` was not filled after it.
    if (m_bFilled || !after || after->dwEndTime == 0 || m_dwEndTime < after->dwStartTime) return m_dwEndTime;
    RECFileInfo self{};
    self.PathGUID = m_PathGUID;
    self.dwIndex = m_dwIndex;
    self.dwStartTime = m_dwStartTime;
    self.dwEndTime = m_dwEndTime;
    self.wUseCount = m_head.wUseCount;
    return EndAfter(*after, self);
}

bool CAVRepairTask::RepairFile(std::map<GUID, uint32_t, GUIDLess>* latestTimes, const RECFileInfo* after) {
    restart();
    uint32_t n = 0;
    if (!walkFile(&n)) return false;
    if (after) countRunOnFrames(*after);
    const BlockFileHead asRead = m_head;
    if (m_dwEndTime == 0) {
        // Nothing to keep: the caller frees the file-table entry, and the
        // head goes free first. Cut between the two, the entry still says 1
        // and the next opening finds the free head empty again and frees the
        // entry then; the other order would leave a free entry over a head
        // that says 1, which no opening looks at again.
        if (!m_bReadOnly) {
            FreeBlockFileHead(&m_head);
            if (!m_file.WriteFileHead(m_head)) return refuse(RepairRefusal::WriteError);
        }
        return refuse(RepairRefusal::NoContent);
    }

    // The frames cut off below leave the key-frame index too: an entry must
    // not point at a frame the file no longer holds; and a whole one leaves
    // the seconds kept.
    for (const auto& item : m_follow) {
        const FrameFollow& follow = item.second;
        if (!cutsLastFrame(follow)) continue;
        if (follow.hasLastWhole && follow.lastWholeBlock == follow.lastBlock &&
            follow.lastWholeOffset == follow.lastOffset) {
            std::map<uint32_t, uint32_t>& seconds = m_seconds[item.first];
            auto cut = seconds.find(follow.lastWholeSecond);
            if (cut != seconds.end() && --cut->second == 0) seconds.erase(cut);
        }
        m_keyframes.erase(std::remove_if(m_keyframes.begin(), m_keyframes.end(),
                                         [&](const KeyframeIndexEntry& e) {
                                             return e.ChannelGUID == item.first && e.wDataBlock == follow.lastBlock &&
                                                    e.dwOffset == follow.lastOffset;
                                         }),
                          m_keyframes.end());
    }

    // A channel's time, up to which its open log items are closed, is its
    // newest frame kept: the second of the frame cut off may hold no other
    // of its frames, and an item closed there (one that began in it) would
    // list a second that plays nothing. A channel whose only frame here was
    // cut off takes no time from the file: its open items are left as for
    // a channel the file holds nothing of. (The file's own time range still
    // comes from every frame found.)
    for (const auto& item : m_follow) {
        if (!cutsLastFrame(item.second)) continue;
        const auto kept = m_seconds.find(item.first);
        if (kept == m_seconds.end() || kept->second.empty()) {
            const auto latest = m_latest.find(item.first);
            if (latest != m_latest.end()) m_cutOnly[item.first] = latest->second;
            m_latest.erase(item.first);
            m_earliest.erase(item.first);
        } else {
            // One that keeps frames of earlier seconds only (a frame run on
            // from the file before, say) keeps nothing here from the cut
            // frame's second on either.
            const auto latest = m_latest.find(item.first);
            const uint32_t newestKept = kept->second.rbegin()->first;
            if (latest != m_latest.end() && latest->second > newestKept) m_cutOnly[item.first] = latest->second;
            if (latest != m_latest.end()) latest->second = std::min(latest->second, newestKept);
        }
    }

    // A close raises the use count; one whose head reached the card did.
    m_head.byStatus = BLOCK_FILE_CLOSED;
    if (asRead.byStatus != BLOCK_FILE_CLOSED) ++m_head.wUseCount;
    m_head.wDataBlocksUsed = static_cast<uint16_t>(n);
    m_head.dwKeyframesUsed = static_cast<uint32_t>(m_keyframes.size());
    m_head.dwStartTime = m_dwStartTime;
    m_head.dwEndTime = closingEnd(asRead, after);
    m_blockIndex.resize(n);

    // The channels' times hold also when the repair cannot be written: the
    // frames are on the card, and the next opening finds them again.
    if (latestTimes) *latestTimes = m_latest;
    if (m_bReadOnly) {
        holdRepair();
        return true;
    }
    const RepairRefusal written = writeRepair();
    if (written == RepairRefusal::WriteError) {
        // The card holds part of the repair at most, and the file stays
        // being written until a repair goes in whole: meanwhile the readers
        // use the repair held in memory, as the logs list the file's frames
        // by it.
        holdRepair();
    }
    if (written != RepairRefusal::None) return refuse(written);
    return true;
}

RepairRefusal CAVRepairTask::writeRepair() {
    // The card now holds the repair itself (or a part of it, and a head
    // that still says 1).
    CHeldRepairs::Drop(m_PathGUID, m_dwIndex);
    // Each channel's last frame goes: the channel's blocks after the one it
    // begins in lose their data (only the frame's rest lay there), from the
    // last one back, and then that block's data ends where the frame
    // began. A channel that never found a frame head has no last frame, and
    // cuts nothing. The first failure ends the repair: nothing after it, and
    // above all not the head, is written. Cut off anywhere in between, the
    // channel's emptied blocks are the last ones of its sequence and the
    // frame still begins where it did, so the next repair follows the same
    // frames and cuts the same one (or, when that one is gone already, the
    // one before it).
    CReadBlock block(m_head.dwBlockSize);
    if (!block.GetBuffer()) return RepairRefusal::NoBuffer;
    auto cut = [&](uint32_t n, uint32_t dataLen) {
        if (!m_file.ReadDataBlock(m_head, block, n)) return RepairRefusal::ReadError;
        block.GetTail()->dwDataLen = dataLen;
        return m_file.WriteDataBlock(m_head, block, n) ? RepairRefusal::None : RepairRefusal::WriteError;
    };
    for (const auto& item : m_follow) {
        const FrameFollow& follow = item.second;
        if (!cutsLastFrame(follow)) continue;
        RepairRefusal result = RepairRefusal::None;
        for (auto it = follow.afterLast.rbegin(); result == RepairRefusal::None && it != follow.afterLast.rend(); ++it)
            result = cut(*it, 0);
        if (result == RepairRefusal::None) result = cut(follow.lastBlock, follow.lastOffset);
        if (result != RepairRefusal::None) return result;
    }
    // The indexes before the head that counts their entries; the head with
    // status 2 closes the file.
    if (!m_file.WriteBlockIndex(m_head, m_blockIndex.data()) || !m_file.WriteKeyframeIndex(m_head, m_keyframes.data()) ||
        !m_file.WriteFileHead(m_head))
        return RepairRefusal::WriteError;
    return RepairRefusal::None;
}

void CAVRepairTask::holdRepair() {
    auto repair = std::make_shared<HeldRepair>();
    repair->head = m_head;
    repair->blockIndex = m_blockIndex;
    repair->keyframes = m_keyframes;
    for (const auto& item : m_follow) {
        const FrameFollow& follow = item.second;
        if (!cutsLastFrame(follow)) continue;
        repair->cutDataLen[follow.lastBlock] = follow.lastOffset;
        for (uint32_t n : follow.afterLast) repair->cutDataLen[n] = 0;
    }
    CHeldRepairs::Hold(m_PathGUID, m_dwIndex, std::move(repair));
}
