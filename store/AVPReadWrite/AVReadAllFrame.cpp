#include "store/AVPReadWrite/AVReadAllFrame.h"

CAVReadAllFrame::CAVReadAllFrame(const GUID* channel) : CAVReadBase(channel) {}

bool CAVReadAllFrame::FindStartKeyframe(uint32_t time, const std::vector<KeyframeIndexEntry>& entries,
                                        size_t* index) const {
    // The frames of the start's second decode from the key frame before
    // it: one that lies in that second may come after some of them, and
    // after the channel's last key frame its frames still run on in the
    // file. Only where no key frame lies before does the read start at the
    // first one after.
    return RuleB(time, entries, index);
}

bool CAVReadAllFrame::channelDataBefore(size_t k) const {
    const uint32_t upTo = k < m_keyframes.size() ? m_keyframes[k].wDataBlock : m_head.wDataBlocksUsed;
    if (k < m_keyframes.size() && m_keyframes[k].dwOffset > 0) return true;
    for (uint32_t b = 0; b < upTo && b < m_head.wDataBlocksUsed && b < m_blockIndex.size(); ++b)
        if (m_blockIndex[b] == m_ChannelGUID) return true;
    return false;
}

int64_t CAVReadAllFrame::FindEndBlock(size_t k, uint32_t end) {
    for (size_t j = k; j < m_keyframes.size(); ++j) {
        if (isChannelEntry(m_keyframes[j]) && m_keyframes[j].dwTime > end) {
            m_bEndFound = true;
            return m_keyframes[j].wDataBlock;
        }
    }
    return static_cast<int64_t>(m_head.wDataBlocksUsed) - 1;
}

void CAVReadAllFrame::QueueChannelBlocks(uint32_t first, uint32_t offset, int64_t last) {
    bool firstAppended = true;
    for (int64_t b = first; b <= last && b < static_cast<int64_t>(m_blockIndex.size()); ++b) {
        if (m_blockIndex[b] != m_ChannelGUID) continue;
        m_queue.push_back(AVReadQueueEntry{static_cast<uint16_t>(b), READ_BLOCK_NO_SPAN, firstAppended ? offset : 0});
        firstAppended = false;
    }
}

bool CAVReadAllFrame::locateLoaded(uint32_t start, uint32_t end) {
    const size_t before = m_queue.size();
    if (start == 0) {
        QueueChannelBlocks(0, 0, FindEndBlock(0, end));
        return m_queue.size() > before;
    }
    size_t k = 0;
    const bool found = FindStartKeyframe(start, m_keyframes, &k);
    m_bGoesOnFromBefore = (!found || m_keyframes[k].dwTime >= start) && channelDataBefore(found ? k : m_keyframes.size());
    if (found ? m_keyframes[k].dwTime > start && damagedEntryBefore(k) : damagedEntryBefore(m_keyframes.size())) {
        // No sound entry at or before the start, and damaged ones where the
        // key frame before it would be: the channel's frames are cut from
        // its first block instead, so that the damage costs no frame.
        QueueChannelBlocks(0, 0, found ? FindEndBlock(k, end) : FindEndBlock(0, end));
        return m_queue.size() > before;
    }
    if (!found) return false;
    const KeyframeIndexEntry& entry = m_keyframes[k];
    QueueChannelBlocks(entry.wDataBlock, entry.dwOffset, FindEndBlock(k, end));
    if (m_queue.size() == before) return false;
    m_queue[before].wSpan = 0;
    return true;
}

bool CAVReadAllFrame::Locate(uint32_t start, uint32_t end) {
    m_dwEndTime = end;
    m_bGoesOnFromBefore = false;
    if (!loadIndexes()) return false;
    const bool queued = locateLoaded(start, end);
    freeIndexes();
    return queued;
}

bool CAVReadAllFrame::Refresh() {
    if (m_bEndFound) return false;
    BlockFileHead now{};
    if (!readHead(&now) || now.FileGUID != m_head.FileGUID || now.wDataBlocksUsed <= m_head.wDataBlocksUsed)
        return false;
    const uint32_t used = m_head.wDataBlocksUsed;
    const uint32_t keyframes = m_head.dwKeyframesUsed;
    m_head = now;
    if (!loadIndexes()) return false;
    const size_t before = m_queue.size();
    QueueChannelBlocks(used, 0, FindEndBlock(keyframes, m_dwEndTime));
    freeIndexes();
    return m_queue.size() > before;
}

uint64_t CAVReadAllFrame::GetQueuedDataLen() const {
    uint64_t total = 0;
    const uint64_t room = m_head.dwBlockSize - AV_BLOCK_TAIL_LEN;
    for (const AVReadQueueEntry& entry : m_queue) total += room - entry.dwOffset;
    return total;
}

CAVReadDataLen::CAVReadDataLen(const GUID* channel) : CAVReadAllFrame(channel) {}

bool CAVReadDataLen::Open(const GUID* path, uint32_t index) {
    m_bIndexesKept = false;
    if (!CAVReadBase::Open(path, index)) return false;
    if (!loadIndexes()) {
        Close();
        return false;
    }
    m_bIndexesKept = true;
    return true;
}

bool CAVReadDataLen::Locate(uint32_t start, uint32_t end) {
    m_queue.clear();
    if (!m_bIndexesKept) return false;
    m_dwEndTime = end;
    size_t k = 0;
    if (!FindStartKeyframe(start, m_keyframes, &k)) return false;
    const KeyframeIndexEntry& entry = m_keyframes[k];
    QueueChannelBlocks(entry.wDataBlock, entry.dwOffset, FindEndBlock(k, end));
    return !m_queue.empty();
}

