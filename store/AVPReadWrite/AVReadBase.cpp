#include "store/AVPReadWrite/AVReadBase.h"

#include "store/AVPReadWrite/FrameHead.h"
#include "store/AVPReadWrite/ReadBlock.h"
#include "store/Common/GuidOrder.h"
#include "store/Common/StoreOutput.h"
#include "store/StoreManager/AVPParameter.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

constexpr const char* kSource = "AVPReadWrite\\AVReadBase";

}  // namespace

CAVReadBase::CAVReadBase(const GUID* channel) : m_ChannelGUID(channel ? *channel : GUID{}), m_head{} {}

CAVReadBase::~CAVReadBase() { Close(); }

bool CAVReadBase::Open(const GUID* path, uint32_t index) {
    Close();
    if (!path || !m_file.Open(path, index, AVP_MODE_READ)) return false;
    m_held = CHeldRepairs::Find(*path, index);
    if (!readHead(&m_head)) {
        Close();
        return false;
    }
    return true;
}

void CAVReadBase::Close() {
    m_file.Close();
    std::memset(&m_head, 0, sizeof m_head);
    m_held.reset();
    freeIndexes();
    m_unowned.clear();
    m_bMendTold = false;
    m_bHandedAny = false;
    m_bBroken = false;
}

bool CAVReadBase::readHead(BlockFileHead* out) {
    BlockFileHead head{};
    if (m_held)
        head = m_held->head;
    else if (!m_file.ReadFileHead(&head))
        return false;
    const uint32_t blockSize = CAVPParameter::GetInstance().GetBlockSize();
    bool bounded = false;
    if (!TakeBlockFileHead(&head, m_file.GetFileLen(), blockSize, &bounded)) return false;
    if (bounded)
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "%s: key-frame count past the key-frame index, its %u entries read", m_file.GetPathText(),
                    head.dwKeyframesUsed);
    *out = head;
    return true;
}

bool CAVReadBase::loadIndexes() {
    freeIndexes();
    // A file may hold no key-frame entry at all: one that holds only the
    // rest of frames the file before began (a full file's last frames run
    // on into it). Its blocks are still read, from its first on.
    if (m_held) {
        m_keyframes = m_held->keyframes;
        m_blockIndex = m_held->blockIndex;
        return !m_blockIndex.empty();
    }
    const bool keyframes = m_head.dwKeyframesUsed == 0 || m_file.ReadKeyframeIndex(m_head, &m_keyframes);
    if (keyframes && m_file.ReadBlockIndex(m_head, &m_blockIndex)) {
        mendBlockIndex();
        return true;
    }
    freeIndexes();
    return false;
}

void CAVReadBase::mendBlockIndex() {
    // The writer puts a channel's GUID or the bad-block GUID into every
    // entry, and a channel owns many blocks of a file or has key frames in
    // it; an entry that is none of these is damage, and its block's tail
    // tells whose the block is.
    std::map<GUID, uint32_t, GUIDLess> counts;
    for (const GUID& entry : m_blockIndex) ++counts[entry];
    std::set<GUID, GUIDLess> keyed;
    for (const KeyframeIndexEntry& entry : m_keyframes)
        if (entry.wDataBlock < m_blockIndex.size()) keyed.insert(entry.ChannelGUID);
    const GUID none{};
    auto known = [&](const GUID& channel) {
        return channel != none && channel != BAD_BLOCK_GUID && (counts[channel] > 1 || keyed.count(channel) > 0);
    };
    std::vector<uint16_t> unowned;
    uint32_t mended = 0;
    for (size_t n = 0; n < m_blockIndex.size() && n < m_head.wDataBlocksUsed; ++n) {
        const GUID entry = m_blockIndex[n];
        if (entry == BAD_BLOCK_GUID || known(entry)) continue;
        // A tail that agrees with the entry confirms it (a channel with one
        // block in the file and no key frame there); a tail damaged too
        // names no channel of the file: nobody's block.
        AVBlockTail tail{};
        GUID owner{};
        const bool read = m_file.ReadBlockTail(m_head, static_cast<uint32_t>(n), &tail);
        std::memcpy(&owner, &tail.ChannelGUID, sizeof owner);
        const bool sound =
            read && IsSoundBlockTail(tail, m_head) && owner != none && (owner == entry || known(owner));
        m_blockIndex[n] = sound ? owner : none;
        if (!sound) unowned.push_back(static_cast<uint16_t>(n));
        if (!sound || owner != entry) ++mended;
    }
    if (mended > 0 && !m_bMendTold)
        StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__,
                    "%s: %u block-index entries damaged, taken from the blocks' tails (%u without an owner)",
                    m_file.GetPathText(), mended, static_cast<uint32_t>(unowned.size()));
    m_bMendTold = m_bMendTold || mended > 0;
    m_unowned = std::move(unowned);
}

