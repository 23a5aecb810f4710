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
    // Not the newest taken: a card that refuses every write takes flushes
    // all the same (one turned read-only at the end of its life).
    if (counter) noteOutcome(counter, number, Counter::kFlushed);
}

void Refused(Counter* counter, uint32_t number) {
    if (!counter) return;
    noteOutcome(counter, number, Counter::kRefused);
    t_refusedOn = counter;
    t_refused = number;
}

uint32_t RefusedNumber(const Counter* counter, uint64_t now) {
    if (counter && t_refusedOn == counter) return t_refused;
    return static_cast<uint32_t>(now >> 32);
}

bool OwnRefusal(const Counter* counter, uint32_t refused, uint32_t before, uint32_t next, uint64_t at,
                uint64_t now) {
    if (!counter) return TookSince(now, at);
    auto outcome = [counter](uint32_t number) -> uint64_t {
        const uint64_t entry = counter->recent[number % Counter::kRecent].load(std::memory_order_relaxed);
        // Not answered (a write on its way, a refused flush), or an older
        // number's.
        return entry >> 2 == number ? entry & 3 : 0;
    };
    // Right before it: the nearest write answered, issued since the place's
    // try before (unknown when none was: no evidence against). A flush the
    // card took there ends the look as a write would (a worn place written
    // before this one, whose flush the card took): it cannot make the
    // refusal the place's own, which the writes after it decide.
    for (uint32_t number = refused - 1, steps = 0; number != before && steps < Counter::kRecent;
         --number, ++steps) {
        const uint64_t o = outcome(number);
        if (o == Counter::kRefused) return false;
        if (o == Counter::kTaken || o == Counter::kFlushed) break;
    }
    // Right after it: the first write answered, issued before the place's
    // next try, is taken. Where what came of those writes is no longer
    // kept, that the card took any write since is the answer.
    const uint32_t issued = static_cast<uint32_t>(now >> 32);
    if (issued - refused > Counter::kRecent) return TookSince(now, at);
    for (uint32_t number = refused + 1; number != issued + 1 && number != next; ++number) {
        const uint64_t o = outcome(number);
        if (o == Counter::kTaken) return true;
        if (o == Counter::kRefused) return false;
    }
    // None answered (flushes alone, or nothing): a card that takes flushes
    // and refuses every write is out, and so is one that answered nothing.
    return false;
}

bool LookElsewhere(const std::function<bool()>& flush, const std::function<bool()>& elsewhere) {
    // The write goes whatever became of the flush: a refused flush proves
    // nothing, and without a write issued here the next one answered may
    // be another writer's in the card's next contact.
    (void)flush();
    return elsewhere && elsewhere();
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
    // The refusal before is judged now that the place's next try came, by
    // what the card did with the writes around it; this one waits for its
    // own evidence.
    const uint32_t number = cardwrites::RefusedNumber(card, taken);
    const bool own = m_refused && !m_readRefused &&
                     cardwrites::OwnRefusal(card, m_number, m_before, number, m_taken, taken);
    m_seenOut = m_refused && !own;
    // The place's try before this one bounds the writes right before it
    // (itself for none: no bound).
    m_before = m_refused && !m_readRefused ? m_number : number;
    m_number = number;
    m_refused = true;
    m_readRefused = false;
    m_taken = taken;
    m_lastMs = nowMs;
    if (own) ++m_own;
    return own;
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
    const bool within = (m_tries.Refusing() || m_alone) && from < m_until && until > m_from;
    bool afresh = true;
    if (!within) {
        Reset();
        m_from = from;
        m_until = until;
    } else if (m_alone && (m_base == 0 || !m_tries.Refusing() || !((from <= m_lastFrom && until >= m_lastUntil) ||
                                                                   (from >= m_lastFrom && until <= m_lastUntil)))) {
        // Of a run judged, each block refused alone is judged on its own
        // tries: the run's refusals say only that one of its blocks is bad.
        // (A write again of the run holding the block tried goes on its
        // tries.)
        m_tries.Reset();
        m_base = aloneBase(from, until);
    } else {
        afresh = false;
    }
    const bool own = m_tries.Refused(taken, nowMs, card);
    if (own && !afresh && m_lastUntil - m_lastFrom == 1) {
        // A refusal of one block alone judged its own: evidence of that
        // block, should the run it lies in be judged too.
        m_ownAlone = m_ownAloneAt == m_lastFrom ? m_ownAlone + 1 : 1;
        m_ownAloneAt = m_lastFrom;
    }
    const uint64_t judgedFrom = m_lastFrom, judgedUntil = m_lastUntil;
    // The place tried: of a run judged, the block alone within the write.
    const bool narrower = !afresh && m_alone && m_base != 0 && from <= m_lastFrom && until >= m_lastUntil;
    if (!narrower) {
        m_lastFrom = from;
        m_lastUntil = until;
    }
    if (OwnRefusals() < CRefusedWrite::kOwnRefusals) return false;
    if (!afresh && (from > judgedFrom || until < judgedUntil)) {
        // The run refused before is bad somewhere, not this part of it
        // for sure (unless this block was refused alone before, and that
        // was judged its own): this block's refusal is the first of its
        // own tries.
        m_alone = true;
        m_base = aloneBase(from, until);
        m_tries.Reset();
        (void)m_tries.Refused(taken, nowMs, card);
        if (OwnRefusals() < CRefusedWrite::kOwnRefusals) return false;
    }
    m_from = from;
    m_until = until;
    // A run: its blocks go alone, each judged on its own tries, with the
    // run's refusals standing for one of them.
    if (until - from > 1) m_alone = true;
    return true;
}

uint32_t CRefusedRange::aloneBase(uint64_t from, uint64_t until) const {
    const uint32_t own = until - from == 1 && from == m_ownAloneAt ? m_ownAlone : 0;
    return CRefusedWrite::kOwnRefusals - 1 + own;
}

void CRefusedRange::Written(uint64_t from, uint64_t until) {
    if (!m_tries.Refusing() && !m_alone) return;
    if (from < m_until && until >= m_until) {
        Reset();
    } else if (m_alone && m_base != 0 && from <= m_lastFrom && until >= m_lastUntil) {
        // The block refused alone went in: the run's next block refused is
        // judged afresh.
        m_tries.Reset();
    }
}
