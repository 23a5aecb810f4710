/*
 * Counts holds per channel and for all channels together, numbering them in one sequence so that a
 * query can skip those taken before a mark.
 */
#include "store/StoreManager/BufferHolds.h"

#include <algorithm>

void CBufferHolds::hold(Held* held, uint32_t since) {
    ++held->count;
    held->taken.emplace_back(++m_taken, since);
}

bool CBufferHolds::release(Held* held) {
    // Single holds are not removed: with holds from 100 and 90, one release leaves both seconds
    // listed and the earliest stays 90 until the second release clears them.
    if (held->count > 0 && --held->count == 0) held->taken.clear();
    return held->count == 0;
}

uint32_t CBufferHolds::earliestAfter(const Held& held, uint64_t taken) {
    uint32_t earliest = kNone;
    for (const auto& h : held.taken)
        if (h.first > taken) earliest = std::min(earliest, h.second);
    return earliest;
}

void CBufferHolds::Hold(const GUID* channel, uint32_t since) {
    hold(channel ? &m_channels[*channel] : &m_all, since);
}

void CBufferHolds::Release(const GUID* channel) {
    if (!channel) {
        (void)release(&m_all);
        return;
    }
    auto found = m_channels.find(*channel);
    if (found != m_channels.end() && release(&found->second)) m_channels.erase(found);
}

uint32_t CBufferHolds::HeldSinceAfter(const GUID& channel, uint64_t taken) const {
    auto found = m_channels.find(channel);
    const uint32_t own = found == m_channels.end() ? kNone : earliestAfter(found->second, taken);
    return std::min(earliestAfter(m_all, taken), own);
}
