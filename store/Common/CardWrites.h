// What each card took of the store's writes, so that a write the card
// refused can be told apart as the card's as a whole (a card out for a
// moment: a loose contact, a bus reset, a power dip) from one of its own
// sectors. The store counts, per device, the writes and flushes the device
// took; whatever is written again after a refusal (a record file's layout
// or close, a log's bitmap sector, a snapshot file's close) counts as its
// own only a refusal after which the card went on taking other writes.
// While the card takes nothing, refusals cost no try: the write waits and
// is tried again at a slow pace, and goes in once the card is back.
#pragma once

#include "platform/win/wintypes.h"

#include <atomic>
#include <cstdint>

namespace cardwrites {

using Counter = std::atomic<uint64_t>;

// The counter of the device at `device` (its path as the store opens it),
// made on first use and kept for the process; null for no path.
Counter* CounterOf(const char* device);
// A write or flush the device took.
inline void Took(Counter* counter) {
    if (counter) counter->fetch_add(1, std::memory_order_relaxed);
}
// The writes and flushes taken so far by the device of a registered storage
// path (0 for a path not registered, or a device never written).
uint64_t TakenOnPath(const GUID& path);

}  // namespace cardwrites

// The tries of one write the card refused, by the store's clock in
// milliseconds and the count of writes its card took (TakenOnPath).
class CRefusedWrite {
public:
    // The pace of the tries while the card refuses.
    static constexpr uint64_t kPaceMs = 1000;

    // A try refused now. The first refusal counts as the write's own; a
    // later one only when the card took some write since the refusal
    // before it (otherwise the card as a whole refused). True when it
    // counted.
    bool Refused(uint64_t taken, uint64_t nowMs);
    // Whether the next try is due: none was refused yet, or a pace has
    // passed since the last refused one (a clock set back makes it due).
    bool Due(uint64_t nowMs) const;
    // The refusals that counted as the write's own.
    uint32_t OwnRefusals() const { return m_own; }
    // Whether a refusal was met and not yet made good (Reset).
    bool Refusing() const { return m_refused; }
    // Whether the card took some write since the last refusal (`taken`, as
    // for Refused): it is back, and a wait meant for a card out is over.
    bool CardTookSince(uint64_t taken) const { return m_refused && taken != m_taken; }
    // The write went in: its tries start afresh.
    void Reset() { *this = CRefusedWrite(); }

private:
    bool m_refused = false;
    uint32_t m_own = 0;
    uint64_t m_taken = 0;
    uint64_t m_lastMs = 0;
};

// A writer's data writes while its card is out (a data write refused with
// the flush after it refused too: CAVPReadWrite::CardRefuses). The blocks
// wait in the writer's queue and are tried again at a short pace of the
// store's clock, so that they go in soon after the card is back without a
// refused write and flush every pass while it is away; once a write goes
// in there is no pace at all. The host hears of each drop-out once.
class CCardOut {
public:
    static constexpr uint64_t kPaceMs = 100;

    // A data write refused with the card out now; true when it is the
    // first since a write went in (the host is to hear of the drop-out).
    bool Refused(uint64_t nowMs);
    // Whether the writer tries now: the card is not known to be out, or a
    // pace passed since the last refused try (a clock set back makes it
    // due).
    bool Due(uint64_t nowMs) const { return !m_out || nowMs < m_lastMs || nowMs - m_lastMs >= kPaceMs; }
    // A data write went in: the card takes writes.
    void Back() { m_out = false; }

private:
    bool m_out = false;
    uint64_t m_lastMs = 0;
};
