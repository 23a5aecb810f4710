#include "store/Common/CardWrites.h"

#include "store/StoragePath/StoragePathRegistry.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace cardwrites {
namespace {

std::mutex g_lock;

// The newest write this thread had refused, and its device's counter: the
// judgement that follows on the thread is of that write.
thread_local const Counter* t_refusedOn = nullptr;
thread_local uint32_t t_refused = 0;

void noteOutcome(Counter* counter, uint32_t number, uint64_t outcome) {
    counter->recent[number % Counter::kRecent].store(uint64_t(number) << 2 | outcome, std::memory_order_relaxed);
}

void noteTaken(Counter* counter, uint32_t number) {
    // The newest number, as numbers run (they may wrap).
    uint32_t newest = counter->taken.load(std::memory_order_relaxed);
    while (static_cast<int32_t>(number - newest) > 0 &&
           !counter->taken.compare_exchange_weak(newest, number, std::memory_order_relaxed)) {
    }
}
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
    noteTaken(counter, number);
    noteOutcome(counter, number, Counter::kTaken);
}

void TookFlush(Counter* counter, uint32_t number) {
    if (!counter) return;
    noteTaken(counter, number);
    noteOutcome(counter, number, Counter::kFlushed);
}

void Refused(Counter* counter, uint32_t number) {
    if (!counter) return;
    noteOutcome(counter, number, Counter::kRefused);
    t_refusedOn = counter;
    t_refused = number;
}

bool TookRightAfter(const Counter* counter, uint64_t before, uint64_t now) {
    if (!TookSince(now, before)) return false;
    if (!counter) return true;
    const uint32_t from = static_cast<uint32_t>(before >> 32), to = static_cast<uint32_t>(now >> 32);
    if (to - from > Counter::kRecent) return true;
    const uint32_t judged = t_refusedOn == counter ? t_refused : from;
    for (uint32_t number = from + 1; number != to + 1; ++number) {
        const uint64_t entry = counter->recent[number % Counter::kRecent].load(std::memory_order_relaxed);
        // Not answered yet (a write on its way, a refused flush), or an
        // older number's.
        if (entry >> 2 != number || number == judged) continue;
        if ((entry & 3) == Counter::kTaken) return true;
        if ((entry & 3) == Counter::kRefused) return false;
    }
    // Flushes alone.
    return true;
}

bool TookWriteSince(const Counter* counter, uint64_t before, uint64_t now) {
    if (!TookSince(now, before)) return false;
    if (!counter) return true;
    const uint32_t from = static_cast<uint32_t>(before >> 32), to = static_cast<uint32_t>(now >> 32);
    if (to - from > Counter::kRecent) return true;
    for (uint32_t number = from + 1; number != to + 1; ++number) {
        const uint64_t entry = counter->recent[number % Counter::kRecent].load(std::memory_order_relaxed);
        if (entry >> 2 == number && (entry & 3) == Counter::kTaken) return true;
    }
    return false;
}

uint64_t Read(const Counter* counter) {
    if (!counter) return 0;
    // Issued first: a write issued after this reading has a higher number
    // than the one read.
    const uint64_t issued = counter->issued.load(std::memory_order_relaxed);
    return issued << 32 | counter->taken.load(std::memory_order_relaxed);
}

Counter* CounterOnPath(const GUID& path) {
    const CStoragePathInfo info(&path);
    return info.IsNotFound() ? nullptr : CounterOf(info.GetPath());
}

uint64_t TakenOnPath(const GUID& path) { return Read(CounterOnPath(path)); }

}  // namespace cardwrites

bool CRefusedWrite::Refused(uint64_t taken, uint64_t nowMs, const cardwrites::Counter* card) {
    const bool own = m_refused && cardwrites::TookRightAfter(card, m_taken, taken);
    m_seenOut = m_refused && !own;
    m_refused = true;
    m_readRefused = false;
    m_taken = taken;
    m_lastMs = nowMs;
    if (own) ++m_own;
    return own;
}

bool CRefusedWrite::RefusedByWrites(uint64_t taken, uint64_t nowMs, const cardwrites::Counter* card) {
    if (!m_refused || CardWroteSince(taken, card)) return Refused(taken, nowMs, card);
    // Flushes alone since the refusal before: the card is out.
    m_seenOut = true;
    m_readRefused = false;
    m_taken = taken;
    m_lastMs = nowMs;
    return false;
}

bool CRefusedWrite::RefusedOnPath(const GUID& path, uint64_t nowMs) {
    const cardwrites::Counter* card = cardwrites::CounterOnPath(path);
    return Refused(cardwrites::Read(card), nowMs, card);
}

void CRefusedWrite::ReadRefused(uint64_t taken, uint64_t nowMs) {
    m_refused = true;
    m_readRefused = true;
    m_readAnswered = false;
    m_seenOut = false;
    m_taken = taken;
    m_lastMs = nowMs;
}

bool CRefusedWrite::ReadRefusedOwn(uint64_t taken, uint64_t nowMs) {
    const bool own = m_readRefused && m_readAnswered;
    // Own refusals in a row: a read refused around it puts the count back,
    // so that a card flapping in and out never adds up to a sector's.
    const uint32_t ownBefore = own ? m_own : 0;
    ReadRefused(taken, nowMs);
    m_own = own ? ownBefore + 1 : 0;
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

bool CRefusedRange::Refused(uint64_t from, uint64_t until, uint64_t taken, uint64_t nowMs,
                            const cardwrites::Counter* card) {
    // Only a refusal of the same places goes on the tries: a range is never
    // stretched to the next block, which has evidence of its own to give.
    // Once a run is judged, the first of its blocks refused alone is the
    // one judged; the range is then that block, and each other block of
    // the run is judged afresh.
    if (!m_tries.Refusing() || until <= m_from || from >= m_until) {
        Reset();
        m_from = from;
        m_until = until;
    }
    (void)m_tries.Refused(taken, nowMs, card);
    if (!m_tries.Sectors()) return false;
    m_from = from;
    m_until = until;
    return true;
}

void CRefusedRange::Written(uint64_t from, uint64_t until) {
    if (m_tries.Refusing() && from < m_until && until >= m_until) Reset();
}
