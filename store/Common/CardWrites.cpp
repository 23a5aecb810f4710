#include "store/Common/CardWrites.h"

#include "store/StoragePath/StoragePathRegistry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace cardwrites {
namespace {

std::mutex g_lock;
// Never shrinks: writers keep pointers to their device's counter.
std::map<std::string, std::unique_ptr<Counter>>& counters() {
    static auto* all = new std::map<std::string, std::unique_ptr<Counter>>;
    return *all;
}

}  // namespace

Counter* CounterOf(const char* device) {
    if (!device || !*device) return nullptr;
    std::lock_guard<std::mutex> g(g_lock);
    std::unique_ptr<Counter>& counter = counters()[device];
    if (!counter) counter.reset(new Counter);
    return counter.get();
}

void Took(Counter* counter, uint32_t number) {
    if (!counter) return;
    // The newest number, as numbers run (they may wrap).
    uint32_t newest = counter->taken.load(std::memory_order_relaxed);
    while (static_cast<int32_t>(number - newest) > 0 &&
           !counter->taken.compare_exchange_weak(newest, number, std::memory_order_relaxed)) {
    }
}

uint64_t Read(const Counter* counter) {
    if (!counter) return 0;
    // Issued first: a write issued after this reading has a higher number
    // than the one read.
    const uint64_t issued = counter->issued.load(std::memory_order_relaxed);
    return issued << 32 | counter->taken.load(std::memory_order_relaxed);
}

uint64_t TakenOnPath(const GUID& path) {
    const CStoragePathInfo info(&path);
    if (info.IsNotFound()) return 0;
    return Read(CounterOf(info.GetPath()));
}

}  // namespace cardwrites

bool CRefusedWrite::Refused(uint64_t taken, uint64_t nowMs) {
    const bool own = m_refused && cardwrites::TookSince(taken, m_taken);
    m_seenOut = m_refused && !own;
    m_refused = true;
    m_taken = taken;
    m_lastMs = nowMs;
    if (own) ++m_own;
    return own;
}

bool CRefusedWrite::Due(uint64_t nowMs) const {
    return !m_refused || nowMs < m_lastMs || nowMs - m_lastMs >= kPaceMs;
}

bool CCardOut::Refused(uint64_t nowMs, bool seenOut, uint64_t taken) {
    m_out = true;
    m_lastMs = nowMs;
    m_taken = taken;
    if (!seenOut || m_told) return false;
    m_told = true;
    return true;
}

bool CRefusedRange::Refused(uint64_t from, uint64_t until, uint64_t taken, uint64_t nowMs) {
    // A refusal just past the range (the data moved on past a block
    // marked bad) goes on its tries too.
    if (!m_tries.Refusing() || until < m_from || from > m_until) {
        m_tries.Reset();
        m_from = from;
        m_until = until;
    } else {
        m_from = std::min(m_from, from);
        m_until = std::max(m_until, until);
    }
    (void)m_tries.Refused(taken, nowMs);
    return m_tries.Sectors();
}

void CRefusedRange::Written(uint64_t from, uint64_t until) {
    if (m_tries.Refusing() && from < m_until && until >= m_until) Reset();
}
