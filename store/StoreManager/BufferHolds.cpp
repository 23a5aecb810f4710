#include "store/StoreManager/BufferHolds.h"

#include <algorithm>

void CBufferHolds::hold(Held* held, uint32_t since) {
    ++held->count;
    held->since = std::min(held->since, since);
}

bool CBufferHolds::release(Held* held) {
    if (held->count > 0 && --held->count == 0) held->since = kNone;
    return held->count == 0;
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

uint32_t CBufferHolds::HeldSince(const GUID& channel) const {
    auto found = m_channels.find(channel);
    return std::min(m_all.since, found == m_channels.end() ? kNone : found->second.since);
}
