/*
 * Queues the blocks that hold a channel's key frames in a time range. A locate loads both indexes,
 * picks entries by time, adds their block sequences to the queue and frees the indexes again;
 * ReadNextBlock then hands the blocks out. The file must be open, since the indexes are read
 * through the kept head. The forward reader also keeps its end time and last queued block, from
 * which Refresh goes on, so Refresh follows a Locate.
 */
#include "store/AVPReadWrite/AVReadKeyFrame.h"

#include "store/AVPReadWrite/ReadBlock.h"

CAVReadKeyFrame::CAVReadKeyFrame(const GUID* channel) : CAVReadBase(channel) {}

bool CAVReadKeyFrame::FindStartKeyframe(uint32_t time, const std::vector<KeyframeIndexEntry>& entries, size_t* index) {
    return RuleC(time, entries, index);
}

// With a frame in blocks 4 and 5 queued as spans 0 and 1, a key frame that begins in block 5 and
// runs on into 6 and 7 adds only those two, as spans 2 and 3.
void CAVReadKeyFrame::queueKeyframesFrom(size_t k) {
    for (size_t j = k; j < m_keyframes.size(); ++j) {
        const KeyframeIndexEntry& entry = m_keyframes[j];
        if (!isChannelEntry(entry)) continue;
        // The index is taken to be in time order: the first channel entry past the end stops the
        // walk.
        if (entry.dwTime > m_dwEndTime) break;
        std::vector<AVReadQueueEntry> blocks;
        frameSequence(entry, &blocks);
        const bool inRun = m_bAnyQueued && entry.wDataBlock <= m_dwLastBlock;
        for (AVReadQueueEntry block : blocks) {
            if (inRun) {
                // The frame's start is queued already; its further blocks
                // go on with the run it begins in.
                if (block.wBlock <= m_dwLastBlock) continue;
                block.dwOffset = 0;
                if (m_wLastSpan != READ_BLOCK_NO_SPAN) ++m_wLastSpan;
                block.wSpan = m_wLastSpan;
            }
            m_queue.push_back(block);
            m_dwLastBlock = block.wBlock;
            m_wLastSpan = block.wSpan;
            m_bAnyQueued = true;
        }
    }
}

bool CAVReadKeyFrame::Locate(uint32_t start, uint32_t end, bool leadIn) {
    if (!loadIndexes()) return false;
    size_t k = 0;
    // For time 0 both rule B and rule C give the channel's first key frame, so a lead-in ignores
    // the start.
    const bool found = FindStartKeyframe(leadIn ? 0 : start, m_keyframes, &k);
    if (!found && !leadIn) {
        freeIndexes();
        return false;
    }
    m_dwEndTime = end;
    const size_t before = m_queue.size();
    if (leadIn) {
        // A file without a key frame of the channel may still hold the
        // rest of the one carried in: all its blocks of the channel.
        m_dwLastBlock = queueLeadIn(found ? &m_keyframes[k] : nullptr);
        m_wLastSpan = READ_BLOCK_NO_SPAN;
        m_bAnyQueued = true;
        k = found ? k + 1 : m_keyframes.size();
    }
    queueKeyframesFrom(k);
    freeIndexes();
    return m_queue.size() > before;
}

bool CAVReadKeyFrame::Refresh() {
    BlockFileHead now{};
    // A held repair's head comes from memory and never grows, so this returns false for it.
    if (!readHead(&now) || now.FileGUID != m_head.FileGUID || now.wDataBlocksUsed <= m_head.wDataBlocksUsed)
        return false;
    // The old count is the index of the first entry added since; it must be taken before the head
    // is replaced.
    const uint32_t keyframes = m_head.dwKeyframesUsed;
    m_head = now;
    if (!loadIndexes()) return false;
    const size_t before = m_queue.size();
    queueKeyframesFrom(keyframes);
    freeIndexes();
    return m_queue.size() > before;
}

CAVReadPreviousKeyFrame::CAVReadPreviousKeyFrame(const GUID* channel) : CAVReadKeyFrame(channel) {}

bool CAVReadPreviousKeyFrame::FindStartKeyframe(uint32_t time, const std::vector<KeyframeIndexEntry>& entries,
                                                size_t* index) {
    return RuleB(time, entries, index);
}

CAVReadBackFrame::CAVReadBackFrame(const GUID* channel) : CAVReadBase(channel) {}

bool CAVReadBackFrame::Locate(uint32_t start, uint32_t end) {
    if (!loadIndexes()) return false;
    size_t k = 0;
    if (!RuleB(start, m_keyframes, &k)) {
        freeIndexes();
        return false;
    }
    const size_t before = m_queue.size();
    bool anyQueued = false;
    uint32_t lastQueued = 0;
    for (size_t j = k; j < m_keyframes.size(); ++j) {
        const KeyframeIndexEntry& entry = m_keyframes[j];
        if (!isChannelEntry(entry)) continue;
        if (entry.dwTime > end) break;
        // The frame lies wholly in a block already queued, and reading that block again would
        // repeat it.
        if (entry.wBlockSpan == 1 && anyQueued && entry.wDataBlock == lastQueued) continue;
        std::vector<AVReadQueueEntry> blocks;
        lastQueued = frameSequence(entry, &blocks);
        anyQueued = true;
        // Inserting at the front puts later frames first: a frame in blocks 3 and 4, then one in
        // 7, gives 7, 3, 4.
        m_queue.insert(m_queue.begin(), blocks.begin(), blocks.end());
    }
    freeIndexes();
    return m_queue.size() > before;
}

bool CAVReadBackFrame::LocateLast() {
    if (!loadIndexes()) return false;
    // The entry count stands for "no key frame found".
    size_t last = m_keyframes.size();
    for (size_t j = 0; j < m_keyframes.size(); ++j)
        if (isChannelEntry(m_keyframes[j])) last = j;
    const size_t before = m_queue.size();
    if (last < m_keyframes.size()) (void)queueFrameSequence(m_keyframes[last]);
    freeIndexes();
    return m_queue.size() > before;
}

CAVReadTimePointKeyFrame::CAVReadTimePointKeyFrame(const GUID* channel) : CAVReadBase(channel) {}

bool CAVReadTimePointKeyFrame::Locate(uint32_t start, uint32_t end, uint32_t interval, bool leadIn) {
    if (interval == 0 || !loadIndexes()) return false;
    if (end == 0 || end > m_head.dwEndTime) end = m_head.dwEndTime;
    const size_t before = m_queue.size();
    // The lead-in run holds the first key frame: it is cut from there.
    size_t first = m_keyframes.size();
    if (leadIn) {
        if (!RuleC(0, m_keyframes, &first)) first = m_keyframes.size();
        (void)queueLeadIn(first < m_keyframes.size() ? &m_keyframes[first] : nullptr);
    }
    // 64 bits keep window + interval from wrapping near the top of the 32-bit times.
    uint64_t window = start;
    for (size_t j = 0; j < m_keyframes.size(); ++j) {
        const KeyframeIndexEntry& entry = m_keyframes[j];
        if (!isChannelEntry(entry)) continue;
        const uint64_t t = entry.dwTime;
        if (t > end) break;
        // Empty windows are passed over.
        if (t >= window + interval) window += (t - window) / interval * interval;
        // From start 100 with interval 10, key frame 103 is taken and the window moves to 110; 107
        // lies before it and is passed over; 125 moves it to 120 and is taken.
        if (window <= t && t < window + interval) {
            // The lead-in's key frame is not queued twice, but still uses up its window.
            if (j != first) queueFrameSequence(entry);
            window += interval;
        }
    }
    freeIndexes();
    return m_queue.size() > before;
}