void CAVReadBase::freeIndexes() {
    m_keyframes.clear();
    m_keyframes.shrink_to_fit();
    m_blockIndex.clear();
    m_blockIndex.shrink_to_fit();
}

bool CAVReadBase::isSoundEntry(const KeyframeIndexEntry& entry) const {
    // The head's times span every key frame it counts (it takes them from
    // the same blocks); a time outside them is damage, and taking it would
    // end a read there or start it elsewhere. A file with no video has no
    // times to hold an entry to.
    const bool timeSound = m_head.dwStartTime == 0 ||
                           (entry.dwTime >= m_head.dwStartTime && entry.dwTime <= m_head.dwEndTime);
    return entry.wDataBlock < m_head.wDataBlocksUsed && entry.wDataBlock < m_blockIndex.size() &&
           m_blockIndex[entry.wDataBlock] == entry.ChannelGUID && entry.ChannelGUID != GUID{} &&
           entry.wBlockSpan >= 1 && entry.dwOffset <= m_head.dwBlockSize - AV_BLOCK_TAIL_LEN && timeSound;
}

bool CAVReadBase::isChannelEntry(const KeyframeIndexEntry& entry) const {
    return entry.ChannelGUID == m_ChannelGUID && isSoundEntry(entry);
}

bool CAVReadBase::damagedEntryBefore(size_t k) const {
    for (size_t i = 0; i < k && i < m_keyframes.size(); ++i)
        if (!isSoundEntry(m_keyframes[i])) return true;
    return false;
}

bool CAVReadBase::RuleB(uint32_t t, const std::vector<KeyframeIndexEntry>& entries, size_t* index) const {
    bool any = false;
    size_t last = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!isChannelEntry(entries[i])) continue;
        if (entries[i].dwTime >= t) {
            *index = any ? last : i;
            return true;
        }
        any = true;
        last = i;
    }
    if (any) *index = last;
    return any;
}

bool CAVReadBase::RuleC(uint32_t t, const std::vector<KeyframeIndexEntry>& entries, size_t* index) const {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (isChannelEntry(entries[i]) && entries[i].dwTime >= t) {
            *index = i;
            return true;
        }
    }
    return false;
}

uint32_t CAVReadBase::frameSequence(const KeyframeIndexEntry& entry, std::vector<AVReadQueueEntry>* out) const {
    out->push_back(AVReadQueueEntry{entry.wDataBlock, 0, entry.dwOffset});
    uint32_t last = entry.wDataBlock;
    uint32_t span = 1;
    for (uint32_t b = entry.wDataBlock + 1u;
         b < m_head.wDataBlocksUsed && b < m_blockIndex.size() && span < entry.wBlockSpan; ++b) {
        if (m_blockIndex[b] != m_ChannelGUID) continue;
        out->push_back(AVReadQueueEntry{static_cast<uint16_t>(b), static_cast<uint16_t>(span), 0});
        last = b;
        ++span;
    }
    return last;
}

uint32_t CAVReadBase::queueFrameSequence(const KeyframeIndexEntry& entry) {
    std::vector<AVReadQueueEntry> blocks;
    const uint32_t last = frameSequence(entry, &blocks);
    m_queue.insert(m_queue.end(), blocks.begin(), blocks.end());
    return last;
}

