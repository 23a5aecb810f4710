#include "store/AVPReadWrite/AVReadBase.h"

#include "store/AVPReadWrite/ReadBlock.h"
#include "store/StoreManager/AVPParameter.h"

#include <cstring>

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
}

bool CAVReadBase::readHead(BlockFileHead* out) {
    BlockFileHead head{};
    if (m_held)
        head = m_held->head;
    else if (!m_file.ReadFileHead(&head))
        return false;
    const uint32_t blockSize = CAVPParameter::GetInstance().GetBlockSize();
    if (!IsConsistentBlockFileHead(&head, m_file.GetFileLen(), blockSize)) return false;
    *out = head;
    return true;
}

bool CAVReadBase::loadIndexes() {
    freeIndexes();
    if (m_held) {
        m_keyframes = m_held->keyframes;
        m_blockIndex = m_held->blockIndex;
        return !m_keyframes.empty() && !m_blockIndex.empty();
    }
    if (m_file.ReadKeyframeIndex(m_head, &m_keyframes) && m_file.ReadBlockIndex(m_head, &m_blockIndex)) return true;
    freeIndexes();
    return false;
}

void CAVReadBase::freeIndexes() {
    m_keyframes.clear();
    m_keyframes.shrink_to_fit();
    m_blockIndex.clear();
    m_blockIndex.shrink_to_fit();
}

bool CAVReadBase::isChannelEntry(const KeyframeIndexEntry& entry) const {
    return entry.ChannelGUID == m_ChannelGUID && entry.wDataBlock < m_head.wDataBlocksUsed &&
           entry.wDataBlock < m_blockIndex.size() && m_blockIndex[entry.wDataBlock] == m_ChannelGUID &&
           entry.wBlockSpan >= 1 && entry.dwOffset <= m_head.dwBlockSize - AV_BLOCK_TAIL_LEN;
}

bool CAVReadBase::RuleA(uint32_t t, const std::vector<KeyframeIndexEntry>& entries, size_t* index) const {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (isChannelEntry(entries[i]) && entries[i].dwTime == t) {
            *index = i;
            return true;
        }
    }
    bool before = false;
    size_t last = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!isChannelEntry(entries[i])) continue;
        if (entries[i].dwTime > t) {
            *index = before ? last : i;
            return true;
        }
        before = true;
        last = i;
    }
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

int32_t CAVReadBase::ReadNextBlock(CReadBlock& block) {
    if (m_queue.empty()) return AVREAD_QUEUE_EMPTY;
    const AVReadQueueEntry entry = m_queue.front();
    m_queue.pop_front();
    if (!m_file.ReadDataBlock(m_head, block, entry.wBlock)) return AVREAD_FAILED;
    AVBlockTail* tail = block.GetTail();
    if (tail->FileGUID != m_head.FileGUID) return AVREAD_OTHER_USE;
    if (m_held) {
        // The repair cut this block's last frame off in memory only.
        auto cut = m_held->cutDataLen.find(entry.wBlock);
        if (cut != m_held->cutDataLen.end() && tail->dwDataLen > cut->second) tail->dwDataLen = cut->second;
    }
    if (!block.IsDataLenValid()) return AVREAD_FAILED;
    if (entry.dwOffset != 0 && !block.SetDataStart(entry.dwOffset)) return AVREAD_FAILED;
    block.SetSpanNumber(entry.wSpan);
    return AVREAD_BLOCK;
}
