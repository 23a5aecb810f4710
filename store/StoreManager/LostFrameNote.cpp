#include "store/StoreManager/LostFrameNote.h"

#include "common/text/guidtext.h"
#include "store/Common/StoreOutput.h"

#include <atomic>

namespace {

constexpr const char* kSource = "StoreManager\\RWControlManager";
constexpr int64_t kQuietSeconds = 60;

// When the last line was written, for the whole library.
std::atomic<int64_t> g_lastLine{0};

}  // namespace

void CLostFrameNote::Count(const GUID& channel, uint64_t buffered, uint32_t queued, uint32_t dropped) {
    CScopeLock lock(&m_lock);
    m_dropped += dropped;
    m_channel = channel;
    m_buffered = buffered;
    m_queued = queued;
}

void CLostFrameNote::WriteDue(uint32_t now, bool anyway) {
    uint32_t dropped;
    GUID channel;
    uint64_t buffered;
    uint32_t queued;
    {
        CScopeLock lock(&m_lock);
        if (m_dropped == 0) return;
        // A clock set back behind the last line does not keep the next
        // one back for as long.
        const int64_t since = static_cast<int64_t>(now) - g_lastLine.load();
        if (!anyway && since >= 0 && since <= kQuietSeconds) return;
        g_lastLine.store(now);
        dropped = m_dropped;
        channel = m_channel;
        buffered = m_buffered;
        queued = m_queued;
        m_dropped = 0;
    }
    char text[kGuidTextSize];
    GUIDToString(&channel, text);
    StoreOutput(StoreOutputLevel::Debug, kSource, __LINE__,
                "CRWControlManager:LiveStreamInput Lost Frame, Channel GUID = %s, ullAllFrameLen = %llu, "
                "FrameNumber = %d, Dropped = %u",
                text, static_cast<unsigned long long>(buffered), static_cast<int>(queued), dropped);
}