uint32_t CAVReadBase::queueLeadIn(const KeyframeIndexEntry* first) {
    const uint32_t used = m_head.wDataBlocksUsed;
    const uint32_t upTo = first ? first->wDataBlock : used;
    uint32_t last = 0;
    for (uint32_t b = 0; b < upTo && b < used && b < m_blockIndex.size(); ++b)
        if (m_blockIndex[b] == m_ChannelGUID) {
            m_queue.push_back(AVReadQueueEntry{static_cast<uint16_t>(b), READ_BLOCK_NO_SPAN, 0});
            last = b;
        }
    if (!first) return last;
    std::vector<AVReadQueueEntry> blocks;
    last = frameSequence(*first, &blocks);
    for (const AVReadQueueEntry& block : blocks)
        m_queue.push_back(AVReadQueueEntry{block.wBlock, READ_BLOCK_NO_SPAN, 0});
    return last;
}

bool CAVReadBase::sameUse() {
    BlockFileHead now{};
    return m_file.ReadFileHead(&now) && std::memcmp(&now.FileGUID, &m_head.FileGUID, sizeof(GUID)) == 0;
}

void CAVReadBase::skipBlock(uint16_t block, const char* why) {
    StoreOutput(StoreOutputLevel::Abnormal, kSource, __LINE__, "%s: data block %u skipped: %s", m_file.GetPathText(),
                static_cast<unsigned>(block), why);
    m_bBroken = true;
}

int32_t CAVReadBase::ReadNextBlock(CReadBlock& block) {
    while (!m_queue.empty()) {
        const AVReadQueueEntry entry = m_queue.front();
        m_queue.pop_front();
        if (!m_file.ReadDataBlock(m_head, block, entry.wBlock)) return AVREAD_FAILED;
        // A block queued to go on with the one handed out before does not,
        // where a block nobody owns lies between them: it may have held the
        // frame's next part.
        if (entry.wSpan != 0 && m_bHandedAny && entry.wBlock > m_wLastHanded &&
            std::upper_bound(m_unowned.begin(), m_unowned.end(), m_wLastHanded) !=
                std::lower_bound(m_unowned.begin(), m_unowned.end(), entry.wBlock))
            m_bBroken = true;
        AVBlockTail* tail = block.GetTail();
        if (std::memcmp(&tail->FileGUID, &m_head.FileGUID, sizeof(GUID)) != 0) {
            // A later use of the whole file ends the read; a damaged tail
            // costs its block.
            if (!m_held && !sameUse()) return AVREAD_OTHER_USE;
            skipBlock(entry.wBlock, "its tail names another use of the file");
            continue;
        }
        if (m_held) {
            // The repair cut this block's last frame off in memory only.
            auto cut = m_held->cutDataLen.find(entry.wBlock);
            if (cut != m_held->cutDataLen.end() && tail->dwDataLen > cut->second) tail->dwDataLen = cut->second;
        }
        if (std::memcmp(&tail->ChannelGUID, &m_ChannelGUID, sizeof(GUID)) != 0) {
            skipBlock(entry.wBlock, "its tail names another channel");
            continue;
        }
        if (!block.IsDataLenValid()) {
            skipBlock(entry.wBlock, "its tail's data length runs past the block");
            continue;
        }
        if (entry.dwOffset != 0 && !block.SetDataStart(entry.dwOffset)) {
            skipBlock(entry.wBlock, "its data ends before the frame the key-frame index places in it");
            continue;
        }
        bool runStart = false;
        if (m_bBroken && entry.wSpan != 0) {
            // What comes before the channel's next frame head is the rest
            // of a frame that was dropped.
            const int32_t at = FindChannelFrameHead(block.GetDataPtr(), block.GetDataLen(), m_ChannelGUID);
            if (at < 0) {
                m_bHandedAny = true;
                m_wLastHanded = entry.wBlock;
                continue;
            }
            (void)block.SetDataStart(block.GetDataStart() + static_cast<uint32_t>(at));
            runStart = true;
        }
        m_bBroken = false;
        m_bHandedAny = true;
        m_wLastHanded = entry.wBlock;
        block.SetRunStart(runStart);
        block.SetSpanNumber(entry.wSpan);
        return AVREAD_BLOCK;
    }
    return AVREAD_QUEUE_EMPTY;
}
